// convpane: the data-file convert plug-in. Its fragment adds "&Convert..." (command 35600) under Tools >
// DataTools; the command runs one conversion job, which shows the PC-file or the data-set convert dialog, then
// the progress dialog that drives the run-time's conversion program CONVSUB2 batch by batch from a timer.
//
// The plug-in exports only WorkbenchVersion and InitFragment; the classes below are the plug-in's own and are
// declared here for its tests, which link the same code statically.
//
// Ownership: the job owns the input and new CDataFile for its life; every dialog works on them through
// pointers and never outlives the job. The progress dialog owns the two file control block copies that CONVSUB2
// works on, and never leaves a conversion open: however it ends, a running conversion gets its stop call.
// Everything runs on the host's user-interface thread.
#pragma once

#include <recordkit/cdatafile.h>
#include <recordkit/dialogs.h>
#include <workbench/workbench.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zv::convpane {

using ui::BOOL;
using ui::CWnd;
using ui::INT_PTR;
using ui::UINT;
using ui::UINT_PTR;
using recordkit::CDataFile;

// The plug-in's resource table (strings 3500-3602 and its dialogs).
const base::ResourceTable& Resources();
// String `id` of the table ("" when unknown).
std::string LoadStr(unsigned id);
// String `id` used as a printf format with the arguments given.
std::string FormatStr(unsigned id, ...);
// A message box with the caption "Data File Convert" owned by `owner` (may be null).
int ConvertMessage(CWnd* owner, const std::string& text, UINT type);

inline constexpr UINT kConvertCommand = 35600;
inline constexpr unsigned kMaxRecordLength = 63488;

// ---- CONVSUB2_CONTROL: 21 bytes, numbers little-endian, byte-packed ----------------------------------------

namespace ctl {
inline constexpr std::size_t kFunction = 0;   // 1: 0 start, 1 next batch, 2 stop
inline constexpr std::size_t kPrintClass = 1; // 1: 0x10 mainframe report input, 0x11 PC print input, else 0
inline constexpr std::size_t kResult = 2;     // 2: set by CONVSUB2, 0 no error
inline constexpr std::size_t kBatch = 4;      // 4: in the batch size, out non-zero while input remains
inline constexpr std::size_t kRead = 8;       // 4: records read so far
inline constexpr std::size_t kWritten = 12;   // 4: records written so far
inline constexpr std::size_t kCharSet = 16;   // 1: character-set conversion code
inline constexpr std::size_t kFlpt = 17;      // 1: 1 370 to IEEE, 2 IEEE to 370, 0 none
inline constexpr std::size_t kReport = 18;    // 1: 1 for organisations 252 and 254, 2 for 253
inline constexpr std::size_t kHeapId = 19;    // 2: heap of the loaded record layouts, 0 none
inline constexpr std::size_t kSize = 21;
}  // namespace ctl

struct CONVSUB2_CONTROL {
    std::uint8_t bytes[ctl::kSize] = {};
    std::uint8_t Function() const { return bytes[ctl::kFunction]; }
    std::uint16_t Result() const;
    std::uint32_t Batch() const;
    std::uint32_t Read() const;
    std::uint32_t Written() const;
    void SetFunction(std::uint8_t f) { bytes[ctl::kFunction] = f; }
    void SetBatch(std::uint32_t n);
    void SetHeapId(std::uint16_t id);
};
static_assert(sizeof(CONVSUB2_CONTROL) == 21, "CONVSUB2_CONTROL is 21 bytes");

// CONVSUB2's entry: the control block, the input's and the new file's control block copies.
using Convsub2Fn = int (*)(std::uint8_t* control, std::uint8_t* fcbIn, std::uint8_t* fcbNew);  // result ignored
inline constexpr std::uint16_t kResultNoProgram = 99;  // CONVSUB2 could not be bound: nothing was called

