// The data-set convert dialog: input and new file named by catalogued DS names, their descriptions from the
// catalog, the new data set's DSORG, RECFM and lengths, and its catalog entry written on Convert.
#include <convpane/convpane.h>

#include <recordkit/cfilename.h>
#include <recordkit/dialogs.h>
#include <ui/modal.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "convpane_core_res.h"

namespace zv::convpane {

using ui::UINT;

namespace {

constexpr int kDsorgCodes[] = {1, 7, 3, 8, 5, 10, 6};
constexpr int kDefaultDsorg = 5;

bool VariableRecfm(int recfm) { return (recfm >= 9 && recfm <= 16) || recfm == 19 || recfm == 21 || recfm == 22; }
int Opposite(int charSet) { return charSet == 2 ? 1 : 2; }
std::string CharSetText(int charSet) { return LoadStr(charSet == 2 ? IDS_EBCDIC : IDS_ANSI); }

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// The check of an entry counts a missing PC file name among the entries a conversion cannot open; an entry whose
// organisation and record format are supported and that only names no PC file is told as what it lacks.
bool SupportedButNoPcFile(CDataFile& file) {
    return file.CatalogIsSupported(true, true) && file.Catalog().GetPCFilename().empty();
}

}  // namespace

CConvertDatasetDlg::CConvertDatasetDlg(BOOL inputSet, CDataFile* in, BOOL newSet, CDataFile* out, int charSet,
                                       CWnd* parent)
    : CConvpaneDialog(IDD_CONVERT_DATASET, parent, 0x4000), m_pIn(in), m_bInputSet(inputSet), m_pNew(out),
      m_bNewSet(newSet), m_nInCharSet(charSet == 2 ? 2 : 1), m_nNewCharSet(charSet == 2 ? 2 : 1) {}

BEGIN_MESSAGE_MAP(CConvertDatasetDlg, CConvpaneDialog)
ON_EN_CHANGE(IDC_DS_IN_NAME, OnInputChanged)
ON_EN_CHANGE(IDC_DS_NEW_NAME, OnNewChanged)
ON_EN_CHANGE(IDC_DS_PC_NAME, OnPcNameChanged)
ON_BN_CLICKED(IDC_DS_VIEW_KEYS, OnViewKeys)
ON_BN_CLICKED(IDC_DS_CONVERT_CHARSET, OnConvertCharSet)
ON_BN_CLICKED(IDC_DS_SELECT_LAYOUT, OnSelectLayout)
ON_BN_CLICKED(IDC_DS_NON_TEXT, OnNonText)
ON_BN_CLICKED(IDC_DS_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_DS_DEFINE_KEYS, OnDefineKeys)
ON_BN_CLICKED(IDC_DS_CONVERT, OnConvert)
ON_CBN_SELCHANGE(IDC_DS_DSORG, OnDsorgChange)
ON_CBN_SELCHANGE(IDC_DS_RECFM, OnRecfmChange)
ON_BN_CLICKED(IDC_DS_VALIDATE_IN, OnValidateInput)
ON_BN_CLICKED(IDC_DS_VALIDATE_NEW, OnValidateNew)
ON_NOTIFY(ui::UDN_DELTAPOS, IDC_DS_MAX_SPIN, OnSpinMax)
ON_NOTIFY(ui::UDN_DELTAPOS, IDC_DS_MIN_SPIN, OnSpinMin)
END_MESSAGE_MAP()

int CConvertDatasetDlg::Stop(const std::string& text) { return ConvertMessage(this, text, ui::MB_OK | ui::MB_ICONSTOP); }

int CConvertDatasetDlg::ReadInt(int id) const {
    std::string text = GetDlgItemText(id);
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || v < 0) return 0;
    return v > 1000000 ? 1000000 : static_cast<int>(v);
}

int CConvertDatasetDlg::Selected(int comboId) const {
    auto* c = static_cast<ui::CComboBox*>(GetDlgItem(comboId));
    int sel = c->GetCurSel();
    return sel < 0 ? 0 : static_cast<int>(c->GetItemData(sel));
}

