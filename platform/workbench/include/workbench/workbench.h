// The IDE host that plug-ins live in: fragments, menus, command routing and update, the application object
// (profile, text properties, recent files, host interfaces), the host's dialog classes and the host interfaces
// (project, project files, commands, editor, data-set catalog and name service).
//
// A plug-in is a shared library that exports the data `WorkbenchVersion` (two 16-bit words, 2 and 2) and the
// function `InitFragment`. Its fragment, one object derived from CIdeFragment, sets its command and resource
// ranges and calls RegisterFragment from InitFragment. The host (class Host) loads plug-ins, calls the fragment's
// operations in the order the protocol fixes (OnInitFragment, OnCreateMenus, OnCreateDocTemplates), routes every
// command in a fragment's range to it, and asks CanExitFragment / OnExitFragment at shut-down.
//
// Ownership: the application object (CIdeApp) is created by whoever hosts (the `workbench` command, a test) and
// installed with AppScope; plug-ins reach it through AfxGetIdeApp. Host interfaces handed out by
// GetHostInterface carry one reference that the caller gives back with Release; the objects themselves belong to
// the application. Menus are handles owned by their creator (DestroyMenu frees a menu and its pop-ups).
//
// Threads: everything here runs on the host's user-interface thread, as the plug-ins expect; nothing locks.
// Nothing throws across these calls.
#pragma once

#include <ui/dialog.h>
#include <ui/propsheet.h>

#include <base/registry.h>
#include <base/resources.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#define ZV_WB_API [[gnu::visibility("default")]]

