// CNoHeaderDlg: the File definition dialog, in which the user gives the organisation and record lengths of a
// file that has neither a header nor a catalog entry; and the runner CSetupFCB::DoModal uses.
#include <utility>

#include "dlgcommon.h"
#include "recordkit/cmvscatalog.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {

// Largest record length the dialog accepts. The spin buttons wrap at it, OnOK refuses any maximum
// above it, and the constructor replaces a larger starting maximum with 1.
constexpr int kLimit = 63488;  // the file handler's largest record

// One row per combo choice. The string id is stored as the item's data, so OnOrgChange maps a
// selection back to its row.
struct Organisation {
    unsigned id;      // the string, also the combo item's data
    int xfh;          // the file handler's code
    unsigned fileId;  // the organisation's name elsewhere in the library
    // Rows with this set are added to the combo only when the dialog runs extended.
    bool extendedOnly;
};
constexpr Organisation kOrganisations[] = {
    {IDS_DLG_LINE_SEQ, 0, IDS_DLG_LINE_SEQ, false},
    {IDS_DLG_SEQ_FIXED, 1, IDS_INFO_SEQUENTIAL, false},
    {IDS_DLG_REL_FIXED, 3, IDS_INFO_RELATIVE, false},
    {IDS_DLG_TALLYFMT, 250, IDS_DLG_TALLYFMT, true},
    {IDS_DLG_ANSI_REPORT, 252, IDS_DLG_ANSI_REPORT, true},
    {IDS_DLG_MACHINE_REPORT, 253, IDS_DLG_MACHINE_REPORT, true},
    {IDS_DLG_PC_PRINT, 254, IDS_DLG_PC_PRINT, true},
};

// Linear search by string id. Returns nullptr when no row matches, and both getters then fall back
// to fixed sequential.
const Organisation* Find(unsigned id) {
    for (const Organisation& o : kOrganisations)
        if (o.id == id) return &o;
    return nullptr;
}

// Maps a file handler code to the combo string shown first. Report and print codes fall back to
// fixed sequential when not extended, since their rows are absent from the combo then; 252 with
// extended false gives IDS_DLG_SEQ_FIXED, and any unlisted code, 1 included, gives it too.
unsigned StartingOrganisation(unsigned org, bool extended) {
    switch (org) {
        case 0: return IDS_DLG_LINE_SEQ;
        case 3: return IDS_DLG_REL_FIXED;
        case 250: return extended ? IDS_DLG_TALLYFMT : IDS_DLG_SEQ_FIXED;
        case 252: return extended ? IDS_DLG_ANSI_REPORT : IDS_DLG_SEQ_FIXED;
        case 253: return extended ? IDS_DLG_MACHINE_REPORT : IDS_DLG_SEQ_FIXED;
        case 254: return extended ? IDS_DLG_PC_PRINT : IDS_DLG_SEQ_FIXED;
        default: return IDS_DLG_SEQ_FIXED;
    }
}

}  // namespace

BEGIN_MESSAGE_MAP(CNoHeaderDlg, workbench::CIdeDialog)
ON_CBN_SELCHANGE(IDC_NH_ORG, OnOrgChange)
ON_NOTIFY(ui::UDN_DELTAPOS, IDC_NH_MAX_SPIN, OnSpinMax)
ON_NOTIFY(ui::UDN_DELTAPOS, IDC_NH_MIN_SPIN, OnSpinMin)
ON_BN_CLICKED(IDC_NH_OK, OnOkButton)
END_MESSAGE_MAP()

CNoHeaderDlg::CNoHeaderDlg(int extended, unsigned short minLength, unsigned short maxLength, unsigned int organisation,
                           std::int64_t fileSize, std::string fileName, ui::CWnd* parent)
    : workbench::CIdeDialog(IDD_NO_HEADER, parent, 0),
      m_bExtended(extended),
      m_nFileSize(fileSize),
      m_strFileName(std::move(fileName)) {
    // A starting maximum above kLimit becomes 1: 65000 gives 1, while 63488 is kept.
    m_nMaxRecLen = maxLength < kLimit + 1 ? maxLength : 1;
    // The minimum is kept only while it is within kLimit and not above the maximum as passed; min
    // 100 with max 80 gives 0.
    m_nMinRecLen = minLength <= kLimit && minLength <= maxLength ? minLength : 0;
    m_nOrgId = StartingOrganisation(organisation, extended != 0);
    // The combo text starts as this string, so DDX_CBString and FindStringExact in OnInitDialog
    // select the matching item.
    m_strOrganization = dlg::Str(m_nOrgId);
}

