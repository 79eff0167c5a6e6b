// What the library's dialogs share (dlgcommon.h).
#include "dlgcommon.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "base/resources.h"
#include "recordkit_res.h"

namespace zv::recordkit {

// Collects the helpers the dialogs share: strings and printf formats from the library's resource
// table, key and component labels, and the key tree that mirrors a CDataFile's key definitions.
// Each tree item holds a heap KeyItem through its lParam. The same pointer is listed in `items`,
// which owns it until FreeKeyItem (on the item's deletion notice) or FreeKeyItems frees it.
// LoadKeyTree builds the tree from the file, InsertNewKey and RenumberKeys keep it numbered while
// it is edited, and WriteKeyTree packs it back into the file's key block.
const base::ResourceTable& Resources() { return recordkit_resources(); }

std::string VFormat(const std::string& format, va_list args) {
    // The first vsnprintf only measures, and it consumes its list, so it works on a copy and
    // leaves `args` for the real pass.
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format.c_str(), copy);
    va_end(copy);
    std::string out;
    // A zero length or an encoding error (negative n) gives an empty string. The extra byte holds
    // vsnprintf's terminator and is dropped afterwards.
    if (n > 0) {
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format.c_str(), args);
        out.resize(static_cast<std::size_t>(n));
    }
    return out;
}

