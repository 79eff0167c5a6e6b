// The shell's services with a stand-in driver linked in: driver strings, framework errors from them, the
// modal-dialog runner, the About page and the setup sheet.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/dialog.h>
#include <ui/script.h>
#include <ui/window.h>

#include <gtest/gtest.h>

#include <shell/shell.h>

#include <odbcinst.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

constexpr SetupInfo kKeys[] = {
    {"Database", 1002, ControlKind::Edit, nullptr, "main", 64, "DB", 0, 0},
    {"Password", 1004, ControlKind::Edit, nullptr, "", 64, "PWD", 0, 0},
};

// A dialog procedure that ends with the button pressed and remembers it in its parameter.
// Private odbcinst.ini and odbc.ini files in a scratch folder for one test (the installer reads them by
// ODBCSYSINI and ODBCINI), removed afterwards.
struct ScratchIni {
    std::string dir, ini;
    ScratchIni() {
        char tmpl[] = "/tmp/zv-shell-unit-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) std::abort();
        dir = tmpl;
        ini = dir + "/odbc.ini";
        std::ofstream(dir + "/odbcinst.ini") << "[Unit]\nDriver=/nonexistent\n";
        std::ofstream(ini) << "";
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", ini.c_str(), 1);
    }
    ~ScratchIni() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    ScratchIni(const ScratchIni&) = delete;
    ScratchIni& operator=(const ScratchIni&) = delete;
};

std::intptr_t buttonProc(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam, std::intptr_t lParam) {
    using zv::ui::IDCANCEL;
    using zv::ui::IDOK;
    using zv::ui::LOWORD;
    using zv::ui::WM_COMMAND;
    using zv::ui::WM_INITDIALOG;
    static int* answer = nullptr;
    if (message == WM_INITDIALOG) {
        answer = reinterpret_cast<int*>(lParam);
        return 1;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        *answer = LOWORD(wParam);
        zv::ui::EndDialog(dialog, LOWORD(wParam));
        return 1;
    }
    return 0;
}

}  // namespace

const zv::base::ResourceTable& shell_unit_tests_resources();

