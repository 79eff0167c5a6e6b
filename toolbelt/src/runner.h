// Running a tool: its texts are expanded, then it starts as a program, a COBOL module or a script.
//
// A program never goes through a shell. Its command and arguments are split into words first, by the
// platform's command-line rules, and each word is expanded afterwards, so a value (a file name holding blanks,
// quotes, ";" or "$(...)") stays inside the word it was named in: it cannot add arguments or change which program
// runs. The command is one word unless it begins with a double quote (then its first word is the program and the
// rest are arguments before the tool's own).
#pragma once

#include "macros.h"
#include "script_file.h"
#include "tool_store.h"

#include <string>
#include <vector>

namespace zv::toolbelt {

// The argument vector of a program tool, from its unexpanded command and arguments.
std::vector<std::string> ProgramArgv(const std::string& command, const std::string& arguments,
                                     const MacroExpander& macros);

struct RunContext {
    const ToolStore& store;
    ScriptLibrary& scripts;
    const MacroExpander& macros;
};

// Runs the tool with this command id; false when it could not be started (the reason was shown).
bool RunTool(const RunContext& context, unsigned id);

}  // namespace zv::toolbelt
