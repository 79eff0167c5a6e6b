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

// Routes Browse, the floating-point check box and the dialog's own OK button (IDC_LAYOUT_OK) to
// their handlers.
BEGIN_MESSAGE_MAP(CSelectLayoutDlg, CConvpaneDialog)
ON_BN_CLICKED(IDC_LAYOUT_BROWSE, OnBrowse)
ON_BN_CLICKED(IDC_CONVERT_FLPT, OnFlpt)
ON_BN_CLICKED(IDC_LAYOUT_OK, OnOkButton)
END_MESSAGE_MAP()

BOOL CSelectLayoutDlg::OnInitDialog() {
    CConvpaneDialog::OnInitDialog();
    auto* combo = static_cast<ui::CComboBox*>(GetDlgItem(IDC_DIRECTION));
    // Each string's item data is its resource id. OnOK reads back only the selection index: 0 is
    // the first string and 1 the second.
    for (unsigned id : {IDS_370_TO_IEEE, IDS_IEEE_TO_370}) {
        int i = combo->AddString(LoadStr(id));
        combo->SetItemData(i, id);
    }
    // A direction of 1 selects the second entry. Any other value selects the first.
    combo->SetCurSel(m_nDirection == 1 ? 1 : 0);
    SetDlgItemText(IDC_LAYOUT_NAME, m_strLayout);
    CheckDlgButton(IDC_CONVERT_FLPT, m_bConvertFlpt ? 1 : 0);
    // The direction list can be used only while floating-point conversion is checked. OnFlpt keeps
    // it in step when the box is toggled.
    GetDlgItem(IDC_DIRECTION)->EnableWindow(m_bConvertFlpt ? ui::TRUE : ui::FALSE);
    static_cast<ui::CEdit*>(GetDlgItem(IDC_LAYOUT_NAME))->LimitText(260);
    return ui::TRUE;
}

void CSelectLayoutDlg::OnFlpt() {
    GetDlgItem(IDC_DIRECTION)->EnableWindow(IsDlgButtonChecked(IDC_CONVERT_FLPT) ? ui::TRUE : ui::FALSE);
}

void CSelectLayoutDlg::OnBrowse() {
    // The typed name is split into directory, base and extension to seed the file dialog. For
    // "cust" with no extension, the initial name is "cust".
    recordkit::CFilename current(GetDlgItemText(IDC_LAYOUT_NAME));
    std::string path, base, ext;
    current.Split(path, base, ext);
    std::string filter = LoadStr(IDS_LAYOUT_FILTER);
    std::string initial = base.empty() ? std::string() : base + (ext.empty() ? "" : "." + ext);
    ui::CFileDialog dlg(ui::TRUE, ".str", initial.c_str(), ui::OFN_FILEMUSTEXIST | ui::OFN_HIDEREADONLY,
                        filter.c_str(), this);
    // path outlives DoModal, so the pointer stays valid while the file dialog runs.
    dlg.m_ofn.lpstrInitialDir = path.c_str();
    // On cancel the typed name is left unchanged.
    if (dlg.DoModal() == ui::IDOK) SetDlgItemText(IDC_LAYOUT_NAME, dlg.GetPathName());
}

