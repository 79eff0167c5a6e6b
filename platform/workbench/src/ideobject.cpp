// The automation object "IDE" that the host offers scripts.
#include <workbench/workbench.h>

#include <script/activscp.h>
#include <ui/modal.h>

#include <array>
#include <string_view>

namespace zv::workbench {
namespace {

namespace sc = zv::script;

// Copies the script library's IID field by field into the host's layout so QueryInterface can
// compare it with host IIDs.
IID HostIid(const sc::IID& iid) {
    IID out;
    out.d1 = iid.Data1;
    out.d2 = iid.Data2;
    out.d3 = iid.Data3;
    for (int i = 0; i < 8; ++i) out.d4[i] = iid.Data4[i];
    return out;
}

// A script value as text: texts as they are, numbers and Booleans written out, anything else empty.
std::string Text(const sc::VARIANT& v) {
    switch (v.vt) {
    case sc::VT_BSTR: return sc::Narrow(v.bstrVal);
    case sc::VT_I4: return std::to_string(v.lVal);
    // std::to_string writes six decimals, so trailing zeros and then a bare point are trimmed: 2.5
    // gives "2.500000" then "2.5"; 3.0 gives "3.000000", "3." and then "3".
    case sc::VT_R8: {
        std::string s = std::to_string(v.dblVal);
        while (s.size() > 1 && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
        return s;
    }
    case sc::VT_BOOL: return v.boolVal ? "True" : "False";
    default: return {};
    }
}

// The scripting side of "IDE".
class IdeDispatch final : public sc::RefCounted, public sc::IDispatch {
public:
    sc::HRESULT QueryInterface(const sc::IID& iid, void** out) override {
        if (out == nullptr) return sc::E_POINTER;
        // Both interfaces answer with the same pointer, with a reference added.
        if (iid == sc::IID_IUnknown || iid == sc::IID_IDispatch) {
            AddRef();
            *out = static_cast<sc::IDispatch*>(this);
            return sc::S_OK;
        }
        *out = nullptr;
        return sc::E_NOINTERFACE;
    }
    ZV_SCRIPT_REFCOUNT

    sc::HRESULT GetIDsOfNames(std::u16string_view name, sc::DISPID* id) override {
        std::string n = sc::Narrow(name);
        for (std::size_t i = 0; i < kMembers.size(); ++i) {
            if (EqualNoCase(n, kMembers[i])) {
                *id = static_cast<sc::DISPID>(i);
                return sc::S_OK;
            }
        }
        return sc::DISP_E_UNKNOWNNAME;
    }

    // The call kind is ignored, so a property read and a method call behave alike; every member
    // takes exactly one argument, turned to text before dispatch.
    sc::HRESULT Invoke(sc::DISPID id, std::uint16_t, std::span<const sc::VARIANT> args, sc::VARIANT* result,
                       sc::EXCEPINFO* exception) override {
        if (args.size() != 1) {
            if (exception != nullptr) {
                *exception = sc::EXCEPINFO{};
                exception->bstrDescription = u"takes one argument";
            }
            return sc::DISP_E_BADPARAMCOUNT;
        }
        std::string text = Text(args[0]);
        switch (id) {
        case kShow:
            ui::AfxMessageBox(text, ui::MB_OK);
            return sc::S_OK;
        case kProp: {
            // Every value of the property (a selection of several files has several), joined with "," as the
            // macros of several values are.
            GETPROPTEXTVAL prop;
            prop.pszName = text.c_str();
            prop.bMultiple = ui::TRUE;
            CIdeApp* app = AfxGetIdeApp();
            // Without an application no values are read and the result is an empty text.
            if (app != nullptr) app->GetPropTextValue(&prop);
            std::string joined;
            for (std::size_t i = 0; i < prop.strValues.size(); ++i) joined += (i == 0 ? "" : ",") + prop.strValues[i];
            // A null result just drops the value; the call still succeeds.
            if (result != nullptr) *result = sc::VARIANT::String(sc::Widen(joined));
            return sc::S_OK;
        }
        default: return sc::DISP_E_UNKNOWNNAME;
        }
    }

private:
    // The order must match kMembers, since GetIDsOfNames hands out indexes into it.
    enum : sc::DISPID { kShow, kProp };
    static constexpr std::array<std::string_view, 2> kMembers = {"Show", "Prop"};

    static bool EqualNoCase(std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            // Only A to Z are folded; other bytes must match exactly.
            auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
            if (lower(a[i]) != lower(b[i])) return false;
        }
        return true;
    }
};

}  // namespace

struct IdeObject::Dispatch {
    // Created once and held for the IdeObject's whole life; QueryInterface hands it out for
    // IDispatch.
    sc::ComPtr<IdeDispatch> object = sc::ComPtr<IdeDispatch>::Attach(new IdeDispatch);
};

IdeObject::IdeObject() : dispatch_(std::make_unique<Dispatch>()) {}

IdeObject::~IdeObject() = default;

// The app files the object under kName, and the IID it answers for that name becomes key_;
// QueryInterface answers with the object itself for that IID.
void IdeObject::Register(CIdeApp& app) {
    app.AddAutoObject(kName, AsUnknown());
    key_ = *app.GetAutoObjectByName(kName);
}

HRESULT IdeObject::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    // IDispatch requests get the inner scripting object, with a reference added on it rather than
    // on this object.
    if (iid == HostIid(sc::IID_IDispatch)) {
        dispatch_->object->AddRef();
        *out = static_cast<sc::IDispatch*>(dispatch_->object.get());
        return S_OK;
    }
    if (iid == key_) {
        AddRef();
        *out = AsUnknown();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

}  // namespace zv::workbench
