// The sheet, the base page and pages 1 to 7 of the wizard.
#include "wizard.h"

#include <uihelp/uihelp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <strings.h>

#include "setbuilder_obj_res.h"

namespace zv::setbuilder {

namespace {

using ui::DDX_Check;
using ui::DDX_Radio;
using ui::DDX_Text;

// A path counts as existing only when it opens for reading. A file that exists but cannot be
// opened draws no overwrite question.
bool CanOpen(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return in.is_open();
}

// Case is ignored: "A.gs" and "a.gs" are the same name.
bool SameName(const std::string& a, const std::string& b) {
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// An empty folder stays empty, so a bare file name gets no separator in front of it.
std::string WithSeparator(std::string dir) {
    if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
    return dir;
}

}  // namespace

const base::ResourceTable& Resources() {
    return setbuilder_obj_resources();
}

std::string Str(unsigned id) {
    return std::string(base::ResourceString(Resources(), id));
}

// Only the first "%s" is replaced: "File %s exists" with "x.gs" gives "File x.gs exists". A form
// without "%s" comes back unchanged, and the text is dropped.
std::string Format(unsigned id, const std::string& text) {
    const std::string form = Str(id);
    const std::size_t at = form.find("%s");
    if (at == std::string::npos) return form;
    return form.substr(0, at) + text + form.substr(at + 2);
}

int Message(const std::string& text, UINT type) {
    return uihelp::AppMessageBox(text, type);
}

// ---- The base page ------------------------------------------------------------------------------------------

CWizPage::CWizPage(UINT nIDTemplate, UINT helpId, UINT helpContext, UINT bitmapId)
    : CIdePropertyPage(nIDTemplate, 0, helpId), m_nBitmapId(bitmapId), m_nHelpContext(helpContext) {}

// The cast relies on each page being added by CSetbuilderDialog. The result is null while the page
// is on no sheet, and callers check for that.
CSetbuilderDialog* CWizPage::Sheet() const {
    return static_cast<CSetbuilderDialog*>(GetSheet());
}

// Goes to the sheet, so a page that is on no sheet changes nothing.
void CWizPage::SetButtons(DWORD buttons) {
    if (GetSheet()) GetSheet()->SendMessage(ui::PSM_SETWIZBUTTONS, 0, static_cast<LPARAM>(buttons));
}

BOOL CWizPage::ActivateWithButtons(DWORD buttons) {
    // The base class is called directly rather than virtually, so a page whose OnSetActive calls
    // this does not end up calling itself.
    const BOOL ok = CWizPage::OnSetActive();
    SetButtons(buttons);
    return ok;
}

// The wizard closes only on Yes, and No is the default button.
BOOL CWizPage::OnQueryCancel() {
    return Message(Str(IDS_QUERY_CANCEL), ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) == ui::IDYES;
}

BOOL CWizPage::OnCommand(WPARAM wParam, LPARAM lParam) {
    // Help is handled here only when the page has a help context and the fragment shows it.
    // Otherwise the command goes on to the base class.
    if (ui::LOWORD(wParam) == static_cast<unsigned>(ui::ID_HELP) && m_nHelpContext &&
        TheFragment().ShowHelp(m_nHelpContext))
        return ui::TRUE;
    return CIdePropertyPage::OnCommand(wParam, lParam);
}

// answered holds the path the user already agreed to overwrite. After Yes for /p/NewSet.gs, going
// Back and then Next asks nothing, while changing to /p/Other.gs asks again if that file opens. A
// No returns false and leaves answered unchanged.
bool CWizPage::ConfirmOverwrite(const std::string& path, const std::string& message, std::string& answered) {
    if (!answered.empty() && SameName(answered, path)) return true;
    if (!CanOpen(path)) return true;
    // An empty message selects the standard already-exists text naming the file.
    const std::string text = message.empty() ? Format(IDS_ALREADY_EXISTS, Str(IDS_FILE) + " " + path) : message;
    if (Message(text, ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) != ui::IDYES) return false;
    answered = path;
    return true;
}

bool CWizPage::CheckLength(const std::string& name, int editId) {
    // The length is counted in bytes.
    if (name.size() <= kMaxFieldText) return true;
    Message(Str(IDS_PATH_TOO_LONG), ui::MB_OK | ui::MB_ICONEXCLAMATION);
    if (ui::CWnd* edit = GetDlgItem(editId)) edit->SetFocus();
    return false;
}

// ---- The sheet ------------------------------------------------------------------------------------------------

CSetbuilderDialog::CSetbuilderDialog(UINT captionId, ui::CWnd* parent, UINT firstPage)
    : CIdePropertySheet(Str(captionId), parent, firstPage) {
    SetWizardMode();
    // Pages 8 and 9 sit between 3 and 4 in sheet order. Page 3's Next returns 0 to reach page 8
    // when data access is chosen and jumps to page 4 otherwise, and page 4's Back mirrors this.
    for (CWizPage* page : std::initializer_list<CWizPage*>{&m_page1, &m_page2, &m_page3, &m_page8, &m_page9, &m_page4,
                                                           &m_page5, &m_page6, &m_page7})
        AddPage(page);
    m_page9.ResetKeyFlags();
}

CSetbuilderDialog::~CSetbuilderDialog() {
    // The assistant's window goes before the sheet's own.
    if (m_hAssistantWnd && ui::IsWindow(m_hAssistantWnd))
        if (ui::CWnd* w = ui::CWnd::FromHandle(m_hAssistantWnd)) w->DestroyWindow();
}

LRESULT CSetbuilderDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == ui::WM_HELP) return ui::TRUE;  // swallowed: help goes through the pages' Help button
    // The assistant's window is destroyed here and its handle cleared, so the destructor does not
    // try again.
    if (message == ui::WM_DESTROY && m_hAssistantWnd) {
        if (ui::IsWindow(m_hAssistantWnd))
            if (ui::CWnd* w = ui::CWnd::FromHandle(m_hAssistantWnd)) w->DestroyWindow();
        m_hAssistantWnd = nullptr;
    }
    return CIdePropertySheet::DefWindowProc(message, wParam, lParam);
}

