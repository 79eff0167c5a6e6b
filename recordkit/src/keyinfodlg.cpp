// CKeyInfoDlg: the key set of an indexed file: keys of one or more components (offset and length in the
// record), key compression, duplicates, sparse keys and their sparse character.
#include <algorithm>

#include "dlgcommon.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {
// One bit of a key's compression byte for each compression check box.
constexpr std::uint8_t kCompDuplicates = 0x01, kCompLeading = 0x02, kCompTrailing = 0x04;
// These check boxes are cleared together by DisabledState and enabled together by
// EnableKeyOptions.
constexpr int kOptionChecks[] = {IDC_KI_COMP_DUPLICATES, IDC_KI_COMP_LEADING, IDC_KI_COMP_TRAILING,
                                 IDC_KI_DUP_ALLOWED, IDC_KI_SPARSE};
}  // namespace

BEGIN_MESSAGE_MAP(CKeyInfoDlg, CKeyTreeDlg)
ON_BN_CLICKED(IDC_KI_SPARSE, OnSparse)
ON_NOTIFY(ui::TVN_SELCHANGED, IDC_KI_TREE, OnSelChanged)
ON_BN_CLICKED(IDC_KI_COMP_LEADING, OnLeading)
ON_BN_CLICKED(IDC_KI_COMP_TRAILING, OnTrailing)
ON_BN_CLICKED(IDC_KI_COMP_DUPLICATES, OnCompressDuplicates)
ON_BN_CLICKED(IDC_KI_DUP_ALLOWED, OnDuplicatesAllowed)
ON_NOTIFY(ui::TVN_DELETEITEM, IDC_KI_TREE, OnDeleteItem)
ON_BN_CLICKED(IDC_KI_DELETE, OnDelete)
ON_BN_CLICKED(IDC_KI_NEXT, OnInsertAfter)
ON_BN_CLICKED(IDC_KI_PREV, OnInsertBefore)
ON_EN_CHANGE(IDC_KI_OFFSET, OnEditChange)
ON_EN_CHANGE(IDC_KI_LENGTH, OnEditChange)
ON_CBN_SELCHANGE(IDC_KI_CHARSET, OnCharSetChange)
ON_CONTROL(CHex2::kHexPostUpdate, IDC_KI_SPARSE_CHAR, OnSparseCharChange)
END_MESSAGE_MAP()

CKeyInfoDlg::CKeyInfoDlg(CDataFile* file, ui::CWnd* parent)
    : CKeyTreeDlg(IDD_KEY_INFO, 0x1000, Ids{IDC_KI_TREE, IDC_KI_OFFSET, IDC_KI_LENGTH, 4722, 4723}, file, parent) {}

// The hex control is subclassed and given its character set before the tree is loaded, because
// selecting the first key calls ShowKey on it. m_bInitialised is set last, so EditChanged ignores
// the edit changes that loading causes.
ui::BOOL CKeyInfoDlg::OnInitDialog() {
    CKeyTreeDlg::OnInitDialog();
    m_hex.SubclassDlgItem(IDC_KI_SPARSE_CHAR, this);

    // The character set of the sparse character: the host's setting, exactly "EBCDIC" for EBCDIC.
    std::string charSet;
    if (workbench::CIdeApp* app = workbench::AfxGetIdeApp())
        charSet = app->GetProfileString(dlg::Str(IDS_SECTION).c_str(), dlg::Str(IDS_CHARSET_ENTRY).c_str(), "");
    // 2 means EBCDIC and 1 any other setting. The combo lists ASCII then EBCDIC, so its index is
    // always m_nCharSet - 1.
    m_nCharSet = charSet == dlg::Str(IDS_EBCDIC) ? 2 : 1;
    auto* combo = static_cast<ui::CComboBox*>(GetDlgItem(IDC_KI_CHARSET));
    combo->AddString(dlg::Str(IDS_ASCII));
    combo->AddString(dlg::Str(IDS_EBCDIC));
    combo->SetCurSel(m_nCharSet - 1);
    m_hex.SetProperty1(m_nCharSet);
    m_hex.Method13(1);
    m_cSparse = Blank();

    // Selecting the first key runs OnSelChanged, which fills the controls. With no keys, the
    // placeholder item is shown instead.
    if (ui::HTREEITEM first = InitKeyTree()) m_tree.SelectItem(first);
    else ShowNoKeys();
    m_bInitialised = true;
    return ui::TRUE;
}

void CKeyInfoDlg::ShowNoKeys() {
    InsertNoKeysItem();
    DisabledState();
}

// ---- Showing -----------------------------------------------------------------------------------------------

