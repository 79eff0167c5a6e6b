// ui_tour: a two-page wizard (a screenset's name, then its interface type) run headless, its dialogs answered
// from an answers file, printing what was shown and what the pages collected.
//
//   ui_tour ANSWERS-FILE
//
// Exit status: 0 when the wizard finished as the answers said, 1 when the answers did not fit (the reason is
// printed), 2 for a usage or answers-file error.
#include <ui/answers.h>
#include <ui/propsheet.h>

#include <base/cli.h>
#include <base/resources.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>

#include "ui_tour_res.h"

namespace {

using namespace zv::ui;

// Copied into a std::string so that callers can edit it (OnWizardNext replaces "%s") and pass
// c_str.
std::string Str(unsigned id) { return std::string(zv::base::ResourceString(ui_tour_resources(), id)); }

// Page 1: the screenset's path; Next only with a path; an existing file must be confirmed.
class NamePage : public CPropertyPage {
public:
    NamePage() : CPropertyPage(IDD_NAME) { SetResourceTable(&ui_tour_resources()); }
    // Starting text of IDC_PATH, exchanged through DoDataExchange.
    std::string path = "NewSet.gs";

protected:
    BOOL OnSetActive() override {
        UpdateButtons();
        return CPropertyPage::OnSetActive();
    }
    // Returning 0 moves to the next page and -1 keeps this one; a path that does not exist moves
    // on without asking.
    LRESULT OnWizardNext() override {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return 0;
        std::string text = Str(IDS_OVERWRITE);
        // Replaces the first "%s" of IDS_OVERWRITE, e.g. with "file NewSet.gs" for the default
        // path.
        text.replace(text.find("%s"), 2, "file " + path);
        // MB_DEFBUTTON2 makes No the default button, so only an explicit Yes overwrites.
        return MessageBox(text.c_str(), Str(IDS_CAPTION).c_str(), MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) ==
                       IDYES
                   ? 0
                   : -1;
    }
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, IDC_PATH, path);
        // Caps the path at 260 characters when the page's data is validated.
        DDV_MaxChars(pDX, path, 260);
    }
    void OnPathChange() { UpdateButtons(); }
    void OnBrowse() {
        CFileDialog dlg(FALSE, "gs", path.c_str(), OFN_HIDEREADONLY, "Screensets (*.gs)|*.gs|All Files (*.*)|*.*||",
                        this);
        // Only an OK result replaces the typed path; a cancelled browse leaves it unchanged.
        if (dlg.DoModal() == IDOK) SetDlgItemText(IDC_PATH, dlg.GetPathName());
    }
    // Passing 0 disables every wizard button, so this first page offers Next only while the path
    // edit is non-empty.
    void UpdateButtons() { GetSheet()->SetWizardButtons(GetDlgItemText(IDC_PATH).empty() ? 0 : PSWIZB_NEXT); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(NamePage, CPropertyPage)
    ON_EN_CHANGE(IDC_PATH, OnPathChange)
    ON_BN_CLICKED(IDC_BROWSE, OnBrowse)
END_MESSAGE_MAP()

// Page 2: MDI or not, and a number of windows that must start with a digit.
class TypePage : public CPropertyPage {
public:
    TypePage() : CPropertyPage(IDD_TYPE) { SetResourceTable(&ui_tour_resources()); }
    int mdi = 0;
    std::string windows = "1";

protected:
    BOOL OnInitDialog() override {
        CPropertyPage::OnInitDialog();
        // One character at most, so windows holds a single digit or nothing.
        static_cast<CEdit*>(GetDlgItem(IDC_COUNT))->LimitText(1);
        ShowLabel();
        return TRUE;
    }
    BOOL OnSetActive() override {
        GetSheet()->SetWizardButtons(PSWIZB_BACK | PSWIZB_FINISH);
        return CPropertyPage::OnSetActive();
    }
    BOOL OnWizardFinish() override {
        // Only the first character is tested; an empty field fails, and returning FALSE keeps the
        // wizard open on this page.
        if (!windows.empty() && windows[0] >= '0' && windows[0] <= '9') return TRUE;
        MessageBox(Str(IDS_BADNUMBER).c_str(), Str(IDS_CAPTION).c_str(), MB_ICONEXCLAMATION);
        GetDlgItem(IDC_COUNT)->SetFocus();
        return FALSE;
    }
    void DoDataExchange(CDataExchange* pDX) override {
        // mdi is the index of the checked button in the group starting at IDC_MDI_NO, so 1 means
        // MDI, as the summary in Tour reads it.
        DDX_Radio(pDX, IDC_MDI_NO, mdi);
        DDX_Text(pDX, IDC_COUNT, windows);
    }
    // Both radio buttons call this, so the label always follows the current choice.
    void ShowLabel() { SetDlgItemText(IDC_COUNT_LABEL, Str(IsDlgButtonChecked(IDC_MDI_YES) ? IDS_MDI : IDS_PRIMARY)); }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(TypePage, CPropertyPage)
    ON_BN_CLICKED(IDC_MDI_NO, ShowLabel)
    ON_BN_CLICKED(IDC_MDI_YES, ShowLabel)
END_MESSAGE_MAP()

}  // namespace

constexpr zv::base::cli::Program kProgram{
    "ui_tour",
    "ANSWERS-FILE",
    "Runs a two-page wizard (a screenset's name, then its interface type) headless, its dialogs answered from\n"
    "ANSWERS-FILE (docs/answers-file.md), and prints what was shown and what the pages collected.",
    {},
    "1   also: the answers did not fit (the reason is printed)\n"
    "2   also: an answers file that could not be read\n",
};

int Tour(zv::base::cli::Args& args) {
    std::string path;
    while (args.next()) {
        // Exactly one positional argument: an option, or a second name, is refused.
        if (args.is_option() || !path.empty()) args.unexpected();
        path = args.arg();
    }
    if (path.empty()) zv::base::cli::usage_error("an ANSWERS-FILE is needed");
    std::string error;
    auto steps = LoadAnswersFile(path, error);
    // When loading fails, the reason is in error and the exit status is 2.
    if (!steps) {
        std::fprintf(stderr, "ui_tour: %s\n", error.c_str());
        return 2;
    }
    std::printf("answers: %zu steps from %s\n", steps->size(), path.c_str());
    // The driver takes ownership of the loaded steps and plays them in order.
    ScriptedDriver driver(std::move(*steps));
    NamePage name;
    TypePage type;
    CPropertySheet sheet(Str(IDS_CAPTION));
    sheet.AddPage(&name);
    sheet.AddPage(&type);
    sheet.SetWizardMode();
    INT_PTR result;
    {
        // The scope closes before Finish, so the driver answers only what happens inside DoModal.
        ModalDriverScope scope(driver);
        result = sheet.DoModal();
    }
    // Counts unused steps as failures too, so a wizard that finished early still exits 1.
    bool ok = driver.Finish();
    std::printf("what happened:\n");
    for (const auto& line : driver.Transcript()) std::printf("  %s\n", line.c_str());
    // Finish and Cancel are named; any other result is printed as "other".
    std::printf("wizard result: %s\n", result == ID_WIZFINISH ? "Finish" : result == IDCANCEL ? "Cancel" : "other");
    if (result == ID_WIZFINISH)
        std::printf("collected: screenset \"%s\", %s, %s window(s)\n", name.path.c_str(),
                    type.mdi == 1 ? "MDI" : "no MDI", type.windows.c_str());
    std::printf("messages shown: %zu\n", driver.Messages().size());
    if (!ok) {
        for (const auto& f : driver.Failures()) std::printf("answers did not fit: %s\n", f.c_str());
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, Tour); }