int CNoHeaderDlg::GetXFHOrgID() const {
    const Organisation* o = Find(m_nOrgId);
    return o ? o->xfh : 1;
}

unsigned CNoHeaderDlg::GetFileOrganizationID() const {
    const Organisation* o = Find(m_nOrgId);
    return o ? o->fileId : static_cast<unsigned>(IDS_INFO_SEQUENTIAL);
}

// The ranges here only bound the edits to 0..65535; the tighter kLimit and zero checks are made in
// OnOK.
void CNoHeaderDlg::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Text(pDX, IDC_NH_MAX, m_nMaxRecLen);
    ui::DDV_MinMaxInt(pDX, m_nMaxRecLen, 0, 65535);
    ui::DDX_CBString(pDX, IDC_NH_ORG, m_strOrganization);
    ui::DDV_MaxChars(pDX, m_strOrganization, 30);
    ui::DDX_Text(pDX, IDC_NH_MIN, m_nMinRecLen);
    ui::DDV_MinMaxInt(pDX, m_nMinRecLen, 0, 65535);
}

ui::BOOL CNoHeaderDlg::OnInitDialog() {
    SetWindowText(dlg::Str(m_bExtended ? IDS_CAPTION_DETAILS : IDS_CAPTION_EDITOR));
    if (ui::CWnd* name = GetDlgItem(IDC_NH_FILENAME)) {
        ui::RECT r{};
        name->GetClientRect(&r);
        name->SetWindowText(CFilename(m_strFileName).CompressNameToFit(r.right - r.left,
                                                                       ui::GetAverageCharWidth(name->GetSafeHwnd())));
    }
    // The explanatory text is replaced only when no catalog is open.
    if (!CMVSCatalog().IsCatalogOpen()) SetDlgItemText(IDC_NH_EXPLAIN, dlg::Str(IDS_NO_HEADER_TEXT));
    auto* combo = static_cast<ui::CComboBox*>(GetDlgItem(IDC_NH_ORG));
    for (const Organisation& o : kOrganisations) {
        if (o.extendedOnly && !m_bExtended) continue;
        const int at = combo->AddString(dlg::Str(o.id));
        combo->SetItemData(at, o.id);
    }
    // Runs DoDataExchange, so the combo text and edits are filled only after the items exist.
    workbench::CIdeDialog::OnInitDialog();  // data exchange into the controls
    // If no item matches exactly, FindStringExact gives -1 and the combo is left with no
    // selection.
    combo->SetCurSel(combo->FindStringExact(-1, m_strOrganization));
    // The minimum is editable only for the tally format.
    EnableMinimum(m_nOrgId == IDS_DLG_TALLYFMT);
    GotoDlgCtrl(GetDlgItem(IDC_NH_MAX));
    // FALSE because focus was moved to the maximum explicitly.
    return ui::FALSE;
}

void CNoHeaderDlg::EnableMinimum(bool on) {
    GetDlgItem(IDC_NH_MIN)->EnableWindow(on);
    GetDlgItem(IDC_NH_MIN_SPIN)->EnableWindow(on);
}

void CNoHeaderDlg::OnOrgChange() {
    auto* combo = static_cast<ui::CComboBox*>(GetDlgItem(IDC_NH_ORG));
    const int sel = combo->GetCurSel();
    if (sel < 0) return;
    const auto id = static_cast<unsigned>(combo->GetItemData(sel));
    // Reselecting the current organisation leaves the minimum as it was.
    if (id == m_nOrgId) return;
    m_nOrgId = id;
    m_strOrganization = combo->GetLBText(sel);
    EnableMinimum(id == IDS_DLG_TALLYFMT);
    if (id == IDS_DLG_TALLYFMT) {
        SetDlgItemInt(IDC_NH_MIN, static_cast<ui::UINT>(m_nMinRecLen), ui::FALSE);
    } else {
        // A disabled minimum is kept at 0, so OnOK's maximum-below-minimum check cannot refuse on
        // a value the user cannot edit.
        m_nMinRecLen = 0;
        SetDlgItemInt(IDC_NH_MIN, 0, ui::FALSE);
    }
}

