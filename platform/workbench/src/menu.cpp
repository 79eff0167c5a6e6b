// Menus as data. Every menu lives in one table of this thread's process; a handle is checked against the table
// on every call, so a destroyed or made-up handle fails instead of being followed.
#include <workbench/workbench.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <map>
#include <vector>

namespace zv::workbench {
namespace {

struct Item {
    // Only these bits are kept; MakeItem masks away the rest.
    UINT flags = 0;  // MF_POPUP, MF_SEPARATOR, MF_GRAYED, MF_DISABLED, MF_CHECKED
    // Meaningful only for command items; pop-ups and separators never match a command search.
    UINT id = 0;
    // Owned by the item: destroying or deleting the item's menu destroys it too.
    HMENU popup = nullptr;
    std::string text;
};

struct Menu {
    bool popup = false;
    std::vector<Item> items;
};

// The live menus. Handles are the addresses of their records, which are never reused while live.
std::map<const Menu*, std::unique_ptr<Menu>>& Menus() {
    // Created on first use and keyed by record address, so a lookup proves a handle is live before
    // it is followed.
    static std::map<const Menu*, std::unique_ptr<Menu>> menus;
    return menus;
}

// An unknown handle gives null, so every public function answers failure on it.
Menu* Get(HMENU h) {
    auto it = Menus().find(reinterpret_cast<const Menu*>(h));
    return it == Menus().end() ? nullptr : it->second.get();
}

// The handle is the record's heap address; the map's unique_ptr keeps it alive until Destroy
// erases it.
HMENU Make(bool popup) {
    auto m = std::make_unique<Menu>();
    m->popup = popup;
    const Menu* key = m.get();
    Menus().emplace(key, std::move(m));
    return reinterpret_cast<HMENU>(const_cast<Menu*>(key));
}

// Pop-up handles are collected before the erase frees m, then each is destroyed through Get, so a
// sub-menu already gone is skipped.
void Destroy(Menu* m) {
    std::vector<HMENU> subs;
    for (Item& it : m->items)
        if (it.popup) subs.push_back(it.popup);
    Menus().erase(m);
    for (HMENU h : subs)
        if (Menu* sub = Get(h)) Destroy(sub);
}

// Finds an item by position or by command (searching pop-ups too); the menu that holds it and its index.
bool Locate(HMENU h, UINT item, UINT flags, Menu*& owner, std::size_t& index) {
    Menu* m = Get(h);
    if (!m) return false;
    if (flags & MF_BYPOSITION) {
        if (item >= m->items.size()) return false;
        owner = m;
        index = item;
        return true;
    }
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == item) {
            owner = m;
            index = i;
            return true;
        }
    }
    for (const Item& it : m->items)
        if ((it.flags & MF_POPUP) && Locate(it.popup, item, flags, owner, index)) return true;
    return false;
}

bool MakeItem(UINT flags, UINT_PTR idOrPopup, const char* text, Item& out) {
    out.flags = flags & (MF_POPUP | MF_SEPARATOR | MF_GRAYED | MF_DISABLED | MF_CHECKED);
    // A separator keeps no text, id or pop-up.
    if (flags & MF_SEPARATOR) return true;
    out.text = text ? text : "";
    if (flags & MF_POPUP) {
        out.popup = reinterpret_cast<HMENU>(idOrPopup);
        // A pop-up must be a live menu that is not already inside another one (it would be freed twice).
        Menu* sub = Get(out.popup);
        if (!sub) return false;
        // Every item of every live menu is checked, so a pop-up can sit in one place only.
        for (auto& [key, m] : Menus())
            for (const Item& it : m->items)
                if (it.popup == out.popup) return false;
        return true;
    }
    out.id = static_cast<UINT>(idOrPopup);
    return true;
}

}  // namespace

HMENU CreateMenu() { return Make(false); }
HMENU CreatePopupMenu() { return Make(true); }
BOOL IsMenu(HMENU menu) { return Get(menu) != nullptr; }

// Detaching first keeps every parent free of a handle to the freed record.
BOOL DestroyMenu(HMENU menu) {
    Menu* m = Get(menu);
    if (!m) return FALSE;
    // A pop-up still inside a menu is detached from it first.
    for (auto& [key, other] : Menus())
        std::erase_if(other->items, [&](const Item& it) { return it.popup == menu; });
    Destroy(m);
    return TRUE;
}

int GetMenuItemCount(HMENU menu) {
    Menu* m = Get(menu);
    // A dead handle answers -1, not zero.
    return m ? static_cast<int>(m->items.size()) : -1;
}

std::string GetMenuString(HMENU menu, UINT item, UINT flags) {
    Menu* owner = nullptr;
    std::size_t i = 0;
    if (!Locate(menu, item, flags, owner, i)) return {};
    return owner->items[i].text;
}

// Answers the length copied, cut to size - 1: "&File" into 3 bytes gives "&F" and 2.
int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags) {
    if (!buffer || size <= 0) return 0;
    std::string text = GetMenuString(menu, item, flags);
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n);
}