void CConvertDatasetDlg::Select(int comboId, int code) {
    auto* c = static_cast<ui::CComboBox*>(GetDlgItem(comboId));
    for (int i = 0; i < c->GetCount(); ++i)
        if (static_cast<int>(c->GetItemData(i)) == code) {
            c->SetCurSel(i);
            return;
        }
}

bool CConvertDatasetDlg::Variable() const { return VariableRecfm(Selected(IDC_DS_RECFM)); }

BOOL CConvertDatasetDlg::OnInitDialog() {
    CConvpaneDialog::OnInitDialog();
    static_cast<ui::CEdit*>(GetDlgItem(IDC_DS_IN_NAME))->LimitText(44);
    static_cast<ui::CEdit*>(GetDlgItem(IDC_DS_NEW_NAME))->LimitText(44);
    static_cast<ui::CEdit*>(GetDlgItem(IDC_DS_PC_NAME))->LimitText(260);
    auto* dsorg = static_cast<ui::CComboBox*>(GetDlgItem(IDC_DS_DSORG));
    for (int code : kDsorgCodes) dsorg->SetItemData(dsorg->AddString(m_pIn->DSOrgToString(code)), code);
    Select(IDC_DS_DSORG, kDefaultDsorg);
    SetDlgItemText(IDC_DS_IN_CHARSET, CharSetText(m_nInCharSet));
    SetDlgItemText(IDC_DS_NEW_CHARSET, CharSetText(m_nNewCharSet));
    for (int id : {IDC_DS_VIEW_KEYS, IDC_DS_SELECT_LAYOUT, IDC_DS_NON_TEXT}) GetDlgItem(id)->EnableWindow(ui::FALSE);
    int recfm = 3;
    if (m_bInputSet) {
        SetDlgItemText(IDC_DS_IN_NAME, m_pIn->GetDSName());
        LoadInputDetails();
        m_bInValid = true;
        GetDlgItem(IDC_DS_VALIDATE_IN)->EnableWindow(ui::FALSE);
    }
    if (m_bNewSet) {
        SetDlgItemText(IDC_DS_NEW_NAME, m_pNew->GetDSName());
        Select(IDC_DS_DSORG, m_pNew->GetDSOrg());
        recfm = m_pNew->GetDSRecFm();
        SetDlgItemInt(IDC_DS_MAX, static_cast<UINT>(m_pNew->GetMaxRecLen()));
        SetDlgItemInt(IDC_DS_MIN, static_cast<UINT>(m_pNew->GetMinRecLen()));
    }
    FillRecfm(recfm);
    ShowPcNameState(m_bNewSet ? m_pNew->GetFilename() : std::string());
    return ui::TRUE;
}

void CConvertDatasetDlg::FillRecfm(int select) {
    auto* recfm = static_cast<ui::CComboBox*>(GetDlgItem(IDC_DS_RECFM));
    recfm->ResetContent();
    const int dsorg = Selected(IDC_DS_DSORG);
    std::vector<int> codes;
    if (dsorg == 6) {
        codes = {19, 21, 22};
    } else {
        codes = {1, 3, 6, 8, 9, 11, 14, 16};
        if (dsorg == 1 || dsorg == 5 || dsorg == 7 || dsorg == 10) codes.push_back(17);
    }
    for (int code : codes) recfm->SetItemData(recfm->AddString(m_pIn->DSRecFmToString(code)), code);
    Select(IDC_DS_RECFM, std::find(codes.begin(), codes.end(), select) != codes.end() ? select : codes.front());
    const bool variable = Variable();
    GetDlgItem(IDC_DS_MIN)->EnableWindow(variable ? ui::TRUE : ui::FALSE);
    GetDlgItem(IDC_DS_MIN_SPIN)->EnableWindow(variable ? ui::TRUE : ui::FALSE);
    const int rf = Selected(IDC_DS_RECFM);
    const bool keys = dsorg == 3 || dsorg == 8 || rf == 19 || rf == 21;
    GetDlgItem(IDC_DS_DEFINE_KEYS)->EnableWindow(keys ? ui::TRUE : ui::FALSE);
}

void CConvertDatasetDlg::OnDsorgChange() {
    const int dsorg = Selected(IDC_DS_DSORG);
    FillRecfm(dsorg == 6 ? 21 : Variable() ? 11 : 3);
}

