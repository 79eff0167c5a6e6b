// The host calls, over the workbench application object.
#include "host.h"

#include <ui/modal.h>

namespace zv::toolbelt {

namespace {

// Copies the scripting interface id field by field into the host's IID layout, so the same id can
// be passed to the host's QueryInterface; Data4's eight bytes go one by one.
workbench::IID ToHostIid(const script::IID& iid) {
    workbench::IID out;
    out.d1 = iid.Data1;
    out.d2 = iid.Data2;
    out.d3 = iid.Data3;
    for (int i = 0; i < 8; ++i) out.d4[i] = iid.Data4[i];
    return out;
}

// The host object behind an automation name (one reference), or nullptr.
workbench::IUnknown* HostObjectOf(const std::string& name, bool* unknownName) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    // Cleared first, so only the two cases below set it: no application, or no automation object
    // of that name.
    if (unknownName != nullptr) *unknownName = false;
    if (app == nullptr) {
        if (unknownName != nullptr) *unknownName = true;
        return nullptr;
    }
    // The name is first mapped to an interface id, which is then asked of the host.
    std::optional<workbench::IID> key = app->GetAutoObjectByName(name);
    if (!key) {
        if (unknownName != nullptr) *unknownName = true;
        return nullptr;
    }
    void* object = nullptr;
    // A name the host knows whose interface can't be had returns nullptr with unknownName left
    // false, which is how GetAutomationObject tells E_NOINTERFACE from E_UNEXPECTED.
    if (workbench::FAILED(app->GetHostInterface(*key, &object)) || object == nullptr) return nullptr;
    return static_cast<workbench::IUnknown*>(object);
}

}  // namespace

bool GetPropText(const char* name, bool multiple, std::vector<std::string>& values) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    if (app == nullptr) return false;
    workbench::GETPROPTEXTVAL prop;
    prop.pszName = name;
    prop.bMultiple = multiple ? 1 : 0;
    // The caller's vector is replaced only when the host answered; on failure it keeps what it
    // held.
    if (!app->GetPropTextValue(&prop)) return false;
    values = std::move(prop.strValues);
    return true;
}

bool OpenFileAt(const std::string& path, long line, long column) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    if (app == nullptr) return false;
    void* out = nullptr;
    if (workbench::FAILED(app->GetHostInterface(workbench::IID_IIdeEditor, &out)) || out == nullptr) return false;
    auto* editor = static_cast<workbench::IIdeEditor*>(out);
    bool ok = workbench::SUCCEEDED(editor->OpenFileAt(path.c_str(), 0, line, column));
    // The editor's reference is released whatever the open returned.
    editor->Release();
    return ok;
}

script::HRESULT GetAutomationObject(const std::string& name, script::IUnknown** object, bool* unknownName) {
    *object = nullptr;
    workbench::IUnknown* host = HostObjectOf(name, unknownName);
    // E_UNEXPECTED needs a non-null unknownName that was set; with nullptr every failure reads as
    // E_NOINTERFACE.
    if (host == nullptr) return unknownName != nullptr && *unknownName ? script::E_UNEXPECTED : script::E_NOINTERFACE;
    // An automation object answers the dispatch interface id with the scripting interface of that name.
    void* dispatch = nullptr;
    workbench::HRESULT hr = host->QueryInterface(ToHostIid(script::IID_IDispatch), &dispatch);
    // The host reference is dropped once queried; the dispatch pointer carries the reference
    // QueryInterface returned, which passes to the caller.
    host->Release();
    if (workbench::FAILED(hr) || dispatch == nullptr) return script::E_NOINTERFACE;
    *object = static_cast<script::IDispatch*>(dispatch);
    return script::S_OK;
}

script::ITypeInfo* AutomationTypeInfo(const std::string& name) {
    workbench::IUnknown* host = HostObjectOf(name, nullptr);
    if (host == nullptr) return nullptr;
    void* provider = nullptr;
    workbench::HRESULT hr = host->QueryInterface(ToHostIid(script::IID_IProvideClassInfo), &provider);
    host->Release();
    if (workbench::FAILED(hr) || provider == nullptr) return nullptr;
    auto* classInfo = static_cast<script::IProvideClassInfo*>(provider);
    script::ITypeInfo* info = nullptr;
    if (script::FAILED(classInfo->GetClassInfo(&info))) info = nullptr;
    // The provider is released whether or not GetClassInfo succeeded; only the type information's
    // reference goes to the caller.
    classInfo->Release();
    return info;
}

int AutoObjectCount() {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    // Without an application the count is 0, so a caller's enumeration runs no rounds.
    return app != nullptr ? app->GetAutoObjectCount() : 0;
}

std::string AutoObjectName(int index) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    return app != nullptr ? app->GetAutoObjectName(index) : std::string();
}

int ShowMessage(const std::string& text, unsigned type) {
    return ui::AfxMessageBox(text, type);
}

std::string ProfileString(const char* section, const char* entry, const char* defaultValue) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    // Without an application the default comes back, so defaultValue must point to a string on
    // that path.
    return app != nullptr ? app->GetProfileString(section, entry, defaultValue) : std::string(defaultValue);
}

int ProfileInt(const char* section, const char* entry, int defaultValue) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    return app != nullptr ? static_cast<int>(app->GetProfileInt(section, entry, defaultValue)) : defaultValue;
}

bool WriteProfileString(const char* section, const char* entry, const std::string& value) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    // False both when there is no application and when the write fails.
    return app != nullptr && app->WriteProfileString(section, entry, value.c_str());
}

bool WriteProfileInt(const char* section, const char* entry, int value) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    return app != nullptr && app->WriteProfileInt(section, entry, value);
}

}  // namespace zv::toolbelt
