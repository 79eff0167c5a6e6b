// The text prompt: a small modal dialog that asks the user for one line of text.
//
// It shows the prompt above a text box that holds the default text, with OK (the default button) and Cancel.
// It is an ordinary dialog run through this thread's modal driver, so a driver answers it as any other:
//     driver.In(IDD_TEXT_PROMPT).SetText(IDC_PROMPT_EDIT, "typed").Ok();
#pragma once

#include <ui/window.h>

#include <optional>
#include <string>

namespace zv::ui {

inline constexpr unsigned IDD_TEXT_PROMPT = 0x7F20;  // the prompt's template id
inline constexpr int IDC_PROMPT_TEXT = 0x7F21;       // the static text showing the prompt
inline constexpr int IDC_PROMPT_EDIT = 0x7F22;       // the text box

struct PromptRequest {
    HWND owner = nullptr;
    std::string prompt;
    std::string title;        // the caption; empty: the application's title
    std::string defaultText;  // what the text box holds when the dialog opens
    std::optional<int> x, y;  // where the dialog's top-left corner goes (pixels); unset: where it opens
};

// Runs the prompt. TRUE with the text in the box when the user pressed OK (the default as it stands if nothing
// was typed); FALSE for Cancel, Escape, the close box, or when no user interface can be shown (no driver).
ZV_UI_API bool PromptForText(const PromptRequest& request, std::string& text);

}  // namespace zv::ui
