// CInfoDlgMnFrm: the key set of a file built the mainframe way: every key is one field of the record, given by
// its offset and length, and may allow duplicates ("non-unique").
#include <algorithm>

#include "dlgcommon.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {
constexpr int kSpinOffset = 4764, kSpinLength = 4765;
}  // namespace

BEGIN_MESSAGE_MAP(CInfoDlgMnFrm, workbench::CIdeDialog)
ON_NOTIFY(ui::TVN_SELCHANGED, IDC_MF_TREE, OnSelChanged)
ON_NOTIFY(ui::TVN_DELETEITEM, IDC_MF_TREE, OnDeleteItem)
ON_BN_CLICKED(IDC_MF_NONUNIQUE, OnNonUnique)
ON_EN_CHANGE(IDC_MF_OFFSET, OnOffsetChange)
ON_EN_CHANGE(IDC_MF_LENGTH, OnLengthChange)
ON_BN_CLICKED(IDC_MF_BEFORE, OnInsertBefore)
ON_BN_CLICKED(IDC_MF_AFTER, OnInsertAfter)
ON_BN_CLICKED(IDC_MF_DELETE, OnDelete)
ON_BN_CLICKED(IDC_MF_OK, OnOkButton)
ON_BN_CLICKED(IDC_MF_CANCEL, OnCancelButton)
END_MESSAGE_MAP()

CInfoDlgMnFrm::CInfoDlgMnFrm(CDataFile* file, ui::CWnd* parent)
    : workbench::CIdeDialog(IDD_KEY_MAINFRAME, parent, 24576), m_pFile(file) {}

CInfoDlgMnFrm::~CInfoDlgMnFrm() { dlg::FreeAll(m_items); }

ui::BOOL CInfoDlgMnFrm::OnInitDialog() {
    workbench::CIdeDialog::OnInitDialog();
    m_tree.Attach(GetDlgItem(IDC_MF_TREE)->GetSafeHwnd());
    m_images.Create(dlg::kKeyBitmap, 16, 1, 0);
    m_images.Add(4);
    m_tree.SetImageList(&m_images, 0);
    SetDefID(IDC_MF_OK);

    m_nMinRecLen = m_pFile->GetMinRecLen();
    m_nMaxRecLen = m_pFile->GetMaxRecLen();
    if (m_nMinRecLen == 0) m_nMinRecLen = m_nMaxRecLen = dlg::kRecordLimit;
    m_spinOffset.Create(0, this, kSpinOffset);
    m_spinOffset.SetBuddy(GetDlgItem(IDC_MF_OFFSET));
    m_spinOffset.SetRange(m_nMinRecLen - 1, 0);
    m_spinLength.Create(0, this, kSpinLength);
    m_spinLength.SetBuddy(GetDlgItem(IDC_MF_LENGTH));
    m_spinLength.SetRange(std::min(m_nMaxRecLen, dlg::kMaxKeyLength), 1);

    ui::HTREEITEM first = dlg::LoadKeyTree(m_tree, m_items, *m_pFile);
    if (first == nullptr) ShowNoKeys();
    else m_tree.SelectItem(first);
    m_bInitialised = true;
    return ui::TRUE;
}

void CInfoDlgMnFrm::ShowNoKeys() {
    KeyItem none;
    ui::HTREEITEM item =
        dlg::InsertItem(m_tree, m_items, dlg::Str(IDS_NO_KEYS), dlg::kImageNoKeys, none, ui::TVI_ROOT, ui::TVI_LAST);
    m_tree.SelectItem(item);
    NoKeysState();
}

void CInfoDlgMnFrm::OnDeleteItem(ui::NMHDR* hdr, ui::LRESULT* result) {
    dlg::FreeItem(m_items, hdr);
    *result = 0;
}

void CInfoDlgMnFrm::ShowValues(const KeyItem& item) {
    m_bSetting = true;
    dlg::ShowOffsetAndLength(*this, IDC_MF_OFFSET, IDC_MF_LENGTH, item);
    m_bSetting = false;
}

