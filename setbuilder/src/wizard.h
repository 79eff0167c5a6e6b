// The screenset wizard: its fragment, sheet, pages and progress dialog.
//
// One static fragment (TheFragment) holds the state of the run in progress: the busy flag and its lock, the
// host interfaces held for the run, the current sheet, the hand-off channel and the thread that waits for the
// designer. Everything of the sheet and its pages runs on the host's user-interface thread. The generation runs
// on a worker thread while the progress dialog is up; it works on a copy of the wizard's choices taken when
// Finish is pressed, and hands its result (the hand-off channel) to the fragment under the fragment's lock.
#pragma once

#include "blocks.h"
#include "handoff.h"
#include "objbridge.h"

#include <setbuilder/setbuilder.h>

#include <base/sync.h>
#include <workbench/workbench.h>

#include <array>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace zv::setbuilder {

using ui::BOOL;
using ui::DWORD;
using ui::LPARAM;
using ui::LRESULT;
using ui::UINT;
using ui::WPARAM;

// The plug-in's strings ("" for an unknown id), and one formatted with a text for its "%s".
std::string Str(unsigned id);
std::string Format(unsigned id, const std::string& text);
const base::ResourceTable& Resources();
// A message box with the wizard's strings.
int Message(const std::string& text, UINT type);

// A request for context help, as the help viewer gets it: an HTML help file ("<file>>main") or a WinHelp file,
// and the context id.
struct HelpRequest {
    bool html = false;
    std::string file;
    UINT context = 0;
};
// The help viewers of the host (the HTML help control and WinHelp do not exist here): a viewer answers true when
// it showed the help. Without one installed, nothing is shown and the Help command is handled as usual.
using HelpViewer = std::function<bool(const HelpRequest&)>;
void SetHelpViewers(HelpViewer html, HelpViewer winHelp);

// Wizard buttons (PSM_SETWIZBUTTONS).
inline constexpr DWORD kButtonsBack = 1, kButtonsNext = 2, kButtonsBackNext = 3, kButtonsBackFinish = 5;
// The command that stands in for the host's File New on the screenset template (docs/setbuilder.md).
inline constexpr UINT kNewScreensetCommand = 36349;
// Messages of the progress dialog.
inline constexpr UINT WM_GEN_PROGRESS = 1124, WM_GEN_DONE = 1125, WM_GEN_MESSAGE = 1126;

class CSetbuilderDialog;

// The base page: the picture's id, the help context, the question before cancelling, the overwrite check.
class CWizPage : public workbench::CIdePropertyPage {
public:
    CWizPage(UINT nIDTemplate, UINT helpId, UINT helpContext, UINT bitmapId = 6607);
    const base::ResourceTable* GetResourceTable() const override { return &Resources(); }
    BOOL OnQueryCancel() override;
    // The page's contribution to the Summary page.
    virtual std::string Summary() const { return {}; }

    CSetbuilderDialog* Sheet() const;
    void SetButtons(DWORD buttons);
    // The page's activation with a fixed set of wizard buttons.
    BOOL ActivateWithButtons(DWORD buttons);
    UINT BitmapId() const { return m_nBitmapId; }
    UINT HelpContext() const { return m_nHelpContext; }

protected:
    // ID_HELP with a help context opens the help (see ShowHelp); everything else goes on as usual.
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    // Asks before a file is overwritten: true to go on (the file cannot be opened, or the user said Yes, or the
    // same name, ignoring case, was answered in `answered` before). `message` empty: 6688 with "file <path>".
    bool ConfirmOverwrite(const std::string& path, const std::string& message, std::string& answered);
    // Refuses a name longer than a block's text field (message 6694, focus on the edit).
    bool CheckLength(const std::string& name, int editId);

private:
    UINT m_nBitmapId;
    UINT m_nHelpContext;
};

class CPage1 : public CWizPage {
public:
    CPage1();
    std::string m_strPath;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    std::string Summary() const override;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnPathChange();
    void OnBrowse();
    void UpdateButtons();
    DECLARE_MESSAGE_MAP()

private:
    std::string m_answered;
};

class CPage2 : public CWizPage {
public:
    CPage2();
    int m_nMDI = 0;
    std::string m_strCount = "1";
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    std::string Summary() const override;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnNo();
    void OnYes();
    void OnCountChange();
    void UpdateButtons();
    DECLARE_MESSAGE_MAP()
};

class CPage3 : public CWizPage {
public:
    CPage3();
    int m_bActiveX = 0, m_bSpin = 0, m_bStatusBar = 0, m_bToolBar = 0, m_bTreeView = 0, m_bDataAccess = 0;
    bool m_bAnyFeature = false;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;
    std::string Summary() const override;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnDataAccess();
    void OnActiveX();
    DECLARE_MESSAGE_MAP()

private:
    bool m_bStatusWasChecked = false;
    std::string m_seenPath;
    std::array<std::string, 4> m_answered;  // spin button, tree view, status bar, tool bar
};

