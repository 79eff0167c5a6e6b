// Dialog templates, modal dialogs, and data exchange and validation.
#include "window_impl.h"

#include <ui/dialog.h>
#include <ui/modal.h>

#include <base/resources.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

namespace zv::ui {

// ---- Templates ---------------------------------------------------------------------------------------------------

bool LoadDialogTemplate(const base::ResourceTable& table, unsigned id, DialogTemplate& out) {
    // Returns false and leaves out untouched when the table has no dialog entry of this id; the
    // caption comes from that entry's text.
    const base::ResourceEntry* dlg = table.find(base::ResourceKind::Dialog, id);
    if (dlg == nullptr) return false;
    // Reset only after the lookup succeeds, so a failed load keeps the caller's template, and the
    // appending loop below never mixes in controls from a previous load.
    out = DialogTemplate{};
    out.id = id;
    out.caption = dlg->text;
    // Controls are tied to their dialog by name, not by id, and keep the table's order.
    // CreateDialogWindow creates children in that order, so it also sets focus order, radio
    // grouping and spin buddies.
    for (unsigned i = 0; i < table.count; ++i) {
        const base::ResourceEntry& e = table.entries[i];
        if (e.kind == base::ResourceKind::Control && std::strcmp(e.dialog, dlg->name) == 0)
            out.controls.push_back({static_cast<int>(e.id), e.control_kind, e.text});
    }
    return true;
}

namespace {

// A process-wide list of resource tables, searched in registration order by FindTemplate. It holds
// pointers, not copies, so a table must stay alive until it is passed to RemoveResourceTable.
struct TableChain {
    std::mutex mutex;
    std::vector<const base::ResourceTable*> tables;
};

// A function-local static is built on first use, and C++ makes that first construction
// thread-safe, so callers on any thread share one chain.
TableChain& Chain() {
    static TableChain chain;
    return chain;
}

}  // namespace

void AddResourceTable(const base::ResourceTable& table) {
    TableChain& c = Chain();
    std::lock_guard lock(c.mutex);
    // Registering the same table twice is ignored, so a single RemoveResourceTable undoes any
    // number of adds.
    if (std::find(c.tables.begin(), c.tables.end(), &table) == c.tables.end()) c.tables.push_back(&table);
}

void RemoveResourceTable(const base::ResourceTable& table) {
    TableChain& c = Chain();
    std::lock_guard lock(c.mutex);
    // Erase-remove drops every entry for this table; removing a table that was never added changes
    // nothing.
    c.tables.erase(std::remove(c.tables.begin(), c.tables.end(), &table), c.tables.end());
}

HWND CreateDialogWindow(const DialogTemplate& tpl, HWND parent, CWnd* owner) {
    Window* p = nullptr;
    // A non-null parent handle that names no known window fails the whole call; a null parent
    // gives a visible top-level dialog instead of a child.
    if (parent != nullptr && (p = Lookup(parent)) == nullptr) return nullptr;
    Window* w = NewWindow(p, Kind::Dialog, 0, tpl.caption, p != nullptr ? WS_CHILD | WS_VISIBLE : WS_VISIBLE);
    w->templateId = tpl.id;
    Window* previous = nullptr;
    for (const ControlTemplate& c : tpl.controls) {
        Kind kind;
        DWORD style;
        int width = 0;
        // ParseKind turns the template's kind text into the window kind, its style bits and an
        // optional width.
        ParseKind(c.kind, kind, style, width);
        Window* child = NewWindow(w, kind, c.id, c.text, style);
        // A width of zero keeps whatever size NewWindow gave the control.
        if (width > 0) child->rect.right = child->rect.left + width;
        // previous is the control created just before this one, whatever its kind; a spin that
        // comes first in the template gets no buddy.
        if (kind == Kind::Spin && (style & UDS_AUTOBUDDY) != 0 && previous != nullptr) child->buddy = previous->hwnd();
        // If several buttons carry BS_DEFPUSHBUTTON, the last one in template order becomes the
        // default id.
        if (kind == Kind::PushButton && (style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) w->defId = c.id;
        previous = child;
    }
    HWND h = w->hwnd();
    // If the owner will not take the window, the new window and its controls are destroyed so no
    // unowned dialog is left behind.
    if (owner != nullptr && !owner->Attach(h)) {
        Destroy(w);
        return nullptr;
    }
    return h;
}

unsigned GetTemplateId(HWND hWnd) {
    Window* w = Lookup(hWnd);
    // An unknown handle yields 0, which cannot be told apart from a template whose id is 0.
    return w == nullptr ? 0 : w->templateId;
}

// ---- CDialog -----------------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParent) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParent) {}

// The inline template is copied into m_inlineTemplate, and FindTemplate prefers it over every
// resource table.
CDialog::CDialog(const DialogTemplate& tpl, CWnd* pParent)
    : m_nIDTemplate(tpl.id), m_pParentWnd(pParent), m_inlineTemplate{tpl} {}

CDialog::~CDialog() {
    // The window goes now, while this object can still answer its messages as a CWnd only.
    if (Window* w = Lookup(m_hWnd); w != nullptr && w->attached == this) {
        // Cleared before Destroy so the window no longer names this object while it is torn down.
        w->attached = nullptr;
        Destroy(w);
    }
    m_hWnd = nullptr;
}

bool CDialog::FindTemplate(DialogTemplate& out) const {
    if (!m_inlineTemplate.empty()) {
        out = m_inlineTemplate.front();
        return true;
    }
    // When this dialog has its own resource table, only that table is searched; a miss there does
    // not fall back to the global chain.
    if (const base::ResourceTable* t = GetResourceTable()) return LoadDialogTemplate(*t, m_nIDTemplate, out);
    TableChain& c = Chain();
    // The lock is held across every load, so tables cannot be added or removed while the chain is
    // walked; the first table that has the id wins.
    std::lock_guard lock(c.mutex);
    for (const base::ResourceTable* t : c.tables)
        if (LoadDialogTemplate(*t, m_nIDTemplate, out)) return true;
    return false;
}

bool TakesFocus(const Window* w) {
    switch (w->kind) {
    case Kind::Edit:
    case Kind::PushButton:
    case Kind::Check:
    case Kind::Radio:
    case Kind::Combo:
    case Kind::List:
    // Only these kinds, and only while visible and not disabled, can take focus; every other kind,
    // Spin included, is skipped by focus and Tab handling.
    case Kind::Tree: return (w->style & WS_VISIBLE) != 0 && (w->style & WS_DISABLED) == 0;
    default: return false;
    }
}

// Focuses the first focusable child in creation order and returns false, leaving focus unchanged,
// when there is none.
bool FocusFirstControl(Window* w) {
    for (auto& c : w->children)
        if (TakesFocus(c.get())) {
            zv::ui::SetFocus(c->hwnd());
            return true;
        }
    return false;
}

bool CDialog::CreateFromTemplate(HWND parent) {
    DialogTemplate tpl;
    // Fails if this object already has a window or no template can be found.
    if (m_hWnd != nullptr || !FindTemplate(tpl)) return false;
    // Passing this as the owner attaches the new window to this object.
    HWND h = CreateDialogWindow(tpl, parent, this);
    if (h == nullptr) return false;
    if (parent == nullptr) {
        // A top-level dialog is owned by its parent window and becomes the active window as it opens.
        if (Window* w = Lookup(h)) w->owner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
        SetActiveWindow(h);
    }
    // OnInitDialog may end or destroy the dialog, so the window is looked up again afterwards
    // instead of reusing an earlier pointer.
    BOOL defaultFocus = OnInitDialog();
    Window* w = Lookup(h);
    if (w == nullptr) return false;
    // Returning FALSE from OnInitDialog means the handler placed focus itself; child dialogs never
    // get default focus.
    if (defaultFocus && parent == nullptr) FocusFirstControl(w);
    return true;
}

INT_PTR CDialog::DoModal() {
    if (m_hWnd != nullptr) return -1;  // already shown
    // On failure any partly built window is destroyed so a later DoModal can start from a clean
    // state.
    if (!CreateFromTemplate(nullptr)) {
        if (Window* w = Lookup(m_hWnd)) Destroy(w);
        m_hWnd = nullptr;
        return -1;
    }
    HWND h = m_hWnd;
    // The dialog runs as the active window; when it ends its owner is active again.
    const HWND owner = GetWindowOwner(h);
    // A dialog already ended during OnInitDialog skips the modal loop entirely and returns its
    // stored result.
    if (Window* w = Lookup(h); w != nullptr && !w->modalEnded) {
        if (IModalDriver* d = GetModalDriver())
            d->RunModal(*this);
        else
            EndDialog(-1);  // no one to show it to
    }
    INT_PTR result = -1;
    if (Window* w = Lookup(h)) {
        // A loop that returns without EndDialog counts as IDCANCEL; if the window vanished during
        // the loop, the result stays -1.
        result = w->modalEnded ? w->modalResult : IDCANCEL;
        Destroy(w);  // WM_DESTROY and item deletions reach this object while it is whole
    }
    // The owner is reactivated only if nothing else became active and it still exists.
    if (GetActiveWindow() == nullptr && IsWindow(owner)) SetActiveWindow(owner);
    m_hWnd = nullptr;
    return result;
}

BOOL CDialog::Create(UINT nIDTemplate, CWnd* pParentWnd) {
    // A zero id or null parent keeps the values given to the constructor; a modeless dialog made
    // here is always top-level.
    if (nIDTemplate != 0) m_nIDTemplate = nIDTemplate;
    if (pParentWnd != nullptr) m_pParentWnd = pParentWnd;
    if (CreateFromTemplate(nullptr)) return TRUE;
    if (Window* w = Lookup(m_hWnd)) Destroy(w);
    m_hWnd = nullptr;
    return FALSE;
}

void CDialog::EndDialog(int nResult) { zv::ui::EndDialog(m_hWnd, nResult); }

BOOL CDialog::IsModalEnded() const {
    Window* w = Lookup(m_hWnd);
    // A dialog whose window is gone also counts as ended, so a loop waiting on this stops if the
    // window is destroyed.
    return w == nullptr || w->modalEnded;
}

BOOL CDialog::OnInitDialog() {
    // By default the member values are loaded into the controls, and TRUE asks CreateFromTemplate
    // for default focus.
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::OnOK() {
    // When validation fails the dialog stays open; Fail has already focused the offending control.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

BOOL CDialog::UpdateData(BOOL bSaveAndValidate) {
    if (Lookup(m_hWnd) == nullptr) return FALSE;
    CDataExchange dx(this, bSaveAndValidate);
    ThreadState& st = State();
    // The previous lockout is saved and restored so that a nested exchange leaves the outer
    // dialog's value in place.
    HWND previous = st.lockout;
    st.lockout = m_hWnd;
    DoDataExchange(&dx);
    st.lockout = previous;
    // One failed DDX or DDV call makes the whole exchange fail.
    return dx.Failed() ? FALSE : TRUE;
}

void CDialog::NextDlgCtrl() {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    std::vector<Window*> order;
    for (auto& c : w->children)
        if (TakesFocus(c.get())) order.push_back(c.get());
    if (order.empty()) return;
    Window* f = Lookup(zv::ui::GetFocus());
    auto it = std::find(order.begin(), order.end(), f);
    // Focus cycles through focusable children in creation order. With focusable A, B, C: focus on
    // B moves to C, focus on C wraps to A, and focus on anything else, such as a label, goes to A.
    Window* next = (it == order.end() || it + 1 == order.end()) ? order.front() : *(it + 1);
    zv::ui::SetFocus(next->hwnd());
}

void CDialog::GotoDlgCtrl(CWnd* pCtrl) {
    // A null control is ignored.
    if (pCtrl != nullptr) zv::ui::SetFocus(pCtrl->m_hWnd);
}

void CDialog::SetDefID(UINT nID) {
    if (Window* w = Lookup(m_hWnd)) w->defId = static_cast<int>(nID);
}

DWORD CDialog::GetDefID() const {
    Window* w = Lookup(m_hWnd);
    // Without a window the result is 0, so the marker in the high word is absent too.
    return w == nullptr ? 0 : MAKELONG(static_cast<unsigned>(w->defId), 0x534B);  // DC_HASDEFID in the high word
}

// ---- Dialog procedures -------------------------------------------------------------------------------------------

namespace {

// Runs a plain dialog procedure as a CDialog. The template is searched only in the given module's
// table, because FindTemplate does not fall back to the chain once a table is set.
class ProcDialog : public CDialog {
public:
    ProcDialog(const base::ResourceTable& module, unsigned id, HWND owner, DLGPROC proc, LPARAM param)
        : CDialog(id, CWnd::FromHandle(owner)), proc_(proc), param_(param) {
        SetResourceTable(&module);
    }

    // The procedure receives param as lParam of WM_INITDIALOG; a nonzero answer asks for default
    // focus. No data exchange runs here, since CDialog::OnInitDialog is not called.
    BOOL OnInitDialog() override { return proc_(m_hWnd, WM_INITDIALOG, 0, param_) != 0 ? TRUE : FALSE; }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The handle is captured first because the procedure may destroy the window.
        HWND self = m_hWnd;
        INT_PTR r = proc_(self, message, wParam, lParam);
        // For WM_NOTIFY the procedure's answer is returned as is, even when zero, and default
        // processing is skipped.
        if (message == WM_NOTIFY) return r;
        // A nonzero answer means the procedure handled the message; a destroyed window gets no
        // default processing.
        if (r != 0 || Lookup(self) == nullptr) return r;
        return CWnd::DefWindowProc(message, wParam, lParam);
    }

private:
    DLGPROC proc_;
    LPARAM param_;
};

}  // namespace

INT_PTR DialogBoxParam(const base::ResourceTable& module, unsigned templateId, HWND parent, DLGPROC proc,
                       LPARAM param) {
    if (proc == nullptr) return -1;
    ProcDialog dlg(module, templateId, parent, proc, param);
    // The dialog lives on this stack frame only for the modal run, and DoModal's result, -1 on
    // failure, is returned unchanged.
    return dlg.DoModal();
}

// ---- Data exchange -----------------------------------------------------------------------------------------------

HWND CDataExchange::PrepareCtrl(int nID) {
    // Once the exchange has failed, every later DDX call gets nullptr and returns at once, so the
    // rest of DoDataExchange does nothing and shows no further messages.
    if (m_bFailed) return nullptr;
    HWND h = m_pDlgWnd == nullptr ? nullptr : zv::ui::GetDlgItem(m_pDlgWnd->m_hWnd, nID);
    if (h == nullptr) {
        // A program fault, not the user's: no message, but the exchange fails rather than go on half done.
        std::fprintf(stderr, "ui: dialog %u has no control %d to exchange data with\n",
                     m_pDlgWnd == nullptr ? 0u : GetTemplateId(m_pDlgWnd->m_hWnd), nID);
        m_bFailed = true;
        return nullptr;
    }
    // The last prepared control is what Fail focuses and what DDV_MaxChars limits, so each DDV
    // call must directly follow the DDX call for its control.
    m_hWndLastControl = h;
    Window* w = Lookup(h);
    m_bEditLastControl = w != nullptr && w->kind == Kind::Edit;
    return h;
}

// Edit or not is recorded by PrepareCtrl itself, so this adds no check of its own.
HWND CDataExchange::PrepareEditCtrl(int nID) { return PrepareCtrl(nID); }

void CDataExchange::Fail() {
    m_bFailed = true;
    if (Window* w = Lookup(m_hWndLastControl)) {
        zv::ui::SetFocus(w->hwnd());
        // The whole text of an edit is selected so the user can retype it; for text "12a" the
        // selection becomes 0 to 3.
        if (m_bEditLastControl) {
            w->selStart = 0;
            w->selEnd = static_cast<int>(w->text.size());
        }
    }
}

void CDataExchange::FailWithMessage(const std::string& text) {
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    Fail();
}

namespace {

// The platform's data-exchange prompts.
constexpr const char* kEnterInteger = "Please enter an integer.";
constexpr const char* kEnterPositive = "Please enter a positive integer.";
constexpr const char* kEnterByte = "Please enter an integer between 0 and 255.";
constexpr const char* kEnterNumber = "Please enter a number.";

// Parses a whole integer (blanks around it allowed) into [lo, hi].
bool ParseInteger(const std::string& text, long long lo, long long hi, long long& out) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // Blank-only or empty text fails rather than reading as zero.
    if (*p == '\0') return false;
    char* end = nullptr;
    // errno is cleared because strtoll sets it only on error, and a stale ERANGE would reject
    // valid input.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    if (end == p || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    // Trailing blanks are allowed but any other trailing character fails: " -12 " gives -12,
    // "12abc" fails, and "40000" fails for a short because it exceeds 32767.
    if (*end != '\0' || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ParseUnsigned(const std::string& text, unsigned long long hi, unsigned long long& out) {
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    // Requiring a digit first rejects "-1" and "+1"; strtoull would otherwise turn "-1" into the
    // largest unsigned value.
    if (*p < '0' || *p > '9') return false;  // no sign: a positive integer
    char* end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(p, &end, 10);
    if (errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || v > hi) return false;
    out = v;
    return true;
}

template <class T>
void TextSigned(CDataExchange* pDX, int nID, T& value) {
    HWND h = pDX->PrepareEditCtrl(nID);
    if (h == nullptr) return;
    CWnd* c = CWnd::FromHandle(h);
    if (!pDX->m_bSaveAndValidate) {
        c->SetWindowText(std::to_string(static_cast<long long>(value)));
        return;
    }
    long long v = 0;
    // Out-of-range input gets the general integer prompt, not a range message, and value keeps its
    // old content on any failure.
    if (!ParseInteger(c->GetWindowText(), std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), v)) {
        pDX->FailWithMessage(kEnterInteger);
        return;
    }
    value = static_cast<T>(v);
}

template <class T>
void TextUnsigned(CDataExchange* pDX, int nID, T& value, const char* prompt) {
    HWND h = pDX->PrepareEditCtrl(nID);
    if (h == nullptr) return;
    CWnd* c = CWnd::FromHandle(h);
    if (!pDX->m_bSaveAndValidate) {
        c->SetWindowText(std::to_string(static_cast<unsigned long long>(value)));
        return;
    }
    unsigned long long v = 0;
    // The bound is T's maximum, so "256" fails for a BYTE with the byte prompt while "0" through
    // "255" pass.
    if (!ParseUnsigned(c->GetWindowText(), std::numeric_limits<T>::max(), v)) {
        pDX->FailWithMessage(prompt);
        return;
    }
    value = static_cast<T>(v);
}

template <class T>
void TextFloating(CDataExchange* pDX, int nID, T& value, int digits) {
    HWND h = pDX->PrepareEditCtrl(nID);
    if (h == nullptr) return;
    CWnd* c = CWnd::FromHandle(h);
    if (!pDX->m_bSaveAndValidate) {
        char buf[64];
        // Loading prints digits significant digits in %g form, so a float holding 0.1 shows as
        // "0.1" with FLT_DIG.
        std::snprintf(buf, sizeof buf, "%.*g", digits, static_cast<double>(value));
        c->SetWindowText(buf);
        return;
    }
    std::string text = c->GetWindowText();
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(p, &end);
    if (end != p)
        while (*end == ' ' || *end == '\t') ++end;
    // strtod also accepts forms such as "inf" and "nan"; isfinite rejects them, and the magnitude
    // check rejects values T cannot hold, such as "1e39" for a float.
    if (end == p || *end != '\0' || errno == ERANGE || !std::isfinite(v) ||
        std::fabs(v) > static_cast<double>(std::numeric_limits<T>::max())) {
        pDX->FailWithMessage(kEnterNumber);
        return;
    }
    value = static_cast<T>(v);
}

}  // namespace

void DDX_Text(CDataExchange* pDX, int nID, std::string& value) {
    HWND h = pDX->PrepareEditCtrl(nID);
    if (h == nullptr) return;
    CWnd* c = CWnd::FromHandle(h);
    // Text is copied both ways without any validation.
    if (pDX->m_bSaveAndValidate)
        value = c->GetWindowText();
    else
        c->SetWindowText(value);
}

void DDX_Text(CDataExchange* pDX, int nID, int& value) { TextSigned(pDX, nID, value); }
void DDX_Text(CDataExchange* pDX, int nID, long& value) { TextSigned(pDX, nID, value); }
void DDX_Text(CDataExchange* pDX, int nID, short& value) { TextSigned(pDX, nID, value); }
// Unsigned types share the positive-integer prompt; only BYTE names its own 0 to 255 range.
void DDX_Text(CDataExchange* pDX, int nID, UINT& value) { TextUnsigned(pDX, nID, value, kEnterPositive); }
void DDX_Text(CDataExchange* pDX, int nID, unsigned long& value) { TextUnsigned(pDX, nID, value, kEnterPositive); }
void DDX_Text(CDataExchange* pDX, int nID, unsigned short& value) { TextUnsigned(pDX, nID, value, kEnterPositive); }
void DDX_Text(CDataExchange* pDX, int nID, BYTE& value) { TextUnsigned(pDX, nID, value, kEnterByte); }
void DDX_Text(CDataExchange* pDX, int nID, double& value) { TextFloating(pDX, nID, value, DBL_DIG); }
void DDX_Text(CDataExchange* pDX, int nID, float& value) { TextFloating(pDX, nID, value, FLT_DIG); }

void DDX_Check(CDataExchange* pDX, int nID, int& value) {
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    Window* w = Lookup(h);
    if (pDX->m_bSaveAndValidate)
        value = w->check;
    else
        w->check = (value >= 0 && value <= 2) ? value : 0;
}

namespace {

// The radio buttons of the group that starts at `first`, in order.
std::vector<Window*> RadioGroup(Window* first) {
    // Collects radio siblings from first up to a non-radio control or the next radio with
    // WS_GROUP. For siblings R1, R2, R3 and R4 with WS_GROUP, starting at R1 gives R1, R2 and R3;
    // a non-radio start gives an empty group.
    std::vector<Window*> group;
    Window* parent = first->parent;
    if (parent == nullptr) return group;
    bool in = false;
    for (auto& c : parent->children) {
        if (c.get() == first) in = true;
        if (!in) continue;
        if (c->kind != Kind::Radio || (c.get() != first && (c->style & WS_GROUP) != 0)) break;
        group.push_back(c.get());
    }
    return group;
}

}  // namespace

void DDX_Radio(CDataExchange* pDX, int nID, int& value) {
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    // nID must name the first button of its group; buttons before it are never looked at.
    std::vector<Window*> group = RadioGroup(Lookup(h));
    if (pDX->m_bSaveAndValidate) {
        value = -1;
        for (std::size_t i = 0; i < group.size(); ++i)
            if (group[i]->check != 0) value = static_cast<int>(i);
    } else {
        // Loading checks only the value-th button and clears the rest, so -1 or an out-of-range
        // value leaves every button unchecked.
        for (std::size_t i = 0; i < group.size(); ++i) group[i]->check = static_cast<int>(i) == value ? 1 : 0;
    }
}

void DDX_CBIndex(CDataExchange* pDX, int nID, int& index) {
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    auto* c = static_cast<CComboBox*>(CWnd::FromHandle(h));
    if (pDX->m_bSaveAndValidate)
        index = c->GetCurSel();
    else
        c->SetCurSel(index);
}

void DDX_CBString(CDataExchange* pDX, int nID, std::string& value) {
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    auto* c = static_cast<CComboBox*>(CWnd::FromHandle(h));
    if (pDX->m_bSaveAndValidate) {
        // Saving reads the control's text, not the list item at the selection.
        value = c->GetWindowText();
    } else if (c->SelectString(-1, value) == CB_ERR) {
        Lookup(h)->text = value;  // not in the list: the edit shows it
    }
}

void DDX_CBStringExact(CDataExchange* pDX, int nID, std::string& value) {
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    auto* c = static_cast<CComboBox*>(CWnd::FromHandle(h));
    if (pDX->m_bSaveAndValidate) {
        value = c->GetWindowText();
    } else {
        // Unlike DDX_CBString, only an exact match selects an item.
        int i = c->FindStringExact(-1, value);
        if (i != CB_ERR)
            c->SetCurSel(i);
        else
            Lookup(h)->text = value;
    }
}

void DDX_LBIndex(CDataExchange* pDX, int nID, int& index) {
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    auto* c = static_cast<CListBox*>(CWnd::FromHandle(h));
    if (pDX->m_bSaveAndValidate)
        index = c->GetCurSel();
    else
        c->SetCurSel(index);
}

void DDX_LBString(CDataExchange* pDX, int nID, std::string& value) {
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    auto* c = static_cast<CListBox*>(CWnd::FromHandle(h));
    if (pDX->m_bSaveAndValidate) {
        int i = c->GetCurSel();
        // No selection saves as an empty string.
        value = i == LB_ERR ? std::string() : c->GetText(i);
    } else {
        c->SelectString(-1, value);
    }
}

void DDX_Control(CDataExchange* pDX, int nID, CWnd& control) {
    // A control already bound to a live window is skipped, so repeated UpdateData calls do not
    // attach it again.
    if (control.m_hWnd != nullptr && IsWindow(control.m_hWnd)) return;
    HWND h = pDX->PrepareCtrl(nID);
    if (h == nullptr) return;
    if (!control.Attach(h)) {
        std::fprintf(stderr, "ui: control %d already belongs to another object\n", nID);
        // Attach failing is a program fault: it is logged and the exchange fails without a message
        // box.
        pDX->Fail();
    }
}

namespace {

void FailRange(CDataExchange* pDX, const std::string& lo, const std::string& hi) {
    pDX->FailWithMessage("Please enter an integer between " + lo + " and " + hi + ".");
}

template <class T>
void MinMaxInteger(CDataExchange* pDX, T value, T minVal, T maxVal) {
    // Checks run only when saving and only if the exchange has not already failed, so a bad DDX
    // entry never shows a second message.
    if (!pDX->m_bSaveAndValidate || pDX->Failed()) return;
    if (value < minVal || value > maxVal) FailRange(pDX, std::to_string(minVal), std::to_string(maxVal));
}

}  // namespace

void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) { MinMaxInteger(pDX, value, minVal, maxVal); }
void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) {
    MinMaxInteger(pDX, value, minVal, maxVal);
}
void DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal) {
    MinMaxInteger(pDX, value, minVal, maxVal);
}
void DDV_MinMaxDWord(CDataExchange* pDX, unsigned long value, unsigned long minVal, unsigned long maxVal) {
    MinMaxInteger(pDX, value, minVal, maxVal);
}
void DDV_MinMaxShort(CDataExchange* pDX, short value, short minVal, short maxVal) {
    MinMaxInteger(pDX, value, minVal, maxVal);
}
void DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minVal, BYTE maxVal) {
    // The bytes are widened to unsigned for the comparison and the message, so bounds 0 and 100
    // print as "0" and "100".
    MinMaxInteger<unsigned>(pDX, value, minVal, maxVal);
}

