// Dialogs: templates, modal dialogs, and data exchange and validation between controls and members.
//
// A dialog template is an id, a caption and its controls in order (id, kind, text). Templates come from a
// library's compiled resource table (DIALOG and CONTROL entries, docs/resource-text.md) or are built in code. A
// control's kind is a word, optionally followed by '+'-separated flags:
//   static edit check radio button combo list tree spin progress listview toolbar
//   (anything else: a plain window that keeps its text)
//   flags: disabled hidden group default readonly password multiline sort multisel wrap setbuddyint autobuddy
//          singlesel editlabels, and wN: the control is N pixels wide (at most 99999)
// A run of consecutive radio buttons is one group; "group" starts a new one.
//
// `DoModal` creates the window from the template, runs OnInitDialog (with data exchange into the controls), then
// hands the dialog to this thread's modal driver (modal.h) until EndDialog; the window is destroyed before DoModal
// returns. Without a template or a driver DoModal returns -1, the platform's "could not create the dialog".
//
// Data exchange: DoDataExchange lists DDX_ and DDV_ calls. UpdateData(TRUE) reads and validates; the first failure
// shows the platform's message (exclamation icon) through the driver, puts the focus on the failing control
// (selecting an edit's text), skips every later exchange and makes UpdateData return FALSE. While UpdateData runs,
// notifications from the dialog's controls are not dispatched, as on the platform.
#pragma once

#include <ui/controls.h>

#include <string>
#include <string_view>
#include <vector>

namespace zv::base {
struct ResourceTable;
}

namespace zv::ui {

struct ControlTemplate {
    int id = 0;
    std::string kind;
    std::string text;
};

struct DialogTemplate {
    unsigned id = 0;
    std::string caption;
    std::vector<ControlTemplate> controls;
};

// Reads dialog `id` and its controls (in table order) from a compiled resource table.
ZV_UI_API bool LoadDialogTemplate(const base::ResourceTable& table, unsigned id, DialogTemplate& out);

// Resource tables searched, in registration order, for a dialog whose class names none of its own.
ZV_UI_API void AddResourceTable(const base::ResourceTable& table);
ZV_UI_API void RemoveResourceTable(const base::ResourceTable& table);

// Creates a window from a template as a child of parent (nullptr: a top-level window) and attaches owner to it.
ZV_UI_API HWND CreateDialogWindow(const DialogTemplate& tpl, HWND parent, CWnd* owner);

// The template id of the window a dialog was created from (0 for other windows).
ZV_UI_API unsigned GetTemplateId(HWND hWnd);

class CDataExchange;

class ZV_UI_API CDialog : public CWnd {
public:
    CDialog() = default;
    explicit CDialog(UINT nIDTemplate, CWnd* pParent = nullptr);
    CDialog(const DialogTemplate& tpl, CWnd* pParent = nullptr);
    ~CDialog() override;

    virtual INT_PTR DoModal();
    // A modeless dialog: creates the window (OnInitDialog runs) and returns; DestroyWindow ends it.
    BOOL Create(UINT nIDTemplate = 0, CWnd* pParentWnd = nullptr);
    void EndDialog(int nResult);
    // TRUE once EndDialog was called in the current modal run.
    BOOL IsModalEnded() const;

    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);
    void NextDlgCtrl();
    void GotoDlgCtrl(CWnd* pCtrl);
    void SetDefID(UINT nID);
    DWORD GetDefID() const;

    UINT GetTemplateId() const { return m_nIDTemplate; }
    // The table this dialog's template comes from; nullptr lets the registered tables be searched.
    virtual const base::ResourceTable* GetResourceTable() const { return m_pResources; }
    void SetResourceTable(const base::ResourceTable* table) { m_pResources = table; }

    virtual BOOL OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();

protected:
    virtual void DoDataExchange(CDataExchange* pDX) {}
    // Finds the template: the one given in code, else GetResourceTable(), else the registered tables.
    bool FindTemplate(DialogTemplate& out) const;
    // Creates the window (as a child of parent when given) and runs OnInitDialog and the initial focus.
    bool CreateFromTemplate(HWND parent);

