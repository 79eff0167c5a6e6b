// The scripted driver: runs steps against the open dialog, answers boxes, and records what happened.
#include "step_words.h"
#include "window_impl.h"

#include <ui/propsheet.h>
#include <ui/script.h>
#include <ui/user.h>

#include <base/secrets.h>

#include <chrono>
#include <sys/stat.h>

namespace zv::ui {

namespace {

// A text as the transcript and its failures show it: in quotes, with any secret it holds (a connection string
// typed into a plain edit, a message that echoes one) masked.
std::string Quote(std::string_view text) {
    // The secrets are masked before escaping, so the escapes apply to the masked text. Escaping
    // keeps each transcript entry on one line. For example, a"b becomes "a\"b" and a newline
    // becomes the two characters \n.
    std::string out = "\"";
    for (char c : base::mask_secrets(text)) {
        if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out + "\"";
}

// Only these five results get names; any other value, such as IDABORT, is printed as its number.
std::string ResultName(INT_PTR r) {
    switch (r) {
    case IDOK: return "IDOK";
    case IDCANCEL: return "IDCANCEL";
    case IDYES: return "IDYES";
    case IDNO: return "IDNO";
    case ID_WIZFINISH: return "ID_WIZFINISH";
    default: return std::to_string(r);
    }
}

// A dialog whose window no longer resolves counts as ended, just as one flagged modalEnded does,
// so RunModal's loop stops in both cases.
bool Ended(const CWnd& dialog) {
    Window* w = Lookup(dialog.m_hWnd);
    return w == nullptr || w->modalEnded;
}

// The template id a dialog step must name: a sheet's active page, else the dialog's own.
unsigned Identity(CWnd& dialog) {
    // A sheet with no active page yields 0, so only a step stamped with dialog 0 would match it.
    if (auto* sheet = dynamic_cast<CPropertySheet*>(&dialog)) {
        CPropertyPage* page = sheet->GetActivePage();
        return page == nullptr ? 0 : page->GetTemplateId();
    }
    return GetTemplateId(dialog.m_hWnd);
}

// Only the button bits of the type are compared. A box type not listed here offers no button at
// all, so any scripted answer to it fails in MessageBox.
bool Offers(UINT type, int button) {
    switch (type & MB_TYPEMASK) {
    case MB_OK: return button == IDOK;
    case MB_OKCANCEL: return button == IDOK || button == IDCANCEL;
    case MB_ABORTRETRYIGNORE: return button == IDABORT || button == IDRETRY || button == IDIGNORE;
    case MB_YESNOCANCEL: return button == IDYES || button == IDNO || button == IDCANCEL;
    case MB_YESNO: return button == IDYES || button == IDNO;
    case MB_RETRYCANCEL: return button == IDRETRY || button == IDCANCEL;
    default: return false;
    }
}

// The answer that backs out of a box.
int CancelAnswer(UINT type) {
    // Types with no Cancel button back out through their nearest answer: OK for MB_OK, Abort for
    // abort-retry-ignore and No for yes-no. Ok-cancel, yes-no-cancel and retry-cancel all get
    // IDCANCEL.
    switch (type & MB_TYPEMASK) {
    case MB_OK: return IDOK;
    case MB_ABORTRETRYIGNORE: return IDABORT;
    case MB_YESNO: return IDNO;
    default: return IDCANCEL;
    }
}

// A control of the dialog or its active page by id, shown or not.
Window* FindAny(Window* w, int id) {
    // Visible child dialogs, which hold the active page, are searched first and recursively. After
    // them come the direct non-dialog children, whether shown or not. Controls of hidden pages are
    // never reached.
    if (w == nullptr) return nullptr;
    for (auto& c : w->children)
        if (c->kind == Kind::Dialog && (c->style & WS_VISIBLE) != 0)
            if (Window* f = FindAny(c.get(), id)) return f;
    for (auto& c : w->children)
        if (c->id == id && c->kind != Kind::Dialog) return c.get();
    return nullptr;
}

bool PathExists(const std::string& path, bool directory) {
    struct stat st{};
    // With directory false, any existing path passes, including a folder.
    return ::stat(path.c_str(), &st) == 0 && (!directory || S_ISDIR(st.st_mode));
}

}  // namespace

// This overload includes the "(dialog N)" suffix.
std::string DescribeStep(const Step& step) { return DescribeStep(step, true); }

std::string DescribeStep(const Step& step, bool withDialog) {
    const StepWord& w = WordOf(step.action);
    std::string s = step.line > 0 ? "line " + std::to_string(step.line) + ": " : std::string();
    s += w.word;
    switch (w.args) {
    case StepArgs::Control:
    case StepArgs::ControlText:
    case StepArgs::ControlPath:
    case StepArgs::ControlSpin: s += " " + std::to_string(step.control); break;
    case StepArgs::ControlNumber: s += " " + std::to_string(step.control) + " " + std::to_string(step.number); break;
    case StepArgs::Number:
    case StepArgs::OptNumber: s += " " + std::to_string(step.number); break;
    case StepArgs::Answer: s += std::string(" ") + AnswerName(static_cast<int>(step.number)); break;
    default: break;
    }
    // Text appears for text-taking steps, and for message steps only when a part to match was
    // given. A secret step shows **** so its text never reaches the transcript or a failure.
    if (w.args == StepArgs::ControlText || (w.args == StepArgs::Answer && !step.text.empty()))
        s += " " + (step.secret ? std::string("****") : Quote(step.text));
    if (w.args == StepArgs::ControlPath)
        for (const auto& p : step.path) s += " " + Quote(p);
    if (w.args == StepArgs::ControlSpin) s += " " + std::to_string(step.number);
    if (w.args == StepArgs::PathOrCancel) s += step.cancel ? std::string(" cancel") : " " + Quote(step.text);
    // Each flag set in number contributes its word in kButtonWords order. PSWIZB_BACK|PSWIZB_NEXT
    // prints "back+next", while no listed flag prints "none". Bits not in the table are left out.
    if (w.args == StepArgs::Buttons) {
        std::string list;
        for (const ButtonWord& b : kButtonWords)
            if ((static_cast<DWORD>(step.number) & b.flag) != 0) list += (list.empty() ? "" : "+") + std::string(b.word);
        s += " " + (list.empty() ? std::string("none") : list);
    }
    // Execute passes false because the enclosing "dialog ... opens" transcript line already names
    // the dialog.
    if (w.inDialog && withDialog) s += " (dialog " + std::to_string(step.dialog) + ")";
    return s;
}

// ---- Building steps ----------------------------------------------------------------------------------------------

using DS = ScriptedDriver::DialogSteps;

// Every step built here gets id_ as its dialog, replacing whatever the caller set. RunModal later
// runs such a step only while Identity of the open dialog equals that value.
DS& DS::Add(Step s) {
    s.dialog = id_;
    d_.Add(std::move(s));
    return *this;
}

// In these aggregates the second field, 0, is the step's line. That is why DescribeStep prints no
// line prefix for built steps.
DS& DS::SetText(int id, std::string_view text) { return Add({StepAction::SetText, 0, id, std::string(text)}); }
DS& DS::Click(int id) { return Add({StepAction::Click, 0, id}); }
DS& DS::Check(int id, bool checked) { return Add({checked ? StepAction::Check : StepAction::Uncheck, 0, id}); }
DS& DS::Choose(int id, std::string_view item) { return Add({StepAction::Choose, 0, id, std::string(item)}); }
DS& DS::DoubleClick(int id, std::string_view item) {
    return Add({StepAction::DoubleClick, 0, id, std::string(item)});
}
DS& DS::SelectTreeItem(int id, std::vector<std::string> path) {
    return Add({StepAction::SelectTreeItem, 0, id, {}, std::move(path)});
}
// The delta rides in the step's number, after empty text and path.
DS& DS::Spin(int id, int delta) { return Add({StepAction::Spin, 0, id, {}, {}, delta}); }
DS& DS::SpinUp(int id) { return Add({StepAction::SpinUp, 0, id}); }
DS& DS::SpinDown(int id) { return Add({StepAction::SpinDown, 0, id}); }
DS& DS::ClickOutsideRows(int id) { return Add({StepAction::ClickOutsideRows, 0, id}); }
DS& DS::EditLabel(int id, std::string_view text) { return Add({StepAction::EditLabel, 0, id, std::string(text)}); }
DS& DS::CancelLabel(int id) { return Add({StepAction::CancelLabel, 0, id}); }
// The tool bar's id goes where a control id goes, and the command goes in number. DescribeStep
// prints both for "tool".
DS& DS::ClickToolButton(int toolBarId, int command) {
    return Add({StepAction::ClickToolButton, 0, toolBarId, {}, {}, command});
}
DS& DS::Enter() { return Add({StepAction::Enter}); }
DS& DS::Escape() { return Add({StepAction::Escape}); }
DS& DS::Close() { return Add({StepAction::Close}); }
// The tick count, the round limit and the wait in milliseconds all travel in number.
DS& DS::Ticks(int n) { return Add({StepAction::Ticks, 0, 0, {}, {}, n}); }
DS& DS::RunTimers(int rounds) { return Add({StepAction::RunTimers, 0, 0, {}, {}, rounds}); }
DS& DS::Wait(int ms) { return Add({StepAction::Wait, 0, 0, {}, {}, ms}); }
DS& DS::Next() { return Add({StepAction::Next}); }
DS& DS::Back() { return Add({StepAction::Back}); }
DS& DS::Finish() { return Add({StepAction::Finish}); }
DS& DS::Ok() { return Add({StepAction::Ok}); }
DS& DS::Cancel() { return Add({StepAction::Cancel}); }
DS& DS::Apply() { return Add({StepAction::Apply}); }
DS& DS::Help() { return Add({StepAction::Help}); }
DS& DS::SelectPage(int index) { return Add({StepAction::SelectPage, 0, 0, {}, {}, index}); }
DS& DS::ExpectText(int id, std::string_view text) { return Add({StepAction::ExpectText, 0, id, std::string(text)}); }
DS& DS::ExpectEnabled(int id, bool enabled) {
    return Add({enabled ? StepAction::ExpectEnabled : StepAction::ExpectDisabled, 0, id});
}
DS& DS::ExpectChecked(int id, bool checked) {
    return Add({checked ? StepAction::ExpectChecked : StepAction::ExpectUnchecked, 0, id});
}
DS& DS::ExpectVisible(int id, bool visible) {
    return Add({visible ? StepAction::ExpectVisible : StepAction::ExpectHidden, 0, id});
}
DS& DS::ExpectFocus(int id) { return Add({StepAction::ExpectFocus, 0, id}); }
// The flags are stored as a long and cast back to DWORD when Expect compares them.
DS& DS::ExpectWizardButtons(DWORD flags) {
    return Add({StepAction::ExpectWizardButtons, 0, 0, {}, {}, static_cast<long>(flags)});
}
// An inspect step is built only in code. Execute calls the function with the open dialog, and its
// transcript line shows just the word.
DS& DS::Inspect(std::function<void(CWnd&)> fn) {
    Step s{StepAction::Inspect};
    s.inspect = std::move(fn);
    return Add(std::move(s));
}

// Box answers are added to the driver itself, not to a dialog builder, so they carry no dialog
// stamp. An empty contains accepts any message text.
ScriptedDriver& ScriptedDriver::Answer(int button, std::string_view contains) {
    Step s{StepAction::Message};
    s.number = button;
    s.text = contains;
    Add(std::move(s));
    return *this;
}

ScriptedDriver& ScriptedDriver::ChooseFile(std::string_view path) {
    Add({StepAction::File, 0, 0, std::string(path)});
    return *this;
}

// A cancel step has no text, and DescribeStep prints it as "file cancel".
ScriptedDriver& ScriptedDriver::CancelFile() {
    Step s{StepAction::File};
    s.cancel = true;
    Add(std::move(s));
    return *this;
}

ScriptedDriver& ScriptedDriver::ChooseFolder(std::string_view path) {
    Add({StepAction::Folder, 0, 0, std::string(path)});
    return *this;
}

ScriptedDriver& ScriptedDriver::CancelFolder() {
    Step s{StepAction::Folder};
    s.cancel = true;
    Add(std::move(s));
    return *this;
}

// The path must equal a menu item's path exactly; ChooseMenuItem does no prefix or case-folding
// match.
ScriptedDriver& ScriptedDriver::ChooseMenu(std::string_view path) {
    Add({StepAction::Menu, 0, 0, std::string(path)});
    return *this;
}

ScriptedDriver& ScriptedDriver::CancelMenu() {
    Step s{StepAction::Menu};
    s.cancel = true;
    Add(std::move(s));
    return *this;
}

// ---- Results -----------------------------------------------------------------------------------------------------

void ScriptedDriver::Log(std::string line) { transcript_.push_back(std::string(static_cast<std::size_t>(depth_) * 2, ' ') + line); }

// The callback receives the stored copy in failures_, not the moved-from argument.
void ScriptedDriver::Fail(std::string why) {
    Log("FAILED: " + why);
    failures_.push_back(why);
    if (onFailure_) onFailure_(failures_.back());
}

// Leftover steps are reported only when nothing else failed, so the first real failure stays at
// the top. With 5 steps and next_ 3, the message is "2 step(s) were not used, the first: "
// followed by the description of steps_[3].
bool ScriptedDriver::Finish() {
    if (failures_.empty() && next_ < steps_.size())
        Fail(std::to_string(steps_.size() - next_) + " step(s) were not used, the first: " +
             DescribeStep(steps_[next_]));
    return Succeeded();
}

// One failure per line; the result is empty when none was recorded.
std::string ScriptedDriver::Report() const {
    std::string r;
    for (const auto& f : failures_) r += f + "\n";
    return r;
}

// ---- Playing the user --------------------------------------------------------------------------------------------

void ScriptedDriver::RunModal(CWnd& dialog) {
    unsigned id = Identity(dialog);
    const bool isSheet = dynamic_cast<CPropertySheet*>(&dialog) != nullptr;
    const std::string name = isSheet ? "sheet " + Quote(dialog.GetWindowText())
                                     : "dialog " + std::to_string(id) + " " + Quote(dialog.GetWindowText());
    // For a sheet, id is the active page's template id, not the sheet's own.
    Log(name + (isSheet ? " opens at page " + std::to_string(id) : std::string(" opens")));
    // Everything logged while this dialog is open is indented one level deeper, including the
    // lines of a nested RunModal for a dialog this one opens.
    ++depth_;
    // Posted messages are delivered only by the steps that wait or tick, so a script runs the same every time.
    while (!Ended(dialog)) {
        // Once something has failed, the dialog is closed with IDCANCEL so that every open modal
        // loop unwinds instead of waiting for steps.
        if (!Succeeded()) {
            EndDialog(dialog.m_hWnd, IDCANCEL);
            break;
        }
        const Step* s = Peek();
        unsigned now = Identity(dialog);
        // continue goes round again without consuming anything.
        if (s == nullptr) {
            Fail("the script ended while dialog " + std::to_string(now) + " is open");
            continue;
        }
        // Message, file, folder and menu steps are consumed by the boxes that the dialog's own
        // code opens. Meeting one here means the expected box never appeared.
        if (!WordOf(s->action).inDialog) {
            Fail("dialog " + std::to_string(now) + " is open, but the next step is " + DescribeStep(*s));
            continue;
        }
        // now is recomputed every round because a wizard's Next or Back changes the active page.
        // For example, with page 101 showing, a step stamped 102 fails here until a Next has moved
        // the sheet on.
        if (s->dialog != now) {
            Fail("dialog " + std::to_string(now) + " is open, but the next step is for another: " +
                 DescribeStep(*s));
            continue;
        }
        // The step is consumed before it runs, so a box opened during the step peeks at the step
        // that follows it.
        ++next_;
        Execute(dialog, *s);
    }
    --depth_;
    // If the window has already gone, the closing line reports IDCANCEL.
    Window* w = Lookup(dialog.m_hWnd);
    Log(name + " closes: " + ResultName(w != nullptr ? w->modalResult : IDCANCEL));
}

// Returns an empty string when the expectation holds and a reason otherwise; Execute prefixes the
// reason with the step description.
std::string ScriptedDriver::Expect(CWnd& dialog, const Step& s) {
    if (s.action == StepAction::ExpectWizardButtons) {
        auto* sheet = dynamic_cast<CPropertySheet*>(&dialog);
        if (sheet == nullptr) return "the dialog is not a property sheet";
        // The whole flag set must match exactly, not just contain the expected buttons.
        if (sheet->GetWizardButtons() == static_cast<DWORD>(s.number)) return {};
        return "wizard buttons are " + std::to_string(sheet->GetWizardButtons()) + ", not " + std::to_string(s.number);
    }
    // Expectations may look at hidden controls too (that is what expect-hidden is for).
    HWND h = FindVisibleControl(dialog.m_hWnd, s.control);
    // A hidden control is found only through FindAny, which skips controls on pages that are not
    // showing.
    if (h == nullptr)
        if (Window* any = FindAny(Lookup(dialog.m_hWnd), s.control)) h = any->hwnd();
    Window* c = Lookup(h);
    if (c == nullptr) return "there is no control " + std::to_string(s.control);
    CWnd* obj = CWnd::FromHandle(h);
    std::string name = "control " + std::to_string(s.control);
    switch (s.action) {
    case StepAction::ExpectText:
        // The comparison is exact and case-sensitive against the stored text.
        if (c->text == s.text) return {};
        // A password edit's text is never shown, not even in a failure.
        if (s.secret || (c->kind == Kind::Edit && (c->style & ES_PASSWORD) != 0))
            return name + " does not show the expected text";
        return name + " shows " + Quote(c->text) + ", not " + Quote(s.text);
    // Enabled and visible are asked through the window object, while checked reads the stored
    // check state directly.
    case StepAction::ExpectEnabled: return obj->IsWindowEnabled() ? std::string() : name + " is disabled";
    case StepAction::ExpectDisabled: return obj->IsWindowEnabled() ? name + " is enabled" : std::string();
    case StepAction::ExpectChecked: return c->check != 0 ? std::string() : name + " is not checked";
    case StepAction::ExpectUnchecked: return c->check == 0 ? std::string() : name + " is checked";
    case StepAction::ExpectVisible: return obj->IsWindowVisible() ? std::string() : name + " is hidden";
    case StepAction::ExpectHidden: return obj->IsWindowVisible() ? name + " is visible" : std::string();
    case StepAction::ExpectFocus: {
        // Window records are compared, so a focus on any other control, or none at all, fails. The
        // message names that control's id, or "nothing".
        Window* f = Lookup(GetFocus());
        if (f == c) return {};
        return "the focus is on " + (f == nullptr ? std::string("nothing") : "control " + std::to_string(f->id)) +
               ", not " + name;
    }
    // Non-expectation actions never reach this point from Execute; they pass if they do.
    default: return {};
    }
}

// Execute resolves the target, writes one transcript line, performs the action and turns any
// returned reason into a Fail prefixed with the step description.
void ScriptedDriver::Execute(CWnd& dialog, const Step& s) {
    HWND dlg = dialog.m_hWnd;
    auto* sheet = dynamic_cast<CPropertySheet*>(&dialog);
    std::string what = DescribeStep(s);
    HWND ctrl = nullptr;
    // The actions up to tool-bar clicks act on one control, which a user must be able to see.
    if (s.action <= StepAction::ClickToolButton) {
        // Unlike Expect, only a control a user could see is accepted here, so acting on a hidden
        // control fails before anything happens.
        ctrl = FindVisibleControl(dlg, s.control);
        if (ctrl == nullptr) {
            Fail(what + ": dialog " + std::to_string(Identity(dialog)) + " shows no control " +
                 std::to_string(s.control));
            return;
        }
        // A password edit always gets the masked description, even if the step was not marked
        // secret, so the typed password never appears in the transcript or a failure.
        if (Window* c = Lookup(ctrl); c != nullptr && c->kind == Kind::Edit && (c->style & ES_PASSWORD) != 0) {
            Step masked = s;
            masked.secret = true;
            what = DescribeStep(masked);
        }
    }
    // expect-text lies outside the control-acting range above, so it repeats the password check;
    // the masking applies only when the control is visible.
    if (s.action == StepAction::ExpectText)
        if (Window* c = Lookup(FindVisibleControl(dlg, s.control));
            c != nullptr && c->kind == Kind::Edit && (c->style & ES_PASSWORD) != 0) {
            Step masked = s;
            masked.secret = true;
            what = DescribeStep(masked);
        }
    {
        Step shown = s;
        // A masked description carries ****, and the copy marked secret then prints without the
        // text and without the dialog suffix.
        if (what.find("****") != std::string::npos) shown.secret = true;
        Log(DescribeStep(shown, false));
    }
    std::string why;
    // The wizard and apply buttons are looked up like any visible control, with the active page
    // searched first.
    auto sheetButton = [&](int id) {
        if (sheet == nullptr) return std::string("the dialog is not a property sheet");
        HWND b = FindVisibleControl(dlg, id);
        if (b == nullptr) return std::string("the sheet shows no such button");
        return UserClick(b);
    };
    switch (s.action) {
    case StepAction::SetText: why = UserType(ctrl, s.text); break;
    case StepAction::Click: why = UserClick(ctrl); break;
    case StepAction::Check: why = UserSetCheck(ctrl, true); break;
    case StepAction::Uncheck: why = UserSetCheck(ctrl, false); break;
    case StepAction::Choose: why = UserChoose(ctrl, s.text); break;
    case StepAction::DoubleClick: why = UserDoubleClick(ctrl, s.text); break;
    case StepAction::SelectTreeItem: why = UserSelectTreeItem(ctrl, s.path); break;
    case StepAction::Spin: why = UserSpin(ctrl, static_cast<int>(s.number)); break;
    case StepAction::SpinUp: why = UserSpinArrow(ctrl, true); break;
    case StepAction::SpinDown: why = UserSpinArrow(ctrl, false); break;
    case StepAction::ClickOutsideRows: why = UserClickOutsideRows(ctrl); break;
    case StepAction::EditLabel: why = UserEditLabel(ctrl, s.text); break;
    case StepAction::CancelLabel: why = UserCancelLabel(ctrl); break;
    case StepAction::ClickToolButton: why = UserClickToolButton(ctrl, static_cast<int>(s.number)); break;
    case StepAction::Enter: why = UserPressEnter(dlg); break;
    case StepAction::Escape: why = UserPressEscape(dlg); break;
    case StepAction::Close: why = UserClose(dlg); break;
    case StepAction::Ticks:
        // Each tick delivers posted messages and then fires the armed timers once. The loop stops
        // early when the dialog ends or something has failed. For example, ticks 3 with a timer
        // that kills itself on its first firing fails on tick 2 with "no timer is armed".
        for (long i = 0; i < s.number && !Ended(dialog) && Succeeded(); ++i) {
            PumpMessages();
            if (Ended(dialog)) break;
            if (ArmedTimerCount(dlg) == 0) {
                why = "no timer is armed";
                break;
            }
            FireTimers(dlg);
        }
        break;
    case StepAction::RunTimers:
        // Rounds continue until no timer is armed, and number is the most rounds allowed. With no
        // timer armed at the start, the step passes at once. With run-timers 2 and a timer that
        // always re-arms, rounds 0 and 1 fire and round 2 fails.
        for (long round = 0; !Ended(dialog) && Succeeded() && ArmedTimerCount(dlg) > 0; ++round) {
            if (round == s.number) {
                why = "timers are still armed after " + std::to_string(s.number) + " rounds";
                break;
            }
            PumpMessages();
            FireTimers(dlg);
        }
        break;
    case StepAction::Wait: {
        // Real time passes here, in slices of at most 50 ms, and the step passes only if the
        // dialog ends first. For wait 120 the slices are 50, 50 and 20 ms, then it fails if the
        // dialog is still open.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.number);
        while (!Ended(dialog) && Succeeded()) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                why = "the dialog did not close within " + std::to_string(s.number) + " ms";
                break;
            }
            WaitAndPumpMessages(static_cast<int>(std::min<long long>(left.count(), 50)));
        }
        break;
    }
    case StepAction::Next: why = sheetButton(ID_WIZNEXT); break;
    case StepAction::Back: why = sheetButton(ID_WIZBACK); break;
    case StepAction::Finish: why = sheetButton(ID_WIZFINISH); break;
    case StepAction::Apply: why = sheetButton(ID_APPLY_NOW); break;
    case StepAction::Help:
        // The sheet's own button: the active page may have a Help button of the same id.
        if (sheet == nullptr) why = "the dialog is not a property sheet";
        else if (HWND b = GetDlgItem(dlg, IDHELP)) why = UserClick(b);
        else why = "the sheet has no Help button";
        break;
    case StepAction::Ok:
    case StepAction::Cancel: {
        // Without a visible button of that id, the same WM_COMMAND a click would send goes
        // straight to the dialog with no control handle. This path reports no failure.
        int id = s.action == StepAction::Ok ? IDOK : IDCANCEL;
        if (HWND b = FindVisibleControl(dlg, id))
            why = UserClick(b);
        else
            SendMessage(dlg, WM_COMMAND, MAKEWPARAM(static_cast<unsigned>(id), BN_CLICKED), 0);
        break;
    }
    case StepAction::SelectPage:
        // A wizard moves between pages only through next and back, so choosing a page is refused
        // for wizards.
        if (sheet == nullptr || sheet->IsWizard())
            why = "only a tabbed property sheet has pages to choose";
        else if (!sheet->SetActivePage(static_cast<int>(s.number)))
            why = "page " + std::to_string(s.number) + " could not be shown";
        break;
    case StepAction::Inspect:
        // An empty function makes the step do nothing.
        if (s.inspect) s.inspect(dialog);
        break;
    // RunModal never hands these steps to Execute. They are listed so that the default branch does
    // not treat them as expectations.
    case StepAction::Message:
    case StepAction::File:
    case StepAction::Folder:
    case StepAction::Menu: break;
    // Every expect-* action ends here.
    default: why = Expect(dialog, s); break;
    }
    if (!why.empty()) Fail(what + ": " + why);
}