// Offset 16 from the two files' character sets (1 ASCII, 2 EBCDIC, other none) and whether layouts are loaded.
std::uint8_t CharSetConversionCode(int inCharSet, int newCharSet, bool layoutsLoaded);
// Offsets 1 and 18 from the input's organisation.
void SetPrintCodes(CONVSUB2_CONTROL& control, int inOrganization);
// The message for a non-zero result, with the status texts of the two file control block copies.
std::string ResultMessage(std::uint16_t result, const recordkit::FILE_CONTROL_BLOCK& in,
                          const recordkit::FILE_CONTROL_BLOCK& out);

// The message for an input whose header could not be read: as for an input that failed to open, except that a
// malformed header (9/041: the header reader reads no index) is explained as a damaged header, not an index.
std::string HeaderMessage(const recordkit::FILE_CONTROL_BLOCK& fcb);

// Whether a header read answered "the file has no header" (9/161), as opposed to a header that is there but
// damaged (9/041) or a file that could not be read.
bool IsNoHeader(const recordkit::CFStatus& status);

// Whether writing the file `target` would replace data the conversion is about to read: one of the input's
// files (its data file, or its index file when it keeps one) by any name that reaches it (another spelling, a
// link).
bool ReplacesInput(const std::string& target, const CDataFile& input);

// The files on disk a conversion into a new file of this name, organisation and format writes or removes: the
// new file's own files (data file, then index file when it keeps one), and the index file that an indexed file
// now under that name leaves behind when a file without an index replaces it ("" when none; it is removed once
// the conversion completes).
struct ConversionFiles {
    std::vector<std::string> own;
    std::string staleIndex;
};
ConversionFiles FilesOfConversion(const std::string& name, int organization, int format);

// The check of the files a conversion writes, before anything is written. Every file it writes or removes is
// compared, by identity, with every file of the input: when one is an input file the conversion is refused with
// message `sameId`. Then each of the new file's own files that exists is replaced only after the user says Yes
// (message 3538), except `confirmed` (a file the user already agreed to replace) and the index file of an existing
// indexed file being replaced, which goes with its data file. False when refused or declined.
bool ConfirmConversionFiles(CWnd* owner, const CDataFile& input, const std::string& name, int organization,
                            int format, unsigned sameId, const std::string& confirmed);

// Runs the data-file library's Key Information dialog (4708) over `file`; IDOK when the file's key set was
// replaced, IDCANCEL when it was left alone.
INT_PTR RunKeyDefinition(CDataFile& file);

// ---- Dialogs ----------------------------------------------------------------------------------------------

class CConvpaneDialog : public workbench::CIdeDialog {
public:
    using workbench::CIdeDialog::CIdeDialog;
    const base::ResourceTable* GetResourceHandle() const override { return &Resources(); }
};

