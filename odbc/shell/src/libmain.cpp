// Module state, driver strings, framework errors from driver strings, and the modal-dialog runner.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/dialog.h>
#include <ui/window.h>

#include <shell/shell.h>

#include <base/resources.h>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace {

// An address inside the driver library: the shell is compiled into each driver, so this identifies it.
const char kModuleAnchor = 0;

std::once_flag g_moduleOnce;
void* g_module = nullptr;
const char* g_profile = nullptr;

int driverStringLoader(unsigned id, char* buf, std::size_t size) {
    return loadDriverString(buf, size, static_cast<unsigned short>(id));
}

// The library entry runs when the library is loaded.
[[gnu::constructor]] void onLoad() { shellLibraryEntry(const_cast<char*>(&kModuleAnchor), 1); }

}  // namespace

int shellLibraryEntry(void* module, unsigned reason) {
    if (reason == 1)
        std::call_once(g_moduleOnce, [module] {
            g_module = module;
            g_profile = "ODBC.INI";
        });
    return 1;
}

int DllMain(void* module, unsigned reason, void*) { return shellLibraryEntry(module, reason); }

void* shellModule() {
    shellLibraryEntry(const_cast<char*>(&kModuleAnchor), 1);
    return g_module;
}

const char* shellProfileName() {
    shellModule();
    return g_profile;
}

std::string shellModulePath() {
    Dl_info info{};
    if (dladdr(&kModuleAnchor, &info) == 0 || info.dli_fname == nullptr) return {};
    return info.dli_fname;
}

void shellGetDllName(char* out, std::size_t size) {
    std::string path = shellModulePath();
    BUTSTCPY(out, size, std::string(bosParseName(path)).c_str());
}

unsigned short loadDriverString(char* out, std::size_t size, unsigned short id) {
    if (out == nullptr || size == 0) return 0;
    char buf[zv::base::kResourceStringBuffer];
    int n = zv::base::LoadString(shellModule(), id, buf, sizeof buf);
    if (n <= 0) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<unsigned short>(BUTSTCPY(out, size, buf));
}

void postFrameworkError(unsigned short index) {
    char text[zv::base::kResourceStringBuffer];
    loadDriverString(text, sizeof text, index);
    BaseErrorList* list = KaErrorKeeper::current();
    std::unique_ptr<BaseError> e;
    if (text[0] != '\0') e = list->makeNativeError(index, 0, text, false);
    else e = list->makeError(index, 0, false);
    KaErrorKeeper::addError(std::move(e));
}

KaStatus shellAllocStatement(BaseConnection* conn, BaseStatement** out) {
    *out = nullptr;
    BaseStatement* s = shellDriverInfo().newStatement(conn);
    if (s == nullptr) {
        addOdbcError(kaErrMemory);
        return KA_FAIL;
    }
    if (s->initialize() != KA_OK) {
        delete s;
        return KA_FAIL;
    }
    *out = s;
    return KA_OK;
}

KaStatus runModalDialog(SQLHWND parent, unsigned short templateId, ShellDlgProc proc, std::intptr_t param) {
    namespace ui = zv::ui;
    const ShellDriverInfo& d = shellDriverInfo();
    // The owner: the parent when one is given and the active window is not below it, else the active window.
    const ui::HWND active = ui::GetActiveWindow();
    auto window = static_cast<ui::HWND>(parent);
    if (window != nullptr && !ui::IsWindow(window)) window = nullptr;
    const ui::HWND owner = window != nullptr && (active == nullptr || !ui::IsChild(window, active)) ? window : active;
    std::intptr_t result = d.resources != nullptr ? ui::DialogBoxParam(d.resources(), templateId, owner, proc, param) : -1;
    // The window that was active and has lost activation gets it back, with the focus.
    if (active != nullptr && ui::IsWindow(active) && ui::GetActiveWindow() != active) {
        ui::SetActiveWindow(active);
        ui::SetFocus(active);
    }
    if (result == -1) {
        postFrameworkError(kaErrDialogFailed);
        if (BaseError* e = KaErrorKeeper::getLastError()) *e << ("dialog " + std::to_string(templateId));
        return KA_FAIL;
    }
    return KA_OK;
}

// Used by the entry points when they create an environment.
KaStringLoader shellStringLoader() { return &driverStringLoader; }
