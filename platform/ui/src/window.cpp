// Window records, handles, message dispatch through message maps, focus, timers and posted messages.
#include "window_impl.h"

#include <ui/controls.h>
#include <ui/modal.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

namespace zv::ui {

// ---- Handles -----------------------------------------------------------------------------------------------------

namespace {

// Process-wide registry from numeric handle to Window record, shared by all threads under one
// mutex. It does not own the records: they are owned by a parent's children list or a thread's
// topLevel list. Handles start at 0x10000 and step by 4, so the first two windows get 0x10000 and
// 0x10004.
struct HandleTable {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, Window*> windows;
    std::uint32_t next = 0x10000;
};

// A function-local static, built on first use, so every thread and every caller share one table.
HandleTable& Handles() {
    static HandleTable table;
    return table;
}

// Runs under the table lock so two threads never draw the same value from next. The record is
// stored as a raw pointer.
std::uint32_t Register(Window* w) {
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    // Handles are multiples of 4 and never reused; running out after a billion windows is a hard stop.
    if (t.next > 0xFFFFFFF0u) {
        std::fprintf(stderr, "ui: window handles exhausted\n");
        std::abort();
    }
    std::uint32_t h = t.next;
    t.next += 4;
    t.windows.emplace(h, w);
    return h;
}

// After this, Lookup and PostMessage no longer find the handle, which is how stale HWNDs are
// recognised. Erasing an unknown handle does nothing.
void Retire(std::uint32_t handle) {
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    t.windows.erase(handle);
}

}  // namespace

namespace {
// Retires this window and every descendant without sending any messages.
void RetireAll(const Window* w) {
    Retire(w->handle);
    for (const auto& c : w->children) RetireAll(c.get());
}
}  // namespace

// At thread exit, every handle on this thread is retired in the destructor body. This runs before
// the topLevel member releases the records, so PostMessage from another thread can no longer find
// them.
ThreadState::~ThreadState() {
    for (const auto& w : topLevel) RetireAll(w.get());
}

// Each thread has its own copy, holding its focus, active and lockout handles, its top-level
// windows and its post queue pointer.
ThreadState& State() {
    thread_local ThreadState state;
    return state;
}

// Resolves a handle through the shared table. It returns null for a null, retired or unknown
// handle.
Window* Lookup(HWND hwnd) {
    if (hwnd == nullptr) return nullptr;
    HandleTable& t = Handles();
    std::lock_guard lock(t.mutex);
    auto it = t.windows.find(HandleToULong(hwnd));
    if (it == t.windows.end()) return nullptr;
    // Windows are used on their own thread only.
    if (it->second->queue != State().queue) return nullptr;
    return it->second;
}

// Builds a record, registers its handle and hands ownership to the parent's children or the
// thread's topLevel list. The returned raw pointer stays valid until Destroy erases the record
// from that list. Tree and ListView kinds get their side data here.
Window* NewWindow(Window* parent, Kind kind, int id, std::string text, DWORD style) {
    auto w = std::make_unique<Window>();
    w->parent = parent;
    w->kind = kind;
    w->id = id;
    w->text = std::move(text);
    w->style = style;
    w->queue = State().queue;
    // Default sizes: a dialog 300 x 200, a control 100 x 20 (a template's "wN" flag changes the width).
    w->rect = kind == Kind::Dialog ? RECT{0, 0, 300, 200} : RECT{0, 0, 100, 20};
    if (kind == Kind::Tree) w->tree = std::make_unique<TreeData>();
    if (kind == Kind::ListView) w->listView = std::make_unique<ListViewData>();
    // raw is captured before the move below leaves w empty.
    Window* raw = w.get();
    raw->handle = Register(raw);
    if (parent != nullptr)
        parent->children.push_back(std::move(w));
    else
        State().topLevel.push_back(std::move(w));
    return raw;
}

namespace {

void DeleteTreeItems(Window* w);

// The order matters. destroying is set first so re-entrant Destroy calls from handlers return at
// once. WM_DESTROY goes out while the handle still resolves. Items and rows are deleted, which
// notifies the parent, and then children are destroyed. Thread-state references are cleared and
// the object is detached. Retire comes last. No memory is freed here: the caller erases the
// record.
void DestroyBelow(Window* w) {
    w->destroying = true;
    SendMessage(w->hwnd(), WM_DESTROY);
    if (w->kind == Kind::Tree) DeleteTreeItems(w);
    if (w->kind == Kind::ListView) DeleteListRows(w);
    // Children may be destroyed by handlers while we go; walk by handle.
    std::vector<HWND> kids;
    for (auto& c : w->children) kids.push_back(c->hwnd());
    // Lookup skips any child that a handler has already retired.
    for (HWND k : kids)
        if (Window* c = Lookup(k)) DestroyBelow(c);
    w->timers.clear();
    ThreadState& st = State();
    // Focus, lockout and active hold handles to this window. They are cleared now, because after
    // Retire nothing would match them.
    if (Window* f = Lookup(st.focus); f != nullptr && f == w) st.focus = nullptr;
    if (st.lockout == w->hwnd()) st.lockout = nullptr;
    if (st.active == w->hwnd()) st.active = nullptr;
    // attached and m_hWnd are cleared before PostNcDestroy. If that call deletes the object, ~CWnd
    // then looks up a null handle and returns without calling Destroy again.
    if (w->attached != nullptr) {
        CWnd* obj = w->attached;
        w->attached = nullptr;
        obj->m_hWnd = nullptr;
        WindowAccess::PostNcDestroy(*obj);
    }
    // The wrapper is owned by this record. Clearing its handle makes any pointer to it that a
    // caller still holds resolve to nothing.
    if (w->wrapper) w->wrapper->m_hWnd = nullptr;
    // Retired last, so every step above could still reach the window through its handle.
    Retire(w->handle);
}

}  // namespace

// Null or already-destroying windows are ignored. After DestroyBelow, erasing the owning pointer
// from the parent's children or from topLevel frees this record and, through it, every child
// record.
void Destroy(Window* w) {
    if (w == nullptr || w->destroying) return;
    DestroyBelow(w);
    auto& owner = w->parent != nullptr ? w->parent->children : State().topLevel;
    auto it = std::find_if(owner.begin(), owner.end(), [w](const auto& p) { return p.get() == w; });
    if (it != owner.end()) owner.erase(it);
}

// ---- Tree deletion on destroy (the tree's items notify their deletion so item data can be freed) ---------------

namespace {

// Sent through WM_NOTIFY to the tree's parent while the item is still live, so the handler can
// read item->data and free what it points to. NotifyParent fills in the source fields.
void NotifyDeleted(Window* tree, TreeItem* item) {
    NMTREEVIEW nm{};
    nm.hdr.code = TVN_DELETEITEM;
    nm.itemOld.hItem = item;
    nm.itemOld.lParam = item->data;
    nm.itemOld.mask = TVIF_HANDLE | TVIF_PARAM;
    NotifyParent(tree, nm.hdr);
}

// Each recursive call erases that child from its parent, so the front keeps changing until the
// list is empty. For root→A→(A1, A2), notifications go out as A1, A2, A. The root is embedded in
// TreeData, so it is emptied but never notified or erased.
void DeleteSubtree(Window* tree, TreeItem* item) {
    // Children first, in order, then the item, as the platform does.
    while (!item->children.empty()) DeleteSubtree(tree, item->children.front().get());
    if (item == &tree->tree->root) return;
    NotifyDeleted(tree, item);
    TreeData& t = *tree->tree;
    // Bookkeeping is done before the erase below, which destroys the owning pointer and with it
    // the item.
    t.live.erase(item);
    if (t.selected == item) t.selected = nullptr;
    auto& sib = item->parent->children;
    sib.erase(std::find_if(sib.begin(), sib.end(), [item](const auto& p) { return p.get() == item; }));
}

// Deletes every item of the tree while keeping the empty root.
void DeleteTreeItems(Window* w) {
    if (w->tree) DeleteSubtree(w, &w->tree->root);
}

}  // namespace

// Exposed to controls.cpp through this declaration.
void DeleteTreeSubtree(Window* tree, TreeItem* item) { DeleteSubtree(tree, item); }

// ---- Notifications -----------------------------------------------------------------------------------------------

void NotifyCommand(Window* control, int code) {
    // A top-level window has no parent to notify.
    if (control->parent == nullptr) return;
    // wParam packs the control ID into the low word and the code into the high word, e.g. ID 1001
    // with EN_CHANGE. A non-zero lParam handle is what lets OnCommand tell a control notification
    // from a menu command.
    SendMessage(control->parent->hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(control->id), code),
                static_cast<LPARAM>(HandleToULong(control->hwnd())));
}

