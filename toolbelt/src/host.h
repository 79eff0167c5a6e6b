// What toolbelt uses of its host, in one place: the application object's properties, profile and automation
// objects, the editor, and message boxes. Everything goes through the running application (AfxGetIdeApp);
// without one, properties are empty and nothing is opened.
#pragma once

#include <script/activscp.h>
#include <workbench/workbench.h>

#include <string>
#include <vector>

namespace zv::toolbelt {

// The text property `name` of the IDE (several values when multiple); false when the host has no answer.
bool GetPropText(const char* name, bool multiple, std::vector<std::string>& values);

// Opens file in the host's editor at line and column (-1: none); false without an editor.
bool OpenFileAt(const std::string& path, long line, long column);

// The automation object a script names: its IDispatch as the scripting interfaces know it (one reference), or
// a failure: E_UNEXPECTED when the host has no object of that name, E_NOINTERFACE when it has no interface.
script::HRESULT GetAutomationObject(const std::string& name, script::IUnknown** object, bool* unknownName);
// The names of the host's automation objects, asked one by one (the count is asked again each round).
int AutoObjectCount();
std::string AutoObjectName(int index);
// The type information of a named object, when it offers it (one reference), else nullptr.
script::ITypeInfo* AutomationTypeInfo(const std::string& name);

// A message box with the application's title; the button pressed.
int ShowMessage(const std::string& text, unsigned type);

// The application's profile, for the Scripts page's settings.
std::string ProfileString(const char* section, const char* entry, const char* defaultValue);
int ProfileInt(const char* section, const char* entry, int defaultValue);
bool WriteProfileString(const char* section, const char* entry, const std::string& value);
bool WriteProfileInt(const char* section, const char* entry, int value);

}  // namespace zv::toolbelt
