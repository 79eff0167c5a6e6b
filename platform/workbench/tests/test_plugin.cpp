// A small plug-in for the host's tests: "&Greet" under Tools > DataTools as command 40000, enabled only while the
// IDE has a file selected; the command asks a Yes/No question about that file and remembers the answer in the
// host's profile. Command 40001 is owned but has no handler.
#include <workbench/workbench.h>

#include <ui/modal.h>

namespace wb = zv::workbench;
namespace ui = zv::ui;
using zv::ui::UINT;  // the message-map macros name it

namespace {

class GreetFragment : public wb::CIdeFragment {
public:
    wb::BOOL OnCreateMenus(wb::HMENU bar) override {
        int tools = wb::FindMenuItem(bar, "&tools");
        wb::HMENU toolsMenu = tools >= 0 ? wb::GetSubMenu(bar, tools) : nullptr;
        int data = toolsMenu ? wb::FindMenuItem(toolsMenu, "&DataTools") : -1;
        if (data >= 0) wb::AppendMenu(wb::GetSubMenu(toolsMenu, data), wb::MF_STRING, 40000, "&Greet");
        return ui::TRUE;
    }
    wb::BOOL CanExitFragment() override { return !busy; }
    int busy = 0;

protected:
    std::string Selected() {
        wb::GETPROPTEXTVAL prop;
        prop.pszName = "MultiFileSel";
        if (!wb::AfxGetIdeApp() || !wb::AfxGetIdeApp()->GetPropTextValue(&prop) || prop.strValues.empty()) return {};
        return prop.strValues.front();
    }
    void OnUpdateGreet(wb::CCmdUI* ui) {
        std::string file = Selected();
        ui->SetText("&Greet " + file);
        ui->Enable(!file.empty());
    }
    void OnGreet() {
        busy = 1;
        std::string text = "Greet " + Selected() + "?";
        int answer = ui::AfxMessageBox(text, ui::MB_YESNO | ui::MB_ICONQUESTION);
        wb::AfxGetIdeApp()->WriteProfileString("Greet", "Answer", answer == ui::IDYES ? "yes" : "no");
        busy = 0;
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(GreetFragment, wb::CIdeFragment)
ON_COMMAND(40000, OnGreet)
ON_UPDATE_COMMAND_UI(40000, OnUpdateGreet)
END_MESSAGE_MAP()

GreetFragment theFragment;

}  // namespace

extern "C" [[gnu::visibility("default")]] const wb::WORD WorkbenchVersion[2] = {2, 2};

extern "C" [[gnu::visibility("default")]] int InitFragment() {
    theFragment.SetCommandRange(40000, 40099);
    theFragment.SetResourceRange(9000, 9099);
    wb::RegisterFragment(&theFragment);
    return 0;
}