// Fills hwndFrom and idFrom, so callers set only the code. The header goes by address in lParam
// and lives only for this synchronous send. Returns the handler's result, or 0 when there is no
// parent.
LRESULT NotifyParent(Window* control, NMHDR& header) {
    if (control->parent == nullptr) return 0;
    header.hwndFrom = control->hwnd();
    header.idFrom = static_cast<UINT_PTR>(control->id);
    return SendMessage(control->parent->hwnd(), WM_NOTIFY, static_cast<WPARAM>(control->id),
                       reinterpret_cast<LPARAM>(&header));
}

// The only default behaviour. All other messages return 0.
LRESULT DefaultProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE && w->kind == Kind::Dialog) {
        // A dialog's close box is its Cancel command.
        Window* cancel = nullptr;
        // The loop keeps the last child with IDCANCEL. If there is none, lParam is 0, and
        // OnCommand then treats the click as a menu command (CN_COMMAND).
        for (auto& c : w->children)
            if (c->id == IDCANCEL) cancel = c.get();
        SendMessage(w->hwnd(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                    cancel != nullptr ? static_cast<LPARAM>(cancel->handle) : 0);
    }
    return 0;
}

// ---- Text helpers ------------------------------------------------------------------------------------------------

bool EqualsNoCase(std::string_view a, std::string_view b) {
    // Bytes are cast to unsigned char before tolower, which requires a value an unsigned char can
    // hold or EOF. The comparison follows the current C locale.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    // The size check comes first, so substr never runs past the end of text.
    return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// ---- CCmdUI ------------------------------------------------------------------------------------------------------

void CCmdUI::Enable(BOOL on) {
    // m_bEnableChanged lets the caller of DoUpdate see whether a handler called Enable.
    m_bEnabled = on;
    m_bEnableChanged = TRUE;
}
void CCmdUI::SetCheck(int check) { m_nCheck = check; }
void CCmdUI::SetText(std::string_view text) { m_strText = text; }

BOOL CCmdUI::DoUpdate(CCmdTarget* target) {
    // The flag is reset before dispatch. Returns whether any handler was found; a
    // CN_UPDATE_COMMAND_UI code is matched under WM_COMMAND by OnCmdMsg.
    m_bEnableChanged = FALSE;
    return target != nullptr && target->OnCmdMsg(m_nID, CN_UPDATE_COMMAND_UI, this, nullptr);
}

// ---- CCmdTarget --------------------------------------------------------------------------------------------------

namespace {
// CCmdTarget's own map holds one value-initialised entry. FindEntry stops at the first entry whose
// sig is End.
const MessageMapEntry kNoEntries[] = {MessageMapEntry{}};
}

const MessageMap* CCmdTarget::GetThisMessageMap() {
    // A null base-map function ends the walk in FindEntry.
    static const MessageMap map{nullptr, kNoEntries};
    return &map;
}

const MessageMap* CCmdTarget::GetMessageMap() const { return GetThisMessageMap(); }

// Walks the most-derived map first, then each base map, and returns the first match, so derived
// entries take over from base ones. A match needs equal message and code and an nID inside [nID,
// nLastID]: an entry for 100..110 matches 105.
const MessageMapEntry* CCmdTarget::FindEntry(UINT nMessage, UINT nCode, UINT nID) const {
    for (const MessageMap* map = GetMessageMap(); map != nullptr;
         map = map->pfnGetBaseMap != nullptr ? map->pfnGetBaseMap() : nullptr) {
        for (const MessageMapEntry* e = map->entries; e->sig != MsgSig::End; ++e)
            if (e->nMessage == nMessage && e->nCode == nCode && nID >= e->nID && nID <= e->nLastID) return e;
        if (map->pfnGetBaseMap == nullptr) break;
    }
    return nullptr;
}

// Dispatches through the member-pointer union chosen by sig. Void handlers report TRUE (handled).
// bw, bNotify and lwl pass on the handler's own return value. notify is dereferenced only for
// notify signatures, and OnCmdMsg refuses those when pExtra is null.
LRESULT CCmdTarget::CallEntry(const MessageMapEntry& e, UINT nID, WPARAM wParam, LPARAM lParam, void* pExtra) {
    auto* notify = static_cast<AFX_NOTIFY*>(pExtra);
    switch (e.sig) {
    case MsgSig::vv:
        (this->*e.fn.vv)();
        return TRUE;
    case MsgSig::vw:
        (this->*e.fn.vw)(nID);
        return TRUE;
    case MsgSig::bw:
        return (this->*e.fn.bw)(nID);
    case MsgSig::vNotify:
        (this->*e.fn.vNotify)(notify->pNMHDR, notify->pResult);
        return TRUE;
    case MsgSig::bNotify:
        return (this->*e.fn.bNotify)(notify->pNMHDR, notify->pResult);
    case MsgSig::vwNotify:
        (this->*e.fn.vwNotify)(nID, notify->pNMHDR, notify->pResult);
        return TRUE;
    case MsgSig::vCmdUI:
        (this->*e.fn.vCmdUI)(static_cast<CCmdUI*>(pExtra));
        return TRUE;
    case MsgSig::vTimer:
        (this->*e.fn.vTimer)(static_cast<UINT_PTR>(wParam));
        return TRUE;
    case MsgSig::lwl:
        return (this->*e.fn.lwl)(wParam, lParam);
    case MsgSig::End:
        break;
    }
    return FALSE;
}

// nCode carries the message in its high word and the notification code in its low word. A high
// word of 0 means WM_COMMAND, so EN_CHANGE from OnCommand matches WM_COMMAND/EN_CHANGE.
// CN_UPDATE_COMMAND_UI is matched whole, under WM_COMMAND.
BOOL CCmdTarget::OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo) {
    UINT nMsg = 0;
    UINT code = static_cast<UINT>(nCode);
    if (nCode != CN_UPDATE_COMMAND_UI) {
        nMsg = HIWORD(static_cast<UINT>(nCode));
        code = LOWORD(static_cast<UINT>(nCode));
    }
    if (nMsg == 0) nMsg = WM_COMMAND;
    const MessageMapEntry* e = FindEntry(nMsg, code, nID);
    if (e == nullptr) return FALSE;
    // Entries whose handler needs pExtra are not called without it; FALSE is returned as if
    // nothing matched.
    if (e->sig == MsgSig::vCmdUI && pExtra == nullptr) return FALSE;
    if ((e->sig == MsgSig::vNotify || e->sig == MsgSig::bNotify || e->sig == MsgSig::vwNotify) && pExtra == nullptr)
        return FALSE;
    // Tells the handler which ID it is updating, which matters for entries covering a range.
    if (e->sig == MsgSig::vCmdUI) static_cast<CCmdUI*>(pExtra)->m_nID = nID;
    return static_cast<BOOL>(CallEntry(*e, nID, 0, 0, pExtra));
}

