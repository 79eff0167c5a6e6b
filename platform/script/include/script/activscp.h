// The scripting interfaces: a script engine, the site through which it reaches its host, its parse interface,
// the error it reports, and the automation interface of the objects a host gives to scripts as named items.
//
// They keep the shape of the platform's component interfaces (reference-counted objects found by interface id,
// results as HRESULT codes, wide text as UTF-16) so that a host written against them reads as it would on the
// platform. Engines are created by class id through CoCreateInstance (engines.h); two are built in: a JScript
// engine over Duktape and a test engine (test_engine.h) that tests steer step by step.
//
// Ownership follows the platform: every interface pointer handed out is AddRef'ed and the receiver Releases it.
// ComPtr releases on scope exit. Nothing here is thread-safe: an engine and its site are used on one thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#define ZV_SCRIPT_API [[gnu::visibility("default")]]

namespace zv::script {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LCID = std::uint32_t;
using DISPID = std::int32_t;
using OLECHAR = char16_t;
using BSTR = std::u16string;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = static_cast<HRESULT>(0x80020006u);
inline constexpr HRESULT DISP_E_EXCEPTION = static_cast<HRESULT>(0x80020009u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = static_cast<HRESULT>(0x8002000Eu);
inline constexpr HRESULT OLESCRIPT_E_SYNTAX = static_cast<HRESULT>(0x80020101u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

struct GUID {
    std::uint32_t Data1 = 0;
    std::uint16_t Data2 = 0;
    std::uint16_t Data3 = 0;
    std::uint8_t Data4[8] = {};
    friend bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces optional, any case); false on any other text.
ZV_SCRIPT_API bool ParseGuid(std::string_view text, GUID& out);
// The braced, upper-case form.
ZV_SCRIPT_API std::string GuidToString(const GUID& guid);

ZV_SCRIPT_API extern const IID IID_IUnknown;
ZV_SCRIPT_API extern const IID IID_IDispatch;
ZV_SCRIPT_API extern const IID IID_IActiveScript;
ZV_SCRIPT_API extern const IID IID_IActiveScriptParse;
ZV_SCRIPT_API extern const IID IID_IActiveScriptSite;
ZV_SCRIPT_API extern const IID IID_IActiveScriptSiteWindow;
ZV_SCRIPT_API extern const IID IID_IActiveScriptError;
ZV_SCRIPT_API extern const IID IID_IProvideClassInfo;
ZV_SCRIPT_API extern const IID IID_ITypeInfo;

class IUnknown {
public:
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// Holds one reference; Release on destruction.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* p) {
        ComPtr c;
        c.p_ = p;
        return c;
    }
    // Adds a reference of its own.
    static ComPtr Share(T* p) {
        if (p != nullptr) p->AddRef();
        return Attach(p);
    }
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr& o) : p_(o.p_) {
        if (p_ != nullptr) p_->AddRef();
    }
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    ComPtr& operator=(ComPtr o) noexcept {
        std::swap(p_, o.p_);
        return *this;
    }
    void reset() {
        if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-arguments: releases what it held.
    T** out() {
        reset();
        return &p_;
    }
    void** out_void() { return reinterpret_cast<void**>(out()); }
    T* detach() { return std::exchange(p_, nullptr); }

private:
    T* p_ = nullptr;
};

// The reference count and interface lookup of one object; derived classes list their interfaces in
// QueryInterface and forward to Lookup.
class ZV_SCRIPT_API RefCounted {
public:
    ULONG AddRefImpl() { return ++refs_; }
    ULONG ReleaseImpl() {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    RefCounted() = default;
    virtual ~RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

private:
    std::atomic<ULONG> refs_{1};
};

#define ZV_SCRIPT_REFCOUNT                                \
    ::zv::script::ULONG AddRef() override { return AddRefImpl(); }   \
    ::zv::script::ULONG Release() override { return ReleaseImpl(); }

// An automation value, with the types scripts exchange with their host.
enum VARTYPE : std::uint16_t { VT_EMPTY = 0, VT_NULL = 1, VT_I4 = 3, VT_R8 = 5, VT_BSTR = 8, VT_BOOL = 11 };

struct VARIANT {
    VARTYPE vt = VT_EMPTY;
    bool boolVal = false;
    std::int32_t lVal = 0;
    double dblVal = 0;
    BSTR bstrVal;

    static VARIANT Long(std::int32_t v) { VARIANT r; r.vt = VT_I4; r.lVal = v; return r; }
    static VARIANT Double(double v) { VARIANT r; r.vt = VT_R8; r.dblVal = v; return r; }
    static VARIANT Bool(bool v) { VARIANT r; r.vt = VT_BOOL; r.boolVal = v; return r; }
    static VARIANT String(std::u16string v) { VARIANT r; r.vt = VT_BSTR; r.bstrVal = std::move(v); return r; }
};

struct EXCEPINFO {
    std::uint16_t wCode = 0;
    BSTR bstrSource;
    BSTR bstrDescription;
    HRESULT scode = S_OK;
};

inline constexpr std::uint16_t DISPATCH_METHOD = 1;
inline constexpr std::uint16_t DISPATCH_PROPERTYGET = 2;
inline constexpr std::uint16_t DISPATCH_PROPERTYPUT = 4;

// The automation interface of a host object: members found by name, then invoked with arguments in order (the
// platform passes them reversed; here they come as written).
class IDispatch : public IUnknown {
public:
    virtual HRESULT GetIDsOfNames(std::u16string_view name, DISPID* id) = 0;
    virtual HRESULT Invoke(DISPID id, std::uint16_t flags, std::span<const VARIANT> args, VARIANT* result,
                           EXCEPINFO* exception) = 0;

protected:
    ~IDispatch() = default;
};

// Type information is opaque here: a host may hand it out, engines only pass it on.
class ITypeInfo : public IUnknown {
public:
    virtual HRESULT GetTypeName(BSTR* name) = 0;

protected:
    ~ITypeInfo() = default;
};

class IProvideClassInfo : public IUnknown {
public:
    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

protected:
    ~IProvideClassInfo() = default;
};

enum SCRIPTSTATE {
    SCRIPTSTATE_UNINITIALIZED = 0,
    SCRIPTSTATE_STARTED = 1,
    SCRIPTSTATE_CONNECTED = 2,
    SCRIPTSTATE_DISCONNECTED = 3,
    SCRIPTSTATE_CLOSED = 4,
    SCRIPTSTATE_INITIALIZED = 5,
};

inline constexpr DWORD SCRIPTITEM_ISVISIBLE = 0x2;
inline constexpr DWORD SCRIPTITEM_ISSOURCE = 0x4;
inline constexpr DWORD SCRIPTITEM_GLOBALMEMBERS = 0x8;
inline constexpr DWORD SCRIPTINFO_IUNKNOWN = 0x1;
inline constexpr DWORD SCRIPTINFO_ITYPEINFO = 0x2;

// A script error, handed to the site's OnScriptError; lines and columns count from 0.
class IActiveScriptError : public IUnknown {
public:
    virtual HRESULT GetExceptionInfo(EXCEPINFO* info) = 0;
    virtual HRESULT GetSourcePosition(DWORD* sourceContext, ULONG* lineNumber, LONG* characterPosition) = 0;
    virtual HRESULT GetSourceLineText(BSTR* line) = 0;

protected:
    ~IActiveScriptError() = default;
};

// What the host gives the engine.
class IActiveScriptSite : public IUnknown {
public:
    virtual HRESULT GetLCID(LCID* lcid) = 0;
    // The object of a named item: its IUnknown and/or its type information, as mask asks.
    virtual HRESULT GetItemInfo(std::u16string_view name, DWORD mask, IUnknown** item, ITypeInfo** typeInfo) = 0;
    virtual HRESULT GetDocVersionString(BSTR* version) = 0;
    virtual HRESULT OnScriptTerminate(const VARIANT* result, const EXCEPINFO* exception) = 0;
    virtual HRESULT OnStateChange(SCRIPTSTATE state) = 0;
    virtual HRESULT OnScriptError(IActiveScriptError* error) = 0;
    virtual HRESULT OnEnterScript() = 0;
    virtual HRESULT OnLeaveScript() = 0;

protected:
    ~IActiveScriptSite() = default;
};

class IActiveScriptSiteWindow : public IUnknown {
public:
    virtual HRESULT GetWindow(void** window) = 0;
    virtual HRESULT EnableModeless(bool enable) = 0;

protected:
    ~IActiveScriptSiteWindow() = default;
};

class IActiveScript : public IUnknown {
public:
    virtual HRESULT SetScriptSite(IActiveScriptSite* site) = 0;
    virtual HRESULT GetScriptSite(const IID& iid, void** object) = 0;
    // STARTED runs the parsed text; CONNECTED does too (and would connect events); DISCONNECTED stops events.
    virtual HRESULT SetScriptState(SCRIPTSTATE state) = 0;
    virtual HRESULT GetScriptState(SCRIPTSTATE* state) = 0;
    // Ends the engine: forgets its text, items and site.
    virtual HRESULT Close() = 0;
    virtual HRESULT AddNamedItem(std::u16string_view name, DWORD flags) = 0;

protected:
    ~IActiveScript() = default;
};

class IActiveScriptParse : public IUnknown {
public:
    virtual HRESULT InitNew() = 0;
    // Adds text to run when the engine is started (a syntax error is reported to the site and fails the call).
    virtual HRESULT ParseScriptText(std::u16string_view code, std::u16string_view itemName, IUnknown* context,
                                    std::u16string_view delimiter, DWORD sourceContext, ULONG startingLine,
                                    DWORD flags, VARIANT* result, EXCEPINFO* exception) = 0;

protected:
    ~IActiveScriptParse() = default;
};

// UTF-8 and UTF-16 conversions for hosts and engines (invalid sequences become U+FFFD).
ZV_SCRIPT_API std::u16string Widen(std::string_view utf8);
ZV_SCRIPT_API std::string Narrow(std::u16string_view utf16);

}  // namespace zv::script
