// A headless window that records the progress messages the page wizard posts to it (message 1030: the flag in
// wParam, the address of the 80-character text in lParam), in the order they arrive.
#pragma once

#include <string>
#include <vector>

#include "ui/dialog.h"

namespace zv::pagegen {

class ProgressWindow : public ui::CDialog {
public:
    struct Step {
        std::string text;  // trailing spaces dropped
        int flag;
    };

    ProgressWindow();
    // Creates the window; its handle as the 32-bit value the wizard takes.
    std::uint32_t open();
    // Delivers what was posted to this thread's windows.
    void pump();

    std::vector<Step> steps;

protected:
    ui::LRESULT OnProgress(ui::WPARAM flag, ui::LPARAM text);
    DECLARE_MESSAGE_MAP()
};

}  // namespace zv::pagegen
