// Property sheets and pages: activation, apply and cancel, and wizard navigation.
#include "window_impl.h"

#include <ui/modal.h>
#include <ui/propsheet.h>

namespace zv::ui {

// ---- Pages -------------------------------------------------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption) : CDialog(nIDTemplate), m_nIDCaption(nIDCaption) {}

CPropertyPage::CPropertyPage(const DialogTemplate& tpl) : CDialog(tpl) {}

// Later activations reload the controls from member data, so values changed while the page was
// hidden show again.
BOOL CPropertyPage::OnSetActive() {
    // The first activation follows OnInitDialog, which already loaded the controls.
    if (m_bFirstSetActive)
        m_bFirstSetActive = FALSE;
    else
        UpdateData(FALSE);
    return TRUE;
}

// Saves and validates the controls; FALSE keeps the user on this page, because every caller treats
// it as a veto.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply() {
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
BOOL CPropertyPage::OnWizardFinish() { return TRUE; }
void CPropertyPage::OnHelp() {}

// Before the sheet's window exists only the flag changes; once it exists, the sheet is told so it
// can recompute whether Apply is enabled.
void CPropertyPage::SetModified(BOOL bChanged) {
    m_bModified = bChanged;
    if (m_pSheet != nullptr && m_pSheet->m_hWnd != nullptr)
        m_pSheet->SendMessage(bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd));
}

// ---- Sheets ------------------------------------------------------------------------------------------------------

namespace {

struct ButtonRow {
    int id;
    const char* text;
    bool wizard;
};

// The sheet's own buttons, per mode.
constexpr ButtonRow kButtons[] = {
    {IDOK, "OK", false},          {IDCANCEL, "Cancel", false},   {ID_APPLY_NOW, "&Apply", false},
    {ID_WIZBACK, "< &Back", true}, {ID_WIZNEXT, "&Next >", true}, {ID_WIZFINISH, "Finish", true},
    {IDCANCEL, "Cancel", true},
};

// Walks the parent chain up from h; it is also true when h is the ancestor itself.
bool Inside(const Window* ancestor, HWND h) {
    for (const Window* w = Lookup(h); w != nullptr; w = w->parent)
        if (w == ancestor) return true;
    return false;
}

}  // namespace

// A modal sheet is a top-level window here, so its parent window is not kept.
CPropertySheet::CPropertySheet(std::string_view caption, CWnd*, UINT iSelectPage) : caption_(caption) {
    m_psh.nStartPage = iSelectPage;
}

// The window is destroyed only while it is still attached to this sheet.
CPropertySheet::~CPropertySheet() {
    if (Window* w = Lookup(m_hWnd); w != nullptr && w->attached == this) {
        w->attached = nullptr;
        Destroy(w);
    }
    m_hWnd = nullptr;
}

// Duplicates are not checked; a page added twice gets two slots.
void CPropertySheet::AddPage(CPropertyPage* page) {
    if (page == nullptr) return;
    page->m_pSheet = this;
    pages_.push_back(page);
}

void CPropertySheet::RemovePage(int index) {
    if (index < 0 || index >= GetPageCount()) return;
    CPropertyPage* page = pages_[static_cast<std::size_t>(index)];
    if (page->m_hWnd != nullptr) page->DestroyWindow();
    pages_.erase(pages_.begin() + index);
    // With pages 0 to 3 and page 2 active, removing 2 activates the new index 2 (the old page 3),
    // and removing active page 3 activates 2; active_ is cleared first so Activate does not try to
    // hide the destroyed page.
    if (active_ == index) {
        active_ = -1;
        if (m_hWnd != nullptr && !pages_.empty()) Activate(index < GetPageCount() ? index : index - 1, 1);
    } else if (active_ > index) {
        --active_;
    }
}

CPropertyPage* CPropertySheet::GetPage(int index) const {
    return index >= 0 && index < GetPageCount() ? pages_[static_cast<std::size_t>(index)] : nullptr;
}

