// The Tools fragment.
#include "fragment.h"

#include "dialogs.h"
#include "host.h"
#include "runner.h"
#include "messages.h"

#include <base/registry.h>
#include <ui/types.h>

#include <algorithm>
#include <filesystem>

namespace zv::toolbelt {

namespace wb = zv::workbench;
using namespace zv::base;

namespace {

// Inclusive range check on the ids the fragment hands out to tools. ReplaceUserTools uses it so
// that an entry with its own id, such as the companion, is never searched for or deleted from the
// menu.
bool IsToolId(unsigned id) { return id >= kFirstToolId && id <= kLastToolId; }

// The default value of a key, "" when there is none.
std::string DefaultValue(HKEY root, const std::string& subKey, const char* name = nullptr) {
    UniqueHKey key;
    if (RegOpenKeyExA(root, subKey.c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS) return {};
    // The first query passes no buffer, so it only learns the type and byte size. Any value that
    // is not REG_SZ, or is missing, gives "".
    std::uint32_t type = 0, size = 0;
    if (RegQueryValueExA(key.get(), name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
        return {};
    }
    std::string value(size, '\0');
    if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<std::uint8_t*>(value.data()), &size) !=
        ERROR_SUCCESS) {
        return {};
    }
    // The second query may report fewer bytes than the first, so the string is cut to the smaller
    // size.
    value.resize(std::min<std::size_t>(size, value.size()));
    // Stored strings usually carry their terminator: "abc" is stored as 4 bytes, and cutting at
    // the first NUL leaves "abc".
    if (auto nul = value.find('\0'); nul != std::string::npos) value.resize(nul);
    return value;
}

// The companion product's registrations (docs/toolbelt.md): two executable names under App Paths, then two
// product keys whose "Version" names the subkey holding "Setup\RootDir".
constexpr const char* kAppPaths = "SOFTWARE\\Microsoft\\windows\\CurrentVersion\\App Paths\\";
constexpr const char* kCompanionExes[] = {"zvanalyzer", "zvanalyzer32"};
constexpr const char* kCompanionProducts[] = {"SOFTWARE\\ZV\\Analyzer", "SOFTWARE\\ZV\\Code Analyzer"};
constexpr const char* kCompanionRelativePath = "bin/zvanalyzer";

}  // namespace

// Every command id from kFirstToolId through kLastToolId goes to OnTool. The same range's
// update-UI notifications go to OnUpdateTool through the raw entry, since the range form is
// written out by hand.
BEGIN_MESSAGE_MAP(CToolbeltFrg, wb::CIdeFragment)
ON_COMMAND_RANGE(kFirstToolId, kLastToolId, OnTool)
ZV_UI_ENTRY(::zv::ui::WM_COMMAND, static_cast<UINT>(::zv::ui::CN_UPDATE_COMMAND_UI), kFirstToolId, kLastToolId,
            OnUpdateTool)
ON_COMMAND(kScriptsCommand, OnScripts)
ON_UPDATE_COMMAND_UI(kScriptsCommand, OnUpdateScripts)
ON_COMMAND(kCompanionCommand, OnCompanion)
ON_UPDATE_COMMAND_UI(kCompanionCommand, OnUpdateCompanion)
END_MESSAGE_MAP()

CToolbeltFrg::CToolbeltFrg() : macros_(GetPropText) {}

CToolbeltFrg::~CToolbeltFrg() = default;

int CToolbeltFrg::Init() {
    SetCommandRange(34500, 34599);
    SetResourceRange(2700, 2799);
    // Starts false so the first OnCreateMenus keeps the user separator. FixTrailingSeparator sets
    // it once it has removed a trailing separator, and OnCreateMenus and ReplaceUserTools then
    // drop that separator again whenever they rebuild.
    menuFixed_ = false;
    wb::RegisterFragment(this);
    return 0;
}

// Gives "Software\<registry key>\<profile>\Tools", or just "Software\Tools" when there is no app
// object.
std::string CToolbeltFrg::UserToolsKey() {
    wb::CIdeApp* app = wb::AfxGetIdeApp();
    std::string key = "Software\\";
    if (app != nullptr) key += app->m_pszRegistryKey + "\\" + app->m_pszProfileName + "\\";
    return key + "Tools";
}

// The companion entry is left out, so it does not use up any of the user tools' share of
// kMaxTools.
int CToolbeltFrg::MachineToolCount() const {
    if (!store_) return 0;
    return static_cast<int>(std::count_if(store_->machine.begin(), store_->machine.end(),
                                          [](const auto& t) { return t->id != kCompanionCommand; }));
}

wb::BOOL CToolbeltFrg::OnInitFragment() {
    initDone_ = true;
    // This host builds menus after OnInitFragment: the separator is then mended at the end of OnCreateMenus.
    if (menusDone_) FixTrailingSeparator();
    // Scripts load whether or not the menus exist yet; they do not depend on the popup.
    LoadDefaultScripts();
    return ui::TRUE;
}

void CToolbeltFrg::LoadDefaultScripts() {
    ScriptSettings settings = ScriptSettings::Read();
    // An empty directory setting means there are no default scripts.
    if (settings.directory.empty()) return;
    std::error_code ec;
    std::vector<std::string> paths;
    // The error_code form means a missing or unreadable directory yields no entries instead of
    // throwing.
    for (const auto& entry : std::filesystem::directory_iterator(settings.directory, ec)) {
        std::string ext = entry.path().extension().string();
        // The extension is lowercased so ".SCR" and ".Js" match as well.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if ((ext == ".scr" || ext == ".js") && entry.is_regular_file(ec)) paths.push_back(entry.path().string());
    }
    // Sorting by path gives the same load order on every run, whatever order the directory lists
    // its entries in.
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
        // Paths the library already holds are skipped, so a second call adds nothing twice.
        if (scripts_.Find(path) == nullptr) scripts_.LoadAndAdd(path);
    }
}

