// The PC-file convert dialog: the input file and its description, the new file's name, format, organisation,
// lengths, keys, compression and character set, the checks before a conversion, and the settings handed to the
// job.
#include <convpane/convpane.h>

#include <base/file_identity.h>
#include <recordkit/cfilename.h>
#include <recordkit/dialogs.h>

#include <ui/modal.h>

#include <cstring>
#include <filesystem>

#include "convpane_core_res.h"

namespace zv::convpane {

using ui::UINT;

namespace {

// The formats offered for the new file, in combo order, and the input-only IDXFORMAT(8).
struct FormatEntry {
    // id is the string resource shown in the combo and also stored as each item's data; code is
    // the numeric format written to the file, so the combo is always read back through FormatCode.
    unsigned id;
    int code;
};
// Order matters: OnInitDialog adds only the first kOfferedFormats entries to the combo. IDX8 sits
// last so it is never offered, but FormatId and FormatCode still find it because they search the
// whole table.
constexpr FormatEntry kFormats[] = {
    {IDS_FMT_HARBROOK, 3}, {IDS_FMT_BTRIEVE, 5}, {IDS_FMT_IDX4, 4}, {IDS_FMT_CISAM, 1},
    {IDS_FMT_BREVARD, 2},  {IDS_FMT_ESDS, 15},   {IDS_FMT_IDX8, 8},
};
// Must equal the number of entries before IDS_FMT_IDX8; moving entries in kFormats without
// updating it offers or hides the wrong formats.
constexpr std::size_t kOfferedFormats = 6;  // all but IDXFORMAT(8)

struct OrgEntry {
    int code;
    unsigned id;
};
// Code 2 is the indexed organisation (ShowInputDetails copies keys for it), and 252 to 254 are the
// reports and PC print that FillOrgCombo handles apart.
constexpr OrgEntry kOrgs[] = {
    {0, IDS_ORG_LSEQ}, {1, IDS_ORG_SEQ},     {2, IDS_ORG_IDX},           {3, IDS_ORG_REL},
    {250, IDS_ORG_TALLY}, {251, IDS_ORG_TALLY2}, {252, IDS_ORG_ANSI_REPORT}, {253, IDS_ORG_MACHINE_REPORT},
    {254, IDS_ORG_PC_PRINT},
};

// Linear search over all seven entries; a code found nowhere is shown as IDS_FMT_HARBROOK. For
// example, code 8 gives IDS_FMT_IDX8 and code 7 gives IDS_FMT_HARBROOK.
unsigned FormatId(int code) {
    for (const FormatEntry& f : kFormats)
        if (f.code == code) return f.id;
    return IDS_FMT_HARBROOK;
}
// The reverse lookup. An id that is not in the table falls back to 3, which is IDS_FMT_HARBROOK's
// code.
int FormatCode(unsigned id) {
    for (const FormatEntry& f : kFormats)
        if (f.id == id) return f.code;
    return 3;
}
// An unlisted organisation code is shown as IDS_ORG_UNKNOWN and not rejected.
unsigned OrgId(int code) {
    for (const OrgEntry& o : kOrgs)
        if (o.code == code) return o.id;
    return IDS_ORG_UNKNOWN;
}
// An unlisted id falls back to 1, IDS_ORG_SEQ's code. This includes the 0 that SelectedId returns
// when nothing is selected.
int OrgCode(unsigned id) {
    for (const OrgEntry& o : kOrgs)
        if (o.id == id) return o.code;
    return 1;
}

// Which new organisations each format offers, in the combo's order, and the one selected at first.
struct OrgOffer {
    unsigned org;
    std::initializer_list<unsigned> formats;
};
// FillOrgCombo walks this table in order and adds each organisation whose list holds the selected
// format, so this order is the combo's order. For example, IDS_FMT_BTRIEVE yields SEQ, IDX, REL;
// IDS_FMT_IDX4 yields only IDX; IDS_FMT_HARBROOK yields all five entries.
const OrgOffer kOffers[] = {
    {IDS_ORG_LSEQ, {IDS_FMT_HARBROOK}},
    {IDS_ORG_SEQ, {IDS_FMT_HARBROOK, IDS_FMT_BREVARD, IDS_FMT_BTRIEVE, IDS_FMT_ESDS}},
    {IDS_ORG_IDX, {IDS_FMT_HARBROOK, IDS_FMT_BREVARD, IDS_FMT_BTRIEVE, IDS_FMT_ESDS, IDS_FMT_IDX4, IDS_FMT_IDX8,
                   IDS_FMT_CISAM}},
    {IDS_ORG_REL, {IDS_FMT_HARBROOK, IDS_FMT_BREVARD, IDS_FMT_BTRIEVE}},
    {IDS_ORG_TALLY2, {IDS_FMT_HARBROOK}},
};

// Any value other than 2 maps to 2, so 1 gives 2, 2 gives 1, and a stray 0 gives 2.
int Opposite(int charSet) { return charSet == 2 ? 1 : 2; }
// Matches the combo mapping used throughout: 2 is EBCDIC at index 1, and anything else is ANSI at
// index 0.
std::string CharSetText(int charSet) { return LoadStr(charSet == 2 ? IDS_EBCDIC : IDS_ANSI); }

// The cast is unchecked, so callers must pass the id of a combo box control.
ui::CComboBox* Combo(CWnd* dlg, int id) { return static_cast<ui::CComboBox*>(dlg->GetDlgItem(id)); }

// Returns the item data of the selection, which holds a string resource id. It returns 0 when the
// combo has no selection.
unsigned SelectedId(CWnd* dlg, int id) {
    ui::CComboBox* c = Combo(dlg, id);
    int sel = c->GetCurSel();
    return sel < 0 ? 0 : static_cast<unsigned>(c->GetItemData(sel));
}

// Selects the first item whose data equals itemId. If no item matches, the current selection is
// left unchanged.
void SelectById(CWnd* dlg, int id, unsigned itemId) {
    ui::CComboBox* c = Combo(dlg, id);
    for (int i = 0; i < c->GetCount(); ++i)
        if (c->GetItemData(i) == itemId) {
            c->SetCurSel(i);
            return;
        }
}

}  // namespace

// Any charSet other than 2 becomes 1, and the input and new sets start equal. This agrees with the
// "Convert character set" box starting unticked. OnConvert writes the settings back through both
// pointers.
CConvertFileDlg::CConvertFileDlg(BOOL inputSet, CDataFile* in, BOOL newSet, CDataFile* out, int charSet,
                                 CWnd* parent)
    : CConvpaneDialog(IDD_CONVERT_FILE, parent, 0), m_pIn(in), m_bInputSet(inputSet), m_pNew(out),
      m_bNewSet(newSet), m_nInCharSet(charSet == 2 ? 2 : 1), m_nNewCharSet(charSet == 2 ? 2 : 1) {}

// The two EN_CHANGE handlers clear the validity flags. This forces Validate to recheck a name the
// user has edited.
BEGIN_MESSAGE_MAP(CConvertFileDlg, CConvpaneDialog)
ON_BN_CLICKED(IDC_IN_BROWSE, OnBrowseInput)
ON_BN_CLICKED(IDC_FILE_DETAILS, OnFileDetails)
ON_BN_CLICKED(IDC_VIEW_KEYS, OnViewKeys)
ON_BN_CLICKED(IDC_SELECT_LAYOUT, OnSelectLayout)
ON_BN_CLICKED(IDC_NEW_BROWSE, OnBrowseNew)
ON_BN_CLICKED(IDC_DEFINE_KEYS, OnDefineKeys)
ON_BN_CLICKED(IDC_CONVERT, OnConvert)
ON_CBN_SELCHANGE(IDC_IN_CHARSET, OnCharSetChange)
ON_CBN_SELCHANGE(IDC_FORMAT, OnFormatChange)
ON_CBN_SELCHANGE(IDC_ORG, OnOrgChange)
ON_BN_CLICKED(IDC_CONVERT_CHARSET, OnConvertCharSet)
ON_BN_CLICKED(IDC_NON_TEXT, OnNonText)
ON_BN_CLICKED(IDC_VARIABLE, OnVariable)
ON_EN_CHANGE(IDC_IN_NAME, OnInputChanged)
ON_EN_CHANGE(IDC_NEW_NAME, OnNewChanged)
ON_NOTIFY(ui::UDN_DELTAPOS, IDC_MAX_SPIN, OnSpinMax)
ON_NOTIFY(ui::UDN_DELTAPOS, IDC_MIN_SPIN, OnSpinMin)
END_MESSAGE_MAP()

std::string CConvertFileDlg::Name(int id) const { return GetDlgItemText(id); }

// Returns 0 for empty text, trailing non-digits or a negative number, and clamps to 1000000. For
// example, "12a" gives 0, "-5" gives 0, and "2000000" gives 1000000; an overflowing value from
// strtol is clamped the same way. Callers treat 0 as "no length".
int CConvertFileDlg::ReadInt(int id) const {
    std::string text = GetDlgItemText(id);
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0) return 0;
    return v > 1000000 ? 1000000 : static_cast<int>(v);
}

