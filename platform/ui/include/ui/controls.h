// The controls of the headless model: thin objects over the control data that the window record holds.
//
// Each class offers the operations that dialog code calls, with the platform's results and notifications:
// setting an edit's text notifies EN_CHANGE (single-line edits, as the platform does); selecting a tree item
// notifies TVN_SELCHANGING (which may veto) and TVN_SELCHANGED; deleting a tree item notifies TVN_DELETEITEM for
// it and every item below it, so that item data can be freed on every path, including the destruction of the
// window; programmatic selection in combo and list boxes notifies nothing. What a user does (typing, clicking,
// choosing, stepping a spin button) is in user.h and is what the modal drivers call.
//
// Every call on an object that is attached to no window is a no-op that returns the failure value.
#pragma once

#include <ui/window.h>

#include <string>
#include <string_view>
#include <vector>

namespace zv::ui {

class ZV_UI_API CStatic : public CWnd {};

class ZV_UI_API CEdit : public CWnd {
public:
    BOOL Create(DWORD style, CWnd* pParent, UINT nID) { return CreateControl("edit", "", style, pParent, nID); }
    // The most characters the user can type (programmatic SetWindowText is not limited, as on the platform).
    void LimitText(int nChars = 0);
    void SetLimitText(UINT nMax) { LimitText(static_cast<int>(nMax)); }
    UINT GetLimitText() const;
    void SetSel(int nStart, int nEnd, BOOL bNoScroll = FALSE);
    void GetSel(int& nStart, int& nEnd) const;
    // Replaces the selection (the caret when nothing is selected) with text; notifies EN_CHANGE.
    void ReplaceSel(std::string_view text, BOOL bCanUndo = FALSE);
    BOOL SetReadOnly(BOOL bReadOnly = TRUE);
};

class ZV_UI_API CButton : public CWnd {
public:
    BOOL Create(std::string_view text, DWORD style, CWnd* pParent, UINT nID);
    int GetCheck() const;
    void SetCheck(int nCheck);
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT nStyle, BOOL bRedraw = TRUE);
};

// Shared by combo and list boxes: the items, each with a text and a 32-bit item data.
class ZV_UI_API CComboBox : public CWnd {
public:
    int AddString(std::string_view text);
    int InsertString(int index, std::string_view text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    // Selects item index (-1 for none) and shows its text; no notification.
    int SetCurSel(int index);
    int GetLBText(int index, std::string& text) const;
    std::string GetLBText(int index) const;
    int GetLBTextLen(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    // The first item after `start` (-1: from the top) whose text starts with prefix, ignoring case; CB_ERR if none.
    int FindString(int start, std::string_view prefix) const;
    int FindStringExact(int start, std::string_view text) const;
    // FindString, then select what it found.
    int SelectString(int start, std::string_view prefix);
    BOOL LimitText(int nMaxChars);
};

class ZV_UI_API CListBox : public CWnd {
public:
    int AddString(std::string_view text);
    int InsertString(int index, std::string_view text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    int GetText(int index, std::string& text) const;
    std::string GetText(int index) const;
    int GetTextLen(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    int FindString(int start, std::string_view prefix) const;
    int FindStringExact(int start, std::string_view text) const;
    int SelectString(int start, std::string_view prefix);
    // Selection of lists with several selected items (LBS_MULTIPLESEL or LBS_EXTENDEDSEL).
    int GetSel(int index) const;
    int SetSel(int index, BOOL bSelect = TRUE);
    int GetSelCount() const;
    std::vector<int> GetSelItems() const;
};

// An image list is only a count of images here; trees and lists keep the indexes.
class ZV_UI_API CImageList {
public:
    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
    int Add(int images = 1);
    int GetImageCount() const { return count_; }
    BOOL SetOverlayImage(int image, int overlay);

private:
    int count_ = 0;
};

class ZV_UI_API CTreeCtrl : public CWnd {
public:
    BOOL Create(DWORD style, CWnd* pParent, UINT nID) { return CreateControl("tree", "", style, pParent, nID); }

    HTREEITEM InsertItem(std::string_view text, HTREEITEM hParent = TVI_ROOT, HTREEITEM hAfter = TVI_LAST);
    HTREEITEM InsertItem(std::string_view text, int image, int selectedImage, HTREEITEM hParent = TVI_ROOT,
                         HTREEITEM hAfter = TVI_LAST);
    HTREEITEM InsertItem(UINT mask, std::string_view text, int image, int selectedImage, UINT state, UINT stateMask,
                         LPARAM lParam, HTREEITEM hParent, HTREEITEM hAfter);
    BOOL DeleteItem(HTREEITEM hItem);
    BOOL DeleteAllItems();

    UINT GetCount() const;
    HTREEITEM GetNextItem(HTREEITEM hItem, UINT code) const;
    HTREEITEM GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
    HTREEITEM GetChildItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_CHILD); }
    HTREEITEM GetNextSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_NEXT); }
    HTREEITEM GetPrevSiblingItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PREVIOUS); }
    HTREEITEM GetParentItem(HTREEITEM hItem) const { return GetNextItem(hItem, TVGN_PARENT); }
    HTREEITEM GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }
    BOOL ItemHasChildren(HTREEITEM hItem) const;

    std::string GetItemText(HTREEITEM hItem) const;
    BOOL SetItemText(HTREEITEM hItem, std::string_view text);
    DWORD_PTR GetItemData(HTREEITEM hItem) const;
    BOOL SetItemData(HTREEITEM hItem, DWORD_PTR data);
    BOOL GetItemImage(HTREEITEM hItem, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM hItem, int image, int selectedImage);
    UINT GetItemState(HTREEITEM hItem, UINT stateMask) const;
    BOOL SetItemState(HTREEITEM hItem, UINT state, UINT stateMask);

    BOOL Expand(HTREEITEM hItem, UINT code);
    // Selects hItem (nullptr: nothing) with TVN_SELCHANGING and TVN_SELCHANGED, action TVC_UNKNOWN.
    BOOL SelectItem(HTREEITEM hItem);
    CImageList* SetImageList(CImageList* list, int kind);
    CImageList* GetImageList(int kind) const;

    // The item reached from the root by a path of item texts; nullptr if there is none.
    HTREEITEM FindPath(const std::vector<std::string>& path) const;
};

