// What the library's dialogs share: strings and formats from the library's table, key labels, the key tree
// built from a data file, item-record bookkeeping and the writing of a key tree back into a data file.
#pragma once

#include <string>
#include <vector>

#include "recordkit/dialogs.h"

namespace zv::recordkit::dlg {

std::string Str(unsigned id);
// String `id` used as a printf format.
std::string Fmt(unsigned id, ...);

// "Primary Key 1" for key 0, else "Alternate Key <k + 1>"; `allAlternate` labels key 0 as an alternate key too
// (files of format 15 have no primary key).
std::string KeyLabel(int key, bool allAlternate = false);
std::string ComponentLabel(int component, std::uint32_t offset, std::uint32_t length);

inline constexpr int kImagePrimary = 0, kImageAlternate = 1, kImageComponent = 2, kImageNoKeys = 3;
inline constexpr unsigned kKeyBitmap = 4725;

// Inserts an item with its record (the record is owned through `items` until its item is deleted).
ui::HTREEITEM InsertItem(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, const std::string& text, int image,
                         const KeyItem& data, ui::HTREEITEM parent, ui::HTREEITEM after);
// recordkit::LoadKeyTree with the library's own labels (KeyLabel, ComponentLabel).
ui::HTREEITEM LoadKeyTree(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, const CDataFile& file,
                          bool allAlternate = false);

// Replaces the file's key set by the keys of the tree (root items holding a record, in order, each with its
// component items). A tree without keys gives the file no keys (when it had some).
void WriteKeyTree(const ui::CTreeCtrl& tree, CDataFile& file);

// The record of an item (nullptr for none) and the key item an item belongs to (itself for a key).
KeyItem* ItemData(const ui::CTreeCtrl& tree, ui::HTREEITEM item);
ui::HTREEITEM KeyItemOf(const ui::CTreeCtrl& tree, ui::HTREEITEM item);
// Inserts a new key numbered `number` after `after` (TVI_FIRST, TVI_LAST or a key item) with one component at
// offset 0 of length 1; the primary key (number 0) carries the prime bit. The new key's item, expanded.
ui::HTREEITEM InsertNewKey(ui::CTreeCtrl& tree, std::vector<KeyItem*>& items, int number, ui::HTREEITEM after);
// Numbers every key by its position: the first is the primary key (prime bit, "Primary Key 1", its image), every
// other an alternate key without the prime bit; components are numbered within their key, their count kept in the
// key's record, and every label rewritten.
void RenumberKeys(ui::CTreeCtrl& tree);
inline constexpr int kMaxKeyLength = 1016;
inline constexpr int kRecordLimit = 63488;

// A whole decimal number of an edit's text (blanks around it allowed); false for anything else.
bool ParseNumber(const std::string& text, long long& value);

}  // namespace zv::recordkit::dlg