// Every hard error uses this OK box with a stop icon; the box's result is returned but callers
// ignore it.
int CConvertFileDlg::Stop(unsigned id) { return ConvertMessage(this, LoadStr(id), ui::MB_OK | ui::MB_ICONSTOP); }

BOOL CConvertFileDlg::OnInitDialog() {
    CConvpaneDialog::OnInitDialog();
    static_cast<ui::CEdit*>(GetDlgItem(IDC_IN_NAME))->LimitText(260);
    static_cast<ui::CEdit*>(GetDlgItem(IDC_NEW_NAME))->LimitText(260);
    ui::CComboBox* formats = Combo(this, IDC_FORMAT);
    // Only the offered formats are added. Item data is the string id, and index 0
    // (IDS_FMT_HARBROOK) is selected by default.
    for (std::size_t i = 0; i < kOfferedFormats; ++i) {
        int at = formats->AddString(LoadStr(kFormats[i].id));
        formats->SetItemData(at, kFormats[i].id);
    }
    formats->SetCurSel(0);
    // These buttons need a loaded input, an indexed organisation or a ticked non-text box; later
    // handlers enable them.
    for (int id : {IDC_DEFINE_KEYS, IDC_VIEW_KEYS, IDC_FILE_DETAILS, IDC_SELECT_LAYOUT, IDC_NON_TEXT})
        GetDlgItem(id)->EnableWindow(ui::FALSE);

    ui::CComboBox* sets = Combo(this, IDC_IN_CHARSET);
    sets->AddString(LoadStr(IDS_ANSI));
    sets->AddString(LoadStr(IDS_EBCDIC));
    // Combo index 0 is ANSI (set 1) and index 1 is EBCDIC (set 2), the same mapping as
    // OnCharSetChange.
    sets->SetCurSel(m_nInCharSet == 2 ? 1 : 0);
    SetDlgItemText(IDC_NEW_CHARSET, CharSetText(m_nNewCharSet));

    m_bInVariable = false;
    CheckDlgButton(IDC_VARIABLE, 0);
    // Floating-point conversion starts off. ShowInputDetails may later set the direction from the
    // input's Flpt.
    m_bConvertFlpt = 0;
    m_nDirection = 0;

    // With a preset input, its description is shown without rereading the header. m_bInValid is
    // set after the name text so that the edit's change handler cannot leave it cleared, and
    // Validate then skips CheckInput.
    if (m_bInputSet) {
        m_strInName = m_pIn->GetFilename();
        SetDlgItemText(IDC_IN_NAME, m_strInName);
        ShowInputDetails();
        m_bInValid = true;
        // The preset new file's lengths overwrite the input's lengths that ShowInputDetails has
        // just written into IDC_MAX and IDC_MIN.
        if (m_bNewSet) {
            SetDlgItemText(IDC_NEW_NAME, m_pNew->GetFilename());
            SetDlgItemInt(IDC_MAX, static_cast<UINT>(m_pNew->GetMaxRecLen()));
            SetDlgItemInt(IDC_MIN, static_cast<UINT>(m_pNew->GetMinRecLen()));
        }
        // An empty new name is seeded with the input's directory, taken as the path part of Split.
        if (Name(IDC_NEW_NAME).empty()) {
            std::string path, base, ext;
            recordkit::CFilename(m_strInName).Split(path, base, ext);
            SetDlgItemText(IDC_NEW_NAME, path);
        }
        // Leaving the new name invalid makes the first Convert run CheckNew, with its same-file
        // and replace checks.
        m_bNewValid = false;
        EnableNewControls(true);
    } else {
        // IDC_VARIABLE was unchecked above, so this disables IDC_MIN; EnableNewControls(false)
        // then disables the rest.
        GetDlgItem(IDC_MIN)->EnableWindow(IsDlgButtonChecked(IDC_VARIABLE) ? ui::TRUE : ui::FALSE);
        EnableNewControls(false);
    }
    // Must run after the controls are enabled: FillOrgCombo reads IDC_NEW_NAME's enabled state and
    // m_nInOrg.
    FillOrgCombo();

    // Ticked by default. It is disabled only when the host reports no open project; if the
    // interface is unavailable the box stays enabled. OnConvert honours it only while enabled.
    CheckDlgButton(IDC_ADD_PROJECT, 1);
    if (workbench::CIdeApp* app = workbench::AfxGetIdeApp()) {
        void* p = nullptr;
        if (workbench::SUCCEEDED(app->GetHostInterface(workbench::IID_IIdeProject, &p))) {
            auto* project = static_cast<workbench::IIdeProject*>(p);
            GetDlgItem(IDC_ADD_PROJECT)->EnableWindow(project->IsProjectOpen());
            // Releases the interface obtained from GetHostInterface.
            project->Release();
        }
    }
    // Returning TRUE lets the dialog framework give focus to the first control.
    return ui::TRUE;
}