void CKeyInfoDlg::SetButtons(bool keys) {
    // With `keys` true, the two insert buttons insert keys; with false, they insert components
    // next to the selected one.
    m_bNextInsertsKey = m_bPrevInsertsKey = keys;
    SetDlgItemText(IDC_KI_NEXT, dlg::Str(keys ? IDS_INSERT_KEY_AFTER : IDS_INSERT_COMP_AFTER));
    SetDlgItemText(IDC_KI_PREV, dlg::Str(keys ? IDS_INSERT_KEY_BEFORE : IDS_INSERT_COMP_BEFORE));
    GetDlgItem(IDC_KI_NEXT)->EnableWindow(ui::TRUE);
    GetDlgItem(IDC_KI_PREV)->EnableWindow(ui::TRUE);
    GetDlgItem(IDC_KI_DELETE)->EnableWindow(ui::TRUE);
}

void CKeyInfoDlg::EnableKeyOptions(bool on) {
    for (int id : kOptionChecks) GetDlgItem(id)->EnableWindow(on);
    GetDlgItem(IDC_KI_SPARSE_CHAR)->EnableWindow(on);
    GetDlgItem(IDC_KI_CHARSET)->EnableWindow(on);
}

void CKeyInfoDlg::EnableComponentControls(bool on) {
    // The edits are cleared when they are disabled, so they never show a field of a record that is
    // no longer selected.
    if (!on) ClearValues();
    EnableValues(on);
}

// The sparse character shown is the key's own only when its sparse bit is set; otherwise it is the
// blank.
void CKeyInfoDlg::ShowKey(const KeyItem& key) {
    const KEY_DEFINITION_AREA& k = key.keyArea;
    CheckDlgButton(IDC_KI_COMP_DUPLICATES, (k.compression & kCompDuplicates) ? 1 : 0);
    CheckDlgButton(IDC_KI_COMP_LEADING, (k.compression & kCompLeading) ? 1 : 0);
    CheckDlgButton(IDC_KI_COMP_TRAILING, (k.compression & kCompTrailing) ? 1 : 0);
    CheckDlgButton(IDC_KI_DUP_ALLOWED, (k.flags & kKeyDuplicates) ? 1 : 0);
    const bool sparse = (k.flags & kKeySparse) != 0;
    CheckDlgButton(IDC_KI_SPARSE, sparse ? 1 : 0);
    m_cSparse = sparse ? k.sparseChar : Blank();
    long value = m_cSparse;
    m_hex.Method7(&value, 1);
}

void CKeyInfoDlg::ShowComponent(const KeyItem& comp) {
    ShowValues(comp);
    EnableComponentControls(true);
}

// Only "insert key" stays usable: insert-before and delete are disabled, since there is nothing to
// place before or remove.
void CKeyInfoDlg::DisabledState() {
    for (int id : kOptionChecks) CheckDlgButton(id, 0);
    EnableKeyOptions(false);
    EnableComponentControls(false);
    m_bNextInsertsKey = true;
    SetDlgItemText(IDC_KI_NEXT, dlg::Str(IDS_INSERT_KEY));
    GetDlgItem(IDC_KI_NEXT)->EnableWindow(ui::TRUE);
    SetDlgItemText(IDC_KI_PREV, dlg::Str(IDS_INSERT_KEY_BEFORE));
    GetDlgItem(IDC_KI_PREV)->EnableWindow(ui::FALSE);
    GetDlgItem(IDC_KI_DELETE)->EnableWindow(ui::FALSE);
}

// With only the placeholder (fewer than 2 items) or no new item, nothing is shown.
void CKeyInfoDlg::OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result) {
    *result = 0;
    auto* nm = reinterpret_cast<ui::NMTREEVIEW*>(hdr);
    ui::HTREEITEM item = nm->itemNew.hItem;
    if (m_tree.GetCount() < 2 || item == nullptr) return;
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, item);
    KeyItem* key = dlg::ItemData(m_tree, keyItem);
    KeyItem* cur = dlg::ItemData(m_tree, item);
    if (key == nullptr || cur == nullptr) return;
    const bool one = key->keyArea.numComponents == 1;
    ShowKey(*key);
    if (keyItem != item) {
        // A component shares the key options only when it is its key's only component, so only
        // then may they be edited from it. The insert buttons then insert components.
        EnableKeyOptions(one);
        ShowComponent(*cur);
        SetButtons(false);
        return;
    }
    EnableKeyOptions(true);
    if (one) {
        if (KeyItem* comp = dlg::ItemData(m_tree, m_tree.GetChildItem(keyItem))) {
            // A one-component key and its component must agree: the key takes the component's
            // field, and the component takes the key's flags, compression and sparse character.
            key->compArea = comp->compArea;
            comp->keyArea.flags = key->keyArea.flags;
            comp->keyArea.compression = key->keyArea.compression;
            comp->keyArea.sparseChar = key->keyArea.sparseChar;
            ShowComponent(*key);
        }
    } else {
        // A key of several components has no single field to show, so the edits are cleared and
        // disabled.
        EnableComponentControls(false);
    }
    SetButtons(true);
}