// Looks only at the menu's own items; a command item answers null.
HMENU GetSubMenu(HMENU menu, int position) {
    Menu* m = Get(menu);
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return nullptr;
    const Item& it = m->items[static_cast<std::size_t>(position)];
    return (it.flags & MF_POPUP) ? it.popup : nullptr;
}

UINT GetMenuItemID(HMENU menu, int position) {
    Menu* m = Get(menu);
    // The all-ones value answers a dead handle, a bad position or a pop-up; a separator answers 0.
    if (!m || position < 0 || static_cast<std::size_t>(position) >= m->items.size()) return 0xFFFFFFFFu;
    const Item& it = m->items[static_cast<std::size_t>(position)];
    if (it.flags & MF_POPUP) return 0xFFFFFFFFu;
    if (it.flags & MF_SEPARATOR) return 0;
    return it.id;
}

UINT GetMenuState(HMENU menu, UINT item, UINT flags) {
    Menu* owner = nullptr;
    std::size_t i = 0;
    // The stored flags, MF_POPUP included; the all-ones value when the item is not found.
    if (!Locate(menu, item, flags, owner, i)) return 0xFFFFFFFFu;
    return owner->items[i].flags;
}

BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrPopup, const char* text) {
    Menu* m = Get(menu);
    Item it;
    // A menu may not hold itself as a pop-up.
    if (!m || !MakeItem(flags, idOrPopup, text, it) || it.popup == menu) return FALSE;
    m->items.push_back(std::move(it));
    return TRUE;
}

BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char* text) {
    Menu* m = Get(menu);
    Item it;
    // MF_BYPOSITION is stripped from the item's flags but still chooses how Locate reads position.
    if (!m || !MakeItem(flags & ~MF_BYPOSITION, idOrPopup, text, it) || it.popup == menu) return FALSE;
    Menu* owner = m;
    std::size_t index = m->items.size();
    // A position past the end appends, but a command that is not found fails. A found command gets
    // the new item before it, in whichever pop-up holds it.
    if (!Locate(menu, position, flags, owner, index)) {
        if (!(flags & MF_BYPOSITION)) return FALSE;
        owner = m;
        index = m->items.size();
    }
    owner->items.insert(owner->items.begin() + static_cast<std::ptrdiff_t>(index), std::move(it));
    return TRUE;
}

BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char* text) {
    Menu* owner = nullptr;
    std::size_t i = 0;
    if (!Locate(menu, position, flags, owner, i)) return FALSE;
    Item it;
    HMENU old = owner->items[i].popup;
    // Keeping the same pop-up copies the item and changes only text and flags, since MakeItem
    // would refuse a pop-up already inside a menu.
    if (old && reinterpret_cast<HMENU>(idOrPopup) == old && (flags & MF_POPUP)) {
        it = owner->items[i];
        it.text = text ? text : "";
        it.flags = (flags & (MF_POPUP | MF_GRAYED | MF_DISABLED | MF_CHECKED));
    } else if (!MakeItem(flags & ~MF_BYPOSITION, idOrPopup, text, it)) {
        return FALSE;
    }
    owner->items[i] = std::move(it);
    // A pop-up replaced by something else is destroyed, as it no longer has a holder.
    if (old && owner->items[i].popup != old)
        if (Menu* sub = Get(old)) Destroy(sub);
    return TRUE;
}

// DeleteMenu destroys a removed pop-up; RemoveMenu leaves it live for the caller to attach again
// or destroy.
static BOOL RemoveItem(HMENU menu, UINT position, UINT flags, bool destroy) {
    Menu* owner = nullptr;
    std::size_t i = 0;
    if (!Locate(menu, position, flags, owner, i)) return FALSE;
    HMENU popup = owner->items[i].popup;
    owner->items.erase(owner->items.begin() + static_cast<std::ptrdiff_t>(i));
    if (destroy)
        if (Menu* sub = Get(popup)) Destroy(sub);
    return TRUE;
}

BOOL DeleteMenu(HMENU menu, UINT position, UINT flags) { return RemoveItem(menu, position, flags, true); }
BOOL RemoveMenu(HMENU menu, UINT position, UINT flags) { return RemoveItem(menu, position, flags, false); }

