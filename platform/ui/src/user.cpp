// What a user does to controls and dialogs, turned into the changes and notifications the platform would make.
#include "window_impl.h"

#include <ui/controls.h>
#include <ui/user.h>

#include <algorithm>
#include <cstdio>

namespace zv::ui {

namespace {

// Failures name controls only by id, since that is what the steps give.
std::string Name(const Window* w) { return "control " + std::to_string(w->id); }

// The control and every ancestor must carry WS_VISIBLE; one hidden parent page hides all its
// controls.
bool Visible(const Window* w) {
    for (; w != nullptr; w = w->parent)
        if ((w->style & WS_VISIBLE) == 0) return false;
    return true;
}

// "" when a user can act on the control at all.
std::string Reachable(HWND control, Window*& w) {
    // w is set whenever the control exists, even when the result is a failure. A disabled ancestor
    // counts as disabling the control.
    w = Lookup(control);
    if (w == nullptr) return "the control does not exist";
    if (!Visible(w)) return Name(w) + " is hidden";
    for (const Window* p = w; p != nullptr; p = p->parent)
        if ((p->style & WS_DISABLED) != 0) return Name(w) + " is disabled";
    return {};
}

// Direct visible children come before controls inside visible child dialogs, and hidden children
// never match.
HWND FindIn(const Window* w, int id) {
    for (auto& c : w->children)
        if (c->id == id && (c->style & WS_VISIBLE) != 0) return c->hwnd();
    for (auto& c : w->children)
        if (c->kind == Kind::Dialog && (c->style & WS_VISIBLE) != 0)
            if (HWND h = FindIn(c.get(), id)) return h;
    return nullptr;
}

// Finds the one item a user means by a text: an exact match, else the only item that starts with it.
int FindItemByText(const Window* w, std::string_view text, std::string& why) {
    for (std::size_t i = 0; i < w->items.size(); ++i)
        if (w->items[i].text == text) return static_cast<int>(i);
    for (std::size_t i = 0; i < w->items.size(); ++i)
        if (EqualsNoCase(w->items[i].text, text)) return static_cast<int>(i);
    int found = -1, count = 0;
    for (std::size_t i = 0; i < w->items.size(); ++i)
        if (StartsWithNoCase(w->items[i].text, text)) {
            found = static_cast<int>(i);
            ++count;
        }
    if (count == 1) return found;
    why = Name(w) + (count == 0 ? " has no item \"" : " has several items starting with \"") + std::string(text) + "\"";
    return -1;
}

}  // namespace

// Returns null for an unknown dialog and for a control that is hidden or absent.
HWND FindVisibleControl(HWND dialog, int id) {
    Window* w = Lookup(dialog);
    if (w == nullptr) return nullptr;
    // The active page's controls come before the sheet's own.
    for (auto& c : w->children)
        if (c->kind == Kind::Dialog && (c->style & WS_VISIBLE) != 0)
            if (HWND h = FindIn(c.get(), id)) return h;
    return FindIn(w, id);
}

std::string UserType(HWND control, std::string_view text) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind != Kind::Edit && w->kind != Kind::Combo) return Name(w) + " does not take typing";
    if ((w->style & ES_READONLY) != 0 && w->kind == Kind::Edit) return Name(w) + " is read-only";
    // Text beyond the control's limit is dropped, and a negative limit types nothing. With limit
    // 5, "abcdefg" becomes "abcde".
    std::string typed(text.substr(0, static_cast<std::size_t>(std::max(w->limit, 0))));
    if (w->kind == Kind::Edit) {
        // Typing notifies in every edit (a program's SetWindowText does not in a multi-line one).
        w->text = typed;
        // The caret ends up after the last typed character with nothing selected.
        w->selStart = w->selEnd = static_cast<int>(typed.size());
        NotifyCommand(w, EN_UPDATE);
        // The control is looked up again because the EN_UPDATE handler may have destroyed it,
        // which would leave w dangling.
        if (Window* again = Lookup(control)) NotifyCommand(again, EN_CHANGE);
        return {};
    }
    // Typing into a combo clears its selection and sends only CBN_EDITCHANGE.
    w->text = typed;
    w->curSel = -1;
    NotifyCommand(w, CBN_EDITCHANGE);
    return {};
}