void CConvertDatasetDlg::OnRecfmChange() {
    FillRecfm(Selected(IDC_DS_RECFM));
    if (Selected(IDC_DS_RECFM) == 17 && m_nNewCharSet != 1) {
        CheckDlgButton(IDC_DS_CONVERT_CHARSET, IsDlgButtonChecked(IDC_DS_CONVERT_CHARSET) ? 0 : 1);
        ApplyCharSets();
        ConvertMessage(this, LoadStr(IDS_LSEQ_ANSI), ui::MB_OK | ui::MB_ICONWARNING);
    }
}

void CConvertDatasetDlg::ApplyCharSets() {
    const bool convert = IsDlgButtonChecked(IDC_DS_CONVERT_CHARSET);
    m_nNewCharSet = convert ? Opposite(m_nInCharSet) : m_nInCharSet;
    SetDlgItemText(IDC_DS_NEW_CHARSET, CharSetText(m_nNewCharSet));
    GetDlgItem(IDC_DS_NON_TEXT)->EnableWindow(convert ? ui::TRUE : ui::FALSE);
    if (!convert) {
        CheckDlgButton(IDC_DS_NON_TEXT, 0);
        GetDlgItem(IDC_DS_SELECT_LAYOUT)->EnableWindow(ui::FALSE);
    }
}

void CConvertDatasetDlg::OnConvertCharSet() { ApplyCharSets(); }

void CConvertDatasetDlg::OnNonText() {
    GetDlgItem(IDC_DS_SELECT_LAYOUT)->EnableWindow(IsDlgButtonChecked(IDC_DS_NON_TEXT) ? ui::TRUE : ui::FALSE);
}

void CConvertDatasetDlg::ShowPcNameState(const std::string& name) {
    m_bSettingPcName = true;
    if (name.empty()) {
        SetDlgItemText(IDC_DS_PC_NAME, LoadStr(IDS_AUTOMATIC));
        GetDlgItem(IDC_DS_PC_NAME)->EnableWindow(ui::FALSE);
        m_bPcAuto = true;
        m_bPcValid = false;
        m_strPcName.clear();
    } else {
        SetDlgItemText(IDC_DS_PC_NAME, name);
        GetDlgItem(IDC_DS_PC_NAME)->EnableWindow(ui::TRUE);
        m_bPcAuto = false;
        m_strPcName = name;
    }
    m_bSettingPcName = false;
}

void CConvertDatasetDlg::OnInputChanged() {
    GetDlgItem(IDC_DS_VALIDATE_IN)->EnableWindow(ui::TRUE);
    m_bInValid = false;
}

void CConvertDatasetDlg::OnNewChanged() {
    GetDlgItem(IDC_DS_VALIDATE_NEW)->EnableWindow(ui::TRUE);
    m_bNewValid = false;
}

void CConvertDatasetDlg::OnPcNameChanged() {
    if (m_bSettingPcName) return;
    m_strPcName = GetDlgItemText(IDC_DS_PC_NAME);
    m_bPcValid = false;
}

void CConvertDatasetDlg::ResetInput() {
    for (int id : {IDC_DS_IN_DSORG, IDC_DS_IN_RECFM}) SetDlgItemText(id, "");
    GetDlgItem(IDC_DS_VIEW_KEYS)->EnableWindow(ui::FALSE);
    m_bInValid = false;
}

void CConvertDatasetDlg::LoadInputDetails() {
    SetDlgItemText(IDC_DS_IN_NAME, m_pIn->GetDSName());
    const int own = m_pIn->GetCharSet();
    if (own == 1 || own == 2) m_nInCharSet = own;
    SetDlgItemText(IDC_DS_IN_CHARSET, CharSetText(m_nInCharSet));
    ApplyCharSets();
    SetDlgItemText(IDC_DS_IN_DSORG, m_pIn->DSOrgToString(m_pIn->GetDSOrg()));
    SetDlgItemText(IDC_DS_IN_RECFM, m_pIn->DSRecFmToString(m_pIn->GetDSRecFm()));
    m_strLayout = m_pIn->GetRecLayoutsFilename();
    if (m_pIn->GetOrganization() == 2 && m_pIn->GetNumKeys() > 0) {
        GetDlgItem(IDC_DS_VIEW_KEYS)->EnableWindow(ui::TRUE);
        const int len = m_pIn->GetKeyDefBlockLen();
        m_pNew->SetKeyDefSize(len);
        if (len > 0 && m_pNew->GetKeyDefBlockLen() == len && m_pIn->GetKeyDefPointer() && m_pNew->GetKeyDefPointer())
            std::memcpy(const_cast<std::uint8_t*>(m_pNew->GetKeyDefPointer()), m_pIn->GetKeyDefPointer(),
                        static_cast<std::size_t>(len));
    }
    m_bInVariable = m_pIn->GetRecordingMode() != 0;
    m_nInMax = m_pIn->GetMaxRecLen();
    m_nInMin = m_bInVariable ? m_pIn->GetMinRecLen() : m_nInMax;
    m_nDirection = m_pIn->GetFlpt() == 1 ? 1 : 0;
}

