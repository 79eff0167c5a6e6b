// The tool runner.
#include "runner.h"

#include "host.h"
#include "messages.h"

#include <base/process.h>
#include <ui/types.h>
#include <workbench/workbench.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

struct RtContext;  // the run-time's thread context, never looked into here

namespace zv::toolbelt {

namespace {

std::string Expanded(std::string text, const MacroExpander& macros) {
    macros.ScanMacros(text, true);
    return text;
}

// The run-time entries a COBOL-module tool is run with, when a language run-time is loaded in this process.
// The module is first looked for without raising anything (a routine registered by name, or a program that can
// be found and loaded), then called under the run-time's trapping call: a missing module, or a run-time error
// in the module, is reported and the host goes on, where a plain cobcall would end the host process. The
// argument text lives in the run-time's arena, where an intermediate-code program can address it.
struct CobolRunTime {
    using FindRoutine = void* (*)(int, const char*);                      // cobgetfuncaddr
    using FindProgram = std::uint32_t (*)(RtContext*, const char*, int);  // the entry of a program, loaded first
    using CallTrapping = int (*)(const char*, int, void**, int*);
    using Alloc = void* (*)(std::size_t, int, void (*)(void*), int);
    using Free = void (*)(void*, int, int);

    FindRoutine findRoutine = nullptr;
    FindProgram findProgram = nullptr;
    CallTrapping call = nullptr;
    Alloc alloc = nullptr;
    Free free = nullptr;

    static std::optional<CobolRunTime> Find() {
        CobolRunTime rt;
        rt.findRoutine = reinterpret_cast<FindRoutine>(dlsym(RTLD_DEFAULT, "cobgetfuncaddr"));
        rt.findProgram = reinterpret_cast<FindProgram>(dlsym(RTLD_DEFAULT, "rtEntry731"));
        rt.call = reinterpret_cast<CallTrapping>(dlsym(RTLD_DEFAULT, "langrt_call_trapping"));
        rt.alloc = reinterpret_cast<Alloc>(dlsym(RTLD_DEFAULT, "rtAlloc"));
        rt.free = reinterpret_cast<Free>(dlsym(RTLD_DEFAULT, "rtFree"));
        if (!rt.findRoutine || !rt.findProgram || !rt.call || !rt.alloc || !rt.free) return std::nullopt;
        return rt;
    }
    bool Has(const std::string& module) const {
        return findRoutine(0, module.c_str()) != nullptr || findProgram(nullptr, module.c_str(), 0) != 0;
    }
};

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
    const std::optional<CobolRunTime> rt = CobolRunTime::Find();
    if (!rt) {
        ShowMessage(Str(IDS_NO_RTS), ui::MB_OK);
        return false;
    }
    if (!rt->Has(command)) {
        ShowMessage(Format(IDS_NO_MODULE, command), ui::MB_OK);
        return false;
    }
    auto release = [&rt](void* block) { rt->free(block, 0, 0); };
    std::unique_ptr<void, decltype(release)> text(rt->alloc(arguments.size() + 1, 0, nullptr, 0), release);
    if (!text) {
        ShowMessage(Str(IDS_NO_RTS), ui::MB_OK);
        return false;
    }
    std::memcpy(text.get(), arguments.c_str(), arguments.size() + 1);
    void* argv[1] = {text.get()};
    int error = 0;
    rt->call(command.c_str(), 1, argv, &error);  // the module's own result is not used
    if (error != 0) {
        ShowMessage(Format(IDS_MODULE_FAILED, command, error), ui::MB_OK);
        return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> ProgramArgv(const std::string& command, const std::string& arguments,
                                     const MacroExpander& macros) {
    std::vector<std::string> argv;
    // Words after the program. A word written as macros alone that all expand to nothing ("$(FileSel)" with no
    // file selected) adds no argument; a word written empty ("") is kept.
    auto add_arguments = [&](std::vector<std::string> words, std::size_t first) {
        for (std::size_t i = first; i < words.size(); ++i) {
            const bool written = !words[i].empty();
            std::string word = Expanded(std::move(words[i]), macros);
            if (written && word.empty()) continue;
            argv.push_back(std::move(word));
        }
    };
    if (!command.empty() && command.front() == '"') {
        std::vector<std::string> words = base::split_command_line(command);
        if (!words.empty()) argv.push_back(Expanded(words.front(), macros));
        add_arguments(std::move(words), 1);
    } else {
        std::string program = command;
        if (!program.empty() && program.back() == '"') program.pop_back();
        argv.push_back(Expanded(program, macros));
    }
    // The arguments are split as the words after a program are.
    add_arguments(base::split_command_line("x " + arguments), 1);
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