namespace zv::workbench {

using ui::BOOL;
using ui::CCmdUI;
using ui::CWnd;
using ui::DWORD;
using ui::INT_PTR;
using ui::UINT;
using ui::UINT_PTR;
using ui::WORD;
#ifndef TRUE
using ui::FALSE;
using ui::TRUE;
#endif

// ---- Interface identifiers and the reference-counted interface root -----------------------------------------

struct IID {
    std::uint32_t d1 = 0;
    std::uint16_t d2 = 0;
    std::uint16_t d3 = 0;
    std::uint8_t d4[8] = {};
};
ZV_WB_API bool operator==(const IID& a, const IID& b);
ZV_WB_API bool operator<(const IID& a, const IID& b);
using REFIID = const IID&;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
ZV_WB_API std::string IIDToString(REFIID iid);
// The identifier written that way (braces optional, any case); nullopt when malformed.
ZV_WB_API std::optional<IID> IIDFromString(std::string_view text);

using HRESULT = std::int32_t;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
inline constexpr bool FAILED(HRESULT hr) { return hr < 0; }

class ZV_WB_API IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
    virtual unsigned long AddRef() = 0;
    virtual unsigned long Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

// ---- Host interfaces ------------------------------------------------------------------------------------------

// {4DD402DC-F62D-11D1-BE97-00A0C906780D}
ZV_WB_API extern const IID IID_IIdeProject;
// {352B4740-AF69-11D0-9695-0000C0ACBFAD}
ZV_WB_API extern const IID IID_IIdeProjectFiles;
// The host's command service (create a project, project and target folders).
ZV_WB_API extern const IID IID_IIdeCommands;
// The host's editor (open a file at a line).
ZV_WB_API extern const IID IID_IIdeEditor;
// {FA9C6020-9304-11D1-B20F-0000C0B81AA6}: the data-set catalog.
ZV_WB_API extern const IID IID_IIdeCatalog;
// {8C44ACF0-6D8B-11D1-B1F3-0000C0B81AA6}: the data-set name service.
ZV_WB_API extern const IID IID_IIdeNameService;

class ZV_WB_API IIdeProject : public IUnknown {
public:
    virtual BOOL IsProjectOpen() = 0;
};

class ZV_WB_API IIdeProjectFiles : public IUnknown {
public:
    // Adds a file to the open project; `added` (may be null) is set non-zero when it was not in it yet.
    virtual HRESULT AddFile(const char* path, long* added) = 0;
};

class ZV_WB_API IIdeCommands : public IUnknown {
public:
    // Runs a host command by number; 4 creates a project (S_OK when one is open afterwards).
    virtual HRESULT ExecuteCommand(long command) = 0;
    // The project's folder and its build target folder into buffer (size bytes, terminated); "" without a project.
    virtual HRESULT GetProjectDirectory(char* buffer, long size) = 0;
    virtual HRESULT GetTargetDirectory(char* buffer, long size) = 0;
};

class ZV_WB_API IIdeEditor : public IUnknown {
public:
    virtual HRESULT OpenFileAt(const char* path, long flags, long line, long column) = 0;
};

// One entry of the data-set catalog: the data set's DS name and the PC file that holds its data, its DSORG and
// RECFM codes, record lengths, character set and record-layout file.
struct CatalogRecord {
    std::string dsName;
    std::string pcFilename;
    std::string layoutFilename;
    int dsorg = 0;
    int recfm = 0;
    int lrecl = 0;
    int minLength = 0;
    int maxLength = 0;
    int charSetFlag = 0;  // 0 ASCII, 1 EBCDIC
};

// The catalog's request record, as clients exchange it: fixed fields, then a text area up to the end of the
// record. Texts are blank-padded; numbers are big-endian; text positions in the area count from 1.
namespace catalog_record {
inline constexpr std::size_t kDSName = 0, kDSNameSize = 44, kPCName = 52, kPCNameSize = 260, kOne = 312,
                             kRecFm = 319, kDSOrg = 323, kCharSet = 327, kLayoutStart = 440, kLayoutLen = 444,
                             kTextStart = 448, kTextLen = 452, kLRecL = 468, kMax = 470, kMin = 472, kUsed = 474,
                             kText = 476;
}  // namespace catalog_record

// The catalog: entries by DS name, each lockable for update. Requests answer 0 when done, 4 when the entry
// exists already (insert) and 8 when it does not exist or is locked already (an entry that does not exist is
// not locked).
class ZV_WB_API IIdeCatalog : public IUnknown {
public:
    // Makes a request record (`size` bytes) ready for use: blanks every text field and the text area and zeroes
    // every number. A record shorter than the fixed fields is left alone.
    virtual void PrepareRecord(std::uint8_t* record, std::size_t size) = 0;
    // Makes a prepared record ready for a write: an empty text area, its first text at position 1.
    virtual void PrepareWrite(std::uint8_t* record, std::size_t size) = 0;
    // The caller's client number, asked once when the catalog is obtained: 1 for the first, then counting up.
    virtual std::uint32_t Attach() = 0;
    virtual int Get(const std::string& dsName, CatalogRecord& out) = 0;
    virtual int Lock(const std::string& dsName, CatalogRecord& out) = 0;
    // Adds an entry; with `choosePcName` the catalog picks the PC file name (written back into `record`).
    virtual int Insert(CatalogRecord& record, bool choosePcName) = 0;
    virtual int Replace(const CatalogRecord& record) = 0;
    virtual int Unlock(const std::string& dsName) = 0;
};

// The name service: looks entries up by DS name or PC file name, normalises names and names codes.
class ZV_WB_API IIdeNameService : public IUnknown {
public:
    // kind 0: by DS name, 1: by PC file name.
    virtual BOOL Lookup(int kind, const std::string& name, CatalogRecord* out) = 0;
    // kind 0: a PC file name, 1: a DS name (DS names are upper-cased).
    virtual void Normalise(int kind, std::string& name) = 0;
    // kind 0: DSORG code, 1: RECFM code; FALSE when the code has no text.
    virtual BOOL CodeToText(int kind, int code, std::string& text) = 0;
};

// ---- Menus ----------------------------------------------------------------------------------------------------
//
// Menus as data: a menu is an ordered list of items (a command with its text, a pop-up with its own menu, or a
// separator), named by an HMENU handle the model checks on every call (a stale or foreign handle fails).

struct HMENU__;
using HMENU = HMENU__*;

inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_CHECKED = 0x0008;
inline constexpr UINT MF_POPUP = 0x0010;
inline constexpr UINT MF_BYPOSITION = 0x0400;
inline constexpr UINT MF_SEPARATOR = 0x0800;

ZV_WB_API HMENU CreateMenu();
ZV_WB_API HMENU CreatePopupMenu();
ZV_WB_API BOOL IsMenu(HMENU menu);
// Frees the menu and every pop-up in it.
ZV_WB_API BOOL DestroyMenu(HMENU menu);
// -1 for a bad handle.
ZV_WB_API int GetMenuItemCount(HMENU menu);
// The item's text into buffer (at most size - 1 characters, terminated); the length copied, 0 when none.
ZV_WB_API int GetMenuString(HMENU menu, UINT item, char* buffer, int size, UINT flags);
ZV_WB_API std::string GetMenuString(HMENU menu, UINT item, UINT flags);
// The pop-up at a position, nullptr when that item is not one.
ZV_WB_API HMENU GetSubMenu(HMENU menu, int position);
// The command id at a position: 0 for a separator, 0xFFFFFFFF for a pop-up or a bad position.
ZV_WB_API UINT GetMenuItemID(HMENU menu, int position);
// MF_ flags of the item, 0xFFFFFFFF when there is none.
ZV_WB_API UINT GetMenuState(HMENU menu, UINT item, UINT flags);
// Adds an item: with MF_POPUP `idOrPopup` is the pop-up's HMENU (the menu takes it over), with MF_SEPARATOR
// nothing else is used, otherwise it is the command id.
ZV_WB_API BOOL AppendMenu(HMENU menu, UINT flags, UINT_PTR idOrPopup, const char* text);
// Inserts before the item `position` names (by position or by command); past the end appends.
ZV_WB_API BOOL InsertMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char* text);
ZV_WB_API BOOL ModifyMenu(HMENU menu, UINT position, UINT flags, UINT_PTR idOrPopup, const char* text);
// Removes an item; DeleteMenu also destroys its pop-up, RemoveMenu leaves the pop-up to the caller.
ZV_WB_API BOOL DeleteMenu(HMENU menu, UINT position, UINT flags);
ZV_WB_API BOOL RemoveMenu(HMENU menu, UINT position, UINT flags);
// The previous state (MF_GRAYED / MF_DISABLED bits), 0xFFFFFFFF when there is no such item.
ZV_WB_API UINT EnableMenuItem(HMENU menu, UINT item, UINT flags);
ZV_WB_API UINT CheckMenuItem(HMENU menu, UINT item, UINT flags);

