// Running the library's dialogs under a scripted user in tests.
#pragma once

#include <gtest/gtest.h>

#include <ui/controls.h>
#include <ui/script.h>

#include <functional>

namespace zv::recordkit::test {

// Runs `code` with `driver` playing the user; every step must be used and every expectation hold.
inline void RunScript(ui::ScriptedDriver& driver, const std::function<void()>& code) {
    {
        ui::ModalDriverScope scope(driver);
        code();
    }
    EXPECT_TRUE(driver.Finish()) << driver.Report();
}

// The text of the combo box or list box item selected in a dialog's control.
inline std::string SelectedText(ui::CWnd& dialog, int id) {
    auto* combo = static_cast<ui::CComboBox*>(dialog.GetDlgItem(id));
    const int sel = combo->GetCurSel();
    return sel < 0 ? std::string() : combo->GetLBText(sel);
}

}  // namespace zv::recordkit::test