namespace dlg {

std::string Str(unsigned id) { return std::string(base::ResourceString(Resources(), id)); }

std::string Fmt(unsigned id, ...) {
    va_list args;
    va_start(args, id);
    std::string out = VFormat(Str(id), args);
    va_end(args);
    return out;
}

std::string KeyLabel(int key, bool allAlternate) {
    // Numbers are shown from 1: key 0 uses the primary format with 1, and other keys use the
    // alternate format with key + 1 (key 2 shows 3). With allAlternate set, key 0 uses the
    // alternate format with 1.
    if (key == 0 && !allAlternate) return Fmt(IDS_PRIMARY_KEY_N, 1);
    return Fmt(IDS_ALTERNATE_KEY_N, key + 1);
}

std::string ComponentLabel(int component, std::uint32_t offset, std::uint32_t length) {
    // Component numbers are shown from 1; offset and length are narrowed to int for the variadic
    // call.
    return Fmt(IDS_COMPONENT_N, component + 1, static_cast<int>(offset), static_cast<int>(length));
}

ui::HTREEITEM InsertItem(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, const std::string& text, int image,
                         const KeyItem& data, ui::HTREEITEM parent, ui::HTREEITEM after) {
    auto record = std::make_unique<KeyItem>(data);
    // The record is listed before insertion and stays owned by the unique_ptr. If the tree refuses
    // the item, the record is unlisted and freed; only after success does release hand ownership
    // to `items`.
    items.push_back(record.get());
    ui::HTREEITEM item =
        tree.InsertItem(ui::TVIF_TEXT | ui::TVIF_IMAGE | ui::TVIF_SELECTEDIMAGE | ui::TVIF_PARAM, text, image, image, 0,
                        0, reinterpret_cast<ui::LPARAM>(record.get()), parent, after);
    if (item == nullptr) {
        items.pop_back();
        return nullptr;
    }
    record.release();
    return item;
}

ui::HTREEITEM LoadKeyTree(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, const CDataFile& file,
                          bool allAlternate) {
    static constexpr KeyTreeLabels kLabels{
        [](int key, bool primary, int) { return KeyLabel(key, !primary); },
        &ComponentLabel};
    return recordkit::LoadKeyTree(tree, items, file, allAlternate, kLabels);
}

void WriteKeyTree(const ui::CTreeCtrl& tree, CDataFile& file) {
    struct Key {
        KeyItem* key;
        std::vector<KeyItem*> components;
    };
    std::vector<Key> keys;
    std::size_t components = 0;
    for (ui::HTREEITEM k = tree.GetRootItem(); k != nullptr; k = tree.GetNextSiblingItem(k)) {
        auto* data = reinterpret_cast<KeyItem*>(tree.GetItemData(k));
        // Root items without a record or without children are not keys. RenumberKeys skips the
        // same items, so the numbers it gives match the order written here.
        if (data == nullptr || !tree.ItemHasChildren(k)) continue;  // the "no keys" item
        Key key{data, {}};
        for (ui::HTREEITEM c = tree.GetChildItem(k); c != nullptr; c = tree.GetNextSiblingItem(c))
            if (auto* comp = reinterpret_cast<KeyItem*>(tree.GetItemData(c))) key.components.push_back(comp);
        components += key.components.size();
        keys.push_back(std::move(key));
    }
    if (keys.empty()) {
        // Only the key count is cleared; the block keeps its size.
        if (file.GetNumKeys() != 0) file.SetNumKeys(0);
        return;
    }
    // The block is the 14-byte header, one 16-byte record per key, then all components packed in
    // tree order. Example: two keys with 1 and 3 components give head 46 and size 86, with key 0's
    // component at 46 and key 1's at 56.
    const int head = 14 + 16 * static_cast<int>(keys.size());
    file.SetKeyDefSize(head + 10 * static_cast<int>(components));
    file.SetNumKeys(static_cast<int>(keys.size()));
    int before = 0;
    for (std::size_t k = 0; k < keys.size(); ++k) {
        KeyItem& key = *keys[k].key;
        // The key's record also takes its new component count, so the tree and the file agree.
        key.keyArea.numComponents = static_cast<std::uint16_t>(keys[k].components.size());
        TEMP_KEY_DEF_BLOCK block;
        block.numComponents = key.keyArea.numComponents;
        block.flags = key.keyArea.flags;
        block.compression = key.keyArea.compression;
        block.sparseChar = key.keyArea.sparseChar;
        // SetKey must come before SetComponent, which reads the component offset back from the
        // key's record.
        file.SetKey(static_cast<int>(k), block, head + 10 * before);
        for (std::size_t c = 0; c < keys[k].components.size(); ++c)
            file.SetComponent(static_cast<int>(k), static_cast<int>(c), keys[k].components[c]->compArea);
        before += static_cast<int>(keys[k].components.size());
    }
}

KeyItem* ItemData(const ui::CTreeCtrl& tree, ui::HTREEITEM item) {
    return item ? reinterpret_cast<KeyItem*>(tree.GetItemData(item)) : nullptr;
}

ui::HTREEITEM KeyItemOf(const ui::CTreeCtrl& tree, ui::HTREEITEM item) {
    if (item == nullptr) return nullptr;
    ui::HTREEITEM parent = tree.GetParentItem(item);
    // Components are children of a root key item, so a root item has no parent and is its own key.
    return parent ? parent : item;
}

ui::HTREEITEM InsertNewKey(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, int number, ui::HTREEITEM after) {
    KeyItem key;
    key.key = static_cast<std::uint16_t>(number);
    key.keyArea.numComponents = 1;
    // The component record is a copy of the key's record with length 1, so it carries the key's
    // number and flags.
    key.compArea.length = 1;
    if (number == 0) key.keyArea.flags = kKeyPrime;
    ui::HTREEITEM item = InsertItem(tree, items, KeyLabel(number), number == 0 ? kImagePrimary : kImageAlternate, key,
                                    ui::TVI_ROOT, after);
    if (item == nullptr) return nullptr;
    InsertItem(tree, items, Str(IDS_FIRST_COMPONENT), kImageComponent, key, item, ui::TVI_LAST);
    tree.Expand(item, ui::TVE_EXPAND);
    return item;
}

void RenumberKeys(ui::CTreeCtrl& tree) {
    int number = 0;
    for (ui::HTREEITEM k = tree.GetRootItem(); k != nullptr; k = tree.GetNextSiblingItem(k)) {
        KeyItem* key = ItemData(tree, k);
        // Counting only root items with a record and children keeps the numbers in step with
        // WriteKeyTree.
        if (key == nullptr || !tree.ItemHasChildren(k)) continue;
        key->key = static_cast<std::uint16_t>(number);
        const bool prime = number == 0;
        key->keyArea.flags =
            static_cast<std::uint8_t>(prime ? key->keyArea.flags | kKeyPrime : key->keyArea.flags & ~kKeyPrime);
        const std::string label = KeyLabel(number);
        // Text is set only when it differs from what the item shows.
        if (tree.GetItemText(k) != label) tree.SetItemText(k, label);
        const int image = prime ? kImagePrimary : kImageAlternate;
        tree.SetItemImage(k, image, image);
        int c = 0;
        // c counts every child, with or without a record, so a child without a record still takes
        // a number and is counted in numComponents.
        for (ui::HTREEITEM ci = tree.GetChildItem(k); ci != nullptr; ci = tree.GetNextSiblingItem(ci), ++c) {
            KeyItem* comp = ItemData(tree, ci);
            if (comp == nullptr) continue;
            comp->key = key->key;
            comp->component = static_cast<std::uint16_t>(c);
            // A component's prime bit follows its key's prime bit; its other flag bits are kept.
            comp->keyArea.flags = static_cast<std::uint8_t>((comp->keyArea.flags & ~kKeyPrime) |
                                                            (key->keyArea.flags & kKeyPrime));
            const std::string text = ComponentLabel(c, comp->compArea.offset, comp->compArea.length);
            if (tree.GetItemText(ci) != text) tree.SetItemText(ci, text);
        }
        key->keyArea.numComponents = static_cast<std::uint16_t>(c);
        ++number;
    }
}

bool ParseNumber(const std::string& text, long long& value) {
    const char* s = text.c_str();
    while (*s == ' ') ++s;
    if (*s == '\0') return false;
    // errno is cleared so that ERANGE can only come from this conversion; an out-of-range number
    // fails instead of returning the clamped value.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(s, &end, 10);
    if (end == s || errno == ERANGE) return false;
    while (*end == ' ') ++end;
    if (*end != '\0') return false;
    value = v;
    return true;
}

}  // namespace dlg