// The position of the first item whose text equals `text` without regard to case, -1 when none.
ZV_WB_API int FindMenuItem(HMENU menu, std::string_view text);
// The menu and position of the command `id` anywhere below `menu`; false when it is not there.
ZV_WB_API bool FindMenuCommand(HMENU menu, UINT id, HMENU& owner, int& position);
// A readable outline of a menu, one item a line, pop-ups indented ("&Tools\n  &DataTools\n    &Convert... =35600").
ZV_WB_API std::string DescribeMenu(HMENU menu);

// The class library's thin menu object over a handle.
class ZV_WB_API CMenu {
public:
    CMenu() = default;
    ~CMenu();
    CMenu(const CMenu&) = delete;
    CMenu& operator=(const CMenu&) = delete;

    HMENU m_hMenu = nullptr;
    HMENU GetSafeHmenu() const { return m_hMenu; }
    BOOL CreateMenu();
    BOOL CreatePopupMenu();
    BOOL Attach(HMENU menu);
    HMENU Detach();
    BOOL DestroyMenu();
    int GetMenuItemCount() const;
    UINT GetMenuItemID(int position) const;
    int GetMenuString(UINT item, std::string& text, UINT flags) const;
    HMENU GetSubMenu(int position) const;
    BOOL AppendMenu(UINT flags, UINT_PTR idOrPopup = 0, const char* text = nullptr);
    BOOL InsertMenu(UINT position, UINT flags, UINT_PTR idOrPopup = 0, const char* text = nullptr);
    BOOL ModifyMenu(UINT position, UINT flags, UINT_PTR idOrPopup = 0, const char* text = nullptr);
    BOOL DeleteMenu(UINT position, UINT flags);
    BOOL RemoveMenu(UINT position, UINT flags);
    UINT EnableMenuItem(UINT item, UINT flags);
    UINT GetMenuState(UINT item, UINT flags) const;
};

// ---- Fragments ------------------------------------------------------------------------------------------------

class CIdePropertySheet;

// The host's message record for PreTranslateMessage.
struct MSG {
    ui::HWND hwnd = nullptr;
    UINT message = 0;
    ui::WPARAM wParam = 0;
    ui::LPARAM lParam = 0;
};

// A text property of the IDE asked for by name ("MultiFileSel", "FileName", ...): the caller sets the name and
// the multiple flag; the host fills the values (element 0 when one value is asked for).
struct GETPROPTEXTVAL {
    const char* pszName = nullptr;
    int bMultiple = 1;
    std::vector<std::string> strValues;
};