// Progress of one conversion (dialog 3511).
class CConvertProgressDlg : public CConvpaneDialog {
public:
    CConvertProgressDlg(CONVSUB2_CONTROL* control, CDataFile* in, CDataFile* out, BOOL datasetMode,
                        CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;

    std::uint32_t Estimate() const { return m_nEstimate; }
    std::uint32_t Step() const { return m_nStep; }
    std::uint32_t BatchSize() const { return m_nBatch; }
    // TRUE when the user stopped the conversion before CONVSUB2 reported its end.
    BOOL WasAbandoned() const { return m_bAbandoned; }

    static constexpr UINT_PTR kTimerId = 3599;

protected:
    void OnTimer(UINT_PTR id);
    void OnClose();
    void OnStop();
    DECLARE_MESSAGE_MAP()

private:
    void Call();
    void Finish();
    void ShowState();

    CONVSUB2_CONTROL* m_pControl;
    CDataFile* m_pIn;
    CDataFile* m_pNew;
    BOOL m_bRunning = ui::FALSE, m_bStopRequested = ui::FALSE, m_bCloseRequested = ui::FALSE;
    BOOL m_bAbandoned = ui::FALSE;
    UINT_PTR m_nTimer = 0;
    recordkit::FILE_CONTROL_BLOCK m_fcbIn{}, m_fcbNew{};
    std::uint32_t m_nEstimate = 0, m_nStep = 1, m_nBatch = 1;
    BOOL m_bDatasetMode;
    Convsub2Fn m_pConvsub2 = nullptr;
};

// Layout selection (dialog 3502).
class CSelectLayoutDlg : public CConvpaneDialog {
public:
    CSelectLayoutDlg(std::string layout, int convertFlpt, int direction, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;
    std::string m_strLayout;
    int m_bConvertFlpt;
    int m_nDirection;

protected:
    void OnBrowse();
    void OnFlpt();
    void OnOkButton() { OnOK(); }
    DECLARE_MESSAGE_MAP()
};

// The read-only key views: CConvertKeyInfoDlg (3503, tree 3510) and CDatasetKeyInfoDlg (3514, tree 3573).
class CKeyViewDlg : public CConvpaneDialog {
public:
    CKeyViewDlg(UINT templateId, UINT treeId, CDataFile* file, CWnd* parent, UINT helpId);
    ~CKeyViewDlg() override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    // Item records still held (tests: none once the dialog has ended, however it ended).
    std::size_t LiveItems() const { return m_items.size(); }

protected:
    virtual void ShowItem(const recordkit::KeyItem& data) = 0;
    void OnSelChanged(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnDeleteItem(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnSelChangedRange(UINT id, ui::NMHDR* hdr, ui::LRESULT* result);
    void OnDeleteItemRange(UINT id, ui::NMHDR* hdr, ui::LRESULT* result);
    void FreeAll();
    CDataFile* m_pFile;
    UINT m_nTreeId;
    std::vector<recordkit::KeyItem*> m_items;
    ui::CTreeCtrl m_tree;
    ui::CImageList m_images;
    DECLARE_MESSAGE_MAP()
};

class CConvertKeyInfoDlg : public CKeyViewDlg {
public:
    explicit CConvertKeyInfoDlg(CDataFile* file, CWnd* parent = nullptr);

protected:
    void ShowItem(const recordkit::KeyItem& data) override;
};

class CDatasetKeyInfoDlg : public CKeyViewDlg {
public:
    explicit CDatasetKeyInfoDlg(CDataFile* file, CWnd* parent = nullptr);

protected:
    void ShowItem(const recordkit::KeyItem& data) override;
};

// The PC-file convert dialog (3500).
class CConvertFileDlg : public CConvpaneDialog {
public:
    CConvertFileDlg(BOOL inputSet, CDataFile* in, BOOL newSet, CDataFile* out, int charSet, CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    // Read by the job after IDOK.
    int m_bNonText = 0;
    int m_bConvertFlpt = 0;
    int m_bAddToProject = 0;

protected:
    void OnBrowseInput();
    void OnFileDetails();
    void OnViewKeys();
    void OnSelectLayout();
    void OnBrowseNew();
    void OnDefineKeys();
    void OnConvert();
    void OnCharSetChange();
    void OnFormatChange();
    void OnOrgChange();
    void OnConvertCharSet();
    void OnNonText();
    void OnVariable();
    void OnInputChanged();
    void OnNewChanged();
    void OnSpinMax(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnSpinMin(ui::NMHDR* hdr, ui::LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    bool CheckInput();
    bool LoadInput();
    bool RunDefinition();
    void ShowInputDetails();
    bool CheckNew();
    void FillOrgCombo();
    void ApplyCharSets();
    void EnableNewControls(bool on);
    int ReadInt(int id) const;
    bool Validate();
    int Stop(unsigned id);
    std::string Name(int id) const;

    std::string m_strInName, m_strNewName;
    CDataFile* m_pIn;
    BOOL m_bInputSet;
    CDataFile* m_pNew;
    BOOL m_bNewSet;
    bool m_bInValid = false, m_bNewValid = false;
    std::string m_strLayout;
    bool m_bInVariable = false;
    int m_nInMin = 0, m_nInMax = 0, m_nInFormat = 3, m_nInOrg = 1;
    int m_nInCharSet, m_nNewCharSet;
    int m_nDirection = 0;
    bool m_bFillingOrgs = false;
};

// The data-set convert dialog (3513): the front end when the host's catalog is open.
class CConvertDatasetDlg : public CConvpaneDialog {
public:
    CConvertDatasetDlg(BOOL inputSet, CDataFile* in, BOOL newSet, CDataFile* out, int charSet,
                       CWnd* parent = nullptr);
    BOOL OnInitDialog() override;
    void OnOK() override;

    // Read by the job after IDOK.
    int m_bNonText = 0;
    int m_bConvertFlpt = 0;

protected:
    void OnInputChanged();
    void OnNewChanged();
    void OnPcNameChanged();
    void OnViewKeys();
    void OnConvertCharSet();
    void OnSelectLayout();
    void OnNonText();
    void OnBrowse();
    void OnDefineKeys();
    void OnConvert();
    void OnDsorgChange();
    void OnRecfmChange();
    void OnValidateInput() { ValidateInput(); }
    void OnValidateNew() { ValidateNew(); }
    void OnSpinMax(ui::NMHDR* hdr, ui::LRESULT* result);
    void OnSpinMin(ui::NMHDR* hdr, ui::LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    bool ValidateInput();
    bool ValidateNew();
    bool CheckPcName();
    void ResetInput();
    void LoadInputDetails();
    void FillRecfm(int select);
    void ShowPcNameState(const std::string& name);
    void ApplyCharSets();
    bool Validate(int& min, int& max);
    std::string TargetPcName() const;
    bool PcFileAllowed(const std::string& pc);
    int ReadInt(int id) const;
    int Selected(int comboId) const;
    void Select(int comboId, int code);
    bool Variable() const;
    int Stop(const std::string& text);

    CDataFile* m_pIn;
    BOOL m_bInputSet;
    CDataFile* m_pNew;
    BOOL m_bNewSet;
    bool m_bInValid = false, m_bNewValid = false, m_bPcValid = false, m_bPcAuto = true;
    bool m_bUseCatalog = false;
    bool m_bInVariable = false;
    int m_nInMin = 0, m_nInMax = 0;
    int m_nInCharSet, m_nNewCharSet;
    int m_nDirection = 0;
    std::string m_strLayout, m_strPcName;
    std::string m_strPcConfirmed;  // the PC file the user agreed to replace (checked or browsed to)
    bool m_bSettingPcName = false;
};

// ---- The job and the fragment -------------------------------------------------------------------------------

class CConvertJob : public recordkit::CObject {
public:
    CConvertJob();
    ~CConvertJob() override;
    CConvertJob(const CConvertJob&) = delete;
    CConvertJob& operator=(const CConvertJob&) = delete;

    int Run(const std::string& dsName);
    // One dialog cycle: the convert dialog, then (on IDOK) the conversion; its result.
    INT_PTR Cycle();

    CDataFile m_InFile;
    CDataFile m_NewFile;
    int m_bInputSet = 0;
    int m_bNewSet = 0;
    int m_nCharSet = 1;
    int m_bHostLook = 1;
    int m_bCatalogOpen = 0;
    int m_bDatasetMode = 0;
    int m_bUseLayout = 0;
    int m_bConvertFlpt = 0;
    int m_bAddToProject = 0;
    workbench::IIdeProjectFiles* m_pProjectFiles = nullptr;
    CONVSUB2_CONTROL m_Control;  // the last cycle's block (tests read it)
};

class CConvpaneFrg : public workbench::CIdeFragment {
public:
    BOOL OnInitFragment() override;
    void OnExitFragment() override;
    BOOL CanExitFragment() override { return !m_bBusy; }
    BOOL OnQueryFragment(long) override { return ui::TRUE; }
    BOOL OnCreateMenus(workbench::HMENU menuBar) override;
    BOOL OnCreateDocTemplates() override { return ui::TRUE; }

    int m_bBusy = 0;
    std::string m_strDSName;

    void OnConvert();
    void OnUpdateConvert(ui::CCmdUI* cmdUI);

protected:
    DECLARE_MESSAGE_MAP()
};

// The plug-in's one fragment.
CConvpaneFrg& TheFragment();

}  // namespace zv::convpane

extern "C" {
[[gnu::visibility("default")]] extern const std::uint16_t WorkbenchVersion[2];
[[gnu::visibility("default")]] int InitFragment();
}
