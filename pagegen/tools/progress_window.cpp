/*
 * Records each message 1030 posted to this dialog as a Step, in arrival order. open gives the
 * handle the wizard needs, and pump must run before steps holds what was posted.
 */
#include "progress_window.h"

#include <cstring>

namespace zv::pagegen {
using namespace ::zv::ui;

BEGIN_MESSAGE_MAP(ProgressWindow, ui::CDialog)
    ON_MESSAGE(0x0400 + 6, OnProgress)
END_MESSAGE_MAP()

ProgressWindow::ProgressWindow() : ui::CDialog(ui::DialogTemplate{7500, "Generating", {}}) {}

std::uint32_t ProgressWindow::open() {
    if (!Create()) return 0;
    return ui::HandleToULong(m_hWnd);
}

void ProgressWindow::pump() {
    ui::PumpMessages();
}

ui::LRESULT ProgressWindow::OnProgress(ui::WPARAM flag, ui::LPARAM text) {
    // Reads at most 80 bytes, fewer if a NUL comes first, then drops trailing blanks.
    std::string t(reinterpret_cast<const char*>(text), strnlen(reinterpret_cast<const char*>(text), 80));
    while (!t.empty() && t.back() == ' ') t.pop_back();
    steps.push_back(Step{t, static_cast<int>(flag)});
    return 0;
}

}  // namespace zv::pagegen