// Every box starts out with the answer that backs out of it. Only a matching message step that
// names an offered button replaces that answer. For example, an MB_YESNO box "Delete 3 files?"
// under step message yes "Delete" returns IDYES. Under "message ok" it fails and returns IDNO.
int ScriptedDriver::MessageBox(const MessageBoxRequest& r) {
    MessageRecord rec{r.text, r.caption, r.type, CancelAnswer(r.type)};
    std::string shown = "message [" + r.caption + "] " + Quote(r.text);
    const Step* s = Peek();
    if (!Succeeded()) {
        // Unwinding after a failure: back out of everything.
    } else if (s == nullptr) {
        Fail("unexpected " + shown + ": the script has ended");
    } else if (s->action != StepAction::Message) {
        Fail("unexpected " + shown + ": the next step is " + DescribeStep(*s));
    } else {
        // A message step is consumed even when it then fails, so the same step is not offered to a
        // later box.
        ++next_;
        // The part must occur in the text as given, case-sensitively; an empty part matches any
        // text.
        if (!s->text.empty() && r.text.find(s->text) == std::string::npos)
            Fail(shown + " does not contain " + Quote(s->text) + " (" + DescribeStep(*s) + ")");
        else if (!Offers(r.type, static_cast<int>(s->number)))
            Fail(shown + " does not offer " + AnswerName(static_cast<int>(s->number)) + " (" + DescribeStep(*s) + ")");
        else
            rec.answer = static_cast<int>(s->number);
    }
    // Every box is recorded with the answer it actually got, including cancels given while
    // unwinding.
    messages_.push_back(rec);
    Log(shown + " -> " + AnswerName(rec.answer));
    return rec.answer;
}

