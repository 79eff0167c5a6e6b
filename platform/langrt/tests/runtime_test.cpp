// The run-time services the interpreter calls: arena, per-thread data, locks, errors, code files, registry and
// program search.
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// ---- Arena ----

int g_released = 0;
void count_release(void*) {
    ++g_released;
}

// The sizes fall on both sides of 32 and 65536 and include 3 MiB. Each block must end below 4 GiB,
// start on a 16-byte boundary and read as zero. Sampling every 97th byte plus the last byte keeps
// large sizes cheap. The live-block count must rise by one and fall back after each free.
TEST(Arena, BlocksAreLowZeroedAlignedAndCounted) {
    const size_t before = langrt_arena_live_blocks();
    for (size_t size :
         {size_t{1}, size_t{31}, size_t{32}, size_t{1430}, size_t{65536}, size_t{65537}, size_t{3} << 20}) {
        auto* p = static_cast<uint8_t*>(rtAlloc(size, 0, nullptr, 0));
        ASSERT_NE(p, nullptr) << size;
        EXPECT_LT(reinterpret_cast<uintptr_t>(p) + size, uintptr_t{1} << 32) << size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
        for (size_t i = 0; i < size; i += 97) ASSERT_EQ(p[i], 0) << size;
        EXPECT_EQ(p[size - 1], 0);
        // The block is dirtied before it is freed, so a later allocation that reuses it would show
        // leftover bytes if it were not zeroed again.
        std::memset(p, 0xAB, size);
        EXPECT_EQ(langrt_arena_live_blocks(), before + 1);
        rtFree(p, 0, 1);
        EXPECT_EQ(langrt_arena_live_blocks(), before);
    }
    // A recycled block comes back zeroed.
    auto* a = static_cast<uint8_t*>(rtAlloc(100, 0, nullptr, 0));
    std::memset(a, 0xCD, 100);
    rtFree(a, 0, 1);
    auto* b = static_cast<uint8_t*>(rtAlloc(100, 0, nullptr, 0));
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[99], 0);
    rtFree(b, 0, 1);
}

TEST(Arena, ReleaseCallbackRunsOnceAndBadFreesAreReported) {
    g_released = 0;
    // The release callback is given at allocation and runs on the first rtReleaseArea only. The
    // block itself stays allocated until rtFree.
    void* p = rtAlloc(64, 0, count_release, 0);
    rtReleaseArea(p, 0);
    rtReleaseArea(p, 0);
    EXPECT_EQ(g_released, 1);
    rtFree(p, 0, 1);
    const int internal = langrt_internal_errors();
    // The four bad frees that follow each raise the internal-error count by one: a repeated free,
    // a stack address, an address inside a block, and an unmapped low address. Freeing the real
    // start or null adds none.
    rtFree(p, 0, 1);  // double free: refused, reported
    alignas(16) int on_stack[8] = {};
    rtFree(&on_stack[4], 0, 1);  // not an arena block
    auto* low = static_cast<uint8_t*>(rtAlloc(100, 0, nullptr, 0));
    rtFree(low + 16, 0, 1);                     // inside a block, not its start
    rtFree(reinterpret_cast<void*>(16), 0, 1);  // nothing mapped there at all
    EXPECT_EQ(langrt_internal_errors(), internal + 4);
    rtFree(low, 0, 1);
    rtFree(nullptr, 0, 1);
    EXPECT_EQ(langrt_internal_errors(), internal + 4);
}

TEST(Arena, AddressCells) {
    void* p = rtAlloc(8, 0, nullptr, 0);
    // An arena address fits in 32 bits, so converting it to a cell and back gives the same
    // pointer.
    EXPECT_EQ(rt_ptr(rt_addr32(p)), p);
    rtFree(p, 0, 1);
    const int internal = langrt_internal_errors();
    // An address at 2^40 cannot fit in 32 bits; the conversion gives 0 and counts one internal
    // error.
    EXPECT_EQ(rt_addr32(reinterpret_cast<void*>(uintptr_t{1} << 40)), 0u);
    EXPECT_EQ(langrt_internal_errors(), internal + 1);
}

