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
    if (at == std::string::npos) return pattern;
    return pattern.substr(0, at) + text + pattern.substr(at + 2);
}

std::string Format(unsigned id, int a, int b) {
    std::string pattern = Str(id);
    std::vector<char> buf(pattern.size() + 64);
    std::snprintf(buf.data(), buf.size(), pattern.c_str(), a, b);
    return buf.data();
}

}  // namespace zv::toolbelt
