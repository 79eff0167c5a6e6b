// Loading and saving the tool lists.
#include "tool_store.h"

#include <cstdio>

namespace zv::toolbelt {

namespace {

using namespace zv::base;

std::string ValueName(const char* prefix, int nn) {
    char buf[16];
    // "%2.2d" gives at least two digits: ("Menu", 7) gives "Menu07", and 90 gives "Menu90".
    std::snprintf(buf, sizeof buf, "%s%2.2d", prefix, nn);
    return buf;
}

// A text value; false when absent. Texts that cannot be read are taken as empty.
bool ReadText(HKEY key, const std::string& name, std::string& out, std::size_t limit) {
    std::uint32_t type = 0, size = 0;
    // This first call only asks for the size. Any failed query returns false, as for an absent
    // value.
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
    out.clear();
    // A value of another type, or one with no data, counts as present and reads as empty.
    if (type != REG_SZ || size == 0) return true;
    std::string buf(size, '\0');
    if (RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<std::uint8_t*>(buf.data()), &size) !=
        ERROR_SUCCESS) {
        return true;
    }
    // The stored size counts the terminating NUL, so "Edit" arrives as 5 bytes and is cut at the
    // NUL to "Edit". The limit is applied first, keeping at most 259 bytes of a menu text.
    buf.resize(std::min<std::size_t>(size, limit));
    if (auto nul = buf.find('\0'); nul != std::string::npos) buf.resize(nul);
    out = std::move(buf);
    return true;
}

bool ReadDword(HKEY key, const std::string& name, std::uint32_t& out) {
    std::uint32_t type = 0, value = 0, size = sizeof value;
    LSTATUS rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<std::uint8_t*>(&value), &size);
    // Only a missing value counts as absent. A wrong type or size, or any other error, reads as 0
    // but counts as present.
    if (rc == ERROR_FILE_NOT_FOUND) return false;
    out = (rc == ERROR_SUCCESS && type == REG_DWORD && size == sizeof value) ? value : 0;
    return true;
}

bool WriteText(HKEY key, const std::string& name, const std::string& text) {
    // The length includes the terminating NUL, which ReadText finds and cuts.
    return RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(text.c_str()),
                          static_cast<std::uint32_t>(text.size() + 1)) == ERROR_SUCCESS;
}

bool WriteDword(HKEY key, const std::string& name, std::uint32_t value) {
    return RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value),
                          sizeof value) == ERROR_SUCCESS;
}

// Deletes a value; false only when it existed and could not be deleted.
bool DeleteValue(HKEY key, const std::string& name) {
    LSTATUS rc = RegDeleteValueA(key, name.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// These are the six value names of one tool, used to clear every value of a slot.
constexpr const char* kPrefixes[] = {"Menu", "Exe_", "Arg_", "Dir_", "Type", "Mode"};
constexpr std::size_t kMenuTextLimit = 259;  // the menu text's 260-byte buffer

}  // namespace

void ToolEntry::ScanAll(const MacroExpander& macros) {
    menuMacros = macros.ScanMacros(menuText, false);
    commandMacros = macros.ScanMacros(command, false);
    argumentMacros = macros.ScanMacros(arguments, false);
    directoryMacros = macros.ScanMacros(directory, false);
}

int LoadTools(HKEY key, ToolList& list, int limit, const MacroExpander& macros) {
    if (key == nullptr) return 0;
    std::uint32_t values = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                         nullptr, nullptr) != ERROR_SUCCESS) {
        return 0;
    }
    int read = 0;
    std::uint32_t accounted = 0;
    // accounted counts the values met, so the scan stops once every value of the key is seen, even
    // with gaps in the numbering; each bool adds 0 or 1. Trace: a key holding only Menu01, Exe_01,
    // Menu03 and Exe_03 reads tool 1 (2 accounted), skips slot 2, reads tool 3 (4 accounted) and
    // stops before 4.
    for (int nn = 1; nn <= limit && nn <= kMaxTools && accounted < values; ++nn) {
        auto tool = std::make_unique<ToolEntry>();
        // A slot without its Menu value is skipped, and its other values are left unread.
        if (!ReadText(key, ValueName("Menu", nn), tool->menuText, kMenuTextLimit)) continue;
        ++accounted;
        std::uint32_t type = 0;
        accounted += ReadText(key, ValueName("Exe_", nn), tool->command, SIZE_MAX);
        accounted += ReadDword(key, ValueName("Type", nn), type);
        // A Type of 1 marks a script tool, whose Arg_ and Dir_ values are neither read nor
        // counted.
        if (type != 1) {
            accounted += ReadText(key, ValueName("Arg_", nn), tool->arguments, SIZE_MAX);
            accounted += ReadText(key, ValueName("Dir_", nn), tool->directory, SIZE_MAX);
        }
        accounted += ReadDword(key, ValueName("Mode", nn), tool->mode);
        // 0 marks a loaded tool that has no menu id yet.
        tool->id = 0;
        tool->isScript = type == 1;
        tool->ScanAll(macros);
        list.push_back(std::move(tool));
        ++read;
    }
    return read;
}

SaveResult SaveUserTools(const std::string& subKey, const ToolList& list) {
    UniqueHKey key;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, subKey.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.out(),
                        nullptr) != ERROR_SUCCESS) {
        return SaveResult::CannotOpen;
    }
    // Tools are renumbered from 01 in list order, whatever slots they were loaded from.
    int nn = 0;
    for (const auto& tool : list) {
        ++nn;
        if (nn > kMaxTools) break;
        bool ok = WriteText(key.get(), ValueName("Menu", nn), tool->menuText) &&
                  WriteText(key.get(), ValueName("Exe_", nn), tool->command);
        if (ok && tool->isScript) {
            // A script tool keeps only Menu, Exe_ and Type. An ordinary tool deletes Type and each
            // empty field instead of writing it, so loading reads back the same empty or 0
            // defaults.
            ok = WriteDword(key.get(), ValueName("Type", nn), 1) && DeleteValue(key.get(), ValueName("Arg_", nn)) &&
                 DeleteValue(key.get(), ValueName("Dir_", nn)) && DeleteValue(key.get(), ValueName("Mode", nn));
        } else if (ok) {
            ok = DeleteValue(key.get(), ValueName("Type", nn)) &&
                 (tool->arguments.empty() ? DeleteValue(key.get(), ValueName("Arg_", nn))
                                          : WriteText(key.get(), ValueName("Arg_", nn), tool->arguments)) &&
                 (tool->directory.empty() ? DeleteValue(key.get(), ValueName("Dir_", nn))
                                          : WriteText(key.get(), ValueName("Dir_", nn), tool->directory)) &&
                 (tool->mode == 0 ? DeleteValue(key.get(), ValueName("Mode", nn))
                                  : WriteDword(key.get(), ValueName("Mode", nn), tool->mode));
        }
        if (!ok) return SaveResult::CannotWrite;
    }
    // The tools beyond the new list.
    for (int old = nn + 1; old <= kMaxTools; ++old) {
        for (const char* prefix : kPrefixes) {
            if (!DeleteValue(key.get(), ValueName(prefix, old))) return SaveResult::CannotWrite;
        }
    }
    return SaveResult::Saved;
}

ToolEntry* ToolStore::Find(unsigned id) const {
    // The machine list is searched first, so an id found in both lists yields the machine's entry.
    for (const ToolList* list : {&machine, &user}) {
        for (const auto& tool : *list) {
            if (tool->id == id) return tool.get();
        }
    }
    return nullptr;
}

}  // namespace zv::toolbelt
