// The test fixture of the Tools plug-in: a scratch folder holding the registry hives, the host's profile and the
// test's files; an application object with an editor; the fragment attached to a workbench host; and an
// automation object that scripts can name.
#pragma once

#include "fragment.h"
#include "host.h"

#include <script/activscp.h>
#include <ui/script.h>
#include <workbench/workbench.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zv::toolbelt::testing {

namespace wb = zv::workbench;

// A tool as the registry holds it.
struct StoredTool {
    std::string menu, exe, args, dir;
    int type = -1;  // -1: no value
    int mode = -1;
};

// Writes tool NN into the key (below root), creating it.
void WriteTool(base::HKEY root, const std::string& key, int nn, const StoredTool& tool);
// The names of the values of a key, in order ("" when the key is missing).
std::vector<std::string> ValueNames(base::HKEY root, const std::string& key);
std::string ReadText(base::HKEY root, const std::string& key, const std::string& name);

// The dispatch object scripts reach as "IDE": Echo(text) returns it; Log(...) records its arguments joined by
// "|"; Prop(name) returns the IDE text property.
class IdeDispatch final : public script::RefCounted, public script::IDispatch {
public:
    script::HRESULT QueryInterface(const script::IID& iid, void** object) override;
    ZV_SCRIPT_REFCOUNT
    script::HRESULT GetIDsOfNames(std::u16string_view name, script::DISPID* id) override;
    script::HRESULT Invoke(script::DISPID id, std::uint16_t flags, std::span<const script::VARIANT> args,
                           script::VARIANT* result, script::EXCEPINFO* exception) override;
    std::vector<std::string> log;
};

// The host side of that object: the application hands it out under its key and it answers the dispatch id
// with the scripting object.
class IdeAutomation final : public wb::HostObject<wb::IUnknown> {
public:
    IdeAutomation() : dispatch(script::ComPtr<IdeDispatch>::Attach(new IdeDispatch)) {}
    wb::HRESULT QueryInterface(wb::REFIID iid, void** out) override;
    script::ComPtr<IdeDispatch> dispatch;
    wb::IID key;
};

class ToolbeltTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The fragment, attached to the host (InitFragment, OnInitFragment, OnCreateMenus).
    CToolbeltFrg& Attach();
    CToolbeltFrg& Fragment() { return TheFragment(); }
    // The Tools popup as an outline (DescribeMenu).
    std::string ToolsMenu() const;
    // Writes a file in the scratch folder; its path.
    std::string WriteFile(const std::string& name, const std::string& text) const;
    std::string ReadFile(const std::string& path) const;
    // Offers the automation object "IDE" to scripts.
    void OfferIde();
    // Installs the driver for the rest of the test and checks it at the end.
    ui::ScriptedDriver& Driver() { return driver_; }

    std::string dir_;
    std::string userKey_ = "Software\\ZV\\Workbench\\Tools";
    std::string machineKey_ = "Software\\ZV\\Workbench\\Tools";
    wb::CIdeApp app_;
    wb::Editor editor_;
    IdeAutomation ide_;
    std::unique_ptr<wb::AppScope> scope_;
    std::unique_ptr<wb::Host> host_;
    ui::ScriptedDriver driver_;
    std::unique_ptr<ui::ModalDriverScope> driverScope_;
};

}  // namespace zv::toolbelt::testing
