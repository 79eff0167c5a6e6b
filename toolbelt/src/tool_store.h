// The tools of the Tools menu: one ToolEntry per tool, kept in two lists (the machine's, read only here, and the
// user's, which the Tools options page edits), and their registry layout.
//
// Each list lives in one registry key, a tool NN (01 to 90) being the values "Menu"NN, "Exe_"NN, "Arg_"NN,
// "Dir_"NN, "Type"NN and "Mode"NN (docs/toolbelt.md). Both lists together hold at most 90 tools, so their menu
// ids 34500 to 34589 never reach the fragment's own commands.
#pragma once

#include "macros.h"

#include <base/registry.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::toolbelt {

inline constexpr unsigned kFirstToolId = 34500;
inline constexpr unsigned kLastToolId = 34589;
inline constexpr unsigned kScriptsCommand = 34590;
inline constexpr unsigned kCompanionCommand = 34591;
inline constexpr unsigned kMachineSeparator = 34598;
inline constexpr unsigned kUserSeparator = 34599;
inline constexpr unsigned kInsertPlace = 57213;
inline constexpr int kMaxTools = 90;

// Mode bit 0: the command is a COBOL module started through the run-time.
inline constexpr std::uint32_t kModeCobolModule = 0x1;

struct ToolEntry {
    unsigned id = static_cast<unsigned>(-1);  // -1 new, 0 loaded, a menu id once in the menu
    std::string menuText;
    std::string command;
    std::string arguments;
    std::string directory;
    std::uint32_t menuMacros = 0;
    std::uint32_t commandMacros = 0;
    std::uint32_t argumentMacros = 0;
    std::uint32_t directoryMacros = 0;
    bool isScript = false;
    std::uint32_t mode = 0;

    // Recomputes the four macro sets from the texts.
    void ScanAll(const MacroExpander& macros);
};

using ToolList = std::vector<std::unique_ptr<ToolEntry>>;

// Reads the tools of `key` (NN from 1 while NN <= limit and values remain unaccounted for) into list; the
// number of tools read. A missing key (nullptr) reads nothing.
int LoadTools(base::HKEY key, ToolList& list, int limit, const MacroExpander& macros);

enum class SaveResult { Saved, CannotOpen, CannotWrite };

// Writes the user list into the key `subKey` of HKEY_CURRENT_USER (created when missing). The new values are
// written first and only then are the values of tools beyond the list deleted, so a failed write loses none of
// the tools saved before; every write is checked.
SaveResult SaveUserTools(const std::string& subKey, const ToolList& list);

struct ToolStore {
    ToolList machine;
    ToolList user;
    // The first entry with this id, machine list first; nullptr when none.
    ToolEntry* Find(unsigned id) const;
};

}  // namespace zv::toolbelt
