// The scripted driver: plays the user from a list of steps, and records everything that was shown.
//
// Steps run in order. A dialog step names the dialog it acts in by template id (for a property sheet, the id of
// the active page); message, file and folder steps answer the next message box, file dialog or folder picker. The
// driver fails clearly, and at once, on anything the script did not foresee: a dialog other than the one the next
// step names, a message box, file dialog or picker where the next step is something else, a message whose text
// lacks the expected part, an answer the box does not offer, a control that is missing, hidden or disabled, a
// failed expectation, or a script that ends while a dialog waits. After a failure, every open dialog ends with
// IDCANCEL and every later box gets its cancel answer, so the code under test unwinds along its cancel paths.
//
// Tests build steps in code:
//     ScriptedDriver d;
//     d.In(4700).SetText(4702, "80").Choose(4703, "Relative - fixed length").Click(IDOK);
//     d.Answer(IDOK, "not a multiple");
//     ModalDriverScope scope(d);
//     ... run the code ...
//     EXPECT_TRUE(d.Finish()) << d.Report();
// Command-line hosts read them from an answers file (answers.h). Texts typed from a secret source (an answers
// file's "env" form, or a password edit) are shown as "****" in the transcript.
#pragma once

#include <ui/modal.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::ui {

enum class StepAction {
    SetText, Click, Check, Uncheck, Choose, DoubleClick, SelectTreeItem, Spin, SpinUp, SpinDown,
    ClickOutsideRows, EditLabel, CancelLabel, ClickToolButton,
    Enter, Escape, Close, Ticks, RunTimers, Wait,
    Next, Back, Finish, Ok, Cancel, Apply, Help, SelectPage,
    ExpectText, ExpectEnabled, ExpectDisabled, ExpectChecked, ExpectUnchecked, ExpectVisible, ExpectHidden,
    ExpectFocus, ExpectWizardButtons, Inspect,
    Message, File, Folder, Menu,
};

struct Step {
    StepAction action = StepAction::Click;
    unsigned dialog = 0;             // dialog steps: the template id of the dialog (or active page) to act in
    int control = 0;                 // the control acted on or checked
    std::string text;                // text typed, item, expected text, path chosen, part of a message
    std::vector<std::string> path;   // tree item path
    long number = 0;                 // spin delta, ticks, rounds, milliseconds, page index, button, answer
    bool secret = false;             // text not to be shown
    bool cancel = false;             // file and folder steps: press Cancel
    std::function<void(CWnd&)> inspect;
    int line = 0;                    // line of the answers file (0: built in code)
};

// One message box as it was shown, and the answer it got.
struct MessageRecord {
    std::string text;
    std::string caption;
    UINT type = MB_OK;
    int answer = 0;
};

class ZV_UI_API ScriptedDriver : public IModalDriver {
public:
    ScriptedDriver() = default;
    explicit ScriptedDriver(std::vector<Step> steps) : steps_(std::move(steps)) {}

    // Builds the steps of one dialog; every call appends one step.
    class ZV_UI_API DialogSteps {
    public:
        DialogSteps& SetText(int id, std::string_view text);
        DialogSteps& Click(int id);
        DialogSteps& Check(int id, bool checked = true);
        DialogSteps& Choose(int id, std::string_view item);
        DialogSteps& DoubleClick(int id, std::string_view item);
        DialogSteps& SelectTreeItem(int id, std::vector<std::string> path);
        DialogSteps& Spin(int id, int delta);
        DialogSteps& SpinUp(int id);
        DialogSteps& SpinDown(int id);
        DialogSteps& ClickOutsideRows(int id);
        DialogSteps& EditLabel(int id, std::string_view text);
        DialogSteps& CancelLabel(int id);
        DialogSteps& ClickToolButton(int toolBarId, int command);
        DialogSteps& Enter();
        DialogSteps& Escape();
        DialogSteps& Close();
        // Fires the armed timers n times (fails when none is armed).
        DialogSteps& Ticks(int n);
        // Fires the armed timers until none is armed or the dialog ends, at most `rounds` times.
        DialogSteps& RunTimers(int rounds = 1000);
        // Delivers posted messages until the dialog ends, for at most ms milliseconds.
        DialogSteps& Wait(int ms);
        DialogSteps& Next();
        DialogSteps& Back();
        DialogSteps& Finish();
        DialogSteps& Ok();
        DialogSteps& Cancel();
        DialogSteps& Apply();
        // The property sheet's own Help button (not a page's control 9).
        DialogSteps& Help();
        DialogSteps& SelectPage(int index);
        DialogSteps& ExpectText(int id, std::string_view text);
        DialogSteps& ExpectEnabled(int id, bool enabled = true);
        DialogSteps& ExpectChecked(int id, bool checked = true);
        DialogSteps& ExpectVisible(int id, bool visible = true);
        DialogSteps& ExpectFocus(int id);
        DialogSteps& ExpectWizardButtons(DWORD flags);
        // Calls fn with the open dialog (the sheet, for a property sheet).
        DialogSteps& Inspect(std::function<void(CWnd&)> fn);