WizardChoices CSetbuilderDialog::Choices() const {
    WizardChoices w;
    w.screensetPath = m_page1.m_strPath;
    w.mdi = m_page2.m_nMDI == 1;
    // The count is the first character's digit value: "7" gives 7 and an empty count gives 0. Page
    // 2's Next lets only a digit through.
    w.windowCount = m_page2.m_strCount.empty() ? 0 : m_page2.m_strCount[0] - '0';
    w.anyFeature = m_page3.m_bAnyFeature;
    w.activeX = m_page3.m_bActiveX;
    w.spinButton = m_page3.m_bSpin;
    w.statusBar = m_page3.m_bStatusBar;
    w.toolBar = m_page3.m_bToolBar;
    w.treeView = m_page3.m_bTreeView;
    w.dataAccess = m_page3.m_bDataAccess;
    // Any interface type other than 1 means the list-box interface.
    w.grid = m_page8.m_nInterfaceType == 1;
    w.extensions = m_page4.m_selected;
    for (std::size_t i = 0; i < kRuntimeOptionCount; ++i) w.runtimeOptions[i] = m_page5.m_options[i] != 0;
    w.generateSkeleton = m_page6.m_bGenerate;
    w.skeletonName = m_page6.m_strSkeleton;
    // The data-access name kept for the chosen interface type, since page 6 keeps one per type.
    w.dataAccessName = m_page6.DataName(m_page8.m_nInterfaceType);
    w.keyFlags = m_page9.m_keyFlags;
    return w;
}

// ---- Page 1: the screenset's name ----------------------------------------------------------------------------

