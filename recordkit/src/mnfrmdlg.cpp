// CInfoDlgMnFrm: the key set of a file built the mainframe way: every key is one field of the record, given by
// its offset and length, and may allow duplicates ("non-unique").
#include "dlgcommon.h"
#include "recordkit_res.h"

namespace zv::recordkit {

BEGIN_MESSAGE_MAP(CInfoDlgMnFrm, CKeyTreeDlg)
ON_NOTIFY(ui::TVN_SELCHANGED, IDC_MF_TREE, OnSelChanged)
ON_NOTIFY(ui::TVN_DELETEITEM, IDC_MF_TREE, OnDeleteItem)
ON_BN_CLICKED(IDC_MF_NONUNIQUE, OnNonUnique)
ON_EN_CHANGE(IDC_MF_OFFSET, OnEditChange)
ON_EN_CHANGE(IDC_MF_LENGTH, OnEditChange)
ON_BN_CLICKED(IDC_MF_BEFORE, OnInsertBefore)
ON_BN_CLICKED(IDC_MF_AFTER, OnInsertAfter)
ON_BN_CLICKED(IDC_MF_DELETE, OnDelete)
ON_BN_CLICKED(IDC_MF_OK, OnOkButton)
ON_BN_CLICKED(IDC_MF_CANCEL, OnCancelButton)
END_MESSAGE_MAP()

CInfoDlgMnFrm::CInfoDlgMnFrm(CDataFile* file, ui::CWnd* parent)
    : CKeyTreeDlg(IDD_KEY_MAINFRAME, 24576, Ids{IDC_MF_TREE, IDC_MF_OFFSET, IDC_MF_LENGTH, 4764, 4765}, file,
                  parent) {}

// Enter is routed to IDC_MF_OK. m_bInitialised is set last, so loading the tree does not count as
// edits.
ui::BOOL CInfoDlgMnFrm::OnInitDialog() {
    CKeyTreeDlg::OnInitDialog();
    SetDefID(IDC_MF_OK);
    if (ui::HTREEITEM first = InitKeyTree()) m_tree.SelectItem(first);
    else ShowNoKeys();
    m_bInitialised = true;
    return ui::TRUE;
}

void CInfoDlgMnFrm::ShowNoKeys() {
    InsertNoKeysItem();
    NoKeysState();
}

// The non-unique box is always enabled for a key. When `editsOn` is false, the offset and length
// edits are cleared and disabled.
void CInfoDlgMnFrm::KeyState(bool editsOn) {
    GetDlgItem(IDC_MF_NONUNIQUE)->EnableWindow(ui::TRUE);
    if (!editsOn) ClearValues();
    EnableValues(editsOn);
    SetDlgItemText(IDC_MF_AFTER, dlg::Str(IDS_INSERT_KEY_AFTER));
    SetDlgItemText(IDC_MF_BEFORE, dlg::Str(IDS_INSERT_KEY_BEFORE));
    GetDlgItem(IDC_MF_BEFORE)->EnableWindow(ui::TRUE);
    GetDlgItem(IDC_MF_DELETE)->EnableWindow(ui::TRUE);
}

void CInfoDlgMnFrm::NoKeysState() {
    // The edits are cleared only when the tree has items.
    if (m_tree.GetCount() > 0) ClearValues();
    CheckDlgButton(IDC_MF_NONUNIQUE, 0);
    GetDlgItem(IDC_MF_NONUNIQUE)->EnableWindow(ui::FALSE);
    EnableValues(false);
    SetDlgItemText(IDC_MF_AFTER, dlg::Str(IDS_INSERT_KEY));
    SetDlgItemText(IDC_MF_BEFORE, dlg::Str(IDS_INSERT_KEY_BEFORE));
    GetDlgItem(IDC_MF_BEFORE)->EnableWindow(ui::FALSE);
    GetDlgItem(IDC_MF_DELETE)->EnableWindow(ui::FALSE);
}

void CInfoDlgMnFrm::OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result) {
    *result = 0;
    // m_hCurrent is what every other handler here works on, so it is saved before any early
    // return, including a null item.
    m_hCurrent = reinterpret_cast<ui::NMTREEVIEW*>(hdr)->itemNew.hItem;
    if (m_tree.GetCount() < 2 || m_hCurrent == nullptr) {
        NoKeysState();
        return;
    }
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* key = dlg::ItemData(m_tree, keyItem);
    KeyItem* cur = dlg::ItemData(m_tree, m_hCurrent);
    if (cur == nullptr || key == nullptr) return;
    const bool one = key->keyArea.numComponents == 1;
    // The check box always shows the key's bit, even when a component is selected.
    CheckDlgButton(IDC_MF_NONUNIQUE, (key->keyArea.flags & kKeyDuplicates) ? 1 : 0);
    if (keyItem != m_hCurrent) {
        KeyState(true);
        ShowValues(*cur);
        return;
    }
    // A key of one component shows that component's field, and the two records agree on it.
    if (KeyItem* comp = one ? dlg::ItemData(m_tree, m_tree.GetChildItem(keyItem)) : nullptr) {
        key->compArea = comp->compArea;
        // Only the duplicates bit is copied from the key; the component's other flag bits stay as
        // they were.
        comp->keyArea.flags = static_cast<std::uint8_t>((comp->keyArea.flags & ~kKeyDuplicates) |
                                                        (key->keyArea.flags & kKeyDuplicates));
        ShowValues(*key);
    }
    // A key of several components has no single field, so its edits are cleared and disabled.
    KeyState(one);
}