class CPage4 : public CWizPage {
public:
    CPage4();
    std::array<bool, kExtensionCount> m_selected{};
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardBack() override;
    std::string Summary() const override;
};

class CPage5 : public CWizPage {
public:
    CPage5();
    // In the blocks' order (see WizardChoices::runtimeOptions).
    std::array<int, kRuntimeOptionCount> m_options{0, 1, 0, 0, 0, 1, 0};
    BOOL OnSetActive() override;
    std::string Summary() const override;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
};

class CPage6 : public CWizPage {
public:
    CPage6();
    int m_bGenerate = 1;
    std::string m_strSkeleton;
    std::string m_strDataName;  // of the interface type in use
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;
    std::string Summary() const override;
    // The data-access name each interface type keeps (0 list box, 1 grid).
    const std::string& DataName(int type) const { return m_dataNames[type ? 1 : 0]; }

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnGenerate();
    void OnBrowse();
    void OnSkeletonChange();
    void OnDataNameChange();
    void UpdateButtons();
    DECLARE_MESSAGE_MAP()

private:
    int Type() const;
    bool m_bSetting = false;
    bool m_bSkeletonEdited = false;
    std::array<bool, 2> m_dataEdited{};
    std::array<std::string, 2> m_dataNames;
    std::string m_answeredSkeleton, m_answeredData;
    std::set<std::string> m_answeredSupport;  // "dir/name" in lower case
};

class CPage7 : public CWizPage {
public:
    CPage7();
    BOOL OnSetActive() override;
    BOOL OnWizardFinish() override;
};

class CPage8 : public CWizPage {
public:
    CPage8();
    ~CPage8() override;
    int m_nInterfaceType = 1;
    std::uint32_t m_table = 0, m_columns = 0, m_kind4 = 0, m_kind5 = 0;
    std::string m_strConnect;
    bool m_bKeyPageNeeded = false;
    bool m_bKeyFound = false;
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    BOOL OnKillActive() override;
    LRESULT OnWizardNext() override;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnNewQuery();
    void OnRunQuery();
    void OnTimer(ui::UINT_PTR id);
    void OnDestroy();
    LRESULT OnAssistantMessage(WPARAM, LPARAM text);
    void OnToolTip(ui::UINT id, ui::NMHDR* hdr, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    ui::CToolBarCtrl m_toolBar;
};

class CPage9 : public CWizPage {
public:
    CPage9();
    std::array<char, kKeyFlagCount> m_keyFlags{};
    void ResetKeyFlags() { m_keyFlags.fill('N'); }
    BOOL OnInitDialog() override;
    BOOL OnSetActive() override;
    LRESULT OnWizardNext() override;
    // Flips the key state of a row.
    void ToggleRow(int row);

protected:
    void OnToggleKey();
    void OnItemChanged(ui::NMHDR* hdr, LRESULT* result);
    void OnDoubleClick(ui::NMHDR* hdr, LRESULT* result);
    void OnToolTip(ui::UINT id, ui::NMHDR* hdr, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    ui::CToolBarCtrl m_toolBar;
    ui::CImageList m_smallImages, m_stateImages;
    int m_current = -1;
};

class CSetbuilderDialog : public workbench::CIdePropertySheet {
public:
    CSetbuilderDialog(UINT captionId, ui::CWnd* parent, UINT firstPage);
    ~CSetbuilderDialog() override;

    // The choices as the pages hold them now (the columns are read by the generation).
    WizardChoices Choices() const;

    CPage1 m_page1;
    CPage2 m_page2;
    CPage3 m_page3;
    CPage4 m_page4;
    CPage5 m_page5;
    CPage6 m_page6;
    CPage7 m_page7;
    CPage8 m_page8;
    CPage9 m_page9;
    std::string m_strDefaultDir;
    ui::HWND m_hAssistantWnd = nullptr;

protected:
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
};

// The progress dialog of the generation and the worker thread behind it.
class CGeneratingDlg : public workbench::CIdeDialog {
public:
    explicit CGeneratingDlg(ui::CWnd* parent);
    const base::ResourceTable* GetResourceHandle() const override { return &Resources(); }
    BOOL OnInitDialog() override;

    // Posts a progress text or a message for the user from the worker thread.
    void PostProgress(const std::string& text);
    void PostUserMessage(const std::string& text);
    void PostDone();
    bool WasShown() const { return m_bShown.load(); }

protected:
    LRESULT OnProgress(WPARAM, LPARAM);
    LRESULT OnDone(WPARAM, LPARAM);
    LRESULT OnUserMessage(WPARAM, LPARAM);
    DECLARE_MESSAGE_MAP()

private:
    void Post(UINT message, const std::string& text);
    std::string TakeText();
    std::mutex m_mutex;  // guards m_texts
    std::deque<std::string> m_texts;
    std::atomic<ui::HWND> m_hWndPosted{nullptr};
    std::atomic<bool> m_bShown{false};
};

// The work of the generation thread: builds and hands over the blocks, reports through the dialog.
struct GenerationJob {
    WizardChoices choices;
    std::uint32_t table = 0, columns = 0, kind4 = 0, kind5 = 0;
    std::string connectString;
};
void GenerateThread(CGeneratingDlg& dialog, GenerationJob job);

// One document of the screenset template: what RunWizard was given.
struct CSetbuilderDoc {
    int m_nMode = 0;
    std::string m_strText;
    bool m_bModified = false;
    BOOL IsModified() const { return m_bModified; }
    void SetModifiedFlag(BOOL modified) { m_bModified = modified != 0; }
};

class CSetbuilderFrag : public workbench::CIdeFragment {
public:
    CSetbuilderFrag();
    ~CSetbuilderFrag() override;

