// The plug-in's dialogs and options pages: Available Scripts, New Script, the Tools page and the Scripts page,
// and the Scripts command that runs the Available Scripts dialog and acts on its result.
//
// Pages work on copies: the fragment's tool lists change only through the Tools page's OnApply.
#pragma once

#include "script_file.h"
#include "tool_store.h"

#include <ui/controls.h>
#include <workbench/workbench.h>

#include <string>

namespace zv::toolbelt {

// The platform types the message-map macros and the class library name.
using ui::BOOL;
using ui::DWORD;
using ui::DWORD_PTR;
using ui::INT_PTR;
using ui::LRESULT;
using ui::UINT;

class CToolbeltFrg;

// The results of the Available Scripts dialog.
inline constexpr int kScriptsClose = 100;
inline constexpr int kScriptsEdit = 101;
inline constexpr int kScriptsRun = 102;

class CAvailableScriptsDlg : public workbench::CIdeDialog {
public:
    CAvailableScriptsDlg(ScriptLibrary& library, bool selectMode);
    const base::ResourceTable* GetResourceHandle() const override;
    BOOL OnInitDialog() override;

    // What the dialog ended with: the file, the script's name ("" for a file), the line offset for editing.
    ScriptFile* m_file = nullptr;
    std::string m_script;
    int m_offset = 0;

protected:
    void OnSelChanged(ui::NMHDR* nm, ui::LRESULT* result);
    void OnRun();
    void OnEdit();
    void OnNew();
    void OnImport();
    void OnClose();
    DECLARE_MESSAGE_MAP()

private:
    void AddFile(ScriptFile& file);
    void ReadSelection();
    void UpdateControls();

    ScriptLibrary& library_;
    bool selectMode_;
    ui::CTreeCtrl tree_;
};

class CNewScriptDlg : public workbench::CIdeDialog {
public:
    CNewScriptDlg(ScriptLibrary& library, std::string file);
    const base::ResourceTable* GetResourceHandle() const override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    std::string m_name, m_description, m_file;
    ScriptFile* m_created = nullptr;  // the file now holding the new script
    std::string m_declared;           // the new script's name

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnBrowse();
    void OnNameChange();
    DECLARE_MESSAGE_MAP()

private:
    ScriptLibrary& library_;
};

// The Scripts command: the Available Scripts dialog, then edit or run what it chose.
void RunScriptsCommand(ScriptLibrary& library);

class CDlgTools : public workbench::CIdePropertyPage {
public:
    explicit CDlgTools(CToolbeltFrg& fragment);
    ~CDlgTools() override;
    const base::ResourceTable* GetResourceTable() const override;
    BOOL OnInitDialog() override;
    BOOL OnApply() override;

    // The macro menu of a ">" button, inserting into the edit; FALSE when nothing was chosen.
    BOOL ShowMacroMenu(int button, int edit);
    const ToolList& Tools() const { return tools_; }

protected:
    void OnItemChanging(ui::NMHDR* nm, ui::LRESULT* result);
    void OnItemChanged(ui::NMHDR* nm, ui::LRESULT* result);
    void OnClick(ui::NMHDR* nm, ui::LRESULT* result);
    void OnDoubleClick(ui::NMHDR* nm, ui::LRESULT* result);
    void OnBeginLabelEdit(ui::NMHDR* nm, ui::LRESULT* result);
    void OnEndLabelEdit(ui::NMHDR* nm, ui::LRESULT* result);
    void OnNewTool();
    void OnDeleteTool();
    void OnMoveUp();
    void OnMoveDown();
    void OnProgram();
    void OnFolder();
    void OnScript();
    void OnCommandMacro();
    void OnArgumentsMacro();
    void OnStartInMacro();
    void OnFieldChange();
    DECLARE_MESSAGE_MAP()

private:
    ToolEntry* EntryOf(int row) const;
    bool IsToolRow(int row) const { return EntryOf(row) != nullptr; }
    int EndRow() const;
    void StoreRow(int row);
    void ShowRow(int row);
    void SelectRow(int row);
    void RemoveRow(int row);
    void SwapRows(int a, int b);
    void UpdateControls();

    CToolbeltFrg& fragment_;
    ToolList tools_;
    ui::CListCtrl list_;
    std::string command_, arguments_, directory_;
    bool isScript_ = false;
    bool dirty_ = false;
    bool filling_ = false;
    bool labelEditing_ = false;
    int current_ = -1;
    int maximum_ = kMaxTools;
};

class CScriptsPage : public workbench::CIdePropertyPage {
public:
    CScriptsPage();
    const base::ResourceTable* GetResourceTable() const override;
    BOOL OnInitDialog() override;
    BOOL OnApply() override;

protected:
    void DoDataExchange(ui::CDataExchange* pDX) override;
    void OnBrowse();
    void OnChange();
    DECLARE_MESSAGE_MAP()

private:
    std::string directory_;
    int policy_ = 1;
    bool filling_ = false;
};

}  // namespace zv::toolbelt