std::string UserClick(HWND control) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind == Kind::Check) {
        // Any nonzero state, including indeterminate, clicks to 0.
        w->check = w->check == 0 ? 1 : 0;
    } else if (w->kind == Kind::Radio) {
        // An automatic radio button checks itself and clears the others of its group.
        Window* parent = w->parent;
        // The loop walks back to the group's start, stopping at a button with WS_GROUP or before a
        // non-radio sibling. It then clears forward until a non-radio or the next WS_GROUP. With
        // children R1 (group), R2, R3 and R4 (group), clicking R3 clears R1 to R3 and leaves R4
        // alone.
        if (parent != nullptr) {
            std::size_t at = 0;
            while (parent->children[at].get() != w) ++at;
            std::size_t first = at;
            while (first > 0 && (parent->children[first]->style & WS_GROUP) == 0 &&
                   parent->children[first - 1]->kind == Kind::Radio)
                --first;
            for (std::size_t i = first; i < parent->children.size(); ++i) {
                Window* r = parent->children[i].get();
                if (r->kind != Kind::Radio || (i != first && (r->style & WS_GROUP) != 0)) break;
                r->check = 0;
            }
        }
        w->check = 1;
    } else if (w->kind != Kind::PushButton) {
        // Only check boxes, radio buttons and push buttons take clicks, and push buttons just
        // notify.
        return Name(w) + " is not a button";
    }
    NotifyCommand(w, BN_CLICKED);
    return {};
}

std::string UserClickToolButton(HWND control, int command) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind != Kind::ToolBar) return Name(w) + " is not a tool bar";
    for (TBBUTTON& b : w->toolButtons) {
        // Separators are skipped, even when they carry the same command id.
        if (b.idCommand != command || (b.fsStyle & TBSTYLE_SEP) != 0) continue;
        if ((b.fsState & TBSTATE_ENABLED) == 0) return Name(w) + ": button " + std::to_string(command) + " is disabled";
        if ((b.fsStyle & TBSTYLE_CHECK) != 0) b.fsState ^= TBSTATE_CHECKED;
        // A tool bar with no parent still has its check state toggled, but nobody is notified.
        if (w->parent != nullptr)
            SendMessage(w->parent->hwnd(), WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(command), BN_CLICKED),
                        static_cast<LPARAM>(HandleToULong(control)));
        return {};
    }
    return Name(w) + " has no button " + std::to_string(command);
}

std::string UserSetCheck(HWND control, bool checked) {
    Window* w = Lookup(control);
    if (w == nullptr) return "the control does not exist";
    if (w->kind != Kind::Check && w->kind != Kind::Radio) return Name(w) + " is not a check box or radio button";
    // A control already in the wanted state passes even if it is hidden or disabled; UserClick
    // checks reachability only when a change is needed.
    if ((w->check != 0) == checked) return {};
    // A checked radio can only be cleared by clicking another radio in its group.
    if (w->kind == Kind::Radio && !checked) return Name(w) + ": a radio button is cleared by choosing another";
    return UserClick(control);
}

namespace {

// The row of a list control a user means by its label.
int FindRow(const Window* w, std::string_view text, std::string& why) {
    // Only the first column is matched: exactly, then by a unique case-insensitive prefix. Unlike
    // FindItemByText, there is no case-insensitive exact pass, so "red" against rows Red and
    // Redder fails as matching several rows.
    const auto& rows = w->listView->rows;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].texts[0] == text) return static_cast<int>(i);
    int found = -1, count = 0;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (StartsWithNoCase(rows[i].texts[0], text)) {
            found = static_cast<int>(i);
            ++count;
        }
    if (count == 1) return found;
    why = Name(w) + (count == 0 ? " has no row \"" : " has several rows starting with \"") + std::string(text) + "\"";
    return -1;
}

// Row data is filled in only for a valid row; a click on empty space sends row -1 with no data.
void NotifyActivate(HWND control, int code, int row) {
    Window* w = Lookup(control);
    if (w == nullptr) return;
    NMITEMACTIVATE nm{};
    nm.hdr.code = code;
    nm.iItem = row;
    if (w->listView && row >= 0 && row < static_cast<int>(w->listView->rows.size()))
        nm.lParam = w->listView->rows[static_cast<std::size_t>(row)].data;
    NotifyParent(w, nm.hdr);
}

// A click ends a label edit in progress with the text it has.
void EndEditByClick(HWND control) {
    Window* w = Lookup(control);
    // The row's stored first-column text is handed to EndLabelEdit.
    if (w == nullptr || !w->listView || w->listView->editing < 0) return;
    std::string text = w->listView->rows[static_cast<std::size_t>(w->listView->editing)].texts[0];
    EndLabelEdit(w, &text);
}