// ---- CWnd --------------------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CWnd, CCmdTarget)
END_MESSAGE_MAP()

CWnd::CWnd() = default;

// Acts only when this object is the one attached. A top-level window goes with its object; a child
// control stays alive and unattached. A retired or null handle leaves nothing to do.
CWnd::~CWnd() {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    if (w->attached == this) {
        w->attached = nullptr;
        // An object that created a top-level window takes it along; a control stays with its dialog.
        if (w->parent == nullptr) Destroy(w);
    }
    m_hWnd = nullptr;
}

// Prefers the attached object. Otherwise a wrapper of the window's kind is created once and
// reused. It is owned by the record, so it goes away when the record is erased.
CWnd* CWnd::FromHandle(HWND hWnd) {
    Window* w = Lookup(hWnd);
    if (w == nullptr) return nullptr;
    if (w->attached != nullptr) return w->attached;
    if (!w->wrapper) {
        w->wrapper = MakeWrapper(w->kind);
        w->wrapper->m_hWnd = w->hwnd();
    }
    return w->wrapper.get();
}

// Fails for unknown handles or ones bound to another object; re-attaching the same object
// succeeds. A window this object was bound to before is released but not destroyed. Afterwards
// SendMessage routes to this object's WindowProc.
BOOL CWnd::Attach(HWND hWnd) {
    Window* w = Lookup(hWnd);
    if (w == nullptr || (w->attached != nullptr && w->attached != this)) return FALSE;
    if (Window* old = Lookup(m_hWnd); old != nullptr && old != w && old->attached == this) old->attached = nullptr;
    w->attached = this;
    m_hWnd = hWnd;
    return TRUE;
}