bool CConvertDatasetDlg::ValidateInput() {
    const std::string name = GetDlgItemText(IDC_DS_IN_NAME);
    if (name.empty()) {
        ResetInput();
        Stop(LoadStr(IDS_NO_INPUT_DS));
        return false;
    }
    m_strLayout.clear();
    GetDlgItem(IDC_DS_VIEW_KEYS)->EnableWindow(ui::FALSE);
    m_pIn->SetDSName(name);
    if (!m_pIn->IsCataloged(true)) {
        ResetInput();
        Stop(FormatStr(IDS_NO_ENTRY, name.c_str()));
        return false;
    }
    if (!m_pIn->CanOpenFromCatalogEntry(true, true)) {
        ResetInput();
        Stop(LoadStr(SupportedButNoPcFile(*m_pIn) ? IDS_NO_PC_FILE : IDS_NOT_SUPPORTED));
        return false;
    }
    m_pIn->SetFCBUsingCatalogEntry(true, true);
    SetDlgItemText(IDC_DS_IN_DSORG, m_pIn->DSOrgToString(m_pIn->GetDSOrg()));
    SetDlgItemText(IDC_DS_IN_RECFM, m_pIn->DSRecFmToString(m_pIn->GetDSRecFm()));
    const std::string pc = m_pIn->GetFilename();
    if (pc.empty()) {
        Stop(LoadStr(IDS_NO_PC_FILE));
        return false;
    }
    if (!recordkit::CFilename(pc).Exists()) {
        Stop(FormatStr(IDS_PC_MISSING, pc.c_str()));
        return false;
    }
    // The header describes the file better than the catalog, except for a file without one.
    const int catalogOrg = m_pIn->GetOrganization();
    const recordkit::CFStatus header = m_pIn->ReadHeader(pc);
    if (!header.IsOK() && !IsNoHeader(header)) {
        // A damaged header is reported, not replaced by the catalog's description of its bytes.
        ResetInput();
        Stop(HeaderMessage(m_pIn->GetFCB()));
        return false;
    }
    if (m_pIn->GetOrganization() == 255) m_pIn->SetOrganization(catalogOrg);
    m_pNew->SetKeyDefSize(0);  // the new file's keys come from this input, or there are none yet
    LoadInputDetails();
    GetDlgItem(IDC_DS_VALIDATE_IN)->EnableWindow(ui::FALSE);
    m_bInValid = true;
    return true;
}

