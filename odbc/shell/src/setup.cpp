// ConfigDSN, the setup property sheet and the About page, as models: the installer calls ConfigDSN without a
// window here, so a data source is added, changed or removed directly; with a window the sheet goes to the
// dialog runner, and fails cleanly when there is none.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/controls.h>
#include <ui/dialog.h>
#include <ui/propsheet.h>
#include <ui/modal.h>
#include <ui/window.h>

#include <shell/shell.h>

#include <odbcinst.h>

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

namespace {

constexpr int kDsnControl = 401, kHelpButton = 9;

std::string driverString(unsigned id) {
    char buf[512];
    loadDriverString(buf, sizeof buf, static_cast<unsigned short>(id));
    return buf;
}

// The value a check box's row stores when checked: its checked value, else "1".
const char* checkedValueOf(const SetupInfo& row) { return row.checkedValue != nullptr ? row.checkedValue : "1"; }

// What a key-table row's control shows of a value, and the value a control gives back. A check box
// is checked when the value is the row's checked value, and gives that value when checked and "0" when clear;
// every other control holds the value as its text.
void showKey(zv::ui::CWnd& dialog, const SetupInfo& row, const std::string& value) {
    if (row.kind == ControlKind::CheckBox) {
        dialog.CheckDlgButton(row.controlId, value == checkedValueOf(row) ? 1 : 0);
    } else {
        dialog.SetDlgItemText(row.controlId, value);
    }
}

std::string readKey(zv::ui::CWnd& dialog, const SetupInfo& row) {
    if (row.kind == ControlKind::CheckBox)
        return dialog.IsDlgButtonChecked(row.controlId) != 0 ? checkedValueOf(row) : "0";
    return dialog.GetDlgItem(row.controlId)->GetWindowText();
}

bool kindIsList(const SetupInfo& row) {
    return row.kind == ControlKind::ComboBox || row.kind == ControlKind::OwnerDrawnList;
}

bool isWholeNumber(std::string_view v) {
    if (!v.empty() && v.front() == '-') v.remove_prefix(1);
    return !v.empty() && v.find_first_not_of("0123456789") == std::string_view::npos;
}

// The first edit field whose key takes a number (its default is a whole number: ArraySize "60000", PacketSize
// "0") that holds anything else, with what it holds; nullptr when every one holds a number. Such a value would be
// stored and make every connection of the data source fail.
const SetupInfo* fieldNotANumber(const ShellSetupFields& fields, std::string& value) {
    const ShellDriverInfo& d = shellDriverInfo();
    for (std::size_t k = 0; k < d.setupKeyCount; ++k) {
        const SetupInfo& row = d.setupKeys[k];
        if (row.kind != ControlKind::Edit || row.defaultText == nullptr || !isWholeNumber(row.defaultText)) continue;
        auto it = fields.text.find(row.controlId);
        if (it == fields.text.end() || isWholeNumber(it->second)) continue;
        value = it->second;
        return &row;
    }
    return nullptr;
}

}  // namespace

// Every key-table control shows the data source's value (a password's never), and control 401 its name.
std::unique_ptr<ShellSetupFields> shellKeyTableFields(const DSNInfoStruct& info) {
    const ShellDriverInfo& d = shellDriverInfo();
    auto fields = std::make_unique<ShellSetupFields>();
    for (std::size_t k = 0; k < d.setupKeyCount; ++k) {
        const SetupInfo& row = d.setupKeys[k];
        if (kaIsSecretKey(row.key)) continue;
        if (row.kind == ControlKind::CheckBox) {
            fields->checked[row.controlId] = info.valueOf(row) == checkedValueOf(row);
        } else {
            fields->text[row.controlId] = info.valueOf(row);
        }
    }
    fields->text[kDsnControl] = info.dataSourceName();
    return fields;
}

KaValueParser shellFieldValues(const ShellSetupFields& fields) {
    const ShellDriverInfo& d = shellDriverInfo();
    KaDialogModel page;
    page.controls = fields.text;
    for (std::size_t k = 0; k < d.setupKeyCount; ++k) {
        const SetupInfo& row = d.setupKeys[k];
        if (row.kind != ControlKind::CheckBox) continue;
        auto it = fields.checked.find(row.controlId);
        page.controls[row.controlId] = it != fields.checked.end() && it->second ? checkedValueOf(row) : "0";
    }
    KaValueParser out;
    BaseSaveToInfoArray(page, d.setupKeys, d.setupKeyCount, out);
    return out;
}

