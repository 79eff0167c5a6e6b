// The dialogs and pages.
#include "dialogs.h"

#include "fragment.h"
#include "host.h"
#include "messages.h"

#include <ui/modal.h>
#include <ui/types.h>

#include <filesystem>

namespace zv::toolbelt {

using namespace zv::ui;
namespace wb = zv::workbench;

namespace {

// Settings are read afresh on every call, so a directory applied on the Scripts page takes effect
// at the next dialog.
std::string DefaultScriptDirectory() {
    return ScriptSettings::Read().directory;
}

// The open-file dialog of the script files.
bool ChooseScriptFile(unsigned title, bool mustExist, std::string& path) {
    std::string filter = Str(IDS_SCRIPT_FILTER);
    // Browsing for a new script passes mustExist false so a file not yet on disk can be named.
    DWORD flags = OFN_HIDEREADONLY | (mustExist ? OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST : 0);
    CFileDialog dialog(TRUE, nullptr, "*.scr", flags, filter.c_str());
    std::string titleText = Str(title);
    std::string folder = DefaultScriptDirectory();
    // m_ofn keeps raw pointers, so titleText and folder must live until DoModal returns.
    dialog.m_ofn.lpstrTitle = titleText.c_str();
    dialog.m_ofn.lpstrInitialDir = folder.c_str();
    if (dialog.DoModal() != IDOK) return false;
    // path is written only when the user confirms.
    path = dialog.GetPathName();
    return true;
}

}  // namespace

// ---- Available Scripts ----------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CAvailableScriptsDlg, wb::CIdeDialog)
ON_NOTIFY(TVN_SELCHANGED, IDC_SCRIPT_TREE, OnSelChanged)
ON_BN_CLICKED(IDC_RUN, OnRun)
ON_BN_CLICKED(IDC_EDIT, OnEdit)
ON_BN_CLICKED(IDC_NEW, OnNew)
ON_BN_CLICKED(IDC_IMPORT, OnImport)
ON_BN_CLICKED(IDC_CLOSE, OnClose)
END_MESSAGE_MAP()

CAvailableScriptsDlg::CAvailableScriptsDlg(ScriptLibrary& library, bool selectMode)
    : wb::CIdeDialog(IDD_AVAILABLE_SCRIPTS, nullptr, 0x1000), library_(library), selectMode_(selectMode) {}

const base::ResourceTable* CAvailableScriptsDlg::GetResourceHandle() const {
    return &toolbelt_obj_resources();
}

BOOL CAvailableScriptsDlg::OnInitDialog() {
    wb::CIdeDialog::OnInitDialog();
    tree_.SubclassDlgItem(IDC_SCRIPT_TREE, this);
    // The tree holds raw ScriptFile pointers, so the library's files must stay alive while the
    // dialog is open.
    for (const auto& file : library_.Files()) AddFile(*file);
    // In select mode the Close button acts as OK; otherwise the Cancel button is hidden.
    if (selectMode_) {
        SetWindowText(Str(IDS_SELECT_CAPTION));
        SetDlgItemText(IDC_CLOSE, Str(IDS_OK));
    } else if (CWnd* cancel = GetDlgItem(IDC_SCRIPTS_CANCEL)) {
        cancel->ShowWindow(SW_HIDE);
    }
    UpdateControls();
    return TRUE;
}

void CAvailableScriptsDlg::AddFile(ScriptFile& file) {
    HTREEITEM root = tree_.InsertItem(file.Path(), TVI_ROOT, TVI_LAST);
    // Only root items carry the file pointer; script items carry just their name, so ReadSelection
    // reaches the file through the parent.
    tree_.SetItemData(root, reinterpret_cast<DWORD_PTR>(&file));
    tree_.SetItemState(root, TVIS_BOLD, TVIS_BOLD);
    for (const ScriptEntry& script : file.Scripts()) {
        HTREEITEM child = tree_.InsertItem(script.name, root, TVI_LAST);
        tree_.Expand(child, TVE_EXPAND);
    }
    tree_.Expand(root, TVE_EXPAND);
}

// A selected root gives a file with an empty script name; a selected script gives its parent's
// file and its own text.
void CAvailableScriptsDlg::ReadSelection() {
    m_file = nullptr;
    m_script.clear();
    HTREEITEM item = tree_.GetSelectedItem();
    if (item == nullptr) return;
    HTREEITEM parent = tree_.GetParentItem(item);
    HTREEITEM fileItem = parent != nullptr ? parent : item;
    m_file = reinterpret_cast<ScriptFile*>(tree_.GetItemData(fileItem));
    if (parent != nullptr) m_script = tree_.GetItemText(item);
}

void CAvailableScriptsDlg::UpdateControls() {
    ReadSelection();
    bool script = m_file != nullptr && !m_script.empty();
    std::string description;
    if (script) {
        const ScriptEntry* entry = m_file->FindScript(m_script);
        if (entry != nullptr) description = entry->description;
    }
    // A selected file whose script has no description, or with no script selected, shows
    // IDS_NO_DESCRIPTION; with nothing selected the text is cleared.
    SetDlgItemText(IDC_SCRIPT_DESCRIPTION, m_file != nullptr && description.empty() ? Str(IDS_NO_DESCRIPTION)
                                                                                   : description);
    auto enable = [this](int id, bool on) {
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? TRUE : FALSE);
    };
    // Select mode disables Run, Edit and New, and enables Close only once a script is chosen.
    enable(IDC_RUN, !selectMode_ && script);
    enable(IDC_EDIT, !selectMode_ && m_file != nullptr);
    enable(IDC_NEW, !selectMode_);
    enable(IDC_CLOSE, !selectMode_ || script);
}

