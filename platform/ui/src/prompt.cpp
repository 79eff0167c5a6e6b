// The text prompt dialog: built from a template in code, its text read back when OK ends it.
#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/prompt.h>

namespace zv::ui {

namespace {

// text_ starts as the request's default text; DoDataExchange copies it into the edit control at
// initialisation and reads it back when OK validates the dialog.
class PromptDialog : public CDialog {
public:
    PromptDialog(const DialogTemplate& tpl, const PromptRequest& request, CWnd* owner)
        : CDialog(tpl, owner), request_(request), text_(request.defaultText) {}

    const std::string& Text() const { return text_; }

    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        // Either coordinate alone moves the dialog, and a missing one keeps the current edge;
        // width and height are preserved.
        if (request_.x || request_.y) {
            RECT r{};
            GetWindowRect(&r);
            MoveWindow(request_.x.value_or(r.left), request_.y.value_or(r.top), r.right - r.left, r.bottom - r.top);
        }
        return TRUE;
    }

protected:
    void DoDataExchange(CDataExchange* pDX) override { DDX_Text(pDX, IDC_PROMPT_EDIT, text_); }

private:
    // Held by reference, so the request must outlive the dialog; in PromptForText the caller's
    // request does.
    const PromptRequest& request_;
    std::string text_;
};

}  // namespace

// An empty title falls back to the application title; text is written only when the dialog ends
// with IDOK.
bool PromptForText(const PromptRequest& request, std::string& text) {
    DialogTemplate tpl{IDD_TEXT_PROMPT,
                       request.title.empty() ? GetAppTitle() : request.title,
                       {{IDC_PROMPT_TEXT, "static", request.prompt},
                        {IDC_PROMPT_EDIT, "edit", ""},
                        {IDOK, "button+default", "OK"},
                        {IDCANCEL, "button", "Cancel"}}};
    CWnd* owner = request.owner != nullptr ? CWnd::FromHandle(request.owner) : nullptr;
    PromptDialog dialog(tpl, request, owner);
    if (dialog.DoModal() != IDOK) return false;
    text = dialog.Text();
    return true;
}

}  // namespace zv::ui