void CToolbeltFrg::OnExitFragment() {
    scripts_.Clear();
    // The popup belongs to the host's menu bar, which goes with the host; a later load starts afresh.
    popup_ = nullptr;
    // Clearing both flags makes the next load repeat the handshake in which whichever of
    // OnInitFragment and OnCreateMenus runs second fixes the separator.
    initDone_ = menusDone_ = false;
    hasMachineSeparator_ = hasUserSeparator_ = false;
}

void CToolbeltFrg::FindCompanion() {
    // App Paths are tried first, and the first executable name with a non-empty default value
    // wins. If none has one, companionPath_ is left "" by the last lookup.
    for (const char* exe : kCompanionExes) {
        companionPath_ = DefaultValue(HKEY_LOCAL_MACHINE, std::string(kAppPaths) + exe);
        if (!companionPath_.empty()) return;
    }
    for (const char* product : kCompanionProducts) {
        std::string version = DefaultValue(HKEY_LOCAL_MACHINE, product, "Version");
        if (version.empty()) continue;
        std::string root = DefaultValue(HKEY_LOCAL_MACHINE, std::string(product) + "\\" + version + "\\Setup", "RootDir");
        if (root.empty()) continue;
        // Adds a separator only when the root lacks one: "C:\ZV" becomes "C:\ZV/" and then
        // "C:\ZV/bin/zvanalyzer".
        if (root.back() != '/' && root.back() != '\\') root += '/';
        companionPath_ = root + kCompanionRelativePath;
        return;
    }
}

// This host's menus keep no ids on separators: the fragment finds its two by their order (the machine tools'
// separator always comes before the user tools').
int CToolbeltFrg::SeparatorPosition(unsigned id) const {
    bool present = id == kMachineSeparator ? hasMachineSeparator_ : hasUserSeparator_;
    if (!present || popup_ == nullptr) return -1;
    // When both separators exist, the user one is the second separator found (index 1); otherwise
    // whichever separator exists is the first (index 0).
    int wanted = id == kUserSeparator && hasMachineSeparator_ ? 1 : 0;
    for (int pos = 0, seen = 0; pos < wb::GetMenuItemCount(popup_); ++pos) {
        // A separator is recognised as an item with id 0 and no submenu. seen counts only those
        // items, so other items do not shift the index.
        if (wb::GetMenuItemID(popup_, pos) == 0 && wb::GetSubMenu(popup_, pos) == nullptr && seen++ == wanted) {
            return pos;
        }
    }
    return -1;
}