bool CConvertDatasetDlg::ValidateNew() {
    const std::string name = GetDlgItemText(IDC_DS_NEW_NAME);
    if (name.empty()) {
        Stop(LoadStr(IDS_NO_NEW_DS));
        return false;
    }
    m_pNew->SetDSName(name);
    m_bUseCatalog = false;
    if (!m_pNew->IsCataloged(true)) {
        ConvertMessage(this, FormatStr(IDS_WILL_ADD, name.c_str()), ui::MB_OK | ui::MB_ICONINFORMATION);
    } else if (ConvertMessage(this, FormatStr(IDS_USE_ENTRY, name.c_str()), ui::MB_YESNO | ui::MB_ICONQUESTION) ==
               ui::IDYES) {
        if (!m_pNew->CanOpenFromCatalogEntry(true, true)) {
            Stop(LoadStr(SupportedButNoPcFile(*m_pNew) ? IDS_NO_PC_FILE : IDS_NOT_SUPPORTED));
            return false;
        }
        m_pNew->SetFCBUsingCatalogEntry(true, true);
        m_bUseCatalog = true;
        const int set = m_pNew->GetCharSet();
        if ((set == 1 || set == 2) && set != m_nNewCharSet) {
            CheckDlgButton(IDC_DS_CONVERT_CHARSET, IsDlgButtonChecked(IDC_DS_CONVERT_CHARSET) ? 0 : 1);
            ApplyCharSets();
        }
        Select(IDC_DS_DSORG, m_pNew->GetDSOrg());
        FillRecfm(m_pNew->GetDSRecFm());
        if (Variable()) SetDlgItemInt(IDC_DS_MIN, static_cast<UINT>(m_pNew->GetMinRecLen()));
        SetDlgItemInt(IDC_DS_MAX, static_cast<UINT>(m_pNew->GetMaxRecLen()));
        const std::string pc = m_pNew->GetFilename();
        if (pc.empty()) {
            Stop(LoadStr(IDS_NO_PC_FILE));
        } else {
            ShowPcNameState(pc);
            m_bPcValid = true;
        }
    }
    GetDlgItem(IDC_DS_VALIDATE_NEW)->EnableWindow(ui::FALSE);
    m_bNewValid = true;
    return true;
}

bool CConvertDatasetDlg::CheckPcName() {
    recordkit::CFilename file(m_strPcName);
    std::string path, base, ext;
    file.Split(path, base, ext);
    if (base.empty()) {
        Stop(LoadStr(IDS_NO_NEW_NAME));
        return false;
    }
    if (ext.empty()) file.SetExtension(LoadStr(IDS_EXT_DAT));
    const std::string name = file.str();
    ShowPcNameState(name);
    if (file.Exists() &&
        ConvertMessage(this, FormatStr(IDS_REPLACE, name.c_str()), ui::MB_YESNO | ui::MB_ICONWARNING) != ui::IDYES)
        return false;
    m_bPcValid = true;
    m_strPcConfirmed = name;
    return true;
}

void CConvertDatasetDlg::OnViewKeys() {
    CDatasetKeyInfoDlg dlg(m_pIn, this);
    dlg.DoModal();
}

void CConvertDatasetDlg::OnSelectLayout() {
    CSelectLayoutDlg dlg(m_strLayout, m_bConvertFlpt, m_nDirection, this);
    if (dlg.DoModal() != ui::IDOK) return;
    m_strLayout = dlg.m_strLayout;
    m_bConvertFlpt = dlg.m_bConvertFlpt;
    m_nDirection = dlg.m_nDirection;
}

void CConvertDatasetDlg::OnBrowse() {
    std::string filter = LoadStr(IDS_DATA_FILTER);
    ui::CFileDialog dlg(ui::FALSE, ".dat", m_strPcName.c_str(), ui::OFN_OVERWRITEPROMPT | ui::OFN_HIDEREADONLY,
                        filter.c_str(), this);
    if (dlg.DoModal() != ui::IDOK) return;
    ShowPcNameState(dlg.GetPathName());
    m_bPcValid = true;  // the file dialog asked about replacing it
    m_strPcConfirmed = m_strPcName;
}

void CConvertDatasetDlg::OnDefineKeys() {
    const int max = ReadInt(IDC_DS_MAX);
    const int min = Variable() ? ReadInt(IDC_DS_MIN) : max;
    if (max == 0) {
        Stop(LoadStr(IDS_LENGTH_ZERO));
        GetDlgItem(IDC_DS_MIN)->SetFocus();
        return;
    }
    m_pNew->SetMinRecLen(min);
    m_pNew->SetMaxRecLen(max);
    // A data set's keys are made the mainframe way: each key one field given by offset and length.
    recordkit::CInfoDlgMnFrm dialog(m_pNew, this);
    dialog.DoModal();
}

void CConvertDatasetDlg::OnSpinMax(ui::NMHDR* hdr, ui::LRESULT* result) {
    recordkit::StepRecordLength(this, IDC_DS_MAX, hdr, result, 1);
}
void CConvertDatasetDlg::OnSpinMin(ui::NMHDR* hdr, ui::LRESULT* result) {
    recordkit::StepRecordLength(this, IDC_DS_MIN, hdr, result, 0);
}

