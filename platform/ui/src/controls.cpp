// Control kinds, the wrappers of each kind, and the controls' own operations.
#include "window_impl.h"

#include <ui/controls.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

namespace zv::ui {

// ---- Kinds -------------------------------------------------------------------------------------------------------

namespace {

// Maps a kind name from a template to its Kind and the style bits that kind adds.
struct KindRow {
    const char* name;
    Kind kind;
    DWORD style;  // besides WS_CHILD | WS_VISIBLE
};

// One row per control kind a template can name.
constexpr KindRow kKinds[] = {
    {"static", Kind::Static, 0},
    {"edit", Kind::Edit, WS_TABSTOP},
    {"button", Kind::PushButton, WS_TABSTOP | BS_PUSHBUTTON},
    {"check", Kind::Check, WS_TABSTOP | BS_AUTOCHECKBOX},
    {"radio", Kind::Radio, BS_AUTORADIOBUTTON},
    {"combo", Kind::Combo, WS_TABSTOP},
    {"list", Kind::List, WS_TABSTOP},
    {"tree", Kind::Tree, WS_TABSTOP},
    {"spin", Kind::Spin, 0},
    {"progress", Kind::Progress, 0},
    {"listview", Kind::ListView, WS_TABSTOP | LVS_REPORT},
    {"toolbar", Kind::ToolBar, 0},
    {"dialog", Kind::Dialog, 0},
};

// add is ORed in after remove has been cleared, so a flag can replace bits as well as set them.
// For example, "hidden" only clears WS_VISIBLE, and "default" clears the button type bits before
// setting BS_DEFPUSHBUTTON.
struct FlagRow {
    const char* name;
    DWORD add;
    DWORD remove;
};

// Flags after '+' in a kind; style bits are read by the kinds they belong to.
constexpr FlagRow kFlags[] = {
    {"disabled", WS_DISABLED, 0},
    {"hidden", 0, WS_VISIBLE},
    {"group", WS_GROUP, 0},
    {"default", BS_DEFPUSHBUTTON, BS_TYPEMASK},
    {"readonly", ES_READONLY, 0},
    {"password", ES_PASSWORD, 0},
    {"multiline", ES_MULTILINE, 0},
    {"multisel", LBS_MULTIPLESEL, 0},
    {"wrap", UDS_WRAP, 0},
    {"setbuddyint", UDS_SETBUDDYINT, 0},
    {"autobuddy", UDS_AUTOBUDDY, 0},
    {"singlesel", LVS_SINGLESEL, 0},
    {"editlabels", LVS_EDITLABELS, 0},
};

}  // namespace

// This overload parses the spec the same way and throws the width away.
void ParseKind(std::string_view spec, Kind& kind, DWORD& style) {
    int width = 0;
    ParseKind(spec, kind, style, width);
}

// The text before the first '+' picks the kind, without regard to case. Each later '+' piece is a
// flag, and unknown bases or flags are ignored. For example, "button+default+w120" gives
// PushButton with WS_CHILD, WS_VISIBLE, WS_TABSTOP and BS_DEFPUSHBUTTON, and a width of 120.
void ParseKind(std::string_view spec, Kind& kind, DWORD& style, int& width) {
    width = 0;
    std::string_view base = spec.substr(0, spec.find('+'));
    kind = Kind::Generic;
    style = WS_CHILD | WS_VISIBLE;
    for (const KindRow& r : kKinds)
        if (EqualsNoCase(base, r.name)) {
            kind = r.kind;
            style |= r.style;
        }
    // pos is the index of the '+' before the flag being read, or the spec's size when there are no
    // flags.
    std::size_t pos = base.size();
    while (pos < spec.size()) {
        std::size_t next = spec.find('+', pos + 1);
        std::string_view flag = spec.substr(pos + 1, next == std::string_view::npos ? next : next - pos - 1);
        // A width flag is 'w' or 'W' followed by one to five digits. The limit of six characters
        // keeps std::stoi within int, and a lone "w" is not a width.
        if (flag.size() > 1 && (flag[0] == 'w' || flag[0] == 'W') &&
            flag.find_first_not_of("0123456789", 1) == std::string_view::npos && flag.size() <= 6)
            width = std::stoi(std::string(flag.substr(1)));
        // sort sets CBS_SORT for a combo box and LBS_SORT for every other kind.
        if (EqualsNoCase(flag, "sort"))
            style |= kind == Kind::Combo ? CBS_SORT : LBS_SORT;
        // Flags are applied in the order they are written, so a later flag's remove can undo bits
        // that an earlier flag added.
        for (const FlagRow& f : kFlags)
            if (EqualsNoCase(flag, f.name)) style = (style & ~f.remove) | f.add;
        pos = next == std::string_view::npos ? spec.size() : next;
    }
}

// Push buttons, check boxes and radio buttons share CButton. Dialog and Generic, and any kind not
// listed, get a plain CWnd.
std::unique_ptr<CWnd> MakeWrapper(Kind kind) {
    switch (kind) {
    case Kind::Static: return std::make_unique<CStatic>();
    case Kind::Edit: return std::make_unique<CEdit>();
    case Kind::PushButton:
    case Kind::Check:
    case Kind::Radio: return std::make_unique<CButton>();
    case Kind::Combo: return std::make_unique<CComboBox>();
    case Kind::List: return std::make_unique<CListBox>();
    case Kind::Tree: return std::make_unique<CTreeCtrl>();
    case Kind::Spin: return std::make_unique<CSpinButtonCtrl>();
    case Kind::Progress: return std::make_unique<CProgressCtrl>();
    case Kind::ListView: return std::make_unique<CListCtrl>();
    case Kind::ToolBar: return std::make_unique<CToolBarCtrl>();
    case Kind::Dialog:
    case Kind::Generic: break;
    }
    return std::make_unique<CWnd>();
}

// ---- Edit --------------------------------------------------------------------------------------------------------

void CEdit::LimitText(int nChars) {
    // A limit of zero or less is stored as INT_MAX, which means no limit.
    if (Window* w = Lookup(m_hWnd)) w->limit = nChars <= 0 ? INT_MAX : nChars;
}

// Returns 0 when the window no longer exists.
UINT CEdit::GetLimitText() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : static_cast<UINT>(w->limit);
}

// When nEnd is -1 or past the end, the end of the text is used. Reversed bounds are swapped. For
// example, with 5 characters, SetSel(4, 2) selects 2 to 4 and SetSel(3, -1) selects 3 to 5.
void CEdit::SetSel(int nStart, int nEnd, BOOL) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    int len = static_cast<int>(w->text.size());
    if (nStart < 0) {  // -1: no selection, the caret stays
        w->selStart = w->selEnd;
        return;
    }
    // Only nEnd can be -1 or out of range here. nStart is known to be at least 0, so it needs
    // capping at len only.
    if (nEnd < 0 || nEnd > len) nEnd = len;
    nStart = std::min(nStart, len);
    w->selStart = std::min(nStart, nEnd);
    w->selEnd = std::max(nStart, nEnd);
}

void CEdit::GetSel(int& nStart, int& nEnd) const {
    Window* w = Lookup(m_hWnd);
    nStart = w == nullptr ? 0 : w->selStart;
    nEnd = w == nullptr ? 0 : w->selEnd;
}

