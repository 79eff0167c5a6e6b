// workbench: the IDE host on the command line. Loads one plug-in, runs one of its commands by id and answers its
// dialogs from an answers file (docs/answers-file.md). The command line is in docs/workbench.md.
#include <sys/stat.h>

#include <workbench/workbench.h>

#include <base/cli.h>

#include <ui/answers.h>
#include <ui/script.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace wb = zv::workbench;
namespace ui = zv::ui;

namespace {

// Exit codes, as the help text lists them: 2 also covers an answers file, catalog or plug-in that
// failed to load, and 3 takes precedence over 1 when both apply.
constexpr int kExitOk = 0;
constexpr int kExitAnswers = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCommand = 3;

constexpr zv::base::cli::Option kOptions[] = {
    {"--answers", "FILE", "answer the plug-in's dialogs from FILE (docs/answers-file.md)"},
    {"--profile", "FILE", "the host's profile (default workbench.ini)"},
    {"--prop", "NAME=VALUE", "an IDE text property (repeat a name for several values)"},
    {"--project", "DIR", "a project is open in DIR; added files are listed in DIR/project.files"},
    {"--catalog", "FILE", "the data-set catalog"},
    {"--ebcdic", "", "the host runs in EBCDIC mode"},
    {"--menus", "", "print the menu bar once the plug-in is loaded"},
    {"--transcript", "", "print what was shown and answered"},
};

constexpr zv::base::cli::Program kProgram{
    "workbench",
    "[options] PLUGIN COMMAND-ID",
    "The IDE host on the command line: loads the plug-in library PLUGIN, runs its command COMMAND-ID (1 to\n"
    "65535) and answers its dialogs from an answers file (docs/workbench.md).",
    kOptions,
    "1   also: the answers did not fit what the plug-in showed\n"
    "2   also: an answers file, a catalog or a plug-in that could not be loaded (the cause is printed)\n"
    "3   the command failed, or the plug-in was still busy\n",
};

// Parses the options, reads the answers, builds the IDE app and its host interfaces, then loads
// the plug-in, runs one command and prints what the driver recorded; the return value is the exit
// code.
int RunWorkbench(zv::base::cli::Args& args) {
    std::string answersPath, profile, projectDir, catalogPath;
    std::vector<std::pair<std::string, std::string>> props;
    bool ebcdic = false, menus = false, transcript = false;
    std::vector<std::string> positional;
    while (args.next()) {
        if (args.is("--answers")) answersPath = args.value();
        else if (args.is("--profile")) profile = args.value();
        else if (args.is("--project")) projectDir = args.value();
        else if (args.is("--catalog")) catalogPath = args.value();
        else if (args.is("--prop")) {
            // The value splits at its first '=': "A=b=c" gives name "A" and value "b=c", and "A="
            // gives an empty value. "=x" or a value with no '=' is a usage error.
            const std::string& p = args.value();
            auto eq = p.find('=');
            if (eq == std::string::npos || eq == 0)
                zv::base::cli::usage_error("bad value '" + p + "' for --prop: NAME=VALUE");
            props.emplace_back(p.substr(0, eq), p.substr(eq + 1));
        } else if (args.is("--ebcdic")) ebcdic = true;
        else if (args.is("--menus")) menus = true;
        else if (args.is("--transcript")) transcript = true;
        else if (args.is_option()) args.unexpected();
        else positional.push_back(args.arg());
    }
    // Anything that is not an option counts as positional, so a third bare word is refused here,
    // not silently ignored.
    if (positional.size() != 2) zv::base::cli::usage_error("a PLUGIN and a COMMAND-ID are needed");
    char* end = nullptr;
    unsigned long command = std::strtoul(positional[1].c_str(), &end, 10);
    // The *end check refuses trailing text such as "12x". An empty id leaves end at the start with
    // *end zero and command 0, so it fails the zero test instead.
    if (*end || command == 0 || command > 0xFFFF) {
        zv::base::cli::usage_error("bad COMMAND-ID '" + positional[1] + "': a number from 1 to 65535");
    }

    // The steps are read before anything runs, so a malformed file changes nothing.
    std::vector<ui::Step> steps;
    // Without --answers the driver starts with no steps.
    if (!answersPath.empty()) {
        std::string error;
        auto parsed = ui::LoadAnswersFile(answersPath, error);
        if (!parsed) {
            std::fprintf(stderr, "workbench: %s\n", error.c_str());  // the error names the file
            return kExitUsage;
        }
        steps = std::move(*parsed);
    }

    wb::CIdeApp app;
    if (!profile.empty()) app.SetProfileFile(profile);
    app.SetEbcdicMode(ebcdic ? ui::TRUE : ui::FALSE);
    // Each property gets every value given for its name, in command-line order. "--prop A=1 --prop
    // A=2" sets A to ["1","2"], and does so once per occurrence, with the same list each time.
    for (const auto& [name, v] : props) {
        std::vector<std::string> values;
        for (const auto& [n2, v2] : props)
            if (n2 == name) values.push_back(v2);
        app.SetPropText(name, std::move(values));
    }
    wb::Project project;
    if (!projectDir.empty()) {
        project.Open(projectDir, (std::filesystem::path(projectDir) / "project.files").string());
    }
    // The project object backs all three project interfaces even when --project was not given; in
    // that case it is simply never opened.
    app.SetHostInterface(wb::IID_IIdeProject, project.AsUnknown());
    app.SetHostInterface(wb::IID_IIdeProjectFiles, project.AsUnknown());
    app.SetHostInterface(wb::IID_IIdeCommands, project.AsUnknown());
    wb::Editor editor;
    app.SetHostInterface(wb::IID_IIdeEditor, editor.AsUnknown());
    wb::Catalog catalog;
    // The catalog interfaces are registered only when a catalog was named and loaded.
    if (!catalogPath.empty()) {
        std::string error;
        if (!catalog.Load(catalogPath, error)) {
            std::fprintf(stderr, "workbench: %s\n", error.c_str());
            return kExitUsage;
        }
        app.SetHostInterface(wb::IID_IIdeCatalog, catalog.AsUnknown());
        app.SetHostInterface(wb::IID_IIdeNameService, catalog.AsUnknown());
    }
    // Scripts of the plug-ins (the Tools menu's) reach the IDE through its automation object.
    wb::IdeObject ide;
    ide.Register(app);
    wb::AppScope appScope(app);

    // The driver and its scope are declared before the host's block, so they already exist while
    // the host loads, runs and shuts down the plug-in.
    ui::ScriptedDriver driver(std::move(steps));
    ui::ModalDriverScope driverScope(driver);
    int rc = kExitOk;
    {
        // The host lives in its own block, so it is gone before the driver's results are read. The
        // early return on a load failure skips those reports altogether.
        wb::Host host(app);
        std::string error;
        // A plug-in named without a folder that is a file here is that file, as a user who names it means;
        // the loader alone would look for it only in the system's library folders.
        std::string plugin = positional[0];
        struct stat st {};
        // Only a bare name that is a regular file here gets "./". A name with a '/' goes to the
        // loader unchanged.
        if (plugin.find('/') == std::string::npos && ::stat(plugin.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            plugin = "./" + plugin;
        if (!host.Load(plugin, error)) {
            std::fprintf(stderr, "workbench: %s\n", error.c_str());
            return kExitUsage;
        }
        if (menus) std::printf("menu bar:\n%s", wb::DescribeMenu(host.MenuBar()).c_str());
        // The id was checked above to be 1 to 65535, so it keeps its value in UINT.
        auto id = static_cast<wb::UINT>(command);
        wb::CCmdUI state;
        // The command's text and state are printed only when the host reports an update for it.
        if (host.UpdateCommand(id, state))
            std::printf("command %u: \"%s\" %s\n", id, state.m_strText.c_str(),
                        state.m_bEnabled ? "enabled" : "disabled");
        if (!host.RunCommand(id, error)) {
            std::fprintf(stderr, "workbench: %s\n", error.c_str());
            rc = kExitCommand;
        }
        // A command failure and a busy plug-in both set exit code 3. Shutdown still runs after
        // either.
        if (!host.CanExit()) {
            std::fprintf(stderr, "workbench: the plug-in is still busy\n");
            rc = kExitCommand;
        }
        host.Shutdown();
    }
    // Finish is called after the host is destroyed, so dialogs shown during shutdown are counted
    // too.
    bool answered = driver.Finish();
    if (transcript)
        for (const std::string& line : driver.Transcript()) std::printf("| %s\n", line.c_str());
    for (const ui::MessageRecord& m : driver.Messages()) {
        std::string text = m.text;
        // Newlines become spaces, so each message prints on a single line.
        for (char& c : text)
            if (c == '\n') c = ' ';
        std::printf("message: %s\n", text.c_str());
    }
    for (const std::string& f : app.GetRecentFiles()) std::printf("recent file: %s\n", f.c_str());
    for (const std::string& f : project.Files()) std::printf("project file: %s\n", f.c_str());
    if (!answered) {
        std::fprintf(stderr, "workbench: the answers did not fit what the plug-in showed:\n%s\n",
                     driver.Report().c_str());
        // A mismatch in the answers sets 1 only when nothing worse was already recorded.
        if (rc == kExitOk) rc = kExitAnswers;
    }
    return rc;
}

}  // namespace

// cli::run hands the parsed arguments to RunWorkbench and returns its code from main.
int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, RunWorkbench); }
