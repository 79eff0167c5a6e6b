// The progress dialog: starts CONVSUB2, calls it for one batch per timer tick, shows the counts, and ends the
// conversion on completion, on an error, or when the user stops it.
#include <convpane/convpane.h>

#include <base/byteorder.h>
#include <langrt/langrt.h>
#include <recordkit/cfilename.h>

#include <cstring>

#include "convpane_core_res.h"

namespace zv::convpane {

namespace {
constexpr UINT kTimerPeriodMs = 10;
constexpr int kBarCap = 98;  // the bar shows 100 only once the conversion has ended

Convsub2Fn BindConvsub2() { return reinterpret_cast<Convsub2Fn>(cobgetfuncaddr(0, "CONVSUB2")); }
}  // namespace

CConvertProgressDlg::CConvertProgressDlg(CONVSUB2_CONTROL* control, CDataFile* in, CDataFile* out,
                                         BOOL datasetMode, CWnd* parent)
    : CConvpaneDialog(IDD_PROGRESS, parent, 0x3000), m_pControl(control), m_pIn(in), m_pNew(out),
      m_bDatasetMode(datasetMode) {}

BEGIN_MESSAGE_MAP(CConvertProgressDlg, CConvpaneDialog)
ON_WM_TIMER()
ON_WM_CLOSE()
ON_BN_CLICKED(IDC_PROGRESS_STOP, OnStop)
END_MESSAGE_MAP()

BOOL CConvertProgressDlg::OnInitDialog() {
    CConvpaneDialog::OnInitDialog();
    m_bRunning = m_bStopRequested = m_bCloseRequested = ui::FALSE;

    auto showName = [&](int id, CDataFile* f) {
        if (m_bDatasetMode) {
            SetDlgItemText(id, f->GetDSName());
            return;
        }
        ui::RECT r{};
        if (CWnd* w = GetDlgItem(id)) w->GetClientRect(&r);
        recordkit::CFilename name(f->GetFilename());
        SetDlgItemText(id, name.CompressNameToFit(r.right - r.left, ui::kAverageCharWidth));
    };
    showName(IDC_PROGRESS_IN, m_pIn);
    showName(IDC_PROGRESS_NEW, m_pNew);
    for (int id : {IDC_PROGRESS_READ, IDC_PROGRESS_WRITTEN, IDC_PROGRESS_REJECTED}) SetDlgItemText(id, "0");

    // The estimate only scales the bar. An input that opens but yields no first record estimates 0 records;
    // its step stays 1 rather than dividing by zero.
    m_nEstimate = 0;
    m_nStep = 1;
    if (m_pIn->Open(0).IsOK()) {
        m_nEstimate = m_pIn->GuessNumRecords(50);
        m_pIn->Close();
        if (m_nEstimate > 100)
            m_nStep = m_nEstimate / 100;
        else if (m_nEstimate > 0)
            m_nStep = 100 / m_nEstimate;
    }
    if (auto* bar = static_cast<ui::CProgressCtrl*>(GetDlgItem(IDC_PROGRESS_BAR))) {
        bar->SetRange32(0, 100);
        bar->SetPos(0);
    }

    m_fcbIn = m_pIn->GetFCB();
    base::store_be32(m_fcbIn.bytes + recordkit::fcb::kFcd + fcd::kIncompleteCount, 0);  // CONVSUB2 counts here
    m_fcbNew = m_pNew->GetFCB();
    m_bRunning = ui::TRUE;
    m_nBatch = 1;
    m_pControl->SetFunction(0);
    m_pControl->SetBatch(m_nBatch);
    m_pConvsub2 = BindConvsub2();
    Call();
    m_nTimer = SetTimer(kTimerId, kTimerPeriodMs);
    return ui::TRUE;
}

// One call of CONVSUB2. Without the program nothing is called: the conversion ends with an error of its own,
// which the next tick reports like any other.
void CConvertProgressDlg::Call() {
    if (!m_pConvsub2) {
        std::uint16_t r = kResultNoProgram;
        std::memcpy(m_pControl->bytes + ctl::kResult, &r, 2);
        return;
    }
    m_pConvsub2(m_pControl->bytes, m_fcbIn.bytes, m_fcbNew.bytes);
}

void CConvertProgressDlg::ShowState() {
    const std::uint32_t read = m_pControl->Read();
    const std::uint32_t written = m_pControl->Written();
    SetDlgItemText(IDC_PROGRESS_READ, std::to_string(read));
    SetDlgItemText(IDC_PROGRESS_WRITTEN, std::to_string(written));
    SetDlgItemText(IDC_PROGRESS_REJECTED, std::to_string(static_cast<std::int64_t>(read) - written));
    std::uint64_t pos = m_nEstimate <= 100 ? static_cast<std::uint64_t>(m_nStep) * read : read / m_nStep;
    if (auto* bar = static_cast<ui::CProgressCtrl*>(GetDlgItem(IDC_PROGRESS_BAR)))
        bar->SetPos(static_cast<int>(pos > kBarCap ? kBarCap : pos));
}

void CConvertProgressDlg::Finish() {
    if (m_nTimer) KillTimer(m_nTimer);
    m_nTimer = 0;
    SetDlgItemText(IDC_PROGRESS_STOP, LoadStr(IDS_OK));
}

void CConvertProgressDlg::OnTimer(UINT_PTR id) {
    if (id != kTimerId || !m_bRunning) return;
    m_pConvsub2 = BindConvsub2();
    ShowState();
    const std::uint32_t read = m_pControl->Read();
    if (m_nEstimate > 100) {
        if (read == 10) m_nBatch = 10;
        if (read == 100) m_nBatch = 100;
    }
    const std::uint16_t result = m_pControl->Result();
    if (result == 0 && m_pControl->Batch() == 0) {
        m_bRunning = ui::FALSE;
        if (auto* bar = static_cast<ui::CProgressCtrl*>(GetDlgItem(IDC_PROGRESS_BAR))) bar->SetPos(100);
        Finish();
        // Records the input gave only in part are said, not passed off as a clean conversion.
        const std::uint32_t incomplete = base::load_be32(m_fcbIn.bytes + recordkit::fcb::kFcd + fcd::kIncompleteCount);
        if (incomplete == 0)
            ConvertMessage(this, LoadStr(IDS_COMPLETE), ui::MB_OK | ui::MB_ICONINFORMATION);
        else
            ConvertMessage(this, LoadStr(IDS_COMPLETE) + "\n" + FormatStr(IDS_INCOMPLETE, incomplete),
                           ui::MB_OK | ui::MB_ICONWARNING);
        return;
    }
    if (result != 0) {
        m_bRunning = ui::FALSE;
        Finish();
        ConvertMessage(this, ResultMessage(result, m_fcbIn, m_fcbNew), ui::MB_OK | ui::MB_ICONSTOP);
        return;
    }
    if (m_bStopRequested) {
        m_bRunning = ui::FALSE;
        m_bAbandoned = ui::TRUE;
        m_pControl->SetFunction(2);
        Call();
        Finish();
        if (m_bCloseRequested)
            EndDialog(ui::IDCANCEL);
        else
            ConvertMessage(this, LoadStr(IDS_ABANDONED), ui::MB_OK | ui::MB_ICONINFORMATION);
        return;
    }
    m_pControl->SetFunction(1);
    m_pControl->SetBatch(m_nBatch);
    Call();
}

void CConvertProgressDlg::OnStop() {
    if (m_bRunning)
        m_bStopRequested = ui::TRUE;
    else
        EndDialog(ui::IDOK);
}

void CConvertProgressDlg::OnOK() { OnStop(); }

void CConvertProgressDlg::OnClose() {
    if (m_bRunning) {
        m_bStopRequested = ui::TRUE;
        m_bCloseRequested = ui::TRUE;
    } else {
        EndDialog(ui::IDCANCEL);
    }
}

// Cancel ends the dialog at once. A conversion still running gets its stop call first, so CONVSUB2 closes both
// files rather than leaving the new one half-written and open for the next job.
void CConvertProgressDlg::OnCancel() {
    if (m_bRunning) {
        m_bRunning = ui::FALSE;
        m_bAbandoned = ui::TRUE;
        m_pControl->SetFunction(2);
        Call();
        Finish();
    }
    EndDialog(ui::IDCANCEL);
}

}  // namespace zv::convpane