void CEdit::ReplaceSel(std::string_view text, BOOL) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    int len = static_cast<int>(w->text.size());
    // The stored selection is clamped again because the text may have changed since it was set. b
    // is clamped to no less than a, so the range is never negative.
    int a = std::clamp(w->selStart, 0, len), b = std::clamp(w->selEnd, a, len);
    w->text.replace(static_cast<std::size_t>(a), static_cast<std::size_t>(b - a), text);
    // The caret lands right after the inserted text, with nothing selected.
    w->selStart = w->selEnd = a + static_cast<int>(text.size());
    // EN_UPDATE is sent before EN_CHANGE. The window is looked up again between the two because
    // the first handler may destroy it.
    NotifyCommand(w, EN_UPDATE);
    if (Window* again = Lookup(m_hWnd)) NotifyCommand(again, EN_CHANGE);
}

// ModifyStyle takes the bits to remove, then the bits to add.
BOOL CEdit::SetReadOnly(BOOL bReadOnly) { return ModifyStyle(bReadOnly ? 0 : ES_READONLY, bReadOnly ? ES_READONLY : 0); }

// ---- Buttons -----------------------------------------------------------------------------------------------------

BOOL CButton::Create(std::string_view text, DWORD style, CWnd* pParent, UINT nID) {
    // The kind name is chosen from the button type bits, so check and radio buttons get the same
    // kinds as the template names "check" and "radio".
    const char* kind = "button";
    if ((style & BS_TYPEMASK) == BS_AUTOCHECKBOX) kind = "check";
    if ((style & BS_TYPEMASK) == BS_AUTORADIOBUTTON) kind = "radio";
    return CreateControl(kind, text, style, pParent, nID);
}

int CButton::GetCheck() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : w->check;
}

void CButton::SetCheck(int nCheck) {
    if (Window* w = Lookup(m_hWnd)) w->check = nCheck;
}

// The low byte of the style holds the button type and the BS_ bits.
UINT CButton::GetButtonStyle() const { return GetStyle() & 0xFF; }

// The whole low byte is replaced with the low byte of nStyle.
void CButton::SetButtonStyle(UINT nStyle, BOOL) { ModifyStyle(0xFF, nStyle & 0xFF); }

// ---- Combo and list boxes (one implementation over the window's items) -------------------------------------------

namespace {

// Without the sort style, the item is appended. With it, the item goes before the first item that
// compares greater, ignoring case, so equal texts land after the existing ones. For example,
// adding banana to apple, Cherry puts it at index 1.
int AddItem(Window* w, std::string_view text, DWORD sortStyle) {
    if (w == nullptr) return CB_ERR;
    std::size_t at = w->items.size();
    if ((w->style & sortStyle) != 0) {
        at = 0;
        while (at < w->items.size()) {
            const std::string& t = w->items[at].text;
            std::string a(t), b(text);
            std::transform(a.begin(), a.end(), a.begin(), [](unsigned char c) { return std::tolower(c); });
            std::transform(b.begin(), b.end(), b.begin(), [](unsigned char c) { return std::tolower(c); });
            if (a > b) break;
            ++at;
        }
    }
    w->items.insert(w->items.begin() + static_cast<std::ptrdiff_t>(at), ListItem{std::string(text), 0, false});
    // The current selection is shifted so that it still points at the same item after the insert.
    if (w->curSel >= static_cast<int>(at)) ++w->curSel;
    return static_cast<int>(at);
}

// An index below 0 appends, and an index past the end fails. The sort style is ignored here.
int InsertItem(Window* w, int index, std::string_view text) {
    if (w == nullptr) return CB_ERR;
    if (index < 0) index = static_cast<int>(w->items.size());
    if (index > static_cast<int>(w->items.size())) return CB_ERR;
    w->items.insert(w->items.begin() + index, ListItem{std::string(text), 0, false});
    if (w->curSel >= index) ++w->curSel;
    return index;
}

// Returns the number of items left. Deleting the selected item clears the selection, and a
// selection after it moves down by one.
int DeleteItem(Window* w, UINT index) {
    if (w == nullptr || index >= w->items.size()) return CB_ERR;
    w->items.erase(w->items.begin() + static_cast<std::ptrdiff_t>(index));
    int i = static_cast<int>(index);
    if (w->curSel == i)
        w->curSel = -1;
    else if (w->curSel > i)
        --w->curSel;
    return static_cast<int>(w->items.size());
}

bool InRange(const Window* w, int index) {
    return w != nullptr && index >= 0 && index < static_cast<int>(w->items.size());
}

// An index out of range, including -1, clears the selection and, for a combo box, its edit text.
// It returns CB_ERR even for -1. A combo box's text always mirrors the selected item.
int SelectIndex(Window* w, int index) {
    if (w == nullptr) return CB_ERR;
    if (!InRange(w, index)) {
        w->curSel = -1;
        if (w->kind == Kind::Combo) w->text.clear();
        return CB_ERR;
    }
    w->curSel = index;
    if (w->kind == Kind::Combo) w->text = w->items[static_cast<std::size_t>(index)].text;
    return index;
}

// The search starts after start and wraps around, so each item is tested once, ignoring case. For
// example, with 3 items and start 1, the order is 2, 0, 1. A start of -1 or out of range begins at
// 0.
int FindItem(const Window* w, int start, std::string_view text, bool exact) {
    if (w == nullptr || w->items.empty()) return CB_ERR;
    int n = static_cast<int>(w->items.size());
    int first = (start < 0 || start >= n) ? 0 : start + 1;
    for (int k = 0; k < n; ++k) {
        int i = (first + k) % n;
        const std::string& t = w->items[static_cast<std::size_t>(i)].text;
        if (exact ? EqualsNoCase(t, text) : StartsWithNoCase(t, text)) return i;
    }
    return CB_ERR;
}

// Returns the text's length, or CB_ERR when the index is out of range.
int ItemText(const Window* w, int index, std::string& text) {
    if (!InRange(w, index)) return CB_ERR;
    text = w->items[static_cast<std::size_t>(index)].text;
    return static_cast<int>(text.size());
}

}  // namespace