// Checks run in order: an empty base, the extension, then existence. Each failure keeps the dialog
// open and leaves the members unchanged.
void CSelectLayoutDlg::OnOK() {
    std::string name = GetDlgItemText(IDC_LAYOUT_NAME);
    recordkit::CFilename file(name);
    std::string path, base, ext;
    file.Split(path, base, ext);
    if (base.empty()) {
        ConvertMessage(this, LoadStr(IDS_NO_LAYOUT), ui::MB_OK | ui::MB_ICONSTOP);
        return;
    }
    // The extension is upper-cased before it is compared with the IDS_EXT_STR text.
    std::string upper = ext;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    if (upper != LoadStr(IDS_EXT_STR)) {
        // Any other extension, including none, asks first, and Cancel keeps the dialog open. On OK
        // the extension is replaced and the corrected name is written back to the field. For
        // example, "cust.txt" gets the IDS_EXT_STR extension.
        if (ConvertMessage(this, LoadStr(IDS_ASSUME_STR), ui::MB_OKCANCEL | ui::MB_ICONWARNING) != ui::IDOK) return;
        file.SetExtension(LoadStr(IDS_EXT_STR));
        name = file.str();
        SetDlgItemText(IDC_LAYOUT_NAME, name);
    }
    // Existence is checked on the name as corrected above.
    if (!recordkit::CFilename(name).Exists()) {
        ConvertMessage(this, LoadStr(IDS_LAYOUT_MISSING), ui::MB_OK | ui::MB_ICONSTOP);
        return;
    }
    // The members change only on success, so callers should read them only after IDOK.
    m_strLayout = name;
    m_bConvertFlpt = IsDlgButtonChecked(IDC_CONVERT_FLPT) ? 1 : 0;
    auto* combo = static_cast<ui::CComboBox*>(GetDlgItem(IDC_DIRECTION));
    m_nDirection = combo->GetCurSel() == 1 ? 1 : 0;
    EndDialog(ui::IDOK);
}

// ---- Key views ----

CKeyViewDlg::CKeyViewDlg(UINT templateId, UINT treeId, CDataFile* file, CWnd* parent, UINT helpId)
    : CConvpaneDialog(templateId, parent, helpId), m_pFile(file), m_nTreeId(treeId) {}

// Frees any item records still held, in case the tree items were not deleted first.
CKeyViewDlg::~CKeyViewDlg() { FreeAll(); }

// The range handlers cover both tree-control ids, so one map serves both derived views. They
// ignore the id and forward to the plain handlers.
BEGIN_MESSAGE_MAP(CKeyViewDlg, CConvpaneDialog)
ON_NOTIFY_RANGE(ui::TVN_SELCHANGED, IDC_KEY_TREE, IDC_DSKEY_TREE, OnSelChangedRange)
ON_NOTIFY_RANGE(ui::TVN_DELETEITEM, IDC_KEY_TREE, IDC_DSKEY_TREE, OnDeleteItemRange)
END_MESSAGE_MAP()

void CKeyViewDlg::OnSelChangedRange(UINT, ui::NMHDR* hdr, ui::LRESULT* result) { OnSelChanged(hdr, result); }
void CKeyViewDlg::OnDeleteItemRange(UINT, ui::NMHDR* hdr, ui::LRESULT* result) { OnDeleteItem(hdr, result); }

BOOL CKeyViewDlg::OnInitDialog() {
    CConvpaneDialog::OnInitDialog();
    // Attaches to the tree control chosen by m_nTreeId, which the derived class passes to the
    // constructor.
    m_tree.Attach(GetDlgItem(static_cast<int>(m_nTreeId))->GetSafeHwnd());
    constexpr UINT kKeyBitmap = 3510;  // primary key, alternate key, component
    // The image list is cut from bitmap resource 3510 into 16-pixel-wide images and set as the
    // tree's image list.
    m_images.Create(kKeyBitmap, 16, 0, 0);
    m_images.Add(3);
    m_tree.SetImageList(&m_images, 0);
    // The convert views number alternate keys among themselves (Alternate Key 1 is the first alternate key).
    static constexpr recordkit::KeyTreeLabels kLabels{
        [](int, bool primary, int alternate) {
            // The primary key is always labelled 1. The first lambda argument is ignored.
            return primary ? FormatStr(IDS_PRIMARY_KEY, 1) : FormatStr(IDS_ALTERNATE_KEY, alternate);
        },
        [](int component, std::uint32_t offset, std::uint32_t length) {
            // Component numbers arrive zero-based and are shown one-based. Component 0 at offset
            // 4, length 8 appears as component 1 with 4 and 8.
            return FormatStr(IDS_COMPONENT, component + 1, static_cast<int>(offset), static_cast<int>(length));
        }};
    // Selecting the first item fills the detail fields through OnSelChanged. With no keys nothing
    // is returned and the fields stay blank.
    ui::HTREEITEM first = recordkit::LoadKeyTree(m_tree, m_items, *m_pFile, m_pFile->GetFileFormat() == 15, kLabels);
    if (first) m_tree.SelectItem(first);
    return ui::TRUE;
}