    UINT m_nIDTemplate = 0;
    CWnd* m_pParentWnd = nullptr;

    DECLARE_MESSAGE_MAP()

private:
    friend class CPropertySheet;  // creates its pages' windows
    const base::ResourceTable* m_pResources = nullptr;
    std::vector<DialogTemplate> m_inlineTemplate;  // zero or one
};

// The platform's C form of a dialog: a procedure receives WM_INITDIALOG (lParam = param; non-zero sets the default
// focus) and then every message; a message it answers with 0 gets the default behaviour (the close box becomes
// IDCANCEL), and no button ends the dialog by itself: the procedure calls EndDialog(hDlg, result). For WM_NOTIFY
// the procedure's answer is the notification's result.
using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// Runs template `templateId` of `module` modally with a dialog procedure; the result given to EndDialog, or -1
// when there is no such template or no modal driver.
ZV_UI_API INT_PTR DialogBoxParam(const base::ResourceTable& module, unsigned templateId, HWND parent, DLGPROC proc,
                                 LPARAM param);

// The state of one UpdateData pass.
class ZV_UI_API CDataExchange {
public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate) : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

    // The control with this id, remembered as the one a later DDV failure focuses; nullptr (and a failure) if the
    // dialog has none.
    HWND PrepareCtrl(int nID);
    HWND PrepareEditCtrl(int nID);
    // Ends the exchange: the focus goes to the last prepared control; every later DDX_/DDV_ call does nothing.
    void Fail();
    bool Failed() const { return m_bFailed; }
    HWND GetLastControl() const { return m_hWndLastControl; }
    // Shows a data-exchange message (exclamation icon) and fails.
    void FailWithMessage(const std::string& text);

private:
    HWND m_hWndLastControl = nullptr;
    bool m_bEditLastControl = false;
    bool m_bFailed = false;
};

ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, std::string& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, int& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, UINT& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, long& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, unsigned long& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, short& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, unsigned short& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, BYTE& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, double& value);
ZV_UI_API void DDX_Text(CDataExchange* pDX, int nID, float& value);
ZV_UI_API void DDX_Check(CDataExchange* pDX, int nID, int& value);
// The index of the checked button in the radio group that starts at nID (-1: none).
ZV_UI_API void DDX_Radio(CDataExchange* pDX, int nID, int& value);
ZV_UI_API void DDX_CBIndex(CDataExchange* pDX, int nID, int& index);
ZV_UI_API void DDX_CBString(CDataExchange* pDX, int nID, std::string& value);
ZV_UI_API void DDX_CBStringExact(CDataExchange* pDX, int nID, std::string& value);
ZV_UI_API void DDX_LBIndex(CDataExchange* pDX, int nID, int& index);
ZV_UI_API void DDX_LBString(CDataExchange* pDX, int nID, std::string& value);
// Attaches control to the dialog's control nID on the first exchange.
ZV_UI_API void DDX_Control(CDataExchange* pDX, int nID, CWnd& control);

ZV_UI_API void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);
ZV_UI_API void DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal);
ZV_UI_API void DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal);
ZV_UI_API void DDV_MinMaxDWord(CDataExchange* pDX, unsigned long value, unsigned long minVal, unsigned long maxVal);
ZV_UI_API void DDV_MinMaxShort(CDataExchange* pDX, short value, short minVal, short maxVal);
ZV_UI_API void DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minVal, BYTE maxVal);
ZV_UI_API void DDV_MinMaxDouble(CDataExchange* pDX, double value, double minVal, double maxVal);
// Saving: fails when value is longer than nChars. Loading: limits what the user can type into the edit.
ZV_UI_API void DDV_MaxChars(CDataExchange* pDX, const std::string& value, int nChars);

}  // namespace zv::ui