void CToolbeltFrg::InsertSeparator(unsigned id, int position) {
    // A negative position appends at the end of the popup.
    if (position < 0) {
        wb::AppendMenu(popup_, wb::MF_SEPARATOR, id, nullptr);
    } else {
        wb::InsertMenu(popup_, static_cast<UINT>(position), wb::MF_BYPOSITION | wb::MF_SEPARATOR, id, nullptr);
    }
    (id == kMachineSeparator ? hasMachineSeparator_ : hasUserSeparator_) = true;
}

void CToolbeltFrg::DeleteSeparator(unsigned id) {
    int position = SeparatorPosition(id);
    // Deleting a separator that is not there does nothing and leaves its flag as it was.
    if (position < 0) return;
    wb::DeleteMenu(popup_, static_cast<UINT>(position), wb::MF_BYPOSITION);
    (id == kMachineSeparator ? hasMachineSeparator_ : hasUserSeparator_) = false;
}

wb::BOOL CToolbeltFrg::OnCreateMenus(wb::HMENU menuBar) {
    popup_ = wb::CreatePopupMenu();
    hasMachineSeparator_ = hasUserSeparator_ = false;
    // Each menu build starts from a fresh store, so tools are reread from the registry every time.
    store_ = std::make_unique<ToolStore>();
    // The companion entry is added only when the "Workbench" profile value "Variant" equals 2. It
    // keeps its fixed command id and is placed ahead of the machine tools.
    if (ProfileInt("Workbench", "Variant", 0) == 2) {
        FindCompanion();
        auto companion = std::make_unique<ToolEntry>();
        companion->id = kCompanionCommand;
        companion->menuText = Str(IDS_COMPANION_NAME);
        companion->command = companionPath_;
        companion->directory = "$(ProjDir)";
        companion->ScanAll(macros_);
        store_->machine.push_back(std::move(companion));
    }
    if (wb::CIdeApp* app = wb::AfxGetIdeApp()) {
        UniqueHKey machine(app->GetMachineSectionKey("Tools"));
        LoadTools(machine.get(), store_->machine, kMaxTools, macros_);
    }
    {
        UniqueHKey user;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, UserToolsKey().c_str(), 0, KEY_READ, user.out()) != ERROR_SUCCESS) {
            user.reset();
        }
        // User tools get only the slots the machine tools left. For example, with kMaxTools 10 and
        // 3 machine tools (companion excluded), at most 7 user tools load.
        LoadTools(user.get(), store_->user, kMaxTools - MachineToolCount(), macros_);
    }
    // One counter runs through both lists, so user ids continue where machine ids stop.
    int counter = 0;
    if (!store_->machine.empty()) {
        // The separator is appended before its tools because InsertList puts each tool just before
        // it, which leaves the separator trailing its group.
        InsertSeparator(kMachineSeparator, -1);
        InsertList(store_->machine, kMachineSeparator, counter);
    }
    // The first id for user tools is kept, so ReplaceUserTools can number a new user list the same
    // way.
    machineCounted_ = counter;
    if (!store_->user.empty()) {
        InsertSeparator(kUserSeparator, -1);
        InsertList(store_->user, kUserSeparator, counter);
        if (menuFixed_) DeleteSeparator(kUserSeparator);
    }
    wb::AppendMenu(popup_, wb::MF_STRING, kInsertPlace, "<insert1>");
    int count = wb::GetMenuItemCount(menuBar);
    // The Tools popup goes two places before the end of the menu bar: with 8 entries it lands at
    // position 6. With fewer than 2 entries it goes first.
    wb::InsertMenu(menuBar, static_cast<UINT>(std::max(0, count - 2)), wb::MF_BYPOSITION | wb::MF_POPUP,
                   reinterpret_cast<ui::UINT_PTR>(popup_), Str(IDS_TOOLS_MENU).c_str());
    menusDone_ = true;
    // When init has already run, this is the second of the two calls, so the trailing separator is
    // fixed here.
    if (initDone_) FixTrailingSeparator();
    return ui::TRUE;
}

