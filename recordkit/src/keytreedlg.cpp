// CKeyTreeDlg: the tree, the item records, the offset and length edits and their checks that both key dialogs
// are made of.
#include <algorithm>

#include "dlgcommon.h"
#include "recordkit_res.h"

namespace zv::recordkit {

CKeyTreeDlg::CKeyTreeDlg(UINT templateId, UINT helpId, const Ids& ids, CDataFile* file, ui::CWnd* parent)
    : workbench::CIdeDialog(templateId, parent, helpId), m_pFile(file), m_ids(ids) {}

CKeyTreeDlg::~CKeyTreeDlg() { FreeKeyItems(m_items); }

ui::HTREEITEM CKeyTreeDlg::InitKeyTree() {
    m_tree.Attach(GetDlgItem(m_ids.tree)->GetSafeHwnd());
    m_images.Create(dlg::kKeyBitmap, 16, 1, 0);
    m_images.Add(4);  // primary key, alternate key, component, no keys
    m_tree.SetImageList(&m_images, 0);

    m_nMinRecLen = m_pFile->GetMinRecLen();
    m_nMaxRecLen = m_pFile->GetMaxRecLen();
    if (m_nMinRecLen == 0) m_nMinRecLen = m_nMaxRecLen = dlg::kRecordLimit;
    // The upper end first: the offset runs from 0 to the last byte of the shortest record.
    m_spinOffset.Create(0, this, static_cast<UINT>(m_ids.spinOffset));
    m_spinOffset.SetBuddy(GetDlgItem(m_ids.offset));
    m_spinOffset.SetRange(m_nMinRecLen - 1, 0);
    m_spinLength.Create(0, this, static_cast<UINT>(m_ids.spinLength));
    m_spinLength.SetBuddy(GetDlgItem(m_ids.length));
    m_spinLength.SetRange(std::min(m_nMaxRecLen, dlg::kMaxKeyLength), 1);
    return dlg::LoadKeyTree(m_tree, m_items, *m_pFile);
}

void CKeyTreeDlg::InsertNoKeysItem() {
    ui::HTREEITEM item = dlg::InsertItem(m_tree, m_items, dlg::Str(IDS_NO_KEYS), dlg::kImageNoKeys, KeyItem{},
                                         ui::TVI_ROOT, ui::TVI_LAST);
    m_tree.SelectItem(item);
}

void CKeyTreeDlg::OnDeleteItem(ui::NMHDR* hdr, ui::LRESULT* result) {
    FreeKeyItem(m_items, hdr);
    *result = 0;
}

// Both edits are read on every change, and both validity flags follow the pair; a pair that fits in the
// shortest record goes to the component (and, for a key of one component, to the key as well).
void CKeyTreeDlg::EditChanged(ui::HTREEITEM current) {
    if (!m_bInitialised || m_bSetting || current == nullptr || m_tree.GetCount() < 2) return;
    long long offset = 0, length = 0;
    const bool both = dlg::ParseNumber(GetDlgItemText(m_ids.offset), offset) &&
                      dlg::ParseNumber(GetDlgItemText(m_ids.length), length);
    const bool fits = both && offset + length <= m_nMinRecLen;
    m_bOffsetValid = fits && offset >= 0;
    m_bLengthValid = fits && length >= 1 && length <= dlg::kMaxKeyLength;
    if (!m_bOffsetValid || !m_bLengthValid) return;
    ui::HTREEITEM keyItem = dlg::KeyItemOf(m_tree, current);
    KeyItem* key = dlg::ItemData(m_tree, keyItem);
    ui::HTREEITEM compItem = keyItem == current ? m_tree.GetChildItem(keyItem) : current;
    KeyItem* comp = dlg::ItemData(m_tree, compItem);
    if (key == nullptr || comp == nullptr) return;
    if (keyItem == current && key->keyArea.numComponents != 1) return;
    comp->compArea.offset = static_cast<std::uint32_t>(offset);
    comp->compArea.length = static_cast<std::uint32_t>(length);
    if (key->keyArea.numComponents == 1) key->compArea = comp->compArea;
    m_tree.SetItemText(compItem, dlg::ComponentLabel(comp->component, comp->compArea.offset, comp->compArea.length));
}

bool CKeyTreeDlg::CheckValues() {
    if (m_bOffsetValid && m_bLengthValid) return true;
    MessageBox(dlg::Str(m_bOffsetValid ? IDS_BAD_LENGTH : IDS_BAD_OFFSET).c_str(), dlg::Str(IDS_WARNING).c_str(),
               ui::MB_OK | ui::MB_ICONEXCLAMATION);
    return false;
}

void CKeyTreeDlg::ShowValues(const KeyItem& item) {
    m_bSetting = true;
    SetDlgItemText(m_ids.offset, std::to_string(item.compArea.offset));
    SetDlgItemText(m_ids.length, std::to_string(item.compArea.length));
    m_bSetting = false;
}

void CKeyTreeDlg::ClearValues() {
    m_bSetting = true;
    SetDlgItemText(m_ids.offset, "");
    SetDlgItemText(m_ids.length, "");
    m_bSetting = false;
}

void CKeyTreeDlg::EnableValues(bool on) {
    GetDlgItem(m_ids.offset)->EnableWindow(on);
    GetDlgItem(m_ids.length)->EnableWindow(on);
    m_spinOffset.EnableWindow(on);
    m_spinLength.EnableWindow(on);
}

void CKeyTreeDlg::WriteAndClose() {
    if (!CheckValues()) return;
    dlg::WriteKeyTree(m_tree, *m_pFile);
    EndDialog(ui::IDOK);
}

}  // namespace zv::recordkit
