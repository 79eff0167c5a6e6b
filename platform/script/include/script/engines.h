// Creating script engines by class id, as the platform's component library does.
//
// Engines are registered by class id with a factory; CoCreateInstance makes one and asks it for an interface.
// The JScript engine (over Duktape) is registered from the start under CLSID_JScript. No VBScript engine exists
// here: CLSID_VBScript answers REGDB_E_CLASSNOTREG unless a host or a test registers an engine under it.
//
// A script has no file, process or network access of its own: the JScript engine offers the language's
// built-in objects and the named items its host adds, and nothing else. It has no time limit either: a script
// that loops for ever blocks its caller, as it would on the platform.
#pragma once

#include <script/activscp.h>

#include <functional>

namespace zv::script {

ZV_SCRIPT_API extern const CLSID CLSID_VBScript;
ZV_SCRIPT_API extern const CLSID CLSID_JScript;

inline constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

// A factory returns a new object holding one reference, or nullptr.
using EngineFactory = std::function<IUnknown*()>;

// Registers (or, with an empty factory, removes) the engine of a class id; returns the factory it replaces.
ZV_SCRIPT_API EngineFactory RegisterScriptEngine(const CLSID& clsid, EngineFactory factory);

// REGDB_E_CLASSNOTREG for an unknown class, E_NOINTERFACE when the object lacks the interface, E_INVALIDARG for
// an outer object (aggregation is not supported) or a null out-argument.
ZV_SCRIPT_API HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                                       void** object);

// A new JScript engine (one reference), for hosts that want it without the class registry.
ZV_SCRIPT_API IActiveScript* CreateJScriptEngine();

}  // namespace zv::script