void CToolbeltFrg::InsertList(ToolList& list, unsigned separator, int& counter) {
    for (auto& tool : list) {
        // An id of 0 or -1 marks a tool that still needs one from the counter.
        if (tool->id == 0 || tool->id == static_cast<unsigned>(-1)) {
            // Ids come from the counter only, so an entry that has its own (the companion's) takes none, and no
            // tool reaches the fragment's own commands.
            if (kFirstToolId + counter > kLastToolId) continue;
            tool->id = kFirstToolId + counter++;
        }
        auto [submenu, item] = macros_.SplitMenuText(tool->menuText);
        // The position is looked up again for each tool, because every insertion moves the
        // separator down by one.
        auto before = static_cast<UINT>(SeparatorPosition(separator));
        if (submenu.empty()) {
            wb::InsertMenu(popup_, before, wb::MF_BYPOSITION | wb::MF_STRING, tool->id, item.c_str());
            continue;
        }
        wb::HMENU sub = nullptr;
        // An existing submenu with the same name is found by searching from the end, so tools
        // sharing a submenu name end up together.
        for (int pos = wb::GetMenuItemCount(popup_) - 1; pos >= 0 && sub == nullptr; --pos) {
            wb::HMENU candidate = wb::GetSubMenu(popup_, pos);
            if (candidate != nullptr &&
                wb::GetMenuString(popup_, static_cast<UINT>(pos), wb::MF_BYPOSITION) == submenu) {
                sub = candidate;
            }
        }
        if (sub == nullptr) {
            sub = wb::CreatePopupMenu();
            wb::InsertMenu(popup_, before, wb::MF_BYPOSITION | wb::MF_POPUP, reinterpret_cast<ui::UINT_PTR>(sub),
                           submenu.c_str());
        }
        wb::AppendMenu(sub, wb::MF_STRING, tool->id, item.c_str());
    }
}

void CToolbeltFrg::FixTrailingSeparator() {
    int count = popup_ != nullptr ? wb::GetMenuItemCount(popup_) : -1;
    // A missing or empty popup has nothing to fix and counts as fixed.
    if (count <= 0) {
        menuFixed_ = true;
        return;
    }
    // The user separator is the last group's separator only when user tools exist.
    unsigned separator = store_ && !store_->user.empty() ? kUserSeparator : kMachineSeparator;
    // The separator goes only when it is the popup's final item. Otherwise menuFixed_ stays as it
    // was.
    if (SeparatorPosition(separator) == count - 1) {
        DeleteSeparator(separator);
        menuFixed_ = true;
    }
}

// The position just after the machine tools (and their submenus) in the popup.
int CToolbeltFrg::AfterMachineTools() const {
    int after = 0;
    for (const auto& tool : store_->machine) {
        wb::HMENU owner = nullptr;
        int position = -1;
        if (!wb::FindMenuCommand(popup_, tool->id, owner, position)) continue;
        // For a tool inside a submenu, the submenu's own item in the popup gives the position.
        if (owner != popup_) {
            for (int pos = 0; pos < wb::GetMenuItemCount(popup_); ++pos) {
                if (wb::GetSubMenu(popup_, pos) == owner) position = pos;
            }
        }
        after = std::max(after, position + 1);
    }
    return after;
}

