// What every language engine shares: the interface lookup, the site, the state machine of IActiveScript, the
// named items (each asked of the site on first use) and the reporting of errors to the site. An engine derives
// from EngineBase and supplies its heap (Init, Shutdown), its run (RunFrom) and its parse.
//
// The state machine: InitNew makes the engine INITIALIZED; STARTED or CONNECTED from INITIALIZED runs every text
// parsed so far (RunFrom(0)); a text parsed while started runs at once (the engine calls RunFrom itself);
// DISCONNECTED and INITIALIZED only change the state; Close ends the engine, after which every call but the
// lookup fails with E_UNEXPECTED.
#pragma once

#include <script/activscp.h>

#include <span>
#include <string>
#include <vector>

namespace zv::script {

class EngineBase : public RefCounted, public IActiveScript, public IActiveScriptParse {
public:
    HRESULT QueryInterface(const IID& iid, void** object) override;
    ULONG AddRef() override { return AddRefImpl(); }
    ULONG Release() override { return ReleaseImpl(); }

    HRESULT SetScriptSite(IActiveScriptSite* site) override;
    HRESULT GetScriptSite(const IID& iid, void** object) override;
    HRESULT SetScriptState(SCRIPTSTATE state) override;
    HRESULT GetScriptState(SCRIPTSTATE* state) override;
    HRESULT Close() override;
    HRESULT AddNamedItem(std::u16string_view name, DWORD flags) override;
    HRESULT InitNew() override;

    // The item's object, asking the site the first time; "" when there is one, else why not.
    std::string ResolveItem(std::size_t index);
    // Calls member of item `index` as a method; "" with the result set, else the error text.
    std::string InvokeMember(std::size_t index, const std::string& member, std::span<const VARIANT> args,
                             VARIANT& result);
    // Calls member of object (named `objectName` in messages) as a method; "" with the result set, else the error.
    static std::string InvokeDispatch(IDispatch* object, const std::string& objectName, const std::string& member,
                                      std::span<const VARIANT> args, VARIANT& result,
                                      std::uint16_t flags = DISPATCH_METHOD);
    // The object of item `index` once resolved (ResolveItem), else nullptr.
    IDispatch* ItemObject(std::size_t index) const { return items_[index].object.get(); }
    const std::string& ItemName(std::size_t index) const { return items_[index].name; }
    std::size_t ItemCount() const { return items_.size(); }

    // The lines of a text (a final "\r" dropped from each), for the source line of an error.
    static std::vector<std::string> SplitLines(const std::string& text);

protected:
    EngineBase() = default;
    ~EngineBase() override = default;

    // Makes the engine's heap; a failure leaves the engine uninitialised.
    virtual HRESULT Init() = 0;
    // Frees the heap, the texts and the items; the engine is uninitialised afterwards.
    virtual void Shutdown() = 0;
    virtual bool Initialised() const = 0;
    // Runs the parsed texts from `first` on (between OnEnterScript and OnLeaveScript).
    virtual void RunFrom(std::size_t first) = 0;
    // A named item was added (at `index`).
    virtual void ItemAdded(std::size_t) {}

    bool Running() const { return state_ == SCRIPTSTATE_STARTED || state_ == SCRIPTSTATE_CONNECTED; }
    // Forgets the named items (Shutdown calls it).
    void ClearItems() { items_.clear(); }
    IActiveScriptSite* Site() const { return site_.get(); }
    // Hands an error to the site (line and column from 0) and, when asked, fills the caller's exception.
    void ReportError(ULONG line, LONG column, std::u16string source, std::u16string description,
                     std::u16string lineText, EXCEPINFO* exception);
    // The answer of a parse that ran out of memory: "Out of memory" goes to the site and the caller's exception as
    // far as memory allows, and the text is not kept. Never throws.
    HRESULT OutOfMemory(const char16_t* source, EXCEPINFO* exception) noexcept;

private:
    struct NamedItem {
        std::string name;
        DWORD flags = 0;
        ComPtr<IDispatch> object;  // asked for on first use
        bool asked = false;
        std::string failure;       // why there is no object
    };

    void ChangeState(SCRIPTSTATE state);

    SCRIPTSTATE state_ = SCRIPTSTATE_UNINITIALIZED;
    ComPtr<IActiveScriptSite> site_;
    std::vector<NamedItem> items_;
};

}  // namespace zv::script