void CAvailableScriptsDlg::OnSelChanged(NMHDR*, LRESULT*) {
    UpdateControls();
}

void CAvailableScriptsDlg::OnRun() {
    ReadSelection();
    // The selection is read again so a stale one cannot end the dialog with kScriptsRun and no
    // script.
    if (m_file != nullptr && !m_script.empty()) EndDialog(kScriptsRun);
}

void CAvailableScriptsDlg::OnEdit() {
    ReadSelection();
    if (m_file == nullptr) return;
    m_offset = 0;
    EndDialog(kScriptsEdit);
}

void CAvailableScriptsDlg::OnNew() {
    ReadSelection();
    CNewScriptDlg dialog(library_, m_file != nullptr ? m_file->Path() : std::string());
    // The current file is offered as the new script's file; a cancel or a file that failed to load
    // leaves this dialog open.
    if (dialog.DoModal() != IDOK || dialog.m_created == nullptr) return;
    m_file = dialog.m_created;
    m_script = dialog.m_declared;
    // RunScriptsCommand adds this offset to the declared script's line, so the editor opens two
    // lines past it.
    m_offset = 2;
    EndDialog(kScriptsEdit);
}

void CAvailableScriptsDlg::OnImport() {
    std::string path;
    if (!ChooseScriptFile(IDS_IMPORT_TITLE, true, path)) return;
    // A path already in the library is refused with a warning instead of being loaded twice.
    if (library_.Find(path) != nullptr) {
        ShowMessage(Str(IDS_ALREADY_LOADED), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // A file that fails to load adds no tree item.
    if (ScriptFile* file = library_.LoadAndAdd(path)) AddFile(*file);
    UpdateControls();
}

void CAvailableScriptsDlg::OnClose() {
    ReadSelection();
    // The same rule as the Close button's enabling, enforced here for keyboard activation.
    if (selectMode_ && (m_file == nullptr || m_script.empty())) return;
    EndDialog(kScriptsClose);
}

// ---- New Script -----------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CNewScriptDlg, wb::CIdeDialog)
ON_BN_CLICKED(IDC_NEW_BROWSE, OnBrowse)
ON_EN_CHANGE(IDC_NEW_NAME, OnNameChange)
END_MESSAGE_MAP()

CNewScriptDlg::CNewScriptDlg(ScriptLibrary& library, std::string file)
    : wb::CIdeDialog(IDD_NEW_SCRIPT, nullptr, 0x3000), m_file(std::move(file)), library_(library) {}

const base::ResourceTable* CNewScriptDlg::GetResourceHandle() const {
    return &toolbelt_obj_resources();
}

void CNewScriptDlg::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_NEW_NAME, m_name);
    DDX_Text(pDX, IDC_NEW_DESCRIPTION, m_description);
    DDX_Text(pDX, IDC_NEW_FILE, m_file);
}

