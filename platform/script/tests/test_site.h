// A site and a host object for the engine tests: the site hands out named objects and records errors and state
// changes; the object records the calls it gets.
#pragma once

#include <script/activscp.h>

#include <map>
#include <string>
#include <vector>

namespace zv::script::testing {

// The fixture and the site's objects map hold the same instance, so a test reads the log of calls
// the engine made through the site's object.
class HostObject final : public RefCounted, public IDispatch {
public:
    // Members: Echo(x) returns x; Add(a, b) returns a + b (numbers); Log(...) records its arguments as text (a
    // property put, Log = x, as "put " and the value);
    // Fail() fails with a description.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        // Only IUnknown and IDispatch are offered, and both are answered with the same IDispatch
        // pointer.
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
        // The DISPID is the name's index, so Invoke's cases 0 to 3 follow this order. Names match
        // only with exact case, so "echo" gets DISP_E_UNKNOWNNAME.
        static const char* const kNames[] = {"Echo", "Add", "Log", "Fail"};
        for (DISPID i = 0; i < 4; ++i) {
            if (Narrow(name) == kNames[i]) {
                *id = i;
                return S_OK;
            }
        }
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, std::uint16_t flags, std::span<const VARIANT> args, VARIANT* result,
                   EXCEPINFO* exception) override {
        switch (id) {
        case 0:
            if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
            *result = args[0];
            return S_OK;
        case 1: {
            if (args.size() != 2) return DISP_E_BADPARAMCOUNT;
            // An argument that is neither VT_I4 nor VT_R8 counts as 0. The sum always goes back as
            // a Double, so Add(40, 2) gives 42.0.
            auto num = [](const VARIANT& v) { return v.vt == VT_I4 ? v.lVal : v.vt == VT_R8 ? v.dblVal : 0.0; };
            double sum = num(args[0]) + num(args[1]);
            *result = VARIANT::Double(sum);
            return S_OK;
        }
        case 2: {
            // Only flags that are exactly DISPATCH_PROPERTYPUT get the prefix; a put carrying
            // other flags as well logs like a method call.
            std::string line = flags == DISPATCH_PROPERTYPUT ? "put " : "";  // Log = x
            for (const VARIANT& v : args) {
                // A separator goes before every value but the first, and the prefix does not count
                // as a value: Log("a", 1) gives "s:a|i:1" and Log = 5 gives "put i:5".
                if (!line.empty() && line != "put ") line += "|";
                switch (v.vt) {
                case VT_BSTR: line += "s:" + Narrow(v.bstrVal); break;
                case VT_I4: line += "i:" + std::to_string(v.lVal); break;
                // std::to_string writes six decimals, so 2.5 logs as "d:2.500000".
                case VT_R8: line += "d:" + std::to_string(v.dblVal); break;
                case VT_BOOL: line += v.boolVal ? "b:true" : "b:false"; break;
                case VT_NULL: line += "null"; break;
                // VT_EMPTY, and any type not listed above, logs as "empty".
                default: line += "empty"; break;
                }
            }
            log.push_back(line);
            return S_OK;
        }
        case 3:
            // The description reaches the script through the engine, as the caught message in the
            // JScript test shows.
            exception->bstrDescription = u"the host refused";
            return DISP_E_EXCEPTION;
        }
        return DISP_E_UNKNOWNNAME;
    }

    std::vector<std::string> log;
};

struct ErrorSeen {
    ULONG line;
    LONG column;
    std::string description;
    std::string lineText;
};

class TestSite final : public RefCounted, public IActiveScriptSite {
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
    // Every request is recorded, whether or not the name is known, so a test can check how often
    // an item was asked for.
    HRESULT GetItemInfo(std::u16string_view name, DWORD mask, IUnknown** item, ITypeInfo** info) override {
        asked.push_back(Narrow(name));
        if (item != nullptr) *item = nullptr;
        if (info != nullptr) *info = nullptr;
        auto it = objects.find(Narrow(name));
        // An unknown name answers E_UNEXPECTED, the code the engines put in their "not available"
        // message.
        if (it == objects.end()) return E_UNEXPECTED;
        // The object is handed out only when the mask asks for IUnknown. Otherwise a known name
        // answers S_OK with the item left null.
        if ((mask & SCRIPTINFO_IUNKNOWN) != 0 && item != nullptr) {
            return it->second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(item));
        }
        return S_OK;
    }
    HRESULT GetDocVersionString(BSTR*) override { return E_NOTIMPL; }
    HRESULT OnScriptTerminate(const VARIANT*, const EXCEPINFO*) override { return S_OK; }
    HRESULT OnStateChange(SCRIPTSTATE state) override {
        states.push_back(state);
        return S_OK;
    }
    // The position, description and source line text of each error are kept together. The line is
    // as the engine reports it, which the tests check as counted from 0.
    HRESULT OnScriptError(IActiveScriptError* error) override {
        DWORD context = 0;
        ErrorSeen seen{};
        error->GetSourcePosition(&context, &seen.line, &seen.column);
        EXCEPINFO info;
        error->GetExceptionInfo(&info);
        seen.description = Narrow(info.bstrDescription);
        BSTR text;
        error->GetSourceLineText(&text);
        seen.lineText = Narrow(text);
        errors.push_back(seen);
        return S_OK;
    }
    HRESULT OnEnterScript() override { return S_OK; }
    HRESULT OnLeaveScript() override { return S_OK; }

    // Keyed by exact name, so a lookup for "host" misses "Host".
    std::map<std::string, ComPtr<HostObject>> objects;
    // Kept in order of request, repeats included.
    std::vector<std::string> asked;
    std::vector<SCRIPTSTATE> states;
    std::vector<ErrorSeen> errors;
};

}  // namespace zv::script::testing