void CConvertFileDlg::EnableNewControls(bool on) {
    for (int id : {IDC_NEW_NAME, IDC_NEW_BROWSE, IDC_FORMAT, IDC_ORG, IDC_COMPRESS, IDC_MAX, IDC_MAX_SPIN, IDC_VARIABLE,
                   IDC_CONVERT})
        GetDlgItem(id)->EnableWindow(on ? ui::TRUE : ui::FALSE);
    // IDC_MIN and its spin follow the variable tick as well as on. The report-input locks are
    // reapplied by FillOrgCombo, which callers run after this.
    const bool variable = on && IsDlgButtonChecked(IDC_VARIABLE);
    GetDlgItem(IDC_MIN)->EnableWindow(variable ? ui::TRUE : ui::FALSE);
    GetDlgItem(IDC_MIN_SPIN)->EnableWindow(variable ? ui::TRUE : ui::FALSE);
}

// Steps 4 and 5 of loading: the input's description into the controls.
void CConvertFileDlg::ShowInputDetails() {
    // Caches the input's format, organisation and layout name. OnConvert writes these back to
    // m_pIn, so changes made here survive the dialog.
    m_nInFormat = m_pIn->GetFileFormat();
    m_nInOrg = m_pIn->GetOrganization();
    m_strLayout = m_pIn->GetRecLayoutsFilename();
    SetDlgItemText(IDC_IN_FORMAT, LoadStr(FormatId(m_nInFormat)));
    SetDlgItemText(IDC_IN_ORG, LoadStr(OrgId(m_nInOrg)));
    // Organisation code 2 is indexed. Only then is "View keys" available and the key block copied
    // to the new file.
    if (m_nInOrg == 2) {
        GetDlgItem(IDC_VIEW_KEYS)->EnableWindow(ui::TRUE);
        // The new file starts with the input's keys: the definition block is copied byte for byte.
        const int len = m_pIn->GetKeyDefBlockLen();
        m_pNew->SetKeyDefSize(len);
        // The copy happens only when the new block actually got len bytes and both buffers exist.
        // Otherwise the new file keeps what SetKeyDefSize left, which LoadInput has already
        // emptied.
        if (len > 0 && m_pNew->GetKeyDefBlockLen() == len && m_pIn->GetKeyDefPointer() && m_pNew->GetKeyDefPointer())
            std::memcpy(const_cast<std::uint8_t*>(m_pNew->GetKeyDefPointer()), m_pIn->GetKeyDefPointer(),
                        static_cast<std::size_t>(len));
    } else {
        GetDlgItem(IDC_VIEW_KEYS)->EnableWindow(ui::FALSE);
    }
    m_nInMax = m_pIn->GetMaxRecLen();
    // Recording mode 0 means fixed length: the minimum is shown as 0. Any other mode is variable
    // and shows the file's own minimum.
    if (m_pIn->GetRecordingMode() == 0) {
        m_bInVariable = false;
        m_nInMin = 0;
        CheckDlgButton(IDC_VARIABLE, 0);
        SetDlgItemInt(IDC_MIN, 0);
    } else {
        m_bInVariable = true;
        m_nInMin = m_pIn->GetMinRecLen();
        CheckDlgButton(IDC_VARIABLE, 1);
        SetDlgItemInt(IDC_MIN, static_cast<UINT>(m_nInMin));
    }
    SetDlgItemInt(IDC_MAX, static_cast<UINT>(m_nInMax));
    const int own = m_pIn->GetCharSet();
    // The file's own set overrides the combo only when it is 1 or 2 and differs. For example, if
    // the combo is ANSI and the file says 2, the combo moves to index 1, m_nInCharSet becomes 2,
    // and the new set is recomputed: 1 if converting, else 2.
    if ((own == 1 || own == 2) && own != m_nInCharSet) {
        Combo(this, IDC_IN_CHARSET)->SetCurSel(own == 2 ? 1 : 0);
        m_nInCharSet = own;
        ApplyCharSets();
    }
    // Direction 1 when the input's Flpt is 1, otherwise 0. OnSelectLayout may change it, and
    // OnConvert maps it to both files' Flpt.
    m_nDirection = m_pIn->GetFlpt() == 1 ? 1 : 0;
}