// ---- Key options -------------------------------------------------------------------------------------------

// Sets or clears a bit of the key flags (`key`) or compression in the selected record and in every record that
// must agree with it: the key of a selected one-component key's component, the component of a selected
// one-component key.
void CKeyInfoDlg::SetBit(bool key, std::uint8_t bit, bool on) {
    // In a key of several components, only the selected record changes, so a component's bit can
    // differ from its key's.
    ui::HTREEITEM item = m_tree.GetSelectedItem();
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, item);
    KeyItem* k = dlg::ItemData(m_tree, keyItem);
    if (k == nullptr || m_tree.GetCount() < 2) return;
    auto apply = [&](KeyItem* r) {
        if (r == nullptr) return;
        std::uint8_t& b = key ? r->keyArea.flags : r->keyArea.compression;
        b = static_cast<std::uint8_t>(on ? b | bit : b & ~bit);
    };
    apply(dlg::ItemData(m_tree, item));
    if (k->keyArea.numComponents == 1) {
        if (item != keyItem) apply(k);
        else apply(dlg::ItemData(m_tree, m_tree.GetChildItem(keyItem)));
    }
}

void CKeyInfoDlg::OnLeading() { SetBit(false, kCompLeading, IsDlgButtonChecked(IDC_KI_COMP_LEADING) != 0); }
void CKeyInfoDlg::OnTrailing() { SetBit(false, kCompTrailing, IsDlgButtonChecked(IDC_KI_COMP_TRAILING) != 0); }
void CKeyInfoDlg::OnCompressDuplicates() {
    SetBit(false, kCompDuplicates, IsDlgButtonChecked(IDC_KI_COMP_DUPLICATES) != 0);
}
void CKeyInfoDlg::OnDuplicatesAllowed() {
    SetBit(true, kKeyDuplicates, IsDlgButtonChecked(IDC_KI_DUP_ALLOWED) != 0);
}

// A key made sparse takes the character the control shows (a blank of the current set until the user types
// another), so what is written is what was shown; cleared, it goes back to that blank.
void CKeyInfoDlg::OnSparse() {
    // The bit is set first, then the character is stored, so a key made sparse records the
    // character shown at that moment.
    const bool on = IsDlgButtonChecked(IDC_KI_SPARSE) != 0;
    SetBit(true, kKeySparse, on);
    if (!on) {
        m_cSparse = Blank();
        long value = m_cSparse;
        m_hex.Method7(&value, 1);
    }
    StoreSparseChar();
}

// When the control is empty, the previous character is kept; otherwise only the low byte of the
// value is taken, so 0x1C1 gives 0xC1.
void CKeyInfoDlg::OnSparseCharChange() {
    long value = 0;
    m_hex.Method9(&value, 1);
    if (!m_hex.Value().empty()) m_cSparse = static_cast<std::uint8_t>(value & 0xFF);
    StoreSparseChar();
}

// The sparse character goes to the selected record, its key and its key's first component.
void CKeyInfoDlg::StoreSparseChar() {
    // With a key selected, item and keyItem are the same record and it is written twice. With a
    // component selected, that component, its key, and the key's first component all take the
    // character.
    ui::HTREEITEM item = m_tree.GetSelectedItem();
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, item);
    for (ui::HTREEITEM h : {item, keyItem, m_tree.GetChildItem(keyItem)})
        if (KeyItem* r = dlg::ItemData(m_tree, h)) r->keyArea.sparseChar = m_cSparse;
}

// Index 1 means EBCDIC (2), and any other index, including none, means 1. The stored sparse
// character is not converted.
void CKeyInfoDlg::OnCharSetChange() {
    const int sel = static_cast<ui::CComboBox*>(GetDlgItem(IDC_KI_CHARSET))->GetCurSel();
    m_nCharSet = sel == 1 ? 2 : 1;
    m_hex.SetProperty1(m_nCharSet);
    m_hex.Method13(1);
}

// ---- Offset and length -------------------------------------------------------------------------------------

