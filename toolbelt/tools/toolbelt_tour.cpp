// toolbelt_tour: loads libtoolbelt.so into the workbench host the way the IDE does and shows what it does.
//
//   toolbelt_tour PLUGIN WORKDIR
//
// It keeps the registry and the host's profile in WORKDIR, stores three user tools, writes a script file into the
// default script directory, offers scripts an automation object "IDE" (Show prints a line, Prop reads an IDE text
// property), and then: prints the Tools popup, shows a menu text with its macro expanded, runs a program tool
// whose argument is a hostile file name, runs a JScript tool, and runs one whose script fails (its error
// message is answered No). A fourth tool names a VBScript script that demo/60-tools.sh creates afterwards.
#include <workbench/workbench.h>

#include <base/cli.h>
#include <base/registry.h>
#include <script/activscp.h>
#include <ui/script.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace wb = zv::workbench;
namespace ui = zv::ui;
namespace sc = zv::script;
namespace fs = std::filesystem;

namespace {

// The scripting side of "IDE".
class IdeDispatch final : public sc::RefCounted, public sc::IDispatch {
public:
    // Hands out this object for IUnknown and IDispatch, adding a reference for the caller; any
    // other interface gets a null pointer and E_NOINTERFACE.
    sc::HRESULT QueryInterface(const sc::IID& iid, void** out) override {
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
        // Maps the two method names scripts may call to dispatch ids, Show to 1 and Prop to 2;
        // Invoke relies on these ids.
        std::string n = sc::Narrow(name);
        if (n == "Show") *id = 1;
        else if (n == "Prop") *id = 2;
        else return sc::DISP_E_UNKNOWNNAME;
        return sc::S_OK;
    }
    sc::HRESULT Invoke(sc::DISPID id, std::uint16_t, std::span<const sc::VARIANT> args, sc::VARIANT* result,
                       sc::EXCEPINFO*) override {
        // Turns a script argument into text: strings are narrowed, 32-bit integers and doubles are
        // formatted, and any other type gives an empty string.
        auto text = [](const sc::VARIANT& v) {
            if (v.vt == sc::VT_BSTR) return sc::Narrow(v.bstrVal);
            if (v.vt == sc::VT_I4) return std::to_string(v.lVal);
            if (v.vt == sc::VT_R8) return std::to_string(v.dblVal);
            return std::string();
        };
        // Show prints its first argument; with no arguments it prints only the prefix.
        if (id == 1) {
            std::printf("   script: %s\n", args.empty() ? "" : text(args[0]).c_str());
            return sc::S_OK;
        }
        // Every id other than 1 is handled as Prop: the first argument names an IDE text property,
        // which is read as a single value through the running app, and its first value, or an
        // empty string when there is none, goes back to the script.
        wb::GETPROPTEXTVAL prop;
        std::string name = args.empty() ? "" : text(args[0]);
        prop.pszName = name.c_str();
        prop.bMultiple = 0;
        wb::AfxGetIdeApp()->GetPropTextValue(&prop);
        *result = sc::VARIANT::String(sc::Widen(prop.strValues.empty() ? "" : prop.strValues[0]));
        return sc::S_OK;
    }
};

// The host side: handed out under its key, it answers the dispatch id with the scripting object.
class IdeAutomation final : public wb::HostObject<wb::IUnknown> {
public:
    // The workbench and scripting libraries have separate IID types, so IID_IDispatch is copied
    // field by field into a workbench IID before comparing; asking this host object for IDispatch
    // yields the IdeDispatch, and asking for key yields the host object itself.
    wb::HRESULT QueryInterface(wb::REFIID iid, void** out) override {
        const sc::IID& d = sc::IID_IDispatch;
        wb::IID dispatchId{d.Data1, d.Data2, d.Data3, {}};
        for (int i = 0; i < 8; ++i) dispatchId.d4[i] = d.Data4[i];
        if (iid == dispatchId) {
            dispatch->AddRef();
            *out = static_cast<sc::IDispatch*>(dispatch.get());
            return wb::S_OK;
        }
        if (iid == key) {
            AddRef();
            *out = static_cast<wb::IUnknown*>(this);
            return wb::S_OK;
        }
        *out = nullptr;
        return wb::E_NOINTERFACE;
    }
    sc::ComPtr<IdeDispatch> dispatch = sc::ComPtr<IdeDispatch>::Attach(new IdeDispatch);
    // Set after registration to the IID the app reports for the name IDE.
    wb::IID key;
};

// Stores a REG_SZ value; the byte count includes the terminating NUL.
void WriteText(zv::base::HKEY key, const std::string& name, const std::string& value) {
    zv::base::RegSetValueExA(key, name.c_str(), 0, zv::base::REG_SZ, reinterpret_cast<const std::uint8_t*>(value.c_str()),
                             static_cast<std::uint32_t>(value.size() + 1));
}

// Stores a 4-byte REG_DWORD from the value's own bytes in host byte order.
void WriteDword(zv::base::HKEY key, const std::string& name, std::uint32_t value) {
    zv::base::RegSetValueExA(key, name.c_str(), 0, zv::base::REG_DWORD, reinterpret_cast<const std::uint8_t*>(&value),
                             sizeof value);
}

void Run(wb::Host& host, unsigned id) {
    std::fflush(stdout);  // the tools write to the same output
    std::string error;
    // A failure prints RunCommand's error text with the command id; a successful command prints
    // nothing here.
    if (!host.RunCommand(id, error)) std::printf("   command %u: %s\n", id, error.c_str());
}

}  // namespace

