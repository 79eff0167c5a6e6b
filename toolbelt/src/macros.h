// Macro expansion: "$(Name)" and "$Variant(Name)" in a tool's texts become the IDE's current values.
//
// Names and variants are the tables of macros.cpp. ScanMacros works byte by byte; a double-byte lead byte (as
// the code page's predicate says; none in UTF-8) is copied with its trail byte and never starts a macro. Text that
// is not a valid macro is copied as written. The values come from a property source: the IDE's text property of
// the macro's name.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::toolbelt {

// Asks the IDE for a text property; false when it has no answer.
using PropertySource = std::function<bool(const char* name, bool multiple, std::vector<std::string>& values)>;
// True for a double-byte lead byte of the code page in use.
using LeadBytePredicate = bool (*)(unsigned char);

bool NoLeadBytes(unsigned char);

struct MacroName {
    const char* name;
    std::uint32_t bit;
    bool multiple;
    std::uint32_t variants;  // the variant bits that apply to it
};

struct MacroVariant {
    const char* word;
    std::uint32_t bit;
};

std::span<const MacroName> MacroNames();
std::span<const MacroVariant> MacroVariants();

class MacroExpander {
public:
    explicit MacroExpander(PropertySource source, LeadBytePredicate isLead = NoLeadBytes)
        : source_(std::move(source)), isLead_(isLead) {}

    // expand false: the set of macro bits in text, text unchanged. expand true: text replaced by its expansion; 0.
    std::uint32_t ScanMacros(std::string& text, bool expand) const;
    // One macro's value: the property's values, each reduced to the variant where it applies, joined by ",".
    std::string ExpandMacro(const MacroName& name, std::uint32_t variant) const;
    // Splits a menu text at the first "!" that is not part of a double-byte character: (submenu, item).
    std::pair<std::string, std::string> SplitMenuText(std::string_view text) const;

private:
    PropertySource source_;
    LeadBytePredicate isLead_;
};

// The part of a path a variant names: drive ("C:"), directory (with its final separator), base name, extension
// (with its dot), drive and directory, or base name and extension. "/" and "\" both separate.
std::string PathPart(std::string_view path, std::uint32_t variant);

}  // namespace zv::toolbelt
