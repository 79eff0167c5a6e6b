// The macro tables and the scanner.
#include "macros.h"

#include <span>

namespace zv::toolbelt {

namespace {

// Each variant is a single bit so PathPart's switch matches exactly one; kAll is the union given
// to names every variant applies to.
constexpr std::uint32_t kDrive = 1, kDir = 2, kBase = 4, kExt = 8, kPath = 16, kName = 32;
constexpr std::uint32_t kAll = kDrive | kDir | kBase | kExt | kPath | kName;

// name, bit, several values, variants that apply
constexpr MacroName kNames[] = {
    {"FileDrive", 0x1, false, 0},
    {"FileDir", 0x2, false, kDrive | kDir},
    {"FilePath", 0x4, false, kAll},
    {"FileExt", 0x8, false, 0},
    {"FileBase", 0x10, false, 0},
    {"FileName", 0x20, false, kBase | kExt},
    {"MultiFilePath", 0x40, true, kAll},
    {"MultiFileName", 0x80, true, kAll},
    {"ProjDir", 0x100, false, kDrive | kDir},
    {"ProjPath", 0x200, false, kAll},
    {"TargetDir", 0x400, false, kDrive | kDir},
    {"TargetExePath", 0x800, false, kAll},
    {"CurLine", 0x2000, false, 0},
    {"CurCol", 0x4000, false, 0},
    {"CurWord", 0x8000, false, 0},
    {"FileSel", 0x10000, false, kAll},
    {"MultiFileSel", 0x20000, true, kAll},
};

// The word between "$" and "(" must equal one of these exactly, case included.
constexpr MacroVariant kVariants[] = {
    {"Drive", kDrive}, {"Dir", kDir}, {"Base", kBase}, {"Ext", kExt}, {"Path", kPath}, {"Name", kName},
};

}  // namespace

// The default predicate treats no byte as a lead byte, so scanning is purely byte by byte.
bool NoLeadBytes(unsigned char) { return false; }

std::span<const MacroName> MacroNames() { return kNames; }
std::span<const MacroVariant> MacroVariants() { return kVariants; }

std::string PathPart(std::string_view path, std::uint32_t variant) {
    std::string_view drive;
    // A drive is taken only for an ASCII letter followed by ":". Example "C:\src\a.b.txt": drive
    // "C:", dir "\src\", base "a.b", ext ".txt", Path "C:\src\", Name "a.b.txt".
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        drive = path.substr(0, 2);
        path.remove_prefix(2);
    }
    std::size_t slash = path.find_last_of("/\\");
    std::string_view dir = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
    std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // The last dot splits base from extension; with no dot the extension is empty, and ".profile"
    // gives an empty base.
    std::size_t dot = file.rfind('.');
    std::string_view base = dot == std::string_view::npos ? file : file.substr(0, dot);
    std::string_view ext = dot == std::string_view::npos ? std::string_view() : file.substr(dot);
    switch (variant) {
    case kDrive: return std::string(drive);
    case kDir: return std::string(dir);
    case kBase: return std::string(base);
    case kExt: return std::string(ext);
    case kPath: return std::string(drive) + std::string(dir);
    case kName: return std::string(file);
    // Variant 0, or any value not a single known bit, returns the whole path.
    default: return std::string(drive) + std::string(path);
    }
}

std::string MacroExpander::ExpandMacro(const MacroName& name, std::uint32_t variant) const {
    std::vector<std::string> values;
    // An empty result when there is no source, the source fails, or it gives no values.
    if (!source_ || !source_(name.name, name.multiple, values) || values.empty()) return {};
    // A variant reduces the value only when the name lists it: "$Ext(ProjDir)" gives the whole
    // directory, since ProjDir takes only Drive and Dir.
    bool reduce = variant != 0 && (name.variants & variant) != 0;
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Several values are joined with a bare comma, e.g. "a.c,b.c".
        if (i > 0) out += ',';
        out += reduce ? PathPart(values[i], variant) : values[i];
    }
    return out;
}

std::uint32_t MacroExpander::ScanMacros(std::string& text, bool expand) const {
    std::uint32_t found = 0;
    std::string out;
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // A lead byte as the very last byte has no trail, so it falls through and is handled as an
        // ordinary byte.
        if (isLead_(c) && i + 1 < n) {
            out.append(text, i, 2);
            i += 2;
            continue;
        }
        if (c != '$') {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // A "$": a variant word (possibly empty), then "(" name ")".
        std::size_t at = i + 1;
        while (at < n && text[at] != '(' && text[at] != ' ' && !isLead_(static_cast<unsigned char>(text[at]))) ++at;
        std::string_view word(text.data() + i + 1, at - i - 1);
        std::uint32_t variant = 0;
        bool valid = at < n && text[at] == '(';
        // An empty word before "(" is valid with variant 0; a non-empty word must match the
        // variant table.
        if (valid && !word.empty()) {
            valid = false;
            for (const MacroVariant& v : kVariants) {
                if (word == v.word) {
                    variant = v.bit;
                    valid = true;
                }
            }
        }
        if (!valid) {
            // Not a macro: the "$" stands as written and scanning goes on after it.
            out.push_back('$');
            ++i;
            continue;
        }
        std::size_t close = text.find(')', at + 1);
        // Without a closing ")" the rest of the text, "$" included, is copied as written and
        // scanning ends.
        if (close == std::string::npos) {
            out.append(text, i, std::string::npos);
            break;
        }
        std::string_view name(text.data() + at + 1, close - at - 1);
        const MacroName* known = nullptr;
        for (const MacroName& m : kNames) {
            if (name == m.name) known = &m;
        }
        if (known == nullptr) {
            // An unknown name such as "$(Foo)" is copied whole, "$" and parentheses included.
            out.append(text, i, close + 1 - i);
        } else {
            // Bits are gathered in both modes, but only the counting mode returns them.
            found |= known->bit;
            if (expand) out += ExpandMacro(*known, variant);
        }
        i = close + 1;
    }
    if (expand) {
        // Only expand mode writes back; counting leaves text untouched.
        text = std::move(out);
        return 0;
    }
    return found;
}

std::pair<std::string, std::string> MacroExpander::SplitMenuText(std::string_view text) const {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isLead_(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        // Trail bytes are skipped so only a real "!" splits: "Build!Make" gives ("Build", "Make");
        // text without one gives ("", text).
        if (text[i] == '!') return {std::string(text.substr(0, i)), std::string(text.substr(i + 1))};
    }
    return {std::string(), std::string(text)};
}

}  // namespace zv::toolbelt