void CKeyInfoDlg::OnEditChange() { EditChanged(m_tree.GetSelectedItem()); }

// ---- Inserting and deleting --------------------------------------------------------------------------------

void CKeyInfoDlg::OnInsertAfter() { Insert(true); }
void CKeyInfoDlg::OnInsertBefore() { Insert(false); }

// Nothing is inserted while the offset or length edit holds an invalid value; CheckValues warns
// about it.
void CKeyInfoDlg::Insert(bool after) {
    if (!CheckValues()) return;
    ui::HTREEITEM item = m_tree.GetSelectedItem();
    ui::HTREEITEM select = nullptr;
    // With only the placeholder, only "after" inserts. The placeholder is removed and the first
    // key gets number 0.
    if (m_tree.GetCount() < 2) {
        if (!after) return;
        m_tree.DeleteAllItems();  // the "no keys" item
        select = dlg::InsertNewKey(m_tree, m_items, 0, ui::TVI_LAST);
    } else if (!(after ? m_bNextInsertsKey : m_bPrevInsertsKey) && m_tree.GetParentItem(item) != nullptr) {
        // A component next to the selected one, with its key's options.
        ui::HTREEITEM keyItem = m_tree.GetParentItem(item);
        KeyItem* key = dlg::ItemData(m_tree, keyItem);
        if (key == nullptr) return;
        // The new component gets its key's number and options and a length of 1. "Before" places
        // it after the previous sibling, or first when the selected item is first.
        KeyItem comp;
        comp.key = key->key;
        comp.keyArea = key->keyArea;
        comp.compArea.length = 1;
        ui::HTREEITEM prev = after ? item : m_tree.GetPrevSiblingItem(item);
        ui::HTREEITEM at = dlg::InsertItem(m_tree, m_items, "", dlg::kImageComponent, comp, keyItem,
                                           prev ? prev : ui::TVI_FIRST);
        dlg::RenumberKeys(m_tree);
        // The label uses the position that RenumberKeys gave the new component, plus one.
        m_tree.SetItemText(at, dlg::Fmt(IDS_NEW_COMPONENT, dlg::ItemData(m_tree, at)->component + 1));
        select = at;
    } else {
        ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, item);
        ui::HTREEITEM prev = after ? keyItem : m_tree.GetPrevSiblingItem(keyItem);
        // The new key is placed after the selected key, or before it by going after its previous
        // sibling. The number given here is corrected by RenumberKeys.
        select = dlg::InsertNewKey(m_tree, m_items, 1, prev ? prev : ui::TVI_FIRST);
        dlg::RenumberKeys(m_tree);
    }
    if (select == nullptr) return;
    // The new item's key is expanded and the item selected, which shows it through OnSelChanged.
    // Focus goes to the offset edit so the field can be typed at once.
    m_tree.Expand(dlg::KeyItemOf(m_tree, select), ui::TVE_EXPAND);
    m_tree.SelectItem(select);
    GotoDlgCtrl(GetDlgItem(IDC_KI_OFFSET));
}

void CKeyInfoDlg::OnDelete() {
    if (!CheckValues()) return;
    ui::HTREEITEM item = m_tree.GetSelectedItem();
    if (item == nullptr || m_tree.GetCount() < 2) return;
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, item);
    KeyItem* key = dlg::ItemData(m_tree, keyItem);
    if (key == nullptr) return;
    // The only component of a key takes its key with it.
    ui::HTREEITEM gone = (item != keyItem && key->keyArea.numComponents > 1) ? item : keyItem;
    ui::HTREEITEM next = m_tree.GetNextSiblingItem(gone);
    ui::HTREEITEM prev = m_tree.GetPrevSiblingItem(gone);
    ui::HTREEITEM parent = m_tree.GetParentItem(gone);
    // The neighbours are saved before the delete, and the selection is cleared first; OnSelChanged
    // ignores a null item.
    m_tree.SelectItem(nullptr);
    m_tree.DeleteItem(gone);
    dlg::RenumberKeys(m_tree);
    if (m_tree.GetRootItem() == nullptr) {
        ShowNoKeys();
        return;
    }
    // Selection falls to the next sibling, else the previous one, else the parent, which is the
    // key when its component was deleted.
    m_tree.SelectItem(next ? next : prev ? prev : parent);
}

// ---- Closing -----------------------------------------------------------------------------------------------

void CKeyInfoDlg::OnOK() { WriteAndClose(); }

// The edited records are dropped; only WriteAndClose writes the tree back to the file.
void CKeyInfoDlg::OnCancel() { EndDialog(ui::IDCANCEL); }

}  // namespace zv::recordkit