// One plug-in's fragment. Its own data starts with a reserved word and the plug-in's module handle.
class ZV_WB_API CIdeFragment : public ui::CCmdTarget {
public:
    CIdeFragment();
    ~CIdeFragment() override;

    std::uint32_t m_dwReserved = 0;
    const void* m_hInstance = nullptr;

    // The command ids and resource ids reserved for this plug-in (inclusive ranges).
    void SetCommandRange(UINT first, UINT last);
    void SetResourceRange(UINT first, UINT last);
    UINT GetFirstCommand() const { return m_nFirstCommand; }
    UINT GetLastCommand() const { return m_nLastCommand; }
    UINT GetFirstResource() const { return m_nFirstResource; }
    UINT GetLastResource() const { return m_nLastResource; }
    bool OwnsCommand(UINT id) const { return id >= m_nFirstCommand && id <= m_nLastCommand && m_nLastCommand; }

    // The protocol's operations, in slot order, with the host's defaults.
    virtual BOOL OnInitFragment();                               // TRUE
    virtual void OnExitFragment();                               // nothing
    virtual BOOL CanExitFragment();                              // TRUE
    virtual BOOL OnQueryFragment(long value);                    // TRUE
    virtual BOOL OnCreateMenus(HMENU menuBar);                   // TRUE, adds nothing
    virtual BOOL OnCreateDocTemplates();                         // TRUE, registers nothing
    virtual void OnAddOptionsPages(CIdePropertySheet* sheet);    // adds nothing
    virtual void OnRequestVersion(char* buffer, int size);       // "" (terminated when size > 0)
    virtual void OnRequestCmdHelp(UINT id, char* buffer);        // leaves the buffer
    virtual int OnIdle(long count);                              // 0: no more idle work
    virtual int PreTranslateMessage(MSG* msg);                   // 0: not handled
    virtual int GetTextPropValue(GETPROPTEXTVAL* prop);          // 0: no such property
    virtual void OnFragmentMessage(UINT message, UINT wParam, long lParam);

protected:
    DECLARE_MESSAGE_MAP()

private:
    UINT m_nFirstCommand = 0, m_nLastCommand = 0;
    UINT m_nFirstResource = 0, m_nLastResource = 0;
};

// Called by a plug-in's InitFragment: hands its fragment to the host that is loading it. FALSE when no host is
// loading a plug-in, the fragment is null or already registered, or its command or resource range overlaps a
// fragment registered before.
ZV_WB_API BOOL RegisterFragment(CIdeFragment* fragment);

// The names a plug-in exports.
inline constexpr const char* kVersionExport = "WorkbenchVersion";
inline constexpr const char* kInitExport = "InitFragment";
inline constexpr WORD kWorkbenchVersionMajor = 2;
inline constexpr WORD kWorkbenchVersionMinor = 2;
using InitFragmentFn = int (*)();

// ---- Documents, dialogs, sheets -------------------------------------------------------------------------------

// A document kind a plug-in registers: its resource id, the file extension it opens ("gs") and how to open one.
class ZV_WB_API CIdeMultiDocTemplate {
public:
    using OpenFn = std::function<BOOL(const std::string& path)>;
    CIdeMultiDocTemplate(UINT nIDResource, std::string extension, CIdeFragment* fragment, OpenFn open);
    UINT GetResourceId() const { return m_nIDResource; }
    const std::string& GetExtension() const { return m_extension; }
    CIdeFragment* GetFragment() const { return m_pFragment; }
    BOOL OpenDocumentFile(const std::string& path) const;

private:
    UINT m_nIDResource;
    std::string m_extension;
    CIdeFragment* m_pFragment;
    OpenFn m_open;
};

// A dialog of a plug-in: its template comes from the plug-in's own resource table, and it has a help context.
class ZV_WB_API CIdeDialog : public ui::CDialog {
public:
    CIdeDialog(UINT nIDTemplate, CWnd* pParent = nullptr, UINT helpId = 0);
    // The plug-in's resources (GetResourceTable answers it); nullptr searches every registered table.
    virtual const base::ResourceTable* GetResourceHandle() const { return nullptr; }
    const base::ResourceTable* GetResourceTable() const override { return GetResourceHandle(); }
    UINT GetHelpID() const { return m_nHelpId; }
    void SetHelpID(UINT id) { m_nHelpId = id; }

private:
    UINT m_nHelpId;
};