int CComboBox::AddString(std::string_view text) { return AddItem(Lookup(m_hWnd), text, CBS_SORT); }
int CComboBox::InsertString(int index, std::string_view text) { return InsertItem(Lookup(m_hWnd), index, text); }
int CComboBox::DeleteString(UINT index) { return DeleteItem(Lookup(m_hWnd), index); }
// Unlike a list box, a combo box also clears its edit text on reset.
void CComboBox::ResetContent() {
    if (Window* w = Lookup(m_hWnd)) {
        w->items.clear();
        w->curSel = -1;
        w->text.clear();
    }
}
int CComboBox::GetCount() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? CB_ERR : static_cast<int>(w->items.size());
}
int CComboBox::GetCurSel() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? CB_ERR : w->curSel;
}
int CComboBox::SetCurSel(int index) { return SelectIndex(Lookup(m_hWnd), index); }
int CComboBox::GetLBText(int index, std::string& text) const { return ItemText(Lookup(m_hWnd), index, text); }
// An index out of range gives an empty string.
std::string CComboBox::GetLBText(int index) const {
    std::string t;
    GetLBText(index, t);
    return t;
}
// The length is found by copying the item's text.
int CComboBox::GetLBTextLen(int index) const {
    std::string t;
    return ItemText(Lookup(m_hWnd), index, t);
}
int CComboBox::SetItemData(int index, DWORD_PTR data) {
    Window* w = Lookup(m_hWnd);
    if (!InRange(w, index)) return CB_ERR;
    w->items[static_cast<std::size_t>(index)].data = data;
    return 0;
}
// An index out of range returns CB_ERR converted to DWORD_PTR, not 0.
DWORD_PTR CComboBox::GetItemData(int index) const {
    Window* w = Lookup(m_hWnd);
    return InRange(w, index) ? w->items[static_cast<std::size_t>(index)].data : static_cast<DWORD_PTR>(CB_ERR);
}
int CComboBox::FindString(int start, std::string_view prefix) const {
    return FindItem(Lookup(m_hWnd), start, prefix, false);
}
int CComboBox::FindStringExact(int start, std::string_view text) const {
    return FindItem(Lookup(m_hWnd), start, text, true);
}
// Selects the first prefix match found after start. If nothing matches, the selection is left
// unchanged.
int CComboBox::SelectString(int start, std::string_view prefix) {
    int i = FindString(start, prefix);
    return i == CB_ERR ? CB_ERR : SetCurSel(i);
}
// As with edits, a limit of zero or less means no limit. Returns FALSE only when the window no
// longer exists.
BOOL CComboBox::LimitText(int nMaxChars) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return FALSE;
    w->limit = nMaxChars <= 0 ? INT_MAX : nMaxChars;
    return TRUE;
}

int CListBox::AddString(std::string_view text) { return AddItem(Lookup(m_hWnd), text, LBS_SORT); }
int CListBox::InsertString(int index, std::string_view text) { return InsertItem(Lookup(m_hWnd), index, text); }
int CListBox::DeleteString(UINT index) { return DeleteItem(Lookup(m_hWnd), index); }
// The selected flags of multi-select items go away with the items. The window text is not touched.
void CListBox::ResetContent() {
    if (Window* w = Lookup(m_hWnd)) {
        w->items.clear();
        w->curSel = -1;
    }
}
int CListBox::GetCount() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? LB_ERR : static_cast<int>(w->items.size());
}
int CListBox::GetCurSel() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? LB_ERR : w->curSel;
}
int CListBox::SetCurSel(int index) { return SelectIndex(Lookup(m_hWnd), index); }
int CListBox::GetText(int index, std::string& text) const { return ItemText(Lookup(m_hWnd), index, text); }
std::string CListBox::GetText(int index) const {
    std::string t;
    GetText(index, t);
    return t;
}
int CListBox::GetTextLen(int index) const {
    std::string t;
    return ItemText(Lookup(m_hWnd), index, t);
}
int CListBox::SetItemData(int index, DWORD_PTR data) {
    Window* w = Lookup(m_hWnd);
    if (!InRange(w, index)) return LB_ERR;
    w->items[static_cast<std::size_t>(index)].data = data;
    return 0;
}
DWORD_PTR CListBox::GetItemData(int index) const {
    Window* w = Lookup(m_hWnd);
    return InRange(w, index) ? w->items[static_cast<std::size_t>(index)].data : static_cast<DWORD_PTR>(LB_ERR);
}
int CListBox::FindString(int start, std::string_view prefix) const {
    return FindItem(Lookup(m_hWnd), start, prefix, false);
}
int CListBox::FindStringExact(int start, std::string_view text) const {
    return FindItem(Lookup(m_hWnd), start, text, true);
}
int CListBox::SelectString(int start, std::string_view prefix) {
    int i = FindString(start, prefix);
    return i == LB_ERR ? LB_ERR : SetCurSel(i);
}

namespace {
// With either multiple-selection style, each item's selected flag is the selection and curSel is
// only the caret. Single-selection lists use curSel alone.
bool MultiSelect(const Window* w) { return (w->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0; }
}  // namespace

// Returns 1 or 0 for whether the item is selected, or LB_ERR for an index out of range.
int CListBox::GetSel(int index) const {
    Window* w = Lookup(m_hWnd);
    if (!InRange(w, index)) return LB_ERR;
    return MultiSelect(w) ? (w->items[static_cast<std::size_t>(index)].selected ? 1 : 0) : (w->curSel == index);
}

// Works only for multiple-selection lists. An index of -1 sets every item and leaves the caret
// alone, while a single index also moves the caret to it.
int CListBox::SetSel(int index, BOOL bSelect) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !MultiSelect(w)) return LB_ERR;
    if (index == -1) {
        for (auto& item : w->items) item.selected = bSelect != 0;
        return 0;
    }
    if (!InRange(w, index)) return LB_ERR;
    w->items[static_cast<std::size_t>(index)].selected = bSelect != 0;
    w->curSel = index;  // the caret
    return 0;
}

// Returns LB_ERR for single-selection lists, because they have no per-item flags to count.
int CListBox::GetSelCount() const {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !MultiSelect(w)) return LB_ERR;
    return static_cast<int>(std::count_if(w->items.begin(), w->items.end(), [](auto& i) { return i.selected; }));
}

std::vector<int> CListBox::GetSelItems() const {
    std::vector<int> out;
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !MultiSelect(w)) return out;
    for (std::size_t i = 0; i < w->items.size(); ++i)
        if (w->items[i].selected) out.push_back(static_cast<int>(i));
    return out;
}

// ---- Image lists -------------------------------------------------------------------------------------------------

BOOL CImageList::Create(int, int, UINT, int initial, int) {
    // Only the image count is kept, starting at initial, and a negative initial count is treated
    // as 0. Sizes, flags and growth are ignored.
    count_ = std::max(0, initial);
    return TRUE;
}

BOOL CImageList::Create(UINT, int, int, COLORREF) {
    count_ = 0;
    return TRUE;
}

// Returns the index of the first image added. A negative count adds nothing and still returns the
// current count.
int CImageList::Add(int images) {
    int first = count_;
    count_ += std::max(0, images);
    return first;
}

// Nothing is stored. It only checks that image is non-negative and overlay is from 1 to 15.
BOOL CImageList::SetOverlayImage(int image, int overlay) { return image >= 0 && overlay >= 1 && overlay <= 15; }

// ---- Trees -------------------------------------------------------------------------------------------------------

