// ConfigDSN, the setup property sheet and the About page, as models: the installer calls ConfigDSN without a
// window here, so a data source is added, changed or removed directly; with a window the sheet goes to the
// dialog runner, and fails cleanly when there is none.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/propsheet.h>
#include <ui/window.h>

#include <shell/shell.h>

#include <odbcinst.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace {

std::string driverString(unsigned id) {
    char buf[512];
    loadDriverString(buf, sizeof buf, static_cast<unsigned short>(id));
    return buf;
}

// What a key-table row's control shows of a value, and the value a control gives back. A check box (kind 2)
// is checked when the value is the row's checked value, and gives that value when checked and "0" when clear;
// every other control holds the value as its text.
void showKey(zv::ui::CWnd& dialog, const SetupInfo& row, const std::string& value) {
    if (row.kind == 2) {
        const char* on = row.checkedValue != nullptr ? row.checkedValue : "1";
        dialog.CheckDlgButton(row.controlId, value == on ? 1 : 0);
    } else {
        dialog.SetDlgItemText(row.controlId, value);
    }
}

std::string readKey(zv::ui::CWnd& dialog, const SetupInfo& row) {
    if (row.kind == 2)
        return dialog.IsDlgButtonChecked(row.controlId) != 0 ? (row.checkedValue != nullptr ? row.checkedValue : "1") : "0";
    return dialog.GetDlgItem(row.controlId)->GetWindowText();
}

// A setup page: fills the key table's controls it has from the data source, and reads them back on OK/Apply.
// A password control is neither filled nor read.
class SetupPage : public zv::ui::CPropertyPage {
public:
    SetupPage(unsigned templateId, unsigned captionId, DSNInfoStruct& info)
        : CPropertyPage(templateId, captionId), info_(info) {
        SetResourceTable(&shellDriverInfo().resources());
    }
    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        const ShellDriverInfo& d = shellDriverInfo();
        for (std::size_t k = 0; k < d.setupKeyCount; ++k) {
            const SetupInfo& row = d.setupKeys[k];
            if (kaIsSecretKey(row.key) || GetDlgItem(row.controlId) == nullptr) continue;
            // A combo box row lists its choices, separated by commas, where a check box has its checked value.
            auto* combo = dynamic_cast<zv::ui::CComboBox*>(GetDlgItem(row.controlId));
            for (std::string_view rest = row.kind == 3 && combo && row.checkedValue ? row.checkedValue : "";
                 !rest.empty();) {
                std::size_t comma = std::min(rest.find(','), rest.size());
                std::string_view choice = strRightTrim(rest.substr(0, comma));
                while (!choice.empty() && choice.front() == ' ') choice.remove_prefix(1);
                if (!choice.empty()) combo->AddString(std::string(choice));
                rest.remove_prefix(std::min(comma + 1, rest.size()));
            }
            showKey(*this, row, info_.valueOf(row));
        }
        return zv::ui::TRUE;
    }
    BOOL OnApply() override {
        const ShellDriverInfo& d = shellDriverInfo();
        for (std::size_t k = 0; k < d.setupKeyCount; ++k)
            if (GetDlgItem(d.setupKeys[k].controlId) != nullptr && !kaIsSecretKey(d.setupKeys[k].key))
                info_.setValue(d.setupKeys[k].key, readKey(*this, d.setupKeys[k]));
        return zv::ui::TRUE;
    }

private:
    DSNInfoStruct& info_;
};

// The About page: file name, version, date and size of the driver library.
class AboutPage : public zv::ui::CPropertyPage {
public:
    AboutPage(unsigned templateId, unsigned captionId) : CPropertyPage(templateId, captionId) {
        SetResourceTable(&shellDriverInfo().resources());
    }
    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        for (const auto& [id, text] : shellAboutDialog().controls)
            if (GetDlgItem(id) != nullptr) SetDlgItemText(id, text);
        return zv::ui::TRUE;
    }
};

// The driver's setup pages: its own list, or General, Advanced and About.
std::vector<ShellSetupPage> setupPages() {
    const ShellDriverInfo& d = shellDriverInfo();
    if (d.setupPages != nullptr && d.setupPageCount > 0) return {d.setupPages, d.setupPages + d.setupPageCount};
    return {{d.pageTitleIds[0], d.pageTemplates[0], false},
            {d.pageTitleIds[1], d.pageTemplates[1], false},
            {d.pageTitleIds[2], d.pageTemplates[2], true}};
}