// The caller has already checked that the control exists and can be reached.
std::string ClickRow(HWND control, std::string_view item) {
    Window* w = Lookup(control);
    std::string why;
    int row = FindRow(w, item, why);
    if (row < 0) return why;
    EndEditByClick(control);
    auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(control));
    // Other rows are deselected one by one, with the control looked up again each time because a
    // handler may destroy it.
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (i != row && (list->GetItemState(i, LVIS_SELECTED) != 0))
            if (Window* again = Lookup(control)) ChangeRowState(again, i, 0, LVIS_SELECTED);
    // The chosen row ends both selected and focused, then NM_CLICK reports it.
    if (Window* again = Lookup(control)) ChangeRowState(again, row, LVIS_SELECTED | LVIS_FOCUSED,
                                                         LVIS_SELECTED | LVIS_FOCUSED);
    NotifyActivate(control, NM_CLICK, row);
    return {};
}

}  // namespace

std::string UserClickOutsideRows(HWND control) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind != Kind::ListView) return Name(w) + " is not a list control";
    // A click on empty space ends any edit, clears every selection and reports row -1.
    EndEditByClick(control);
    auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(control));
    for (int i = 0; i < list->GetItemCount(); ++i)
        if (list->GetItemState(i, LVIS_SELECTED) != 0)
            if (Window* again = Lookup(control)) ChangeRowState(again, i, 0, LVIS_SELECTED);
    NotifyActivate(control, NM_CLICK, -1);
    return {};
}

std::string UserEditLabel(HWND control, std::string_view text) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind != Kind::ListView) return Name(w) + " is not a list control";
    auto* list = static_cast<CListCtrl*>(CWnd::FromHandle(control));
    if (list->GetEditingItem() < 0) {
        if ((w->style & LVS_EDITLABELS) == 0) return Name(w) + " does not let its labels be edited";
        // With no edit in progress, the focused row is edited, which requires LVS_EDITLABELS. The
        // dialog's handler may still refuse the edit.
        int row = list->GetNextItem(-1, LVNI_FOCUSED);
        if (row < 0) return Name(w) + " has no focused row to edit";
        list->EditLabel(row);
        if (list->GetEditingItem() < 0) return Name(w) + ": the dialog refused to let the label be edited";
    }
    std::string typed(text);
    // The typed text goes to EndLabelEdit as the new label.
    if (Window* again = Lookup(control)) EndLabelEdit(again, &typed);
    return {};
}

std::string UserCancelLabel(HWND control) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind != Kind::ListView || w->listView->editing < 0) return Name(w) + " has no label being edited";
    // A null text ends the edit as cancelled.
    EndLabelEdit(w, nullptr);
    return {};
}

std::string UserChoose(HWND control, std::string_view item) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind == Kind::ListView) return ClickRow(control, item);
    if (w->kind != Kind::Combo && w->kind != Kind::List) return Name(w) + " is not a combo or list box";
    std::string why;
    int i = FindItemByText(w, item, why);
    if (i < 0) return why;
    // In a multi-select list, choosing toggles the item and moves the caret to it; anything else
    // selects it outright.
    if (w->kind == Kind::List && (w->style & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL)) != 0) {
        w->items[static_cast<std::size_t>(i)].selected = !w->items[static_cast<std::size_t>(i)].selected;
        w->curSel = i;
    } else {
        w->curSel = i;
        // A combo's edit text follows the chosen item.
        if (w->kind == Kind::Combo) w->text = w->items[static_cast<std::size_t>(i)].text;
    }
    NotifyCommand(w, w->kind == Kind::Combo ? CBN_SELCHANGE : LBN_SELCHANGE);
    return {};
}

std::string UserDoubleClick(HWND control, std::string_view item) {
    Window* w = nullptr;
    if (std::string why = Reachable(control, w); !why.empty()) return why;
    if (w->kind == Kind::ListView) {
        if (std::string why = ClickRow(control, item); !why.empty()) return why;
        Window* again = Lookup(control);
        std::string none;
        // The row is found again after the click, because the click's handler may have changed the
        // rows; FindRow yields -1 if it is gone.
        if (again != nullptr) NotifyActivate(control, NM_DBLCLK, FindRow(again, item, none));
        return {};
    }
    if (w->kind == Kind::List) {
        // In a multi-select list the double click goes through UserChoose, so it also toggles the
        // item.
        if (std::string why = UserChoose(control, item); !why.empty()) return why;
        if (Window* again = Lookup(control)) NotifyCommand(again, LBN_DBLCLK);
        return {};
    }
    if (w->kind == Kind::Tree) {
        // A double-clicked tree item is named by a one-level path.
        if (std::string why = UserSelectTreeItem(control, {std::string(item)}); !why.empty()) return why;
        if (Window* again = Lookup(control)) {
            NMHDR hdr{};
            hdr.code = NM_DBLCLK;
            NotifyParent(again, hdr);
        }
        return {};
    }
    return Name(w) + " does not take double clicks";
}