namespace {

// The choices of a control: the driver's choice list for it, else its key-table row's.
std::vector<std::string> choicesOf(int controlId) {
    const ShellDriverInfo& d = shellDriverInfo();
    for (std::size_t i = 0; i < d.setupChoiceCount; ++i) {
        const ShellSetupChoices& c = d.setupChoices[i];
        if (c.controlId != controlId) continue;
        if (c.choices != nullptr) return shellSplitChoices(c.choices);
        std::vector<std::string> out;
        for (unsigned id : c.stringIds) {
            if (id == 0) break;
            out.push_back(driverString(id));
        }
        return out;
    }
    for (std::size_t k = 0; k < d.setupKeyCount; ++k)
        if (d.setupKeys[k].controlId == controlId && kindIsList(d.setupKeys[k]))
            return shellSplitChoices(d.setupKeys[k].checkedValue);
    return {};
}

// The sheet's state: the fields every page shows, and the name the data source had when the sheet opened.
struct SheetState {
    SheetState(DSNInfoStruct& dsn, const ShellSetupHooks* hooks) : info(dsn), hooks(hooks) {
        if (hooks != nullptr) fields = hooks->newFields(dsn);
        if (fields == nullptr) fields = shellKeyTableFields(dsn);
        fields->text[kDsnControl] = originalName = dsn.dataSourceName();
        if (hooks != nullptr) hooks->prepare(*fields, dsn);
    }
    DSNInfoStruct& info;
    const ShellSetupHooks* hooks;
    std::unique_ptr<ShellSetupFields> fields;
    std::string originalName;
};

// A data source given a new name while it is configured is registered under that name with the driver of the old
// one, so its values do not land in a section no driver owns; the old data source stays as it was.
bool registerRenamed(const DSNInfoStruct& info, const std::string& originalName) {
    const std::string& name = info.dataSourceName();
    const int request = info.request();
    if (request != ODBC_CONFIG_DSN && request != ODBC_CONFIG_SYS_DSN) return true;
    if (originalName.empty() || strCompareCi(name, originalName) == 0) return true;
    if (!SQLValidDSN(name.c_str())) return true;  // refused, with its error, by the store that follows
    UWORD mode = ODBC_BOTH_DSN;
    SQLGetConfigMode(&mode);
    if (request == ODBC_CONFIG_SYS_DSN) SQLSetConfigMode(ODBC_SYSTEM_DSN);
    char driver[256] = "";
    SQLGetPrivateProfileString(originalName.c_str(), "Driver", "", driver, sizeof driver, "ODBC.INI");
    const bool ok = driver[0] != '\0' && SQLWriteDSNToIni(name.c_str(), driver);
    SQLSetConfigMode(mode);
    if (!ok) SQLPostInstallerError(ODBC_ERROR_REQUEST_FAILED, "Could not add the renamed data source");
    return ok;
}

// A settings page of the sheet: shows the shared fields for the controls it has when it becomes active and reads
// them back when it is left. Becoming active also marks the page changed, so the sheet's Apply is offered. The
// data source name (401) enables the sheet's OK only while it is not empty; on OK the first page writes the whole
// set (a failing write shows why and keeps the sheet open). Help, the page's button or the sheet's, opens the
// driver's help file at the page's context; "Translate..." runs the translator choice. Everything else is the
// driver's handlers'.
class SetupSheetPage : public zv::ui::CPropertyPage {
public:
    SetupSheetPage(const ShellSetupPage& page, SheetState& state, bool first)
        : CPropertyPage(static_cast<unsigned>(page.templateId), page.titleId), page_(page), state_(state),
          first_(first) {
        SetResourceTable(&shellDriverInfo().resources());
        m_psp.dwFlags |= zv::ui::PSP_HASHELP;
    }

    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        const ShellDriverInfo& d = shellDriverInfo();
        // Lists get their choices; an owner-drawn list measures and draws each item (there is no screen here: the
        // framework records what it was asked to draw).
        zv::ui::DialogTemplate tpl;
        if (FindTemplate(tpl))
            for (const zv::ui::ControlTemplate& c : tpl.controls) controls_.push_back(c.id);
        for (int id : controls_) {
            zv::ui::CWnd* control = GetDlgItem(id);
            auto* combo = dynamic_cast<zv::ui::CComboBox*>(control);
            auto* list = dynamic_cast<zv::ui::CListBox*>(control);
            if (combo == nullptr && list == nullptr) continue;
            const std::vector<std::string> choices = choicesOf(id);
            for (std::size_t i = 0; i < choices.size(); ++i) {
                if (combo != nullptr) combo->AddString(choices[i]);
                else list->AddString(choices[i]);
                const char* key = state_.hooks != nullptr ? state_.hooks->ownerDrawKey(id, choices[i]) : nullptr;
                if (key == nullptr) continue;
                KaMeasureItem measure{id, static_cast<unsigned>(i), 0};
                kaMeasureItem(m_hWnd, &measure, 20);
                KaDrawItem draw{id, static_cast<unsigned>(i), measure.itemHeight, {}, {}};
                kaOwnerDrawControl(shellModule(), &draw, choices[i].c_str(), key);
            }
        }
        for (std::size_t k = 0; k < d.setupKeyCount; ++k)
            if (d.setupKeys[k].maxLength > 0)
                if (auto* edit = dynamic_cast<zv::ui::CEdit*>(GetDlgItem(d.setupKeys[k].controlId)))
                    edit->LimitText(d.setupKeys[k].maxLength);
        if (auto* edit = dynamic_cast<zv::ui::CEdit*>(GetDlgItem(kDsnControl))) edit->LimitText(SQL_MAX_DSN_LENGTH);
        return zv::ui::TRUE;
    }

