// Property sheets and their pages, in tabbed and wizard mode.
//
// A sheet is a window with buttons (OK, Cancel, Apply; or Back, Next, Finish, Cancel in wizard mode) and pages,
// each a dialog built from its own template when it is first activated (OnInitDialog runs then). Only the active
// page is visible, so a driver reaches its controls only. The sequence follows the platform:
//   changing page     the active page's OnKillActive (FALSE: stay), then the new page's OnSetActive (FALSE: the
//                     page refuses; the sheet moves on in the same direction in a wizard, else stays);
//   Next / Back       OnKillActive, then OnWizardNext / OnWizardBack: -1 stays, 0 goes to the neighbouring page,
//                     any other value is the template id of the page to go to;
//   Finish            OnKillActive, then OnWizardFinish (FALSE: stay); the sheet ends with ID_WIZFINISH;
//   OK / Apply        OnKillActive, then OnApply of every page created so far (FALSE: that page is shown and the
//                     sheet stays); OK then ends with IDOK; Apply clears the modified state;
//   Cancel            OnQueryCancel of the active page (FALSE: stay), then OnReset of every created page; IDCANCEL;
//   Help              (a sheet with PSH_HASHELP) OnHelp of the active page: the help notification. The button is
//                     enabled only while the active page has PSP_HASHELP.
// SetWizardButtons enables Back and Next, or puts an enabled or disabled Finish in place of Next.
#pragma once

#include <ui/dialog.h>

#include <string>
#include <vector>

namespace zv::ui {

class CPropertySheet;

// The fields of the platform's page record that page code sets before the sheet runs.
struct PROPSHEETPAGE {
    DWORD dwFlags = 0;
};

class ZV_UI_API CPropertyPage : public CDialog {
public:
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
    CPropertyPage(const DialogTemplate& tpl);

    virtual BOOL OnSetActive();
    virtual BOOL OnKillActive();
    virtual BOOL OnApply();
    virtual void OnReset();
    virtual BOOL OnQueryCancel();
    virtual LRESULT OnWizardBack();
    virtual LRESULT OnWizardNext();
    virtual BOOL OnWizardFinish();
    // The sheet's Help button was pressed while this page is active; a page that does not answer it ignores it.
    virtual void OnHelp();
    void OnOK() override {}
    void OnCancel() override {}

    void SetModified(BOOL bChanged = TRUE);
    BOOL IsModified() const { return m_bModified; }
    CPropertySheet* GetSheet() const { return m_pSheet; }
    UINT GetCaptionId() const { return m_nIDCaption; }
    BOOL IsCreated() const { return m_hWnd != nullptr; }

    PROPSHEETPAGE m_psp;

private:
    friend class CPropertySheet;
    CPropertySheet* m_pSheet = nullptr;
    UINT m_nIDCaption = 0;
    BOOL m_bModified = FALSE;
    BOOL m_bFirstSetActive = TRUE;
};

struct PROPSHEETHEADER {
    DWORD dwFlags = 0;
    UINT nStartPage = 0;
};

class ZV_UI_API CPropertySheet : public CWnd {
public:
    explicit CPropertySheet(std::string_view caption = {}, CWnd* pParent = nullptr, UINT iSelectPage = 0);
    ~CPropertySheet() override;

    void AddPage(CPropertyPage* page);
    void RemovePage(int index);
    int GetPageCount() const { return static_cast<int>(pages_.size()); }
    CPropertyPage* GetPage(int index) const;
    int GetPageIndex(const CPropertyPage* page) const;
    CPropertyPage* GetActivePage() const;
    int GetActiveIndex() const { return active_; }
    BOOL SetActivePage(int index);
    BOOL SetActivePage(CPropertyPage* page) { return SetActivePage(GetPageIndex(page)); }

    void SetWizardMode() { m_psh.dwFlags |= PSH_WIZARD; }
    BOOL IsWizard() const { return (m_psh.dwFlags & PSH_WIZARD) != 0; }
    void SetWizardButtons(DWORD flags);
    DWORD GetWizardButtons() const { return wizardButtons_; }
    void SetFinishText(std::string_view text);
    void SetTitle(std::string_view title) { caption_ = title; }
    std::string GetTitle() const { return caption_; }

    // Shows the sheet through the modal driver: IDOK, IDCANCEL or ID_WIZFINISH (-1 when a page has no template).
    virtual INT_PTR DoModal();
    void EndDialog(int nResult);
    BOOL IsModalEnded() const;
    // The buttons, as if clicked: ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH, IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP.
    BOOL PressButton(int buttonId);
    // Called by pages' SetModified: enables Apply.
    void PageChanged();

    PROPSHEETHEADER m_psh;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool CreatePage(CPropertyPage& page);
    bool Activate(int index, int direction);
    bool Next();
    bool Back();
    bool Finish();
    bool Apply(bool close);
    bool Cancel();
    void Help();
    int IndexOfTemplate(LRESULT id) const;
    void UpdateButtons();

    std::vector<CPropertyPage*> pages_;
    std::string caption_;
    int active_ = -1;
    DWORD wizardButtons_ = PSWIZB_BACK | PSWIZB_NEXT;
    bool anyModified_ = false;
};

}  // namespace zv::ui
