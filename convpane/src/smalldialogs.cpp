// The small dialogs both convert dialogs share: the layout selection and the two read-only key views.
#include <convpane/convpane.h>

#include <recordkit/cfilename.h>
#include <ui/modal.h>

#include <algorithm>
#include <cctype>

#include "convpane_core_res.h"

namespace zv::convpane {

using ui::UINT;

// ---- CSelectLayoutDlg ----

CSelectLayoutDlg::CSelectLayoutDlg(std::string layout, int convertFlpt, int direction, CWnd* parent)
    : CConvpaneDialog(IDD_SELECT_LAYOUT, parent, 0x1000), m_strLayout(std::move(layout)),
      m_bConvertFlpt(convertFlpt), m_nDirection(direction) {}

BEGIN_MESSAGE_MAP(CSelectLayoutDlg, CConvpaneDialog)
ON_BN_CLICKED(IDC_LAYOUT_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_CONVERT_FLPT, OnFlpt)
ON_BN_CLICKED(IDC_LAYOUT_OK, OnOkButton)
END_MESSAGE_MAP()

BOOL CSelectLayoutDlg::OnInitDialog() {
    CConvpaneDialog::OnInitDialog();
    auto* combo = static_cast<ui::CComboBox*>(GetDlgItem(IDC_DIRECTION));
    for (unsigned id : {IDS_370_TO_IEEE, IDS_IEEE_TO_370}) {
        int i = combo->AddString(LoadStr(id));
        combo->SetItemData(i, id);
    }
    combo->SetCurSel(m_nDirection == 1 ? 1 : 0);
    SetDlgItemText(IDC_LAYOUT_NAME, m_strLayout);
    CheckDlgButton(IDC_CONVERT_FLPT, m_bConvertFlpt ? 1 : 0);
    GetDlgItem(IDC_DIRECTION)->EnableWindow(m_bConvertFlpt ? ui::TRUE : ui::FALSE);
    static_cast<ui::CEdit*>(GetDlgItem(IDC_LAYOUT_NAME))->LimitText(260);
    return ui::TRUE;
}

void CSelectLayoutDlg::OnFlpt() {
    GetDlgItem(IDC_DIRECTION)->EnableWindow(IsDlgButtonChecked(IDC_CONVERT_FLPT) ? ui::TRUE : ui::FALSE);
}

void CSelectLayoutDlg::OnBrowse() {
    recordkit::CFilename current(GetDlgItemText(IDC_LAYOUT_NAME));
    std::string path, base, ext;
    current.Split(path, base, ext);
    std::string filter = LoadStr(IDS_LAYOUT_FILTER);
    std::string initial = base.empty() ? std::string() : base + (ext.empty() ? "" : "." + ext);
    ui::CFileDialog dlg(ui::TRUE, ".str", initial.c_str(), ui::OFN_FILEMUSTEXIST | ui::OFN_HIDEREADONLY,
                        filter.c_str(), this);
    dlg.m_ofn.lpstrInitialDir = path.c_str();
    if (dlg.DoModal() == ui::IDOK) SetDlgItemText(IDC_LAYOUT_NAME, dlg.GetPathName());
}

void CSelectLayoutDlg::OnOK() {
    std::string name = GetDlgItemText(IDC_LAYOUT_NAME);
    recordkit::CFilename file(name);
    std::string path, base, ext;
    file.Split(path, base, ext);
    if (base.empty()) {
        ConvertMessage(this, LoadStr(IDS_NO_LAYOUT), ui::MB_OK | ui::MB_ICONSTOP);
        return;
    }
    std::string upper = ext;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper != LoadStr(IDS_EXT_STR)) {
        if (ConvertMessage(this, LoadStr(IDS_ASSUME_STR), ui::MB_OKCANCEL | ui::MB_ICONWARNING) != ui::IDOK) return;
        file.SetExtension(LoadStr(IDS_EXT_STR));
        name = file.str();
        SetDlgItemText(IDC_LAYOUT_NAME, name);
    }
    if (!recordkit::CFilename(name).Exists()) {
        ConvertMessage(this, LoadStr(IDS_LAYOUT_MISSING), ui::MB_OK | ui::MB_ICONSTOP);
        return;
    }
    m_strLayout = name;
    m_bConvertFlpt = IsDlgButtonChecked(IDC_CONVERT_FLPT) ? 1 : 0;
    auto* combo = static_cast<ui::CComboBox*>(GetDlgItem(IDC_DIRECTION));
    m_nDirection = combo->GetCurSel() == 1 ? 1 : 0;
    EndDialog(ui::IDOK);
}

