// Fragments and the host that loads them: registration, the protocol's order of calls, command routing and
// update, and shut-down.
#include <workbench/workbench.h>

#include <dlfcn.h>

#include <cstring>

namespace zv::workbench {

// ---- CIdeFragment ----

CIdeFragment::CIdeFragment() = default;
// A fragment that overrides none of the hooks below still passes every check Host::Init and
// Host::CanExit make, because the defaults answer TRUE, write nothing and ask for no idle rounds.
CIdeFragment::~CIdeFragment() = default;

// Ranges are inclusive at both ends, and a last of zero means the fragment has no range: Overlaps
// then never reports a conflict for it.
void CIdeFragment::SetCommandRange(UINT first, UINT last) {
    m_nFirstCommand = first;
    m_nLastCommand = last;
}
void CIdeFragment::SetResourceRange(UINT first, UINT last) {
    m_nFirstResource = first;
    m_nLastResource = last;
}

BOOL CIdeFragment::OnInitFragment() { return ui::TRUE; }
void CIdeFragment::OnExitFragment() {}
BOOL CIdeFragment::CanExitFragment() { return ui::TRUE; }
BOOL CIdeFragment::OnQueryFragment(long) { return ui::TRUE; }
BOOL CIdeFragment::OnCreateMenus(HMENU) { return ui::TRUE; }
BOOL CIdeFragment::OnCreateDocTemplates() { return ui::TRUE; }
void CIdeFragment::OnAddOptionsPages(CIdePropertySheet*) {}
// A null buffer or a size of zero or less is left untouched; otherwise the caller gets an empty,
// terminated text.
void CIdeFragment::OnRequestVersion(char* buffer, int size) {
    if (buffer && size > 0) buffer[0] = '\0';
}
void CIdeFragment::OnRequestCmdHelp(UINT, char*) {}
// Answering zero tells Host::Idle that this fragment wants no further round.
int CIdeFragment::OnIdle(long) { return 0; }
int CIdeFragment::PreTranslateMessage(MSG*) { return 0; }
int CIdeFragment::GetTextPropValue(GETPROPTEXTVAL*) { return 0; }
void CIdeFragment::OnFragmentMessage(UINT, UINT, long) {}

BEGIN_MESSAGE_MAP(CIdeFragment, ui::CCmdTarget)
END_MESSAGE_MAP()

// ---- Registration ----

namespace {

// The registration window: while a host runs a plug-in's InitFragment, RegisterFragment records into this.
struct Loading {
    // The plug-ins the host already holds; a new fragment is checked against each of their
    // fragments.
    const std::vector<Plugin>* loaded = nullptr;
    // Every fragment accepted during this InitFragment call; Host::Init requires exactly one.
    std::vector<CIdeFragment*> registered;
    // Stays set once any call is refused, so Init fails the load even if InitFragment ignores the
    // FALSE it got.
    bool refused = false;
};
// Points at Init's local Loading only while InitFragment runs; at any other time it is null and
// RegisterFragment refuses without recording anything.
Loading* g_loading = nullptr;

// Inclusive ranges overlap when each starts no later than the other ends, e.g. 100–199 and 150–300
// (100 ≤ 300 and 150 ≤ 199), but not 100–199 and 200–299 (200 > 199).
bool Overlaps(UINT a1, UINT a2, UINT b1, UINT b2) { return a2 && b2 && a1 <= b2 && b1 <= a2; }

// A menu item's user-interface state, written back to the item when the update sets it.
class MenuCmdUI : public CCmdUI {
public:
    // A null menu (the command is not on the menu bar) makes every setter update only the base
    // state.
    MenuCmdUI(HMENU menu, int position) : menu_(menu), position_(position) {}
    void Enable(BOOL on) override {
        CCmdUI::Enable(on);
        // The position comes from FindMenuCommand, so it indexes the menu that directly holds the
        // item.
        if (menu_) EnableMenuItem(menu_, static_cast<UINT>(position_), MF_BYPOSITION | (on ? MF_ENABLED : MF_GRAYED));
    }
    void SetCheck(int check) override {
        CCmdUI::SetCheck(check);
        if (menu_) CheckMenuItem(menu_, static_cast<UINT>(position_), MF_BYPOSITION | (check ? MF_CHECKED : 0));
    }
    // ModifyMenu replaces the whole item, so the grayed and checked bits and the command id are
    // read first and passed back in to survive the rename.
    void SetText(std::string_view text) override {
        CCmdUI::SetText(text);
        if (menu_) {
            UINT state = GetMenuState(menu_, static_cast<UINT>(position_), MF_BYPOSITION);
            UINT id = GetMenuItemID(menu_, position_);
            std::string t(text);
            ModifyMenu(menu_, static_cast<UINT>(position_), MF_BYPOSITION | (state & (MF_GRAYED | MF_CHECKED)), id,
                       t.c_str());
        }
    }

private:
    HMENU menu_;
    int position_;
};

}  // namespace

// Returns TRUE only while a load is in progress, for a fragment not already registered in this
// call whose command and resource ranges overlap no loaded fragment's.
BOOL RegisterFragment(CIdeFragment* fragment) {
    if (!g_loading || !fragment) return ui::FALSE;
    auto refuse = [] {
        g_loading->refused = true;
        return ui::FALSE;
    };
    // The same fragment handed in twice during one InitFragment.
    for (CIdeFragment* f : g_loading->registered)
        if (f == fragment) return refuse();
    // A fragment already held by the host, or one whose command or resource range meets a loaded
    // fragment's, is refused.
    for (const Plugin& p : *g_loading->loaded) {
        const CIdeFragment* f = p.fragment;
        if (f == fragment ||
            Overlaps(f->GetFirstCommand(), f->GetLastCommand(), fragment->GetFirstCommand(),
                     fragment->GetLastCommand()) ||
            Overlaps(f->GetFirstResource(), f->GetLastResource(), fragment->GetFirstResource(),
                     fragment->GetLastResource()))
            return refuse();
    }
    g_loading->registered.push_back(fragment);
    return ui::TRUE;
}

// ---- Host ----

Host::Host(CIdeApp& app) : app_(app) {
    // The bar owns its six pop-ups, and Tools also owns a "&DataTools" sub-menu; DestroyMenu in
    // the destructor frees them all together.
    menuBar_ = CreateMenu();
    const char* bar[] = {"&File", "&Edit", "&View", "&Tools", "&Window", "&Help"};
    for (const char* title : bar) {
        HMENU popup = CreatePopupMenu();
        if (std::strcmp(title, "&Tools") == 0) AppendMenu(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(CreatePopupMenu()), "&DataTools");
        AppendMenu(menuBar_, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), title);
    }
}

