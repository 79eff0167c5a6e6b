// The modal driver: whoever plays the user while a dialog, message box or file dialog is up.
//
// Each thread has at most one driver (installed with ModalDriverScope). DoModal asks it to run a dialog until
// EndDialog; message boxes, file dialogs and folder pickers ask it for their answer. Two drivers exist: the
// scripted driver of script.h (tests build its steps in code; command-line hosts read them from an answers file,
// answers.h). Without a driver, a dialog returns -1, a message box 0 and a file dialog IDCANCEL, the platform's
// results when no user interface can be shown.
#pragma once

#include <ui/window.h>

#include <string>
#include <vector>

namespace zv::ui {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = MB_OK;
};

struct FileDialogRequest {
    bool open = true;  // an Open dialog; otherwise Save As
    std::string title;
    std::string defaultExtension;
    std::string initialName;
    std::string initialDir;
    std::string filter;  // "Text (*.txt)|*.txt|All Files (*.*)|*.*||"
    DWORD flags = 0;
};

// The path a file dialog returns for `path`: with the default extension added when its last component has none
// ("browsed" and "dat" or ".dat" give "browsed.dat": a leading dot of the extension is the separator, never
// doubled). The one rule for the dialog and for the drivers that check an answer against its flags.
ZV_UI_API std::string WithDefaultExtension(const std::string& path, std::string_view defaultExtension);

struct FolderRequest {
    HWND owner = nullptr;
    std::string title;
};

// A popup menu shown for a choice (the menu itself belongs to whoever builds it): its commands, each with the
// path of item texts that leads to it ("Current File (single)/Base").
struct MenuRequest {
    struct Item {
        UINT id = 0;
        std::string path;
        bool enabled = true;
    };
    HWND owner = nullptr;
    std::vector<Item> items;
};

class ZV_UI_API IModalDriver {
public:
    virtual ~IModalDriver() = default;
    // Plays the user on dialog (already initialised) until it has ended. A driver that cannot go on must end it
    // (EndDialog with IDCANCEL) before returning.
    virtual void RunModal(CWnd& dialog) = 0;
    // The button the user pressed (IDOK, IDYES, ...).
    virtual int MessageBox(const MessageBoxRequest& request) = 0;
    // TRUE with the chosen path, FALSE for Cancel.
    virtual bool ChooseFile(const FileDialogRequest& request, std::string& path) = 0;
    virtual bool ChooseFolder(const FolderRequest& request, std::string& path) = 0;
    // The command id chosen from a popup menu, 0 when it is dismissed.
    virtual UINT ChooseMenuItem(const MenuRequest& request) = 0;
};

ZV_UI_API IModalDriver* GetModalDriver();

// Installs a driver for this thread for the life of the scope (the previous one comes back afterwards).
class ZV_UI_API ModalDriverScope {
public:
    explicit ModalDriverScope(IModalDriver& driver);
    ~ModalDriverScope();
    ModalDriverScope(const ModalDriverScope&) = delete;
    ModalDriverScope& operator=(const ModalDriverScope&) = delete;

private:
    IModalDriver* previous_;
};

// The caption of message boxes that name none (the application's title).
ZV_UI_API void SetAppTitle(std::string_view title);
ZV_UI_API std::string GetAppTitle();

ZV_UI_API int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type);
ZV_UI_API int AfxMessageBox(std::string_view text, UINT type = MB_OK, UINT helpId = 0);

// The fields of the platform's open-file record that dialog code sets before DoModal.
struct OPENFILENAME {
    DWORD Flags = 0;
    const char* lpstrTitle = nullptr;
    const char* lpstrInitialDir = nullptr;
};

class ZV_UI_API CFileDialog {
public:
    CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt = nullptr, LPCTSTR lpszFileName = nullptr,
                DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, LPCTSTR lpszFilter = nullptr,
                CWnd* pParentWnd = nullptr);
    virtual ~CFileDialog() = default;

    // IDOK with the chosen path, IDCANCEL otherwise. The default extension is added to a name that has none;
    // OFN_FILEMUSTEXIST and OFN_PATHMUSTEXIST are enforced (a driver answer that breaks them is refused).
    virtual INT_PTR DoModal();
    std::string GetPathName() const { return path_; }
    std::string GetFileName() const;   // the last component
    std::string GetFileExt() const;    // without the dot
    std::string GetFileTitle() const;  // the last component without its extension

    OPENFILENAME m_ofn;

private:
    bool open_;
    std::string defExt_, initialName_, filter_, path_;
};

// Help: there is no help viewer here, so a request to open a help file is recorded (process-wide, in order) for
// whoever wants to know what the user asked for; the platform's result TRUE.
inline constexpr UINT HELP_CONTEXT = 0x0001;
struct HelpRequest {
    std::string file;
    UINT command = 0;
    DWORD_PTR data = 0;  // the context for HELP_CONTEXT
};
ZV_UI_API BOOL WinHelp(HWND owner, LPCTSTR file, UINT command, DWORD_PTR data);
ZV_UI_API std::vector<HelpRequest> GetHelpRequests();
ZV_UI_API void ClearHelpRequests();

// Shows a popup menu through the driver; the chosen command id, 0 when dismissed or without a driver.
ZV_UI_API UINT TrackMenu(const MenuRequest& request);

// The folder picker; TRUE with the chosen folder.
ZV_UI_API BOOL BrowseForFolder(CWnd* owner, std::string_view title, std::string& folder);

}  // namespace zv::ui