namespace {

TreeData* TreeOf(HWND h) {
    Window* w = Lookup(h);
    return w == nullptr ? nullptr : w->tree.get();
}

// live holds every item still in this tree. A handle from another tree, an item already deleted,
// or TVI_ROOT all fail.
bool Valid(const TreeData* t, HTREEITEM h) { return t != nullptr && h != nullptr && t->live.count(h) == 1; }

// Selects item (nullptr: nothing) with the platform's two notifications; FALSE when the parent vetoes.
bool DoSelect(Window* w, TreeItem* item, UINT action) {
    TreeData& t = *w->tree;
    TreeItem* old = t.selected;
    // Selecting the item that is already selected sends no notifications.
    if (old == item) return true;
    HWND h = w->hwnd();
    NMTREEVIEW nm{};
    nm.hdr.code = TVN_SELCHANGING;
    nm.action = action;
    // Only the handle and the parameter are filled in. Either side may be null, with a parameter
    // of 0.
    nm.itemOld = TVITEM{TVIF_HANDLE | TVIF_PARAM, old, 0, 0, nullptr, 0, 0, old != nullptr ? old->data : 0};
    nm.itemNew = TVITEM{TVIF_HANDLE | TVIF_PARAM, item, 0, 0, nullptr, 0, 0, item != nullptr ? item->data : 0};
    // A non-zero reply to TVN_SELCHANGING vetoes the change before any state is touched.
    if (NotifyParent(w, nm.hdr) != 0) return false;
    // The handler may have changed the tree; both items must still be there.
    w = Lookup(h);
    if (w == nullptr || !w->tree || (item != nullptr && !Valid(w->tree.get(), item))) return false;
    TreeData& t2 = *w->tree;
    // The old item is unmarked only if the handler left it in the tree.
    if (Valid(&t2, old)) old->state &= ~TVIS_SELECTED;
    t2.selected = item;
    if (item != nullptr) {
        item->state |= TVIS_SELECTED;
        // Every ancestor of the new selection is marked expanded, up to but not including the
        // hidden root.
        for (TreeItem* p = item->parent; p != nullptr && p != &t2.root; p = p->parent) p->state |= TVIS_EXPANDED;
    }
    nm.hdr.code = TVN_SELCHANGED;
    // When the old item is gone, TVN_SELCHANGED carries an empty old item instead of a stale
    // handle.
    if (!Valid(&t2, old)) nm.itemOld = TVITEM{};
    NotifyParent(w, nm.hdr);
    return true;
}

}  // namespace

HTREEITEM CTreeCtrl::InsertItem(std::string_view text, HTREEITEM hParent, HTREEITEM hAfter) {
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, hParent, hAfter);
}

HTREEITEM CTreeCtrl::InsertItem(std::string_view text, int image, int selectedImage, HTREEITEM hParent,
                                HTREEITEM hAfter) {
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, hParent,
                      hAfter);
}

// A null parent or TVI_ROOT means the top level; any other parent must be a live item of this
// tree. TVI_LAST or null appends, and TVI_FIRST puts the item first. TVI_SORT and a sibling handle
// place it as below, and a sibling not under this parent makes the insert fail.
HTREEITEM CTreeCtrl::InsertItem(UINT mask, std::string_view text, int image, int selectedImage, UINT state,
                                UINT stateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hAfter) {
    TreeData* t = TreeOf(m_hWnd);
    if (t == nullptr) return nullptr;
    TreeItem* parent = (hParent == TVI_ROOT || hParent == nullptr) ? &t->root : hParent;
    if (parent != &t->root && !Valid(t, parent)) return nullptr;
    auto& sib = parent->children;
    std::size_t at = sib.size();
    if (hAfter == TVI_FIRST) {
        at = 0;
    } else if (hAfter == TVI_SORT) {
        // TVI_SORT compares case-sensitively, byte by byte, and places the item before the first
        // greater sibling. Equal texts go after the existing ones: for example, inserting b among
        // a, c puts it at index 1.
        at = 0;
        while (at < sib.size() && !(std::string(text) < sib[at]->text)) ++at;
    } else if (hAfter != TVI_LAST && hAfter != nullptr) {
        auto it = std::find_if(sib.begin(), sib.end(), [hAfter](const auto& p) { return p.get() == hAfter; });
        if (it == sib.end()) return nullptr;
        at = static_cast<std::size_t>(it - sib.begin()) + 1;
    }
    auto item = std::make_unique<TreeItem>();
    item->text = (mask & TVIF_TEXT) != 0 ? std::string(text) : std::string();
    if ((mask & TVIF_IMAGE) != 0) item->image = image;
    if ((mask & TVIF_SELECTEDIMAGE) != 0) item->selectedImage = selectedImage;
    // TVIS_SELECTED is stripped, so an item becomes selected only through DoSelect and its
    // notifications.
    if ((mask & TVIF_STATE) != 0) item->state = state & stateMask & ~TVIS_SELECTED;
    if ((mask & TVIF_PARAM) != 0) item->data = lParam;
    item->parent = parent;
    // The parent's children vector owns the item. Its raw pointer is the handle, and it is added
    // to live so that Valid accepts it.
    TreeItem* raw = item.get();
    sib.insert(sib.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
    t->live.insert(raw);
    return raw;
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM hItem) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !w->tree) return FALSE;
    TreeData* t = w->tree.get();
    // TVI_ROOT is handled before the Valid check, because the root is never in live.
    if (hItem == TVI_ROOT) return DeleteAllItems();
    if (!Valid(t, hItem)) return FALSE;
    // When the selection goes with the item, the platform selects the next sibling, else the parent, else the
    // previous sibling.
    TreeItem* newSel = nullptr;
    bool selectionGoes = false;
    // The selection goes if the selected item is hItem or any item below it.
    for (TreeItem* s = t->selected; s != nullptr; s = s->parent)
        if (s == hItem) selectionGoes = true;
    if (selectionGoes) {
        // The replacement is picked before the delete, while hItem's siblings and parent still
        // exist. A top-level item with no siblings leaves newSel null, and nothing is selected
        // afterwards.
        auto& sib = hItem->parent->children;
        auto it = std::find_if(sib.begin(), sib.end(), [hItem](const auto& p) { return p.get() == hItem; });
        if (it + 1 != sib.end())
            newSel = (it + 1)->get();
        else if (hItem->parent != &t->root)
            newSel = hItem->parent;
        else if (it != sib.begin())
            newSel = (it - 1)->get();
    }
    // w is not reused after DeleteTreeSubtree. The window is found again from its handle, and
    // newSel must still be live before it is selected.
    HWND h = m_hWnd;
    DeleteTreeSubtree(w, hItem);
    if (selectionGoes && newSel != nullptr) {
        w = Lookup(h);
        if (w != nullptr && w->tree && Valid(w->tree.get(), newSel)) DoSelect(w, newSel, TVC_UNKNOWN);
    }
    return TRUE;
}

// No replacement selection is made and no notification is sent here beyond what DeleteTreeSubtree
// itself does.
BOOL CTreeCtrl::DeleteAllItems() {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !w->tree) return FALSE;
    DeleteTreeSubtree(w, &w->tree->root);
    return TRUE;
}

// Counts live items at every level, not just the top level.
UINT CTreeCtrl::GetCount() const {
    TreeData* t = TreeOf(m_hWnd);
    return t == nullptr ? 0 : static_cast<UINT>(t->live.size());
}

// TVGN_ROOT and TVGN_CARET ignore hItem. For the other codes, a null hItem or TVI_ROOT stands for
// the hidden root, so TVGN_CHILD from it gives the first top-level item. Unknown codes return
// null.
HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM hItem, UINT code) const {
    TreeData* t = TreeOf(m_hWnd);
    if (t == nullptr) return nullptr;
    if (code == TVGN_ROOT) return t->root.children.empty() ? nullptr : t->root.children.front().get();
    if (code == TVGN_CARET) return t->selected;
    TreeItem* item = (hItem == nullptr || hItem == TVI_ROOT) ? &t->root : hItem;
    if (item != &t->root && !Valid(t, item)) return nullptr;
    switch (code) {
    case TVGN_CHILD: return item->children.empty() ? nullptr : item->children.front().get();
    // A top-level item reports no parent, because the hidden root is never handed out.
    case TVGN_PARENT: return item == &t->root || item->parent == &t->root ? nullptr : item->parent;
    case TVGN_NEXT:
    case TVGN_PREVIOUS: {
        if (item == &t->root) return nullptr;
        auto& sib = item->parent->children;
        auto it = std::find_if(sib.begin(), sib.end(), [item](const auto& p) { return p.get() == item; });
        if (code == TVGN_NEXT) return it + 1 == sib.end() ? nullptr : (it + 1)->get();
        return it == sib.begin() ? nullptr : (it - 1)->get();
    }
    default: return nullptr;
    }
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM hItem) const {
    TreeData* t = TreeOf(m_hWnd);
    return Valid(t, hItem) && !hItem->children.empty();
}

