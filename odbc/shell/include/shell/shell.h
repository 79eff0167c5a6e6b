// The driver shell: the part of every driver library that the Driver Manager and the installer call.
//
// It exports the ODBC entry points (each driver a subset), allocates handles (sharing a connection within the
// process when the driver allows it), reads diagnostics by handle type, and carries the library's small
// services: the module state set at load, the modal-dialog runner, the loader of the driver's own strings, the
// posting of a driver string as a framework error, ConfigDSN and the About page model.
// A driver supplies one ShellDriverInfo through shellDriverInfo(); everything else here is shared.
#pragma once

#include <odbcfw/odbcfw.h>

#include <base/resources.h>

#include <cstdint>

// platform/ui's window handle and dialog procedure, named here without its headers (whose BOOL and HWND would
// collide with the ODBC headers' in one file): a source that runs dialogs includes <ui/...> before anything else.
namespace zv::ui {
struct HWND__;
class CPropertyPage;
}
using ShellHwnd = zv::ui::HWND__*;
using ShellDlgProc = std::intptr_t (*)(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam,
                                       std::intptr_t lParam);

#include <cstddef>
#include <memory>
#include <string>

// One page of the setup property sheet: its title (a driver string), its dialog template, and whether it is the
// About page (file name, version, date and size of the library) rather than a page of setup keys.
struct ShellSetupPage {
    unsigned titleId;
    int templateId;
    bool about;
};

struct ShellDriverInfo {
    int driverNumber;                  // OdbcDriverNumber given to the environment
    const char* name;                  // the driver's name in message prefixes
    BaseConnection* (*newConnection)(BaseEnv* env);          // `new` of the driver's connection class
    BaseStatement* (*newStatement)(BaseConnection* conn);    // `new` of the driver's statement class
    const SetupInfo* setupKeys;        // setup key table
    std::size_t setupKeyCount;
    const char* sheetCaption;          // caption of the setup property sheet
    unsigned pageTitleIds[3];          // strings: the titles of the General, Advanced and About pages
    int pageTemplates[3];              // dialogs of the three pages
    unsigned versionStringId;          // string shown as the version on the About page
    const zv::base::ResourceTable& (*resources)();  // the driver's compiled strings and dialogs
    // A driver whose setup sheet has other pages than General, Advanced and About (more of them, checks of its
    // own on leaving a page) runs it here when ConfigDSN shows a dialog; it returns the sheet's result (IDOK,
    // IDCANCEL, or -1 when it cannot be shown) and has put the values into `info`. nullptr: the shell's
    // three-page sheet.
    std::intptr_t (*runSetupSheet)(DSNInfoStruct& info);
    // The sheet's pages in order when they are not the three above (General, Advanced, About); nullptr: those.
    const ShellSetupPage* setupPages;
    std::size_t setupPageCount;
};

// Defined by each driver.
const ShellDriverInfo& shellDriverInfo();

// Module state: the library's module handle (an address inside it) and the profile name, set once at load.
void* shellModule();
const char* shellProfileName();
// The library entry: on reason 1 (process attach) remembers the module the first time. Always returns 1.
// Runs when the library is loaded; DllMain is the same entry under the platform's name.
int shellLibraryEntry(void* module, unsigned reason);
int DllMain(void* module, unsigned reason, void* reserved);

// Runs dialog template `templateId` of the driver modally with a dialog procedure (platform/ui: the thread's
// modal driver plays the user; the procedure ends the dialog with EndDialog). The owner is `parent` when it is a
// window; the window that had the focus gets it back afterwards. A dialog that cannot be shown (no template, no
// modal driver) posts framework error 9999 and returns 1; any other outcome returns 0 (the dialog's own result is
// not passed on: the procedure keeps what it needs in its parameter).
// `parent` is the window the Driver Manager or installer passed (SQLHWND).
KaStatus runModalDialog(SQLHWND parent, unsigned short templateId, ShellDlgProc proc, std::intptr_t param);
// Copies string `id` of the driver's table into out (size bytes, terminated, cut to fit; the platform's loader
// reads at most 511 characters); returns the length copied, 0 and an empty text when there is no such string.
unsigned short loadDriverString(char* out, std::size_t size, unsigned short id);
// Posts framework error `index` on the thread's current list with the driver's string of that id as its text.
void postFrameworkError(unsigned short index);

// The shell's implementations of two connection operations every driver has.
KaStatus shellAllocStatement(BaseConnection* conn, BaseStatement** out);
void shellGetDllName(char* out, std::size_t size);
// The full path of the driver library.
std::string shellModulePath();

// The About page as a model (file name, version, date, size).
KaDialogModel shellAboutDialog();
// The About page of a setup sheet (file name, version, date and size of the driver library), for a driver that
// runs its own sheet.
std::unique_ptr<zv::ui::CPropertyPage> shellNewAboutPage(unsigned templateId, unsigned captionId);
// The setup property sheet as a model (the driver's pages, titles and subtitles "n of m", values of the key
// table).
KaPropertySheet shellSetupSheet(const DSNInfoStruct& info);
// The dialog procedure of a setup page: fills the controls of the key table from the data source on opening and
// reads them back into the DSNInfoStruct (its parameter) on OK; a password control is neither filled nor read.
std::intptr_t shellSetupPageProc(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam, std::intptr_t lParam);

// Whether the driver library exports the ODBC function with this SQL_API_ id.
bool shellExportsFunction(SQLUSMALLINT function);