// ---- Key views ----

CKeyViewDlg::CKeyViewDlg(UINT templateId, UINT treeId, CDataFile* file, CWnd* parent, UINT helpId)
    : CConvpaneDialog(templateId, parent, helpId), m_pFile(file), m_nTreeId(treeId) {}

CKeyViewDlg::~CKeyViewDlg() { FreeAll(); }

BEGIN_MESSAGE_MAP(CKeyViewDlg, CConvpaneDialog)
ON_NOTIFY_RANGE(ui::TVN_SELCHANGED, IDC_KEY_TREE, IDC_DSKEY_TREE, OnSelChangedRange)
ON_NOTIFY_RANGE(ui::TVN_DELETEITEM, IDC_KEY_TREE, IDC_DSKEY_TREE, OnDeleteItemRange)
END_MESSAGE_MAP()

void CKeyViewDlg::OnSelChangedRange(UINT, ui::NMHDR* hdr, ui::LRESULT* result) { OnSelChanged(hdr, result); }
void CKeyViewDlg::OnDeleteItemRange(UINT, ui::NMHDR* hdr, ui::LRESULT* result) { OnDeleteItem(hdr, result); }

BOOL CKeyViewDlg::OnInitDialog() {
    CConvpaneDialog::OnInitDialog();
    m_tree.Attach(GetDlgItem(static_cast<int>(m_nTreeId))->GetSafeHwnd());
    constexpr UINT kKeyBitmap = 3510;  // primary key, alternate key, component
    m_images.Create(kKeyBitmap, 16, 0, 0);
    m_images.Add(3);
    m_tree.SetImageList(&m_images, 0);
    const int format = m_pFile->GetFileFormat();
    const int keys = m_pFile->GetNumKeys();
    ui::HTREEITEM first = nullptr;
    int alternate = 0;
    for (int k = 0; k < keys; ++k) {
        auto data = std::make_unique<KeyItemData>();
        data->key = static_cast<std::uint16_t>(k);
        data->keyArea = m_pFile->GetKeyInfo(k);
        const bool primary = k == 0 && format != 15;
        std::string label = primary ? FormatStr(IDS_PRIMARY_KEY, 1) : FormatStr(IDS_ALTERNATE_KEY, ++alternate);
        const int image = primary ? 0 : 1;
        m_items.push_back(data.get());
        ui::HTREEITEM item = m_tree.InsertItem(ui::TVIF_TEXT | ui::TVIF_IMAGE | ui::TVIF_SELECTEDIMAGE | ui::TVIF_PARAM,
                                               label, image, image, 0, 0,
                                               reinterpret_cast<ui::LPARAM>(data.release()), ui::TVI_ROOT, ui::TVI_LAST);
        if (k == 0) first = item;
        const int comps = m_pFile->GetNumComps(k);
        for (int c = 0; c < comps; ++c) {
            auto comp = std::make_unique<KeyItemData>();
            comp->key = static_cast<std::uint16_t>(k);
            comp->component = static_cast<std::uint16_t>(c);
            comp->keyArea = m_pFile->GetKeyInfo(k);
            const recordkit::COMPONENT_DEFINITION_AREA area = m_pFile->GetCompInfo(k, c);
            comp->offset = area.offset;
            comp->length = area.length;
            comp->type = area.type;
            std::string text = FormatStr(IDS_COMPONENT, c + 1, static_cast<int>(area.offset),
                                         static_cast<int>(area.length));
            m_items.push_back(comp.get());
            m_tree.InsertItem(ui::TVIF_TEXT | ui::TVIF_IMAGE | ui::TVIF_SELECTEDIMAGE | ui::TVIF_PARAM, text, 2, 2, 0,
                              0, reinterpret_cast<ui::LPARAM>(comp.release()), item, ui::TVI_LAST);
        }
        m_tree.Expand(item, ui::TVE_EXPAND);
    }
    if (first) m_tree.SelectItem(first);
    return ui::TRUE;
}