    // The lock that guards the busy flag (tests hold it to see the busy check fail).
    base::TimedMutex& BusyLock() { return m_lock; }

    int Init();

    BOOL OnInitFragment() override { return ui::TRUE; }
    void OnExitFragment() override;
    BOOL CanExitFragment() override { return ui::TRUE; }
    BOOL OnQueryFragment(long) override { return ui::TRUE; }
    BOOL OnCreateMenus(workbench::HMENU) override { return ui::TRUE; }
    BOOL OnCreateDocTemplates() override;

    // The fragment's interfaces: IScreensetWizard (and IUnknown).
    HRESULT ExternalQueryInterface(REFIID iid, void** out);

    // IScreensetWizard.
    int RunWizard(int mode, std::uint32_t* processId, HANDLE* mapping, const char* text);
    int IsBusy();

    // The template's new and open.
    BOOL OnNewDocument();
    BOOL OnOpenDocument(const std::string& path);

    // Run state the pages and the generation reach.
    IIdeSqlAssistant* SqlAssistant() const { return m_pSqlAssistant; }
    workbench::IIdeCommands* Commands() const { return m_pCommands; }
    CSetbuilderDialog* CurrentSheet() const { return m_pSheet; }
    base::Event& StartEvent() { return m_startEvent; }
    // Shows help for a context: HTML help when its file was found on the first request and its viewer has not
    // failed, else WinHelp from the designer's folder. False when nothing was shown.
    bool ShowHelp(UINT context);
    // Forgets what the first help request found (tests).
    void ResetHelpState();

    // Called by the generation thread once the block is in place; false when a hand-off is still held.
    void SetHandoff(std::unique_ptr<HandoffChannel> channel);
    bool HasHandoff();
    // The hand-off's mapping handle (0 when none).
    HANDLE HandoffMapping();

    // How long DesignerWaitThread waits for the designer (tests shorten it).
    std::atomic<long long> m_designerWaitMs{120000};
    // How long shutting down waits for a designer that was started but has not taken the hand-off yet.
    std::atomic<long long> m_exitGraceMs{10000};
    // The pause before the progress dialog closes.
    std::atomic<long long> m_doneDelayMs{500};
    // True while DesignerWaitThread runs.
    bool DesignerWaitRunning();
    // True when the last DesignerWaitThread ended because the completion event was set, not at its time limit
    // (tests).
    bool DesignerAnswered() const { return m_bDesignerAnswered.load(); }
    // Waits for DesignerWaitThread to end (tests; OnExitFragment).
    void JoinDesignerWait();

private:
    int RunFromInterface(CSetbuilderDoc& doc, std::uint32_t* processId, HANDLE* mapping);
    int RunWizardSheet(CSetbuilderDoc& doc);
    void ReleaseHostInterfaces();
    void StartDesignerWait();
    // The busy protocol: 0 when this caller now owns the run, else the result to give (96, 97).
    int EnterRun();
    void LeaveRun();

    class WizardInterface;
    std::unique_ptr<WizardInterface> m_xWizard;

    workbench::CIdeMultiDocTemplate* m_pDocTemplate = nullptr;
    base::TimedMutex m_lock;  // guards m_bBusy; times out on the clock in effect (tests install a fake)
    bool m_bBusy = false;
    std::mutex m_handoffMutex;  // guards m_handoff and m_waitThread
    std::unique_ptr<HandoffChannel> m_handoff;
    std::thread m_waitThread;
    std::atomic<bool> m_bWaiting{false};
    std::atomic<bool> m_bDesignerAnswered{false};
    std::atomic<bool> m_bDesignerStarted{false};  // the wait is for a designer this run started
    base::Event m_startEvent{base::Event::Reset::Auto};
    IIdeSqlAssistant* m_pSqlAssistant = nullptr;
    workbench::IIdeProject* m_pProject = nullptr;
    workbench::IIdeCommands* m_pCommands = nullptr;
    CSetbuilderDialog* m_pSheet = nullptr;
    // Help state: looked up on the first request.
    bool m_bFirstHelp = true;
    bool m_bHtmlHelp = false;
    std::string m_strHelpFile;

protected:
    void OnNewScreenset();
    void OnUpdateNewScreenset(ui::CCmdUI* state);
    DECLARE_MESSAGE_MAP()
};

CSetbuilderFrag& TheFragment();

}  // namespace zv::setbuilder
