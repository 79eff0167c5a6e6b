// dsnsetup: adds, changes or removes a data source the way the ODBC administrator does, through the installer
// (unixODBC's SQLConfigDataSource, which loads the driver's Setup library and calls its ConfigDSN). With an answers
// file the driver's setup dialog is shown, to no one: the answers play the user (docs/answers-file.md); without
// one the request is carried out from the attributes alone, as with no window.
//
//   dsnsetup [--answers FILE] [--system] [--transcript] add|config|remove DRIVER [KEY=value ...]
//
// DRIVER is the driver's name in odbcinst.ini. Exit status: 0 done (a setup dialog cancelled included: the driver
// answers TRUE and writes nothing), 1 the installer refused (its errors are printed), 2 usage or answers-file
// error, 3 the answers did not fit the dialogs;
// a driver that is not in odbcinst.ini and a data source that is not there to change or remove are named (1).
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/answers.h>
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/script.h>

#include <odbcfw/setup.h>

#include <odbcinst.h>

#include "base/cli.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace cli = zv::base::cli;

namespace {

constexpr int kExitAnswers = 3;

constexpr cli::Option kOptions[] = {
    {"--answers", "FILE", "show the driver's setup dialog, played by the answers in FILE (docs/answers-file.md)"},
    {"--system", "", "the system's data sources rather than the user's"},
    {"--transcript", "", "print what the dialogs showed and what was done in them"},
};

constexpr cli::Program kProgram{
    "dsnsetup",
    "[--answers FILE] [--system] [--transcript] add|config|remove DRIVER [KEY=value ...]",
    "Adds, changes or removes a data source as the ODBC administrator does, through unixODBC's installer, which\n"
    "loads the driver's setup library. DRIVER is the driver's name in odbcinst.ini (odbcinst -q -d lists them);\n"
    "the data source is named by DSN=name among the attributes. Without --answers the request is carried out\n"
    "from the attributes alone, as with no window.",
    kOptions,
    "3   the answers did not fit what the dialogs showed\n",
    "Example: dsnsetup add \"Oracle 8 (drvamber)\" DSN=MyBirds ServerName=BIRDS LogonID=ALICE",
};

// The installer's errors of the last call, one a line, each with its number and words.
void printInstallerErrors() {
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char message[SQL_MAX_MESSAGE_LENGTH] = "";
        WORD length = 0;
        if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
        std::fprintf(stderr, "dsnsetup: installer error %lu: %s\n", static_cast<unsigned long>(code), message);
    }
}

// Whether `section` is in the list named by `file` ("ODBCINST.INI" for drivers, "ODBC.INI" for data sources
// of the mode set by SQLSetConfigMode).
bool listed(const std::string& section, const char* file) {
    char names[4096] = "";
    if (SQLGetPrivateProfileString(nullptr, nullptr, "", names, sizeof names, file) <= 0) return false;
    for (const char* n = names; *n; n += std::strlen(n) + 1)
        if (strcasecmp(n, section.c_str()) == 0) return true;
    return false;
}

// The value of KEY=value among the attributes (the key compared without case), empty when absent.
std::string attribute(const std::vector<std::string>& attrs, const char* key) {
    for (const std::string& a : attrs) {
        const auto eq = a.find('=');
        if (strcasecmp(a.substr(0, eq).c_str(), key) == 0) return a.substr(eq + 1);
    }
    return {};
}