const ShellDriverInfo& shellDriverInfo() {
    static const ShellDriverInfo info{42, "unit", nullptr, nullptr, kKeys, 2, "ODBC Unit Driver Setup",
                                      {20131, 20130, 20129}, {2, 3, 10}, 20107, &shell_unit_tests_resources};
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

// Framework services the drivers use on their failure paths: a server's warning with its code, and hex text that
// cannot be turned back into bytes.
TEST(FrameworkServices, NativeWarningsAndBadHexText) {
    BaseErrorList list;
    KaErrorScope scope(&list);
    addNativeWarning(kaErrGeneral, 5701, "Changed database context to 'pubs'.");
    ASSERT_EQ(list.count(), 1u);
    EXPECT_TRUE(list.at(0)->isWarning());
    EXPECT_EQ(list.at(0)->nativeCode(), 5701);
    EXPECT_NE(list.at(0)->messageText().find("Changed database context"), std::string::npos);
    EXPECT_EQ(list.getErrorsMix(), 1) << "warnings only: the call succeeds with information";
    addNativeError(kaErrGeneral, 208, "Invalid object name 'x'.");
    EXPECT_EQ(list.getErrorsMix(), 2);

    struct Case {
        const char* hex;
        bool ok;
        std::string bytes;
    };
    const Case cases[] = {
        {"0aFF", true, std::string("\x0a\xff", 2)},
        {"A01", true, std::string("\x0a\x01", 2)},  // an odd digit count: the first digit is a byte of its own
        {"", true, ""},
        {"0g", false, ""},
        {"G01", false, ""},
        {"01 2", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        std::string out;
        EXPECT_EQ(dehexifyHuge(c.hex, out), c.ok);
        if (c.ok) {
            EXPECT_EQ(out, c.bytes);
        }
    }
}

TEST(ShellDialogs, WithoutAModalDriverADialogFailsCleanlyWithIm008) {
    BaseErrorList list;
    KaErrorScope scope(&list);
    int answer = 0;
    EXPECT_EQ(runModalDialog(nullptr, 100, &buttonProc, reinterpret_cast<std::intptr_t>(&answer)), KA_FAIL);
    ASSERT_EQ(list.count(), 1u);
    EXPECT_STREQ(list.at(0)->sqlState(), "IM008");
    EXPECT_NE(list.at(0)->messageText().find("dialog 100"), std::string::npos);
}

TEST(ShellDialogs, TheModalDriverPlaysTheDialogAndItsResultIsNotPassedOn) {
    BaseErrorList list;
    KaErrorScope scope(&list);
    zv::ui::ScriptedDriver d;
    d.In(100).Click(zv::ui::IDOK);
    d.In(100).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    for (int expected : {zv::ui::IDOK, zv::ui::IDCANCEL}) {
        int answer = 0;
        EXPECT_EQ(runModalDialog(nullptr, 100, &buttonProc, reinterpret_cast<std::intptr_t>(&answer)), KA_OK);
        EXPECT_EQ(answer, expected);
    }
    EXPECT_EQ(runModalDialog(nullptr, 4242, &buttonProc, 0), KA_FAIL);  // no such template
    EXPECT_TRUE(d.Finish()) << d.Report();
    EXPECT_EQ(list.count(), 1u);
}

// What a dialog saw while it ran: its owner and the active window.
struct Seen {
    zv::ui::HWND owner = nullptr, active = nullptr, self = nullptr;
};

std::intptr_t ownerProc(ShellHwnd dialog, unsigned int message, std::uintptr_t, std::intptr_t lParam) {
    if (message != zv::ui::WM_INITDIALOG) return 0;
    auto* seen = reinterpret_cast<Seen*>(lParam);
    auto self = static_cast<zv::ui::HWND>(dialog);
    *seen = {zv::ui::GetWindowOwner(self), zv::ui::GetActiveWindow(), self};
    zv::ui::EndDialog(self, zv::ui::IDOK);
    return 1;
}

TEST(ShellDialogs, TheOwnerIsTheParentUnlessTheActiveWindowIsBelowItAndActivationComesBack) {
    namespace ui = zv::ui;
    BaseErrorList list;
    KaErrorScope scope(&list);
    ui::ScriptedDriver d;
    ui::ModalDriverScope driverScope(d);
    ui::CWnd activeObj, parentObj, innerObj;
    ui::HWND active = ui::CreateDialogWindow({0, "active", {}}, nullptr, &activeObj);
    ui::HWND parent = ui::CreateDialogWindow({0, "parent", {}}, nullptr, &parentObj);
    ui::HWND inner = ui::CreateDialogWindow({0, "inside the parent", {}}, parent, &innerObj);
    ASSERT_TRUE(active && parent && inner);
    struct Case {
        const char* what;
        ui::HWND parent, active, owner;
    };
    const Case cases[] = {
        {"no parent: the active window owns it", nullptr, active, active},
        {"a parent, the active window elsewhere: the parent", parent, active, parent},
        {"a parent whose own window is active: the active window", parent, inner, inner},
        {"a parent and no active window", parent, nullptr, parent},
        {"a dead parent: the active window", reinterpret_cast<ui::HWND>(0x7fff0000), active, active},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::SetActiveWindow(c.active);
        ui::SetFocus(nullptr);
        Seen seen;
        ASSERT_EQ(runModalDialog(c.parent, 100, &ownerProc, reinterpret_cast<std::intptr_t>(&seen)), KA_OK);
        EXPECT_EQ(seen.owner, c.owner);
        EXPECT_EQ(seen.active, seen.self) << "the dialog is active while it runs";
        EXPECT_EQ(ui::GetActiveWindow(), c.active != nullptr ? c.active : c.owner)
            << "the window that was active is active again (with none, the owner is, as the dialog ends)";
        if (c.active != nullptr && c.active != c.owner) {
            EXPECT_EQ(ui::GetFocus(), c.active) << "it lost activation to the owner: the focus goes back to it";
        }
    }
    EXPECT_EQ(list.count(), 0u);
    innerObj.DestroyWindow();
    parentObj.DestroyWindow();
    activeObj.DestroyWindow();
}

TEST(ShellSetup, ConfigDsnWithAWindowRunsTheSetupSheetAndNeverStoresThePassword) {
    ScratchIni scratch;
    const std::string& ini = scratch.ini;
    zv::ui::ScriptedDriver d;
    d.In(2).SetText(1002, "fromdialog").SetText(1004, "typedsecret").Click(zv::ui::IDOK);
    d.In(2).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_ADD_DSN, "Unit", "DSN=withdialog\0PWD=given\0"), 1);
    std::stringstream before;
    before << std::ifstream(ini).rdbuf();
    // A cancelled sheet ran without error: TRUE, and the data source is left as it was.
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_CONFIG_DSN, "Unit", "DSN=withdialog\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    EXPECT_EQ(text.str(), before.str());
    EXPECT_NE(text.str().find("[withdialog]"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("fromdialog"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("secret"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("given"), std::string::npos) << text.str();
}

TEST(ShellSetup, ConfigDsnRefusesAValueThatWouldAddALineToTheProfile) {
    // A line break in a value would write a key of the caller's choosing (a Driver= library, say) into the
    // data source's section; the request is refused and nothing is written.
    ScratchIni scratch;
    const std::string& ini = scratch.ini;
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Unit", "DSN=injected\0Database=x\nDriver=/tmp/evil.so\0"), 0);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Unit", "DSN=two\nlines\0Database=x\0"), 0);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Unit", "DSN=plain\0Database=x\0"), 1);
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_CONFIG_DSN, "Unit", "DSN=plain\0DB=y\rDriver=/tmp/evil.so\0"), 0);
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    EXPECT_EQ(text.str().find("evil"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("[injected]"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("lines"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("Database=x"), std::string::npos) << text.str();
}

TEST(ShellSetup, ConfigDsnRefusesANameTheProfileWouldStoreAsAnother) {
    // The installer's profile trims the blanks around a section's name and keeps no control characters: a data
    // source named so was written as another name, and its keys went into empty sections of their own while
    // the request answered success; a removal by such a name could take away the data source it trims to.
    ScratchIni scratch;
    const std::string& ini = scratch.ini;
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Unit", "DSN=island\0Database=kept\0"), 1);
    for (const char* attributes : {"DSN=island\f\0Database=lost\0", "DSN=island \0Database=lost\0",
                                   "DSN= island\0Database=lost\0", "DSN=is\tland\0Database=lost\0"}) {
        SCOPED_TRACE(attributes);
        EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Unit", attributes), 0);
        EXPECT_EQ(ConfigDSN(nullptr, ODBC_CONFIG_DSN, "Unit", attributes), 0);
        EXPECT_EQ(ConfigDSN(nullptr, ODBC_REMOVE_DSN, "Unit", attributes), 0);
    }
    EXPECT_EQ(ConfigDSN(nullptr, ODBC_ADD_DSN, "Unit", "DSN=two words\0Database=y\0"), 1);  // inner blanks are kept
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    EXPECT_NE(text.str().find("Database=kept"), std::string::npos) << text.str();
    EXPECT_EQ(text.str().find("lost"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("[two words]"), std::string::npos) << text.str();
    std::size_t sections = 0;
    for (std::size_t at = text.str().find('['); at != std::string::npos; at = text.str().find('[', at + 1)) ++sections;
    EXPECT_EQ(sections, 2u) << text.str();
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
