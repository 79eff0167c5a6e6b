// dsnsetup: adds, changes or removes a data source the way the ODBC administrator does, through the installer
// (unixODBC's SQLConfigDataSource, which loads the driver's Setup library and calls its ConfigDSN). With an answers
// file the driver's setup dialog is shown, to no one: the answers play the user (docs/answers-file.md); without
// one the request is carried out from the attributes alone, as with no window.
//
//   dsnsetup [--answers FILE] [--system] [--transcript] add|config|remove DRIVER [KEY=value ...]
//
// DRIVER is the driver's name in odbcinst.ini. Exit status: 0 done, 1 the installer refused or the dialog was
// cancelled (its errors are printed), 2 usage or answers-file error, 3 the answers did not fit the dialogs.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/answers.h>
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/script.h>

#include <odbcfw/setup.h>

#include <odbcinst.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kExitOk = 0, kExitRefused = 1, kExitUsage = 2, kExitAnswers = 3;

void usage() {
    std::fprintf(stderr,
                 "usage: dsnsetup [--answers FILE] [--system] [--transcript] add|config|remove DRIVER [KEY=value ...]\n"
                 "  --answers FILE  show the driver's setup dialog, played by the answers in FILE\n"
                 "  --system        the system's data sources rather than the user's\n"
                 "  --transcript    print what the dialogs showed and what was done in them\n");
}

// The installer's errors of the last call, one a line.
void printInstallerErrors() {
    for (WORD i = 1; i <= 8; ++i) {
        DWORD code = 0;
        char message[SQL_MAX_MESSAGE_LENGTH] = "";
        WORD length = 0;
        if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
        std::fprintf(stderr, "dsnsetup: installer error %lu: %s\n", static_cast<unsigned long>(code), message);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string answersPath;
    bool system = false, transcript = false;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--answers" && i + 1 < argc) {
            answersPath = argv[++i];
        } else if (a == "--system") {
            system = true;
        } else if (a == "--transcript") {
            transcript = true;
        } else if (a == "--help" || a == "-h") {
            usage();
            return kExitOk;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "dsnsetup: bad option %s\n", a.c_str());
            usage();
            return kExitUsage;
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() < 2) {
        usage();
        return kExitUsage;
    }
    WORD request = 0;
    if (positional[0] == "add")
        request = system ? ODBC_ADD_SYS_DSN : ODBC_ADD_DSN;
    else if (positional[0] == "config")
        request = system ? ODBC_CONFIG_SYS_DSN : ODBC_CONFIG_DSN;
    else if (positional[0] == "remove")
        request = system ? ODBC_REMOVE_SYS_DSN : ODBC_REMOVE_DSN;
    if (request == 0) {
        std::fprintf(stderr, "dsnsetup: the request is add, config or remove, not %s\n", positional[0].c_str());
        return kExitUsage;
    }
    // The attribute list: "KEY=value" entries, each ended by a zero byte, the list by a second one.
    std::string attributes;
    for (std::size_t i = 2; i < positional.size(); ++i) {
        const std::string& attr = positional[i];
        if (attr.find('=') == std::string::npos || attr.front() == '=') {
            std::fprintf(stderr, "dsnsetup: an attribute is KEY=value, not %s\n", attr.c_str());
            return kExitUsage;
        }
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
            return kExitUsage;
        }
        steps = std::move(*parsed);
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
    if (!ok) return kExitRefused;
    std::printf("dsnsetup: %s done\n", positional[0].c_str());
    return kExitOk;
}
