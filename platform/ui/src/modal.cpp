// The per-thread modal driver, message boxes, and the file and folder dialogs that ask it.
#include "window_impl.h"

#include <ui/modal.h>

#include <cerrno>
#include <mutex>
#include <sys/stat.h>

namespace zv::ui {

namespace {

// Returns a reference to a thread_local pointer, so each thread has its own driver and assigning
// through the reference changes only the calling thread's; null means this thread has no user
// interface and every modal call below returns its failure or cancel result.
IModalDriver*& CurrentDriver() {
    thread_local IModalDriver* driver = nullptr;
    return driver;
}

// One title shared by all threads; the mutex guards the string because SetAppTitle and GetAppTitle
// may run on different threads.
struct Title {
    std::mutex mutex;
    std::string text;
};

Title& AppTitle() {
    static Title t;
    return t;
}

// A failed stat counts as absent; with wantDirectory the entry must be a directory, otherwise an
// entry of any kind, a directory included, counts as present.
bool Exists(const std::string& path, bool wantDirectory) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return false;
    return wantDirectory ? S_ISDIR(st.st_mode) : true;
}

struct HelpLog {
    std::mutex mutex;
    std::vector<HelpRequest> requests;
};

HelpLog& Help() {
    static HelpLog log;
    return log;
}

}  // namespace

// Help is recorded rather than shown: a null file name is logged as an empty string, the call
// always reports success, and requests pile up until ClearHelpRequests.
BOOL WinHelp(HWND, LPCTSTR file, UINT command, DWORD_PTR data) {
    std::lock_guard lock(Help().mutex);
    Help().requests.push_back({file != nullptr ? file : "", command, data});
    return TRUE;
}

// Returns a copy made under the lock, so the caller can read it while other threads keep logging.
std::vector<HelpRequest> GetHelpRequests() {
    std::lock_guard lock(Help().mutex);
    return Help().requests;
}

void ClearHelpRequests() {
    std::lock_guard lock(Help().mutex);
    Help().requests.clear();
}

IModalDriver* GetModalDriver() { return CurrentDriver(); }

// The previous driver is saved and put back by the destructor, so scopes nest; because the pointer
// is thread_local, the scope must end on the thread that created it.
ModalDriverScope::ModalDriverScope(IModalDriver& driver) : previous_(CurrentDriver()) { CurrentDriver() = &driver; }

ModalDriverScope::~ModalDriverScope() { CurrentDriver() = previous_; }

void SetAppTitle(std::string_view title) {
    std::lock_guard lock(AppTitle().mutex);
    AppTitle().text = title;
}

std::string GetAppTitle() {
    std::lock_guard lock(AppTitle().mutex);
    // Until the host names itself, the program's name serves, as the platform's default title does.
    return AppTitle().text.empty() ? std::string(program_invocation_short_name) : AppTitle().text;
}

// A null caption becomes "Error" and a null text becomes empty; the result is whatever the driver
// returns.
int MessageBox(HWND owner, LPCTSTR text, LPCTSTR caption, UINT type) {
    IModalDriver* d = CurrentDriver();
    if (d == nullptr) return 0;  // no user interface: the platform's failure result
    MessageBoxRequest r;
    r.owner = owner;
    r.text = text != nullptr ? text : "";
    r.caption = caption != nullptr ? caption : "Error";
    r.type = type;
    return d->MessageBox(r);
}

// The text is copied to get a terminated string; the third argument is ignored, the focused window
// becomes the owner and the application title becomes the caption.
int AfxMessageBox(std::string_view text, UINT type, UINT) {
    std::string t(text);
    return MessageBox(GetFocus(), t.c_str(), GetAppTitle().c_str(), type);
}

