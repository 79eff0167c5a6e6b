// The run-time's numbered routines the interpreter calls around calls, runs and cancels, on their own: lookups
// and handles (rtEntry901/925, rtEntry835), call failures (rtEntry914/937), numbered calls (rtEntry902/926), the
// floating-point returning item (rtEntry952), errors naming their source (rtEntry792), the running program
// (rtEntry788, rtFindCallingProgram) and the table of loaded programs (rtEntry2071, 2021, 834, 833, 2092, 847,
// 809, 2046, 2039).
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

RtContext* context() {
    return static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
}

int g_calls = 0;
void* g_first = nullptr;
int add_one(void* first, void* second) {
    ++g_calls;
    g_first = first;
    return 1 + static_cast<int>(reinterpret_cast<uintptr_t>(second));
}
int other_routine() {
    return 99;
}

class Numbered : public ::testing::Test {
protected:
    void SetUp() override {
        langrt_set_error_policy(kRtErrorsReturn);
        g_calls = 0;
        g_first = nullptr;
        const LangrtRoutine routines[] = {{"ADDONE", reinterpret_cast<void*>(&add_one)},
                                          {"\xC8", reinterpret_cast<void*>(&add_one)},
                                          {"042", reinterpret_cast<void*>(&add_one)}};
        ASSERT_EQ(langrt_register_library(nullptr, routines, 3), 0);
        context()->status->error = 0;
        context()->status->error_name[0] = '\0';
    }
};

// A native routine's lookup gives one handle per name for the process, which a call by handle reaches with the
// parameters; the handle follows the routine when its name is registered again.
TEST_F(Numbered, ARoutineIsLookedUpAsAHandleAndCalledThroughIt) {
    for (auto lookup : {rtEntry901, rtEntry925}) {
        RtEntryHead* handle = lookup(context(), "ADDONE");
        ASSERT_NE(handle, nullptr);
        EXPECT_EQ(handle->request_type, kRtHandleNative);
        EXPECT_EQ(handle->routine, reinterpret_cast<void*>(&add_one));
        EXPECT_EQ(lookup(context(), "ADDONE"), handle);
        RtEntryHead* lower = lookup(context(), "addone");  // names are found without regard to case
        ASSERT_NE(lower, nullptr);
        EXPECT_EQ(lower->routine, reinterpret_cast<void*>(&add_one));
        int word = 0;
        void* params[2] = {&word, reinterpret_cast<void*>(uintptr_t{41})};
        EXPECT_EQ(rtEntry835(handle, 2, params, nullptr, context()), 42);
        EXPECT_EQ(g_first, &word);
    }
    RtEntryHead* handle = rtEntry901(context(), "ADDONE");
    const LangrtRoutine again[] = {{"ADDONE", reinterpret_cast<void*>(&other_routine)}};
    ASSERT_EQ(langrt_register_library(nullptr, again, 1), 0);
    EXPECT_EQ(rtEntry901(context(), "ADDONE"), handle);
    EXPECT_EQ(rtEntry835(handle, 0, nullptr, nullptr, context()), 99);
    const LangrtRoutine back[] = {{"ADDONE", reinterpret_cast<void*>(&add_one)}};
    ASSERT_EQ(langrt_register_library(nullptr, back, 1), 0);
}

// A name with nothing behind it, and a name the run-time refuses as a file name, are not found: the status block
// tells the error and the name.
TEST_F(Numbered, ANameWithNothingBehindItIsNotFound) {
    for (const char* name : {"NO-SUCH-THING", "../ESCAPE"}) {
        EXPECT_EQ(rtEntry901(context(), name), nullptr) << name;
        EXPECT_EQ(context()->status->error, 173) << name;
        EXPECT_STREQ(context()->status->error_name, name);
    }
}

// A library group's name is not a routine: neither a lookup nor a call by name runs what the group answers.
TEST_F(Numbered, ALibraryGroupIsNeverCalledAsARoutine) {
    ASSERT_NE(cobgetfuncaddr(0, "UTILS.LBR"), nullptr);  // the group is loaded
    EXPECT_EQ(rtEntry901(context(), "UTILS.LBR"), nullptr);
    EXPECT_EQ(cobcall("UTILS.LBR", 0, nullptr), 173);
}

// A call by handle runs only what the run-time handed out; any other address is a call without a target.
TEST_F(Numbered, ACallByHandleRefusesAnAddressTheRunTimeDidNotHandOut) {
    RtEntryHead made_up{};
    made_up.request_type = kRtHandleNative;
    made_up.routine = reinterpret_cast<void*>(&add_one);
    EXPECT_EQ(rtEntry835(&made_up, 0, nullptr, nullptr, context()), 198);
    EXPECT_EQ(rtEntry835(nullptr, 0, nullptr, nullptr, context()), 198);
    EXPECT_EQ(g_calls, 0);
}

TEST_F(Numbered, ACallFailureIsRecordedForTheCaller) {
    for (auto fail : {rtEntry914, rtEntry937}) {
        EXPECT_EQ(fail(context(), "TARGET", 198), 198);
        EXPECT_EQ(context()->status->error, 198);
        EXPECT_STREQ(context()->status->error_name, "TARGET");
    }
}