// ---- Per-thread data ----

TEST(ThreadData, KeysReachOneContext) {
    // Every key reaches a member of the same context. Passing that context explicitly gives the
    // same answer, and an unknown key such as 99 gives null.
    auto* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    ASSERT_NE(ctx, nullptr);
    EXPECT_EQ(rtGetThreadData(rtInterpBlockKey, nullptr, 0), ctx->interp);
    EXPECT_EQ(rtGetThreadData(rtStatusBlockKey, nullptr, 0), ctx->status);
    EXPECT_EQ(rtGetThreadData(rtExecBlockKey, nullptr, 0), ctx->exec);
    EXPECT_EQ(rtGetThreadData(rtInterpBlockKey, ctx, 0), ctx->interp);
    EXPECT_EQ(rtGetThreadData(99, nullptr, 0), nullptr);

    void* other = nullptr;
    // A second thread shows whether the context is per thread or per process; which one depends on
    // how the library was built (LANGRT_TEST_MT).
    std::thread([&] { other = rtGetThreadData(rtThreadContextKey, nullptr, 0); }).join();
#if defined(LANGRT_TEST_MT)
    EXPECT_NE(other, ctx);  // a context per thread
#else
    EXPECT_EQ(other, ctx);  // one context per process
    EXPECT_EQ(ctx, &rtStContext);
    EXPECT_EQ(ctx->interp, &rtStInterpBlock);
#endif
}

// ---- Locks ----

TEST(Locks, RecursiveAndExclusive) {
    RtLockSlot slot = nullptr;
    // Creating into a slot that is already filled keeps the existing lock rather than replacing
    // it.
    ASSERT_EQ(rtLockCreate(&slot, 16), 0);
    RtLockSlot same = slot;
    ASSERT_EQ(rtLockCreate(&slot, 16), 0);
    EXPECT_EQ(slot, same);  // a filled slot is kept
    rtLockAcquire(&slot);
    rtLockAcquire(&slot);  // recursive
    int counter = 0;
    // The thread blocks until the main thread has released both of its nested acquisitions.
    // counter therefore still reads 1 after the first release, and 2 only after the join.
    std::thread t([&] {
        rtLockAcquire(&slot);
        counter = 2;
        rtLockRelease(&slot);
    });
    counter = 1;
    rtLockRelease(&slot);
    EXPECT_EQ(counter, 1);
    rtLockRelease(&slot);
    t.join();
    EXPECT_EQ(counter, 2);
    rtLockDestroy(&slot);
    EXPECT_EQ(slot, nullptr);
}

// ---- Errors ----

struct ErrorHookCall {
    int calls = 0;
    int error = 0;
} g_hook;
void record_hook(RtContext*, void*, int error, int, int, int) {
    ++g_hook.calls;
    g_hook.error = error;
}

TEST(Errors, RaisedErrorsReachTheHookAndTheStatusBlock) {
    langrt_set_error_policy(kRtErrorsReturn);
    // The hook slot is a global; it is cleared at the end so that later tests raise errors without
    // this hook.
    rtErrorHookSlot = record_hook;
    g_hook = {};
    auto* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    // Under the return policy a raised error comes back as its number. It also calls the hook
    // once, sets the status block's error and the interpreter's in_error flag, and becomes the
    // last error.
    EXPECT_EQ(hBt_execerr(153), 153);
    EXPECT_EQ(g_hook.calls, 1);
    EXPECT_EQ(g_hook.error, 153);
    EXPECT_EQ(ctx->status->error, 153);
    EXPECT_EQ(ctx->interp->in_error, 1);
    EXPECT_EQ(langrt_last_error(), 153);
    EXPECT_EQ(hBt_ld_error_name(160, "PROG.i51"), 160);
    EXPECT_STREQ(ctx->status->error_name, "PROG.i51");
    // Both leave calls are made before checking that the error and in_error are cleared again.
    rtErrorLeave();
    rtErrorLeaveThread();
    EXPECT_EQ(ctx->status->error, 0);
    EXPECT_EQ(ctx->interp->in_error, 0);
    // A long name is cut to the status block's field.
    const std::string long_name(500, 'N');
    hBt_ld_error_name(160, long_name.c_str());
    // A 500-character name is cut to kRtNameMax characters plus its terminator.
    EXPECT_EQ(std::strlen(ctx->status->error_name), kRtNameMax);
    rtErrorHookSlot = nullptr;
}

