// The tool runner.
#include "runner.h"

#include "host.h"
#include "messages.h"

#include <base/process.h>
#include <ui/types.h>
#include <workbench/workbench.h>

#include <dlfcn.h>

namespace zv::toolbelt {

namespace {

std::string Expanded(std::string text, const MacroExpander& macros) {
    macros.ScanMacros(text, true);
    return text;
}

// The run-time's "cobcall" entry when a language run-time is loaded in this process.
using CobcallFn = int (*)(const char*, int, void**);
CobcallFn FindCobcall() {
    return reinterpret_cast<CobcallFn>(dlsym(RTLD_DEFAULT, "cobcall"));
}

bool RunScriptTool(const RunContext& context, const std::string& command) {
    std::size_t sep = command.find("::");
    if (sep == std::string::npos) {
        ShowMessage(Str(IDS_BAD_SCRIPT_TOOL), ui::MB_OK);
        return false;
    }
    ScriptFile* file = context.scripts.Find(command.substr(0, sep));
    if (file == nullptr) {
        ShowMessage(Str(IDS_FILE_NOT_LOADED), ui::MB_OK);
        return false;
    }
    return file->RunScript(command.substr(sep + 2));
}

bool RunCobolModule(const std::string& command, const std::string& arguments) {
    CobcallFn cobcall = FindCobcall();
    if (cobcall == nullptr) {
        ShowMessage(Str(IDS_NO_RTS), ui::MB_OK);
        return false;
    }
    std::vector<char> text(arguments.begin(), arguments.end());
    text.push_back('\0');
    void* argv[1] = {text.data()};
    cobcall(command.c_str(), 1, argv);
    return true;
}

}  // namespace

std::vector<std::string> ProgramArgv(const std::string& command, const std::string& arguments,
                                     const MacroExpander& macros) {
    std::vector<std::string> argv;
    if (!command.empty() && command.front() == '"') {
        for (std::string& word : base::split_command_line(command)) argv.push_back(Expanded(std::move(word), macros));
    } else {
        std::string program = command;
        if (!program.empty() && program.back() == '"') program.pop_back();
        argv.push_back(Expanded(program, macros));
    }
    // The arguments are split as the words after a program are.
    std::vector<std::string> words = base::split_command_line("x " + arguments);
    for (std::size_t i = 1; i < words.size(); ++i) argv.push_back(Expanded(std::move(words[i]), macros));
    return argv;
}

bool RunTool(const RunContext& context, unsigned id) {
    const ToolEntry* tool = context.store.Find(id);
    if (tool == nullptr) return false;
    std::string command = Expanded(tool->command, context.macros);
    std::string arguments = Expanded(tool->arguments, context.macros);
    std::string directory = Expanded(tool->directory, context.macros);
    if (command.empty() && arguments.empty()) return false;
    if (tool->isScript) return RunScriptTool(context, command);
    if ((tool->mode & kModeCobolModule) != 0) return RunCobolModule(command, arguments);

    std::vector<std::string> argv = ProgramArgv(tool->command, tool->arguments, context.macros);
    if (argv.empty() || argv[0].empty()) {
        ShowMessage(Format(IDS_CANNOT_EXECUTE, command), ui::MB_OK);
        return false;
    }
    if (!directory.empty() && !workbench::IdeCreateDirectoryPath(directory.c_str())) return false;
    std::error_code error;
    base::ProcessOptions options;
    options.working_directory = directory;
    base::Process process = base::Process::start(argv, options, error);
    if (!process) {
        std::string reason = error.message();
        ShowMessage(reason.empty() ? Format(IDS_CANNOT_EXECUTE, command) : "'" + command + "' : " + reason, ui::MB_OK);
        return false;
    }
    process.detach();
    return true;
}

}  // namespace zv::toolbelt