// Numbered routines are called by their names: three digits below 128, one byte from 128 on.
TEST_F(Numbered, NumberedRoutinesAreCalledByTheirNames) {
    for (auto call : {rtEntry902, rtEntry926}) {
        void* params[2] = {nullptr, reinterpret_cast<void*>(uintptr_t{1})};
        EXPECT_EQ(call("042", 2, params), 2);
        EXPECT_EQ(call("\xC8", 2, params), 2);
        EXPECT_EQ(call("043", 0, nullptr), 173);
    }
    EXPECT_EQ(g_calls, 4);
}

TEST_F(Numbered, AFloatingReturningItemTakesTheValue) {
    float f = 0;
    double d = 0;
    EXPECT_EQ(rtEntry952(&f, 4, -123456), 0);
    EXPECT_EQ(f, -123456.0f);
    EXPECT_EQ(rtEntry952(&d, 8, 2147483647), 0);
    EXPECT_EQ(d, 2147483647.0);
    uint8_t odd[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(rtEntry952(odd, 6, 5), 161);
    EXPECT_EQ(odd[0], 1);  // nothing stored
}

TEST_F(Numbered, AnErrorNamesItsSource) {
    EXPECT_EQ(rtEntry792(105, "xeinterp"), 105);
    EXPECT_EQ(langrt_last_error(), 105);
    EXPECT_STREQ(context()->status->error_name, "xeinterp");
}

// The running program is the one the last unfinished run named; runs give the outer one back as they end.
TEST_F(Numbered, TheRunningProgramFollowsTheRuns) {
    RtEntryHead outer{}, inner{};
    RtContext* ctx = nullptr;
    EXPECT_EQ(rtFindCallingProgram(&ctx), nullptr);
    EXPECT_EQ(ctx, context());
    RtEntryHead* before_outer = rtEntry788(context(), &outer);
    EXPECT_EQ(before_outer, nullptr);
    RtEntryHead* before_inner = rtEntry788(nullptr, &inner);
    EXPECT_EQ(before_inner, &outer);
    EXPECT_EQ(rtFindCallingProgram(nullptr), &inner);
    rtEntry788(context(), before_inner);
    EXPECT_EQ(rtFindCallingProgram(nullptr), &outer);
    rtEntry788(context(), before_outer);
    EXPECT_EQ(rtFindCallingProgram(nullptr), nullptr);
}

// A program the run-time is told of stays in its table until a cancel that marked it (rtEntry847) ends
// (rtEntry809); a cancel that keeps it (no 847) leaves it there. The shared area is made of the size noted at
// load, and only for a program that has one.
struct FakeProgram {
    RtEntryHead head{};
    RtLoaderCallbacks callbacks{};
    int record = 0;  // stands for the load record
};
FakeProgram* g_fake = nullptr;
void* fake_record(RtEntryHead*) {
    return &g_fake->record;
}

TEST_F(Numbered, TheTableOfLoadedProgramsFollowsLoadRunAndCancel) {
    FakeProgram p;
    g_fake = &p;
    p.callbacks.load_record = fake_record;
    p.head.callbacks = &p.callbacks;
    const size_t before = langrt_loaded_programs();
    EXPECT_EQ(langrt_program_state(&p.record, nullptr), 0u);
    EXPECT_EQ(rtEntry833(context(), &p.record), nullptr);  // no shared area noted
    rtEntry834(context(), &p.record, 24);
    rtEntry2071(context(), &p.record);
    rtEntry2021(context(), &p.record);
    uint32_t shared = 0;
    EXPECT_EQ(langrt_program_state(&p.record, &shared), 1u | 4u);
    EXPECT_EQ(shared, 24u);
    EXPECT_EQ(langrt_loaded_programs(), before + 1);
    auto* area = static_cast<uint8_t*>(rtEntry833(context(), &p.record));
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area[23], 0);
    rtFree(area, 0, 1);
    auto* data = static_cast<uint8_t*>(rtEntry2092(context(), &p.record, 100));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data[99], 0);
    rtFree(data, 0, 1);
    EXPECT_EQ(langrt_program_state(&p.record, nullptr), 1u | 4u | 8u);
    rtEntry809(context());  // a cancel that kept the program
    EXPECT_EQ(langrt_loaded_programs(), before + 1);
    rtEntry847(context(), &p.head);
    EXPECT_EQ(langrt_program_state(&p.record, nullptr) & 2u, 2u);
    EXPECT_EQ(langrt_loaded_programs(), before + 1);
    rtEntry809(context());
    EXPECT_EQ(langrt_program_state(&p.record, nullptr), 0u);
    EXPECT_EQ(langrt_loaded_programs(), before);
    g_fake = nullptr;
}

TEST_F(Numbered, MarksAndReRegistrationFailures) {
    RtEntryHead entry{};
    std::strcpy(entry.name, "STAYS");
    entry.name_length = 5;
    EXPECT_EQ(langrt_entry_marks(&entry), 0u);
    EXPECT_EQ(rtEntry2046(&entry, 4), 0u);
    EXPECT_EQ(rtEntry2046(&entry, 4), 4u);
    EXPECT_EQ(langrt_entry_marks(&entry), 4u);
    rtEntry809(context());  // the entry is not registered: its marks go
    EXPECT_EQ(langrt_entry_marks(&entry), 0u);

    RtStatusBlock status{};
    rtEntry2039(context(), &entry, &status);
    EXPECT_EQ(status.error, 198);
    EXPECT_STREQ(status.error_name, "STAYS");
    status.error = 105;
    rtEntry2039(context(), &entry, &status);
    EXPECT_EQ(status.error, 105);  // an error already there is kept
}

}  // namespace