TEST(ErrorsDeathTest, FatalPolicyEndsTheRunWithTheNumber) {
    langrt_set_error_policy(kRtErrorsFatal);
    // EXPECT_EXIT runs the raise in a child process, which must exit with code 1 and print this
    // text; the parent's policy is then set back to return.
    EXPECT_EXIT(hBt_execerr(48), ::testing::ExitedWithCode(1), "run-time error 48");
    langrt_set_error_policy(kRtErrorsReturn);
}

// A file-status error reaches the hook with its flag, its status and the extended status, which the interpreter
// block keeps; reported fatally it names the status.
TEST(Errors, AFileStatusErrorCarriesItsStatus) {
    langrt_set_error_policy(kRtErrorsReturn);
    static int flag, a, b;
    // The lambda captures nothing, because the ints are static, so it converts to the plain
    // function pointer the slot holds.
    rtErrorHookSlot = [](RtContext*, void*, int, int f, int x, int y) { flag = f, a = x, b = y; };
    auto* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
    // The code packs a status character in the high byte and a number in the low byte. The hook
    // receives flag 1, the code and the extended status 1234, which the interpreter block also
    // keeps.
    EXPECT_EQ(hBt_execerr_file(('9' << 8) | 65, 1234), ('9' << 8) | 65);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(a, ('9' << 8) | 65);
    EXPECT_EQ(b, 1234);
    EXPECT_EQ(ctx->interp->saved_ext_status, 1234);
    hBt_execerr(48);
    EXPECT_EQ(flag, 0);  // other errors are no file-status errors
    rtErrorHookSlot = nullptr;
    rtErrorLeave();
    rtErrorLeaveThread();
    langrt_set_error_policy(kRtErrorsFatal);
    // When the high byte is '9', the low byte is printed as a three-digit number: 42 gives
    // "9/042". The code for "35" holds two characters, which are printed as they are.
    EXPECT_EXIT(hBt_execerr_file(('9' << 8) | 42, 0), ::testing::ExitedWithCode(1), "file status 9/042");
    EXPECT_EXIT(hBt_execerr_file(('3' << 8) | '5', 0), ::testing::ExitedWithCode(1), "file status 35");
    langrt_set_error_policy(kRtErrorsReturn);
}

