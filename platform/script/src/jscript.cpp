// The JScript engine: ECMAScript over Duktape, behind the scripting interfaces.
//
// Parsed text is compiled at once (so a syntax error fails the parse) and kept in the heap's stash; starting the
// engine runs every compiled text in order. A named item becomes a global whose first use asks the site for the
// item's object; the object's members are reached through a proxy, each member being a function that invokes
// the member by name through IDispatch. Members are methods: `IDE.Name()`, never `IDE.Name`.
//
// Duktape reports errors by longjmp. It never crosses a frame of ours that owns an object with a destructor:
// the native functions below do their C++ work in helpers that return plain values, and every Duktape call that
// may throw while C++ objects are alive runs under duk_safe_call.
#include <script/engines.h>

#include "engine_base.h"

#include <duktape.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace zv::script {

namespace {

constexpr const char* kEngineKey = "zvEngine";
constexpr const char* kCodeKey = "zvCode";
// Hidden properties (Duktape's hidden symbols start with byte 0xFF).
constexpr const char* kItemIndex = "\xFF" "item";
constexpr const char* kMemberName = "\xFF" "member";
// The script line an error raised by native code belongs to (Duktape would place it in its own C source).
constexpr const char* kScriptLine = "\xFF" "line";

void FatalHandler(void*, const char* message) {
    std::fprintf(stderr, "script engine: fatal error: %s\n", message != nullptr ? message : "(none)");
    std::abort();
}

struct CompiledText {
    ULONG startingLine = 0;
    std::vector<std::string> lines;  // for the error's source line
};

class JScriptEngine final : public EngineBase {
public:
    ~JScriptEngine() override { Shutdown(); }

    HRESULT ParseScriptText(std::u16string_view code, std::u16string_view itemName, IUnknown* context,
                            std::u16string_view delimiter, DWORD sourceContext, ULONG startingLine, DWORD flags,
                            VARIANT* result, EXCEPINFO* exception) override {
        if (ctx_ == nullptr) return E_UNEXPECTED;
        if (result != nullptr) *result = VARIANT{};
        // The heap's own failures come back from the compile; the engine's copies of the text must not throw either.
        try {
            return Take(code, startingLine, exception);
        } catch (const std::bad_alloc&) {
            return OutOfMemory(u"JScript compilation error", exception);
        }
    }

private:
    // Compiles a text and keeps it (running it at once when the engine runs).
    HRESULT Take(std::u16string_view code, ULONG startingLine, EXCEPINFO* exception) {
        std::string text = Narrow(code);
        CompiledText compiled{startingLine, SplitLines(text)};
        if (duk_pcompile_lstring(ctx_, 0, text.data(), text.size()) != 0) {
            // The error value is on the stack: report it, then drop it (also when the report runs out of memory).
            struct Drop {
                duk_context* ctx;
                ~Drop() { duk_pop(ctx); }
            } drop{ctx_};
            ReportDukError(-1, compiled, u"JScript compilation error", exception);
            return OLESCRIPT_E_SYNTAX;
        }
        duk_push_global_stash(ctx_);
        duk_get_prop_string(ctx_, -1, kCodeKey);
        duk_swap(ctx_, -1, -3);  // [code array, stash, function]
        duk_put_prop_index(ctx_, -3, static_cast<duk_uarridx_t>(texts_.size()));
        duk_pop_2(ctx_);
        texts_.push_back(std::move(compiled));
        if (Running()) RunFrom(texts_.size() - 1);
        return S_OK;
    }

    HRESULT Init() override {
        ctx_ = duk_create_heap(nullptr, nullptr, nullptr, nullptr, FatalHandler);
        if (ctx_ == nullptr) return E_OUTOFMEMORY;
        duk_push_global_stash(ctx_);
        duk_push_pointer(ctx_, this);
        duk_put_prop_string(ctx_, -2, kEngineKey);
        duk_push_array(ctx_);
        duk_put_prop_string(ctx_, -2, kCodeKey);
        duk_pop(ctx_);
        return S_OK;
    }

    void Shutdown() override {
        if (ctx_ != nullptr) {
            duk_destroy_heap(ctx_);
            ctx_ = nullptr;
        }
        ClearItems();
        texts_.clear();
    }

    bool Initialised() const override { return ctx_ != nullptr; }

    static duk_ret_t ItemGetter(duk_context* ctx);
    static duk_ret_t ProxyGet(duk_context* ctx);
    static duk_ret_t MemberCall(duk_context* ctx);

