// The plug-in's exports: the host version it was built for and its InitFragment.
#include "wizard.h"

extern "C" [[gnu::visibility("default")]] const zv::workbench::WORD WorkbenchVersion[2] = {2, 2};

extern "C" [[gnu::visibility("default")]] int InitFragment() {
    try {
        return zv::setbuilder::TheFragment().Init();
    } catch (...) {
        return -1;  // no exception leaves the entry
    }
}