// Each switch name sets its flag alone; names are read in any case; an unknown name changes nothing and is named.
TEST(Switches, NamesSetTheirFlags) {
    struct Case {
        const char* list;
        RtGlobalState state;
    };
    const Case cases[] = {
        {"divide-check", {0, 0, 0, 0, 0, 1}},
        {"data-check", {0, 0, 0, 0, 1, 0}},
        {"start-check", {0, 0, 0, 1, 0, 0}},
        {"extended-file-status", {0, 0, 1, 0, 0, 0}},
        {"level-check", {0, 1, 0, 0, 0, 0}},
        {"keep-case", {1, 0, 0, 0, 0, 0}},
        {" Keep-Case , DIVIDE-CHECK,,", {1, 0, 0, 0, 0, 1}},
        {"", {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Each list is parsed into a fresh state, so a case sets only its own flags and clears
        // those of the case before.
        ASSERT_EQ(langrt_set_runtime_switches(c.list, nullptr, 0), 0) << c.list;
        EXPECT_EQ(std::memcmp(&rtGlobalState, &c.state, sizeof c.state), 0) << c.list;
    }
    ASSERT_EQ(langrt_set_runtime_switches("data-check", nullptr, 0), 0);
    char bad[8];
    EXPECT_EQ(langrt_set_runtime_switches("divide-check,datacheck", bad, sizeof bad), -1);
    // An 8-byte buffer holds 7 characters of the unknown name and its terminator.
    EXPECT_STREQ(bad, "datache");  // cut to the buffer
    EXPECT_EQ(rtGlobalState.data_check, 1);
    EXPECT_EQ(rtGlobalState.divide_check, 0);
    // A name longer than a known one is refused; names must match in full, not by prefix.
    EXPECT_EQ(langrt_set_runtime_switches("data-check-more", nullptr, 0), -1);
    EXPECT_EQ(langrt_runtime_switch_error(), nullptr);  // the tests run without ZV_RUNTIME
    // Resets the global flags so that later tests run with every switch off.
    rtGlobalState = RtGlobalState{};
}

// ---- Code files ----

TEST(CodeFiles, NamesSplitIntoParts) {
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"/a/b/PROG.int", "/a/b", "PROG", "int"}, {"PROG", "", "PROG", ""},
        {"dir\\SUB.int", "dir", "SUB", "int"},    {"/PROG.x.ic", "/", "PROG.x", "ic"},
        {"./.hidden", ".", ".hidden", ""},
    };
    for (const Case& c : cases) {
        int32_t status[3] = {-1, -1, -1};
        RtCodeFile* f = rtOpenCodeFile(c.path, -1, status, 5);
        ASSERT_NE(f, nullptr) << c.path;
        EXPECT_EQ(status[0], 0);
        EXPECT_EQ(std::string(f->directory, f->directory_length), c.dir) << c.path;
        EXPECT_EQ(std::string(f->program_name, f->program_name_length), c.name) << c.path;
        EXPECT_EQ(std::string(f->extension, f->extension_length), c.ext) << c.path;
        rtCloseCodeFile(f);
    }
    int32_t status[3];
    // An empty path opens nothing and reports error 105 in the first status word.
    EXPECT_EQ(rtOpenCodeFile("", -1, status, 5), nullptr);
    EXPECT_EQ(status[0], 105);
}

TEST(CodeFiles, SegmentFileNames) {
    int32_t status[3];
    RtCodeFile* prog = rtOpenCodeFile("/d/PROG.int", -1, status, 5);
    RtCodeFile* bare = rtOpenCodeFile("/d/PROG", -1, status, 5);
    // A segment file keeps the program's directory and takes the extension "i" plus the two-digit
    // segment number; the program's own extension is not needed.
    RtCodeFile* seg = rtEntry799(prog, 51);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(std::string(seg->extension, seg->extension_length), "i51");
    EXPECT_EQ(std::string(seg->directory, seg->directory_length), "/d");
    rtCloseCodeFile(seg);
    seg = rtEntry799(bare, 99);
    ASSERT_NE(seg, nullptr);
    EXPECT_EQ(std::string(seg->extension, seg->extension_length), "i99");
    rtCloseCodeFile(seg);
    // Segment numbers 49 and 100 are refused, so the numbers tested here as accepted are 51 and
    // 99.
    EXPECT_EQ(rtEntry799(prog, 49), nullptr);
    EXPECT_EQ(rtEntry799(prog, 100), nullptr);
    rtCloseCodeFile(prog);
    rtCloseCodeFile(bare);
}

TEST(Streams, MemoryAndFileStreamsReadSeekAndSize) {
    const std::string bytes = "0123456789";
    // The process id in the name keeps test runs in separate processes from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("langrt_stream_" + std::to_string(getpid()));
    std::ofstream(file, std::ios::binary) << bytes;
    RtStream* streams[] = {langrt_memory_stream(bytes.data(), bytes.size()), langrt_file_stream(file.c_str())};
    // Both stream kinds must agree: size 10, a seek to 7, then a read of up to 16 bytes that
    // returns the 3 left. A further read returns 0 at the end, and a seek to -1 fails.
    for (RtStream* s : streams) {
        ASSERT_NE(s, nullptr);
        char buf[16] = {};
        EXPECT_EQ(s->ops->size(s), 10);
        EXPECT_EQ(s->ops->seek(s, 7, 0, 0, 0), 0);
        EXPECT_EQ(s->ops->read(s, buf, 16), 3);
        EXPECT_EQ(std::string(buf, 3), "789");
        EXPECT_EQ(s->ops->read(s, buf, 16), 0);
        EXPECT_NE(s->ops->seek(s, -1, 0, 0, 0), 0);
        s->ops->release(s);
    }
    EXPECT_EQ(langrt_file_stream((file.string() + ".missing").c_str()), nullptr);
    // A directory that exists is refused just as a missing file is.
    EXPECT_EQ(langrt_file_stream(fs::temp_directory_path().c_str()), nullptr);  // a folder is no code file
    fs::remove(file);
}