std::string CTreeCtrl::GetItemText(HTREEITEM hItem) const {
    TreeData* t = TreeOf(m_hWnd);
    return Valid(t, hItem) ? hItem->text : std::string();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, std::string_view text) {
    if (!Valid(TreeOf(m_hWnd), hItem)) return FALSE;
    hItem->text = std::string(text);
    return TRUE;
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const {
    return Valid(TreeOf(m_hWnd), hItem) ? static_cast<DWORD_PTR>(hItem->data) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR data) {
    if (!Valid(TreeOf(m_hWnd), hItem)) return FALSE;
    hItem->data = static_cast<LPARAM>(data);
    return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& image, int& selectedImage) const {
    if (!Valid(TreeOf(m_hWnd), hItem)) return FALSE;
    image = hItem->image;
    selectedImage = hItem->selectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int image, int selectedImage) {
    if (!Valid(TreeOf(m_hWnd), hItem)) return FALSE;
    hItem->image = image;
    hItem->selectedImage = selectedImage;
    return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM hItem, UINT stateMask) const {
    return Valid(TreeOf(m_hWnd), hItem) ? hItem->state & stateMask : 0;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT state, UINT stateMask) {
    if (!Valid(TreeOf(m_hWnd), hItem)) return FALSE;
    stateMask &= ~TVIS_SELECTED;  // selection goes through SelectItem
    hItem->state = (hItem->state & ~stateMask) | (state & stateMask);
    return TRUE;
}

// Items without children cannot be expanded and return FALSE. Only the expanded flag changes: no
// notifications are sent. TVE_TOGGLE flips the flag, and any other code fails.
BOOL CTreeCtrl::Expand(HTREEITEM hItem, UINT code) {
    TreeData* t = TreeOf(m_hWnd);
    if (!Valid(t, hItem) || hItem->children.empty()) return FALSE;
    bool expanded = (hItem->state & TVIS_EXPANDED) != 0;
    if (code == TVE_EXPAND) expanded = true;
    else if (code == TVE_COLLAPSE) expanded = false;
    else if (code == TVE_TOGGLE) expanded = !expanded;
    else return FALSE;
    hItem->state = expanded ? (hItem->state | TVIS_EXPANDED) : (hItem->state & ~TVIS_EXPANDED);
    return TRUE;
}

// A null item clears the selection; any other item must be live. The parent can still veto through
// DoSelect.
BOOL CTreeCtrl::SelectItem(HTREEITEM hItem) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !w->tree) return FALSE;
    if (hItem != nullptr && !Valid(w->tree.get(), hItem)) return FALSE;
    return DoSelect(w, hItem, TVC_UNKNOWN);
}

// kind indexes one of three slots, from 0 to 2. The list is not owned. The previous list is
// returned, or null for a bad kind or a missing tree.
CImageList* CTreeCtrl::SetImageList(CImageList* list, int kind) {
    TreeData* t = TreeOf(m_hWnd);
    if (t == nullptr || kind < 0 || kind > 2) return nullptr;
    CImageList* old = t->images[kind];
    t->images[kind] = list;
    return old;
}

CImageList* CTreeCtrl::GetImageList(int kind) const {
    TreeData* t = TreeOf(m_hWnd);
    return t == nullptr || kind < 0 || kind > 2 ? nullptr : t->images[kind];
}

// Each level matches the first child whose text equals the name exactly, with case. For example,
// the path A, B finds the child B of the top-level item A. An empty path gives null.
HTREEITEM CTreeCtrl::FindPath(const std::vector<std::string>& path) const {
    TreeData* t = TreeOf(m_hWnd);
    if (t == nullptr || path.empty()) return nullptr;
    TreeItem* at = &t->root;
    for (const std::string& name : path) {
        TreeItem* found = nullptr;
        for (auto& c : at->children)
            if (c->text == name) {
                found = c.get();
                break;
            }
        if (found == nullptr) return nullptr;
        at = found;
    }
    return at;
}

// Used by the user actions.
bool SelectTreeItemByUser(Window* w, TreeItem* item) { return DoSelect(w, item, TVC_BYMOUSE); }

// ---- List controls ---------------------------------------------------------------------------------------------

namespace {

ListViewData* ListOf(HWND h) {
    Window* w = Lookup(h);
    return w == nullptr ? nullptr : w->listView.get();
}

// Says whether row is an index into l's rows, with a null l counting as false.
bool RowIn(const ListViewData* l, int row) { return l != nullptr && row >= 0 && row < static_cast<int>(l->rows.size()); }

// The row's data is attached only if the row exists, so a notification for a removed row carries
// 0.
LRESULT NotifyRow(Window* w, int code, int row, UINT newState, UINT oldState, UINT changed) {
    NMLISTVIEW nm{};
    nm.hdr.code = code;
    nm.iItem = row;
    nm.uNewState = newState;
    nm.uOldState = oldState;
    nm.uChanged = changed;
    if (RowIn(w->listView.get(), row)) nm.lParam = w->listView->rows[static_cast<std::size_t>(row)].data;
    return NotifyParent(w, nm.hdr);
}

}  // namespace

// Rows are removed from the front, one at a time. Each gets LVN_DELETEITEM before it is erased,
// and the window is looked up again each round because a handler may remove rows or destroy the
// window.
void DeleteListRows(Window* w) {
    HWND h = w->hwnd();
    for (;;) {
        w = Lookup(h);
        if (w == nullptr || !w->listView || w->listView->rows.empty()) return;
        NotifyRow(w, LVN_DELETEITEM, 0, 0, 0, 0);
        if ((w = Lookup(h)) == nullptr || w->listView->rows.empty()) return;
        w->listView->rows.erase(w->listView->rows.begin());
    }
}

// For example, old 0 with state LVIS_FOCUSED | LVIS_SELECTED and mask LVIS_SELECTED gives now =
// LVIS_SELECTED. A state that does not change returns true without sending notifications. The
// result is false when the row is gone or the change was vetoed.
bool ChangeRowState(Window* w, int row, UINT state, UINT mask) {
    HWND h = w->hwnd();
    ListViewData* l = w->listView.get();
    if (!RowIn(l, row)) return false;
    UINT old = l->rows[static_cast<std::size_t>(row)].state;
    UINT now = (old & ~mask) | (state & mask);
    // This early return also stops the recursive calls below, which clear the focus, from sending
    // notifications for rows that were not focused.
    if (now == old) return true;
    // One row is focused at most: the focus leaves the other row first, with its own notifications.
    if ((now & ~old & LVIS_FOCUSED) != 0)
        for (int i = 0; i < static_cast<int>(l->rows.size()); ++i) {
            Window* again = Lookup(h);
            // The loop stops if a handler destroyed the window or removed rows up to index i.
            if (again == nullptr || !RowIn(again->listView.get(), i)) break;
            if (i != row && (again->listView->rows[static_cast<std::size_t>(i)].state & LVIS_FOCUSED) != 0)
                ChangeRowState(again, i, 0, LVIS_FOCUSED);
        }
    w = Lookup(h);
    if (w == nullptr || !RowIn(w->listView.get(), row)) return false;
    // A non-zero reply to LVN_ITEMCHANGING vetoes the change, and the row keeps its old state.
    if (NotifyRow(w, LVN_ITEMCHANGING, row, now, old, LVIF_STATE) != 0) return false;
    w = Lookup(h);
    if (w == nullptr || !RowIn(w->listView.get(), row)) return false;
    l = w->listView.get();
    l->rows[static_cast<std::size_t>(row)].state = now;
    NotifyRow(w, LVN_ITEMCHANGED, row, now, old, LVIF_STATE);
    return true;
}