// Returns the old handle even if it no longer resolves. The record is unbound only if this object
// was the one attached.
HWND CWnd::Detach() {
    HWND h = m_hWnd;
    if (Window* w = Lookup(h); w != nullptr && w->attached == this) w->attached = nullptr;
    m_hWnd = nullptr;
    return h;
}

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr) return FALSE;
    // A missing ID yields a null handle, which Attach rejects.
    return Attach(zv::ui::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID)));
}

// Needs a live parent and an unbound object. ParseKind supplies kind, base style and width from
// the kind string; a width of 0 keeps the 100-pixel default. Caller style bits are ORed onto the
// parsed style.
BOOL CWnd::CreateControl(std::string_view kind, std::string_view text, DWORD style, CWnd* pParent, UINT nID) {
    Window* parent = pParent != nullptr ? Lookup(pParent->m_hWnd) : nullptr;
    if (parent == nullptr || m_hWnd != nullptr) return FALSE;
    Kind k;
    DWORD s;
    int width = 0;
    ParseKind(kind, k, s, width);
    Window* w = NewWindow(parent, k, static_cast<int>(nID), std::string(text), s | style);
    if (width > 0) w->rect.right = w->rect.left + width;
    return Attach(w->hwnd());
}

BOOL CWnd::DestroyWindow() {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return FALSE;
    Destroy(w);
    m_hWnd = nullptr;
    return TRUE;
}

// Setting text moves the caret to 0. Single-line edits send EN_UPDATE, then EN_CHANGE. The handle
// is looked up again between the two because the EN_UPDATE handler may destroy the control.
// Multi-line edits send nothing.
void CWnd::SetWindowText(std::string_view text) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    w->text = std::string(text);
    if (w->kind == Kind::Edit) {
        w->selStart = w->selEnd = 0;
        // Single-line edits notify a text set by the program too.
        if ((w->style & ES_MULTILINE) == 0) {
            NotifyCommand(w, EN_UPDATE);
            if (Window* again = Lookup(m_hWnd)) NotifyCommand(again, EN_CHANGE);
        }
    }
}