// The new set follows the input's: the opposite while "Convert character set" is ticked, else the same.
void CConvertFileDlg::ApplyCharSets() {
    const bool convert = IsDlgButtonChecked(IDC_CONVERT_CHARSET);
    // For example, input 1 with the box ticked gives 2 (EBCDIC); unticked gives 1.
    m_nNewCharSet = convert ? Opposite(m_nInCharSet) : m_nInCharSet;
    SetDlgItemText(IDC_NEW_CHARSET, CharSetText(m_nNewCharSet));
    GetDlgItem(IDC_NON_TEXT)->EnableWindow(convert ? ui::TRUE : ui::FALSE);
    // Non-text handling and the layout exist only while converting sets, so unticking clears the
    // non-text box and disables the layout button with it.
    if (!convert) {
        CheckDlgButton(IDC_NON_TEXT, 0);
        GetDlgItem(IDC_SELECT_LAYOUT)->EnableWindow(ui::FALSE);
    }
}

void CConvertFileDlg::OnConvertCharSet() { ApplyCharSets(); }

void CConvertFileDlg::OnCharSetChange() {
    // Index 1 is EBCDIC (set 2); index 0 or no selection gives ANSI (set 1).
    m_nInCharSet = Combo(this, IDC_IN_CHARSET)->GetCurSel() == 1 ? 2 : 1;
    ApplyCharSets();
}

void CConvertFileDlg::OnNonText() {
    // The layout is chosen only for a non-text conversion; Validate demands one only while this
    // box is ticked.
    GetDlgItem(IDC_SELECT_LAYOUT)->EnableWindow(IsDlgButtonChecked(IDC_NON_TEXT) ? ui::TRUE : ui::FALSE);
}

void CConvertFileDlg::OnVariable() {
    const bool on = IsDlgButtonChecked(IDC_VARIABLE);
    GetDlgItem(IDC_MIN)->EnableWindow(on ? ui::TRUE : ui::FALSE);
    GetDlgItem(IDC_MIN_SPIN)->EnableWindow(on ? ui::TRUE : ui::FALSE);
}

// Rebuilds the organisation list for the current input and format, then refreshes "Define keys"
// through OnOrgChange.
void CConvertFileDlg::FillOrgCombo() {
    ui::CComboBox* orgs = Combo(this, IDC_ORG);
    orgs->ResetContent();
    auto add = [&](unsigned id) { orgs->SetItemData(orgs->AddString(LoadStr(id)), id); };
    const bool report = m_nInOrg == 252 || m_nInOrg == 253;
    // An ANSI or mainframe report input (252/253) can only become PC print, and a PC print input
    // (254) can only become an ANSI report. Example: m_nInOrg 253 makes report true, so only
    // IDS_ORG_PC_PRINT is added.
    if (report || m_nInOrg == 254) {
        add(report ? IDS_ORG_PC_PRINT : IDS_ORG_ANSI_REPORT);
        orgs->SetCurSel(0);
        // A report's text is EBCDIC and a PC print's ANSI, unless the files say otherwise.
        if (m_pIn->GetCharSet() != 1 && m_pIn->GetCharSet() != 2) m_nInCharSet = report ? 2 : 1;
        if (m_pNew->GetCharSet() != 1 && m_pNew->GetCharSet() != 2) m_nNewCharSet = Opposite(m_nInCharSet);
        Combo(this, IDC_IN_CHARSET)->SetCurSel(m_nInCharSet == 2 ? 1 : 0);
        // The tick reflects whether the two sets now differ, so ApplyCharSets reproduces the same
        // new set if it is called later.
        CheckDlgButton(IDC_CONVERT_CHARSET, m_nNewCharSet != m_nInCharSet ? 1 : 0);
        SetDlgItemText(IDC_NEW_CHARSET, CharSetText(m_nNewCharSet));
        // The format is locked to IDS_FMT_HARBROOK, and the variable and compress options are
        // cleared and disabled.
        SelectById(this, IDC_FORMAT, IDS_FMT_HARBROOK);
        GetDlgItem(IDC_FORMAT)->EnableWindow(ui::FALSE);
        CheckDlgButton(IDC_VARIABLE, 0);
        CheckDlgButton(IDC_COMPRESS, 0);
        GetDlgItem(IDC_VARIABLE)->EnableWindow(ui::FALSE);
        GetDlgItem(IDC_COMPRESS)->EnableWindow(ui::FALSE);
        GetDlgItem(IDC_MIN)->EnableWindow(ui::FALSE);
    } else {
        // The enabled state follows IDC_NEW_NAME. This undoes the locks left by an earlier report
        // input, while keeping everything disabled when no input is loaded.
        const bool on = GetDlgItem(IDC_NEW_NAME)->IsWindowEnabled();
        GetDlgItem(IDC_FORMAT)->EnableWindow(on ? ui::TRUE : ui::FALSE);
        GetDlgItem(IDC_VARIABLE)->EnableWindow(on ? ui::TRUE : ui::FALSE);
        GetDlgItem(IDC_COMPRESS)->EnableWindow(on ? ui::TRUE : ui::FALSE);
        const unsigned format = SelectedId(this, IDC_FORMAT);
        for (const OrgOffer& offer : kOffers)
            for (unsigned f : offer.formats)
                if (f == format) add(offer.org);
        const bool indexedFormat = format == IDS_FMT_IDX4 || format == IDS_FMT_IDX8 || format == IDS_FMT_CISAM;
        // Indexed-only formats preselect IDX, and the rest preselect SEQ; each of these formats
        // offers the one chosen.
        SelectById(this, IDC_ORG, indexedFormat ? IDS_ORG_IDX : IDS_ORG_SEQ);
    }
    OnOrgChange();
}