bool ScriptedDriver::ChooseFile(const FileDialogRequest& r, std::string& path) {
    // The request is recorded even when it is cancelled or fails.
    fileRequests_.push_back(r);
    std::string shown = std::string(r.open ? "open" : "save") + " file dialog " + Quote(r.title);
    const Step* s = Peek();
    if (!Succeeded()) {
        Log(shown + " -> cancel");
        return false;
    }
    if (s == nullptr || s->action != StepAction::File) {
        Fail("unexpected " + shown + ": " + (s == nullptr ? "the script has ended" : "the next step is " + DescribeStep(*s)));
        return false;
    }
    ++next_;
    // A scripted cancel consumes the step and returns false, as a user's cancel would.
    if (s->cancel) {
        Log(shown + " -> cancel");
        return false;
    }
    std::string chosen = s->text;
    // The existence check is made only for dialogs flagged OFN_FILEMUSTEXIST, and it uses the name
    // after WithDefaultExtension has been applied.
    const std::string full = WithDefaultExtension(chosen, r.defaultExtension);
    if ((r.flags & OFN_FILEMUSTEXIST) != 0 && !PathExists(full, false)) {
        Fail(shown + ": " + Quote(full) + " does not exist, and the dialog takes only existing files (" +
             DescribeStep(*s) + ")");
        return false;
    }
    Log(shown + " -> " + Quote(chosen));
    path = chosen;
    return true;
}