Host::~Host() {
    // Fragments exit while the menu bar is still live, since their OnExitFragment may still touch
    // it.
    Shutdown();
    DestroyMenu(menuBar_);
}

bool Host::Load(const std::string& path, std::string& error) {
    // RTLD_NOW: a plug-in with an unresolved name is refused here rather than failing in the middle of a command.
    // RTLD_NODELETE: once loaded, a plug-in's code stays mapped until the process ends, so nothing it handed to
    // the run-time or the window model (routines, tables, objects) can outlive its code.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!module) {
        const char* why = dlerror();
        error = "cannot load " + path + ": " + (why ? why : "unknown reason");
        return false;
    }
    // The version export is read as two WORDs, major then minor; both must equal the host's.
    const auto* version = static_cast<const WORD*>(dlsym(module, kVersionExport));
    auto init = reinterpret_cast<InitFragmentFn>(dlsym(module, kInitExport));
    if (!version || !init) {
        error = path + " is not a plug-in: it exports no " + (version ? kInitExport : kVersionExport);
        // With RTLD_NODELETE this only drops the handle; the code stays mapped.
        dlclose(module);
        return false;
    }
    if (version[0] != kWorkbenchVersionMajor || version[1] != kWorkbenchVersionMinor) {
        error = path + " is built for workbench version " + std::to_string(version[0]) + "." +
                std::to_string(version[1]) + ", this host is 2.2";
        dlclose(module);
        return false;
    }
    Plugin plugin;
    plugin.path = path;
    plugin.module = module;
    // The init routine is wrapped so that loaded and linked plug-ins take the same path through
    // Init.
    return Init(std::move(plugin), [init] { return init(); }, error);
}

bool Host::Attach(CIdeFragment& fragment, const std::function<int()>& initFragment, std::string& error) {
    Plugin plugin;
    // This module stays null, so no failure path calls dlclose; the path only labels error texts.
    plugin.path = "(linked)";
    return Init(std::move(plugin), initFragment, error);
}