void CInfoDlgMnFrm::KeyState(bool editsOn) {
    GetDlgItem(IDC_MF_NONUNIQUE)->EnableWindow(ui::TRUE);
    if (!editsOn) {
        m_bSetting = true;
        SetDlgItemText(IDC_MF_OFFSET, "");
        SetDlgItemText(IDC_MF_LENGTH, "");
        m_bSetting = false;
    }
    GetDlgItem(IDC_MF_OFFSET)->EnableWindow(editsOn);
    GetDlgItem(IDC_MF_LENGTH)->EnableWindow(editsOn);
    m_spinOffset.EnableWindow(editsOn);
    m_spinLength.EnableWindow(editsOn);
    SetDlgItemText(IDC_MF_AFTER, dlg::Str(IDS_INSERT_KEY_AFTER));
    SetDlgItemText(IDC_MF_BEFORE, dlg::Str(IDS_INSERT_KEY_BEFORE));
    GetDlgItem(IDC_MF_BEFORE)->EnableWindow(ui::TRUE);
    GetDlgItem(IDC_MF_DELETE)->EnableWindow(ui::TRUE);
}

void CInfoDlgMnFrm::NoKeysState() {
    m_bSetting = true;
    if (m_tree.GetCount() > 0) {
        SetDlgItemText(IDC_MF_OFFSET, "");
        SetDlgItemText(IDC_MF_LENGTH, "");
    }
    m_bSetting = false;
    CheckDlgButton(IDC_MF_NONUNIQUE, 0);
    GetDlgItem(IDC_MF_NONUNIQUE)->EnableWindow(ui::FALSE);
    GetDlgItem(IDC_MF_OFFSET)->EnableWindow(ui::FALSE);
    GetDlgItem(IDC_MF_LENGTH)->EnableWindow(ui::FALSE);
    m_spinOffset.EnableWindow(ui::FALSE);
    m_spinLength.EnableWindow(ui::FALSE);
    SetDlgItemText(IDC_MF_AFTER, dlg::Str(IDS_INSERT_KEY));
    SetDlgItemText(IDC_MF_BEFORE, dlg::Str(IDS_INSERT_KEY_BEFORE));
    GetDlgItem(IDC_MF_BEFORE)->EnableWindow(ui::FALSE);
    GetDlgItem(IDC_MF_DELETE)->EnableWindow(ui::FALSE);
}

void CInfoDlgMnFrm::OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result) {
    *result = 0;
    auto* nm = reinterpret_cast<ui::NMTREEVIEW*>(hdr);
    m_hCurrent = nm->itemNew.hItem;
    if (m_tree.GetCount() < 2 || m_hCurrent == nullptr) {
        NoKeysState();
        return;
    }
    KeyItem* cur = dlg::ItemData(m_tree, m_hCurrent);
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* key = dlg::ItemData(m_tree, keyItem);
    if (cur == nullptr || key == nullptr) return;
    const bool one = key->keyArea.numComponents == 1;
    CheckDlgButton(IDC_MF_NONUNIQUE, (key->keyArea.flags & kKeyDuplicates) ? 1 : 0);
    if (keyItem == m_hCurrent) {
        if (one) {
            KeyItem* comp = dlg::ItemData(m_tree, m_tree.GetChildItem(keyItem));
            if (comp != nullptr) {
                key->compArea.offset = comp->compArea.offset;
                key->compArea.length = comp->compArea.length;
                comp->keyArea.flags = static_cast<std::uint8_t>((comp->keyArea.flags & ~kKeyDuplicates) |
                                                                (key->keyArea.flags & kKeyDuplicates));
                ShowValues(*key);
            }
        }
        KeyState(one);
    } else {
        KeyState(true);
        ShowValues(*cur);
    }
}