    void ItemAdded(std::size_t index) override {
        duk_push_global_object(ctx_);
        duk_push_string(ctx_, ItemName(index).c_str());
        duk_push_c_function(ctx_, ItemGetter, 0);
        duk_push_uint(ctx_, static_cast<duk_uint_t>(index));
        duk_put_prop_string(ctx_, -2, kItemIndex);
        duk_def_prop(ctx_, -3, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_SET_CONFIGURABLE | DUK_DEFPROP_SET_ENUMERABLE);
        duk_pop(ctx_);
    }

    // Runs the compiled texts from `first` on; the first error stops the run and goes to the site.
    void RunFrom(std::size_t first) override {
        if (Site() != nullptr) Site()->OnEnterScript();
        for (std::size_t i = first; i < texts_.size(); ++i) {
            duk_push_global_stash(ctx_);
            duk_get_prop_string(ctx_, -1, kCodeKey);
            duk_get_prop_index(ctx_, -1, static_cast<duk_uarridx_t>(i));
            int rc = duk_pcall(ctx_, 0);
            if (rc != DUK_EXEC_SUCCESS) {
                ReportDukError(-1, texts_[i], u"JScript runtime error", nullptr);
                duk_pop_3(ctx_);
                break;
            }
            duk_pop_3(ctx_);
        }
        if (Site() != nullptr) Site()->OnLeaveScript();
    }

    // Reports the error value at stack index `at` to the site.
    void ReportDukError(duk_idx_t at, const CompiledText& text, std::u16string source, EXCEPINFO* exception) {
        at = duk_normalize_index(ctx_, at);
        ULONG line = text.startingLine;
        if (duk_is_object(ctx_, at)) {
            if (!duk_has_prop_string(ctx_, at, kScriptLine)) {
                duk_get_prop_string(ctx_, at, "lineNumber");
            } else {
                duk_get_prop_string(ctx_, at, kScriptLine);
            }
            if (duk_is_number(ctx_, -1)) {
                double n = duk_get_number(ctx_, -1);
                if (n >= 1 && n < 1e9) line = text.startingLine + static_cast<ULONG>(n) - 1;
            }
            duk_pop(ctx_);
        }
        std::u16string description = Widen(duk_safe_to_string(ctx_, at));
        ULONG local = line - text.startingLine;
        std::u16string lineText = local < text.lines.size() ? Widen(text.lines[local]) : std::u16string();
        // Duktape knows no column: the error is placed at the start of its line.
        ReportError(line, 0, std::move(source), std::move(description), std::move(lineText), exception);
    }

    duk_context* ctx_ = nullptr;
    std::vector<CompiledText> texts_;
};

JScriptEngine* EngineOf(duk_context* ctx) {
    duk_push_global_stash(ctx);
    duk_get_prop_string(ctx, -1, kEngineKey);
    auto* engine = static_cast<JScriptEngine*>(duk_get_pointer(ctx, -1));
    duk_pop_2(ctx);
    return engine;
}

// A value from the stack as an automation value, without calling into script code.
VARIANT ToVariant(duk_context* ctx, duk_idx_t at) {
    switch (duk_get_type(ctx, at)) {
    case DUK_TYPE_NULL:
        return VARIANT{VT_NULL};
    case DUK_TYPE_BOOLEAN:
        return VARIANT::Bool(duk_get_boolean(ctx, at) != 0);
    case DUK_TYPE_NUMBER: {
        double d = duk_get_number(ctx, at);
        if (std::nearbyint(d) == d && d >= -2147483648.0 && d <= 2147483647.0) {
            return VARIANT::Long(static_cast<std::int32_t>(d));
        }
        return VARIANT::Double(d);
    }
    case DUK_TYPE_STRING: {
        duk_size_t len = 0;
        const char* s = duk_get_lstring(ctx, at, &len);
        return VARIANT::String(Widen(std::string_view(s, len)));
    }
    case DUK_TYPE_UNDEFINED:
    case DUK_TYPE_NONE:
        return VARIANT{};
    default:
        return VARIANT::String(Widen(duk_safe_to_string(ctx, at)));
    }
}

struct PushRequest {
    const VARIANT* value;
};

duk_ret_t PushVariant(duk_context* ctx, void* udata) {
    const VARIANT& v = *static_cast<PushRequest*>(udata)->value;
    switch (v.vt) {
    case VT_NULL: duk_push_null(ctx); break;
    case VT_BOOL: duk_push_boolean(ctx, v.boolVal); break;
    case VT_I4: duk_push_int(ctx, v.lVal); break;
    case VT_R8: duk_push_number(ctx, v.dblVal); break;
    case VT_BSTR: {
        std::string s = Narrow(v.bstrVal);
        duk_push_lstring(ctx, s.data(), s.size());
        break;
    }
    default: duk_push_undefined(ctx); break;
    }
    return 1;
}

// The C++ part of a member call: the result is pushed (under duk_safe_call); false with `error` filled when the
// call failed.
bool CallMember(duk_context* ctx, std::size_t index, char* error, std::size_t errorSize) {
    JScriptEngine* engine = EngineOf(ctx);
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kMemberName);
    std::string member = duk_is_string(ctx, -1) ? duk_get_string(ctx, -1) : "";
    duk_pop_2(ctx);
    std::vector<VARIANT> args;
    duk_idx_t count = duk_get_top(ctx);
    for (duk_idx_t i = 0; i < count; ++i) args.push_back(ToVariant(ctx, i));
    VARIANT result;
    std::string why = engine->InvokeMember(index, member, args, result);
    if (!why.empty()) {
        std::snprintf(error, errorSize, "%s", why.c_str());
        return false;
    }
    PushRequest request{&result};
    if (duk_safe_call(ctx, PushVariant, &request, 0, 1) != DUK_EXEC_SUCCESS) {
        std::snprintf(error, errorSize, "the result of '%s' cannot be passed to the script", member.c_str());
        return false;
    }
    return true;
}