// Runs InitFragment with g_loading set, then accepts the result only if exactly one fragment
// registered, none was refused, InitFragment answered zero and the fragment's OnInitFragment,
// OnCreateMenus and OnCreateDocTemplates all succeed.
bool Host::Init(Plugin plugin, const std::function<int()>& initFragment, std::string& error) {
    Loading loading;
    loading.loaded = &plugins_;
    g_loading = &loading;
    int rc = initFragment();
    // Cleared at once: loading lives on this stack frame, and a later RegisterFragment call must
    // find no load in progress.
    g_loading = nullptr;
    auto fail = [&](std::string why) {
        error = plugin.path + ": " + why;
        if (plugin.module) dlclose(plugin.module);
        return false;
    };
    if (loading.refused) return fail("its fragment's registration was refused (registered twice or ranges overlap)");
    if (loading.registered.size() != 1)
        return fail("InitFragment registered " + std::to_string(loading.registered.size()) + " fragments, not one");
    if (rc != 0) return fail("InitFragment answered " + std::to_string(rc));
    plugin.fragment = loading.registered.front();
    CIdeFragment* f = plugin.fragment;
    // The plug-in is not yet in plugins_, so a refusal here needs no OnExitFragment and no
    // removal.
    if (!f->OnInitFragment()) return fail("OnInitFragment refused");
    plugins_.push_back(std::move(plugin));
    // From here the fragment has initialised, so a failure undoes it in reverse: OnExitFragment,
    // removal from plugins_, then dlclose.
    if (!f->OnCreateMenus(menuBar_) || !f->OnCreateDocTemplates()) {
        f->OnExitFragment();
        Plugin p = std::move(plugins_.back());
        plugins_.pop_back();
        error = p.path + ": building its menus or document templates failed";
        if (p.module) dlclose(p.module);
        return false;
    }
    return true;
}

// Searches in load order and answers the first fragment whose OwnsCommand accepts the id, or null
// when none does.
CIdeFragment* Host::FragmentFor(UINT id) const {
    for (const Plugin& p : plugins_)
        if (p.fragment->OwnsCommand(id)) return p.fragment;
    return nullptr;
}

// FALSE for an id no fragment owns; otherwise whatever the owner's update routing answers.
BOOL Host::UpdateCommand(UINT id, CCmdUI& state) {
    CIdeFragment* f = FragmentFor(id);
    if (!f) return ui::FALSE;
    state.m_nID = id;
    return state.DoUpdate(f);
}

BOOL Host::RunCommand(UINT id, std::string& error) {
    CIdeFragment* f = FragmentFor(id);
    if (!f) {
        error = "no plug-in owns command " + std::to_string(id);
        return ui::FALSE;
    }
    HMENU owner = nullptr;
    int position = -1;
    // The item may sit inside any pop-up of the bar; finding its holder and position lets the
    // update's Enable, SetCheck and SetText show on the menu itself.
    bool onMenu = FindMenuCommand(menuBar_, id, owner, position);
    MenuCmdUI state(onMenu ? owner : nullptr, position);
    state.m_nID = id;
    // Only an update that was handled and left the command disabled blocks it; a command with no
    // update handler runs.
    if (state.DoUpdate(f) && !state.m_bEnabled) {
        error = "command " + std::to_string(id) + " is disabled";
        return ui::FALSE;
    }
    if (!f->OnCmdMsg(id, ui::CN_COMMAND, nullptr, nullptr)) {
        error = "no handler took command " + std::to_string(id);
        return ui::FALSE;
    }
    return ui::TRUE;
}

// Each round calls every fragment with the round number, counted from zero, and another round
// follows only if at least one answered non-zero, up to 1000 rounds. The result is rounds run plus
// one: all answering zero in round 0 gives 1, and hitting the cap gives 1001.
int Host::Idle() {
    constexpr int kMaxRounds = 1000;
    int round = 0;
    for (; round < kMaxRounds; ++round) {
        bool more = false;
        for (const Plugin& p : plugins_)
            if (p.fragment->OnIdle(round)) more = true;
        if (!more) break;
    }
    return round + 1;
}

void Host::AddOptionsPages(CIdePropertySheet& sheet) {
    for (const Plugin& p : plugins_) p.fragment->OnAddOptionsPages(&sheet);
}

// Stops at the first fragment that refuses; later fragments are not asked.
BOOL Host::CanExit() {
    for (const Plugin& p : plugins_)
        if (!p.fragment->CanExitFragment()) return ui::FALSE;
    return ui::TRUE;
}

// Unloads in reverse load order. Each plug-in is removed from plugins_ before OnExitFragment, so
// FragmentFor no longer routes to it during its exit; a second call finds the list empty and does
// nothing.
void Host::Shutdown() {
    while (!plugins_.empty()) {
        Plugin p = std::move(plugins_.back());
        plugins_.pop_back();
        p.fragment->OnExitFragment();
        if (p.module) dlclose(p.module);
    }
}

}  // namespace zv::workbench