void CKeyViewDlg::OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result) {
    auto* nm = reinterpret_cast<ui::NMTREEVIEW*>(hdr);
    if (nm->itemNew.hItem) {
        auto* data = reinterpret_cast<KeyItemData*>(m_tree.GetItemData(nm->itemNew.hItem));
        if (data) ShowItem(*data);
    }
    *result = 0;
}

// Item records are freed when their item goes, so Escape, the close box and OK all release them.
void CKeyViewDlg::OnDeleteItem(ui::NMHDR* hdr, ui::LRESULT* result) {
    auto* nm = reinterpret_cast<ui::NMTREEVIEW*>(hdr);
    auto* data = reinterpret_cast<KeyItemData*>(nm->itemOld.lParam);
    auto it = std::find(m_items.begin(), m_items.end(), data);
    if (it != m_items.end()) {
        std::unique_ptr<KeyItemData> owned(*it);
        m_items.erase(it);
    }
    *result = 0;
}

void CKeyViewDlg::FreeAll() {
    for (KeyItemData* d : m_items) std::unique_ptr<KeyItemData> owned(d);
    m_items.clear();
}

void CKeyViewDlg::OnOK() {
    if (m_tree.GetSafeHwnd()) m_tree.DeleteAllItems();
    FreeAll();
    EndDialog(ui::IDOK);
}

CConvertKeyInfoDlg::CConvertKeyInfoDlg(CDataFile* file, CWnd* parent)
    : CKeyViewDlg(IDD_CONVERT_KEYS, IDC_KEY_TREE, file, parent, 0x2000) {}

void CConvertKeyInfoDlg::ShowItem(const KeyItemData& data) {
    auto yesNo = [](bool on) { return LoadStr(on ? IDS_YES : IDS_NO); };
    const recordkit::KEY_DEFINITION_AREA& k = data.keyArea;
    SetDlgItemText(IDC_KEY_LEADING, yesNo(k.compression & 0x02));
    SetDlgItemText(IDC_KEY_TRAILING, yesNo(k.compression & 0x04));
    SetDlgItemText(IDC_KEY_DUPLICATES, yesNo(k.compression & 0x01));
    SetDlgItemText(IDC_KEY_DUP_ALLOWED, yesNo(k.flags & recordkit::kKeyDuplicates));
    const bool sparse = k.flags & recordkit::kKeySparse;
    SetDlgItemText(IDC_KEY_SPARSE, yesNo(sparse));
    std::string text;
    if (sparse) {
        static const char kHex[] = "0123456789ABCDEF";
        text = FormatStr(IDS_SPARSE_CHAR, k.sparseChar, kHex[k.sparseChar >> 4], kHex[k.sparseChar & 0x0F]);
    }
    SetDlgItemText(IDC_KEY_SPARSE_CHAR, text);
}

CDatasetKeyInfoDlg::CDatasetKeyInfoDlg(CDataFile* file, CWnd* parent)
    : CKeyViewDlg(IDD_DATASET_KEYS, IDC_DSKEY_TREE, file, parent, 0x5000) {}

void CDatasetKeyInfoDlg::ShowItem(const KeyItemData& data) {
    SetDlgItemText(IDC_DSKEY_NONUNIQUE, LoadStr((data.keyArea.flags & recordkit::kKeyDuplicates) ? IDS_YES : IDS_NO));
}

}  // namespace zv::convpane
