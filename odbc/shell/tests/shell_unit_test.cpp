// The shell's services with a stand-in driver linked in: driver strings, framework errors from them, the
// modal-dialog runner, the About page and the setup sheet.
#include <gtest/gtest.h>

#include <shell/shell.h>

#include <odbcinst.h>

#include <cstring>

namespace {

constexpr SetupInfo kKeys[] = {
    {"Database", 1002, 0, nullptr, "main", 64, "DB", 0, 0},
    {"Password", 1004, 0, nullptr, "", 64, "PWD", 0, 0},
};

long g_runnerAnswer = 1;
int g_runnerCalls = 0;
long answeringRunner(void*, KaDialogModel& dialog, ShellDialogProc, long) {
    ++g_runnerCalls;
    EXPECT_EQ(dialog.templateId, 100);
    return g_runnerAnswer;
}

}  // namespace

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{42, "unit", nullptr, nullptr, kKeys, 2, "ODBC Unit Driver Setup",
                                      {20131, 20130, 20129}, {2, 3, 10}, 20107};
    return info;
}

namespace {

TEST(ShellStrings, LoadDriverStringCopiesWithinTheCallersBuffer) {
    char buf[8];
    EXPECT_EQ(loadDriverString(buf, sizeof buf, 1201), 7);
    EXPECT_STREQ(buf, "A drive");
    char big[512];
    EXPECT_EQ(loadDriverString(big, sizeof big, 1201), std::strlen("A driver string longer than the caller's buffer"));
    EXPECT_EQ(loadDriverString(big, sizeof big, 4242), 0);
    EXPECT_STREQ(big, "");
    EXPECT_STREQ(shellProfileName(), "ODBC.INI");
    EXPECT_EQ(shellLibraryEntry(nullptr, 1), 1);  // a second attach keeps the first module
    EXPECT_NE(shellModule(), nullptr);
}

TEST(ShellStrings, PostFrameworkErrorUsesTheDriversTextOrTheStatesOwn) {
    BaseErrorList list;
    KaErrorScope scope(&list);
    postFrameworkError(kaErrLinkFailure);
    postFrameworkError(kaErrNotImplemented);  // no driver string 102: the SQLSTATE's text
    ASSERT_EQ(list.count(), 2u);
    EXPECT_STREQ(list.at(0)->sqlState(), "08S01");
    EXPECT_EQ(list.at(0)->messageText(), "Lost the server");
    EXPECT_STREQ(list.at(1)->sqlState(), "HYC00");
    EXPECT_EQ(list.at(1)->messageText(), "Optional feature not implemented");
}

TEST(ShellDialogs, WithoutARunnerADialogFailsCleanlyWithIm008) {
    BaseErrorList list;
    KaErrorScope scope(&list);
    shellSetDialogRunner(nullptr);
    EXPECT_EQ(runModalDialog(nullptr, 100, nullptr, 0), KA_FAIL);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_STREQ(list.at(0)->sqlState(), "IM008");
    EXPECT_NE(list.at(0)->messageText().find("dialog 100"), std::string::npos);
}

TEST(ShellDialogs, ARunnersAnswerIsNotPassedOn) {
    BaseErrorList list;
    KaErrorScope scope(&list);
    shellSetDialogRunner(&answeringRunner);
    g_runnerCalls = 0;
    for (long answer : {1L, 2L}) {
        g_runnerAnswer = answer;
        EXPECT_EQ(runModalDialog(nullptr, 100, nullptr, 0), KA_OK);
    }
    g_runnerAnswer = -1;
    EXPECT_EQ(runModalDialog(nullptr, 100, nullptr, 0), KA_FAIL);
    EXPECT_EQ(g_runnerCalls, 3);
    EXPECT_EQ(list.count(), 1u);
    shellSetDialogRunner(nullptr);
}

TEST(ShellSetup, AboutPageAndSheetModels) {
    KaDialogModel about = shellAboutDialog();
    EXPECT_EQ(about.templateId, 10);
    EXPECT_EQ(about.controls[606], "03.11.0000");
    EXPECT_EQ(about.controls[605], std::string(bosParseName(shellModulePath())));
    EXPECT_FALSE(about.controls[608].empty());
    DSNInfoStruct info(nullptr, ODBC_ADD_DSN, "Unit", "DSN=u\0Database=db1\0PWD=secret\0", kKeys, 2);
    KaPropertySheet sheet = shellSetupSheet(info);
    EXPECT_EQ(sheet.caption, "ODBC Unit Driver Setup");
    ASSERT_EQ(sheet.pages.size(), 3u);
    const char* titles[] = {"General", "Advanced", "About"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sheet.pages[i].caption, titles[i]);
        EXPECT_EQ(sheet.pages[i].subtitle, std::to_string(i + 1) + " of 3");
    }
    EXPECT_EQ(sheet.pages[0].controls[1002], "db1");
    EXPECT_EQ(sheet.pages[0].controls.count(1004), 0u);  // a password never reaches a page model
}

}  // namespace