int setup(cli::Args& args) {
    std::string answersPath;
    bool system = false, transcript = false;
    std::vector<std::string> positional;
    while (args.next()) {
        if (args.is("--answers")) answersPath = args.value();
        else if (args.is("--system")) system = true;
        else if (args.is("--transcript")) transcript = true;
        else if (args.is_option()) args.unexpected();
        else positional.push_back(args.arg());
    }
    if (positional.size() < 2) cli::usage_error("a request (add, config or remove) and a DRIVER are needed");
    WORD request = 0;
    if (positional[0] == "add")
        request = system ? ODBC_ADD_SYS_DSN : ODBC_ADD_DSN;
    else if (positional[0] == "config")
        request = system ? ODBC_CONFIG_SYS_DSN : ODBC_CONFIG_DSN;
    else if (positional[0] == "remove")
        request = system ? ODBC_REMOVE_SYS_DSN : ODBC_REMOVE_DSN;
    if (request == 0) cli::usage_error("the request is add, config or remove, not '" + positional[0] + "'");
    const std::vector<std::string> attrs(positional.begin() + 2, positional.end());
    for (const std::string& attr : attrs)
        if (attr.find('=') == std::string::npos || attr.front() == '=')
            cli::usage_error("an attribute is KEY=value, not '" + attr + "'");

    // The attribute list: "KEY=value" entries, each ended by a zero byte, the list by a second one.
    std::string attributes;
    for (const std::string& attr : attrs) {
        attributes += attr;
        attributes += '\0';
    }
    attributes += '\0';

    // The steps are read before anything runs, so a malformed file changes nothing.
    std::vector<zv::ui::Step> steps;
    if (!answersPath.empty()) {
        std::string error;
        auto parsed = zv::ui::LoadAnswersFile(answersPath, error);
        if (!parsed) {
            std::fprintf(stderr, "dsnsetup: %s\n", error.c_str());
            return cli::kExitUsage;
        }
        steps = std::move(*parsed);
    }

    // The installer answers "General installer error" for a driver it does not know, and a remove of a data
    // source that is not there succeeds: both are said here in words instead.
    const std::string& driverName = positional[1];
    if (!listed(driverName, "ODBCINST.INI")) {
        std::fprintf(stderr, "dsnsetup: no driver named \"%s\" in odbcinst.ini (odbcinst -q -d lists them)\n",
                     driverName.c_str());
        return cli::kExitFailed;
    }
    if (positional[0] == "remove") {
        const std::string dsn = attribute(attrs, "DSN");
        SQLSetConfigMode(system ? ODBC_SYSTEM_DSN : ODBC_USER_DSN);
        const bool known = !dsn.empty() && listed(dsn, "ODBC.INI");
        SQLSetConfigMode(ODBC_BOTH_DSN);
        if (dsn.empty() && answersPath.empty()) {
            std::fprintf(stderr, "dsnsetup: %s needs the data source's name, DSN=name\n", positional[0].c_str());
            return cli::kExitFailed;
        }
        if (!dsn.empty() && !known) {
            std::fprintf(stderr, "dsnsetup: there is no %s data source named \"%s\"\n", system ? "system" : "user",
                         dsn.c_str());
            return cli::kExitFailed;
        }
    }

    zv::ui::SetAppTitle("ODBC Data Source Administrator");
    zv::ui::ScriptedDriver driver(std::move(steps));
    zv::ui::ModalDriverScope scope(driver);
    // The administrator's window owns the setup dialog; without answers there is none, so no dialog is shown.
    zv::ui::CWnd owner;
    HWND window = nullptr;
    if (!answersPath.empty()) {
        zv::ui::HWND h = zv::ui::CreateDialogWindow({0, "ODBC Data Source Administrator", {}}, nullptr, &owner);
        window = reinterpret_cast<HWND>(h);
    }
    const BOOL ok = SQLConfigDataSource(window, request, positional[1].c_str(), attributes.c_str());
    if (!ok) printInstallerErrors();
    if (window != nullptr) owner.DestroyWindow();

    const bool answered = answersPath.empty() || driver.Finish();
    if (transcript)
        for (const std::string& line : driver.Transcript()) std::printf("| %s\n", line.c_str());
    for (const zv::ui::MessageRecord& m : driver.Messages()) {
        std::string text = m.text;
        for (char& c : text)
            if (c == '\n') c = ' ';
        std::printf("message: %s\n", text.c_str());
    }
    // What the sheet's owner-drawn lists drew (there is no screen: the framework records each item).
    for (const KaDrawItem& d : kaDrawnItems())
        std::printf("drawn: control %d item \"%s\" key %s height %u\n", d.controlId, d.text.c_str(), d.key.c_str(),
                    d.itemHeight);
    for (const zv::ui::HelpRequest& h : zv::ui::GetHelpRequests())
        std::printf("help: %s context %lu\n", h.file.c_str(), static_cast<unsigned long>(h.data));
    if (!answered) {
        std::fprintf(stderr, "dsnsetup: the answers did not fit what the dialogs showed:\n%s\n",
                     driver.Report().c_str());
        return kExitAnswers;
    }
    if (!ok) return cli::kExitFailed;
    std::printf("dsnsetup: %s done\n", positional[0].c_str());
    return cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return cli::run(kProgram, argc, argv, setup); }