// ---- Registry ----

RtEntryHead make_entry(const char* name) {
    RtEntryHead e{};
    // name_length is taken from the copied name, so a name longer than the field is counted only
    // as far as the copy.
    std::strncpy(e.name, name, kRtNameMax);
    e.name_length = static_cast<uint32_t>(std::strlen(e.name));
    e.request_type = kRtRequestType;
    return e;
}

TEST(Registry, PendingTablesPublishOrDiscardAsAWhole) {
    RtStatusBlock status{};
    const size_t before = langrt_registered_entries();
    RtEntryHead a = make_entry("REGA"), b = make_entry("REGB"), unnamed = make_entry("");
    // A table is created pending. Entries added to it stay invisible to lookups until rtEntry739
    // publishes it (third argument 1) or discards it (0); both return 1 here.
    RtEntryTable* t = rtEntry740(nullptr, 3, &status);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(rtEntry738(t, &a), 0);
    EXPECT_EQ(rtEntry738(t, &b), 0);
    EXPECT_EQ(rtEntry738(t, &unnamed), 0);
    RtEntryHead dup = make_entry("REGA");
    // The same name twice in one pending table is refused when it is added, not when the table is
    // published.
    EXPECT_NE(rtEntry738(t, &dup), 0);                 // a name twice in one program
    EXPECT_EQ(rtEntry741("REGA", 0, 0), nullptr);      // pending: not visible
    EXPECT_EQ(rtEntry739(nullptr, t, 0, &status), 1);  // discarded
    EXPECT_EQ(rtEntry741("REGA", 0, 0), nullptr);
    EXPECT_EQ(langrt_registered_entries(), before);

    t = rtEntry740(nullptr, 3, &status);
    rtEntry738(t, &a);
    rtEntry738(t, &unnamed);
    EXPECT_EQ(rtEntry739(nullptr, t, 1, &status), 1);
    EXPECT_EQ(rtEntry741("REGA", 0, 0), &a);
    EXPECT_EQ(rtEntry741("rega", 0, 0), &a);
    EXPECT_EQ(cobgetfuncaddr(0, "REGA"), &a);
    // Publishing adds both entries, the unnamed one included. Lookups then find REGA in any case,
    // and cobgetfuncaddr returns the entry head itself.
    EXPECT_EQ(langrt_registered_entries(), before + 2);

    // A second program naming a registered entry is refused when collecting.
    t = rtEntry740(nullptr, 1, &status);
    // A name already registered by a published table is refused when another program adds it.
    EXPECT_NE(rtEntry738(t, &dup), 0);
    rtEntry739(nullptr, t, 0, &status);

    // Removing an entry succeeds once; a second removal of the same entry gives -1. The unnamed
    // entry is removed too, so the count returns to its starting value.
    EXPECT_EQ(rtEntry742(&a, -1), 0);
    EXPECT_EQ(rtEntry742(&a, -1), -1);
    EXPECT_EQ(rtEntry742(&unnamed, -1), 0);
    EXPECT_EQ(rtEntry741("REGA", 0, 0), nullptr);
    EXPECT_EQ(langrt_registered_entries(), before);
}