// editing is cleared before the parent is told, so a handler already sees no edit in progress. A
// null text means the edit was cancelled: the parent gets a null text and nothing is stored.
// Otherwise the text replaces the label only if the parent returns non-zero.
void EndLabelEdit(Window* w, const std::string* text) {
    ListViewData* l = w->listView.get();
    int row = l->editing;
    l->editing = -1;
    if (!RowIn(l, row)) return;
    HWND h = w->hwnd();
    NMLVDISPINFO nm{};
    nm.hdr.code = LVN_ENDLABELEDIT;
    nm.item.mask = LVIF_TEXT | LVIF_PARAM;
    nm.item.iItem = row;
    nm.item.pszText = text != nullptr ? text->c_str() : nullptr;
    nm.item.lParam = l->rows[static_cast<std::size_t>(row)].data;
    LRESULT accept = NotifyParent(w, nm.hdr);
    w = Lookup(h);
    if (text != nullptr && accept != 0 && w != nullptr && RowIn(w->listView.get(), row))
        w->listView->rows[static_cast<std::size_t>(row)].texts[0] = *text;
}

// col is clamped to the column count, and a negative width becomes 100. Rows get an empty text at
// col so that later columns keep their texts. Column 0 never shifts texts, because texts[0] is the
// label. Returns the index actually used.
int CListCtrl::InsertColumn(int col, std::string_view heading, int, int width, int) {
    ListViewData* l = ListOf(m_hWnd);
    if (l == nullptr || col < 0) return -1;
    col = std::min(col, static_cast<int>(l->columns.size()));
    l->columns.insert(l->columns.begin() + col, {std::string(heading), width < 0 ? 100 : width});
    for (ListRow& r : l->rows)
        if (col > 0 && static_cast<int>(r.texts.size()) >= col) r.texts.insert(r.texts.begin() + col, std::string());
    return col;
}

// Each row's text at col is dropped too, except for column 0, where the label stays.
BOOL CListCtrl::DeleteColumn(int col) {
    ListViewData* l = ListOf(m_hWnd);
    if (l == nullptr || col < 0 || col >= static_cast<int>(l->columns.size())) return FALSE;
    l->columns.erase(l->columns.begin() + col);
    for (ListRow& r : l->rows)
        if (col > 0 && col < static_cast<int>(r.texts.size())) r.texts.erase(r.texts.begin() + col);
    return TRUE;
}

// Each column is a pair of heading and width. Returns 0 for a column that does not exist.
int CListCtrl::GetColumnWidth(int col) const {
    ListViewData* l = ListOf(m_hWnd);
    return l == nullptr || col < 0 || col >= static_cast<int>(l->columns.size())
               ? 0
               : l->columns[static_cast<std::size_t>(col)].second;
}

BOOL CListCtrl::SetColumnWidth(int col, int width) {
    ListViewData* l = ListOf(m_hWnd);
    if (l == nullptr || col < 0 || col >= static_cast<int>(l->columns.size())) return FALSE;
    l->columns[static_cast<std::size_t>(col)].second = width;
    return TRUE;
}

int CListCtrl::InsertItem(int index, std::string_view text) { return InsertItem(LVIF_TEXT, index, text, 0, 0, 0, 0); }

int CListCtrl::InsertItem(int index, std::string_view text, int image) {
    return InsertItem(LVIF_TEXT | LVIF_IMAGE, index, text, 0, 0, image, 0);
}

// A negative index fails, and an index past the end appends. The row gets only its label text. Its
// initial state is stored without change notifications, and LVN_INSERTITEM follows the insert.
int CListCtrl::InsertItem(UINT mask, int index, std::string_view text, UINT state, UINT stateMask, int image,
                          LPARAM lParam) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !w->listView || index < 0) return -1;
    ListViewData* l = w->listView.get();
    index = std::min(index, static_cast<int>(l->rows.size()));
    ListRow r;
    r.texts.push_back((mask & LVIF_TEXT) != 0 ? std::string(text) : std::string());
    if ((mask & LVIF_IMAGE) != 0) r.image = image;
    if ((mask & LVIF_PARAM) != 0) r.data = lParam;
    if ((mask & LVIF_STATE) != 0) r.state = state & stateMask;
    l->rows.insert(l->rows.begin() + index, std::move(r));
    // A row that is being edited at or after index moves down by one, so editing follows the same
    // row.
    if (l->editing >= index) ++l->editing;
    NotifyRow(w, LVN_INSERTITEM, index, 0, 0, 0);
    return index;
}

BOOL CListCtrl::DeleteItem(int index) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !RowIn(w->listView.get(), index)) return FALSE;
    // LVN_DELETEITEM goes out first. The row is checked again afterwards because the handler may
    // have changed the rows.
    NotifyRow(w, LVN_DELETEITEM, index, 0, 0, 0);
    w = Lookup(m_hWnd);
    if (w == nullptr || !RowIn(w->listView.get(), index)) return FALSE;
    ListViewData* l = w->listView.get();
    l->rows.erase(l->rows.begin() + index);
    if (l->editing == index)
        l->editing = -1;
    else if (l->editing > index)
        --l->editing;
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !w->listView) return FALSE;
    // A label edit in progress is dropped without LVN_ENDLABELEDIT.
    w->listView->editing = -1;
    DeleteListRows(w);
    return TRUE;
}

int CListCtrl::GetItemCount() const {
    ListViewData* l = ListOf(m_hWnd);
    return l == nullptr ? 0 : static_cast<int>(l->rows.size());
}

// A sub-item that was never set reads as an empty string.
std::string CListCtrl::GetItemText(int index, int subItem) const {
    ListViewData* l = ListOf(m_hWnd);
    if (!RowIn(l, index) || subItem < 0) return {};
    const ListRow& r = l->rows[static_cast<std::size_t>(index)];
    return subItem < static_cast<int>(r.texts.size()) ? r.texts[static_cast<std::size_t>(subItem)] : std::string();
}

// subItem must be below the column count, or 0 when there are no columns. The row's texts are
// padded with empty strings. For example, with 3 columns and a row holding only its label, setting
// sub-item 2 gives the label, an empty text, and the new text.
BOOL CListCtrl::SetItemText(int index, int subItem, std::string_view text) {
    ListViewData* l = ListOf(m_hWnd);
    if (!RowIn(l, index) || subItem < 0 || subItem >= std::max<int>(1, static_cast<int>(l->columns.size())))
        return FALSE;
    ListRow& r = l->rows[static_cast<std::size_t>(index)];
    if (static_cast<int>(r.texts.size()) <= subItem) r.texts.resize(static_cast<std::size_t>(subItem) + 1);
    r.texts[static_cast<std::size_t>(subItem)] = std::string(text);
    return TRUE;
}