// Rebuilding resets the organisation to the format's default, so the user's earlier organisation
// choice is not kept.
void CConvertFileDlg::OnFormatChange() { FillOrgCombo(); }

void CConvertFileDlg::OnOrgChange() {
    // IDX must be selected and the combo enabled, which it is not while no input is loaded.
    const bool indexed = SelectedId(this, IDC_ORG) == IDS_ORG_IDX && GetDlgItem(IDC_ORG)->IsWindowEnabled();
    GetDlgItem(IDC_DEFINE_KEYS)->EnableWindow(indexed ? ui::TRUE : ui::FALSE);
}

// Setting these edits from code also lands here. That is why CheckInput, CheckNew and OnBrowseNew
// assign their validity flags only after writing the text.
void CConvertFileDlg::OnInputChanged() { m_bInValid = false; }
void CConvertFileDlg::OnNewChanged() { m_bNewValid = false; }

void CConvertFileDlg::OnSpinMax(ui::NMHDR* hdr, ui::LRESULT* result) { recordkit::StepRecordLength(this, IDC_MAX, hdr, result, 1); }
void CConvertFileDlg::OnSpinMin(ui::NMHDR* hdr, ui::LRESULT* result) { recordkit::StepRecordLength(this, IDC_MIN, hdr, result, 0); }

// ---- The input file ----

bool CConvertFileDlg::CheckInput() {
    // An empty name is rejected before any file lookup.
    std::string name = Name(IDC_IN_NAME);
    if (name.empty()) {
        Stop(IDS_NO_INPUT);
        GetDlgItem(IDC_IN_NAME)->SetFocus();
        return false;
    }
    recordkit::CFilename file(name);
    std::string path, base, ext;
    file.Split(path, base, ext);
    // Only a name with no extension that does not exist gets alternatives. For example, "cust"
    // tries cust with the IDS_EXT_DAT extension, then cust.dat, and the first that exists is used.
    if (ext.empty() && !file.Exists()) {
        for (const std::string& e : {LoadStr(IDS_EXT_DAT), std::string("dat")}) {
            recordkit::CFilename tried(name);
            tried.SetExtension(e);
            if (tried.Exists()) {
                name = tried.str();
                break;
            }
        }
    }
    if (!recordkit::CFilename(name).Exists()) {
        Stop(IDS_INPUT_MISSING);
        GetDlgItem(IDC_IN_NAME)->SetFocus();
        return false;
    }
    // The resolved name is written back, so the user sees which file was taken; LoadInput reads
    // m_strInName.
    SetDlgItemText(IDC_IN_NAME, name);
    m_strInName = name;
    m_bInValid = LoadInput();
    return m_bInValid;
}

// The File definition dialog in its extended form ("File Details"), which also offers TALLYFMT, the two
// mainframe reports and PC print, over the input's current organisation and lengths.
bool CConvertFileDlg::RunDefinition() {
    // The file's size on disk is passed to the dialog; if GetFileSize fails, size stays 0.
    std::int64_t size = 0;
    recordkit::CFilename(m_strInName).GetFileSize(size);
    // Lengths are clamped to the dialog's unsigned short range. For example, 70000 becomes 65535
    // and -1 becomes 0.
    auto length = [](int n) { return static_cast<unsigned short>(n < 0 ? 0 : n > 0xFFFF ? 0xFFFF : n); };
    recordkit::CNoHeaderDlg definition(1, length(m_pIn->GetMinRecLen()), length(m_pIn->GetMaxRecLen()),
                                       static_cast<unsigned>(m_pIn->GetOrganization()), size, m_strInName, this);
    if (definition.DoModal() != ui::IDOK) return false;
    const int org = definition.GetXFHOrgID();
    // Only organisations 0 (IDS_ORG_LSEQ) and 250 (IDS_ORG_TALLY) are variable. Every other
    // organisation is stored fixed with minimum 0 and recording mode 0.
    const bool variable = org == 0 || org == 250;
    m_pIn->SetOrganization(org);
    m_pIn->SetMaxRecLen(definition.GetMaxRecLen());
    m_pIn->SetMinRecLen(variable ? definition.GetMinRecLen() : 0);
    m_pIn->SetRecordingMode(variable ? 1 : 0);
    // A described file is always treated as format 3 (IDS_FMT_HARBROOK).
    m_pIn->SetFileFormat(3);
    // The input's view is refreshed first, then the new-file controls are enabled, and only then
    // is the organisation list rebuilt against the new m_nInOrg.
    ShowInputDetails();
    EnableNewControls(true);
    FillOrgCombo();
    return true;
}