ui::HTREEITEM LoadKeyTree(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, const CDataFile& file,
                          bool allAlternate, const KeyTreeLabels& labels) {
    ui::HTREEITEM first = nullptr;
    const int keys = file.GetNumKeys();
    int alternate = 0;
    for (int k = 0; k < keys; ++k) {
        KeyItem key;
        key.key = static_cast<std::uint16_t>(k);
        key.keyArea = file.GetKeyInfo(k);
        const bool primary = k == 0 && !allAlternate;
        // alternate counts non-primary keys from 1, so in allAlternate mode key 0 gets alternate
        // number 1.
        if (!primary) ++alternate;
        ui::HTREEITEM item = dlg::InsertItem(tree, items, labels.key(k, primary, alternate),
                                             primary ? dlg::kImagePrimary : dlg::kImageAlternate, key, ui::TVI_ROOT,
                                             ui::TVI_LAST);
        // The first item inserted successfully is returned; the result is nullptr when the file
        // has no keys.
        if (first == nullptr) first = item;
        for (int c = 0; c < key.keyArea.numComponents; ++c) {
            KeyItem comp = key;
            comp.component = static_cast<std::uint16_t>(c);
            // Components beyond the block come back from GetCompInfo as default-constructed areas.
            comp.compArea = file.GetCompInfo(k, c);
            dlg::InsertItem(tree, items, labels.component(c, comp.compArea.offset, comp.compArea.length),
                            dlg::kImageComponent, comp, item, ui::TVI_LAST);
        }
        tree.Expand(item, ui::TVE_EXPAND);
    }
    return first;
}

void FreeKeyItem(std::vector<KeyItem*>& items, ui::NMHDR* hdr) {
    auto* nm = reinterpret_cast<ui::NMTREEVIEW*>(hdr);
    auto* data = reinterpret_cast<KeyItem*>(nm->itemOld.lParam);
    auto it = std::find(items.begin(), items.end(), data);
    // A record not listed in `items` is left alone, so a pointer is never freed twice.
    if (it == items.end()) return;
    std::unique_ptr<KeyItem> owned(*it);
    items.erase(it);
}

void FreeKeyItems(std::vector<KeyItem*>& items) {
    // Each unique_ptr frees its record at the end of its statement. The list is then emptied, so
    // later deletion notices find nothing to free.
    for (KeyItem* d : items) std::unique_ptr<KeyItem> owned(d);
    items.clear();
}

}  // namespace zv::recordkit
