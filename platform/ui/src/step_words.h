// The words of the answers-file format, one row per step action: the parser reads them and the driver's
// transcript writes them, so the two never disagree.
#pragma once

#include <ui/script.h>

namespace zv::ui {

// Describes how each word's arguments are written in the answers file; DescribeStep writes them
// back in the same shapes.
enum class StepArgs {
    None,        // next
    Control,     // click ID
    ControlText, // set ID "text"
    ControlPath, // tree ID "a" "b" ...
    ControlSpin, // spin ID up|down|N
    ControlNumber, // tool ID COMMAND
    Number,      // ticks N
    OptNumber,   // run-timers [N]
    Answer,      // message ANSWER ["part"]
    PathOrCancel, // file "path" | file cancel
    Buttons      // expect-buttons back+next
};

// A row ties an action to its written word, its argument shape and whether it must appear under a
// dialog line.
struct StepWord {
    StepAction action;
    const char* word;
    StepArgs args;
    bool inDialog;  // needs a "dialog" line before it
};

// The four box steps at the end have inDialog false: RunModal refuses them, and MessageBox,
// ChooseFile, ChooseFolder and ChooseMenuItem consume them instead. All other rows must be stamped
// with the dialog that is open when they run.
inline constexpr StepWord kStepWords[] = {
    {StepAction::SetText, "set", StepArgs::ControlText, true},
    {StepAction::Click, "click", StepArgs::Control, true},
    {StepAction::Check, "check", StepArgs::Control, true},
    {StepAction::Uncheck, "uncheck", StepArgs::Control, true},
    {StepAction::Choose, "choose", StepArgs::ControlText, true},
    {StepAction::DoubleClick, "dblclick", StepArgs::ControlText, true},
    {StepAction::SelectTreeItem, "tree", StepArgs::ControlPath, true},
    {StepAction::Spin, "spin", StepArgs::ControlSpin, true},
    {StepAction::SpinUp, "spin-up", StepArgs::Control, true},
    {StepAction::SpinDown, "spin-down", StepArgs::Control, true},
    {StepAction::ClickOutsideRows, "click-empty", StepArgs::Control, true},
    {StepAction::EditLabel, "label", StepArgs::ControlText, true},
    {StepAction::CancelLabel, "label-cancel", StepArgs::Control, true},
    {StepAction::ClickToolButton, "tool", StepArgs::ControlNumber, true},
    {StepAction::Enter, "enter", StepArgs::None, true},
    {StepAction::Escape, "escape", StepArgs::None, true},
    {StepAction::Close, "close", StepArgs::None, true},
    {StepAction::Ticks, "ticks", StepArgs::Number, true},
    {StepAction::RunTimers, "run-timers", StepArgs::OptNumber, true},
    {StepAction::Wait, "wait", StepArgs::Number, true},
    {StepAction::Next, "next", StepArgs::None, true},
    {StepAction::Back, "back", StepArgs::None, true},
    {StepAction::Finish, "finish", StepArgs::None, true},
    {StepAction::Ok, "ok", StepArgs::None, true},
    {StepAction::Cancel, "cancel", StepArgs::None, true},
    {StepAction::Apply, "apply", StepArgs::None, true},
    {StepAction::Help, "help", StepArgs::None, true},
    {StepAction::SelectPage, "page", StepArgs::Number, true},
    {StepAction::ExpectText, "expect-text", StepArgs::ControlText, true},
    {StepAction::ExpectEnabled, "expect-enabled", StepArgs::Control, true},
    {StepAction::ExpectDisabled, "expect-disabled", StepArgs::Control, true},
    {StepAction::ExpectChecked, "expect-checked", StepArgs::Control, true},
    {StepAction::ExpectUnchecked, "expect-unchecked", StepArgs::Control, true},
    {StepAction::ExpectVisible, "expect-visible", StepArgs::Control, true},
    {StepAction::ExpectHidden, "expect-hidden", StepArgs::Control, true},
    {StepAction::ExpectFocus, "expect-focus", StepArgs::Control, true},
    {StepAction::ExpectWizardButtons, "expect-buttons", StepArgs::Buttons, true},
    {StepAction::Inspect, "inspect", StepArgs::None, true},  // built in code only
    {StepAction::Message, "message", StepArgs::Answer, false},
    {StepAction::File, "file", StepArgs::PathOrCancel, false},
    {StepAction::Folder, "folder", StepArgs::PathOrCancel, false},
    {StepAction::Menu, "menu", StepArgs::PathOrCancel, false},
};

// The search is linear. An action missing from the table falls back to the first row, so it would
// be described and checked as "set".
inline const StepWord& WordOf(StepAction a) {
    for (const StepWord& w : kStepWords)
        if (w.action == a) return w;
    return kStepWords[0];
}

// Maps an answer word to the button id that MessageBox returns for it.
struct AnswerWord {
    const char* word;
    int button;
};

// Message-box answers.
inline constexpr AnswerWord kAnswerWords[] = {
    {"ok", IDOK}, {"cancel", IDCANCEL}, {"abort", IDABORT}, {"retry", IDRETRY},
    {"ignore", IDIGNORE}, {"yes", IDYES}, {"no", IDNO},
};

// The order of kButtonWords fixes the order in which DescribeStep joins set flags.
struct ButtonWord {
    const char* word;
    DWORD flag;
};

// Wizard buttons, joined with '+'.
inline constexpr ButtonWord kButtonWords[] = {
    {"back", PSWIZB_BACK}, {"next", PSWIZB_NEXT}, {"finish", PSWIZB_FINISH}, {"disabled-finish", PSWIZB_DISABLEDFINISH},
};

// Any button value not in kAnswerWords prints as "?".
inline const char* AnswerName(int button) {
    for (const AnswerWord& a : kAnswerWords)
        if (a.button == button) return a.word;
    return "?";
}

}  // namespace zv::ui