// Loads m_strInName into m_pIn and returns whether it can be converted. There are three paths: a
// readable header, a catalogue entry when there is no header, or a description the user supplies
// through RunDefinition.
bool CConvertFileDlg::LoadInput() {
    std::string newName = Name(IDC_NEW_NAME);
    // Any layout chosen for an earlier input is dropped.
    m_pIn->SetRecLayoutsFilename("");
    m_strLayout.clear();
    if (newName.empty()) {
        std::string path, base, ext;
        recordkit::CFilename(m_strInName).Split(path, base, ext);
        SetDlgItemText(IDC_NEW_NAME, path);
    }
    m_pIn->SetFilename(m_strInName);
    // A newly chosen input sets the new file's keys afresh: its own when it is indexed, else none. Keys copied
    // from an earlier input are not this one's.
    m_pNew->SetKeyDefSize(0);
    const recordkit::CFStatus header = m_pIn->ReadHeader(m_strInName);
    if (header.IsOK()) {
        // The header describes the file, so "File Details" is not needed.
        GetDlgItem(IDC_FILE_DETAILS)->EnableWindow(ui::FALSE);
    } else if (!IsNoHeader(header)) {
        // A damaged header (or a file that cannot be read) is reported; its bytes are never offered to the
        // File definition dialog to be described as records.
        GetDlgItem(IDC_FILE_DETAILS)->EnableWindow(ui::FALSE);
        GetDlgItem(IDC_VIEW_KEYS)->EnableWindow(ui::FALSE);
        EnableNewControls(false);
        ConvertMessage(this, HeaderMessage(m_pIn->GetFCB()), ui::MB_OK | ui::MB_ICONSTOP);
        GetDlgItem(IDC_IN_NAME)->SetFocus();
        return false;
    } else if (m_pIn->IsCataloged(false) && m_pIn->CanOpenFromCatalogEntry(false, false)) {
        m_pIn->SetFCBUsingCatalogEntry(false, false);
    } else {
        m_pIn->SetFilename(m_strInName);
        GetDlgItem(IDC_FILE_DETAILS)->EnableWindow(ui::TRUE);
        GetDlgItem(IDC_VIEW_KEYS)->EnableWindow(ui::FALSE);
        // The unknown input is reset to a sequential organisation with zero lengths, so the
        // definition dialog starts blank.
        m_nInOrg = 1;
        SetDlgItemText(IDC_IN_ORG, LoadStr(IDS_ORG_UNKNOWN));
        SetDlgItemText(IDC_IN_FORMAT, LoadStr(IDS_ORG_UNKNOWN));
        m_nInMin = m_nInMax = 0;
        m_pIn->SetOrganization(1);
        m_pIn->SetMinRecLen(0);
        m_pIn->SetMaxRecLen(0);
        // Cancelling the definition leaves the input unusable; the caller stores false in
        // m_bInValid.
        if (!RunDefinition()) {
            Stop(IDS_NEED_DESCRIPTION);
            GetDlgItem(IDC_FILE_DETAILS)->SetFocus();
            return false;
        }
    }
    ShowInputDetails();
    // Format code 8 is refused as an input here, and the new-file controls stay as they were.
    if (m_nInFormat == 8) {
        ConvertMessage(this, FormatStr(IDS_FORMAT8, m_strInName.c_str()), ui::MB_OK | ui::MB_ICONSTOP);
        return false;
    }
    EnableNewControls(true);
    FillOrgCombo();
    return true;
}

void CConvertFileDlg::OnFileDetails() {
    // Only an accepted definition makes the input valid; cancelling leaves the flag as it was.
    if (RunDefinition()) m_bInValid = true;
}

void CConvertFileDlg::OnViewKeys() {
    CConvertKeyInfoDlg dlg(m_pIn, this);
    dlg.DoModal();
}

void CConvertFileDlg::OnSelectLayout() {
    // The layout dialog works on copies; the three settings change only when the user chooses OK.
    CSelectLayoutDlg dlg(m_strLayout, m_bConvertFlpt, m_nDirection, this);
    if (dlg.DoModal() != ui::IDOK) return;
    m_strLayout = dlg.m_strLayout;
    m_bConvertFlpt = dlg.m_bConvertFlpt;
    m_nDirection = dlg.m_nDirection;
}

void CConvertFileDlg::OnBrowseInput() {
    recordkit::CFilename current(Name(IDC_IN_NAME));
    std::string path, base, ext;
    current.Split(path, base, ext);
    std::string filter = LoadStr(IDS_DATA_FILTER);
    // The dialog starts from the current name: base.ext as the file and its directory as the
    // folder. For example, "C:\d\a.dat" gives "a.dat" in "C:\d". path outlives DoModal because it
    // is local to this call.
    std::string initial = base.empty() ? std::string() : base + (ext.empty() ? "" : "." + ext);
    ui::CFileDialog dlg(ui::TRUE, ".dat", initial.c_str(), ui::OFN_FILEMUSTEXIST | ui::OFN_HIDEREADONLY,
                        filter.c_str(), this);
    dlg.m_ofn.lpstrInitialDir = path.c_str();
    if (dlg.DoModal() != ui::IDOK) return;
    m_strInName = dlg.GetPathName();
    SetDlgItemText(IDC_IN_NAME, m_strInName);
    // The format is reset to 3 before loading, so a format left from an earlier input does not
    // carry over.
    m_pIn->SetFileFormat(3);
    m_bInValid = LoadInput();
    if (m_bInValid) GetDlgItem(IDC_NEW_NAME)->SetFocus();
}

