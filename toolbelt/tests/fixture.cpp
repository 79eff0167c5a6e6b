/*
 * Helpers and fakes shared by the toolbelt tests. Tool settings are written to and read from the
 * registry under value names made of a prefix and a two-digit row number. IdeDispatch is a small
 * automation object whose Echo, Log and Prop calls answer scripts, and IdeAutomation hands it out.
 * ToolbeltTest::SetUp gives each test a temporary folder that holds the registry hives and the
 * profile, and installs the app scope and the modal driver. TearDown undoes these in reverse and
 * checks that every queued dialog step was used.
 */
#include "fixture.h"

#include "host.h"

#include <base/registry.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zv::toolbelt::testing {

using namespace zv::base;

void WriteTool(HKEY root, const std::string& key, int nn, const StoredTool& tool) {
    UniqueHKey k;
    ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.out(), nullptr),
              ERROR_SUCCESS);
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, "%2.2d", nn);
    auto text = [&](const char* prefix, const std::string& value) {
        if (value.empty()) return;
        std::string name = std::string(prefix) + suffix;
        RegSetValueExA(k.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(value.c_str()),
                       static_cast<std::uint32_t>(value.size() + 1));
    };
    auto dword = [&](const char* prefix, int value) {
        if (value < 0) return;
        std::string name = std::string(prefix) + suffix;
        auto v = static_cast<std::uint32_t>(value);
        RegSetValueExA(k.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const std::uint8_t*>(&v), sizeof v);
    };
    text("Menu", tool.menu);
    text("Exe_", tool.exe);
    text("Arg_", tool.args);
    text("Dir_", tool.dir);
    dword("Type", tool.type);
    dword("Mode", tool.mode);
}

