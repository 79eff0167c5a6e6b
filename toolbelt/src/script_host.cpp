// The script host.
#include "script_host.h"

#include "host.h"

#include <script/engines.h>
#include <ui/types.h>

#include <cstdio>

namespace zv::toolbelt {

using namespace zv::script;

ComPtr<CIdeScriptEngine> CIdeScriptEngine::New() {
    // The constructor is private, so New is the way to get an object. Attach takes over the
    // reference the new object starts with.
    return ComPtr<CIdeScriptEngine>::Attach(new CIdeScriptEngine);
}

CIdeScriptEngine::~CIdeScriptEngine() {
    ReleaseEngine();
}

void CIdeScriptEngine::ReleaseEngine() {
    // The parse interface is released before the engine it came from.
    parse_.reset();
    engine_.reset();
}

bool CIdeScriptEngine::Create(const CLSID& clsid, ScriptErrorSink* owner) {
    owner_ = owner;
    // Each failure leaves engine_ and parse_ empty, so the later calls return E_UNEXPECTED.
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine_.out_void()))) {
        ShowMessage("Failed to create script engine.", ui::MB_OK);
        ReleaseEngine();
        return false;
    }
    if (FAILED(engine_->SetScriptSite(this))) {
        ShowMessage("Failed to set script engine's site.", ui::MB_OK);
        ReleaseEngine();
        return false;
    }
    if (FAILED(engine_->QueryInterface(IID_IActiveScriptParse, parse_.out_void()))) {
        ShowMessage("Failed to obtain script engine's IActiveScriptParse interface.", ui::MB_OK);
        // The site has been set by this point, so the engine is closed before its pointers are
        // released.
        engine_->Close();
        ReleaseEngine();
        return false;
    }
    if (FAILED(parse_->InitNew())) {
        ShowMessage("Failed to initialize script engine.", ui::MB_OK);
        engine_->Close();
        ReleaseEngine();
        return false;
    }
    return true;
}

HRESULT CIdeScriptEngine::AddHostObjects() {
    if (!engine_) return E_UNEXPECTED;
    HRESULT hr = S_OK;
    // Empty names are skipped, and the first failed AddNamedItem stops the loop and is returned.
    // With no objects the result is S_OK.
    for (int index = 0; index < AutoObjectCount(); ++index) {
        std::string name = AutoObjectName(index);
        if (name.empty()) continue;
        hr = engine_->AddNamedItem(Widen(name), SCRIPTITEM_ISVISIBLE | SCRIPTITEM_ISSOURCE);
        if (FAILED(hr)) return hr;
    }
    return hr;
}

HRESULT CIdeScriptEngine::ParseScript(std::u16string_view text) {
    if (!parse_) return E_UNEXPECTED;
    // The text is parsed as global code, with no item name, delimiter, context or flags.
    return parse_->ParseScriptText(text, u"", nullptr, u"", 0, 0, 0, nullptr, nullptr);
}

HRESULT CIdeScriptEngine::Run() {
    if (!engine_) return E_UNEXPECTED;
    // OnScriptError sets errorResult_ to E_FAIL while the state change runs the script, so a
    // reported script error turns an accepted state change into a failed run.
    errorResult_ = S_OK;
    HRESULT hr = engine_->SetScriptState(SCRIPTSTATE_CONNECTED);
    return FAILED(hr) ? hr : errorResult_;
}

void CIdeScriptEngine::Disconnect() {
    if (engine_) engine_->SetScriptState(SCRIPTSTATE_DISCONNECTED);
}

void CIdeScriptEngine::Close() {
    if (engine_) engine_->Close();
    ReleaseEngine();
}

HRESULT CIdeScriptEngine::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // IUnknown is answered with the IActiveScriptSite pointer, so every query for it yields the
    // same address. Both interfaces add to the one count.
    if (iid == IID_IUnknown || iid == IID_IActiveScriptSite) {
        *object = static_cast<IActiveScriptSite*>(this);
    } else if (iid == IID_IActiveScriptSiteWindow) {
        *object = static_cast<IActiveScriptSiteWindow*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
}

HRESULT CIdeScriptEngine::GetLCID(LCID*) {
    return E_NOTIMPL;
}

HRESULT CIdeScriptEngine::GetItemInfo(std::u16string_view name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) {
    if (item != nullptr) *item = nullptr;
    if (typeInfo != nullptr) *typeInfo = nullptr;
    std::string narrow = Narrow(name);
    IUnknown* object = nullptr;
    bool unknownName = false;
    // An unknown name is reported apart from a failed lookup: it shows a message naming the object
    // and returns E_UNEXPECTED, while a failed lookup returns E_NOINTERFACE.
    HRESULT hr = GetAutomationObject(narrow, &object, &unknownName);
    if (unknownName) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "The script engine asked for information\nfor an unknown object named \"%s\".", narrow.c_str());
        ShowMessage(text, ui::MB_OK);
        return E_UNEXPECTED;
    }
    if (FAILED(hr) || object == nullptr) return E_NOINTERFACE;
    // held releases the reference GetAutomationObject handed over when the method returns. The
    // caller gets its own reference through Share.
    auto held = ComPtr<IUnknown>::Attach(object);
    if ((mask & SCRIPTINFO_IUNKNOWN) != 0 && item != nullptr) *item = ComPtr<IUnknown>::Share(object).detach();
    if ((mask & SCRIPTINFO_ITYPEINFO) != 0 && typeInfo != nullptr) *typeInfo = AutomationTypeInfo(narrow);
    return S_OK;
}

HRESULT CIdeScriptEngine::GetDocVersionString(BSTR*) {
    return S_OK;
}

HRESULT CIdeScriptEngine::OnScriptTerminate(const VARIANT*, const EXCEPINFO*) {
    return S_OK;
}

HRESULT CIdeScriptEngine::OnStateChange(SCRIPTSTATE) {
    return S_OK;
}

HRESULT CIdeScriptEngine::OnScriptError(IActiveScriptError* error) {
    if (error == nullptr) return E_POINTER;
    DWORD context = 0;
    ULONG line = 0;
    LONG column = 0;
    error->GetSourcePosition(&context, &line, &column);
    EXCEPINFO info;
    error->GetExceptionInfo(&info);
    if (owner_ != nullptr) {
        owner_->RecordScriptError(static_cast<long>(line) + 1, static_cast<long>(column) + 1,
                                  Narrow(info.bstrDescription));
    }
    // Run reads this after the state change to turn the run into a failure.
    errorResult_ = E_FAIL;
    return S_OK;
}

HRESULT CIdeScriptEngine::OnEnterScript() {
    return S_OK;
}

HRESULT CIdeScriptEngine::OnLeaveScript() {
    return S_OK;
}

HRESULT CIdeScriptEngine::GetWindow(void** window) {
    if (window != nullptr) {
        workbench::CIdeApp* app = workbench::AfxGetIdeApp();
        *window = app != nullptr ? app->m_pMainWnd : nullptr;
    }
    return E_NOTIMPL;
}

HRESULT CIdeScriptEngine::EnableModeless(bool) {
    return E_NOTIMPL;
}

}  // namespace zv::toolbelt