class ZV_WB_API CIdePropertyPage : public ui::CPropertyPage {
public:
    explicit CIdePropertyPage(UINT nIDTemplate, UINT nIDCaption = 0, UINT helpId = 0);
    virtual UINT GetHelpID() const { return m_nHelpId; }
    // A page that does not take part in Apply (the host shows no Apply for it).
    void SetNoApply(BOOL on = ui::TRUE) { m_bNoApply = on; }
    BOOL IsNoApply() const { return m_bNoApply; }

private:
    UINT m_nHelpId;
    BOOL m_bNoApply = ui::FALSE;
};

class ZV_WB_API CIdePropertySheet : public ui::CPropertySheet {
public:
    explicit CIdePropertySheet(std::string_view caption = {}, CWnd* pParent = nullptr, UINT iSelectPage = 0);
    ~CIdePropertySheet() override;
    // Adds a page the sheet owns (the options sheet's pages are allocated by plug-ins and freed by the host).
    void AddOwnedPage(std::unique_ptr<ui::CPropertyPage> page);

private:
    std::vector<std::unique_ptr<ui::CPropertyPage>> owned_;
};

// Creates a folder and every missing folder above it; TRUE when it exists afterwards.
ZV_WB_API BOOL IdeCreateDirectoryPath(const char* path);

// ---- The application object -----------------------------------------------------------------------------------

// The host application as plug-ins see it. Its state is data the hosting code sets (tests, the `workbench`
// command); every operation is virtual so a test may stand in for one.
class ZV_WB_API CIdeApp {
public:
    CIdeApp();
    virtual ~CIdeApp();
    CIdeApp(const CIdeApp&) = delete;
    CIdeApp& operator=(const CIdeApp&) = delete;

    // -- profile: an INI file (base/profile.h); "workbench.ini" unless SetProfileFile names another.
    void SetProfileFile(std::string path) { m_profileFile = std::move(path); }
    const std::string& GetProfileFile() const { return m_profileFile; }
    virtual UINT GetProfileInt(const char* section, const char* entry, int defaultValue);
    virtual std::string GetProfileString(const char* section, const char* entry, const char* defaultValue = nullptr);
    virtual BOOL WriteProfileInt(const char* section, const char* entry, int value);
    virtual BOOL WriteProfileString(const char* section, const char* entry, const char* value);
    // The registry key and profile names of the application.
    std::string m_pszRegistryKey = "ZV";
    std::string m_pszProfileName = "Workbench";
    std::string m_pszAppName = "Workbench";

    // -- text properties of the IDE ("MultiFileSel" ...), set by the hosting code.
    void SetPropText(const std::string& name, std::vector<std::string> values);
    // Fills prop->strValues; FALSE when the property is unknown (a fragment may still answer it).
    virtual BOOL GetPropTextValue(GETPROPTEXTVAL* prop);

    // -- the host's EBCDIC mode (the default character set of data files).
    void SetEbcdicMode(BOOL on) { m_bEbcdic = on; }
    virtual BOOL IsEbcdicMode() const { return m_bEbcdic; }

    // -- recent files, most recent first, at most 16.
    virtual void AddToRecentFileList(const std::string& path);
    const std::vector<std::string>& GetRecentFiles() const { return m_recent; }

    // -- host interfaces by identifier: S_OK with one reference in *out, else E_NOINTERFACE and null.
    virtual HRESULT GetHostInterface(REFIID iid, void** out);
    // Offers an interface (nullptr withdraws it); the object must outlive the application or be withdrawn.
    void SetHostInterface(REFIID iid, IUnknown* object);

    // -- the machine-wide settings key of a section (HKEY_LOCAL_MACHINE\Software\<key>\<profile>\<section>),
    // opened for reading and writing and created when missing; nullptr when the registry refuses. The caller
    // closes it.
    virtual base::HKEY GetMachineSectionKey(const char* section);

    // -- automation objects that scripts may name.
    void AddAutoObject(const std::string& name, IUnknown* object);
    virtual int GetAutoObjectCount() const;
    virtual std::string GetAutoObjectName(int index) const;
    // A key for the object (an identifier GetHostInterface answers), nullopt when there is none.
    virtual std::optional<IID> GetAutoObjectByName(const std::string& name) const;

