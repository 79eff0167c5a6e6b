// Windows as data, command targets and message maps: the core of the headless window model.
//
// A window is a record owned by the model (its text, style, children and the data of its control kind), named by
// an HWND handle. A CWnd is a C++ object attached to a window: messages sent to the window are dispatched to the
// attached object's message map, as the platform's class library does. Objects can come and go independently of
// the windows they attach to: destroying either side detaches the other, so a stale handle or object is never
// followed. Every window that has no object of its own still answers CWnd::FromHandle with a wrapper of its kind
// (a CEdit for an edit control...), owned by the window.
//
// Threads: windows belong to the thread that created them and are used only there; PostMessage is the one call
// that other threads may make (it queues the message for the owning thread, which delivers it in PumpMessages).
#pragma once

#include <ui/types.h>

#include <memory>
#include <string>
#include <string_view>

#define ZV_UI_API [[gnu::visibility("default")]]

namespace zv::ui {

class CCmdTarget;
class CWnd;

// Command-handler lookup codes (OnCmdMsg's nCode): a plain command, or a request to update its user-interface state.
inline constexpr int CN_COMMAND = 0;
inline constexpr int CN_UPDATE_COMMAND_UI = -1;

// The state of one command's user interface (a menu item, a button), handed to ON_UPDATE_COMMAND_UI handlers.
class ZV_UI_API CCmdUI {
public:
    virtual ~CCmdUI() = default;
    virtual void Enable(BOOL on = TRUE);
    virtual void SetCheck(int check = 1);
    virtual void SetText(std::string_view text);

    // Asks target to update this command; TRUE when a handler did.
    BOOL DoUpdate(CCmdTarget* target);