// The non-unique bit goes to the current record and, for a key of one component, to its other record too.
void CInfoDlgMnFrm::OnNonUnique() {
    // In a key of several components, only the current record changes.
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* key = dlg::ItemData(m_tree, keyItem);
    if (key == nullptr || m_tree.GetCount() < 2) return;
    const bool on = IsDlgButtonChecked(IDC_MF_NONUNIQUE) != 0;
    auto apply = [on](KeyItem* item) {
        if (item == nullptr) return;
        item->keyArea.flags = static_cast<std::uint8_t>(on ? item->keyArea.flags | kKeyDuplicates
                                                           : item->keyArea.flags & ~kKeyDuplicates);
    };
    apply(dlg::ItemData(m_tree, m_hCurrent));
    if (key->keyArea.numComponents == 1)
        apply(keyItem == m_hCurrent ? dlg::ItemData(m_tree, m_tree.GetChildItem(keyItem)) : key);
}

// The new key takes the target key's number and goes before it, or first when the target is first.
// RenumberKeys then sets the numbers in tree order.
void CInfoDlgMnFrm::OnInsertBefore() {
    if (!CheckValues()) return;
    ui::HTREEITEM target = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* t = dlg::ItemData(m_tree, target);
    if (t == nullptr || m_tree.GetCount() < 2) return;
    ui::HTREEITEM prev = m_tree.GetPrevSiblingItem(target);
    ui::HTREEITEM item = dlg::InsertNewKey(m_tree, m_items, t->key, prev ? prev : ui::TVI_FIRST);
    dlg::RenumberKeys(m_tree);
    // The new key's first child is selected, so the edits show and accept its field.
    m_tree.SelectItem(m_tree.GetChildItem(item));
    GotoDlgCtrl(GetDlgItem(IDC_MF_OFFSET));
}

void CInfoDlgMnFrm::OnInsertAfter() {
    if (!CheckValues()) return;
    // m_hCurrent is cleared before DeleteAllItems so that no handler keeps using a deleted handle.
    if (m_tree.GetCount() < 2) {
        // Only the "no keys" item: it gives way to the primary key.
        m_hCurrent = nullptr;
        m_tree.DeleteAllItems();
        m_tree.SelectItem(dlg::InsertNewKey(m_tree, m_items, 0, ui::TVI_LAST));
        return;
    }
    ui::HTREEITEM target = dlg::KeyItemOf(m_tree, m_hCurrent);
    KeyItem* t = dlg::ItemData(m_tree, target);
    if (t == nullptr) return;
    // The new key goes directly after the target key.
    ui::HTREEITEM item = dlg::InsertNewKey(m_tree, m_items, t->key + 1, target);
    dlg::RenumberKeys(m_tree);
    m_tree.SelectItem(m_tree.GetChildItem(item));
    GotoDlgCtrl(GetDlgItem(IDC_MF_OFFSET));
}

void CInfoDlgMnFrm::OnDelete() {
    if (!CheckValues()) return;
    // Only whole keys are deleted here: with a component selected, its key and all of that key's
    // items go.
    ui::HTREEITEM target = dlg::KeyItemOf(m_tree, m_hCurrent);
    if (dlg::ItemData(m_tree, target) == nullptr || m_tree.GetCount() < 2) return;
    ui::HTREEITEM next = m_tree.GetNextSiblingItem(target);
    ui::HTREEITEM prev = m_tree.GetPrevSiblingItem(target);
    m_hCurrent = nullptr;
    m_tree.SelectItem(nullptr);
    m_tree.DeleteItem(target);
    dlg::RenumberKeys(m_tree);
    // An empty tree gets the placeholder; otherwise the next key is selected, or the previous one
    // when the deleted key was last.
    if (m_tree.GetRootItem() == nullptr) ShowNoKeys();
    else m_tree.SelectItem(next ? next : prev);
}

void CInfoDlgMnFrm::OnOK() { WriteAndClose(); }

void CInfoDlgMnFrm::OnCancel() { EndDialog(ui::IDCANCEL); }

}  // namespace zv::recordkit
