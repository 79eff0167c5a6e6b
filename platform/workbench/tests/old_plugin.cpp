// A plug-in built for another version of the host: it must be refused before its InitFragment runs.
#include <workbench/workbench.h>

extern "C" [[gnu::visibility("default")]] const zv::workbench::WORD WorkbenchVersion[2] = {2, 1};

extern "C" [[gnu::visibility("default")]] int InitFragment() {
    static zv::workbench::CIdeFragment fragment;
    fragment.SetCommandRange(41000, 41009);
    zv::workbench::RegisterFragment(&fragment);
    return 0;
}