std::string CWnd::GetWindowText() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? std::string() : w->text;
}

// Returns the length of the copied text.
int CWnd::GetWindowText(std::string& text) const {
    text = GetWindowText();
    return static_cast<int>(text.size());
}

int CWnd::GetWindowTextLength() const { return static_cast<int>(GetWindowText().size()); }

CWnd* CWnd::GetDlgItem(int nID) const { return FromHandle(zv::ui::GetDlgItem(m_hWnd, nID)); }

int CWnd::GetDlgCtrlID() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : w->id;
}

void CWnd::SetDlgItemText(int nID, std::string_view text) {
    if (CWnd* c = GetDlgItem(nID)) c->SetWindowText(text);
}

std::string CWnd::GetDlgItemText(int nID) const {
    CWnd* c = GetDlgItem(nID);
    return c == nullptr ? std::string() : c->GetWindowText();
}

// Accepts decimal with optional spaces or tabs around it. " 42 " gives 42. Signed "-5" gives
// 0xFFFFFFFB. Unsigned "-5" or "4294967296" gives 0. A real "0" also returns 0, so only
// pTranslated tells success from failure.
UINT CWnd::GetDlgItemInt(int nID, BOOL* pTranslated, BOOL bSigned) const {
    if (pTranslated != nullptr) *pTranslated = FALSE;
    CWnd* c = GetDlgItem(nID);
    if (c == nullptr) return 0;
    std::string text = c->GetWindowText();
    const char* p = text.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || (!bSigned && *p == '-')) return 0;
    char* end = nullptr;
    // errno is cleared so an ERANGE afterwards can only come from this strtoll call.
    errno = 0;
    long long v = std::strtoll(p, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    if (*end != '\0' || errno == ERANGE) return 0;
    // Range is checked against 32-bit limits, even though strtoll parses into long long.
    if (bSigned ? (v < INT32_MIN || v > INT32_MAX) : (v < 0 || v > UINT32_MAX)) return 0;
    if (pTranslated != nullptr) *pTranslated = TRUE;
    return static_cast<UINT>(v);
}

// In signed mode the bits are printed as int, so 4294967295 becomes "-1". Sixteen bytes hold the
// longest form, "-2147483648", plus its terminator.
void CWnd::SetDlgItemInt(int nID, UINT value, BOOL bSigned) {
    char buf[16];
    if (bSigned)
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(value));
    else
        std::snprintf(buf, sizeof buf, "%u", value);
    SetDlgItemText(nID, buf);
}

void CWnd::CheckDlgButton(int nID, UINT check) {
    // Stores the state directly, with no notification.
    if (Window* c = Lookup(zv::ui::GetDlgItem(m_hWnd, nID))) c->check = static_cast<int>(check);
}

UINT CWnd::IsDlgButtonChecked(int nID) const {
    Window* c = Lookup(zv::ui::GetDlgItem(m_hWnd, nID));
    return c == nullptr ? 0 : static_cast<UINT>(c->check);
}

// Only direct children are touched. For range 10..12 with checkId 11, control 11 gets 1 and 10 and
// 12 get 0. A checkId outside the range clears them all.
void CWnd::CheckRadioButton(int firstId, int lastId, int checkId) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    for (auto& c : w->children)
        if (c->id >= firstId && c->id <= lastId) c->check = c->id == checkId ? 1 : 0;
}

// Returns the first checked child in creation order, or 0 if none is checked.
int CWnd::GetCheckedRadioButton(int firstId, int lastId) const {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return 0;
    for (auto& c : w->children)
        if (c->id >= firstId && c->id <= lastId && c->check != 0) return c->id;
    return 0;
}

BOOL CWnd::EnableWindow(BOOL enable) { return zv::ui::EnableWindow(m_hWnd, enable); }

BOOL CWnd::IsWindowEnabled() const {
    Window* w = Lookup(m_hWnd);
    return w != nullptr && (w->style & WS_DISABLED) == 0;
}

// Any command other than SW_HIDE shows the window. Returns the previous visibility of this window
// alone.
BOOL CWnd::ShowWindow(int nCmdShow) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return FALSE;
    BOOL was = (w->style & WS_VISIBLE) != 0;
    if (nCmdShow == SW_HIDE)
        w->style &= ~WS_VISIBLE;
    else
        w->style |= WS_VISIBLE;
    return was;
}

BOOL CWnd::IsWindowVisible() const {
    // Visible means this window and every parent are.
    for (Window* w = Lookup(m_hWnd); w != nullptr; w = w->parent)
        if ((w->style & WS_VISIBLE) == 0) return FALSE;
    // With an unknown handle the loop above never runs, so this check is what makes a stale handle
    // read as not visible.
    return m_hWnd != nullptr && Lookup(m_hWnd) != nullptr;
}