// Enter is routed by the focus, as in the PC-file dialog.
void CConvertDatasetDlg::OnOK() {
    ui::HWND focus = ui::GetFocus();
    if (focus == GetDlgItem(IDC_DS_IN_NAME)->GetSafeHwnd()) {
        if (ValidateInput()) GetDlgItem(IDC_DS_NEW_NAME)->SetFocus();
    } else if (focus == GetDlgItem(IDC_DS_NEW_NAME)->GetSafeHwnd()) {
        ValidateNew();
    } else if (focus == GetDlgItem(IDC_DS_PC_NAME)->GetSafeHwnd()) {
        if (!m_bPcAuto && !m_bPcValid) CheckPcName();
    } else if (focus == GetDlgItem(IDC_DS_CONVERT)->GetSafeHwnd()) {
        OnConvert();
    }
}

// The PC file the conversion will write: the name given, or with "Automatic" the PC file of the new data set's
// catalog entry; "" when the data set has no entry yet, so that the catalog still has to choose the name.
std::string CConvertDatasetDlg::TargetPcName() const {
    if (!m_bPcAuto) return m_strPcName;
    recordkit::CMVSCatalog catalog;
    return catalog.ReadCatalogEntry(m_pNew->GetDSName(), false) ? catalog.GetPCFilename() : std::string();
}

// False, with message 3598, when `pc` is the input's PC file: by name without regard to case (as the host's
// catalog compares them), or by being one of the input's files on disk by any name.
bool CConvertDatasetDlg::PcFileAllowed(const std::string& pc) {
    if (pc.empty() || (Upper(m_pIn->GetFilename()) != Upper(pc) && !ReplacesInput(pc, *m_pIn))) return true;
    Stop(LoadStr(IDS_SAME_PC));
    GetDlgItem(IDC_DS_VALIDATE_NEW)->EnableWindow(ui::TRUE);
    return false;
}

bool CConvertDatasetDlg::Validate(int& min, int& max) {
    if (!m_bInValid && !ValidateInput()) return false;
    if (!m_bNewValid && !ValidateNew()) return false;
    if (!m_bPcAuto && !m_bPcValid && !CheckPcName()) return false;
    const bool variable = Variable();
    max = ReadInt(IDC_DS_MAX);
    min = variable ? ReadInt(IDC_DS_MIN) : max;
    // The names are compared as the catalog compares them: "in.ds" is the entry of "IN.DS".
    if (m_pIn->Catalog().IsSameDSName(m_pIn->GetDSName(), m_pNew->GetDSName())) {
        Stop(LoadStr(IDS_SAME_DS));
        GetDlgItem(IDC_DS_VALIDATE_NEW)->EnableWindow(ui::TRUE);
        return false;
    }
    // The PC file the conversion writes, automatic or not, is never the input's (an automatic name the catalog
    // has yet to choose is checked once it has).
    if (!PcFileAllowed(TargetPcName())) return false;
    auto focusMax = [&] { GetDlgItem(IDC_DS_MAX)->SetFocus(); };
    if (max == 0) {
        Stop(LoadStr(IDS_LENGTH_ZERO));
        focusMax();
        return false;
    }
    if (max > static_cast<int>(kMaxRecordLength)) {
        Stop(FormatStr(IDS_HANDLER_LIMIT, static_cast<int>(kMaxRecordLength)));
        focusMax();
        return false;
    }
    if (variable && max < min) {
        Stop(LoadStr(IDS_MAX_BELOW_MIN));
        focusMax();
        return false;
    }
    const std::string pad = CharSetText(m_nNewCharSet);
    auto warn = [&](const std::string& text) {
        return ConvertMessage(this, text, ui::MB_OKCANCEL | ui::MB_ICONWARNING) == ui::IDOK;
    };
    if (variable && m_bInVariable && m_nInMin < min && !warn(FormatStr(IDS_PAD_MIN, pad.c_str()))) return false;
    if (m_nInMax < max && !warn(FormatStr(IDS_PAD_MAX, pad.c_str()))) return false;
    if (max < m_nInMax && !warn(LoadStr(IDS_TRUNCATE))) return false;
    if (GetDlgItem(IDC_DS_DEFINE_KEYS)->IsWindowEnabled() && m_pNew->GetNumKeys() == 0) {
        Stop(LoadStr(IDS_NO_KEYS));
        return false;
    }
    if (IsDlgButtonChecked(IDC_DS_NON_TEXT)) {
        if (m_strLayout.empty()) {
            Stop(LoadStr(IDS_NO_LAYOUT));
            return false;
        }
        if (!recordkit::CFilename(m_strLayout).Exists()) {
            Stop(LoadStr(IDS_LAYOUT_MISSING));
            return false;
        }
    }
    return true;
}

