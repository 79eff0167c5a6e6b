// Names by library group: hidden until the group is asked for, loaded from the supplier in ZV_LBR_PATH.
#include "langrt/langrt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

int local_routine() {
    return 7;
}

TEST(Names, DirectRegistrationIsVisibleAtOnceAndCaseInsensitive) {
    const LangrtRoutine r[] = {{"MYROUTINE", reinterpret_cast<void*>(&local_routine)}};
    ASSERT_EQ(langrt_register_library(nullptr, r, 1), 0);
    EXPECT_EQ(cobgetfuncaddr(0, "MYROUTINE"), reinterpret_cast<void*>(&local_routine));
    EXPECT_EQ(cobgetfuncaddr(0, "myRoutine"), reinterpret_cast<void*>(&local_routine));
    EXPECT_EQ(cobgetfuncaddr(1, "MYROUTINE"), nullptr);  // only type 0 is served
    EXPECT_EQ(cobgetfuncaddr(0, "NOSUCHNAME"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, ""), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, nullptr), nullptr);
}

// The look-up hook hears every name asked, found or not, in the order asked; the type-0 requests only, and no
// empty name. Removed, it hears nothing more.
TEST(Names, TheLookupHookHearsEveryNameAskedInOrder) {
    const LangrtRoutine r[] = {{"HOOKED", reinterpret_cast<void*>(&local_routine)}};
    ASSERT_EQ(langrt_register_library(nullptr, r, 1), 0);
    std::vector<std::string> heard;
    langrt_set_lookup_hook([](void* self, const char* name) { static_cast<std::vector<std::string>*>(self)->push_back(name); },
                           &heard);
    EXPECT_NE(cobgetfuncaddr(0, "HOOKED"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, "NOSUCHNAME"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(1, "HOOKED"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, ""), nullptr);
    EXPECT_NE(cobgetfuncaddr(0, "hooked"), nullptr);
    langrt_set_lookup_hook(nullptr, nullptr);
    EXPECT_NE(cobgetfuncaddr(0, "HOOKED"), nullptr);
    EXPECT_EQ(heard, (std::vector<std::string>{"HOOKED", "NOSUCHNAME", "hooked"}));
}

TEST(Names, BadRegistrationsAreRefused) {
    const LangrtRoutine unnamed[] = {{"", reinterpret_cast<void*>(&local_routine)}};
    const LangrtRoutine no_entry[] = {{"X", nullptr}};
    const LangrtRoutine good[] = {{"X", reinterpret_cast<void*>(&local_routine)}};
    EXPECT_EQ(langrt_register_library(nullptr, unnamed, 1), -1);
    EXPECT_EQ(langrt_register_library(nullptr, no_entry, 1), -1);
    EXPECT_EQ(langrt_register_library("OTHER.LBR", good, 1), -1);  // not a group of the table
    EXPECT_EQ(langrt_register_library(nullptr, nullptr, 1), -1);
}

// Names registered under a group before it was asked for stay hidden until it is.
void GroupNamesAppearOnlyAfterTheGroupIsAskedFor() {
    EXPECT_EQ(cobgetfuncaddr(0, "FHREDIR"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, "FRMTDIO"), nullptr);

    ASSERT_NE(cobgetfuncaddr(0, "utils.lbr"), nullptr);
    void* fhredir = cobgetfuncaddr(0, "FHREDIR");
    ASSERT_NE(fhredir, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(fhredir)(), 1);
    EXPECT_NE(cobgetfuncaddr(0, "CODESET"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, "FRMTDIO"), nullptr);  // the other group is still not asked for

    ASSERT_NE(cobgetfuncaddr(0, "RECORDKIT.LBR"), nullptr);
    void* frmtdio = cobgetfuncaddr(0, "FRMTDIO");
    ASSERT_NE(frmtdio, nullptr);
    EXPECT_EQ(reinterpret_cast<int (*)()>(frmtdio)(), 3);

    // Asking again is harmless and answers the same.
    EXPECT_EQ(cobgetfuncaddr(0, "UTILS.LBR"), cobgetfuncaddr(0, "Utils.Lbr"));
    EXPECT_EQ(cobgetfuncaddr(0, "FHREDIR"), fhredir);
}

// A group once asked for stays loaded for the life of the process, so the sequence runs in a process of its own
// (the "threadsafe" style starts this program anew for it), whatever ran before it in this one.
TEST(Names, GroupNamesAppearOnlyAfterTheGroupIsAskedFor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            GroupNamesAppearOnlyAfterTheGroupIsAskedFor();
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Names, GroupNamesNeverBecomePaths) {
    EXPECT_EQ(cobgetfuncaddr(0, "../libfileprogs.so"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, "libfileprogs.so"), nullptr);
    EXPECT_EQ(cobgetfuncaddr(0, "/etc/passwd"), nullptr);
}

}  // namespace
