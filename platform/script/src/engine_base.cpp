// The part every engine shares.
#include "engine_base.h"

#include "script_error.h"

#include <cstdio>
#include <new>

namespace zv::script {

HRESULT EngineBase::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    // IUnknown answers with the IActiveScript pointer, so both queries give the same identity
    // pointer.
    if (iid == IID_IUnknown || iid == IID_IActiveScript) {
        *object = static_cast<IActiveScript*>(this);
    } else if (iid == IID_IActiveScriptParse) {
        *object = static_cast<IActiveScriptParse*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRefImpl();
    return S_OK;
}

HRESULT EngineBase::SetScriptSite(IActiveScriptSite* site) {
    if (site == nullptr) return E_POINTER;
    // A site can be set only once, and never after Close.
    if (site_ || state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    site_ = ComPtr<IActiveScriptSite>::Share(site);
    return S_OK;
}

HRESULT EngineBase::GetScriptSite(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    // No site yet: S_FALSE with a null object rather than a failure.
    if (!site_) return S_FALSE;
    return site_->QueryInterface(iid, object);
}

HRESULT EngineBase::InitNew() {
    // A failed Init leaves the state unchanged, so InitNew may be tried again.
    if (Initialised() || state_ == SCRIPTSTATE_CLOSED) return E_UNEXPECTED;
    HRESULT hr = Init();
    if (FAILED(hr)) return hr;
    ChangeState(SCRIPTSTATE_INITIALIZED);
    return S_OK;
}

HRESULT EngineBase::SetScriptState(SCRIPTSTATE state) {
    if (!Initialised()) return E_UNEXPECTED;
    switch (state) {
    case SCRIPTSTATE_STARTED:
    case SCRIPTSTATE_CONNECTED: {
        // Only a start from INITIALIZED runs the texts; moving between STARTED and CONNECTED does
        // not run them again, but going back to INITIALIZED and starting again reruns every text
        // from the first.
        bool first = state_ == SCRIPTSTATE_INITIALIZED;
        ChangeState(state);
        if (first) RunFrom(0);
        return S_OK;
    }
    case SCRIPTSTATE_DISCONNECTED:
    case SCRIPTSTATE_INITIALIZED:
        ChangeState(state);
        return S_OK;
    case SCRIPTSTATE_CLOSED:
        return Close();
    default:
        return E_INVALIDARG;
    }
}

HRESULT EngineBase::GetScriptState(SCRIPTSTATE* state) {
    if (state == nullptr) return E_POINTER;
    *state = state_;
    return S_OK;
}

HRESULT EngineBase::Close() {
    // The heap is freed first; the site still hears of the change to CLOSED and only then is
    // released. A second Close sends no second notification.
    Shutdown();
    if (state_ != SCRIPTSTATE_CLOSED) ChangeState(SCRIPTSTATE_CLOSED);
    site_.reset();
    return S_OK;
}

HRESULT EngineBase::AddNamedItem(std::u16string_view name, DWORD flags) {
    if (!Initialised()) return E_UNEXPECTED;
    std::string narrow = Narrow(name);
    // Names must be non-empty, hold no NUL and be unique; any of these failures gives
    // E_INVALIDARG.
    if (narrow.empty() || narrow.find('\0') != std::string::npos) return E_INVALIDARG;
    for (const NamedItem& item : items_) {
        if (item.name == narrow) return E_INVALIDARG;
    }
    items_.push_back(NamedItem{narrow, flags, nullptr, false, {}});
    ItemAdded(items_.size() - 1);
    return S_OK;
}

std::string EngineBase::ResolveItem(std::size_t index) {
    if (index >= items_.size()) return "no such object";
    NamedItem& item = items_[index];
    // The site is asked only once per item; a failure is kept and repeated on later uses. The code
    // in the message is GetItemInfo's answer, so an object without IDispatch shows 0x00000000.
    if (!item.asked) {
        item.asked = true;
        ComPtr<IUnknown> unknown;
        HRESULT hr = E_UNEXPECTED;
        if (site_) hr = site_->GetItemInfo(Widen(item.name), SCRIPTINFO_IUNKNOWN, unknown.out(), nullptr);
        if (SUCCEEDED(hr) && unknown) unknown->QueryInterface(IID_IDispatch, item.object.out_void());
        if (!item.object) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "the host gives no object (0x%08X)", static_cast<unsigned>(hr));
            item.failure = buf;
        }
    }
    if (item.object) return {};
    return item.failure.empty() ? "the script has no host" : item.failure;
}

std::string EngineBase::InvokeMember(std::size_t index, const std::string& member, std::span<const VARIANT> args,
                                     VARIANT& result) {
    // The item name is put before the reason, for example "'IDE': the host gives no object
    // (0x80004005)".
    if (std::string why = ResolveItem(index); !why.empty()) return "'" + items_[index].name + "': " + why;
    return InvokeDispatch(items_[index].object.get(), items_[index].name, member, args, result);
}

std::string EngineBase::InvokeDispatch(IDispatch* object, const std::string& objectName, const std::string& member,
                                       std::span<const VARIANT> args, VARIANT& result, std::uint16_t flags) {
    DISPID id = 0;
    HRESULT hr = object->GetIDsOfNames(Widen(member), &id);
    if (FAILED(hr)) return "'" + objectName + "' has no member '" + member + "'";
    EXCEPINFO exception;
    hr = object->Invoke(id, flags, args, &result, &exception);
    if (FAILED(hr)) {
        std::string text = "'" + objectName + "." + member + "' failed";
        if (!exception.bstrDescription.empty()) text += ": " + Narrow(exception.bstrDescription);
        return text;
    }
    return {};
}

std::vector<std::string> EngineBase::SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The <= keeps the piece after a final newline: "a\r\nb" gives "a" and "b", "a\n" gives "a"
    // and "", and "" gives one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

void EngineBase::ReportError(ULONG line, LONG column, std::u16string source, std::u16string description,
                             std::u16string lineText, EXCEPINFO* exception) {
    if (exception != nullptr) {
        *exception = EXCEPINFO{};
        exception->bstrSource = source;
        exception->bstrDescription = description;
        exception->scode = E_FAIL;
    }
    if (site_) {
        // The error holds one reference here, dropped when this function returns; a site that
        // keeps it must take its own.
        auto error = ComPtr<ScriptError>::Attach(
            new ScriptError(line, column, std::move(source), std::move(description), std::move(lineText)));
        site_->OnScriptError(error.get());
    }
}

HRESULT EngineBase::OutOfMemory(const char16_t* source, EXCEPINFO* exception) noexcept {
    // Cleared first so that, if the report throws partway, no half-filled fields are left before
    // the catch resets them.
    if (exception != nullptr) *exception = EXCEPINFO{};
    try {
        ReportError(0, 0, source, u"Out of memory", u"", exception);
    } catch (const std::bad_alloc&) {
        // Not even the report fits: the caller still learns why from the answer.
        if (exception != nullptr) {
            *exception = EXCEPINFO{};
            exception->scode = E_OUTOFMEMORY;
        }
        return E_OUTOFMEMORY;
    }
    // ReportError sets scode to E_FAIL; it is replaced so the exception agrees with the answer.
    if (exception != nullptr) exception->scode = E_OUTOFMEMORY;
    return E_OUTOFMEMORY;
}

void EngineBase::ChangeState(SCRIPTSTATE state) {
    // The state is stored before the site hears of it, so a site that asks GetScriptState during
    // OnStateChange sees the new state.
    state_ = state;
    if (site_) site_->OnStateChange(state);
}

}  // namespace zv::script