void CInfoDlgMnFrm::OnNonUnique() {
    KeyItem* cur = dlg::ItemData(m_tree, m_hCurrent);
    if (cur == nullptr) return;
    const bool on = IsDlgButtonChecked(IDC_MF_NONUNIQUE) != 0;
    auto apply = [on](KeyItem& item) {
        item.keyArea.flags = static_cast<std::uint8_t>(on ? item.keyArea.flags | kKeyDuplicates
                                                          : item.keyArea.flags & ~kKeyDuplicates);
    };
    apply(*cur);
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* key = dlg::ItemData(m_tree, keyItem);
    if (key == nullptr) return;
    if (keyItem != m_hCurrent && key->keyArea.numComponents == 1) apply(*key);
    if (keyItem == m_hCurrent)
        for (ui::HTREEITEM c = m_tree.GetChildItem(keyItem); c != nullptr; c = m_tree.GetNextSiblingItem(c))
            if (key->keyArea.numComponents == 1) apply(*dlg::ItemData(m_tree, c));
}

void CInfoDlgMnFrm::OnOffsetChange() { EditChanged(); }
void CInfoDlgMnFrm::OnLengthChange() { EditChanged(); }

void CInfoDlgMnFrm::EditChanged() {
    if (!m_bInitialised || m_bSetting || m_hCurrent == nullptr) return;
    dlg::TakeOffsetAndLength(*this, m_tree, m_hCurrent, IDC_MF_OFFSET, IDC_MF_LENGTH, m_nMinRecLen, m_bOffsetValid,
                             m_bLengthValid);
}

bool CInfoDlgMnFrm::CheckValues() { return dlg::CheckOffsetAndLength(*this, m_bOffsetValid, m_bLengthValid); }

void CInfoDlgMnFrm::OnInsertBefore() {
    if (!CheckValues()) return;
    ui::HTREEITEM target = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* t = dlg::ItemData(m_tree, target);
    if (t == nullptr || m_tree.GetCount() < 2) return;
    const int n = t->key;
    ui::HTREEITEM prev = m_tree.GetPrevSiblingItem(target);
    ui::HTREEITEM item = dlg::InsertNewKey(m_tree, m_items, n, prev ? prev : ui::TVI_FIRST);
    dlg::RenumberKeys(m_tree);
    m_tree.SelectItem(m_tree.GetChildItem(item));
    GotoDlgCtrl(GetDlgItem(IDC_MF_OFFSET));
}

void CInfoDlgMnFrm::OnInsertAfter() {
    if (!CheckValues()) return;
    if (m_tree.GetCount() < 2) {
        // Only the "no keys" item: it gives way to the primary key.
        m_hCurrent = nullptr;
        m_tree.DeleteAllItems();
        ui::HTREEITEM item = dlg::InsertNewKey(m_tree, m_items, 0, ui::TVI_LAST);
        m_tree.SelectItem(item);
        GetDlgItem(IDC_MF_DELETE)->EnableWindow(ui::TRUE);
        return;
    }
    ui::HTREEITEM target = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* t = dlg::ItemData(m_tree, target);
    if (t == nullptr) return;
    const int n = t->key;
    ui::HTREEITEM item = dlg::InsertNewKey(m_tree, m_items, n + 1, target);
    dlg::RenumberKeys(m_tree);
    m_tree.SelectItem(m_tree.GetChildItem(item));
    GotoDlgCtrl(GetDlgItem(IDC_MF_OFFSET));
}

void CInfoDlgMnFrm::OnDelete() {
    if (!CheckValues()) return;
    ui::HTREEITEM target = dlg::KeyItemOf(m_tree, m_hCurrent);
    if (target == nullptr || dlg::ItemData(m_tree, target) == nullptr || m_tree.GetCount() < 2) return;
    ui::HTREEITEM next = m_tree.GetNextSiblingItem(target);
    ui::HTREEITEM prev = m_tree.GetPrevSiblingItem(target);
    m_hCurrent = nullptr;
    m_tree.SelectItem(nullptr);
    m_tree.DeleteItem(target);
    dlg::RenumberKeys(m_tree);
    if (m_tree.GetRootItem() == nullptr) {
        ShowNoKeys();
        return;
    }
    m_tree.SelectItem(next ? next : prev);
}

void CInfoDlgMnFrm::OnOK() {
    if (!CheckValues()) return;
    dlg::WriteKeyTree(m_tree, *m_pFile);
    EndDialog(ui::IDOK);
}

void CInfoDlgMnFrm::OnCancel() { EndDialog(ui::IDCANCEL); }

}  // namespace zv::recordkit
