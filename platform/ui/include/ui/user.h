// What a user does: typing, clicking, choosing, stepping, pressing keys, as the platform turns them into control
// changes and notifications to the dialog. The modal drivers act only through these.
//
// Each returns "" when done and otherwise why a user could not do it (no such control, hidden, disabled,
// read-only, no such item), changing nothing.
#pragma once

#include <ui/window.h>

#include <string>
#include <string_view>
#include <vector>

namespace zv::ui {

// The control with this id that a user can reach in a dialog or sheet (the active page's first); nullptr if none.
ZV_UI_API HWND FindVisibleControl(HWND dialog, int id);

// Types text into an edit or a combo box's edit (replacing what is there, cut at the edit's limit): EN_CHANGE or
// CBN_EDITCHANGE.
ZV_UI_API std::string UserType(HWND control, std::string_view text);
// Clicks a push button, check box or radio button: the automatic check state changes, then BN_CLICKED.
ZV_UI_API std::string UserClick(HWND control);
// Clicks a check box or radio button only when its state differs from `checked`.
ZV_UI_API std::string UserSetCheck(HWND control, bool checked);
// Chooses an item of a combo or list box by its text (exact, else the only item starting with it, ignoring
// case): CBN_SELCHANGE or LBN_SELCHANGE. In a list with several selected items it toggles that item.
ZV_UI_API std::string UserChoose(HWND control, std::string_view item);
// Double-clicks an item of a list box (LBN_DBLCLK after choosing it) or a tree (selecting it, then NM_DBLCLK).
ZV_UI_API std::string UserDoubleClick(HWND control, std::string_view item);
// List controls: choosing a row (UserChoose) clicks it: the other rows lose their selection, the row is selected
// and focused (LVN_ITEMCHANGING / LVN_ITEMCHANGED each), then NM_CLICK; a double click adds NM_DBLCLK. A click
// outside every row clears the selection and sends NM_CLICK for row -1. A label edit ends with the typed text, or
// is cancelled; when none is in progress, one is started on the focused row first.
ZV_UI_API std::string UserClickOutsideRows(HWND listView);
ZV_UI_API std::string UserEditLabel(HWND listView, std::string_view text);
ZV_UI_API std::string UserCancelLabel(HWND listView);
// Clicks button `command` of a tool bar: a check button toggles, then WM_COMMAND(command) goes to the parent.
ZV_UI_API std::string UserClickToolButton(HWND toolBar, int command);
// Clicks the tree item reached by a path of item texts: TVN_SELCHANGING and TVN_SELCHANGED, by mouse.
ZV_UI_API std::string UserSelectTreeItem(HWND tree, const std::vector<std::string>& path);
// One step of a spin button with this delta: UDN_DELTAPOS to the parent (reflected to the control first); unless
// the answer is non-zero, the position moves (clamped, or wrapped with UDS_WRAP) and, with UDS_SETBUDDYINT, the
// buddy shows it.
ZV_UI_API std::string UserSpin(HWND spin, int delta);
// The up or down arrow: delta +1 or -1, reversed when the range counts down (lower above upper).
ZV_UI_API std::string UserSpinArrow(HWND spin, bool up);
// Enter: a focused push button is clicked, else the default button (IDOK unless SetDefID changed it).
ZV_UI_API std::string UserPressEnter(HWND dialog);
// Escape: the command IDCANCEL.
ZV_UI_API std::string UserPressEscape(HWND dialog);
// The window's close box: WM_CLOSE.
ZV_UI_API std::string UserClose(HWND dialog);

}  // namespace zv::ui
