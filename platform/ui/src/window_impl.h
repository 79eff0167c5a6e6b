// The window records behind handles, the handle table and the per-thread state of the model.
//
// Ownership: a top-level window is owned by its thread's state, a child by its parent. Handles are 32-bit values
// handed out once per process (never reused), so a stale handle is simply unknown. The handle table is the one
// structure shared between threads (PostMessage); everything else belongs to the window's thread.
#pragma once

#include <ui/controls.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zv::ui {

enum class Kind {
    Generic, Dialog, Static, Edit, PushButton, Check, Radio, Combo, List, Tree, Spin, Progress, ListView, ToolBar
};

struct ListItem {
    std::string text;
    DWORD_PTR data = 0;
    bool selected = false;  // lists with several selected items
};

struct TreeItem {
    std::string text;
    int image = 0;
    int selectedImage = 0;
    UINT state = 0;
    LPARAM data = 0;
    TreeItem* parent = nullptr;
    std::vector<std::unique_ptr<TreeItem>> children;
};

struct TreeData {
    TreeItem root;                 // invisible; its children are the root items
    std::set<const TreeItem*> live;  // every item, for checking handles
    TreeItem* selected = nullptr;
    CImageList* images[3] = {nullptr, nullptr, nullptr};
};

struct ListRow {
    std::vector<std::string> texts;  // one per column; the first is the label
    int image = 0;
    LPARAM data = 0;
    UINT state = 0;
};

struct ListViewData {
    std::vector<std::pair<std::string, int>> columns;  // heading, width
    std::vector<ListRow> rows;
    int editing = -1;
    CImageList* images[3] = {nullptr, nullptr, nullptr};
};

// Messages posted to one thread's windows.
struct PostQueue {
    struct Posted {
        HWND hwnd;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Posted> messages;
};

struct Window {
    std::uint32_t handle = 0;
    HWND hwnd() const { return ULongToHandle(handle); }
    Window* parent = nullptr;
    HWND owner = nullptr;  // a top-level window's owner (a modal dialog's): active again when it ends
    std::vector<std::unique_ptr<Window>> children;
    int id = 0;
    Kind kind = Kind::Generic;
    std::string text;
    DWORD style = WS_VISIBLE;
    CWnd* attached = nullptr;         // the object messages go to
    std::unique_ptr<CWnd> wrapper;    // FromHandle's object when none is attached
    unsigned templateId = 0;
    bool destroying = false;
    RECT rect{0, 0, 0, 0};  // in the parent's coordinates

    // edit
    int limit = 30000;
    int selStart = 0, selEnd = 0;
    // buttons
    int check = 0;
    // combo and list boxes
    std::vector<ListItem> items;
    int curSel = -1;
    // tree
    std::unique_ptr<TreeData> tree;
    // list control
    std::unique_ptr<ListViewData> listView;
    // tool bar: command id, state, style
    std::vector<TBBUTTON> toolButtons;
    // spin button
    int spinLower = 100, spinUpper = 0, spinPos = 0, spinBase = 10;
    HWND buddy = nullptr;
    // progress bar
    int progLower = 0, progUpper = 100, progPos = 0, progStep = 10;
    // timers armed: id -> period in ms
    std::map<UINT_PTR, UINT> timers;
    // dialogs
    bool modalEnded = false;
    INT_PTR modalResult = 0;
    int defId = IDOK;

    std::shared_ptr<PostQueue> queue;  // the owning thread's
};

struct ThreadState {
    ThreadState() = default;
    ThreadState(const ThreadState&) = delete;
    ThreadState& operator=(const ThreadState&) = delete;
    // A thread that ends with windows left open retires their handles, so no other thread can reach them.
    ~ThreadState();
    std::vector<std::unique_ptr<Window>> topLevel;
    HWND focus = nullptr;
    HWND active = nullptr;   // the thread's active window: the modal dialog running, else the one it gave back to
    HWND lockout = nullptr;  // the dialog whose control notifications UpdateData suppresses
    std::shared_ptr<PostQueue> queue = std::make_shared<PostQueue>();
};

ThreadState& State();

// The record of a live handle, nullptr otherwise. Only for the window's own thread.
Window* Lookup(HWND hwnd);
// Creates a window (a child of parent when given) and registers its handle.
Window* NewWindow(Window* parent, Kind kind, int id, std::string text, DWORD style);
// Destroys a window and everything below it: WM_DESTROY to each, tree items deleted with notifications, objects
// detached, handles retired.
void Destroy(Window* w);
// Default behaviour of a window for a message that no handler took.
LRESULT DefaultProc(Window* w, UINT message, WPARAM wParam, LPARAM lParam);
// Sends WM_COMMAND with a control notification to the control's parent.
void NotifyCommand(Window* control, int code);
// Sends WM_NOTIFY to the control's parent; returns the handler's result.
LRESULT NotifyParent(Window* control, NMHDR& header);
// Deletes a tree item and everything below it, children first, each with TVN_DELETEITEM (the invisible root:
// every item).
void DeleteTreeSubtree(Window* tree, TreeItem* item);
// Deletes every row of a list control with LVN_DELETEITEM for each.
void DeleteListRows(Window* listView);
// Sets a row's state with LVN_ITEMCHANGING and LVN_ITEMCHANGED; false when vetoed or out of range.
bool ChangeRowState(Window* listView, int row, UINT state, UINT mask);
// Ends a label edit: with text (nullptr: cancelled) through LVN_ENDLABELEDIT.
void EndLabelEdit(Window* listView, const std::string* text);
// Selects a tree item as a mouse click does (TVC_BYMOUSE); false when the parent vetoes.
bool SelectTreeItemByUser(Window* tree, TreeItem* item);
// The wrapper class for a kind (controls.cpp).
std::unique_ptr<CWnd> MakeWrapper(Kind kind);
// Parses "kind+flag+flag" into a kind and style.
void ParseKind(std::string_view spec, Kind& kind, DWORD& style);
// The same, with the width in pixels of a "wN" flag (0 when none).
void ParseKind(std::string_view spec, Kind& kind, DWORD& style, int& width);

// Objects and windows: friend access to CWnd's private members.
struct WindowAccess {
    static void SetCurrent(CWnd& w, UINT m, WPARAM wp, LPARAM lp) {
        w.m_currentMessage = m;
        w.m_currentWParam = wp;
        w.m_currentLParam = lp;
    }
    static void PostNcDestroy(CWnd& w) { w.PostNcDestroy(); }
};

// Whether a control can take the focus: an enabled, visible input control or button.
bool TakesFocus(const Window* w);
// Gives the focus to the first child of `w` that takes it, as a dialog does when it opens; false when none does.
bool FocusFirstControl(Window* w);

// Text helpers.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);

}  // namespace zv::ui