// Runs the setup sheet; the sheet's result (IDOK, IDCANCEL, -1 when it cannot be shown).
std::intptr_t runSetupSheet(DSNInfoStruct& info) {
    const ShellDriverInfo& d = shellDriverInfo();
    if (d.resources == nullptr) return -1;
    std::vector<std::unique_ptr<zv::ui::CPropertyPage>> pages;
    for (const ShellSetupPage& p : setupPages()) {
        if (p.about) pages.push_back(std::make_unique<AboutPage>(static_cast<unsigned>(p.templateId), p.titleId));
        else pages.push_back(std::make_unique<SetupPage>(static_cast<unsigned>(p.templateId), p.titleId, info));
    }
    zv::ui::CPropertySheet sheet(d.sheetCaption);
    for (auto& page : pages) sheet.AddPage(page.get());
    return sheet.DoModal();
}

}  // namespace

std::unique_ptr<zv::ui::CPropertyPage> shellNewAboutPage(unsigned templateId, unsigned captionId) {
    return std::make_unique<AboutPage>(templateId, captionId);
}

KaDialogModel shellAboutDialog() {
    const ShellDriverInfo& d = shellDriverInfo();
    int aboutTemplate = d.pageTemplates[2];
    for (const ShellSetupPage& p : setupPages())
        if (p.about) aboutTemplate = p.templateId;
    std::string path = shellModulePath();
    KaDialogModel m = BaseInitAboutDialog(aboutTemplate, path.c_str());
    m.controls[606] = driverString(d.versionStringId);
    return m;
}

KaPropertySheet shellSetupSheet(const DSNInfoStruct& info) {
    const ShellDriverInfo& d = shellDriverInfo();
    const std::vector<ShellSetupPage> pages = setupPages();
    KaPropertySheet sheet;
    sheet.caption = d.sheetCaption;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        KaDialogModel page;
        if (pages[i].about) {
            page = shellAboutDialog();
        } else {
            page = BaseInitSetupDialog(pages[i].templateId, info);
            for (std::size_t k = 0; k < d.setupKeyCount; ++k)
                if (!kaIsSecretKey(d.setupKeys[k].key)) page.controls[d.setupKeys[k].controlId] = info.valueOf(d.setupKeys[k]);
        }
        page.caption = driverString(pages[i].titleId);
        page.subtitle = std::to_string(i + 1) + " of " + std::to_string(pages.size());
        sheet.pages.push_back(std::move(page));
    }
    return sheet;
}

std::intptr_t shellSetupPageProc(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam, std::intptr_t lParam) {
    using zv::ui::CWnd;
    using zv::ui::IDCANCEL;
    using zv::ui::IDOK;
    using zv::ui::LOWORD;
    using zv::ui::WM_COMMAND;
    using zv::ui::WM_INITDIALOG;
    CWnd* page = CWnd::FromHandle(dialog);
    auto* info = reinterpret_cast<DSNInfoStruct*>(message == WM_INITDIALOG ? lParam : 0);
    if (message == WM_INITDIALOG) kaSetWinPointer(dialog, info);
    else info = static_cast<DSNInfoStruct*>(kaGetWinPointer(dialog));
    if (page == nullptr || info == nullptr) return 0;
    const ShellDriverInfo& d = shellDriverInfo();
    if (message == WM_INITDIALOG) {
        for (std::size_t k = 0; k < d.setupKeyCount; ++k)
            if (!kaIsSecretKey(d.setupKeys[k].key) && page->GetDlgItem(d.setupKeys[k].controlId) != nullptr)
                showKey(*page, d.setupKeys[k], info->valueOf(d.setupKeys[k]));
        return 1;
    }
    if (message == WM_COMMAND && (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL)) {
        if (LOWORD(wParam) == IDOK)
            for (std::size_t k = 0; k < d.setupKeyCount; ++k)
                if (page->GetDlgItem(d.setupKeys[k].controlId) != nullptr && !kaIsSecretKey(d.setupKeys[k].key))
                    info->setValue(d.setupKeys[k].key, readKey(*page, d.setupKeys[k]));
        info->dialogResult = LOWORD(wParam);
        kaSetWinPointer(dialog, nullptr);
        zv::ui::EndDialog(dialog, LOWORD(wParam));
        return 1;
    }
    return 0;
}

extern "C" [[gnu::visibility("default")]] BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver,
                                                                 LPCSTR attributes) {
    try {
        const ShellDriverInfo& d = shellDriverInfo();
        DSNInfoStruct info(window, request, driver, attributes, d.setupKeys, d.setupKeyCount);
        switch (info.config()) {
        case DSNInfoStruct::configFailed: return 0;
        case DSNInfoStruct::configDone: return 1;
        case DSNInfoStruct::configShowDialog: break;
        }
        // A window was given: the driver's own sheet or the shell's three pages, played by the thread's modal
        // driver.
        std::intptr_t result = d.runSetupSheet != nullptr ? d.runSetupSheet(info) : runSetupSheet(info);
        if (result == -1) {
            SQLPostInstallerError(ODBC_ERROR_CREATE_DSN_FAILED, "The setup dialog cannot be shown here");
            return 0;
        }
        if (result != zv::ui::IDOK) return 0;
        return info.storeAfterDialog() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