void CConvertFileDlg::OnBrowseNew() {
    recordkit::CFilename current(Name(IDC_NEW_NAME));
    std::string path, base, ext;
    current.Split(path, base, ext);
    std::string filter = LoadStr(IDS_DATA_FILTER);
    std::string initial = base.empty() ? std::string() : base + (ext.empty() ? "" : "." + ext);
    ui::CFileDialog dlg(ui::FALSE, ".dat", initial.c_str(), ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY,
                        filter.c_str(), this);
    dlg.m_ofn.lpstrInitialDir = path.c_str();
    if (dlg.DoModal() != ui::IDOK) return;
    m_strNewName = dlg.GetPathName();
    SetDlgItemText(IDC_NEW_NAME, m_strNewName);
    // The file dialog has already asked about overwriting. The flag is cleared only when the
    // chosen file is the input itself, and then CheckNew runs again at Convert.
    m_bNewValid = !ReplacesInput(m_strNewName, *m_pIn);
    if (!m_bNewValid) Stop(IDS_SAME_FILE);
}

// ---- The new file ----

bool CConvertFileDlg::CheckNew() {
    recordkit::CFilename file(Name(IDC_NEW_NAME));
    std::string path, base, ext;
    file.Split(path, base, ext);
    // Only the base name is required; a bare directory is rejected.
    if (base.empty()) {
        Stop(IDS_NO_NEW_NAME);
        GetDlgItem(IDC_NEW_NAME)->SetFocus();
        return false;
    }
    // For example, "out" becomes "out" with the IDS_EXT_DAT extension, and that full name is the
    // one checked, shown and used.
    if (ext.empty()) file.SetExtension(LoadStr(IDS_EXT_DAT));
    const std::string name = file.str();
    // The new file replaces whatever has its name; the input itself must never be that file, or the
    // conversion would delete what it is about to read.
    if (ReplacesInput(name, *m_pIn)) {
        Stop(IDS_SAME_FILE);
        GetDlgItem(IDC_NEW_NAME)->SetFocus();
        return false;
    }
    // Answering No keeps the new name invalid and returns focus to it.
    if (file.Exists() &&
        ConvertMessage(this, FormatStr(IDS_REPLACE, name.c_str()), ui::MB_YESNO | ui::MB_ICONWARNING) != ui::IDYES) {
        GetDlgItem(IDC_NEW_NAME)->SetFocus();
        return false;
    }
    SetDlgItemText(IDC_NEW_NAME, name);
    m_strNewName = name;
    m_bNewValid = true;
    return true;
}

void CConvertFileDlg::OnDefineKeys() {
    // A fixed length uses the maximum as the minimum. A zero from either, including unreadable
    // text, stops before the key dialog opens.
    const int max = ReadInt(IDC_MAX);
    const int min = IsDlgButtonChecked(IDC_VARIABLE) ? ReadInt(IDC_MIN) : max;
    if (max == 0 || min == 0) {
        Stop(IDS_LENGTH_ZERO);
        GetDlgItem(IDC_MAX)->SetFocus();
        return;
    }
    // The lengths in the controls are stored first, so the key dialog works against the new file's
    // current lengths.
    m_pNew->SetMinRecLen(min);
    m_pNew->SetMaxRecLen(max);
    // The key definition dialog is the data-file library's; it writes the key set straight into the new file.
    RunKeyDefinition(*m_pNew);
}

// Enter is routed by the focus: the input name checks the input and moves on, the new name checks the new
// name, the Convert button converts.
void CConvertFileDlg::OnOK() {
    // Enter with focus anywhere else does nothing. The dialog closes only through EndDialog in
    // OnConvert.
    ui::HWND focus = ui::GetFocus();
    if (focus == GetDlgItem(IDC_IN_NAME)->GetSafeHwnd()) {
        if (CheckInput()) GetDlgItem(IDC_NEW_NAME)->SetFocus();
    } else if (focus == GetDlgItem(IDC_NEW_NAME)->GetSafeHwnd()) {
        CheckNew();
    } else if (focus == GetDlgItem(IDC_CONVERT)->GetSafeHwnd()) {
        OnConvert();
    }
}