void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal) {
    if (!pDX->m_bSaveAndValidate || pDX->Failed()) return;
    // A NaN value or bound makes both comparisons false, so the check fails.
    if (value >= minVal && value <= maxVal) return;
    char lo[64], hi[64];
    std::snprintf(lo, sizeof lo, "%.*g", DBL_DIG, minVal);
    std::snprintf(hi, sizeof hi, "%.*g", DBL_DIG, maxVal);
    pDX->FailWithMessage(std::string("Please enter a number between ") + lo + " and " + hi + ".");
}

void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int nChars) {
    if (pDX->Failed()) return;
    if (pDX->m_bSaveAndValidate) {
        // The length counts bytes of the string, not characters as the user sees them.
        if (static_cast<int>(value.size()) > nChars)
            pDX->FailWithMessage("Please enter no more than " + std::to_string(nChars) + " characters.");
        return;
    }
    // Loading: the last prepared control stops the user typing more.
    Window* w = Lookup(pDX->GetLastControl());
    // Unlike the other DDV checks, this also acts when loading: it sets the input limit on an edit
    // or combo, and a limit of zero or less means INT_MAX, that is, no limit.
    if (w != nullptr && (w->kind == Kind::Edit || w->kind == Kind::Combo)) w->limit = nChars <= 0 ? INT_MAX : nChars;
}

}  // namespace zv::ui