DWORD_PTR CListCtrl::GetItemData(int index) const {
    ListViewData* l = ListOf(m_hWnd);
    return RowIn(l, index) ? static_cast<DWORD_PTR>(l->rows[static_cast<std::size_t>(index)].data) : 0;
}

BOOL CListCtrl::SetItemData(int index, DWORD_PTR data) {
    ListViewData* l = ListOf(m_hWnd);
    if (!RowIn(l, index)) return FALSE;
    l->rows[static_cast<std::size_t>(index)].data = static_cast<LPARAM>(data);
    return TRUE;
}

// Only the image, the data and the masked state are filled in. No text is returned.
BOOL CListCtrl::GetItem(LVITEM* item) const {
    ListViewData* l = ListOf(m_hWnd);
    if (item == nullptr || !RowIn(l, item->iItem)) return FALSE;
    const ListRow& r = l->rows[static_cast<std::size_t>(item->iItem)];
    item->iImage = r.image;
    item->lParam = r.data;
    item->state = r.state & item->stateMask;
    return TRUE;
}

// Fields are applied in this order: image, data, text, state. A failing text returns FALSE before
// the state is set, and a null text is stored as empty.
BOOL CListCtrl::SetItem(const LVITEM* item) {
    Window* w = Lookup(m_hWnd);
    if (item == nullptr || w == nullptr || !RowIn(w->listView.get(), item->iItem)) return FALSE;
    ListRow& r = w->listView->rows[static_cast<std::size_t>(item->iItem)];
    if ((item->mask & LVIF_IMAGE) != 0) r.image = item->iImage;
    if ((item->mask & LVIF_PARAM) != 0) r.data = item->lParam;
    if ((item->mask & LVIF_TEXT) != 0 && !SetItemText(item->iItem, item->iSubItem, item->pszText ? item->pszText : ""))
        return FALSE;
    if ((item->mask & LVIF_STATE) != 0) return SetItemState(item->iItem, item->state, item->stateMask);
    return TRUE;
}

UINT CListCtrl::GetItemState(int index, UINT mask) const {
    ListViewData* l = ListOf(m_hWnd);
    return RowIn(l, index) ? l->rows[static_cast<std::size_t>(index)].state & mask : 0;
}

// An index of -1 changes every row, each with its own notifications. GetItemCount is read again on
// every pass, so rows removed by a handler are not visited.
BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !w->listView) return FALSE;
    if (index == -1) {  // every row
        for (int i = 0; i < GetItemCount(); ++i)
            if (Window* again = Lookup(m_hWnd)) ChangeRowState(again, i, state, mask);
        return TRUE;
    }
    // With LVS_SINGLESEL, selecting a row first deselects every other row.
    if ((w->style & LVS_SINGLESEL) != 0 && (mask & state & LVIS_SELECTED) != 0)
        for (int i = 0; i < GetItemCount(); ++i)
            if (i != index)
                if (Window* again = Lookup(m_hWnd)) ChangeRowState(again, i, 0, LVIS_SELECTED);
    w = Lookup(m_hWnd);
    return w != nullptr && ChangeRowState(w, index, state, mask);
}

// Searches forward only, starting after start (-1 starts at row 0). Every flag given must be set
// on the row, and flags of 0 return the next row.
int CListCtrl::GetNextItem(int start, UINT flags) const {
    ListViewData* l = ListOf(m_hWnd);
    if (l == nullptr) return -1;
    for (int i = start < 0 ? 0 : start + 1; i < static_cast<int>(l->rows.size()); ++i) {
        UINT st = l->rows[static_cast<std::size_t>(i)].state;
        if ((flags & LVNI_SELECTED) != 0 && (st & LVIS_SELECTED) == 0) continue;
        if ((flags & LVNI_FOCUSED) != 0 && (st & LVIS_FOCUSED) == 0) continue;
        return i;
    }
    return -1;
}

UINT CListCtrl::GetSelectedCount() const {
    ListViewData* l = ListOf(m_hWnd);
    if (l == nullptr) return 0;
    return static_cast<UINT>(
        std::count_if(l->rows.begin(), l->rows.end(), [](const ListRow& r) { return (r.state & LVIS_SELECTED) != 0; }));
}

// An edit already in progress is ended as cancelled. LVN_BEGINLABELEDIT gets a copy of the label,
// and a non-zero reply stops the edit. The result is null in every case, so only GetEditingItem
// shows whether the edit started.
CEdit* CListCtrl::EditLabel(int index) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || !RowIn(w->listView.get(), index)) return nullptr;
    if (w->listView->editing >= 0) EndLabelEdit(w, nullptr);
    w = Lookup(m_hWnd);
    if (w == nullptr || !RowIn(w->listView.get(), index)) return nullptr;
    NMLVDISPINFO nm{};
    nm.hdr.code = LVN_BEGINLABELEDIT;
    nm.item.mask = LVIF_TEXT | LVIF_PARAM;
    nm.item.iItem = index;
    std::string text = w->listView->rows[static_cast<std::size_t>(index)].texts[0];
    nm.item.pszText = text.c_str();
    nm.item.lParam = w->listView->rows[static_cast<std::size_t>(index)].data;
    if (NotifyParent(w, nm.hdr) != 0) return nullptr;  // the parent refused
    w = Lookup(m_hWnd);
    if (w != nullptr && RowIn(w->listView.get(), index)) w->listView->editing = index;
    return nullptr;
}

int CListCtrl::GetEditingItem() const {
    ListViewData* l = ListOf(m_hWnd);
    return l == nullptr ? -1 : l->editing;
}

CImageList* CListCtrl::SetImageList(CImageList* list, int kind) {
    ListViewData* l = ListOf(m_hWnd);
    if (l == nullptr || kind < 0 || kind > 2) return nullptr;
    CImageList* old = l->images[kind];
    l->images[kind] = list;
    return old;
}

CImageList* CListCtrl::GetImageList(int kind) const {
    ListViewData* l = ListOf(m_hWnd);
    return l == nullptr || kind < 0 || kind > 2 ? nullptr : l->images[kind];
}

// ---- Tool bars -------------------------------------------------------------------------------------------------

namespace {

// Returns the first button with this command ID. Separators never match.
TBBUTTON* ButtonOf(HWND h, int id) {
    Window* w = Lookup(h);
    if (w == nullptr) return nullptr;
    for (TBBUTTON& b : w->toolButtons)
        if (b.idCommand == id && (b.fsStyle & TBSTYLE_SEP) == 0) return &b;
    return nullptr;
}

// Sets or clears one bit of the button's state. Returns FALSE when no button has the ID.
BOOL SetBit(HWND h, int id, BYTE bit, BOOL on) {
    TBBUTTON* b = ButtonOf(h, id);
    if (b == nullptr) return FALSE;
    b->fsState = static_cast<BYTE>(on ? (b->fsState | bit) : (b->fsState & ~bit));
    return TRUE;
}

}  // namespace

// The buttons are copied onto the end. A count of 0 with null buttons succeeds and adds nothing.
BOOL CToolBarCtrl::AddButtons(int count, const TBBUTTON* buttons) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || count < 0 || (count > 0 && buttons == nullptr)) return FALSE;
    w->toolButtons.insert(w->toolButtons.end(), buttons, buttons + count);
    return TRUE;
}