// Steps the edit's own text, not the spin position. Unparsable or negative text counts as 0, and
// steps wrap between low and kLimit: with low 1, 63488 stepped by a delta below 1 gives 1, and 0
// stepped by delta 1 gives 63488.
void StepRecordLength(ui::CWnd* dialog, int editId, const ui::NMHDR* hdr, ui::LRESULT* result, int low) {
    const auto* nm = reinterpret_cast<const ui::NMUPDOWN*>(hdr);
    long long v = 0;
    if (!dlg::ParseNumber(dialog->GetDlgItemText(editId), v) || v < 0) v = 0;
    if (nm->iDelta < 1) v = v >= kLimit ? low : v + 1;
    else v = v <= low ? kLimit : v - 1;
    // A nonzero result stops the up-down control from applying its own change.
    dialog->SetDlgItemText(editId, std::to_string(v));
    *result = 1;
}

void CNoHeaderDlg::OnSpinMax(ui::NMHDR* hdr, ui::LRESULT* result) { StepRecordLength(this, IDC_NH_MAX, hdr, result, 1); }
void CNoHeaderDlg::OnSpinMin(ui::NMHDR* hdr, ui::LRESULT* result) { StepRecordLength(this, IDC_NH_MIN, hdr, result, 0); }

void CNoHeaderDlg::Refuse(const std::string& text) {
    MessageBox(text.c_str(), dlg::Str(IDS_FILE_MSG_TITLE).c_str(), ui::MB_OK | ui::MB_ICONSTOP);
    GotoDlgCtrl(GetDlgItem(IDC_NH_MAX));
}

void CNoHeaderDlg::OnOK() {
    if (!UpdateData(ui::TRUE)) return;
    // Refuse shows the message and returns focus to the maximum, leaving the dialog open.
    if (m_nMaxRecLen == 0) return Refuse(dlg::Str(IDS_MAX_ZERO));
    if (m_nMaxRecLen > kLimit) return Refuse(dlg::Fmt(IDS_MAX_LIMIT, kLimit));
    // Fixed sequential and relative files of known size must hold a whole number of slots. A
    // relative file with maximum 80 has slots of 82, so a size of 820 passes and 800 is refused.
    // The minimum check is skipped in this case.
    if (m_nFileSize != 0 && (m_nOrgId == IDS_DLG_SEQ_FIXED || m_nOrgId == IDS_DLG_REL_FIXED)) {
        // A relative file's slot holds the record and its two-byte record marker.
        const std::int64_t slot = m_nMaxRecLen + (m_nOrgId == IDS_DLG_REL_FIXED ? 2 : 0);
        if (m_nFileSize % slot != 0) return Refuse(dlg::Str(IDS_SIZE_NOT_MULTIPLE));
    } else if (m_nMaxRecLen < m_nMinRecLen) {
        return Refuse(dlg::Str(IDS_MAX_BELOW_MIN));
    }
    EndDialog(ui::IDOK);
}

// ---- The runner of CSetupFCB::DoModal ------------------------------------------------------------------------

int RunNoHeaderDialog(NoHeaderDialogRequest& request) {
    // Clamps into unsigned short: -5 gives 0 and 70000 gives 65535.
    auto clamp16 = [](int v) { return static_cast<unsigned short>(v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v); };
    CNoHeaderDlg dialog(request.extended, clamp16(request.minRecLen), clamp16(request.maxRecLen),
                        static_cast<unsigned>(request.organization), request.fileSize, request.filename);
    const int result = static_cast<int>(dialog.DoModal());
    // The request changes only on IDOK, and its organization receives the file handler code, not
    // the string id.
    if (result == ui::IDOK) {
        request.minRecLen = dialog.GetMinRecLen();
        request.maxRecLen = dialog.GetMaxRecLen();
        request.organization = dialog.GetXFHOrgID();
    }
    return result;
}

}  // namespace zv::recordkit