    BOOL OnSetActive() override {
        show();
        const int focus = state_.fields->focus != 0 && GetDlgItem(state_.fields->focus) != nullptr
                              ? state_.fields->focus
                              : page_.focusControl;
        if (zv::ui::CWnd* control = focus != 0 ? GetDlgItem(focus) : nullptr) control->SetFocus();
        SetModified(zv::ui::TRUE);
        return CPropertyPage::OnSetActive();
    }

    // The sheet's Help button: the same as the page's own.
    void OnHelp() override {
        SendMessage(zv::ui::WM_COMMAND, zv::ui::MAKEWPARAM(static_cast<unsigned>(kHelpButton), zv::ui::BN_CLICKED));
    }

    BOOL OnKillActive() override {
        keep();
        ShellSetupContext context{*this, page_.templateId, *state_.fields, state_.info};
        if (state_.hooks != nullptr && !state_.hooks->leave(context)) return zv::ui::FALSE;
        return CPropertyPage::OnKillActive();
    }

    BOOL OnApply() override {
        if (!first_) return zv::ui::TRUE;
        std::string value;
        if (const SetupInfo* row = fieldNotANumber(*state_.fields, value)) {
            shellShowSetupWarning(*this, std::string(row->key) + " takes a whole number: \"" + value + "\" is not one.",
                                  "");
            return zv::ui::FALSE;
        }
        DSNInfoStruct& info = state_.info;
        info.setValue("DSN", state_.fields->text[kDsnControl]);
        const KaValueParser values = shellFieldValues(*state_.fields);
        for (const auto& [key, value] : values.items()) info.setValue(key, value);
        if (registerRenamed(info, state_.originalName) && info.storeAfterDialog()) return zv::ui::TRUE;
        shellShowSetupWarning(*this, {}, "The data source cannot be written.");
        return zv::ui::FALSE;
    }

protected:
    BOOL OnCommand(zv::ui::WPARAM wParam, zv::ui::LPARAM lParam) override {
        const int id = zv::ui::LOWORD(wParam);
        const unsigned code = zv::ui::HIWORD(wParam);
        if (id == kDsnControl && code == zv::ui::EN_CHANGE) {
            state_.fields->text[kDsnControl] = GetDlgItemText(kDsnControl);
            updateOk();
            return zv::ui::TRUE;
        }
        if (id == kHelpButton && code == zv::ui::BN_CLICKED) {
            zv::ui::WinHelp(m_hWnd, shellHelpFile().c_str(), zv::ui::HELP_CONTEXT,
                            static_cast<zv::ui::DWORD_PTR>(page_.helpContext));
            return zv::ui::TRUE;
        }
        if (page_.translateControl != 0 && id == page_.translateControl && code == zv::ui::BN_CLICKED) {
            // The translator choice of the data source; a failure is shown like a failing write.
            BaseErrorList errors;
            KaErrorScope scope(&errors);
            if (BaseGetTranslator(m_hWnd, state_.info) != KA_OK) {
                const BaseError* last = KaErrorKeeper::getLastError();
                shellShowSetupWarning(*this, last != nullptr ? last->messageText() : std::string(),
                                      "The translator cannot be chosen.");
            }
            return zv::ui::TRUE;
        }
        // Notifications that showing the fields causes are not the user's: the fields are not read back then.
        if (state_.hooks != nullptr && !showing_) {
            keep();
            ShellSetupContext context{*this, page_.templateId, *state_.fields, state_.info};
            if (state_.hooks->command(context, id, code)) {
                show();
                return zv::ui::TRUE;
            }
        }
        return CPropertyPage::OnCommand(wParam, lParam);
    }

private:
    // Shows the fields in the page's controls: a list shows its value selected (a value that is none of its
    // choices as it stands), a check box its state; disabled controls are disabled.
    void show() {
        ShellSetupFields& f = *state_.fields;
        showing_ = true;
        for (const auto& [id, value] : f.text) {
            zv::ui::CWnd* control = GetDlgItem(id);
            if (control == nullptr) continue;
            if (auto* combo = dynamic_cast<zv::ui::CComboBox*>(control)) {
                const int choice = combo->FindStringExact(-1, value);
                if (choice >= 0) combo->SetCurSel(choice);
                else SetDlgItemText(id, value);
            } else if (auto* list = dynamic_cast<zv::ui::CListBox*>(control)) {
                list->SetCurSel(list->FindStringExact(-1, value));
            } else if (control->GetWindowText() != value) {
                SetDlgItemText(id, value);
            }
        }
        for (const auto& [id, on] : f.checked)
            if (GetDlgItem(id) != nullptr) CheckDlgButton(id, on ? 1 : 0);
        for (int id : controls_)
            if (zv::ui::CWnd* control = GetDlgItem(id))
                control->EnableWindow(f.isEnabled(id) ? zv::ui::TRUE : zv::ui::FALSE);
        showing_ = false;
        updateOk();
    }

