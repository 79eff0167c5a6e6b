// The plug-in library: the fragment protocol's two exports live in the core; this unit makes sure the linker
// keeps them (a static library's members are taken only when something refers to them).
#include <convpane/convpane.h>

namespace {
[[gnu::used]] const void* const kExports[] = {&WorkbenchVersion, reinterpret_cast<const void*>(&InitFragment)};
}
