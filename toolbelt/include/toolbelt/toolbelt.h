// libtoolbelt.so: the Tools menu and scripting plug-in of the IDE host.
//
// A plug-in of platform/workbench: it exports the host version it was built for and InitFragment, which
// registers its fragment (commands 34500-34599, resources 2700-2799). Tools are stored in the registry (see
// docs/toolbelt.md); script files are loaded from the default script directory of the profile's "Scripts"
// section and from the Available Scripts dialog.
#pragma once

#include <cstdint>

extern "C" {
extern const std::uint16_t WorkbenchVersion[2];
int InitFragment();
}