void CConvertDatasetDlg::OnConvert() {
    int min = 0, max = 0;
    if (!Validate(min, max)) return;
    m_pIn->SetRecLayoutsFilename(m_strLayout);
    m_pNew->SetRecLayoutsFilename(m_nInCharSet == m_nNewCharSet && m_nInMax == max ? m_strLayout : std::string());
    m_pNew->SetDSName(GetDlgItemText(IDC_DS_NEW_NAME));
    m_pNew->SetCharSet(m_nNewCharSet);
    const int dsorg = Selected(IDC_DS_DSORG);
    const int recfm = Selected(IDC_DS_RECFM);
    m_pNew->SetDSOrg(dsorg);
    m_pNew->SetDSRecFm(recfm);
    m_pNew->SetMaxRecLen(max);
    int org = (dsorg == 3 || dsorg == 8) ? 2 : 1;
    int format = 3;
    switch (recfm) {
        case 1: case 3: case 6: case 8:
            m_pNew->SetMinRecLen(max);
            m_pNew->SetRecordingMode(0);
            break;
        case 9: case 11: case 14: case 16:
            m_pNew->SetMinRecLen(min);
            m_pNew->SetRecordingMode(1);
            break;
        case 17:
            org = 0;
            m_pNew->SetMinRecLen(0);
            m_pNew->SetRecordingMode(1);
            break;
        default:  // 19, 21, 22
            m_pNew->SetMinRecLen(min);
            m_pNew->SetRecordingMode(min == max ? 0 : 1);
            if (recfm == 19) {
                format = 15;
                if (m_pNew->GetNumKeys() > 0) org = 2;
            }
            if (recfm == 21) org = 2;
            if (recfm == 22) org = 3;
            break;
    }
    m_pNew->SetFileFormat(format);
    m_pNew->SetOrganization(org);
    if (m_bConvertFlpt) {
        m_pIn->SetFlpt(m_nDirection == 0 ? 1 : 2);
        m_pNew->SetFlpt(m_nDirection == 0 ? 2 : 1);
    }
    m_bNonText = IsDlgButtonChecked(IDC_DS_NON_TEXT) ? 1 : 0;
    // The catalog entry is written by the job once the conversion has completed, so a stopped or failed one
    // leaves an existing entry as it was. Only a new data set whose PC file the catalog is to name gets its
    // entry now: nothing but the catalog can choose the name, and there was no entry to lose. An entry that could
    // not be written leaves no file to convert into, so the dialog stays for the user to correct.
    std::string pc = TargetPcName();
    if (pc.empty()) {
        const int written = m_pNew->WriteCatalogEntry(true);
        if ((written != 0 && written != 4) || m_pNew->GetFilename().empty()) {
            Stop(FormatStr(IDS_CATALOG_WRITE, m_pNew->GetDSName().c_str(), written));
            return;
        }
        pc = m_pNew->GetFilename();
        if (!PcFileAllowed(pc)) return;
    }
    m_pNew->SetFilename(pc);
    // Every file the conversion writes (the index file too) against every file of the input, and a question
    // before each existing one is replaced (unless it was asked when the name was checked or browsed to; a PC
    // file taken from a catalog entry was not).
    if (!ConfirmConversionFiles(this, *m_pIn, pc, org, format, IDS_SAME_PC, m_strPcConfirmed)) {
        GetDlgItem(IDC_DS_VALIDATE_NEW)->EnableWindow(ui::TRUE);
        return;
    }
    EndDialog(ui::IDOK);
}

}  // namespace zv::convpane