    // Reads the page's controls into the fields.
    void keep() {
        ShellSetupFields& f = *state_.fields;
        for (auto& [id, value] : f.text) {
            zv::ui::CWnd* control = GetDlgItem(id);
            if (control == nullptr) continue;
            if (auto* list = dynamic_cast<zv::ui::CListBox*>(control)) {
                const int sel = list->GetCurSel();
                if (sel >= 0) value = list->GetText(sel);
            } else {
                value = control->GetWindowText();
            }
        }
        for (auto& [id, on] : f.checked)
            if (GetDlgItem(id) != nullptr) on = IsDlgButtonChecked(id) != 0;
    }

    void updateOk() {
        if (zv::ui::CPropertySheet* sheet = GetSheet())
            if (zv::ui::CWnd* ok = sheet->GetDlgItem(zv::ui::IDOK))
                ok->EnableWindow(state_.fields->text[kDsnControl].empty() ? zv::ui::FALSE : zv::ui::TRUE);
    }

    ShellSetupPage page_;
    SheetState& state_;
    bool first_;
    std::vector<int> controls_;  // the page's controls, in template order
    bool showing_ = false;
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
    // Activation runs the framework's animation and painting of the box: without a screen both end at once, so no
    // thread is left running when the library is unloaded.
    BOOL OnSetActive() override {
        KaAboutDlgAnimate animation;
        animation.window = m_hWnd;
        kaPerformAnimation(&animation);
        kaAboutDlgPaint(m_hWnd);
        return CPropertyPage::OnSetActive();
    }
};