// Throws an error raised by native code, placed at the line of the script code that called it.
duk_ret_t ThrowFromNative(duk_context* ctx, duk_errcode_t code, const char* text) {
    duk_int_t line = 0;
    duk_inspect_callstack_entry(ctx, -2);
    if (duk_is_object(ctx, -1)) {
        duk_get_prop_string(ctx, -1, "lineNumber");
        line = duk_get_int(ctx, -1);
        duk_pop(ctx);
    }
    duk_pop(ctx);
    duk_push_error_object(ctx, code, "%s", text);
    duk_push_int(ctx, line);
    duk_put_prop_string(ctx, -2, kScriptLine);
    return duk_throw(ctx);
}

duk_ret_t JScriptEngine::MemberCall(duk_context* ctx) {
    char error[512];
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kItemIndex);
    auto index = static_cast<std::size_t>(duk_get_uint(ctx, -1));
    duk_pop_2(ctx);
    if (!CallMember(ctx, index, error, sizeof error)) return ThrowFromNative(ctx, DUK_ERR_ERROR, error);
    return 1;
}

// get(target, key): a function that calls member `key` of the item.
duk_ret_t JScriptEngine::ProxyGet(duk_context* ctx) {
    if (!duk_is_string(ctx, 1) || duk_is_symbol(ctx, 1)) return 0;
    duk_get_prop_string(ctx, 0, kItemIndex);
    duk_uint_t index = duk_get_uint(ctx, -1);
    duk_pop(ctx);
    duk_push_c_function(ctx, MemberCall, DUK_VARARGS);
    duk_push_uint(ctx, index);
    duk_put_prop_string(ctx, -2, kItemIndex);
    duk_dup(ctx, 1);
    duk_put_prop_string(ctx, -2, kMemberName);
    return 1;
}

bool ResolveForGetter(duk_context* ctx, std::size_t index, char* error, std::size_t size) {
    JScriptEngine* engine = EngineOf(ctx);
    std::string why = engine->ResolveItem(index);
    if (why.empty()) return true;
    std::snprintf(error, size, "object '%s' is not available: %s", engine->ItemName(index).c_str(), why.c_str());
    return false;
}

// The global of a named item: a proxy over the item's object.
duk_ret_t JScriptEngine::ItemGetter(duk_context* ctx) {
    char error[512];
    duk_push_current_function(ctx);
    duk_get_prop_string(ctx, -1, kItemIndex);
    duk_uint_t index = duk_get_uint(ctx, -1);
    duk_pop_2(ctx);
    if (!ResolveForGetter(ctx, index, error, sizeof error)) return ThrowFromNative(ctx, DUK_ERR_REFERENCE_ERROR, error);
    duk_push_object(ctx);  // target
    duk_push_uint(ctx, index);
    duk_put_prop_string(ctx, -2, kItemIndex);
    duk_push_object(ctx);  // handler
    duk_push_c_function(ctx, ProxyGet, 3);
    duk_put_prop_string(ctx, -2, "get");
    duk_push_proxy(ctx, 0);
    return 1;
}

}  // namespace

IActiveScript* CreateJScriptEngine() {
    return new JScriptEngine;
}

}  // namespace zv::script
