/*
 * Loads the plug-in's resource strings and fills their placeholders. The one-text and
 * text-and-number forms do plain text replacement of the first "%s" and then "%d", so a replaced
 * text is never scanned as a format. The two-number form is handed to snprintf.
 */
#include "messages.h"

#include <base/resources.h>

#include <cstdio>
#include <vector>

namespace zv::toolbelt {

std::string Str(unsigned id) {
    return std::string(base::ResourceString(toolbelt_obj_resources(), id));
}

std::string Format(unsigned id, const std::string& text) {
    std::string pattern = Str(id);
    std::string out;
    std::size_t at = pattern.find("%s");
    // A pattern without "%s" comes back unchanged and the text is dropped.
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + text + pattern.substr(at + 2);
}

std::string Format(unsigned id, const std::string& text, int number) {
    std::string out = Str(id);
    std::size_t after = 0;  // the number is looked for after the text, which may hold "%d" itself
    if (const std::size_t at = out.find("%s"); at != std::string::npos) {
        out.replace(at, 2, text);
        after = at + text.size();
    }
    if (const std::size_t at = out.find("%d", after); at != std::string::npos)
        out.replace(at, 2, std::to_string(number));
    return out;
}

std::string Format(unsigned id, int a, int b) {
    std::string pattern = Str(id);
    // The pattern's length plus 64 bytes leaves room for the two numbers; snprintf keeps the
    // result within the buffer.
    std::vector<char> buf(pattern.size() + 64);
    std::snprintf(buf.data(), buf.size(), pattern.c_str(), a, b);
    return buf.data();
}

}  // namespace zv::toolbelt