    // -- document templates (owned by the application from here on).
    virtual void AddDocTemplate(std::unique_ptr<CIdeMultiDocTemplate> tpl);
    const std::vector<std::unique_ptr<CIdeMultiDocTemplate>>& GetDocTemplates() const { return m_templates; }

    // -- the main window (for message boxes), none by default.
    CWnd* m_pMainWnd = nullptr;

private:
    std::string m_profileFile = "workbench.ini";
    std::map<std::string, std::vector<std::string>> m_props;
    BOOL m_bEbcdic = ui::FALSE;
    std::vector<std::string> m_recent;
    std::map<IID, IUnknown*> m_interfaces;
    std::vector<std::pair<std::string, IID>> m_autoObjects;
    std::vector<std::unique_ptr<CIdeMultiDocTemplate>> m_templates;
};

// The running application (nullptr outside a host).
ZV_WB_API CIdeApp* AfxGetIdeApp();

// Installs an application for the life of the scope (the previous one comes back afterwards).
class ZV_WB_API AppScope {
public:
    explicit AppScope(CIdeApp& app);
    ~AppScope();
    AppScope(const AppScope&) = delete;
    AppScope& operator=(const AppScope&) = delete;

private:
    CIdeApp* previous_;
};

// ---- Stock host interfaces --------------------------------------------------------------------------------------

// A reference count for objects that belong to the application: AddRef and Release count (tests check that
// every reference handed out came back), and the object lives on at zero.
template <class First, class... Rest>
class HostObject : public First, public Rest... {
public:
    // The object as the application's table of interfaces holds it (SetHostInterface).
    IUnknown* AsUnknown() { return static_cast<First*>(this); }
    unsigned long AddRef() override { return ++refs_; }
    unsigned long Release() override { return refs_ ? --refs_ : 0; }
    unsigned long References() const { return refs_; }

private:
    unsigned long refs_ = 0;
};

// The project: open or not, its folder and the files added to it. With a list file, every added file is
// appended to it as a line (so a command-line run leaves a record); the list is read back when set.
class ZV_WB_API Project : public HostObject<IIdeProject, IIdeProjectFiles, IIdeCommands> {
public:
    Project() = default;
    HRESULT QueryInterface(REFIID iid, void** out) override;
    BOOL IsProjectOpen() override { return m_bOpen; }
    HRESULT AddFile(const char* path, long* added) override;
    HRESULT ExecuteCommand(long command) override;
    HRESULT GetProjectDirectory(char* buffer, long size) override;
    HRESULT GetTargetDirectory(char* buffer, long size) override;

    // Opens the project in `folder`; with `listFile`, the file list lives there (created when missing).
    bool Open(const std::string& folder, const std::string& listFile = {});
    void Close() { m_bOpen = ui::FALSE; }
    const std::vector<std::string>& Files() const { return m_files; }
    std::string m_targetDirectory;  // "" means the project folder

private:
    BOOL m_bOpen = ui::FALSE;
    std::string m_folder, m_listFile;
    std::vector<std::string> m_files;
};

// The editor: remembers what was opened.
class ZV_WB_API Editor : public HostObject<IIdeEditor> {
public:
    struct Opened {
        std::string path;
        long line = 0, column = 0;
    };
    HRESULT QueryInterface(REFIID iid, void** out) override;
    HRESULT OpenFileAt(const char* path, long flags, long line, long column) override;
    const std::vector<Opened>& OpenedFiles() const { return m_opened; }

private:
    std::vector<Opened> m_opened;
};

// The data-set catalog and its name service, kept in a text file (docs/workbench.md) and saved on every change.
// DS names are upper-cased; PC file names compare as given. DSORG and RECFM codes have the texts of the table in
// the source.
class ZV_WB_API Catalog : public HostObject<IIdeCatalog, IIdeNameService> {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override;
    int Get(const std::string& dsName, CatalogRecord& out) override;
    int Lock(const std::string& dsName, CatalogRecord& out) override;
    int Insert(CatalogRecord& record, bool choosePcName) override;
    int Replace(const CatalogRecord& record) override;
    int Unlock(const std::string& dsName) override;
    void PrepareRecord(std::uint8_t* record, std::size_t size) override;
    void PrepareWrite(std::uint8_t* record, std::size_t size) override;
    std::uint32_t Attach() override { return ++m_clients; }
    BOOL Lookup(int kind, const std::string& name, CatalogRecord* out) override;
    void Normalise(int kind, std::string& name) override;
    BOOL CodeToText(int kind, int code, std::string& text) override;

