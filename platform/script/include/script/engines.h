// Creating script engines by class id, as the platform's component library does.
//
// Engines are registered by class id with a factory; CoCreateInstance makes one and asks it for an interface.
// Two engines are registered from the start: JScript (over Duktape) under CLSID_JScript, and VBScript (the
// subset of the language the script library uses, run by an interpreter of our own) under CLSID_VBScript.
//
// A script has no file, process or network access of its own: an engine offers the language's built-in objects
// and functions (for VBScript, MsgBox shows a message box through the platform) and the named items its host
// adds, and nothing else. It has no time limit either: a script that loops for ever blocks its caller, as it
// would on the platform.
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

// A new JScript or VBScript engine (one reference), for hosts that want one without the class registry.
ZV_SCRIPT_API IActiveScript* CreateJScriptEngine();
ZV_SCRIPT_API IActiveScript* CreateVBScriptEngine();

}  // namespace zv::script
