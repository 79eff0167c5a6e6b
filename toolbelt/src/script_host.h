// The host side of one script run: creates the engine of a class id, is the engine's site (the IDE's automation
// objects are its named items), parses the text, runs it and hands script errors to its owner.
//
// One CIdeScriptEngine serves one run of one script file and is closed right after it, so no script keeps
// running or keeps state between runs. The owner outlives it.
#pragma once

#include <script/activscp.h>

#include <string>

namespace zv::toolbelt {

// Who receives the position (1-based) and text of a script error.
class ScriptErrorSink {
public:
    virtual void RecordScriptError(long line, long column, const std::string& description) = 0;

protected:
    ~ScriptErrorSink() = default;
};

class CIdeScriptEngine final : public script::RefCounted,
                               public script::IActiveScriptSite,
                               public script::IActiveScriptSiteWindow {
public:
    // A new engine object (one reference).
    static script::ComPtr<CIdeScriptEngine> New();

    // Creates the engine, sets the site, gets the parse interface and initialises it; each failure shows its
    // message and leaves no engine.
    bool Create(const script::CLSID& clsid, ScriptErrorSink* owner);
    // Adds every automation object of the IDE as a named item (visible, source).
    script::HRESULT AddHostObjects();
    script::HRESULT ParseScript(std::u16string_view text);
    script::HRESULT Run();
    void Disconnect();
    void Close();

    // IUnknown (both site interfaces share the object's count).
    script::HRESULT QueryInterface(const script::IID& iid, void** object) override;
    script::ULONG AddRef() override { return AddRefImpl(); }
    script::ULONG Release() override { return ReleaseImpl(); }

    // IActiveScriptSite
    script::HRESULT GetLCID(script::LCID* lcid) override;
    script::HRESULT GetItemInfo(std::u16string_view name, script::DWORD mask, script::IUnknown** item,
                                script::ITypeInfo** typeInfo) override;
    script::HRESULT GetDocVersionString(script::BSTR* version) override;
    script::HRESULT OnScriptTerminate(const script::VARIANT* result, const script::EXCEPINFO* exception) override;
    script::HRESULT OnStateChange(script::SCRIPTSTATE state) override;
    script::HRESULT OnScriptError(script::IActiveScriptError* error) override;
    script::HRESULT OnEnterScript() override;
    script::HRESULT OnLeaveScript() override;

    // IActiveScriptSiteWindow
    script::HRESULT GetWindow(void** window) override;
    script::HRESULT EnableModeless(bool enable) override;

private:
    CIdeScriptEngine() = default;
    ~CIdeScriptEngine() override;
    void ReleaseEngine();

    ScriptErrorSink* owner_ = nullptr;
    script::HRESULT errorResult_ = script::S_OK;
    script::ComPtr<script::IActiveScript> engine_;
    script::ComPtr<script::IActiveScriptParse> parse_;
};

}  // namespace zv::toolbelt