CPage1::CPage1() : CWizPage(IDD_PAGE1, 0, 0) {}

BEGIN_MESSAGE_MAP(CPage1, CWizPage)
ON_EN_CHANGE(IDC_P1_PATH, OnPathChange)
ON_BN_CLICKED(IDC_P1_BROWSE, OnBrowse)
END_MESSAGE_MAP()

void CPage1::DoDataExchange(ui::CDataExchange* pDX) {
    DDX_Text(pDX, IDC_P1_PATH, m_strPath);
}

BOOL CPage1::OnInitDialog() {
    std::string dir;
    // The project folder comes from the IDE when it answers, with the buffer forced to end in NUL.
    // Otherwise the current folder is used. If that fails too, the folder stays empty and the
    // default path is the bare "NewSet.gs".
    if (workbench::IIdeCommands* commands = TheFragment().Commands()) {
        char buffer[260] = {};
        if (workbench::SUCCEEDED(commands->GetProjectDirectory(buffer, sizeof buffer))) {
            buffer[sizeof buffer - 1] = 0;
            dir = buffer;
        }
    }
    if (dir.empty()) {
        std::error_code ec;
        dir = std::filesystem::current_path(ec).string();
    }
    dir = WithSeparator(dir);
    // The default folder is kept on the sheet for other pages to use.
    if (Sheet()) Sheet()->m_strDefaultDir = dir;
    m_strPath = dir + "NewSet.gs";
    return CWizPage::OnInitDialog();
}

void CPage1::UpdateButtons() {
    // Reads the edit's live text, since m_strPath changes only on data exchange. An empty path
    // sets no wizard buttons.
    SetButtons(GetDlgItemText(IDC_P1_PATH).empty() ? 0 : kButtonsNext);
}

BOOL CPage1::OnSetActive() {
    const BOOL ok = CWizPage::OnSetActive();
    UpdateButtons();
    return ok;
}

void CPage1::OnPathChange() {
    UpdateButtons();
}

void CPage1::OnBrowse() {
    // A save-style file dialog with default extension "gs", opened on the current text. Cancel
    // leaves the edit as it was.
    ui::CFileDialog dlg(ui::FALSE, "gs", GetDlgItemText(IDC_P1_PATH).c_str(), ui::OFN_HIDEREADONLY,
                        Str(IDS_SCREENSET_FILTER).c_str(), this);
    if (dlg.DoModal() == ui::IDOK) SetDlgItemText(IDC_P1_PATH, dlg.GetPathName());
}

LRESULT CPage1::OnWizardNext() {
    // Returning -1 keeps the wizard on this page, 0 moves to the next page in sheet order, and a
    // template id jumps to that page. The other pages follow the same rule.
    if (!CheckLength(m_strPath, IDC_P1_PATH)) return -1;
    if (!ConfirmOverwrite(m_strPath, {}, m_answered)) return -1;
    return 0;
}

std::string CPage1::Summary() const {
    return Str(IDS_SUMMARY_SCREENSET) + m_strPath;
}

// ---- Page 2: the interface type ------------------------------------------------------------------------------

CPage2::CPage2() : CWizPage(IDD_PAGE2, 0x1000, 936) {}

BEGIN_MESSAGE_MAP(CPage2, CWizPage)
ON_BN_CLICKED(IDC_P2_NO, OnNo)
ON_BN_CLICKED(IDC_P2_YES, OnYes)
ON_EN_CHANGE(IDC_P2_COUNT, OnCountChange)
END_MESSAGE_MAP()

void CPage2::DoDataExchange(ui::CDataExchange* pDX) {
    // Radio index 0 is IDC_P2_NO and 1 is IDC_P2_YES, and Choices treats 1 as MDI.
    DDX_Radio(pDX, IDC_P2_NO, m_nMDI);
    DDX_Text(pDX, IDC_P2_COUNT, m_strCount);
}

