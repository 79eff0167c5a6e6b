// The test engine: does at each step what the thread's behaviour says and records what its host asked.
#include <script/engines.h>
#include <script/test_engine.h>

#include "script_error.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace zv::script {

// The test engine's own class id; Register accepts any class id, so the engine can stand in for
// another engine's id.
const CLSID CLSID_TestScriptEngine = {0x7A5E0C11, 0x3D2B, 0x4E6F, {0x9A, 0x10, 0x5C, 0x21, 0x7E, 0x44, 0x0B, 0x01}};

namespace {

using FailAt = TestEngineBehaviour::FailAt;

// The behaviour that each new engine on this thread copies in its constructor, so a later
// Configure does not change an engine that already exists.
thread_local TestEngineBehaviour t_behaviour;
// Each engine's constructor resets this, so it describes only the newest engine created on this
// thread.
thread_local TestEngineRecord t_record;
// Counts the engines constructed on this thread; nothing resets it, so tests compare it before and
// after.
thread_local int t_created = 0;

// Each host call first checks b_.failAt and returns b_.failure at the chosen step, then notes the
// call in t_record; moving to a started state runs the scripted lookups, calls and runtime error
// against the site.
class TestEngine final : public RefCounted, public IActiveScript, public IActiveScriptParse {
public:
    explicit TestEngine(TestEngineBehaviour b) : b_(std::move(b)) {
        t_record = TestEngineRecord{};
        ++t_created;
    }
    ~TestEngine() override { t_record.released = true; }

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (iid == IID_IUnknown || iid == IID_IActiveScript) {
            *object = static_cast<IActiveScript*>(this);
        } else if (iid == IID_IActiveScriptParse) {
            // With FailAt::QueryParse the engine behaves like one without IActiveScriptParse,
            // leaving *object null, while IActiveScript is still answered.
            if (b_.failAt == FailAt::QueryParse) return E_NOINTERFACE;
            *object = static_cast<IActiveScriptParse*>(this);
        } else {
            return E_NOINTERFACE;
        }
        // The caller receives its own reference to whichever interface was chosen.
        AddRefImpl();
        return S_OK;
    }
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT SetScriptSite(IActiveScriptSite* site) override {
        // This fails before the site is stored, so siteSet stays false and Run and Report later
        // find no site and do nothing.
        if (b_.failAt == FailAt::SetScriptSite) return b_.failure;
        site_ = ComPtr<IActiveScriptSite>::Share(site);
        t_record.siteSet = true;
        return S_OK;
    }
    HRESULT GetScriptSite(const IID& iid, void** object) override {
        // Without a site, S_FALSE is returned and *object is left untouched.
        if (!site_) return S_FALSE;
        return site_->QueryInterface(iid, object);
    }
    HRESULT InitNew() override {
        if (b_.failAt == FailAt::InitNew) return b_.failure;
        t_record.initialised = true;
        return S_OK;
    }
    HRESULT AddNamedItem(std::u16string_view name, DWORD flags) override {
        if (b_.failAt == FailAt::AddNamedItem) return b_.failure;
        // Each entry reads name, a slash and the flags in decimal; for example, item "page" added
        // with flags 2 is recorded as "page/2".
        t_record.namedItems.push_back(Narrow(name) + "/" + std::to_string(flags));
        items_.push_back(Narrow(name));
        return S_OK;
    }
    HRESULT ParseScriptText(std::u16string_view code, std::u16string_view, IUnknown*, std::u16string_view, DWORD,
                            ULONG, DWORD, VARIANT*, EXCEPINFO*) override {
        // The code is recorded before the failure check, so a failing parse still shows what it
        // was given.
        t_record.parsed.push_back(Narrow(code));
        if (b_.failAt == FailAt::Parse) return b_.failure;
        // A configured syntax error goes to the site at its line and column, and the call returns
        // OLESCRIPT_E_SYNTAX instead of S_OK.
        if (b_.syntaxErrorAt) {
            Report(b_.syntaxErrorAt->first, b_.syntaxErrorAt->second, "Syntax error");
            return OLESCRIPT_E_SYNTAX;
        }
        return S_OK;
    }
    HRESULT SetScriptState(SCRIPTSTATE state) override {
        // The state is recorded even when the call then fails, so the record shows every state
        // asked for.
        t_record.states.push_back(state);
        if (b_.failAt == FailAt::SetState) return b_.failure;
        // The behaviour runs on every move to STARTED or CONNECTED, so moving to one and then the
        // other runs it twice.
        if (state == SCRIPTSTATE_STARTED || state == SCRIPTSTATE_CONNECTED) Run();
        return S_OK;
    }
    // Reports the last state that was asked for, even one whose SetScriptState failed, and
    // INITIALIZED if none was asked; the value is read from this thread's record.
    HRESULT GetScriptState(SCRIPTSTATE* state) override {
        *state = t_record.states.empty() ? SCRIPTSTATE_INITIALIZED : t_record.states.back();
        return S_OK;
    }
    HRESULT Close() override {
        t_record.closed = true;
        // Once the site is dropped, later starts and error reports find no site and do nothing.
        site_.reset();
        return S_OK;
    }

private:
    void Report(ULONG line, LONG column, const std::string& description) {
        if (!site_) return;
        // Only the line, column and description come from the behaviour; the source text is fixed
        // and the line text is empty.
        auto error = ComPtr<ScriptError>::Attach(
            new ScriptError(line, column, u"Test engine error", Widen(description), u""));
        site_->OnScriptError(error.get());
    }