// Only the grayed and disabled bits of flags are applied, so passing neither enables the item; the
// answer is the previous bits, or all-ones when not found.
UINT EnableMenuItem(HMENU menu, UINT item, UINT flags) {
    Menu* owner = nullptr;
    std::size_t i = 0;
    if (!Locate(menu, item, flags, owner, i)) return 0xFFFFFFFFu;
    UINT old = owner->items[i].flags & (MF_GRAYED | MF_DISABLED);
    owner->items[i].flags = (owner->items[i].flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return old;
}

// Sets or clears the check from flags and answers the previous check bit, or all-ones when not
// found.
UINT CheckMenuItem(HMENU menu, UINT item, UINT flags) {
    Menu* owner = nullptr;
    std::size_t i = 0;
    if (!Locate(menu, item, flags, owner, i)) return 0xFFFFFFFFu;
    UINT old = owner->items[i].flags & MF_CHECKED;
    owner->items[i].flags = (owner->items[i].flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return old;
}

// Searches only the menu's own items, comparing the whole text in any case, '&' included; pop-ups
// can match, separators never do.
int FindMenuItem(HMENU menu, std::string_view text) {
    Menu* m = Get(menu);
    if (!m) return -1;
    auto same = [&](const std::string& s) {
        return s.size() == text.size() && std::equal(s.begin(), s.end(), text.begin(), [](char a, char b) {
                   return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
               });
    };
    for (std::size_t i = 0; i < m->items.size(); ++i)
        if (!(m->items[i].flags & MF_SEPARATOR) && same(m->items[i].text)) return static_cast<int>(i);
    return -1;
}

// Unlike Locate, this goes depth-first in item order, so a command inside an earlier pop-up is
// found before a later top-level item; it answers the holding menu's handle and the item's index
// there.
bool FindMenuCommand(HMENU menu, UINT id, HMENU& owner, int& position) {
    Menu* m = Get(menu);
    if (!m) return false;
    for (std::size_t i = 0; i < m->items.size(); ++i) {
        const Item& it = m->items[i];
        if (!(it.flags & (MF_POPUP | MF_SEPARATOR)) && it.id == id) {
            owner = menu;
            position = static_cast<int>(i);
            return true;
        }
        if ((it.flags & MF_POPUP) && FindMenuCommand(it.popup, id, owner, position)) return true;
    }
    return false;
}

// Each level indents two spaces, giving lines like "  &Open =100 (checked)"; pop-ups list no id.
static void Describe(HMENU menu, int depth, std::string& out) {
    Menu* m = Get(menu);
    if (!m) return;
    for (const Item& it : m->items) {
        out.append(static_cast<std::size_t>(depth) * 2, ' ');
        if (it.flags & MF_SEPARATOR) {
            out += "----\n";
            continue;
        }
        out += it.text;
        if (!(it.flags & MF_POPUP)) out += " =" + std::to_string(it.id);
        if (it.flags & (MF_GRAYED | MF_DISABLED)) out += " (disabled)";
        if (it.flags & MF_CHECKED) out += " (checked)";
        out += '\n';
        if (it.flags & MF_POPUP) Describe(it.popup, depth + 1, out);
    }
}

std::string DescribeMenu(HMENU menu) {
    std::string out;
    Describe(menu, 0, out);
    return out;
}

// ---- CMenu ----

CMenu::~CMenu() { DestroyMenu(); }
BOOL CMenu::CreateMenu() { return Attach(workbench::CreateMenu()); }
BOOL CMenu::CreatePopupMenu() { return Attach(workbench::CreatePopupMenu()); }
BOOL CMenu::Attach(HMENU menu) {
    // Refuses while a handle is already held, and refuses a dead handle.
    if (m_hMenu || !IsMenu(menu)) return FALSE;
    m_hMenu = menu;
    return TRUE;
}
HMENU CMenu::Detach() {
    HMENU h = m_hMenu;
    m_hMenu = nullptr;
    return h;
}
BOOL CMenu::DestroyMenu() {
    if (!m_hMenu) return FALSE;
    BOOL ok = workbench::DestroyMenu(Detach());
    return ok;
}
int CMenu::GetMenuItemCount() const { return workbench::GetMenuItemCount(m_hMenu); }
UINT CMenu::GetMenuItemID(int position) const { return workbench::GetMenuItemID(m_hMenu, position); }
// Answers the full length of the text; a missing item gives an empty text and zero.
int CMenu::GetMenuString(UINT item, std::string& text, UINT flags) const {
    text = workbench::GetMenuString(m_hMenu, item, flags);
    return static_cast<int>(text.size());
}
HMENU CMenu::GetSubMenu(int position) const { return workbench::GetSubMenu(m_hMenu, position); }
BOOL CMenu::AppendMenu(UINT flags, UINT_PTR idOrPopup, const char* text) {
    return workbench::AppendMenu(m_hMenu, flags, idOrPopup, text);
}
BOOL CMenu::InsertMenu(UINT position, UINT flags, UINT_PTR idOrPopup, const char* text) {
    return workbench::InsertMenu(m_hMenu, position, flags, idOrPopup, text);
}
BOOL CMenu::ModifyMenu(UINT position, UINT flags, UINT_PTR idOrPopup, const char* text) {
    return workbench::ModifyMenu(m_hMenu, position, flags, idOrPopup, text);
}
BOOL CMenu::DeleteMenu(UINT position, UINT flags) { return workbench::DeleteMenu(m_hMenu, position, flags); }
BOOL CMenu::RemoveMenu(UINT position, UINT flags) { return workbench::RemoveMenu(m_hMenu, position, flags); }
UINT CMenu::EnableMenuItem(UINT item, UINT flags) { return workbench::EnableMenuItem(m_hMenu, item, flags); }
UINT CMenu::GetMenuState(UINT item, UINT flags) const { return workbench::GetMenuState(m_hMenu, item, flags); }

}  // namespace zv::workbench