int CPropertySheet::GetPageIndex(const CPropertyPage* page) const {
    for (int i = 0; i < GetPageCount(); ++i)
        if (pages_[static_cast<std::size_t>(i)] == page) return i;
    return -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(active_); }

// Maps a template id returned by OnWizardNext or OnWizardBack to a page index, or to -1 when no
// page uses it.
int CPropertySheet::IndexOfTemplate(LRESULT id) const {
    for (int i = 0; i < GetPageCount(); ++i)
        if (static_cast<LRESULT>(pages_[static_cast<std::size_t>(i)]->GetTemplateId()) == id) return i;
    return -1;
}

// A new page starts hidden so that only Activate shows it, and m_bFirstSetActive lets its first
// OnSetActive skip reloading the controls.
bool CPropertySheet::CreatePage(CPropertyPage& page) {
    page.m_pSheet = this;
    page.m_bFirstSetActive = TRUE;
    if (!page.CreateFromTemplate(m_hWnd)) return false;
    page.ShowWindow(SW_HIDE);
    return true;
}

// direction 0 means only this page and no skipping; a page that cannot be created ends the search
// at once; focus moves to the page's first control only when focus is not already inside the page.
bool CPropertySheet::Activate(int index, int direction) {
    // A page that refuses activation is passed over in the direction of travel (the platform's behaviour).
    for (; index >= 0 && index < GetPageCount(); index += direction) {
        CPropertyPage* page = pages_[static_cast<std::size_t>(index)];
        if (page->m_hWnd == nullptr && !CreatePage(*page)) return false;
        if (!page->OnSetActive()) {
            if (direction == 0) return false;
            continue;
        }
        if (CPropertyPage* old = GetActivePage(); old != nullptr && old != page) old->ShowWindow(SW_HIDE);
        page->ShowWindow(SW_SHOW);
        active_ = index;
        UpdateButtons();
        if (Window* pw = Lookup(page->m_hWnd); pw != nullptr && !Inside(pw, zv::ui::GetFocus()))
            FocusFirstControl(pw);
        return true;
    }
    return false;
}

// Before the sheet runs this only records the start page; afterwards the current page must accept
// OnKillActive before the switch.
BOOL CPropertySheet::SetActivePage(int index) {
    if (index < 0 || index >= GetPageCount()) return FALSE;
    if (m_hWnd == nullptr) {
        m_psh.nStartPage = static_cast<UINT>(index);
        return TRUE;
    }
    if (index == active_) return TRUE;
    if (CPropertyPage* cur = GetActivePage(); cur != nullptr && !cur->OnKillActive()) return FALSE;
    return Activate(index, 0) ? TRUE : FALSE;
}

void CPropertySheet::SetWizardButtons(DWORD flags) {
    wizardButtons_ = flags;
    UpdateButtons();
}

void CPropertySheet::SetFinishText(std::string_view text) {
    if (Window* b = Lookup(zv::ui::GetDlgItem(m_hWnd, ID_WIZFINISH))) b->text = text;
    // Keeps only the Back bit and forces Finish, which hides Next in UpdateButtons.
    wizardButtons_ = (wizardButtons_ & PSWIZB_BACK) | PSWIZB_FINISH;
    UpdateButtons();
}

// Buttons that do not exist are skipped; in a wizard Next and Finish are never visible together,
// and PSWIZB_DISABLEDFINISH shows Finish but disabled.
void CPropertySheet::UpdateButtons() {
    auto set = [this](int id, bool visible, bool enabled) {
        if (Window* b = Lookup(zv::ui::GetDlgItem(m_hWnd, id))) {
            b->style = visible ? (b->style | WS_VISIBLE) : (b->style & ~WS_VISIBLE);
            b->style = enabled ? (b->style & ~WS_DISABLED) : (b->style | WS_DISABLED);
        }
    };
    if (IsWizard()) {
        bool finish = (wizardButtons_ & (PSWIZB_FINISH | PSWIZB_DISABLEDFINISH)) != 0;
        set(ID_WIZBACK, true, (wizardButtons_ & PSWIZB_BACK) != 0);
        set(ID_WIZNEXT, !finish, (wizardButtons_ & PSWIZB_NEXT) != 0);
        set(ID_WIZFINISH, finish, (wizardButtons_ & PSWIZB_FINISH) != 0);
    } else {
        set(ID_APPLY_NOW, true, anyModified_);
    }
    const CPropertyPage* page = GetActivePage();
    set(IDHELP, true, page != nullptr && (page->m_psp.dwFlags & PSP_HASHELP) != 0);
}