TEST(Names, CopyIsBoundedTrimmedAndUpperCased) {
    char out[kRtNameMax + 1];
    // Trailing spaces are dropped before counting, so 7 bytes become 4. The last argument chooses
    // uppercasing, and -1 leaves the copy bounded only by kRtNameMax.
    EXPECT_EQ(rtNameCopy("prog   ", 7, out, -1, 1), 4);
    EXPECT_STREQ(out, "PROG");
    EXPECT_EQ(rtNameCopy("Prog", 4, out, -1, 0), 4);
    EXPECT_STREQ(out, "Prog");
    char small[4];
    // "PROG" needs 5 bytes with its terminator, so a 4-byte buffer refuses it while "PRO" fits.
    EXPECT_EQ(rtNameCopy("PROG", 4, small, sizeof small, 0), -1);
    EXPECT_EQ(rtNameCopy("PRO", 3, small, sizeof small, 0), 3);
    const std::string long_name(kRtNameMax + 1, 'A');
    EXPECT_EQ(rtNameCopy(long_name.c_str(), static_cast<int>(long_name.size()), out, -1, 0), -1);
    // A name of spaces only is empty after trimming and is refused.
    EXPECT_EQ(rtNameCopy("    ", 4, out, -1, 0), -1);
}

TEST(Programs, NamesBecomePathsOnlyInsideTheConfiguredFolders) {
    const fs::path dir = fs::temp_directory_path() / ("langrt_progs_" + std::to_string(getpid()));
    fs::create_directories(dir / "sub");
    std::ofstream(dir / "HELLO.int") << "x";
    std::ofstream(dir / "lower.int") << "x";
    std::ofstream(dir / "sub" / "X.int") << "x";
    // The path list is colon-separated, and a folder that does not exist is passed over.
    setenv("ZV_PROGRAM_PATH", (dir.string() + ":/nonexistent").c_str(), 1);
    char path[4096];
    EXPECT_EQ(langrt_find_program("HELLO", path, sizeof path), 0);
    EXPECT_EQ(fs::path(path), dir / "HELLO.int");
    // LOWER finds lower.int, so the file's name is matched without regard to case.
    EXPECT_EQ(langrt_find_program("LOWER", path, sizeof path), 0);
    EXPECT_EQ(fs::path(path), dir / "lower.int");
    struct Refused {
        const char* name;
        int error;
    };
    const std::string too_long(kRtNameMax + 1, 'A');
    // Names with a separator, a leading dot, a control character, no characters or more than
    // kRtNameMax characters are refused with 105 before any search. Only a valid name that is
    // missing gives 173.
    const Refused refused[] = {
        {"sub/X", 105}, {"..", 105}, {".hidden", 105},        {"../HELLO", 105}, {"sub\\X", 105},
        {"A\tB", 105},  {"", 105},   {too_long.c_str(), 105}, {"MISSING", 173},
    };
    for (const Refused& r : refused) EXPECT_EQ(langrt_find_program(r.name, path, sizeof path), r.error) << r.name;
    unsetenv("ZV_PROGRAM_PATH");
    fs::remove_all(dir);
}

TEST(Programs, CallingAnUnknownProgramRaises173) {
    langrt_set_error_policy(kRtErrorsReturn);
    setenv("ZV_PROGRAM_PATH", "/nonexistent", 1);
    EXPECT_EQ(cobcall("NOSUCHPROG", 0, nullptr), 173);
    // Through cobcall, a path-like name reports 173, not the 105 that langrt_find_program gives
    // it.
    EXPECT_EQ(cobcall("../../etc/passwd", 0, nullptr), 173);
    // Cancelling a program that was never loaded returns 0.
    EXPECT_EQ(cobcancel("NOSUCHPROG"), 0);
    unsetenv("ZV_PROGRAM_PATH");
}

int native_sum(int* a, int* b) {
    return *a + *b;
}

TEST(Programs, CallingANativeRoutineByName) {
    const LangrtRoutine r[] = {{"NATSUM", reinterpret_cast<void*>(&native_sum)}};
    ASSERT_EQ(langrt_register_library(nullptr, r, 1), 0);
    int a = 40, b = 2;
    void* args[] = {&a, &b};
    // Trailing spaces in the called name are ignored. The routine receives the argument pointers,
    // and its return value becomes cobcall's result: 40 + 2 = 42.
    EXPECT_EQ(cobcall("NATSUM  ", 2, args), 42);
}

}  // namespace
