// The VBScript engine on arbitrary text, through its public interfaces: every text parses or fails with an error
// the site gets; a text without loops and procedures is also run, with a host object "Host" whose Echo hands back
// its first argument (a loop or a recursion may rightly run for ever, so those are parsed and not run). Nothing
// may crash, leak or hang.
#include <script/engines.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace zv::script;

class Echo final : public RefCounted, public IDispatch {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            *object = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ZV_SCRIPT_REFCOUNT
    HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) override {
        *id = 1;
        return name == u"Echo" ? S_OK : DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, std::uint16_t, std::span<const VARIANT> args, VARIANT* result, EXCEPINFO*) override {
        *result = args.empty() ? VARIANT{} : args[0];
        return S_OK;
    }
};

class Site final : public RefCounted, public IActiveScriptSite {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IActiveScriptSite) {
            *object = static_cast<IActiveScriptSite*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ZV_SCRIPT_REFCOUNT
    HRESULT GetLCID(LCID*) override { return E_NOTIMPL; }
    HRESULT GetItemInfo(std::u16string_view name, DWORD, IUnknown** item, ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        *item = nullptr;
        if (name != u"Host") return E_UNEXPECTED;
        return echo_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
    }
    HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE) override { return S_OK; }
    HRESULT OnScriptError(IActiveScriptError* error) override {
        EXCEPINFO info;
        error->GetExceptionInfo(&info);
        if (info.bstrDescription.empty()) std::abort();  // every error says what it is
        ++errors;
        return S_OK;
    }
    HRESULT OnEnterScript() override { return S_OK; }
    HRESULT OnLeaveScript() override { return S_OK; }

    int errors = 0;

private:
    ComPtr<Echo> echo_ = ComPtr<Echo>::Attach(new Echo);
};

bool MayRunLong(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* word : {"do", "while", "for", "loop", "wend", "next", "sub", "function"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto site = ComPtr<Site>::Attach(new Site);
    ComPtr<IActiveScript> engine;
    ComPtr<IActiveScriptParse> parse;
    if (CoCreateInstance(CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.out_void()) != S_OK ||
        engine->SetScriptSite(site.get()) != S_OK ||
        engine->QueryInterface(IID_IActiveScriptParse, parse.out_void()) != S_OK || parse->InitNew() != S_OK ||
        engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE) != S_OK) {
        std::abort();
    }
    HRESULT hr = parse->ParseScriptText(Widen(text), u"", nullptr, u"", 0, 0, 0, nullptr, nullptr);
    if (hr != S_OK && (hr != OLESCRIPT_E_SYNTAX || site->errors != 1)) std::abort();  // a failed parse says why
    if (hr == S_OK && !MayRunLong(text)) {
        if (engine->SetScriptState(SCRIPTSTATE_CONNECTED) != S_OK) std::abort();
        if (site->errors > 1) std::abort();  // the first error ends the run
    }
    engine->Close();
    return 0;
}
