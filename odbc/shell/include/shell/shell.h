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
class CWnd;
}
using ShellHwnd = zv::ui::HWND__*;
using ShellDlgProc = std::intptr_t (*)(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam,
                                       std::intptr_t lParam);

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <vector>

// One page of the setup property sheet: its title (a driver string), its dialog template, and whether it is the
// About page (file name, version, date and size of the library) rather than a page of setup keys. A settings page
// also names the help context of its Help button (9), the control that has the focus when it opens, and its
// "Translate..." button (0: none).
struct ShellSetupPage {
    unsigned titleId;
    int templateId;
    bool about;
    int helpContext = 0;
    int focusControl = 0;
    int translateControl = 0;
};

// The choices of a combo or list box that its key-table row does not carry (or that the driver's strings hold): a
// comma-separated list, or up to eight driver strings (0 ends them).
struct ShellSetupChoices {
    int controlId;
    const char* choices;
    unsigned stringIds[8];
};

// What the pages of the setup sheet show, shared by all of them: the text of every edit and list by control, the
// state of every check box, the controls that are disabled, and the control that should have the focus. The data
// source name is the text of control 401.
struct ShellSetupFields {
    virtual ~ShellSetupFields() = default;
    std::map<int, std::string> text;
    std::map<int, bool> checked;
    std::map<int, bool> enabled;
    int focus = 0;
    bool isEnabled(int id) const;
};

// One page of the sheet as a driver's handler sees it.
struct ShellSetupContext {
    zv::ui::CWnd& page;
    int templateId;
    ShellSetupFields& fields;
    DSNInfoStruct& info;
};

// A driver's own handlers on its setup pages, where its setup differs from the shell's pages. Each keeps the
// shell's behaviour by default.
class ShellSetupHooks {
public:
    virtual ~ShellSetupHooks() = default;
    // The pages' values when the sheet opens; nullptr: the shell's, from the key table and the data source.
    virtual std::unique_ptr<ShellSetupFields> newFields(DSNInfoStruct&) const { return nullptr; }
    // The fields are built: the driver's own defaults (for a new data source) and enable states.
    virtual void prepare(ShellSetupFields&, const DSNInfoStruct&) const {}
    // A command of a control the shell does not handle (the fields hold what the page shows; the page shows them
    // again afterwards); true when handled.
    virtual bool command(ShellSetupContext&, int /*id*/, unsigned /*code*/) const { return false; }
    // Leaving a page (its controls read into the fields): false keeps it open, the handler having told the user.
    virtual bool leave(ShellSetupContext&) const { return true; }
    // The key an owner-drawn list passes to the owner-draw operation for one of its items; nullptr when the list
    // is not owner-drawn.
    virtual const char* ownerDrawKey(int /*controlId*/, const std::string& /*item*/) const { return nullptr; }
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
    // The sheet's pages in order; nullptr: General, Advanced and About of pageTitleIds and pageTemplates.
    const ShellSetupPage* setupPages;
    std::size_t setupPageCount;
    // Choices of combo and list boxes beyond the key table's.
    const ShellSetupChoices* setupChoices;
    std::size_t setupChoiceCount;
    // The driver's own handlers on its pages; nullptr: none.
    const ShellSetupHooks* setupHooks;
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
// The About page of a setup sheet (file name, version, date and size of the driver library).
std::unique_ptr<zv::ui::CPropertyPage> shellNewAboutPage(unsigned templateId, unsigned captionId);
// The About box as a dialog procedure (a page's command may show it as a dialog of its own): fills the file name,
// version, date and size on opening; OK or Cancel ends it.
std::intptr_t shellAboutDialogProc(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam, std::intptr_t lParam);
// The setup property sheet as a model (the driver's pages, titles and subtitles "n of m", values of the key
// table).
KaPropertySheet shellSetupSheet(const DSNInfoStruct& info);
// The driver's setup sheet, its pages over the shared fields, played by the thread's modal driver. On OK the
// General page has written the data source (added first when the request adds one). IDOK, IDCANCEL, or -1 when
// it cannot be shown.
std::intptr_t shellRunSetupSheet(DSNInfoStruct& info);
// The dialog procedure of a setup page: fills the controls of the key table from the data source on opening and
// reads them back into the DSNInfoStruct (its parameter) on OK; a password control is neither filled nor read.
std::intptr_t shellSetupPageProc(ShellHwnd dialog, unsigned int message, std::uintptr_t wParam, std::intptr_t lParam);
// The choices of a key-table row or choice list: split at commas, blanks around each dropped, empty ones left out.
std::vector<std::string> shellSplitChoices(const char* list);
// The settings that fields hold, by the driver's key table (a check box gives its checked value or "0"); and the
// fields the key table gives a data source (its values, its name in control 401).
KaValueParser shellFieldValues(const ShellSetupFields& fields);
std::unique_ptr<ShellSetupFields> shellKeyTableFields(const DSNInfoStruct& info);
// The driver's help file: the library's path with the extension "HLP".
std::string shellHelpFile();
// Shows `text` (else the last error the installer posted, else `fallback`) in the task-modal "Warning" box with
// the exclamation icon.
void shellShowSetupWarning(zv::ui::CWnd& owner, std::string text, const char* fallback);

// Whether the driver library exports the ODBC function with this SQL_API_ id.
bool shellExportsFunction(SQLUSMALLINT function);

// Fault injection for tests: failures of the framework that no caller can cause from outside, so that the shell's
// paths for them can be tested. A fault armed with n fires at the n-th check from then on (0: never); a real
// driver never arms one (it exports nothing that would).
enum class ShellFault { EnvironmentInit, StatementEntrance, kCount };
void shellArmFault(ShellFault fault, int nth);
bool shellFaultFires(ShellFault fault);
