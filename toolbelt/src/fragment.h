// The Tools fragment: the "&Tools" popup built from the machine's and the user's tools, the commands that run
// them, the Available Scripts command, the companion product's entry and the options pages.
//
// One object per process (the library's static fragment). It lives on the host's user-interface thread; the
// store, the popup and the script library live from OnCreateMenus to the fragment's exit.
#pragma once

#include "macros.h"
#include "script_file.h"
#include "tool_store.h"

#include <workbench/workbench.h>

#include <memory>
#include <string>

namespace zv::toolbelt {

// The platform types the message-map macros and the class library name.
using ui::BOOL;
using ui::DWORD;
using ui::DWORD_PTR;
using ui::INT_PTR;
using ui::LRESULT;
using ui::UINT;

class CToolbeltFrg : public workbench::CIdeFragment {
public:
    CToolbeltFrg();
    ~CToolbeltFrg() override;

    // What InitFragment does.
    int Init();

    workbench::BOOL OnInitFragment() override;
    void OnExitFragment() override;
    workbench::BOOL CanExitFragment() override { return ui::TRUE; }
    workbench::BOOL OnQueryFragment(long) override { return ui::TRUE; }
    workbench::BOOL OnCreateMenus(workbench::HMENU menuBar) override;
    workbench::BOOL OnCreateDocTemplates() override { return ui::TRUE; }
    void OnAddOptionsPages(workbench::CIdePropertySheet* sheet) override;

    // Replaces the user tools by copies of `tools`, mends the popup and saves the list; false when saving failed
    // (the reason was shown; the menu shows the new list all the same).
    bool ReplaceUserTools(const ToolList& tools);

    // The tool's menu text, expanded when it holds macros and the expansion is not empty.
    std::string MenuTextOf(const ToolEntry& tool) const;

    ToolStore* Store() const { return store_.get(); }
    ScriptLibrary& Scripts() { return scripts_; }
    const MacroExpander& Macros() const { return macros_; }
    workbench::HMENU ToolsPopup() const { return popup_; }
    bool MenuFixed() const { return menuFixed_; }
    const std::string& CompanionPath() const { return companionPath_; }
    int MachineToolCount() const;

    // The user list's key below HKEY_CURRENT_USER: "Software\<registry key>\<profile>\Tools".
    static std::string UserToolsKey();

protected:
    void OnTool(ui::UINT id);
    void OnUpdateTool(workbench::CCmdUI* state);
    void OnScripts();
    void OnUpdateScripts(workbench::CCmdUI* state);
    void OnCompanion();
    void OnUpdateCompanion(workbench::CCmdUI* state);

    DECLARE_MESSAGE_MAP()

private:
    // Inserts the list's entries before the separator, giving ids from counter on to those without one.
    void InsertList(ToolList& list, unsigned separator, int& counter);
    void FixTrailingSeparator();
    int SeparatorPosition(unsigned id) const;
    void InsertSeparator(unsigned id, int position);
    void DeleteSeparator(unsigned id);
    int AfterMachineTools() const;
    void FindCompanion();
    void LoadDefaultScripts();

    MacroExpander macros_;
    std::unique_ptr<ToolStore> store_;
    ScriptLibrary scripts_;
    workbench::HMENU popup_ = nullptr;
    bool menuFixed_ = false;
    bool hasMachineSeparator_ = false;
    bool hasUserSeparator_ = false;
    bool initDone_ = false;
    bool menusDone_ = false;
    int machineCounted_ = 0;
    std::string companionPath_;
};

// The library's fragment.
CToolbeltFrg& TheFragment();

}  // namespace zv::toolbelt