// Only the last path component is tested for a dot: "a.b/report" with ".txt" gives
// "a.b/report.txt", "report.csv" stays as it is, and "dir/" (empty name) stays as it is; a leading
// dot on the extension is dropped, so "txt" and ".txt" behave the same.
std::string WithDefaultExtension(const std::string& path, std::string_view defaultExtension) {
    if (!defaultExtension.empty() && defaultExtension.front() == '.') defaultExtension.remove_prefix(1);
    const std::size_t slash = path.find_last_of("/\\");
    const std::string_view name = std::string_view(path).substr(slash == std::string::npos ? 0 : slash + 1);
    if (defaultExtension.empty() || name.empty() || name.find('.') != std::string_view::npos) return path;
    return path + "." + std::string(defaultExtension);
}

CFileDialog::CFileDialog(BOOL bOpenFileDialog, LPCTSTR lpszDefExt, LPCTSTR lpszFileName, DWORD dwFlags,
                         LPCTSTR lpszFilter, CWnd*)
    : open_(bOpenFileDialog != 0),
      defExt_(lpszDefExt != nullptr ? lpszDefExt : ""),
      initialName_(lpszFileName != nullptr ? lpszFileName : ""),
      filter_(lpszFilter != nullptr ? lpszFilter : "") {
    // Flags live in m_ofn next to the title and initial directory, so a caller can adjust any of
    // them between construction and DoModal; DoModal reads them only then.
    m_ofn.Flags = dwFlags;
}

INT_PTR CFileDialog::DoModal() {
    IModalDriver* d = CurrentDriver();
    if (d == nullptr) return IDCANCEL;
    FileDialogRequest r;
    r.open = open_;
    r.title = m_ofn.lpstrTitle != nullptr ? m_ofn.lpstrTitle : "";
    r.initialDir = m_ofn.lpstrInitialDir != nullptr ? m_ofn.lpstrInitialDir : "";
    r.defaultExtension = defExt_;
    r.initialName = initialName_;
    r.filter = filter_;
    r.flags = m_ofn.Flags;
    std::string path;
    // A driver that declines or returns an empty path counts as cancel, and path_ keeps its
    // earlier value.
    if (!d->ChooseFile(r, path) || path.empty()) return IDCANCEL;
    // The extension is added before the existence checks, so the file that is checked is the one
    // returned.
    path = WithDefaultExtension(path, defExt_);
    const std::size_t slash = path.find_last_of("/\\");
    // "x" gives ".", "/x" gives "/", and "a/b" gives "a".
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    // What the platform's dialog would refuse to close on is a wrong answer here.
    if ((r.flags & OFN_FILEMUSTEXIST) != 0 && !Exists(path, false)) return IDCANCEL;
    if ((r.flags & OFN_PATHMUSTEXIST) != 0 && !Exists(dir, true)) return IDCANCEL;
    path_ = path;
    return IDOK;
}

// Works on whatever DoModal last accepted; before any accepted answer path_ is empty, so every
// getter returns an empty string.
std::string CFileDialog::GetFileName() const {
    std::size_t slash = path_.find_last_of("/\\");
    return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// The last dot wins: "archive.tar.gz" gives the extension "gz", while GetFileTitle gives
// "archive.tar".
std::string CFileDialog::GetFileExt() const {
    std::string name = GetFileName();
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string CFileDialog::GetFileTitle() const {
    std::string name = GetFileName();
    std::size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

UINT TrackMenu(const MenuRequest& request) {
    IModalDriver* d = CurrentDriver();
    return d == nullptr ? 0 : d->ChooseMenuItem(request);
}

// On any failure folder is left untouched; the owner's handle is passed only when an owner is
// given.
BOOL BrowseForFolder(CWnd* owner, std::string_view title, std::string& folder) {
    IModalDriver* d = CurrentDriver();
    if (d == nullptr) return FALSE;
    FolderRequest r;
    r.owner = owner != nullptr ? owner->m_hWnd : nullptr;
    r.title = title;
    std::string chosen;
    if (!d->ChooseFolder(r, chosen) || chosen.empty()) return FALSE;
    folder = chosen;
    return TRUE;
}

}  // namespace zv::ui