// The folder must exist and be a directory whatever the request asks for; a plain file fails.
bool ScriptedDriver::ChooseFolder(const FolderRequest& r, std::string& path) {
    folderRequests_.push_back(r);
    std::string shown = "folder picker " + Quote(r.title);
    const Step* s = Peek();
    if (!Succeeded()) {
        Log(shown + " -> cancel");
        return false;
    }
    if (s == nullptr || s->action != StepAction::Folder) {
        Fail("unexpected " + shown + ": " + (s == nullptr ? "the script has ended" : "the next step is " + DescribeStep(*s)));
        return false;
    }
    ++next_;
    if (s->cancel) {
        Log(shown + " -> cancel");
        return false;
    }
    if (!PathExists(s->text, true)) {
        Fail(shown + ": " + Quote(s->text) + " is not a folder (" + DescribeStep(*s) + ")");
        return false;
    }
    Log(shown + " -> " + Quote(s->text));
    path = s->text;
    return true;
}

}  // namespace zv::ui

namespace zv::ui {

// Returns the chosen command id. A dismissal, an unwinding driver and every failure all return 0.
UINT ScriptedDriver::ChooseMenuItem(const MenuRequest& r) {
    std::string shown = "popup menu of " + std::to_string(r.items.size()) + " commands";
    const Step* s = Peek();
    if (!Succeeded()) {
        Log(shown + " -> dismissed");
        return 0;
    }
    if (s == nullptr || s->action != StepAction::Menu) {
        Fail("unexpected " + shown + ": " + (s == nullptr ? "the script has ended" : "the next step is " + DescribeStep(*s)));
        return 0;
    }
    ++next_;
    if (s->cancel) {
        Log(shown + " -> dismissed");
        return 0;
    }
    // The first item whose path equals the text wins. A disabled match fails rather than being
    // passed over for a later item with the same path.
    for (const MenuRequest::Item& item : r.items)
        if (item.path == s->text) {
            if (!item.enabled) {
                Fail(shown + ": " + Quote(s->text) + " is disabled (" + DescribeStep(*s) + ")");
                return 0;
            }
            Log(shown + " -> " + Quote(s->text));
            return item.id;
        }
    Fail(shown + ": it has no command " + Quote(s->text) + " (" + DescribeStep(*s) + ")");
    return 0;
}

}  // namespace zv::ui