constexpr zv::base::cli::Program kProgram{
    "toolbelt_tour",
    "PLUGIN WORKDIR",
    "Loads the Tools plug-in PLUGIN into the workbench host as the IDE does, keeps the registry and the host's\n"
    "profile in WORKDIR (created), stores three user tools and runs them: a program tool given a hostile file\n"
    "name, a JScript tool and one whose script fails.",
};

int Tour(zv::base::cli::Args& args) {
    std::vector<std::string> given;
    // Options are rejected; every other argument is collected, and exactly two are required.
    while (args.next()) {
        if (args.is_option()) args.unexpected();
        given.push_back(args.arg());
    }
    if (given.size() != 2) zv::base::cli::usage_error("a PLUGIN and a WORKDIR are needed");
    const std::string plugin = given[0];
    const fs::path work = fs::absolute(given[1]);
    fs::create_directories(work / "registry");
    fs::create_directories(work / "scripts");
    fs::create_directories(work / "src");
    // Pointing ZV_REGISTRY_DIR at WORKDIR/registry keeps the registry values written below inside
    // the work folder.
    setenv("ZV_REGISTRY_DIR", (work / "registry").c_str(), 1);

    // A source file whose name would be code to a shell.
    const std::string hostile = (work / "src" / "pay roll; rm -rf ~ $(id).cbl").string();
    // The file gets a few source lines so the copy tool has content to copy.
    std::ofstream(hostile) << "       IDENTIFICATION DIVISION.\n       PROGRAM-ID. PAYROLL.\n";
    // Summary reads three IDE properties through Prop and prints them with Show; Broken prints
    // once and then calls an undefined name, so its run ends in a script error.
    std::ofstream(work / "scripts" / "tour.js")
        << "function Summary() {\n"
           "//DESCRIPTION: tells about the current file\n"
           "    var file = IDE.Prop('FileSel');\n"
           "    var name = file.substring(file.lastIndexOf('/') + 1);\n"
           "    IDE.Show('the current file is \"' + name + '\" (' + name.length + ' characters)');\n"
           "    IDE.Show('line ' + IDE.Prop('CurLine') + ', word ' + IDE.Prop('CurWord'));\n"
           "}\n"
           "function Broken() {\n"
           "    IDE.Show('about to fail');\n"
           "    undefinedThing.call();\n"
           "}\n";

    wb::CIdeApp app;
    app.SetProfileFile((work / "workbench.ini").string());
    app.WriteProfileString("Scripts", "Directory", (work / "scripts").c_str());
    // These text properties are what the tools' $(...) macros and the script's Prop calls read;
    // FileSel names the file with the hostile name.
    app.SetPropText("FileSel", {hostile});
    app.SetPropText("CurLine", {"2"});
    app.SetPropText("CurWord", {"PAYROLL"});
    app.SetPropText("TargetDir", {(work / "target").string() + "/"});
    wb::AppScope scope(app);
    IdeAutomation ide;
    app.AddAutoObject("IDE", &ide);
    // The IID the app hands out for IDE is stored so the host object can answer a request for it.
    ide.key = *app.GetAutoObjectByName("IDE");

    {
        zv::base::UniqueHKey user;
        // The tools key lies under Software, the app's registry key and its profile name; the
        // enclosing block closes the handle before the plug-in loads.
        std::string key = "Software\\" + app.m_pszRegistryKey + "\\" + app.m_pszProfileName + "\\Tools";
        zv::base::RegCreateKeyExA(zv::base::HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, zv::base::KEY_ALL_ACCESS,
                                  nullptr, user.out(), nullptr);
        // Tool 1 is a program tool: /bin/cp with the selected file and the target directory as
        // macro arguments, run in the target directory.
        WriteText(user.get(), "Menu01", "&Copy $Name(FileSel) to target");
        WriteText(user.get(), "Exe_01", "/bin/cp");
        WriteText(user.get(), "Arg_01", "-v $(FileSel) $(TargetDir)");
        WriteText(user.get(), "Dir_01", "$(TargetDir)");
        WriteText(user.get(), "Menu02", "Scripts!&Summary");
        WriteText(user.get(), "Exe_02", (work / "scripts" / "tour.js").string() + "::Summary");
        // A Type of 1 marks a script tool, whose Exe value is the script path and the function
        // name joined by ::.
        WriteDword(user.get(), "Type02", 1);
        WriteText(user.get(), "Menu03", "Scripts!&Broken");
        WriteText(user.get(), "Exe_03", (work / "scripts" / "tour.js").string() + "::Broken");
        WriteDword(user.get(), "Type03", 1);
        // A VBScript tool whose file does not exist yet: demo/60-tools.sh makes it with New Script.
        WriteText(user.get(), "Menu04", "Scripts!&Hello (VBScript)");
        WriteText(user.get(), "Exe_04", (work / "scripts" / "Hello.scr").string() + "::Hello");
        WriteDword(user.get(), "Type04", 1);
    }

    ui::ScriptedDriver driver;
    // The driver answers No to the message with this text, which Broken's failure brings up; the
    // scope routes modal boxes to the driver until Tour returns.
    driver.Answer(ui::IDNO, "Script error detected");
    ui::ModalDriverScope driverScope(driver);

    wb::Host host(app);
    std::string error;
    if (!host.Load(plugin, error)) {
        std::fprintf(stderr, "toolbelt_tour: %s\n", error.c_str());
        return 1;
    }
    std::printf("-- the plug-in is loaded; the Tools popup it built from the registry:\n");
    int tools = -1;
    // Picks the menu bar's last &Tools item whose popup holds more than one entry.
    for (int pos = 0; pos < wb::GetMenuItemCount(host.MenuBar()); ++pos) {
        if (wb::GetMenuString(host.MenuBar(), static_cast<unsigned>(pos), wb::MF_BYPOSITION) == "&Tools" &&
            wb::GetSubMenu(host.MenuBar(), pos) != nullptr &&
            wb::GetMenuItemCount(wb::GetSubMenu(host.MenuBar(), pos)) > 1) {
            tools = pos;
        }
    }
    // DescribeMenu's outline is printed line by line, indented three spaces.
    std::string outline = wb::DescribeMenu(wb::GetSubMenu(host.MenuBar(), tools));
    for (std::size_t at = 0; at < outline.size();) {
        std::size_t end = outline.find('\n', at);
        std::printf("   %s\n", outline.substr(at, end - at).c_str());
        at = end + 1;
    }

    ui::CCmdUI state;
    // Command id 34500 is the first tool's, as the printed heading says, and 34501 and 34502 run
    // the second and third; UpdateCommand fills in the menu text as when the menu opens.
    state.m_nID = 34500;
    host.UpdateCommand(34500, state);
    std::printf("\n-- the first tool's menu text, its macro expanded when the menu opens:\n   %s\n", state.m_strText.c_str());

    std::printf("\n-- running it: /bin/cp gets the file name as one argument, no shell involved\n");
    Run(host, 34500);
    fs::path copied = work / "target" / fs::path(hostile).filename();
    // The copy is polled up to 250 times at 20 ms, five seconds in all, and then given another 100
    // ms, because Run can return before cp has finished.
    for (int i = 0; i < 250 && !fs::exists(copied); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("   target folder now holds: %s\n", fs::exists(copied) ? copied.filename().c_str() : "(nothing)");

    std::printf("\n-- the script tool Scripts!Summary (JScript, reaching the IDE through its object \"IDE\"):\n");
    Run(host, 34501);

    std::printf("\n-- the script tool Scripts!Broken fails; its error is reported with its line:\n");
    Run(host, 34502);
    for (const ui::MessageRecord& m : driver.Messages()) {
        std::string text = m.text;
        // Each line break in the message is followed by the '   | ' prefix, so every line of the
        // message is indented like the first.
        for (std::size_t p = 0; (p = text.find('\n', p)) != std::string::npos; p += 4) text.replace(p, 1, "\n   | ");
        std::printf("   | %s\n   (answered %s)\n", text.c_str(), m.answer == ui::IDYES ? "Yes" : "No");
    }
    host.Shutdown();
    // The host shuts down before the driver's check; the tour exits 1 when driver.Finish() reports
    // false.
    return driver.Finish() ? 0 : 1;
}

int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, Tour); }
