// The plug-in's own strings.
#pragma once

#include "toolbelt_obj_res.h"

#include <string>

namespace zv::toolbelt {

// The text of string `id` ("" when there is none).
std::string Str(unsigned id);
// The string formatted with one text or one number, as its "%s" or "%d" asks.
std::string Format(unsigned id, const std::string& text);
std::string Format(unsigned id, int a, int b);
// The string with its "%s" and then its "%d" filled.
std::string Format(unsigned id, const std::string& text, int number);

}  // namespace zv::toolbelt