BOOL CPage2::OnInitDialog() {
    const BOOL r = CWizPage::OnInitDialog();
    // One character, so a count runs from 0 to 9.
    if (auto* edit = static_cast<ui::CEdit*>(GetDlgItem(IDC_P2_COUNT))) edit->LimitText(1);
    SetDlgItemText(IDC_P2_LABEL, Str(IDS_PRIMARY_WINDOWS));
    return r;
}

void CPage2::OnNo() {
    // The label says what the count means: primary windows here, MDI children in OnYes.
    SetDlgItemText(IDC_P2_LABEL, Str(IDS_PRIMARY_WINDOWS));
    if (ui::CWnd* w = GetDlgItem(IDC_P2_COUNT)) w->SetFocus();
}

void CPage2::OnYes() {
    SetDlgItemText(IDC_P2_LABEL, Str(IDS_MDI_CHILDREN));
    if (ui::CWnd* w = GetDlgItem(IDC_P2_COUNT)) w->SetFocus();
}

void CPage2::UpdateButtons() {
    // Back stays available, and Next needs a count.
    SetButtons(GetDlgItemText(IDC_P2_COUNT).empty() ? kButtonsBack : kButtonsBackNext);
}

BOOL CPage2::OnSetActive() {
    const BOOL ok = CWizPage::OnSetActive();
    UpdateButtons();
    return ok;
}

void CPage2::OnCountChange() {
    UpdateButtons();
}