CWnd* CWnd::SetFocus() { return FromHandle(zv::ui::SetFocus(m_hWnd)); }

CWnd* CWnd::GetFocus() { return FromHandle(zv::ui::GetFocus()); }

DWORD CWnd::GetStyle() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : w->style;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return FALSE;
    // remove is applied before add, so a bit given in both ends up set.
    w->style = (w->style & ~remove) | add;
    return TRUE;
}

CWnd* CWnd::GetParent() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr || w->parent == nullptr ? nullptr : FromHandle(w->parent->hwnd());
}

// Coordinates are relative to the parent, as GetWindowRect assumes. Negative sizes clamp to 0, and
// the repaint flag is ignored.
void CWnd::MoveWindow(int x, int y, int width, int height, BOOL) {
    if (Window* w = Lookup(m_hWnd)) w->rect = RECT{x, y, x + std::max(0, width), y + std::max(0, height)};
}

// Only the size is kept: {10,20,110,40} gives {0,0,100,20}.
void CWnd::GetClientRect(RECT* rect) const {
    if (rect == nullptr) return;
    Window* w = Lookup(m_hWnd);
    *rect = w == nullptr ? RECT{0, 0, 0, 0} : RECT{0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
}

void CWnd::GetWindowRect(RECT* rect) const {
    if (rect == nullptr) return;
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) {
        *rect = RECT{0, 0, 0, 0};
        return;
    }
    // Screen coordinates: the offsets of every parent added up.
    RECT r = w->rect;
    // A child at {5,5,105,25} in a dialog at {100,50,...} reports {105,55,205,75}.
    for (Window* p = w->parent; p != nullptr; p = p->parent) {
        r.left += p->rect.left;
        r.right += p->rect.left;
        r.top += p->rect.top;
        r.bottom += p->rect.top;
    }
    *rect = r;
}

// Fixed-width metrics: 5 characters measure 5 * kAverageCharWidth. The window is ignored.
int GetTextWidth(HWND, std::string_view text) { return static_cast<int>(text.size()) * kAverageCharWidth; }

int GetAverageCharWidth(HWND) { return kAverageCharWidth; }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return zv::ui::SendMessage(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return zv::ui::PostMessage(m_hWnd, message, wParam, lParam);
}

// Records only the ID and period; nothing fires by itself. FireTimer and FireTimers deliver
// WM_TIMER. Setting an existing ID replaces its period.
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return 0;
    w->timers[nIDEvent] = nElapse;
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    Window* w = Lookup(m_hWnd);
    return w != nullptr && w->timers.erase(nIDEvent) == 1;
}

// A null caption becomes "Error".
int CWnd::MessageBox(LPCTSTR text, LPCTSTR caption, UINT type) {
    return zv::ui::MessageBox(m_hWnd, text, caption != nullptr ? caption : "Error", type);
}

// The current message triple is saved and restored around dispatch, so a nested SendMessage made
// by a handler does not change what Default() sees afterwards.
LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    UINT m = m_currentMessage;
    WPARAM wp = m_currentWParam;
    LPARAM lp = m_currentLParam;
    WindowAccess::SetCurrent(*this, message, wParam, lParam);
    LRESULT result = 0;
    if (!OnWndMsg(message, wParam, lParam, &result)) result = DefWindowProc(message, wParam, lParam);
    WindowAccess::SetCurrent(*this, m, wp, lp);
    return result;
}

LRESULT CWnd::Default() { return DefWindowProc(m_currentMessage, m_currentWParam, m_currentLParam); }

void CWnd::OnClose() { Default(); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : DefaultProc(w, message, wParam, lParam);
}

// WM_COMMAND reports 1 when handled. WM_NOTIFY reports what the handler stored. Other messages
// match map entries with code 0 and ID 0, and only lwl handlers give their return value. FALSE
// sends the message on to DefWindowProc.
BOOL CWnd::OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND) {
        if (!OnCommand(wParam, lParam)) return FALSE;
        *pResult = 1;
        return TRUE;
    }
    if (message == WM_NOTIFY) {
        LRESULT r = 0;
        if (!OnNotify(wParam, lParam, &r)) return FALSE;
        *pResult = r;
        return TRUE;
    }
    const MessageMapEntry* e = FindEntry(message, 0, 0);
    if (e == nullptr) return FALSE;
    *pResult = CallEntry(*e, 0, wParam, lParam, nullptr);
    if (e->sig != MsgSig::lwl) *pResult = 0;
    return TRUE;
}