// Returns no names when the key can't be opened. Enumeration stops at the first index that fails,
// normally the one past the last value.
std::vector<std::string> ValueNames(HKEY root, const std::string& key) {
    UniqueHKey k;
    std::vector<std::string> names;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, k.out()) != ERROR_SUCCESS) return names;
    for (std::uint32_t i = 0;; ++i) {
        char name[256];
        // The length is reset on each pass because the call overwrites it with the length of the
        // name it returned.
        std::uint32_t length = sizeof name;
        if (RegEnumValueA(k.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

std::string ReadText(HKEY root, const std::string& key, const std::string& name) {
    UniqueHKey k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, k.out()) != ERROR_SUCCESS) return "<no key>";
    char buf[4096];
    std::uint32_t type = 0, size = sizeof buf;
    if (RegQueryValueExA(k.get(), name.c_str(), nullptr, &type, reinterpret_cast<std::uint8_t*>(buf), &size) !=
        ERROR_SUCCESS) {
        return "<none>";
    }
    if (type == REG_DWORD) {
        std::uint32_t v;
        std::memcpy(&v, buf, sizeof v);
        return "dword:" + std::to_string(v);
    }
    return std::string(buf, size > 0 ? size - 1 : 0);
}

// Answers only for IUnknown and IDispatch, adding a reference on success and nulling the out
// pointer otherwise.
script::HRESULT IdeDispatch::QueryInterface(const script::IID& iid, void** object) {
    if (iid == script::IID_IUnknown || iid == script::IID_IDispatch) {
        *object = static_cast<script::IDispatch*>(this);
        AddRef();
        return script::S_OK;
    }
    *object = nullptr;
    return script::E_NOINTERFACE;
}

// Maps Echo to 0, Log to 1 and Prop to 2 with an exact, case-sensitive comparison. Any other name
// is unknown.
script::HRESULT IdeDispatch::GetIDsOfNames(std::u16string_view name, script::DISPID* id) {
    static const char* const kNames[] = {"Echo", "Log", "Prop"};
    for (script::DISPID i = 0; i < 3; ++i) {
        if (script::Narrow(name) == kNames[i]) {
            *id = i;
            return script::S_OK;
        }
    }
    return script::DISP_E_UNKNOWNNAME;
}

script::HRESULT IdeDispatch::Invoke(script::DISPID id, std::uint16_t, std::span<const script::VARIANT> args,
                                    script::VARIANT* result, script::EXCEPINFO*) {
    // Only strings, 4-byte integers and booleans turn into text. Any other variant becomes empty
    // text.
    auto text = [](const script::VARIANT& v) {
        switch (v.vt) {
        case script::VT_BSTR: return script::Narrow(v.bstrVal);
        case script::VT_I4: return std::to_string(v.lVal);
        case script::VT_BOOL: return std::string(v.boolVal ? "true" : "false");
        default: return std::string();
        }
    };
    switch (id) {
    // Echo returns its first argument, or an empty variant when there is none.
    case 0:
        *result = args.empty() ? script::VARIANT{} : args[0];
        return script::S_OK;
    case 1: {
        std::string line;
        // Log joins its arguments' text with "|", so Log("a", 2, true) records "a|2|true".
        for (const auto& a : args) line += (line.empty() ? "" : "|") + text(a);
        log.push_back(line);
        return script::S_OK;
    }
    case 2: {
        std::vector<std::string> values;
        // Prop asks for the property named by the first argument and returns only its first value,
        // or empty text.
        if (!args.empty()) GetPropText(text(args[0]).c_str(), false, values);
        *result = script::VARIANT::String(script::Widen(values.empty() ? "" : values[0]));
        return script::S_OK;
    }
    }
    return script::DISP_E_UNKNOWNNAME;
}

// The two IID types differ, so the dispatch IID is copied over field by field before comparing.
// That request yields the inner dispatch object. The key set by OfferIde yields this object.
wb::HRESULT IdeAutomation::QueryInterface(wb::REFIID iid, void** out) {
    const script::IID& d = script::IID_IDispatch;
    wb::IID dispatchId;
    dispatchId.d1 = d.Data1;
    dispatchId.d2 = d.Data2;
    dispatchId.d3 = d.Data3;
    for (int i = 0; i < 8; ++i) dispatchId.d4[i] = d.Data4[i];
    if (iid == dispatchId) {
        dispatch->AddRef();
        *out = static_cast<script::IDispatch*>(dispatch.get());
        return wb::S_OK;
    }
    if (iid == key) {  // the key the application hands the object out under
        AddRef();
        *out = static_cast<wb::IUnknown*>(this);
        return wb::S_OK;
    }
    *out = nullptr;
    return wb::E_NOINTERFACE;
}

void ToolbeltTest::SetUp() {
    // Each test gets its own folder. ZV_REGISTRY_DIR points the registry at a subfolder, so
    // registry writes land there.
    char tmpl[] = "/tmp/toolbelt-test-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    setenv("ZV_REGISTRY_DIR", (dir_ + "/registry").c_str(), 1);
    std::filesystem::create_directories(dir_ + "/registry");
    app_.SetProfileFile(dir_ + "/workbench.ini");
    app_.SetHostInterface(wb::IID_IIdeEditor, &editor_);
    scope_ = std::make_unique<wb::AppScope>(app_);
    // Driver failures become test failures instead of ending the run.
    driver_.OnFailure([](const std::string& why) { ADD_FAILURE() << "driver: " << why; });
    driverScope_ = std::make_unique<ui::ModalDriverScope>(driver_);
}

void ToolbeltTest::TearDown() {
    // The host is shut down first, while the app scope and the driver still exist. The driver's
    // scope is then dropped before Finish checks that all queued steps and answers were used.
    if (host_) host_->Shutdown();
    host_.reset();
    driverScope_.reset();
    EXPECT_TRUE(driver_.Finish()) << driver_.Report();
    app_.SetHostInterface(wb::IID_IIdeEditor, nullptr);
    scope_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

// Creates a new host and attaches the fragment with its Init as the start step. Tests write their
// tools beforehand.
CToolbeltFrg& ToolbeltTest::Attach() {
    host_ = std::make_unique<wb::Host>(app_);
    std::string error;
    EXPECT_TRUE(host_->Attach(TheFragment(), [] { return TheFragment().Init(); }, error)) << error;
    return TheFragment();
}

// Describes the Tools popup as text, one "label =id" line per item.
std::string ToolbeltTest::ToolsMenu() const {
    return wb::DescribeMenu(TheFragment().ToolsPopup());
}

std::string ToolbeltTest::WriteFile(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

std::string ToolbeltTest::ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Registers ide_ under "IDE" and keeps the key the application assigned, which
// IdeAutomation::QueryInterface answers to.
void ToolbeltTest::OfferIde() {
    app_.AddAutoObject("IDE", &ide_);
    ide_.key = *app_.GetAutoObjectByName("IDE");
}

}  // namespace zv::toolbelt::testing