// A list control (report view): rows with a text per column, an image, item data and a state. Changing a row's
// state notifies LVN_ITEMCHANGING (which may veto) and LVN_ITEMCHANGED; selecting a row of a single-selection list
// clears the others first. Deleting rows notifies LVN_DELETEITEM for each, also when the window is destroyed.
// Label editing: EditLabel notifies LVN_BEGINLABELEDIT (non-zero refuses); the user ends it with a text or cancels
// (LVN_ENDLABELEDIT; with a text, a non-zero answer makes it the row's text).
class ZV_UI_API CListCtrl : public CWnd {
public:
    BOOL Create(DWORD style, CWnd* pParent, UINT nID) { return CreateControl("listview", "", style, pParent, nID); }

    int InsertColumn(int col, std::string_view heading, int format = 0, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int col);
    int GetColumnWidth(int col) const;
    BOOL SetColumnWidth(int col, int width);

    int InsertItem(int index, std::string_view text);
    int InsertItem(int index, std::string_view text, int image);
    int InsertItem(UINT mask, int index, std::string_view text, UINT state, UINT stateMask, int image, LPARAM lParam);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    int GetItemCount() const;

    std::string GetItemText(int index, int subItem) const;
    BOOL SetItemText(int index, int subItem, std::string_view text);
    DWORD_PTR GetItemData(int index) const;
    BOOL SetItemData(int index, DWORD_PTR data);
    // Reads the image, item data and state (the text through GetItemText).
    BOOL GetItem(LVITEM* item) const;
    // Sets what item->mask names: text (of item->iSubItem), image, item data, state.
    BOOL SetItem(const LVITEM* item);
    UINT GetItemState(int index, UINT mask) const;
    BOOL SetItemState(int index, UINT state, UINT mask);
    // The next row after start (-1: from the first) with all the LVNI_ flags; -1 if none.
    int GetNextItem(int start, UINT flags) const;
    UINT GetSelectedCount() const;
    BOOL EnsureVisible(int index, BOOL partialOk) const { return index >= 0 && index < GetItemCount(); }

    // Starts editing a row's label; nullptr (no edit control is modelled) in every case, as the editing is data.
    CEdit* EditLabel(int index);
    // The row whose label is being edited, -1 when none.
    int GetEditingItem() const;

    CImageList* SetImageList(CImageList* list, int kind);
    CImageList* GetImageList(int kind) const;
};

// A tool bar: buttons with a command id, a state (enabled, checked, pressed) and a style (push or check). A click
// on an enabled button (user.h) toggles a check button and sends WM_COMMAND with its id to the parent. A bar made
// with TBSTYLE_TOOLTIPS shows a tip over a button: GetToolTipText asks the parent for it as the pointer resting
// on the button would (TTN_NEEDTEXT).
class ZV_UI_API CToolBarCtrl : public CWnd {
public:
    BOOL Create(DWORD style, CWnd* pParent, UINT nID) { return CreateControl("toolbar", "", style, pParent, nID); }
    BOOL AddButtons(int count, const TBBUTTON* buttons);
    int GetButtonCount() const;
    BOOL EnableButton(int id, BOOL enable = TRUE);
    BOOL CheckButton(int id, BOOL check = TRUE);
    BOOL PressButton(int id, BOOL press = TRUE);
    BOOL IsButtonEnabled(int id) const;
    BOOL IsButtonChecked(int id) const;
    BOOL IsButtonPressed(int id) const;
    // The button's state bits, -1 when there is no such button.
    int GetState(int id) const;
    BOOL SetState(int id, UINT state);
    // The tip the parent gives for button id: "" when the bar has no tool tips, there is no such button, or the
    // parent gives none.
    std::string GetToolTipText(int id) const;
};

class ZV_UI_API CSpinButtonCtrl : public CWnd {
public:
    BOOL Create(DWORD style, CWnd* pParent, UINT nID) { return CreateControl("spin", "", style, pParent, nID); }
    // The platform's default range is 100 (lower) to 0 (upper): the up arrow counts down.
    void SetRange(int nLower, int nUpper);
    void SetRange32(int nLower, int nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    void GetRange32(int& nLower, int& nUpper) const;
    int SetPos(int nPos);
    int GetPos() const;
    CWnd* SetBuddy(CWnd* pBuddy);
    CWnd* GetBuddy() const;
    int SetBase(int nBase);
    UINT GetBase() const;
};

class ZV_UI_API CProgressCtrl : public CWnd {
public:
    BOOL Create(DWORD style, CWnd* pParent, UINT nID) { return CreateControl("progress", "", style, pParent, nID); }
    void SetRange(short nLower, short nUpper) { SetRange32(nLower, nUpper); }
    void SetRange32(int nLower, int nUpper);
    void GetRange(int& nLower, int& nUpper) const;
    int SetPos(int nPos);
    int GetPos() const;
    int OffsetPos(int nPos);
    int SetStep(int nStep);
    int StepIt();
};

}  // namespace zv::ui