// Reflection: the child's own map is searched under WM_REFLECT_BASE plus the message, with ID 0
// and the notification code in the low word. Commands carry no pExtra, so notify-style entries
// cannot match them. Returning TRUE stops the parent's own handling.
BOOL CWnd::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    if (message == WM_COMMAND)
        return OnCmdMsg(0, static_cast<int>(MAKELONG(HIWORD(wParam), WM_REFLECT_BASE + WM_COMMAND)), nullptr,
                        nullptr);
    if (message == WM_NOTIFY) {
        auto* hdr = reinterpret_cast<NMHDR*>(lParam);
        AFX_NOTIFY notify{pResult, hdr};
        return OnCmdMsg(0, static_cast<int>(MAKELONG(static_cast<unsigned>(hdr->code), WM_REFLECT_BASE + WM_NOTIFY)),
                        &notify, nullptr);
    }
    return FALSE;
}

namespace {
// The object attached to a control (only attached objects have maps to reflect to).
CWnd* AttachedObject(HWND h) {
    // Unattached windows, whose only objects are wrappers, have no handlers to reflect to.
    Window* w = Lookup(h);
    return w == nullptr ? nullptr : w->attached;
}
}  // namespace

// A non-zero lParam marks a control notification. While the thread's lockout equals this window,
// these notifications are swallowed as handled. Otherwise the control's attached object gets first
// chance via reflection, and then this map is searched with the control ID and code.
BOOL CWnd::OnCommand(WPARAM wParam, LPARAM lParam) {
    UINT nID = LOWORD(wParam);
    int nCode = HIWORD(wParam);
    HWND hCtrl = ULongToHandle(static_cast<std::uint32_t>(lParam));
    if (hCtrl != nullptr) {
        if (State().lockout == m_hWnd) return TRUE;  // UpdateData is running: notifications are dropped
        if (CWnd* child = AttachedObject(hCtrl); child != nullptr && child != this) {
            LRESULT r = 0;
            if (child->OnChildNotify(WM_COMMAND, wParam, lParam, &r)) return TRUE;
        }
    } else {
        nCode = CN_COMMAND;  // menus and accelerators
    }
    return OnCmdMsg(nID, nCode, nullptr, nullptr);
}

// Follows the same order as OnCommand: lockout, then reflection, then this map keyed by idFrom and
// WM_NOTIFY/code. A null header is left unhandled.
BOOL CWnd::OnNotify(WPARAM, LPARAM lParam, LRESULT* pResult) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr == nullptr) return FALSE;
    if (State().lockout == m_hWnd) return TRUE;
    if (CWnd* child = AttachedObject(hdr->hwndFrom); child != nullptr && child != this) {
        if (child->OnChildNotify(WM_NOTIFY, 0, lParam, pResult)) return TRUE;
    }
    AFX_NOTIFY notify{pResult, hdr};
    return OnCmdMsg(static_cast<UINT>(hdr->idFrom),
                    static_cast<int>(MAKELONG(static_cast<unsigned>(hdr->code), WM_NOTIFY)), &notify, nullptr);
}

// ---- Handle-level calls ------------------------------------------------------------------------------------------

BOOL IsWindow(HWND hWnd) { return Lookup(hWnd) != nullptr; }

// Synchronous. Returns 0 for an unknown or foreign-thread handle, and a window with no attached
// object gets only DefaultProc.
LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* w = Lookup(hWnd);
    if (w == nullptr) return 0;
    if (w->attached != nullptr) return w->attached->WindowProc(message, wParam, lParam);
    return DefaultProc(w, message, wParam, lParam);
}

// Reads the table directly rather than calling Lookup, so any thread can post. Copying the queue's
// shared_ptr under the table lock keeps the queue alive after the lock is dropped, even if the
// window is retired. Waiters are woken after the queue lock is released.
BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<PostQueue> queue;
    {
        HandleTable& t = Handles();
        std::lock_guard lock(t.mutex);
        auto it = t.windows.find(HandleToULong(hWnd));
        if (it == t.windows.end()) return FALSE;
        queue = it->second->queue;
    }
    {
        std::lock_guard lock(queue->mutex);
        queue->messages.push_back({hWnd, message, wParam, lParam});
    }
    queue->ready.notify_all();
    return TRUE;
}

// Each message is taken under the lock and sent without it, so handlers can post more. Those are
// delivered in the same call, since the loop runs until the queue is empty. Returns the number
// delivered.
int PumpMessages() {
    PostQueue& q = *State().queue;
    int delivered = 0;
    for (;;) {
        PostQueue::Posted m;
        {
            std::lock_guard lock(q.mutex);
            if (q.messages.empty()) break;
            m = q.messages.front();
            q.messages.pop_front();
        }
        // A message for a window that has gone since it was posted is dropped.
        if (IsWindow(m.hwnd)) {
            SendMessage(m.hwnd, m.message, m.wParam, m.lParam);
            ++delivered;
        }
    }
    return delivered;
}

