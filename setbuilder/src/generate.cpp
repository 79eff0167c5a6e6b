// The progress dialog and the generation thread behind the Finish button.
#include "wizard.h"

#include <base/handles.h>

#include <chrono>
#include <new>

#include "setbuilder_obj_res.h"

namespace zv::setbuilder {

namespace {
// The handle-table kind under which the progress window is handed to the generator.
constexpr std::uint32_t kWindowKind = 0x53425744u;  // "SBWD"
}  // namespace

CGeneratingDlg::CGeneratingDlg(ui::CWnd* parent) : CIdeDialog(IDD_GENERATING, parent) {}

// The three private messages carry no parameters. Any text for one waits in m_texts, and the
// handlers take the texts in arrival order.
BEGIN_MESSAGE_MAP(CGeneratingDlg, workbench::CIdeDialog)
ON_MESSAGE(WM_GEN_PROGRESS, OnProgress)
ON_MESSAGE(WM_GEN_DONE, OnDone)
ON_MESSAGE(WM_GEN_MESSAGE, OnUserMessage)
END_MESSAGE_MAP()

BOOL CGeneratingDlg::OnInitDialog() {
    // The window handle and the shown flag are set before the start event. Once released, the
    // generation thread therefore finds WasShown true and its posts reach this window.
    const BOOL r = CIdeDialog::OnInitDialog();
    m_hWndPosted = m_hWnd;
    m_bShown = true;
    TheFragment().StartEvent().set();
    return r;
}

// Texts travel in a queue beside the messages: each posted message takes the oldest text.
void CGeneratingDlg::Post(UINT message, const std::string& text) {
    // With no target (before OnInitDialog, or after OnDone clears it) nothing is queued or posted,
    // so no text is left without its message.
    ui::HWND target = m_hWndPosted.load();
    if (!target) return;
    {
        // The text is queued before the message is posted, so the handler, which may run at once
        // on the user-interface thread, finds it waiting.
        std::lock_guard lock(m_mutex);
        m_texts.push_back(text);
    }
    // When posting fails, the text just queued comes back off, keeping one queued text per posted
    // message.
    if (!ui::PostMessage(target, message, 0, 0)) {
        std::lock_guard lock(m_mutex);
        m_texts.pop_back();
    }
}

std::string CGeneratingDlg::TakeText() {
    std::lock_guard lock(m_mutex);
    // An empty queue gives an empty string.
    if (m_texts.empty()) return {};
    std::string t = std::move(m_texts.front());
    m_texts.pop_front();
    return t;
}

void CGeneratingDlg::PostProgress(const std::string& text) {
    Post(WM_GEN_PROGRESS, text);
}
void CGeneratingDlg::PostUserMessage(const std::string& text) {
    Post(WM_GEN_MESSAGE, text);
}
void CGeneratingDlg::PostDone() {
    Post(WM_GEN_DONE, {});
}

LRESULT CGeneratingDlg::OnProgress(WPARAM, LPARAM) {
    SetDlgItemText(IDC_GEN_TEXT, Str(IDS_GENERATING_PREFIX) + TakeText());
    return 0;
}

LRESULT CGeneratingDlg::OnDone(WPARAM, LPARAM) {
    // PostDone queued an empty text, and taking it keeps the queue in step. Clearing the target
    // then drops any later post, and EndDialog ends the DoModal in CPage7::OnWizardFinish.
    TakeText();
    m_hWndPosted = nullptr;
    EndDialog(ui::IDOK);
    return 0;
}

LRESULT CGeneratingDlg::OnUserMessage(WPARAM, LPARAM) {
    Message(TakeText(), ui::MB_OK);
    return 0;
}

void GenerateThread(CGeneratingDlg& dialog, GenerationJob job) {
    CSetbuilderFrag& fragment = TheFragment();
    // Released by OnInitDialog, or by OnWizardFinish when the modal dialog never came up.
    fragment.StartEvent().wait(base::kInfinite);
    if (!dialog.WasShown()) return;  // the progress dialog never came up: nothing is generated
    LoadObjectRuntime();

    WizardChoices& w = job.choices;
    if (w.dataAccess) w.columns = ReadColumns(job.columns);
    std::vector<std::uint8_t> block;
    // A bad_alloc from building the block, or the ColumnBlockFails check, ends the run with the
    // no-memory message before fwnewss is called.
    try {
        block = BuildNewsetParams(w);
        if (w.dataAccess && !w.grid) {
            // Only the non-grid interface gets column entries, and at most kMaxColumnEntries of
            // them.
            const std::size_t n = std::min(CountSelectedColumns(w.columns), kMaxColumnEntries);
            if (n > 0) {
                if (ColumnBlockFails()) throw std::bad_alloc();
                std::vector<std::uint8_t> entries = GeneratorColumnEntries(w);
                // Room for the header, all selected names and one head per entry: 3 columns whose
                // names total 20 bytes need kSize + 20 + 3 × kColumnHead bytes.
                block.reserve(newset::kSize + SumSelectedNameLengths(w.columns) + newset::kColumnHead * n);
                block.insert(block.end(), entries.begin(), entries.end());
                block[newset::kColumnCount] = static_cast<std::uint8_t>(n);
            }
        }
    } catch (const std::bad_alloc&) {
        dialog.PostUserMessage(Str(IDS_NO_MEMORY));
        dialog.PostDone();
        return;
    }

    dialog.PostProgress(Str(IDS_PROGRESS_SCREENSET));
    CallNewScreenset(block);
    // fwnewss reports through the status byte. A nonzero value means no hand-off and no program
    // generation.
    if (block[newset::kStatus] != 0) {
        dialog.PostUserMessage(Str(IDS_SCREENSET_FAILED));
    } else {
        // This block, built with event 0, only sizes the mapping. Create calls the lambda again
        // with the real event handle, while w is still alive.
        const std::vector<std::uint8_t> sample = BuildHandoff(w, 0);
        auto channel =
            HandoffChannel::Create(sample.size(), [&w](std::uint32_t event) { return BuildHandoff(w, event); });
        if (!channel) {
            dialog.PostUserMessage(Str(IDS_NO_SHARED_MEMORY));
        } else {
            // The fragment keeps the channel from here on, so the shared block and the event
            // outlive this thread.
            fragment.SetHandoff(std::move(channel));
            if (w.dataAccess) {
                GeneratorCall call;
                call.interfaceType = w.grid ? 1 : 0;
                call.programName = w.dataAccessName;
                call.baseName = BaseNameOf(w.screensetPath);
                call.table = job.table;
                call.columns = job.columns;
                call.kind4 = job.kind4;
                call.kind5 = job.kind5;
                call.connectString = job.connectString;
                // The path is kTextWidth bytes from kPath, exactly as fwnewss left them in the
                // block.
                call.screensetPath.assign(block.begin() + newset::kPath,
                                          block.begin() + newset::kPath + newset::kTextWidth);
                // The generator gets a handle-table entry for the dialog rather than a pointer,
                // and the entry is released as soon as the call returns.
                const base::Handle window = base::HandleTable::process().add(&dialog, sizeof dialog, kWindowKind);
                call.progressWindow = window;
                CallProgramGenerator(call);
                base::HandleTable::process().release(window);
                // The connect string in this thread's copy of the job is wiped once the generator
                // has returned.
                std::fill(job.connectString.begin(), job.connectString.end(), '\0');
            }
            dialog.PostProgress(Str(IDS_PROGRESS_COMPLETE));
        }
    }
    // The pause keeps the last text on screen before the dialog closes. Every path that gets past
    // the memory check ends with PostDone here.
    std::this_thread::sleep_for(std::chrono::milliseconds(fragment.m_doneDelayMs.load()));
    dialog.PostDone();
}

}  // namespace zv::setbuilder