    // Reads a catalog file (missing: an empty catalog kept there); false with a reason when it is malformed.
    bool Load(const std::string& path, std::string& error);
    bool Save(std::string& error) const;
    const std::vector<CatalogRecord>& Records() const { return m_records; }
    // Folder in which ALLC places PC files it names ("" = the catalog file's folder).
    std::string m_pcFolder;

private:
    CatalogRecord* Find(const std::string& dsName);
    std::vector<CatalogRecord> m_records;
    std::vector<std::string> m_locked;
    std::string m_path;
    std::uint32_t m_clients = 0;
};

// The automation object scripts reach as "IDE" (Register offers it under that name): IDE.Show text shows a
// message box with the text (the application's caption, OK); IDE.Prop(name) gives the first value of the IDE text
// property of that name ("FileSel", "CurLine", ...), "" when it has none. Member names ignore case.
class ZV_WB_API IdeObject : public HostObject<IUnknown> {
public:
    static constexpr const char* kName = "IDE";
    IdeObject();
    ~IdeObject();
    IdeObject(const IdeObject&) = delete;
    IdeObject& operator=(const IdeObject&) = delete;
    // Offers the object to the application's scripts; it must outlive the application's use of it.
    void Register(CIdeApp& app);
    // The key it is handed out under and the dispatch interface id (with the scripting interface).
    HRESULT QueryInterface(REFIID iid, void** out) override;

private:
    struct Dispatch;
    std::unique_ptr<Dispatch> dispatch_;
    IID key_;
};

// ---- The host -------------------------------------------------------------------------------------------------

// A loaded plug-in and its fragment.
struct Plugin {
    std::string path;
    void* module = nullptr;  // dlopen handle
    CIdeFragment* fragment = nullptr;
};

// Loads plug-ins, keeps the menu bar and routes commands. One Host at a time may be loading (RegisterFragment
// goes to it); several may exist.
class ZV_WB_API Host {
public:
    // The menu bar starts as "&File", "&Edit", "&View", "&Tools" (holding "&DataTools"), "&Window", "&Help".
    explicit Host(CIdeApp& app);
    ~Host();  // shuts down what is still loaded
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // dlopen, check WorkbenchVersion (2, 2), InitFragment, which must register exactly one fragment, then
    // OnInitFragment, OnCreateMenus (the menu bar) and OnCreateDocTemplates. On failure the plug-in is unloaded
    // and `error` says why.
    bool Load(const std::string& path, std::string& error);
    // The same for a fragment linked into the program (tests): no module is loaded.
    bool Attach(CIdeFragment& fragment, const std::function<int()>& initFragment, std::string& error);

    HMENU MenuBar() const { return menuBar_; }
    const std::vector<Plugin>& Plugins() const { return plugins_; }
    // The fragment whose command range holds id, nullptr when none.
    CIdeFragment* FragmentFor(UINT id) const;

    // Asks the owning fragment to update command id; the menu item (when the command is on the menu bar)
    // takes the text, enabled and check state. FALSE when no fragment handles the update.
    BOOL UpdateCommand(UINT id, CCmdUI& state);
    // Updates the command, then runs it when enabled. FALSE (with a reason) when no fragment owns it, the
    // update disabled it, or no handler took it.
    BOOL RunCommand(UINT id, std::string& error);
    // Every fragment's OnIdle until all answer 0 (bounded); the number of rounds.
    int Idle();
    // Every fragment's OnAddOptionsPages on this sheet.
    void AddOptionsPages(CIdePropertySheet& sheet);

    // TRUE when every fragment's CanExitFragment agrees.
    BOOL CanExit();
    // OnExitFragment on each fragment, then unloads the plug-ins (last loaded first).
    void Shutdown();

    // The application this host serves.
    CIdeApp& App() const { return app_; }

private:
    bool Init(Plugin plugin, const std::function<int()>& initFragment, std::string& error);
    CIdeApp& app_;
    HMENU menuBar_ = nullptr;
    std::vector<Plugin> plugins_;
};

}  // namespace zv::workbench