std::string UserSelectTreeItem(HWND tree, const std::vector<std::string>& path) {
    Window* w = nullptr;
    if (std::string why = Reachable(tree, w); !why.empty()) return why;
    if (w->kind != Kind::Tree) return Name(w) + " is not a tree";
    auto* t = static_cast<CTreeCtrl*>(CWnd::FromHandle(tree));
    HTREEITEM item = t->FindPath(path);
    if (item == nullptr) {
        std::string p;
        // The failure shows the path joined with " / ", for example "a / b".
        for (const auto& s : path) p += (p.empty() ? "" : " / ") + s;
        return Name(w) + " has no item \"" + p + "\"";
    }
    SelectTreeItemByUser(w, item);
    return {};
}

std::string UserSpin(HWND spin, int delta) {
    Window* w = nullptr;
    if (std::string why = Reachable(spin, w); !why.empty()) return why;
    if (w->kind != Kind::Spin) return Name(w) + " is not a spin button";
    NMUPDOWN nm{};
    nm.hdr.code = UDN_DELTAPOS;
    nm.iPos = w->spinPos;
    nm.iDelta = delta;
    // The handler sees the current position and delta, and may change iDelta before the position
    // moves.
    if (NotifyParent(w, nm.hdr) != 0) return {};  // the handler refused the change
    w = Lookup(spin);
    if (w == nullptr) return {};
    // The range is normalised because the lower bound may exceed the upper one.
    int lo = std::min(w->spinLower, w->spinUpper), hi = std::max(w->spinLower, w->spinUpper);
    long long pos = static_cast<long long>(w->spinPos) + nm.iDelta;
    // Wrapping jumps to the far end rather than carrying the remainder. In range 0 to 10 at
    // position 9, a delta of 5 gives 0 with UDS_WRAP and 10 without.
    if ((w->style & UDS_WRAP) != 0) {
        if (pos > hi) pos = lo;
        if (pos < lo) pos = hi;
    } else {
        pos = std::clamp<long long>(pos, lo, hi);
    }
    w->spinPos = static_cast<int>(pos);
    // The buddy gets decimal text, or 0x-prefixed hex when spinBase is 16.
    if ((w->style & UDS_SETBUDDYINT) != 0) {
        char text[24];
        if (w->spinBase == 16)
            std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(w->spinPos));
        else
            std::snprintf(text, sizeof text, "%d", w->spinPos);
        if (CWnd* buddy = CWnd::FromHandle(w->buddy)) buddy->SetWindowText(text);
    }
    return {};
}

std::string UserSpinArrow(HWND spin, bool up) {
    Window* w = Lookup(spin);
    if (w == nullptr) return "the control does not exist";
    // In a reversed range, up means a step toward the upper bound. With lower 100 and upper 0, up
    // sends a delta of -1.
    int step = w->spinLower > w->spinUpper ? -1 : 1;
    return UserSpin(spin, up ? step : -step);
}

// Enter clicks the focused push button when it lies inside the dialog. Otherwise it clicks the
// visible control with the default id, and failing that it sends that id as a command with no
// handle.
std::string UserPressEnter(HWND dialog) {
    Window* d = Lookup(dialog);
    if (d == nullptr) return "the dialog does not exist";
    HWND focus = GetFocus();
    Window* f = Lookup(focus);
    bool inside = false;
    for (Window* p = f; p != nullptr; p = p->parent)
        if (p == d) inside = true;
    if (inside && f->kind == Kind::PushButton) return UserClick(focus);
    HWND def = FindVisibleControl(dialog, d->defId);
    if (def != nullptr) return UserClick(def);
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(d->defId), BN_CLICKED), 0);
    return {};
}

std::string UserPressEscape(HWND dialog) {
    if (Lookup(dialog) == nullptr) return "the dialog does not exist";
    HWND cancel = FindVisibleControl(dialog, IDCANCEL);
    Window* c = Lookup(cancel);
    // Escape always sends IDCANCEL, even when the button is hidden or disabled. The handle is
    // attached only when the Cancel button is a direct child of the dialog, not a page's.
    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                c != nullptr && c->parent != nullptr && c->parent->hwnd() == dialog
                    ? static_cast<LPARAM>(HandleToULong(cancel))
                    : 0);
    return {};
}

std::string UserClose(HWND dialog) {
    if (Lookup(dialog) == nullptr) return "the dialog does not exist";
    // WM_CLOSE leaves the result to the dialog's own handler.
    SendMessage(dialog, WM_CLOSE);
    return {};
}

}  // namespace zv::ui