// Negative timeouts wait 0 ms. The predicate guards against spurious wakeups. On timeout the pump
// finds nothing and returns 0.
int WaitAndPumpMessages(int timeoutMs) {
    PostQueue& q = *State().queue;
    {
        std::unique_lock lock(q.mutex);
        q.ready.wait_for(lock, std::chrono::milliseconds(std::max(0, timeoutMs)),
                         [&q] { return !q.messages.empty(); });
    }
    return PumpMessages();
}

HWND GetFocus() {
    ThreadState& st = State();
    // A focus handle that no longer resolves is cleared here.
    if (Lookup(st.focus) == nullptr) st.focus = nullptr;
    return st.focus;
}

// Null clears the focus. An unknown handle leaves the focus unchanged and returns null. No focus
// messages are sent.
HWND SetFocus(HWND hWnd) {
    HWND previous = GetFocus();
    if (hWnd != nullptr && Lookup(hWnd) == nullptr) return nullptr;
    State().focus = hWnd;
    return previous;
}

HWND GetActiveWindow() {
    ThreadState& st = State();
    if (Lookup(st.active) == nullptr) st.active = nullptr;
    return st.active;
}

// Unlike SetFocus, the handle is validated before the previous value is read.
HWND SetActiveWindow(HWND hWnd) {
    if (hWnd != nullptr && Lookup(hWnd) == nullptr) return nullptr;
    HWND previous = GetActiveWindow();
    State().active = hWnd;
    return previous;
}

// Any depth counts, but a window is not its own child.
BOOL IsChild(HWND parent, HWND child) {
    Window* p = Lookup(parent);
    Window* c = Lookup(child);
    if (p == nullptr || c == nullptr) return FALSE;
    for (Window* w = c->parent; w != nullptr; w = w->parent)
        if (w == p) return TRUE;
    return FALSE;
}

// The owner is reported only while it still resolves.
HWND GetWindowOwner(HWND hWnd) {
    Window* w = Lookup(hWnd);
    return w != nullptr && Lookup(w->owner) != nullptr ? w->owner : nullptr;
}

// Searches direct children only and returns the first with the ID.
HWND GetDlgItem(HWND hDlg, int nID) {
    Window* w = Lookup(hDlg);
    if (w == nullptr) return nullptr;
    for (auto& c : w->children)
        if (c->id == nID) return c->hwnd();
    return nullptr;
}

// Returns the previous disabled state, and sends no message.
BOOL EnableWindow(HWND hWnd, BOOL enable) {
    Window* w = Lookup(hWnd);
    if (w == nullptr) return FALSE;
    BOOL wasDisabled = (w->style & WS_DISABLED) != 0;
    if (enable)
        w->style &= ~WS_DISABLED;
    else
        w->style |= WS_DISABLED;
    return wasDisabled;
}

int GetWindowTextLength(HWND hWnd) {
    Window* w = Lookup(hWnd);
    return w == nullptr ? 0 : static_cast<int>(w->text.size());
}

// Only records the flag and the result; the dialog stays alive here.
BOOL EndDialog(HWND hDlg, INT_PTR result) {
    Window* w = Lookup(hDlg);
    if (w == nullptr) return FALSE;
    w->modalEnded = true;
    w->modalResult = result;
    return TRUE;
}

// Only armed IDs fire. WM_TIMER goes out synchronously with the ID in wParam.
BOOL FireTimer(HWND hWnd, UINT_PTR id) {
    Window* w = Lookup(hWnd);
    if (w == nullptr || w->timers.count(id) == 0) return FALSE;
    SendMessage(hWnd, WM_TIMER, id, 0);
    return TRUE;
}

namespace {
// Collects in pre-order: the window's own timers first, then each child's.
void CollectTimers(const Window* w, std::vector<std::pair<HWND, UINT_PTR>>& out) {
    for (const auto& [id, period] : w->timers) out.emplace_back(w->hwnd(), id);
    for (const auto& c : w->children) CollectTimers(c.get(), out);
}
}  // namespace

// Counts timers on the window and all its descendants.
int ArmedTimerCount(HWND hWnd) {
    Window* w = Lookup(hWnd);
    if (w == nullptr) return 0;
    std::vector<std::pair<HWND, UINT_PTR>> all;
    CollectTimers(w, all);
    return static_cast<int>(all.size());
}

// The snapshot is taken first because handlers may kill timers or destroy windows. FireTimer
// re-checks each entry, so those are skipped and not counted. Each armed timer fires at most once
// per call.
int FireTimers(HWND hWnd) {
    Window* w = Lookup(hWnd);
    if (w == nullptr) return 0;
    std::vector<std::pair<HWND, UINT_PTR>> all;
    CollectTimers(w, all);
    int fired = 0;
    for (auto& [h, id] : all)
        if (FireTimer(h, id)) ++fired;
    return fired;
}

}  // namespace zv::ui