// The driver's setup pages: its own list, or General, Advanced and About.
std::vector<ShellSetupPage> setupPages() {
    const ShellDriverInfo& d = shellDriverInfo();
    if (d.setupPages != nullptr && d.setupPageCount > 0) return {d.setupPages, d.setupPages + d.setupPageCount};
    return {{d.pageTitleIds[0], d.pageTemplates[0], false, 505, kDsnControl, 0},
            {d.pageTitleIds[1], d.pageTemplates[1], false, 507, 0, 0},
            {d.pageTitleIds[2], d.pageTemplates[2], true}};
}

}  // namespace

bool ShellSetupFields::isEnabled(int id) const {
    auto it = enabled.find(id);
    return it == enabled.end() || it->second;
}

std::vector<std::string> shellSplitChoices(const char* list) {
    std::vector<std::string> out;
    for (std::string_view rest = list != nullptr ? list : ""; !rest.empty();) {
        const std::size_t comma = std::min(rest.find(','), rest.size());
        std::string_view choice = strRightTrim(rest.substr(0, comma));
        while (!choice.empty() && choice.front() == ' ') choice.remove_prefix(1);
        if (!choice.empty()) out.emplace_back(choice);
        rest.remove_prefix(std::min(comma + 1, rest.size()));
    }
    return out;
}

std::string shellHelpFile() {
    std::string path = shellModulePath();
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) path.erase(dot + 1);
    else path += '.';
    return path + "HLP";
}

void shellShowSetupWarning(zv::ui::CWnd& owner, std::string text, const char* fallback) {
    if (text.empty()) {
        DWORD code = 0;
        char message[SQL_MAX_MESSAGE_LENGTH] = "";
        WORD length = 0;
        for (WORD i = 1; i <= 8; ++i) {
            if (SQLInstallerError(i, &code, message, sizeof message, &length) != SQL_SUCCESS) break;
            text = message;
        }
    }
    if (text.empty()) text = fallback;
    owner.MessageBox(text.c_str(), "Warning", zv::ui::MB_OK | zv::ui::MB_ICONEXCLAMATION | zv::ui::MB_TASKMODAL);
}

std::intptr_t shellRunSetupSheet(DSNInfoStruct& info) {
    const ShellDriverInfo& d = shellDriverInfo();
    if (d.resources == nullptr) return -1;
    SheetState state(info, d.setupHooks);
    std::vector<std::unique_ptr<zv::ui::CPropertyPage>> pages;
    bool first = true;
    for (const ShellSetupPage& p : setupPages()) {
        if (p.about) {
            pages.push_back(std::make_unique<AboutPage>(static_cast<unsigned>(p.templateId), p.titleId));
        } else {
            pages.push_back(std::make_unique<SetupSheetPage>(p, state, first));
            first = false;
        }
    }
    zv::ui::CPropertySheet sheet(d.sheetCaption);
    sheet.m_psh.dwFlags |= zv::ui::PSH_HASHELP;
    for (auto& page : pages) sheet.AddPage(page.get());
    return sheet.DoModal();
}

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

std::intptr_t shellAboutDialogProc(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam, std::intptr_t) {
    zv::ui::CWnd* box = zv::ui::CWnd::FromHandle(dialog);
    if (box == nullptr) return 0;
    if (message == zv::ui::WM_INITDIALOG) {
        for (const auto& [id, text] : shellAboutDialog().controls)
            if (box->GetDlgItem(id) != nullptr) box->SetDlgItemText(id, text);
        KaAboutDlgAnimate animation;
        animation.window = dialog;
        kaPerformAnimation(&animation);
        kaAboutDlgPaint(dialog);
        return 1;
    }
    if (message == zv::ui::WM_COMMAND &&
        (zv::ui::LOWORD(wParam) == zv::ui::IDOK || zv::ui::LOWORD(wParam) == zv::ui::IDCANCEL)) {
        zv::ui::EndDialog(dialog, zv::ui::LOWORD(wParam));
        return 1;
    }
    return 0;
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
        // A window was given: the driver's sheet, played by the thread's modal driver; on OK its General page has
        // written the data source. A sheet that ran is success, OK or Cancel: the user's choice is no failure of
        // the request (a cancelled sheet writes nothing).
        if (shellRunSetupSheet(info) == -1) {
            SQLPostInstallerError(ODBC_ERROR_CREATE_DSN_FAILED, "The setup dialog cannot be shown here");
            return 0;
        }
        return 1;
    } catch (...) {
        return 0;
    }
}