bool CToolbeltFrg::ReplaceUserTools(const ToolList& tools) {
    if (!store_) store_ = std::make_unique<ToolStore>();
    for (const auto& tool : store_->user) {
        wb::HMENU owner = nullptr;
        int position = -1;
        // Tools without a range id, or not found in the menu, are skipped.
        if (popup_ == nullptr || !IsToolId(tool->id) || !wb::FindMenuCommand(popup_, tool->id, owner, position)) {
            continue;
        }
        wb::DeleteMenu(owner, static_cast<UINT>(position), wb::MF_BYPOSITION);
        // A submenu left empty goes too.
        if (owner != popup_ && wb::GetMenuItemCount(owner) == 0) {
            for (int pos = wb::GetMenuItemCount(popup_) - 1; pos >= 0; --pos) {
                if (wb::GetSubMenu(popup_, pos) == owner) wb::DeleteMenu(popup_, static_cast<UINT>(pos), wb::MF_BYPOSITION);
            }
        }
    }
    store_->user.clear();
    for (const auto& tool : tools) {
        auto copy = std::make_unique<ToolEntry>(*tool);
        // Copies are given id 0, so InsertList numbers them afresh from machineCounted_.
        copy->id = 0;
        copy->ScanAll(macros_);
        store_->user.push_back(std::move(copy));
    }
    if (popup_ != nullptr) {
        if (store_->user.empty()) {
            DeleteSeparator(kUserSeparator);
            // Once fixed, the machine separator would be left trailing with no user tools, so it
            // goes as well.
            if (menuFixed_ && !store_->machine.empty()) DeleteSeparator(kMachineSeparator);
        } else {
            if (store_->machine.empty()) {
                if (!hasUserSeparator_) InsertSeparator(kUserSeparator, 0);
            } else if (!hasMachineSeparator_) {
                // The machine separator was removed as trailing, so it is put back just after the
                // machine tools. The user separator is then placed directly after it.
                int after = AfterMachineTools();
                InsertSeparator(kMachineSeparator, after);
                DeleteSeparator(kUserSeparator);
                InsertSeparator(kUserSeparator, after + 1);
            } else if (!hasUserSeparator_) {
                InsertSeparator(kUserSeparator, SeparatorPosition(kMachineSeparator) + 1);
            }
            // Numbering user tools from machineCounted_ matches the ids OnCreateMenus would give.
            int counter = machineCounted_;
            InsertList(store_->user, kUserSeparator, counter);
            if (menuFixed_) DeleteSeparator(kUserSeparator);
        }
    }
    // The menu is already changed by now. Only the registry save decides the result, and each
    // failure shows its own message and returns false.
    switch (SaveUserTools(UserToolsKey(), store_->user)) {
    case SaveResult::Saved:
        return true;
    case SaveResult::CannotOpen:
        ShowMessage(Str(IDS_SAVE_OPEN_FAILED), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return false;
    case SaveResult::CannotWrite:
        ShowMessage(Str(IDS_SAVE_WRITE_FAILED), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return false;
    }
    return false;
}

std::string CToolbeltFrg::MenuTextOf(const ToolEntry& tool) const {
    if (tool.menuMacros == 0) return tool.menuText;
    std::string text = tool.menuText;
    macros_.ScanMacros(text, true);
    // If expanding the macros leaves nothing, the raw menu text is used instead.
    return text.empty() ? tool.menuText : text;
}

void CToolbeltFrg::OnTool(ui::UINT id) {
    // Before OnCreateMenus there is no store, and the command is ignored.
    if (!store_) return;
    RunContext context{*store_, scripts_, macros_};
    RunTool(context, id);
}

void CToolbeltFrg::OnUpdateTool(wb::CCmdUI* state) {
    const ToolEntry* tool = store_ ? store_->Find(state->m_nID) : nullptr;
    // Only tools whose menu text has macros get new text: the expanded text minus its submenu
    // part. Every id in the range stays enabled.
    if (tool != nullptr && tool->menuMacros != 0) state->SetText(macros_.SplitMenuText(MenuTextOf(*tool)).second);
    state->Enable(ui::TRUE);
}

void CToolbeltFrg::OnScripts() {
    RunScriptsCommand(scripts_);
}

void CToolbeltFrg::OnUpdateScripts(wb::CCmdUI* state) {
    state->Enable(ui::TRUE);
}

void CToolbeltFrg::OnCompanion() {
    // The companion command runs through the same tool path, using its fixed id as the entry's id.
    OnTool(kCompanionCommand);
}

void CToolbeltFrg::OnUpdateCompanion(wb::CCmdUI* state) {
    // Enabled only when FindCompanion found a path.
    state->Enable(!companionPath_.empty());
}

void CToolbeltFrg::OnAddOptionsPages(wb::CIdePropertySheet* sheet) {
    if (sheet == nullptr) return;
    sheet->AddOwnedPage(std::make_unique<CDlgTools>(*this));
    sheet->AddOwnedPage(std::make_unique<CScriptsPage>());
}

// One fragment per process, built on first use.
CToolbeltFrg& TheFragment() {
    static CToolbeltFrg fragment;
    return fragment;
}

}  // namespace zv::toolbelt