void CKeyViewDlg::OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result) {
    auto* nm = reinterpret_cast<ui::NMTREEVIEW*>(hdr);
    // If there is no new item, or the item has no data, nothing is shown and the earlier values
    // remain.
    if (nm->itemNew.hItem) {
        auto* data = reinterpret_cast<recordkit::KeyItem*>(m_tree.GetItemData(nm->itemNew.hItem));
        if (data) ShowItem(*data);
    }
    *result = 0;
}

// Item records are freed when their item goes, so Escape, the close box and OK all release them.
void CKeyViewDlg::OnDeleteItem(ui::NMHDR* hdr, ui::LRESULT* result) {
    // Each deleted item's record is freed and dropped from m_items, so FreeAll frees only what
    // remains.
    recordkit::FreeKeyItem(m_items, hdr);
    *result = 0;
}

void CKeyViewDlg::FreeAll() { recordkit::FreeKeyItems(m_items); }

void CKeyViewDlg::OnOK() {
    // Deleting the items first frees their records through OnDeleteItem. The window check skips a
    // tree that was never attached.
    if (m_tree.GetSafeHwnd()) m_tree.DeleteAllItems();
    FreeAll();
    EndDialog(ui::IDOK);
}

CConvertKeyInfoDlg::CConvertKeyInfoDlg(CDataFile* file, CWnd* parent)
    : CKeyViewDlg(IDD_CONVERT_KEYS, IDC_KEY_TREE, file, parent, 0x2000) {}

void CConvertKeyInfoDlg::ShowItem(const recordkit::KeyItem& data) {
    auto yesNo = [](bool on) { return LoadStr(on ? IDS_YES : IDS_NO); };
    const recordkit::KEY_DEFINITION_AREA& k = data.keyArea;
    SetDlgItemText(IDC_KEY_LEADING, yesNo(k.compression & 0x02));
    SetDlgItemText(IDC_KEY_TRAILING, yesNo(k.compression & 0x04));
    SetDlgItemText(IDC_KEY_DUPLICATES, yesNo(k.compression & 0x01));
    SetDlgItemText(IDC_KEY_DUP_ALLOWED, yesNo(k.flags & recordkit::kKeyDuplicates));
    const bool sparse = k.flags & recordkit::kKeySparse;
    SetDlgItemText(IDC_KEY_SPARSE, yesNo(sparse));
    std::string text;
    // The sparse character is shown as its value and as two hex digits; for example, 0x2A gives
    // '2' and 'A'. Non-sparse keys get empty text, which clears the previous key's value.
    if (sparse) {
        static const char kHex[] = "0123456789ABCDEF";
        text = FormatStr(IDS_SPARSE_CHAR, k.sparseChar, kHex[k.sparseChar >> 4], kHex[k.sparseChar & 0x0F]);
    }
    SetDlgItemText(IDC_KEY_SPARSE_CHAR, text);
}

CDatasetKeyInfoDlg::CDatasetKeyInfoDlg(CDataFile* file, CWnd* parent)
    : CKeyViewDlg(IDD_DATASET_KEYS, IDC_DSKEY_TREE, file, parent, 0x5000) {}

void CDatasetKeyInfoDlg::ShowItem(const recordkit::KeyItem& data) {
    // The data-set view shows only whether duplicate keys are allowed.
    SetDlgItemText(IDC_DSKEY_NONUNIQUE, LoadStr((data.keyArea.flags & recordkit::kKeyDuplicates) ? IDS_YES : IDS_NO));
}

}  // namespace zv::convpane