bool CConvertFileDlg::Validate() {
    // Names that are already valid are not rechecked, so this runs CheckInput or CheckNew only
    // after an edit or a failure.
    if (!m_bInValid && !CheckInput()) return false;
    if (!m_bNewValid && !CheckNew()) return false;
    const unsigned format = SelectedId(this, IDC_FORMAT);
    const unsigned org = SelectedId(this, IDC_ORG);
    // Checked again on the files as they are now, with the organisation and format chosen: every file the
    // conversion writes (an index file too) against every file of the input, whose names may have changed since
    // they were accepted (a new input browsed to, a file replaced or linked meanwhile).
    if (!ConfirmConversionFiles(this, *m_pIn, m_strNewName, OrgCode(org), FormatCode(format), IDS_SAME_FILE,
                                m_strNewName)) {
        // Marking the name invalid makes the next Convert repeat CheckNew.
        m_bNewValid = false;
        GetDlgItem(IDC_NEW_NAME)->SetFocus();
        return false;
    }
    const bool variable = IsDlgButtonChecked(IDC_VARIABLE);
    const int max = ReadInt(IDC_MAX);
    const int min = variable ? ReadInt(IDC_MIN) : max;
    auto focusMax = [&] { GetDlgItem(IDC_MAX)->SetFocus(); };
    if (max == 0) {
        Stop(IDS_LENGTH_ZERO);
        focusMax();
        return false;
    }
    // The limits are checked in order: the Btrieve maximum of 32768, then kMaxRecordLength for the
    // other formats, then 512 for PC print.
    if (format == IDS_FMT_BTRIEVE && max > 32768) {
        ConvertMessage(this, FormatStr(IDS_BTRIEVE_LIMIT, 32768), ui::MB_OK | ui::MB_ICONSTOP);
        focusMax();
        return false;
    }
    if (format != IDS_FMT_BTRIEVE && max > static_cast<int>(kMaxRecordLength)) {
        ConvertMessage(this, FormatStr(IDS_HANDLER_LIMIT, static_cast<int>(kMaxRecordLength)),
                       ui::MB_OK | ui::MB_ICONSTOP);
        focusMax();
        return false;
    }
    if (org == IDS_ORG_PC_PRINT && max > 512) {
        ConvertMessage(this, FormatStr(IDS_PRINT_LIMIT, 512), ui::MB_OK | ui::MB_ICONSTOP);
        focusMax();
        return false;
    }
    // The pad warnings are formatted with the new file's character set name.
    const std::string pad = CharSetText(m_nNewCharSet);
    auto warn = [&](const std::string& text) {
        return ConvertMessage(this, text, ui::MB_OKCANCEL | ui::MB_ICONWARNING) == ui::IDOK;
    };
    if (variable) {
        // This is checked only in variable mode; in fixed mode min equals max.
        if (max < min) {
            Stop(IDS_MAX_BELOW_MIN);
            focusMax();
            return false;
        }
        // Each warning can be cancelled, which aborts the conversion. For example, input max 80
        // with new max 100 gives the pad warning, and new max 60 gives the truncate warning.
        if (m_bInVariable && m_nInMin < min && !warn(FormatStr(IDS_PAD_MIN, pad.c_str()))) return false;
    }
    if (m_nInMax < max && !warn(FormatStr(IDS_PAD_MAX, pad.c_str()))) return false;
    if (max < m_nInMax && !warn(LoadStr(IDS_TRUNCATE))) return false;
    // An enabled "Define keys" means an indexed organisation, which needs at least one key on the
    // new file.
    if (GetDlgItem(IDC_DEFINE_KEYS)->IsWindowEnabled() && m_pNew->GetNumKeys() == 0) {
        Stop(IDS_NO_KEYS);
        return false;
    }
    // A non-text conversion needs a layout file that exists now, not just one that was chosen
    // earlier.
    if (IsDlgButtonChecked(IDC_NON_TEXT)) {
        if (m_strLayout.empty()) {
            Stop(IDS_NO_LAYOUT);
            return false;
        }
        if (!recordkit::CFilename(m_strLayout).Exists()) {
            Stop(IDS_LAYOUT_MISSING);
            return false;
        }
    }
    return true;
}

void CConvertFileDlg::OnConvert() {
    if (!Validate()) return;
    const bool variable = IsDlgButtonChecked(IDC_VARIABLE);
    const int max = ReadInt(IDC_MAX);
    const int min = variable ? ReadInt(IDC_MIN) : max;
    m_pIn->SetCharSet(m_nInCharSet);
    // A fixed-length input stores its maximum as its minimum.
    m_pIn->SetMinRecLen(m_bInVariable ? m_nInMin : m_nInMax);
    m_pIn->SetMaxRecLen(m_nInMax);
    m_pIn->SetOrganization(m_nInOrg);
    m_pIn->SetFileFormat(m_nInFormat);
    m_pIn->SetRecordingMode(m_bInVariable ? 1 : 0);
    m_pIn->SetRecLayoutsFilename(m_strLayout);

    m_pNew->SetFilename(m_strNewName);
    m_pNew->SetCharSet(m_nNewCharSet);
    m_pNew->SetDataCompress(IsDlgButtonChecked(IDC_COMPRESS) ? 1 : 0);
    m_pNew->SetMinRecLen(min);
    m_pNew->SetMaxRecLen(max);
    // The combos hold string ids, so they are translated back to the codes the files store.
    m_pNew->SetOrganization(OrgCode(SelectedId(this, IDC_ORG)));
    m_pNew->SetFileFormat(FormatCode(SelectedId(this, IDC_FORMAT)));
    m_pNew->SetRecordingMode(variable ? 1 : 0);
    // Direction 0 writes Flpt 1 to the input and 2 to the new file, and direction 1 writes the
    // reverse. Without floating-point conversion, both files keep their own Flpt.
    if (m_bConvertFlpt) {
        m_pIn->SetFlpt(m_nDirection == 0 ? 1 : 2);
        m_pNew->SetFlpt(m_nDirection == 0 ? 2 : 1);
    }
    m_bNonText = IsDlgButtonChecked(IDC_NON_TEXT) ? 1 : 0;
    // The project box counts only while enabled, which means an open project was reported.
    m_bAddToProject = IsDlgButtonChecked(IDC_ADD_PROJECT) && GetDlgItem(IDC_ADD_PROJECT)->IsWindowEnabled() ? 1 : 0;
    EndDialog(ui::IDOK);
}

}  // namespace zv::convpane