int CToolBarCtrl::GetButtonCount() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : static_cast<int>(w->toolButtons.size());
}

BOOL CToolBarCtrl::EnableButton(int id, BOOL enable) { return SetBit(m_hWnd, id, TBSTATE_ENABLED, enable); }
BOOL CToolBarCtrl::CheckButton(int id, BOOL check) { return SetBit(m_hWnd, id, TBSTATE_CHECKED, check); }
BOOL CToolBarCtrl::PressButton(int id, BOOL press) { return SetBit(m_hWnd, id, TBSTATE_PRESSED, press); }

BOOL CToolBarCtrl::IsButtonEnabled(int id) const {
    TBBUTTON* b = ButtonOf(m_hWnd, id);
    return b != nullptr && (b->fsState & TBSTATE_ENABLED) != 0;
}

BOOL CToolBarCtrl::IsButtonChecked(int id) const {
    TBBUTTON* b = ButtonOf(m_hWnd, id);
    return b != nullptr && (b->fsState & TBSTATE_CHECKED) != 0;
}

BOOL CToolBarCtrl::IsButtonPressed(int id) const {
    TBBUTTON* b = ButtonOf(m_hWnd, id);
    return b != nullptr && (b->fsState & TBSTATE_PRESSED) != 0;
}

// Returns -1 when no button has the ID.
int CToolBarCtrl::GetState(int id) const {
    TBBUTTON* b = ButtonOf(m_hWnd, id);
    return b == nullptr ? -1 : b->fsState;
}

BOOL CToolBarCtrl::SetState(int id, UINT state) {
    TBBUTTON* b = ButtonOf(m_hWnd, id);
    if (b == nullptr) return FALSE;
    b->fsState = static_cast<BYTE>(state);
    return TRUE;
}

// The tooltip text is asked for only when there is a parent, the TBSTYLE_TOOLTIPS style is set,
// and a button has this ID. The parent receives TTN_NEEDTEXT as WM_NOTIFY. A text pointer it fills
// in wins; otherwise the inline buffer is read up to its first NUL or its full length.
std::string CToolBarCtrl::GetToolTipText(int id) const {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || w->parent == nullptr || (GetStyle() & TBSTYLE_TOOLTIPS) == 0 || ButtonOf(m_hWnd, id) == nullptr)
        return {};
    NMTTDISPINFO info{};
    info.hdr.hwndFrom = m_hWnd;
    info.hdr.idFrom = static_cast<UINT_PTR>(id);
    info.hdr.code = TTN_NEEDTEXT;
    ::zv::ui::SendMessage(w->parent->hwnd(), WM_NOTIFY, static_cast<WPARAM>(id), reinterpret_cast<LPARAM>(&info));
    if (info.lpszText != nullptr) return info.lpszText;
    return std::string(info.szText, strnlen(info.szText, sizeof info.szText));
}

// ---- Spin buttons ------------------------------------------------------------------------------------------------

namespace {
// Works for reversed ranges too. For example, with a range of 10 to 0, position 12 becomes 10.
int ClampToRange(int pos, int a, int b) { return std::clamp(pos, std::min(a, b), std::max(a, b)); }
}  // namespace

// Both bounds are cut to 16 bits first. For example, 70000 becomes 4464.
void CSpinButtonCtrl::SetRange(int nLower, int nUpper) {
    SetRange32(static_cast<short>(nLower), static_cast<short>(nUpper));
}

void CSpinButtonCtrl::SetRange32(int nLower, int nUpper) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    w->spinLower = nLower;
    w->spinUpper = nUpper;
}

// Reads the range stored by SetRange32 and cuts both bounds to 16 bits, the same way SetRange
// does.
void CSpinButtonCtrl::GetRange(int& nLower, int& nUpper) const {
    GetRange32(nLower, nUpper);
    nLower = static_cast<short>(nLower);
    nUpper = static_cast<short>(nUpper);
}

void CSpinButtonCtrl::GetRange32(int& nLower, int& nUpper) const {
    Window* w = Lookup(m_hWnd);
    nLower = w == nullptr ? 0 : w->spinLower;
    nUpper = w == nullptr ? 0 : w->spinUpper;
}

// The new position is clamped to the range, and the old one is returned. Changing the range later
// does not move the position.
int CSpinButtonCtrl::SetPos(int nPos) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return 0;
    int old = w->spinPos;
    w->spinPos = ClampToRange(nPos, w->spinLower, w->spinUpper);
    return old;
}

int CSpinButtonCtrl::GetPos() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : w->spinPos;
}

CWnd* CSpinButtonCtrl::SetBuddy(CWnd* pBuddy) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return nullptr;
    CWnd* old = FromHandle(w->buddy);
    w->buddy = pBuddy != nullptr ? pBuddy->m_hWnd : nullptr;
    return old;
}

CWnd* CSpinButtonCtrl::GetBuddy() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? nullptr : FromHandle(w->buddy);
}

// Only bases 10 and 16 are accepted. Any other base returns 0 and changes nothing.
int CSpinButtonCtrl::SetBase(int nBase) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr || (nBase != 10 && nBase != 16)) return 0;
    int old = w->spinBase;
    w->spinBase = nBase;
    return old;
}

UINT CSpinButtonCtrl::GetBase() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : static_cast<UINT>(w->spinBase);
}

// ---- Progress bars -----------------------------------------------------------------------------------------------

void CProgressCtrl::SetRange32(int nLower, int nUpper) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return;
    w->progLower = nLower;
    w->progUpper = nUpper;
    // Unlike the spin button, a new range clamps the current position right away.
    w->progPos = ClampToRange(w->progPos, nLower, nUpper);
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const {
    Window* w = Lookup(m_hWnd);
    nLower = w == nullptr ? 0 : w->progLower;
    nUpper = w == nullptr ? 0 : w->progUpper;
}

int CProgressCtrl::SetPos(int nPos) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return 0;
    int old = w->progPos;
    w->progPos = ClampToRange(nPos, w->progLower, w->progUpper);
    return old;
}

int CProgressCtrl::GetPos() const {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : w->progPos;
}

// Returns the old position, as reported by SetPos.
int CProgressCtrl::OffsetPos(int nPos) {
    Window* w = Lookup(m_hWnd);
    return w == nullptr ? 0 : SetPos(w->progPos + nPos);
}

int CProgressCtrl::SetStep(int nStep) {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return 0;
    int old = w->progStep;
    w->progStep = nStep;
    return old;
}

int CProgressCtrl::StepIt() {
    Window* w = Lookup(m_hWnd);
    if (w == nullptr) return 0;
    int old = w->progPos;
    // The sum is done in long long, so a large step cannot overflow int.
    long long pos = static_cast<long long>(old) + w->progStep;
    // For example, with a range of 0 to 100, a step of 30 and a position of 90, the sum is 120 and
    // the span is 100. The position becomes 0 + 20 % 100 = 20. With a span of 0 or less, or a sum
    // below the range, the result is only clamped.
    long long span = static_cast<long long>(w->progUpper) - w->progLower;
    // Past the end the bar starts over from the beginning, as the platform's does.
    if (pos > w->progUpper && span > 0) pos = w->progLower + (pos - w->progUpper) % span;
    w->progPos = ClampToRange(static_cast<int>(pos), w->progLower, w->progUpper);
    return old;
}

}  // namespace zv::ui