    UINT m_nID = 0;
    BOOL m_bEnabled = TRUE;
    int m_nCheck = 0;
    std::string m_strText;
    BOOL m_bEnableChanged = FALSE;
};

// ---- Message maps ------------------------------------------------------------------------------------------------
//
// A message map is a static table per class of (message, notification code, first id, last id) -> member function,
// chained to its base class's table. Entries are written with the macros below, between BEGIN_MESSAGE_MAP and
// END_MESSAGE_MAP; each macro checks the handler's signature at compile time.

enum class MsgSig : unsigned char {
    End,
    vv,         // void ()
    vw,         // void (UINT id)                      ranges of commands and controls
    bw,         // BOOL (UINT id)                      ON_COMMAND_EX
    vNotify,    // void (NMHDR*, LRESULT*)
    bNotify,    // BOOL (NMHDR*, LRESULT*)             reflected notifications that the parent may see too
    vwNotify,   // void (UINT id, NMHDR*, LRESULT*)    ON_NOTIFY_RANGE
    vCmdUI,     // void (CCmdUI*)
    vTimer,     // void (UINT_PTR id)
    lwl,        // LRESULT (WPARAM, LPARAM)            ON_MESSAGE
};

// The handler of an entry, by signature; the entry's sig says which member is set.
union MsgFn {
    void (CCmdTarget::*vv)() = nullptr;
    void (CCmdTarget::*vw)(UINT);
    BOOL (CCmdTarget::*bw)(UINT);
    void (CCmdTarget::*vNotify)(NMHDR*, LRESULT*);
    BOOL (CCmdTarget::*bNotify)(NMHDR*, LRESULT*);
    void (CCmdTarget::*vwNotify)(UINT, NMHDR*, LRESULT*);
    void (CCmdTarget::*vCmdUI)(CCmdUI*);
    void (CCmdTarget::*vTimer)(UINT_PTR);
    LRESULT (CCmdTarget::*lwl)(WPARAM, LPARAM);
};

struct MessageMapEntry {
    UINT nMessage = 0;
    UINT nCode = 0;
    UINT nID = 0;
    UINT nLastID = 0;
    MsgSig sig = MsgSig::End;
    MsgFn fn;
};

struct MessageMap {
    const MessageMap* (*pfnGetBaseMap)();  // nullptr at the root
    const MessageMapEntry* entries;        // ends with an entry whose sig is End
};

// The extra argument of a notification dispatched through OnCmdMsg.
struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

namespace msgmap {
// One maker per signature: the handler of a derived class becomes a handler of CCmdTarget (static_cast checks that
// T derives from it) in the union member that its sig names.
#define ZV_UI_MAKER(SIG, R, ...)                                                                            \
    template <class T>                                                                                     \
    MessageMapEntry Make(UINT m, UINT c, UINT id, UINT last, R (T::*f)(__VA_ARGS__)) {                     \
        MessageMapEntry e{m, c, id, last, MsgSig::SIG, {}};                                                \
        e.fn.SIG = static_cast<R (CCmdTarget::*)(__VA_ARGS__)>(f);                                         \
        return e;                                                                                          \
    }
ZV_UI_MAKER(vv, void)
ZV_UI_MAKER(vw, void, UINT)
ZV_UI_MAKER(bw, BOOL, UINT)
ZV_UI_MAKER(vNotify, void, NMHDR*, LRESULT*)
ZV_UI_MAKER(bNotify, BOOL, NMHDR*, LRESULT*)
ZV_UI_MAKER(vwNotify, void, UINT, NMHDR*, LRESULT*)
ZV_UI_MAKER(vCmdUI, void, CCmdUI*)
ZV_UI_MAKER(vTimer, void, UINT_PTR)
ZV_UI_MAKER(lwl, LRESULT, WPARAM, LPARAM)
#undef ZV_UI_MAKER
inline constexpr UINT Code(int code) { return static_cast<WORD>(code); }
}  // namespace msgmap

#define DECLARE_MESSAGE_MAP()                                          \
protected:                                                             \
    static const ::zv::ui::MessageMap* GetThisMessageMap();            \
    const ::zv::ui::MessageMap* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                   \
    const ::zv::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::zv::ui::MessageMap* theClass::GetThisMessageMap() {                                 \
        using ThisClass [[maybe_unused]] = theClass;                                             \
        using TheBaseClass = baseClass;                                                          \
        static const ::zv::ui::MessageMapEntry entries_[] = {

#define END_MESSAGE_MAP()                                                                             \
    ::zv::ui::MessageMapEntry{}                                                                       \
    }                                                                                                 \
    ;                                                                                                 \
    static const ::zv::ui::MessageMap map_{&TheBaseClass::GetThisMessageMap, &entries_[0]};          \
    return &map_;                                                                                     \
    }

#define ZV_UI_ENTRY(msg, code, id, last, fn) \
    ::zv::ui::msgmap::Make(msg, code, static_cast<UINT>(id), static_cast<UINT>(last), &ThisClass::fn),

#define ON_COMMAND(id, fn) ZV_UI_ENTRY(::zv::ui::WM_COMMAND, 0, id, id, fn)
#define ON_COMMAND_EX(id, fn) ZV_UI_ENTRY(::zv::ui::WM_COMMAND, 0, id, id, fn)
#define ON_COMMAND_RANGE(first, last, fn) ZV_UI_ENTRY(::zv::ui::WM_COMMAND, 0, first, last, fn)
#define ON_UPDATE_COMMAND_UI(id, fn) \
    ZV_UI_ENTRY(::zv::ui::WM_COMMAND, static_cast<UINT>(::zv::ui::CN_UPDATE_COMMAND_UI), id, id, fn)
#define ON_CONTROL(code, id, fn) ZV_UI_ENTRY(::zv::ui::WM_COMMAND, ::zv::ui::msgmap::Code(code), id, id, fn)
#define ON_CONTROL_RANGE(code, first, last, fn) \
    ZV_UI_ENTRY(::zv::ui::WM_COMMAND, ::zv::ui::msgmap::Code(code), first, last, fn)
#define ON_CONTROL_REFLECT(code, fn) \
    ZV_UI_ENTRY(::zv::ui::WM_REFLECT_BASE + ::zv::ui::WM_COMMAND, ::zv::ui::msgmap::Code(code), 0, 0, fn)
#define ON_BN_CLICKED(id, fn) ON_CONTROL(::zv::ui::BN_CLICKED, id, fn)
#define ON_BN_DOUBLECLICKED(id, fn) ON_CONTROL(::zv::ui::BN_DOUBLECLICKED, id, fn)
#define ON_EN_CHANGE(id, fn) ON_CONTROL(::zv::ui::EN_CHANGE, id, fn)
#define ON_EN_SETFOCUS(id, fn) ON_CONTROL(::zv::ui::EN_SETFOCUS, id, fn)
#define ON_EN_KILLFOCUS(id, fn) ON_CONTROL(::zv::ui::EN_KILLFOCUS, id, fn)
#define ON_CBN_SELCHANGE(id, fn) ON_CONTROL(::zv::ui::CBN_SELCHANGE, id, fn)
#define ON_CBN_EDITCHANGE(id, fn) ON_CONTROL(::zv::ui::CBN_EDITCHANGE, id, fn)
#define ON_CBN_DBLCLK(id, fn) ON_CONTROL(::zv::ui::CBN_DBLCLK, id, fn)
#define ON_LBN_SELCHANGE(id, fn) ON_CONTROL(::zv::ui::LBN_SELCHANGE, id, fn)
#define ON_LBN_DBLCLK(id, fn) ON_CONTROL(::zv::ui::LBN_DBLCLK, id, fn)
#define ON_NOTIFY(code, id, fn) ZV_UI_ENTRY(::zv::ui::WM_NOTIFY, ::zv::ui::msgmap::Code(code), id, id, fn)
#define ON_NOTIFY_RANGE(code, first, last, fn) \
    ZV_UI_ENTRY(::zv::ui::WM_NOTIFY, ::zv::ui::msgmap::Code(code), first, last, fn)
#define ON_NOTIFY_REFLECT(code, fn) \
    ZV_UI_ENTRY(::zv::ui::WM_REFLECT_BASE + ::zv::ui::WM_NOTIFY, ::zv::ui::msgmap::Code(code), 0, 0, fn)
#define ON_NOTIFY_REFLECT_EX(code, fn) ON_NOTIFY_REFLECT(code, fn)
#define ON_MESSAGE(msg, fn) ZV_UI_ENTRY(msg, 0, 0, 0, fn)
#define ON_WM_TIMER() ZV_UI_ENTRY(::zv::ui::WM_TIMER, 0, 0, 0, OnTimer)
#define ON_WM_CLOSE() ZV_UI_ENTRY(::zv::ui::WM_CLOSE, 0, 0, 0, OnClose)
#define ON_WM_DESTROY() ZV_UI_ENTRY(::zv::ui::WM_DESTROY, 0, 0, 0, OnDestroy)

// The root of everything that handles commands through a message map.
class ZV_UI_API CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Finds the handler of (nID, nCode) in the map chain and calls it. nCode is CN_COMMAND (or a WM_COMMAND
    // notification code), CN_UPDATE_COMMAND_UI with pExtra the CCmdUI*, or MAKELONG(code, WM_NOTIFY) with pExtra
    // an AFX_NOTIFY*. Returns TRUE when a handler took it.
    virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, void* pHandlerInfo);

protected:
    static const MessageMap* GetThisMessageMap();
    virtual const MessageMap* GetMessageMap() const;

