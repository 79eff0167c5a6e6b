// The driver shell: the part of every driver library that the Driver Manager and the installer call.
//
// It exports the ODBC entry points (each driver a subset), allocates handles (sharing a connection within the
// process when the driver allows it), reads diagnostics by handle type, and carries the library's small
// services: the module state set at load, the modal-dialog runner, the loader of the driver's own strings, the
// posting of a driver string as a framework error, ConfigDSN and the About page model.
// A driver supplies one ShellDriverInfo through shellDriverInfo(); everything else here is shared.
#pragma once

#include <odbcfw/odbcfw.h>

#include <cstddef>
#include <string>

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

// A modal dialog as the shell runs it: the runner answers it (1 OK, 2 Cancel) or cannot (-1).
using ShellDialogProc = long (*)(KaDialogModel& dialog, unsigned message, long param);
using ShellDialogRunner = long (*)(void* owner, KaDialogModel& dialog, ShellDialogProc proc, long param);
// Points the shell at a dialog runner (none by default: no dialog can be shown). Returns the previous one.
ShellDialogRunner shellSetDialogRunner(ShellDialogRunner runner);

// Runs dialog template `templateId` of the driver modally. A dialog that cannot be shown posts framework error
// 9999 and returns 1; any other outcome returns 0.
KaStatus runModalDialog(void* parent, unsigned short templateId, ShellDialogProc proc, long param);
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
// The setup property sheet ConfigDSN shows when a window is given.
KaPropertySheet shellSetupSheet(const DSNInfoStruct& info);

// Whether the driver library exports the ODBC function with this SQL_API_ id.
bool shellExportsFunction(SQLUSMALLINT function);