void CPropertySheet::PageChanged() {
    anyModified_ = true;
    UpdateButtons();
}

INT_PTR CPropertySheet::DoModal() {
    // -1 is returned when the sheet is already running, has no pages, or no page can be activated.
    if (m_hWnd != nullptr || pages_.empty()) return -1;
    Window* w = NewWindow(nullptr, Kind::Dialog, 0, caption_, WS_VISIBLE);
    Attach(w->hwnd());
    for (const ButtonRow& b : kButtons)
        if (b.wizard == IsWizard()) NewWindow(w, Kind::PushButton, b.id, b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP);
    if (IsWizard()) Lookup(zv::ui::GetDlgItem(m_hWnd, ID_WIZFINISH))->style &= ~WS_VISIBLE;
    if ((m_psh.dwFlags & PSH_HASHELP) != 0)
        NewWindow(w, Kind::PushButton, IDHELP, "&Help", WS_CHILD | WS_VISIBLE | WS_TABSTOP);
    wizardButtons_ = PSWIZB_BACK | PSWIZB_NEXT;
    anyModified_ = false;
    active_ = -1;
    UpdateButtons();
    HWND h = m_hWnd;
    // An out-of-range start page falls back to 0.
    int start = static_cast<int>(m_psh.nStartPage) < GetPageCount() ? static_cast<int>(m_psh.nStartPage) : 0;
    INT_PTR result = -1;
    if (Activate(start, 1)) {
        // An OnSetActive may already have ended the sheet, in which case no modal loop runs;
        // without a driver the sheet ends with -1.
        if (Window* sw = Lookup(h); sw != nullptr && !sw->modalEnded) {
            if (IModalDriver* d = GetModalDriver())
                d->RunModal(*this);
            else
                EndDialog(-1);
        }
        // A window that still exists but was never ended reports IDCANCEL.
        if (Window* sw = Lookup(h)) result = sw->modalEnded ? sw->modalResult : IDCANCEL;
    }
    if (Window* sw = Lookup(h)) Destroy(sw);
    m_hWnd = nullptr;
    active_ = -1;
    for (CPropertyPage* p : pages_) p->m_bModified = FALSE;
    return result;
}

void CPropertySheet::EndDialog(int nResult) { zv::ui::EndDialog(m_hWnd, nResult); }

BOOL CPropertySheet::IsModalEnded() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr || w->modalEnded;
}

// Simulates a click by sending the button's own WM_COMMAND, so OnCommand handles it exactly as a
// real press.
BOOL CPropertySheet::PressButton(int buttonId) {
    HWND b = zv::ui::GetDlgItem(m_hWnd, buttonId);
    if (b == nullptr) return FALSE;
    SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(buttonId), BN_CLICKED),
                static_cast<LPARAM>(HandleToULong(b)));
    return TRUE;
}

bool CPropertySheet::Next() {
    CPropertyPage* cur = GetActivePage();
    if (cur == nullptr || !cur->OnKillActive()) return false;
    LRESULT r = cur->OnWizardNext();
    if (r == -1) return false;
    // -1 from the page keeps it; 0 moves to the neighbour; any other value is a template id, and
    // an unknown id yields -1 so nothing moves.
    int target = r == 0 ? active_ + 1 : IndexOfTemplate(r);
    return target >= 0 && Activate(target, 1);
}