BOOL CNewScriptDlg::OnInitDialog() {
    wb::CIdeDialog::OnInitDialog();
    // Called once here so OK starts disabled while the name is empty.
    OnNameChange();
    return TRUE;
}

void CNewScriptDlg::OnNameChange() {
    std::string name = GetDlgItemText(IDC_NEW_NAME);
    // A name must be nonempty and must not begin with a parenthesis; OnOK checks this again on the
    // exchanged value.
    bool ok = !name.empty() && name.front() != '(' && name.front() != ')';
    if (CWnd* w = GetDlgItem(IDOK)) w->EnableWindow(ok ? TRUE : FALSE);
}

void CNewScriptDlg::OnBrowse() {
    std::string path;
    if (!ChooseScriptFile(IDS_NEW_FILE_TITLE, false, path)) return;
    // Only a missing extension is added: "tools" becomes "tools.scr", while "tools.txt" is kept.
    if (std::filesystem::path(path).extension().empty()) path += ".scr";
    SetDlgItemText(IDC_NEW_FILE, path);
}

void CNewScriptDlg::OnOK() {
    if (!UpdateData(TRUE)) return;
    if (m_name.empty() || m_name.front() == '(' || m_name.front() == ')') return;
    if (m_file.empty()) {
        // No file named: the script gets a file of its own name in the default script directory.
        std::string stem = m_name.substr(0, m_name.find_first_of("()"));
        std::filesystem::path folder = DefaultScriptDirectory();
        m_file = (folder / (stem + ".scr")).string();
    }
    // AppendNewScript fills m_declared; on failure the dialog stays open so the file can be
    // changed.
    if (!AppendNewScript(m_file, m_name, m_description, m_declared)) {
        ShowMessage(Format(IDS_CANNOT_EXECUTE, m_file), MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    // A file already in the library is reloaded so it holds the new script; otherwise it is loaded
    // and added, and m_created is null if that load fails.
    if (ScriptFile* loaded = library_.Find(m_file)) {
        loaded->Reload();
        m_created = loaded;
    } else {
        m_created = library_.LoadAndAdd(m_file);
    }
    EndDialog(IDOK);
}

// ---- The Scripts command --------------------------------------------------------------------------------------

void RunScriptsCommand(ScriptLibrary& library) {
    CAvailableScriptsDlg dialog(library, false);
    INT_PTR result = dialog.DoModal();
    // No file means the dialog closed without a selection, so nothing is opened or run.
    if (dialog.m_file == nullptr) return;
    ScriptFile& file = *dialog.m_file;
    if (result == kScriptsEdit) {
        long line = 1;
        if (!dialog.m_script.empty()) {
            const ScriptEntry* entry = file.FindScript(dialog.m_script);
            line = entry != nullptr ? entry->line + dialog.m_offset : 1;
        }
        OpenFileAt(file.Path(), line, -1);
    } else if (result == kScriptsRun) {
        // Policy 0 reloads a changed file without asking, 2 never reloads, and any other value
        // asks; these are the Scripts page's radio positions.
        int policy = ScriptSettings::Read().reloadPolicy;
        if (policy != 2 && file.HasChanged()) {
            bool reload = policy == 0 ||
                          ShowMessage(Str(IDS_FILE_CHANGED), MB_YESNO | MB_ICONQUESTION) == IDYES;
            // A failed reload stops the run rather than running the stale script.
            if (reload && !file.Reload()) {
                ShowMessage(Str(IDS_RELOAD_FAILED), MB_OK | MB_ICONSTOP);
                return;
            }
        }
        file.RunScript(dialog.m_script);
    }
}

// ---- The Tools page -------------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CDlgTools, wb::CIdePropertyPage)
ON_NOTIFY(LVN_ITEMCHANGING, IDC_TOOL_LIST, OnItemChanging)
ON_NOTIFY(LVN_ITEMCHANGED, IDC_TOOL_LIST, OnItemChanged)
ON_NOTIFY(NM_CLICK, IDC_TOOL_LIST, OnClick)
ON_NOTIFY(NM_DBLCLK, IDC_TOOL_LIST, OnDoubleClick)
ON_NOTIFY(LVN_BEGINLABELEDIT, IDC_TOOL_LIST, OnBeginLabelEdit)
ON_NOTIFY(LVN_ENDLABELEDIT, IDC_TOOL_LIST, OnEndLabelEdit)
ON_BN_CLICKED(IDC_NEW_TOOL, OnNewTool)
ON_BN_CLICKED(IDC_DELETE_TOOL, OnDeleteTool)
ON_BN_CLICKED(IDC_MOVE_UP, OnMoveUp)
ON_BN_CLICKED(IDC_MOVE_DOWN, OnMoveDown)
ON_BN_CLICKED(IDC_PROGRAM, OnProgram)
ON_BN_CLICKED(IDC_FOLDER, OnFolder)
ON_BN_CLICKED(IDC_SCRIPT, OnScript)
ON_BN_CLICKED(IDC_COMMAND_MACRO, OnCommandMacro)
ON_BN_CLICKED(IDC_ARGUMENTS_MACRO, OnArgumentsMacro)
ON_BN_CLICKED(IDC_START_IN_MACRO, OnStartInMacro)
ON_EN_CHANGE(IDC_COMMAND, OnFieldChange)
ON_EN_CHANGE(IDC_ARGUMENTS, OnFieldChange)
ON_EN_CHANGE(IDC_START_IN, OnFieldChange)
END_MESSAGE_MAP()

CDlgTools::CDlgTools(CToolbeltFrg& fragment) : wb::CIdePropertyPage(IDD_TOOLS_PAGE), fragment_(fragment) {}

CDlgTools::~CDlgTools() = default;

const base::ResourceTable* CDlgTools::GetResourceTable() const {
    return &toolbelt_obj_resources();
}

ToolEntry* CDlgTools::EntryOf(int row) const {
    // Rows outside the list give null; callers rely on this for current_ = -1.
    if (row < 0 || row >= list_.GetItemCount()) return nullptr;
    return reinterpret_cast<ToolEntry*>(list_.GetItemData(row));
}

// The list holds one row per entry of tools_, in order, followed by a single end row, so EndRow()
// equals tools_.size().
int CDlgTools::EndRow() const {
    return list_.GetItemCount() - 1;
}

BOOL CDlgTools::OnInitDialog() {
    wb::CIdePropertyPage::OnInitDialog();
    list_.SubclassDlgItem(IDC_TOOL_LIST, this);
    list_.InsertColumn(0, "", 0, 300);
    // Machine tools share kMaxTools with user tools, so the user may add only the rest.
    maximum_ = kMaxTools - fragment_.MachineToolCount();
    filling_ = true;
    if (ToolStore* store = fragment_.Store()) {
        // The page edits copies of the stored tools; the store is changed only through
        // ReplaceUserTools in OnApply.
        for (const auto& tool : store->user) tools_.push_back(std::make_unique<ToolEntry>(*tool));
    }
    for (std::size_t i = 0; i < tools_.size(); ++i) {
        int row = list_.InsertItem(static_cast<int>(i), tools_[i]->menuText);
        list_.SetItemData(row, reinterpret_cast<DWORD_PTR>(tools_[i].get()));
    }
    list_.InsertItem(static_cast<int>(tools_.size()), Str(IDS_END_ROW));
    filling_ = false;
    // SelectRow runs after filling_ is cleared so its change notification sets current_ and shows
    // the row.
    if (!tools_.empty()) SelectRow(0);
    list_.SetFocus();
    dirty_ = false;
    UpdateControls();
    // FALSE because focus was already given to the list.
    return FALSE;
}

void CDlgTools::SelectRow(int row) {
    if (row < 0 || row > EndRow()) return;
    list_.SetItemState(row, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CDlgTools::StoreRow(int row) {
    ToolEntry* entry = EntryOf(row);
    if (entry == nullptr) return;
    entry->command = GetDlgItemText(IDC_COMMAND);
    // Script tools keep their arguments and folder as they were, since those fields are disabled
    // for them.
    if (!isScript_) {
        entry->arguments = GetDlgItemText(IDC_ARGUMENTS);
        entry->directory = GetDlgItemText(IDC_START_IN);
    }
    entry->menuText = list_.GetItemText(row, 0);
    entry->isScript = isScript_;
    SetModified(TRUE);
    dirty_ = false;
}

void CDlgTools::ShowRow(int row) {
    ToolEntry* entry = EntryOf(row);
    // filling_ keeps OnFieldChange from marking the page dirty while the fields are set.
    filling_ = true;
    SetDlgItemText(IDC_COMMAND, entry != nullptr ? entry->command : "");
    SetDlgItemText(IDC_ARGUMENTS, entry != nullptr ? entry->arguments : "");
    SetDlgItemText(IDC_START_IN, entry != nullptr ? entry->directory : "");
    isScript_ = entry != nullptr && entry->isScript;
    filling_ = false;
    UpdateControls();
}

void CDlgTools::UpdateControls() {
    bool tool = IsToolRow(current_);
    auto enable = [this](int id, bool on) {
        if (CWnd* w = GetDlgItem(id)) w->EnableWindow(on ? TRUE : FALSE);
    };
    enable(IDC_NEW_TOOL, !labelEditing_ && static_cast<int>(tools_.size()) < maximum_);
    enable(IDC_DELETE_TOOL, !labelEditing_ && tool);
    enable(IDC_MOVE_UP, !labelEditing_ && tool && current_ > 0);
    // EndRow() - 1 is the last tool row, so Move Down stops before the end row.
    enable(IDC_MOVE_DOWN, !labelEditing_ && tool && current_ < EndRow() - 1);
    enable(IDC_PROGRAM, tool);
    enable(IDC_SCRIPT, tool);
    enable(IDC_FOLDER, tool);
    enable(IDC_COMMAND_MACRO, true);
    enable(IDC_ARGUMENTS_MACRO, tool && !isScript_);
    enable(IDC_START_IN_MACRO, tool && !isScript_);
    enable(IDC_COMMAND, tool);
    enable(IDC_ARGUMENTS, tool && !isScript_);
    enable(IDC_START_IN, tool && !isScript_);
}

void CDlgTools::OnItemChanging(NMHDR* nm, LRESULT* result) {
    auto* change = reinterpret_cast<NMLISTVIEW*>(nm);
    *result = 0;
    // A row is leaving when it was selected and will not be; its pending edits are stored before
    // the fields show another row.
    bool leaving = (change->uOldState & LVIS_SELECTED) != 0 && (change->uNewState & LVIS_SELECTED) == 0;
    if (!filling_ && leaving && dirty_ && change->iItem == current_) StoreRow(current_);
}

void CDlgTools::OnItemChanged(NMHDR* nm, LRESULT*) {
    auto* change = reinterpret_cast<NMLISTVIEW*>(nm);
    // Only a newly selected row is shown; deselections and changes during filling_ are ignored.
    bool selected = (change->uNewState & LVIS_SELECTED) != 0 && (change->uOldState & LVIS_SELECTED) == 0;
    if (filling_ || !selected) return;
    current_ = change->iItem;
    ShowRow(current_);
}

void CDlgTools::OnClick(NMHDR* nm, LRESULT*) {
    auto* click = reinterpret_cast<NMITEMACTIVATE*>(nm);
    // A click on empty space would drop the selection, so the current row is selected again.
    if (click->iItem < 0) SelectRow(current_);
}

void CDlgTools::OnDoubleClick(NMHDR* nm, LRESULT*) {
    auto* click = reinterpret_cast<NMITEMACTIVATE*>(nm);
    if (IsToolRow(click->iItem)) list_.EditLabel(click->iItem);
}

void CDlgTools::OnBeginLabelEdit(NMHDR* nm, LRESULT* result) {
    auto* info = reinterpret_cast<NMLVDISPINFO*>(nm);
    // Setting *result to 1 refuses editing the end row's label.
    if (!IsToolRow(info->item.iItem)) {
        *result = 1;
        SelectRow(current_);
        return;
    }
    *result = 0;
    // labelEditing_ disables New, Delete and the move buttons until the edit ends.
    labelEditing_ = true;
    UpdateControls();
}

void CDlgTools::OnEndLabelEdit(NMHDR* nm, LRESULT* result) {
    auto* info = reinterpret_cast<NMLVDISPINFO*>(nm);
    int row = info->item.iItem;
    ToolEntry* entry = EntryOf(row);
    labelEditing_ = false;
    *result = 0;
    if (entry == nullptr) {
        UpdateControls();
        return;
    }
    // An id of -1 is treated as a tool not yet named; once named it gets -2, as the comment below
    // says.
    bool isNew = entry->id == static_cast<unsigned>(-1);
    // A null pszText means the edit was cancelled.
    bool changed = info->item.pszText != nullptr && entry->menuText != info->item.pszText;
    if (changed) {
        entry->menuText = info->item.pszText;
        list_.SetItemText(row, 0, entry->menuText);
        SetModified(TRUE);
        if (isNew) {
            entry->id = static_cast<unsigned>(-2);  // named, not in the menu yet
            entry->command.clear();
            entry->arguments.clear();
            entry->directory.clear();
            ShowRow(row);
            if (CWnd* w = GetDlgItem(IDC_COMMAND)) w->SetFocus();
        }
    } else if (isNew) {
        RemoveRow(row);
        SelectRow(std::min(row, EndRow()));
    }
    UpdateControls();
}

void CDlgTools::RemoveRow(int row) {
    ToolEntry* entry = EntryOf(row);
    // filling_ keeps the deletion from running the item-change handlers.
    filling_ = true;
    list_.DeleteItem(row);
    filling_ = false;
    // Entries are matched by pointer; erasing the unique_ptr frees the ToolEntry.
    std::erase_if(tools_, [entry](const auto& t) { return t.get() == entry; });
    // current_ is reset when the current row is removed or lies after it, and the next selection
    // sets it again.
    if (current_ >= row) current_ = -1;
}

void CDlgTools::OnNewTool() {
    if (static_cast<int>(tools_.size()) >= maximum_) return;
    if (dirty_) StoreRow(current_);
    auto entry = std::make_unique<ToolEntry>();
    entry->menuText = Str(IDS_ENTER_MENU_TEXT);
    // The new row goes just before the end row, at index tools_.size(), and tools_ is inserted at
    // the same index to stay in step.
    int row = EndRow();
    filling_ = true;
    list_.InsertItem(row, entry->menuText);
    list_.SetItemData(row, reinterpret_cast<DWORD_PTR>(entry.get()));
    filling_ = false;
    tools_.insert(tools_.begin() + row, std::move(entry));
    SelectRow(row);
    list_.EditLabel(row);
}

void CDlgTools::OnDeleteTool() {
    if (!IsToolRow(current_)) return;
    std::string text = Format(IDS_CONFIRM_DELETE, list_.GetItemText(current_, 0));
    std::string caption = Str(IDS_DELETE_TOOL);
    if (ui::MessageBox(m_hWnd, text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    int row = current_;
    // Pending edits of the row being deleted are dropped rather than stored.
    dirty_ = false;
    RemoveRow(row);
    SetModified(TRUE);
    // After the removal the selection lands on the next tool or the end row, and ShowRow then
    // shows the row it landed on.
    SelectRow(std::min(row, EndRow()));
    ShowRow(current_);
}

// Callers pass only tool rows, since eb and ea are used without a null check.
void CDlgTools::SwapRows(int a, int b) {
    if (dirty_) StoreRow(current_);
    ToolEntry* ea = EntryOf(a);
    ToolEntry* eb = EntryOf(b);
    filling_ = true;
    list_.SetItemText(a, 0, eb->menuText);
    list_.SetItemData(a, reinterpret_cast<DWORD_PTR>(eb));
    list_.SetItemText(b, 0, ea->menuText);
    list_.SetItemData(b, reinterpret_cast<DWORD_PTR>(ea));
    // Row a is deselected under filling_ so its handlers do not store or show it mid-swap.
    list_.SetItemState(a, 0, LVIS_SELECTED | LVIS_FOCUSED);
    filling_ = false;
    std::swap(tools_[static_cast<std::size_t>(a)], tools_[static_cast<std::size_t>(b)]);
    SetModified(TRUE);
    // current_ is cleared so selecting b through the notification sets it to b.
    current_ = -1;
    SelectRow(b);
}

void CDlgTools::OnMoveUp() {
    if (IsToolRow(current_) && current_ > 0) SwapRows(current_, current_ - 1);
}

void CDlgTools::OnMoveDown() {
    if (IsToolRow(current_) && current_ < EndRow() - 1) SwapRows(current_, current_ + 1);
}

void CDlgTools::OnProgram() {
    if (!IsToolRow(current_)) return;
    std::string filter = Str(IDS_PROGRAM_FILTER);
    CFileDialog dialog(TRUE, nullptr, "*.exe", OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST,
                       filter.c_str());
    std::string title = Str(IDS_SELECT_TOOL);
    // The program browser starts in the current Start In folder.
    std::string folder = GetDlgItemText(IDC_START_IN);
    dialog.m_ofn.lpstrTitle = title.c_str();
    dialog.m_ofn.lpstrInitialDir = folder.c_str();
    if (dialog.DoModal() != IDOK) return;
    SetDlgItemText(IDC_COMMAND, dialog.GetPathName());
    dirty_ = true;
}

void CDlgTools::OnFolder() {
    if (!IsToolRow(current_)) return;
    std::string folder;
    if (!BrowseForFolder(this, Str(IDS_SELECT_DIRECTORY), folder)) return;
    SetDlgItemText(IDC_START_IN, folder);
    dirty_ = true;
}

void CDlgTools::OnScript() {
    if (!IsToolRow(current_)) return;
    CAvailableScriptsDlg dialog(fragment_.Scripts(), true);
    if (dialog.DoModal() != kScriptsClose || dialog.m_file == nullptr) return;
    SetDlgItemText(IDC_COMMAND, dialog.m_file->Path() + "::" + dialog.m_script);
    isScript_ = true;
    dirty_ = true;
    SetModified(TRUE);
    UpdateControls();
}

void CDlgTools::OnFieldChange() {
    if (filling_) return;
    dirty_ = true;
    SetModified(TRUE);
}

void CDlgTools::OnCommandMacro() { ShowMacroMenu(IDC_COMMAND_MACRO, IDC_COMMAND); }
void CDlgTools::OnArgumentsMacro() { ShowMacroMenu(IDC_ARGUMENTS_MACRO, IDC_ARGUMENTS); }
void CDlgTools::OnStartInMacro() { ShowMacroMenu(IDC_START_IN_MACRO, IDC_START_IN); }

BOOL CDlgTools::ShowMacroMenu(int button, int edit) {
    // Ten rows (two separators), item ids 16 x (row + 1) + variant.
    struct Row {
        const char* macro;
        unsigned text;
        bool variants;
    };
    static constexpr Row kRows[] = {
        {"FileSel", IDS_MACRO_FILESEL, true},      {"MultiFileSel", IDS_MACRO_MULTIFILESEL, true},
        {nullptr, 0, false},                       {"ProjPath", IDS_MACRO_PROJPATH, true},
        {"TargetDir", IDS_MACRO_TARGETDIR, true},  {"TargetExePath", IDS_MACRO_TARGETEXE, true},
        {nullptr, 0, false},                       {"CurLine", IDS_MACRO_CURLINE, false},
        {"CurCol", IDS_MACRO_CURCOL, false},       {"CurWord", IDS_MACRO_CURWORD, false},
    };
    static constexpr const char* kVariantWords[] = {"", "Drive", "Dir", "Base", "Ext", "Path", "Name"};
    std::vector<std::string> variantTexts;
    {
        // IDS_VARIANTS holds one variant text per line; a trailing newline yields an empty last
        // text.
        std::string all = Str(IDS_VARIANTS);
        std::size_t start = 0;
        while (true) {
            std::size_t end = all.find('\n', start);
            variantTexts.push_back(all.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    MenuRequest request;
    request.owner = m_hWnd;
    for (std::size_t row = 0; row < std::size(kRows); ++row) {
        if (kRows[row].macro == nullptr) continue;
        // Rows without variants get one item at the base id, such as CurLine at 128, which inserts
        // "$(CurLine)".
        UINT base = static_cast<UINT>(16 * (row + 1));
        std::string text = Str(kRows[row].text);
        if (!kRows[row].variants) {
            request.items.push_back({base, text, true});
            continue;
        }
        // The number of variants shown is the smaller of the text lines and the seven variant
        // words.
        for (std::size_t v = 0; v < variantTexts.size() && v < std::size(kVariantWords); ++v) {
            request.items.push_back({base + static_cast<UINT>(v), text + "/" + variantTexts[v], true});
        }
    }
    (void)button;
    UINT chosen = TrackMenu(request);
    // Ids below 16 include 0, returned when the menu is dismissed without a choice.
    if (chosen < 16) return FALSE;
    std::size_t row = chosen / 16 - 1;
    std::size_t variant = chosen % 16;
    if (row >= std::size(kRows) || kRows[row].macro == nullptr || variant >= std::size(kVariantWords)) return FALSE;
    std::string macro = std::string("$") + kVariantWords[variant] + "(" + kRows[row].macro + ")";
    CEdit editControl;
    // The edit control is wrapped only for ReplaceSel, with undo allowed, and detached so the
    // wrapper leaves the control alive.
    if (!editControl.SubclassDlgItem(static_cast<UINT>(edit), this)) return FALSE;
    editControl.ReplaceSel(macro, TRUE);
    editControl.Detach();
    return TRUE;
}

BOOL CDlgTools::OnApply() {
    // Pending edits of the current row are stored before the whole list replaces the fragment's
    // user tools.
    if (dirty_) StoreRow(current_);
    fragment_.ReplaceUserTools(tools_);
    SetModified(FALSE);
    return TRUE;
}

// ---- The Scripts page -----------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CScriptsPage, wb::CIdePropertyPage)
ON_BN_CLICKED(IDC_AUTOLOAD_BROWSE, OnBrowse)
ON_EN_CHANGE(IDC_AUTOLOAD, OnChange)
ON_BN_CLICKED(IDC_RELOAD_ALWAYS, OnChange)
ON_BN_CLICKED(IDC_RELOAD_ASK, OnChange)
ON_BN_CLICKED(IDC_RELOAD_NEVER, OnChange)
END_MESSAGE_MAP()

CScriptsPage::CScriptsPage() : wb::CIdePropertyPage(IDD_SCRIPTS_PAGE) {}

const base::ResourceTable* CScriptsPage::GetResourceTable() const {
    return &toolbelt_obj_resources();
}

void CScriptsPage::DoDataExchange(CDataExchange* pDX) {
    DDX_Text(pDX, IDC_AUTOLOAD, directory_);
    // Radio positions 0, 1 and 2 (always, ask, never) are the reloadPolicy values
    // RunScriptsCommand reads.
    DDX_Radio(pDX, IDC_RELOAD_ALWAYS, policy_);
}

BOOL CScriptsPage::OnInitDialog() {
    ScriptSettings settings = ScriptSettings::Read();
    directory_ = settings.directory;
    policy_ = settings.reloadPolicy;
    // Members are loaded before the base OnInitDialog, and filling_ is held across it so control
    // changes made there do not mark the page modified.
    filling_ = true;
    wb::CIdePropertyPage::OnInitDialog();
    filling_ = false;
    return TRUE;
}

void CScriptsPage::OnBrowse() {
    std::string folder;
    if (!BrowseForFolder(this, Str(IDS_SELECT_SCRIPT_DIR), folder)) return;
    SetDlgItemText(IDC_AUTOLOAD, folder);
    SetModified(TRUE);
}

void CScriptsPage::OnChange() {
    if (!filling_) SetModified(TRUE);
}

BOOL CScriptsPage::OnApply() {
    // A failed exchange returns FALSE and nothing is written.
    if (!UpdateData(TRUE)) return FALSE;
    ScriptSettings settings{directory_, policy_};
    settings.Write();
    SetModified(FALSE);
    return TRUE;
}

}  // namespace zv::toolbelt