    private:
        friend class ScriptedDriver;
        DialogSteps(ScriptedDriver& d, unsigned id) : d_(d), id_(id) {}
        DialogSteps& Add(Step s);
        ScriptedDriver& d_;
        unsigned id_;
    };

    DialogSteps In(unsigned dialogId) { return DialogSteps(*this, dialogId); }
    // Answers the next message box with button (IDOK, IDYES, ...); when `contains` is given, the message must
    // contain it.
    ScriptedDriver& Answer(int button, std::string_view contains = {});
    ScriptedDriver& ChooseFile(std::string_view path);
    ScriptedDriver& CancelFile();
    ScriptedDriver& ChooseFolder(std::string_view path);
    ScriptedDriver& CancelFolder();
    // Chooses the popup-menu command at this path of item texts ("Project/Base"); CancelMenu dismisses the menu.
    ScriptedDriver& ChooseMenu(std::string_view path);
    ScriptedDriver& CancelMenu();
    void Add(Step step) { steps_.push_back(std::move(step)); }

    // Called on every failure as it happens (tests pass a function that reports it).
    void OnFailure(std::function<void(const std::string&)> fn) { onFailure_ = std::move(fn); }

    // Call after the code under test: a step left unused is a failure too. TRUE when nothing failed.
    bool Finish();
    bool Succeeded() const { return failures_.empty(); }
    const std::vector<std::string>& Failures() const { return failures_; }
    std::string Report() const;
    const std::vector<MessageRecord>& Messages() const { return messages_; }
    // Every file dialog asked of this driver, as the dialog asked (title, filter, default extension, flags).
    const std::vector<FileDialogRequest>& FileRequests() const { return fileRequests_; }
    // Every folder picker asked of this driver.
    const std::vector<FolderRequest>& FolderRequests() const { return folderRequests_; }
    // A line per dialog opened and closed, step taken, message, file and folder answered, and failure.
    const std::vector<std::string>& Transcript() const { return transcript_; }
    std::size_t StepsUsed() const { return next_; }

    void RunModal(CWnd& dialog) override;
    int MessageBox(const MessageBoxRequest& request) override;
    bool ChooseFile(const FileDialogRequest& request, std::string& path) override;
    bool ChooseFolder(const FolderRequest& request, std::string& path) override;
    UINT ChooseMenuItem(const MenuRequest& request) override;

private:
    void Fail(std::string why);
    void Log(std::string line);
    void Execute(CWnd& dialog, const Step& step);
    std::string Expect(CWnd& dialog, const Step& step);
    const Step* Peek() const { return next_ < steps_.size() ? &steps_[next_] : nullptr; }

    std::vector<Step> steps_;
    std::size_t next_ = 0;
    std::vector<std::string> failures_;
    std::vector<MessageRecord> messages_;
    std::vector<FileDialogRequest> fileRequests_;
    std::vector<FolderRequest> folderRequests_;
    std::vector<std::string> transcript_;
    std::function<void(const std::string&)> onFailure_;
    int depth_ = 0;
};

// A short description of a step for messages ("line 12: set 4702", "click 1").
ZV_UI_API std::string DescribeStep(const Step& step);
// The same, without naming the dialog (as the transcript shows it, under the dialog's line).
ZV_UI_API std::string DescribeStep(const Step& step, bool withDialog);

}  // namespace zv::ui