bool CPropertySheet::Back() {
    CPropertyPage* cur = GetActivePage();
    if (cur == nullptr || !cur->OnKillActive()) return false;
    LRESULT r = cur->OnWizardBack();
    if (r == -1) return false;
    int target = r == 0 ? active_ - 1 : IndexOfTemplate(r);
    return target >= 0 && Activate(target, -1);
}

bool CPropertySheet::Finish() {
    CPropertyPage* cur = GetActivePage();
    // The last page's entries are validated and kept before Finish, so nothing typed there is lost.
    if (cur == nullptr || !cur->OnKillActive() || !cur->OnWizardFinish()) return false;
    EndDialog(ID_WIZFINISH);
    return true;
}

bool CPropertySheet::Apply(bool close) {
    CPropertyPage* cur = GetActivePage();
    if (cur != nullptr && !cur->OnKillActive()) return false;
    for (int i = 0; i < GetPageCount(); ++i) {
        CPropertyPage* page = pages_[static_cast<std::size_t>(i)];
        // After the active page's OnKillActive, pages are applied in order; the first to fail is
        // brought forward and the rest stay unapplied, with their modified flags left set.
        if (page->m_hWnd == nullptr) continue;  // pages never shown have nothing to apply
        if (!page->OnApply()) {
            if (i != active_) Activate(i, 0);
            return false;
        }
    }
    for (CPropertyPage* p : pages_) p->m_bModified = FALSE;
    anyModified_ = false;
    UpdateButtons();
    if (close) EndDialog(IDOK);
    return true;
}

bool CPropertySheet::Cancel() {
    CPropertyPage* cur = GetActivePage();
    // The active page may veto; otherwise every page that was ever created is reset before the
    // sheet ends.
    if (cur != nullptr && !cur->OnQueryCancel()) return false;
    for (CPropertyPage* p : pages_)
        if (p->m_hWnd != nullptr) p->OnReset();
    EndDialog(IDCANCEL);
    return true;
}

void CPropertySheet::Help() {
    if (CPropertyPage* page = GetActivePage()) page->OnHelp();
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
    HWND from = ULongToHandle(static_cast<std::uint32_t>(lParam));
    Window* b = Lookup(from);
    // Only clicks from the sheet's own buttons are handled here; commands from page controls go to
    // CWnd::OnCommand.
    if (b != nullptr && b->parent != nullptr && b->parent->hwnd() == m_hWnd) {
        switch (LOWORD(wParam)) {
        case ID_WIZNEXT: Next(); return TRUE;
        case ID_WIZBACK: Back(); return TRUE;
        case ID_WIZFINISH: Finish(); return TRUE;
        case IDOK: Apply(true); return TRUE;
        case ID_APPLY_NOW: Apply(false); return TRUE;
        case IDCANCEL: Cancel(); return TRUE;
        case IDHELP: Help(); return TRUE;
        default: break;
        }
    }
    return CWnd::OnCommand(wParam, lParam);
}

LRESULT CPropertySheet::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        Cancel();
        return 0;
    }
    if (message == PSM_CHANGED) {  // a page's "my values changed": Apply becomes available
        PageChanged();
        return 0;
    }
    // Clears the sending page's flag and recomputes anyModified_ from all pages, so Apply stays
    // enabled while any page is still modified.
    if (message == PSM_UNCHANGED) {
        for (CPropertyPage* p : pages_)
            if (p->m_hWnd == reinterpret_cast<HWND>(wParam)) p->m_bModified = FALSE;
        anyModified_ = false;
        for (CPropertyPage* p : pages_) anyModified_ = anyModified_ || p->m_bModified;
        UpdateButtons();
        return 0;
    }
    if (message == PSM_SETWIZBUTTONS) {
        SetWizardButtons(static_cast<DWORD>(lParam));
        return 0;
    }
    return CWnd::DefWindowProc(message, wParam, lParam);
}

}  // namespace zv::ui