    // The first entry of the chain that matches, with the object it is called on.
    const MessageMapEntry* FindEntry(UINT nMessage, UINT nCode, UINT nID) const;
    // Calls entry's handler with the arguments its signature takes.
    LRESULT CallEntry(const MessageMapEntry& e, UINT nID, WPARAM wParam, LPARAM lParam, void* pExtra);
};

// A window object. See the file comment for how objects and windows relate.
class ZV_UI_API CWnd : public CCmdTarget {
public:
    CWnd();
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // The object attached to the window, else the window's own wrapper of its kind; nullptr for a dead handle.
    static CWnd* FromHandle(HWND hWnd);
    // Attaches this object to a window that has none; the window's messages come here from then on.
    BOOL Attach(HWND hWnd);
    HWND Detach();
    BOOL SubclassWindow(HWND hWnd) { return Attach(hWnd); }
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);

    // Creates a child control of a kind ("edit", "spin", ...; see dialog.h) owned by pParent's window.
    BOOL CreateControl(std::string_view kind, std::string_view text, DWORD style, CWnd* pParent, UINT nID);
    BOOL DestroyWindow();

    void SetWindowText(std::string_view text);
    std::string GetWindowText() const;
    int GetWindowText(std::string& text) const;
    int GetWindowTextLength() const;

    CWnd* GetDlgItem(int nID) const;
    int GetDlgCtrlID() const;
    void SetDlgItemText(int nID, std::string_view text);
    std::string GetDlgItemText(int nID) const;
    UINT GetDlgItemInt(int nID, BOOL* pTranslated = nullptr, BOOL bSigned = TRUE) const;
    void SetDlgItemInt(int nID, UINT value, BOOL bSigned = TRUE);
    void CheckDlgButton(int nID, UINT check);
    UINT IsDlgButtonChecked(int nID) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    int GetCheckedRadioButton(int firstId, int lastId) const;

    BOOL EnableWindow(BOOL enable = TRUE);
    BOOL IsWindowEnabled() const;
    BOOL ShowWindow(int nCmdShow);
    BOOL IsWindowVisible() const;
    CWnd* SetFocus();
    static CWnd* GetFocus();
    DWORD GetStyle() const;
    BOOL ModifyStyle(DWORD remove, DWORD add);
    CWnd* GetParent() const;

    // Geometry: a window has a position and a size in pixels (from its template's "wN" flag, MoveWindow, or its
    // kind's default); nothing is drawn.
    void MoveWindow(int x, int y, int width, int height, BOOL repaint = TRUE);
    void GetClientRect(RECT* rect) const;
    void GetWindowRect(RECT* rect) const;

    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    BOOL PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

    // Arms timer nIDEvent on this window (the period is recorded; the modal driver or a test fires it).
    UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* unused = nullptr);
    BOOL KillTimer(UINT_PTR nIDEvent);

    // A message box owned by this window, shown through the modal driver (modal.h).
    int MessageBox(LPCTSTR text, LPCTSTR caption = nullptr, UINT type = MB_OK);

    // Message entry: dispatches through the message map, then the window's default behaviour.
    virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