    void Run() {
        if (!site_) return;
        // Each listed item is asked for both its IUnknown and its ITypeInfo, and only the HRESULTs
        // are kept, in list order.
        for (const std::string& name : b_.askItems) {
            ComPtr<IUnknown> unknown;
            ComPtr<ITypeInfo> info;
            t_record.itemResults.push_back(
                site_->GetItemInfo(Widen(name), SCRIPTINFO_IUNKNOWN | SCRIPTINFO_ITYPEINFO, unknown.out(),
                                   info.out()));
        }
        for (const auto& call : b_.calls) t_record.callResults.push_back(Call(call));
        // The runtime error is reported last, after every item lookup and call.
        if (b_.runtimeError) Report(b_.runtimeError->line, b_.runtimeError->column, b_.runtimeError->description);
    }

    // Looks up the item, asks it for IDispatch, resolves the member and invokes it as a method,
    // passing every argument as a string; it returns the result as text, or "error 0x" followed by
    // the HRESULT in hex.
    std::string Call(const TestEngineBehaviour::Call& call) {
        ComPtr<IUnknown> unknown;
        HRESULT hr = site_->GetItemInfo(Widen(call.item), SCRIPTINFO_IUNKNOWN, unknown.out(), nullptr);
        ComPtr<IDispatch> object;
        // Each step runs only if the one before it succeeded and produced an object.
        if (SUCCEEDED(hr) && unknown) hr = unknown->QueryInterface(IID_IDispatch, object.out_void());
        DISPID id = 0;
        if (SUCCEEDED(hr) && object) hr = object->GetIDsOfNames(Widen(call.member), &id);
        VARIANT result;
        if (SUCCEEDED(hr) && object) {
            std::vector<VARIANT> args;
            for (const std::string& a : call.args) args.push_back(VARIANT::String(Widen(a)));
            EXCEPINFO exception;
            hr = object->Invoke(id, DISPATCH_METHOD, args, &result, &exception);
        }
        // A step can succeed yet produce no object, for example an item whose IUnknown is null;
        // that case is reported as E_NOINTERFACE, and a failure such as E_FAIL reads "error
        // 0x80004005".
        if (FAILED(hr) || !object) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "error 0x%08X", static_cast<unsigned>(FAILED(hr) ? hr : E_NOINTERFACE));
            return buf;
        }
        // Only BSTR, I4 and BOOL results become text; any other variant type gives "".
        switch (result.vt) {
        case VT_BSTR: return Narrow(result.bstrVal);
        case VT_I4: return std::to_string(result.lVal);
        case VT_BOOL: return result.boolVal ? "true" : "false";
        default: return "";
        }
    }

    TestEngineBehaviour b_;
    // Held from SetScriptSite until Close; Run and Report do nothing while it is empty.
    ComPtr<IActiveScriptSite> site_;
    std::vector<std::string> items_;
};

}  // namespace

// t_behaviour is thread-local and is copied when an engine is constructed, so this affects only
// engines created later on the calling thread.
void TestScriptEngine::Configure(TestEngineBehaviour behaviour) {
    t_behaviour = std::move(behaviour);
}

namespace {

// The engines the test engine stands in for, put back when it is unregistered.
std::mutex g_replacedLock;
// Keyed by GuidToString of the class id; each value is the factory that was in place before the
// first Register for that id.
std::map<std::string, EngineFactory> g_replaced;

}  // namespace

void TestScriptEngine::Register(const CLSID& clsid) {
    // The factory reads t_behaviour on the thread that creates the engine, so a thread that never
    // called Configure gets a default-constructed behaviour; with FailAt::Create it returns null,
    // and neither the record nor the count changes.
    EngineFactory previous = RegisterScriptEngine(clsid, []() -> IUnknown* {
        if (t_behaviour.failAt == FailAt::Create) return nullptr;
        // The IActiveScript base is handed out as the IUnknown, which is the same pointer
        // QueryInterface gives for IID_IUnknown.
        return static_cast<IActiveScript*>(new TestEngine(t_behaviour));
    });
    // The lock covers only the map; RegisterScriptEngine has already been called outside it.
    std::lock_guard lock(g_replacedLock);
    // Registering twice keeps the engine the first registration replaced.
    g_replaced.try_emplace(GuidToString(clsid), std::move(previous));
}

void TestScriptEngine::Unregister(const CLSID& clsid) {
    EngineFactory previous;
    {
        std::lock_guard lock(g_replacedLock);
        // The entry is moved out and erased, so a second Unregister finds nothing and passes an
        // empty EngineFactory to RegisterScriptEngine.
        if (auto it = g_replaced.find(GuidToString(clsid)); it != g_replaced.end()) {
            previous = std::move(it->second);
            g_replaced.erase(it);
        }
    }
    RegisterScriptEngine(clsid, std::move(previous));
}

TestEngineRecord TestScriptEngine::LastRecord() {
    // A copy of this thread's record, which describes the newest engine created on this thread.
    return t_record;
}

int TestScriptEngine::CreatedCount() {
    return t_created;
}

}  // namespace zv::script