LRESULT CPage2::OnWizardNext() {
    // The first character must be a digit. Anything else keeps the user on the page with the focus
    // on the count.
    if (m_strCount.empty() || m_strCount[0] < '0' || m_strCount[0] > '9') {
        Message(Str(IDS_BAD_WINDOW_COUNT), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        if (ui::CWnd* w = GetDlgItem(IDC_P2_COUNT)) w->SetFocus();
        return -1;
    }
    return 0;
}

std::string CPage2::Summary() const {
    return Str(IDS_SUMMARY_WINDOWS);
}

// ---- Page 3: class library features --------------------------------------------------------------------------

CPage3::CPage3() : CWizPage(IDD_PAGE3, 0x2000, 954) {}

BEGIN_MESSAGE_MAP(CPage3, CWizPage)
ON_BN_CLICKED(IDC_P3_DATA, OnDataAccess)
ON_BN_CLICKED(IDC_P3_ACTIVEX, OnActiveX)
END_MESSAGE_MAP()

void CPage3::DoDataExchange(ui::CDataExchange* pDX) {
    DDX_Check(pDX, IDC_P3_ACTIVEX, m_bActiveX);
    DDX_Check(pDX, IDC_P3_SPIN, m_bSpin);
    DDX_Check(pDX, IDC_P3_STATUS, m_bStatusBar);
    DDX_Check(pDX, IDC_P3_TOOLBAR, m_bToolBar);
    DDX_Check(pDX, IDC_P3_TREE, m_bTreeView);
    DDX_Check(pDX, IDC_P3_DATA, m_bDataAccess);
}

BOOL CPage3::OnInitDialog() {
    const BOOL r = CWizPage::OnInitDialog();
    // Without an SQL assistant the data-access box is cleared and hidden, so pages 8 and 9 are
    // never reached.
    if (!TheFragment().SqlAssistant()) {
        m_bDataAccess = 0;
        if (ui::CWnd* w = GetDlgItem(IDC_P3_DATA)) {
            static_cast<ui::CButton*>(w)->SetCheck(0);
            w->ShowWindow(ui::SW_HIDE);
        }
    }
    return r;
}

BOOL CPage3::OnSetActive() {
    return ActivateWithButtons(kButtonsBackNext);
}

void CPage3::OnDataAccess() {
    // Data access forces the status bar on and locks it. The status bar's earlier state is
    // remembered and restored when data access is cleared: an unchecked status bar becomes checked
    // and disabled, then unchecked again.
    auto* status = static_cast<ui::CButton*>(GetDlgItem(IDC_P3_STATUS));
    if (!status) return;
    if (IsDlgButtonChecked(IDC_P3_DATA)) {
        m_bStatusWasChecked = status->GetCheck() != 0;
        status->SetCheck(1);
        status->EnableWindow(ui::FALSE);
    } else {
        status->SetCheck(m_bStatusWasChecked ? 1 : 0);
        status->EnableWindow(ui::TRUE);
    }
}

void CPage3::OnActiveX() {
    if (IsDlgButtonChecked(IDC_P3_ACTIVEX)) Message(Str(IDS_ACTIVEX_NOTE), ui::MB_OK | ui::MB_ICONINFORMATION);
}

BOOL CPage3::OnKillActive() {
    if (!CWizPage::OnKillActive()) return ui::FALSE;
    // Computed only once the base class accepts leaving the page. Choices and Summary both read
    // it.
    m_bAnyFeature = m_bActiveX || m_bSpin || m_bStatusBar || m_bToolBar || m_bTreeView || m_bDataAccess;
    return ui::TRUE;
}

LRESULT CPage3::OnWizardNext() {
    const std::string path = Sheet() ? Sheet()->m_page1.m_strPath : std::string();
    // A changed screenset path (case ignored) forgets the overwrite answers given for the old
    // path.
    if (!SameName(path, m_seenPath)) {
        m_answered = {};
        m_seenPath = path;
    }
    struct Feature {
        int checked;
        unsigned name, suffix;
    };
    // Each feature's index here is its slot in m_answered, so answers are kept per feature.
    const Feature features[] = {{m_bSpin, IDS_FEATURE_SPIN, IDS_SUFFIX_SPIN},
                                {m_bTreeView, IDS_FEATURE_TREE, IDS_SUFFIX_TREE},
                                {m_bStatusBar, IDS_FEATURE_STATUS, IDS_SUFFIX_STATUS},
                                {m_bToolBar, IDS_FEATURE_TOOLBAR, IDS_SUFFIX_TOOLBAR}};
    for (std::size_t i = 0; i < std::size(features); ++i) {
        if (!features[i].checked) continue;
        // Each checked feature makes a control program beside the screenset, named from its
        // folder, base name, the feature's suffix and ".cbl". A file of that name that already
        // opens needs a Yes.
        const std::string file = DirectoryOf(path) + BaseNameOf(path) + Str(features[i].suffix) + ".cbl";
        const std::string what = Str(features[i].name) + " " + Str(IDS_CONTROL_PROGRAM) + " " + file;
        if (!ConfirmOverwrite(file, Format(IDS_ALREADY_EXISTS, what), m_answered[i])) return -1;
    }
    // With data access the wizard goes on to page 8; without it, pages 8 and 9 are skipped.
    return m_bDataAccess ? 0 : IDD_PAGE4;
}

std::string CPage3::Summary() const {
    return m_bAnyFeature ? Str(IDS_SUMMARY_FEATURES) : std::string();
}

// ---- Page 4: screen designer extensions ----------------------------------------------------------------------

CPage4::CPage4() : CWizPage(IDD_PAGE4, 0x3000, 100) {}

BOOL CPage4::OnInitDialog() {
    const BOOL r = CWizPage::OnInitDialog();
    if (auto* list = static_cast<ui::CListBox*>(GetDlgItem(IDC_P4_LIST))) {
        // The list is one resource string split on '\n', one item per line: "A\nB" gives "A" and
        // "B", and a trailing '\n' adds an empty last item.
        const std::string lines = Str(IDS_EXTENSIONS);
        std::size_t start = 0;
        while (start <= lines.size()) {
            const std::size_t end = lines.find('\n', start);
            list->AddString(lines.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return r;
}

BOOL CPage4::OnSetActive() {
    return ActivateWithButtons(kButtonsBackNext);
}

BOOL CPage4::OnKillActive() {
    if (!CWizPage::OnKillActive()) return ui::FALSE;
    if (auto* list = static_cast<ui::CListBox*>(GetDlgItem(IDC_P4_LIST)))
        for (std::size_t i = 0; i < kExtensionCount; ++i) m_selected[i] = list->GetSel(static_cast<int>(i)) > 0;
    return ui::TRUE;
}

LRESULT CPage4::OnWizardBack() {
    CSetbuilderDialog* sheet = Sheet();
    // Without data access Back returns to page 3. Otherwise it returns to page 8 when a key was
    // found and to page 9 when not.
    if (!sheet || !sheet->m_page3.m_bDataAccess) return IDD_PAGE3;
    return sheet->m_page8.m_bKeyFound ? IDD_PAGE8 : IDD_PAGE9;
}

std::string CPage4::Summary() const {
    return std::any_of(m_selected.begin(), m_selected.end(), [](bool b) { return b; }) ? Str(IDS_SUMMARY_EXTENSIONS)
                                                                                       : std::string();
}

// ---- Page 5: run-time configuration --------------------------------------------------------------------------

CPage5::CPage5() : CWizPage(IDD_PAGE5, 0x4000, 906) {}

void CPage5::DoDataExchange(ui::CDataExchange* pDX) {
    // The ids are in the same order as m_options and WizardChoices::runtimeOptions, index for
    // index.
    const int ids[kRuntimeOptionCount] = {IDC_P5_NO_TRACKING, IDC_P5_SIZING,     IDC_P5_KEY_EVENTS, IDC_P5_NLS,
                                          IDC_P5_NO_MIRROR,   IDC_P5_BACKGROUND, IDC_P5_ANSI_BLOCK};
    for (std::size_t i = 0; i < kRuntimeOptionCount; ++i) DDX_Check(pDX, ids[i], m_options[i]);
}

BOOL CPage5::OnSetActive() {
    return ActivateWithButtons(kButtonsBackNext);
}

std::string CPage5::Summary() const {
    return std::any_of(m_options.begin(), m_options.end(), [](int b) { return b != 0; }) ? Str(IDS_SUMMARY_RUNTIME)
                                                                                         : std::string();
}

// ---- Page 6: the programs to generate ------------------------------------------------------------------------

CPage6::CPage6() : CWizPage(IDD_PAGE6, 0x5000, 0) {}

BEGIN_MESSAGE_MAP(CPage6, CWizPage)
ON_BN_CLICKED(IDC_P6_GENERATE, OnGenerate)
ON_BN_CLICKED(IDC_P6_BROWSE, OnBrowse)
ON_EN_CHANGE(IDC_P6_SKELETON, OnSkeletonChange)
ON_EN_CHANGE(IDC_P6_DATA_NAME, OnDataNameChange)
END_MESSAGE_MAP()

void CPage6::DoDataExchange(ui::CDataExchange* pDX) {
    m_bSetting = true;  // text put into the edits here is not the user's editing
    DDX_Check(pDX, IDC_P6_GENERATE, m_bGenerate);
    DDX_Text(pDX, IDC_P6_SKELETON, m_strSkeleton);
    DDX_Text(pDX, IDC_P6_DATA_NAME, m_strDataName);
    m_bSetting = false;
    // On saving, the edit's data-access name is remembered for the current interface type.
    if (pDX->m_bSaveAndValidate && Sheet() && Sheet()->m_page3.m_bDataAccess)
        m_dataNames[static_cast<std::size_t>(Type())] = m_strDataName;
}

int CPage6::Type() const {
    // 0 only when page 8 says interface type 0. Any other value, or no sheet, gives 1.
    return Sheet() && Sheet()->m_page8.m_nInterfaceType == 0 ? 0 : 1;
}

BOOL CPage6::OnInitDialog() {
    m_bSetting = true;
    const BOOL r = CWizPage::OnInitDialog();
    m_bSetting = false;
    return r;
}

BOOL CPage6::OnSetActive() {
    CSetbuilderDialog* sheet = Sheet();
    const std::string path = sheet ? sheet->m_page1.m_strPath : std::string();
    const bool data = sheet && sheet->m_page3.m_bDataAccess;
    // Defaults are rebuilt each time the page shows, except for a name the user has typed. The
    // skeleton comes from the screenset's folder and base name, and the data-access program from
    // that folder and the interface type.
    if (!m_bSkeletonEdited) m_strSkeleton = DirectoryOf(path) + BaseNameOf(path) + ".cbl";
    const std::size_t type = static_cast<std::size_t>(Type());
    // Names are kept per type, so switching the interface on page 8 and back brings each type's
    // name back.
    if (data && !m_dataEdited[type]) m_dataNames[type] = DirectoryOf(path) + (type ? "GridESQL.cbl" : "LBoxESQL.cbl");
    m_strDataName = data ? m_dataNames[type] : std::string();
    // m_bSetting stops the change handlers from taking this refill as the user's editing.
    m_bSetting = true;
    UpdateData(ui::FALSE);
    m_bSetting = false;
    const BOOL ok = ui::TRUE;
    // The data-access name shows only with data access, and the skeleton edit and Browse are
    // enabled only when generating.
    for (int id : {IDC_P6_DATA_LABEL, IDC_P6_DATA_NAME})
        if (ui::CWnd* w = GetDlgItem(id)) w->ShowWindow(data ? ui::SW_SHOW : ui::SW_HIDE);
    for (int id : {IDC_P6_SKELETON, IDC_P6_BROWSE})
        if (ui::CWnd* w = GetDlgItem(id)) w->EnableWindow(m_bGenerate ? ui::TRUE : ui::FALSE);
    UpdateButtons();
    return ok;
}

void CPage6::UpdateButtons() {
    const bool data = Sheet() && Sheet()->m_page3.m_bDataAccess;
    const bool generate = IsDlgButtonChecked(IDC_P6_GENERATE) != 0;
    // Next needs a skeleton name when generating and a data-access name when data access is on.
    // Both are read from the edits as they stand.
    const bool complete =
        (!generate || !GetDlgItemText(IDC_P6_SKELETON).empty()) && (!data || !GetDlgItemText(IDC_P6_DATA_NAME).empty());
    SetButtons(complete ? kButtonsBackNext : kButtonsBack);
}

void CPage6::OnGenerate() {
    const BOOL on = IsDlgButtonChecked(IDC_P6_GENERATE) ? ui::TRUE : ui::FALSE;
    for (int id : {IDC_P6_SKELETON, IDC_P6_BROWSE})
        if (ui::CWnd* w = GetDlgItem(id)) w->EnableWindow(on);
    UpdateButtons();
}

void CPage6::OnSkeletonChange() {
    if (!m_bSetting) m_bSkeletonEdited = true;
    UpdateButtons();
}

void CPage6::OnDataNameChange() {
    // The edited flag belongs to the interface type in use.
    if (!m_bSetting) m_dataEdited[static_cast<std::size_t>(Type())] = true;
    UpdateButtons();
}

void CPage6::OnBrowse() {
    ui::CFileDialog dlg(ui::FALSE, "cbl", GetDlgItemText(IDC_P6_SKELETON).c_str(), ui::OFN_HIDEREADONLY,
                        Str(IDS_COBOL_FILTER).c_str(), this);
    if (dlg.DoModal() == ui::IDOK) SetDlgItemText(IDC_P6_SKELETON, dlg.GetPathName());
}

BOOL CPage6::OnKillActive() {
    return CWizPage::OnKillActive();
}

LRESULT CPage6::OnWizardNext() {
    const bool data = Sheet() && Sheet()->m_page3.m_bDataAccess;
    // Length checks come first and the overwrite questions after, so no question is asked about a
    // name that is then rejected.
    if (m_bGenerate && !CheckLength(m_strSkeleton, IDC_P6_SKELETON)) return -1;
    if (data && !CheckLength(m_strDataName, IDC_P6_DATA_NAME)) return -1;
    if (m_bGenerate && !ConfirmOverwrite(m_strSkeleton, {}, m_answeredSkeleton)) return -1;
    if (!data) return 0;
    if (!ConfirmOverwrite(m_strDataName, {}, m_answeredData)) return -1;
    const std::string dir = DirectoryOf(m_strDataName);
    // Support programs written beside the data-access program: rowclln.cbl always, plus
    // dalistbx.cbl and dawindow.cbl for type 0. With folder "/p/" and type 0, three paths are
    // checked.
    std::vector<std::string> support{"rowclln.cbl"};
    if (Type() == 0) support.insert(support.end(), {"dalistbx.cbl", "dawindow.cbl"});
    for (const std::string& name : support) {
        std::string key = dir + name;
        // Support answers are kept by lower-cased full path. A fresh answered string on each check
        // means ConfirmOverwrite asks only when the file opens.
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        if (m_answeredSupport.count(key)) continue;
        std::string answered;
        if (!ConfirmOverwrite(dir + name, {}, answered)) return -1;
        m_answeredSupport.insert(key);
    }
    return 0;
}

std::string CPage6::Summary() const {
    std::string s;
    if (m_bGenerate) s += Str(IDS_SUMMARY_SKELETON) + m_strSkeleton;
    if (Sheet() && Sheet()->m_page3.m_bDataAccess) s += Str(IDS_SUMMARY_DATA_ACCESS) + m_strDataName;
    return s;
}

// ---- Page 7: the summary ---------------------------------------------------------------------------------------

CPage7::CPage7() : CWizPage(IDD_PAGE7, 0x6000, 0, 6614) {}

BOOL CPage7::OnSetActive() {
    const BOOL ok = ActivateWithButtons(kButtonsBackFinish);
    if (CSetbuilderDialog* s = Sheet()) {
        // Pages with nothing chosen give empty summaries, while page 2 always adds its line.
        const std::string text = s->m_page1.Summary() + Str(IDS_SUMMARY_ITEMS) + s->m_page2.Summary() +
                                 s->m_page3.Summary() + s->m_page4.Summary() + s->m_page5.Summary() +
                                 s->m_page6.Summary();
        SetDlgItemText(IDC_P7_SUMMARY, text);
    }
    return ok;
}

BOOL CPage7::OnWizardFinish() {
    CSetbuilderDialog* sheet = Sheet();
    if (!sheet) return ui::FALSE;
    GenerationJob job;
    job.choices = sheet->Choices();
    // The job carries copies of the choices and of page 8's values, so the generation thread reads
    // no page.
    job.table = sheet->m_page8.m_table;
    job.columns = sheet->m_page8.m_columns;
    job.kind4 = sheet->m_page8.m_kind4;
    job.kind5 = sheet->m_page8.m_kind5;
    job.connectString = sheet->m_page8.m_strConnect;

    CGeneratingDlg progress(this);
    // Reset before the thread starts, so the worker waits for this run's dialog and not an earlier
    // set.
    TheFragment().StartEvent().reset();
    // The worker holds progress by reference, so the join below must happen before progress goes
    // out of scope.
    std::thread worker([&progress, job = std::move(job)]() mutable { GenerateThread(progress, std::move(job)); });
    // Blocks until OnDone calls EndDialog.
    progress.DoModal();
    // A dialog that never came up must not leave the worker waiting for it.
    if (!progress.WasShown()) TheFragment().StartEvent().set();
    worker.join();
    return CWizPage::OnWizardFinish();
}

}  // namespace zv::setbuilder