protected:
    virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // A notification this control sent to its parent, offered back to it first (ON_..._REFLECT entries).
    virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
    // Called once the window this object was attached to is gone.
    virtual void PostNcDestroy() {}

    // Default handlers that map entries of derived classes may name.
    void OnClose();
    void OnDestroy() {}
    void OnTimer(UINT_PTR) {}
    LRESULT Default();

    DECLARE_MESSAGE_MAP()

private:
    friend struct WindowAccess;
    UINT m_currentMessage = 0;
    WPARAM m_currentWParam = 0;
    LPARAM m_currentLParam = 0;
};

// Handle-level calls, for code written against handles (and for the model's own use).
ZV_UI_API BOOL IsWindow(HWND hWnd);
ZV_UI_API LRESULT SendMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Queues a message for the window's thread; callable from any thread. FALSE for a dead handle.
ZV_UI_API BOOL PostMessage(HWND hWnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
// Delivers the messages posted to this thread's windows; returns how many were delivered.
ZV_UI_API int PumpMessages();
// Waits up to timeoutMs for a message to be posted to this thread, then delivers what is queued.
ZV_UI_API int WaitAndPumpMessages(int timeoutMs);
ZV_UI_API HWND GetFocus();
ZV_UI_API HWND SetFocus(HWND hWnd);
// The thread's active window (nullptr when none, or once it is destroyed). A modal dialog is active while it
// runs; when it ends its owner becomes active again, if it still exists.
ZV_UI_API HWND GetActiveWindow();
ZV_UI_API HWND SetActiveWindow(HWND hWnd);  // returns the window that was active; nullptr for a dead handle
// TRUE when child is a window below parent (a control, a page, a dialog created inside it), at any depth.
ZV_UI_API BOOL IsChild(HWND parent, HWND child);
// The window that owns a top-level window (a modal dialog's owner), nullptr when none.
ZV_UI_API HWND GetWindowOwner(HWND hWnd);
ZV_UI_API HWND GetDlgItem(HWND hDlg, int nID);
ZV_UI_API BOOL EnableWindow(HWND hWnd, BOOL enable);
ZV_UI_API int GetWindowTextLength(HWND hWnd);
ZV_UI_API BOOL EndDialog(HWND hDlg, INT_PTR result);

// Text metrics of a window's font. The model's font is fixed-pitch: every character is kAverageCharWidth pixels
// wide, so widths are predictable in tests.
inline constexpr int kAverageCharWidth = 7;
ZV_UI_API int GetTextWidth(HWND hWnd, std::string_view text);
ZV_UI_API int GetAverageCharWidth(HWND hWnd);

// Fires timer id of a window as the platform's timer would (WM_TIMER); FALSE when that timer is not armed.
ZV_UI_API BOOL FireTimer(HWND hWnd, UINT_PTR id);
// The number of timers armed on a window and the windows below it.
ZV_UI_API int ArmedTimerCount(HWND hWnd);
// Fires every timer armed on a window and the windows below it once, in window order and id order; returns how
// many fired. A timer killed by an earlier handler in the same round does not fire.
ZV_UI_API int FireTimers(HWND hWnd);

}  // namespace zv::ui
