// One run of the Convert command: the convert dialog again and again, each confirmed one followed by a
// conversion in the progress dialog.
#include <convpane/convpane.h>

#include <langrt/langrt.h>
#include <recordkit/cfilename.h>
#include <recordkit/reclayouts.h>

#include <cstdio>

#include "convpane_core_res.h"

namespace zv::convpane {

namespace {

// The new file after a completed round: nothing of it is carried into the next round, above all not its keys,
// which would otherwise key the next indexed file without the user defining any.
void ClearNewFile(CDataFile& file) {
    file.SetFilename("");
    file.SetDSName("");
    file.SetRecLayoutsFilename("");
    file.SetKeyDefSize(0);  // an empty key set
    file.SetFlpt(0);
    file.SetDataCompress(0);
    file.SetDSOrg(0);
    file.SetDSRecFm(0);
}

}  // namespace

CConvertJob::CConvertJob() {
    // The run-time's file programs come in these two library groups; asking for them loads them.
    cobgetfuncaddr(0, "UTILS.LBR");
    cobgetfuncaddr(0, "RECORDKIT.LBR");
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    const std::string section = LoadStr(IDS_SECTION);
    if (app) {
        const bool ebcdicDefault = app->IsEbcdicMode();
        const std::string def = ebcdicDefault ? "EBCDIC" : "ASCII";
        const std::string stored = app->GetProfileString(section.c_str(), "CharacterSet", def.c_str());
        // The stored text is compared exactly: anything but the default's own spelling selects the other set.
        const bool ebcdic = (stored == def) ? ebcdicDefault : !ebcdicDefault;
        m_nCharSet = ebcdic ? 2 : 1;
        m_bHostLook = static_cast<int>(app->GetProfileInt(section.c_str(), "HostLookCreateFileDlgs", 1));
        void* p = nullptr;
        if (workbench::SUCCEEDED(app->GetHostInterface(workbench::IID_IIdeProjectFiles, &p)))
            m_pProjectFiles = static_cast<workbench::IIdeProjectFiles*>(p);
    }
    m_bAddToProject = 0;
}

CConvertJob::~CConvertJob() {
    if (m_pProjectFiles) m_pProjectFiles->Release();
}

int CConvertJob::Run(const std::string& dsName) {
    m_bInputSet = 0;
    m_bNewSet = 0;
    m_bCatalogOpen = m_InFile.IsCatalogOpen() ? 1 : 0;
    if (!dsName.empty() && m_bCatalogOpen) {
        m_InFile.SetDSName(dsName);
        if (m_InFile.IsCataloged(true) && m_InFile.CanOpenFromCatalogEntry(true, false)) {
            m_InFile.SetFCBUsingCatalogEntry(true, false);
            m_bInputSet = 1;
        }
    }
    while (Cycle() == ui::IDOK) {
    }
    return 1;
}

INT_PTR CConvertJob::Cycle() {
    if (m_bHostLook && m_bCatalogOpen) {
        m_bDatasetMode = 1;
        CConvertDatasetDlg dlg(m_bInputSet, &m_InFile, m_bNewSet, &m_NewFile, m_nCharSet);
        INT_PTR r = dlg.DoModal();
        if (r != ui::IDOK) return r;
        m_bUseLayout = dlg.m_bNonText;
        m_bConvertFlpt = dlg.m_bConvertFlpt;
        m_bAddToProject = 0;
    } else {
        m_bDatasetMode = 0;
        CConvertFileDlg dlg(m_bInputSet, &m_InFile, m_bNewSet, &m_NewFile, m_nCharSet);
        INT_PTR r = dlg.DoModal();
        if (r != ui::IDOK) return r;
        m_bUseLayout = dlg.m_bNonText;
        m_bConvertFlpt = dlg.m_bConvertFlpt;
        m_bAddToProject = dlg.m_bAddToProject;
    }

    m_Control = CONVSUB2_CONTROL{};
    // The layouts stay loaded (in their virtual file) until the conversion has ended. A layout file that is not
    // asked for, not named, missing or refused leaves the conversion to whole records and no floating point.
    recordkit::CRecLayouts layouts;
    const std::string layoutName = m_InFile.GetRecLayoutsFilename();
    bool layoutsOk = false;
    if (m_bUseLayout && !layoutName.empty() && recordkit::CFilename(layoutName).Exists()) {
        layoutsOk = layouts.Open(recordkit::CFilename(layoutName)).IsOK();
        if (layoutsOk) m_Control.SetHeapId(static_cast<std::uint16_t>(layouts.GetHeapID()));
    }
    SetPrintCodes(m_Control, m_InFile.GetOrganization());
    m_Control.bytes[ctl::kCharSet] = CharSetConversionCode(m_InFile.GetCharSet(), m_NewFile.GetCharSet(), layoutsOk);
    std::uint8_t flpt = 0;
    if (m_bConvertFlpt && layoutsOk) {
        if (m_InFile.GetFlpt() == 1 && m_NewFile.GetFlpt() == 2) flpt = 1;
        if (m_InFile.GetFlpt() == 2 && m_NewFile.GetFlpt() == 1) flpt = 2;
    }
    m_Control.bytes[ctl::kFlpt] = flpt;

    const std::string staleIndex =
        FilesOfConversion(m_NewFile.GetFilename(), m_NewFile.GetOrganization(), m_NewFile.GetFileFormat()).staleIndex;
    CConvertProgressDlg progress(&m_Control, &m_InFile, &m_NewFile, m_bDatasetMode);
    INT_PTR result = progress.DoModal();

    if (m_Control.Result() != 0 || progress.WasAbandoned()) {
        // An error, or a stop, leaves both descriptions for correction; a partial new file is not offered to
        // the recent-file list or the project as if it were a converted file.
        m_bInputSet = 1;
        m_bNewSet = 1;
    } else {
        m_bInputSet = 1;
        m_bNewSet = 0;
        if (!staleIndex.empty() && !ReplacesInput(staleIndex, m_InFile)) std::remove(staleIndex.c_str());
        if (m_bDatasetMode) {
            // The new data set's entry describes the file only now that it is there.
            const int written = m_NewFile.WriteCatalogEntry(false);
            if (written != 0 && written != 4)
                ConvertMessage(nullptr,
                               FormatStr(IDS_CATALOG_AFTER, m_NewFile.GetDSName().c_str(), written,
                                         m_NewFile.GetFilename().c_str()),
                               ui::MB_OK | ui::MB_ICONSTOP);
        } else {
            const std::string name = m_NewFile.GetFilename();
            if (workbench::CIdeApp* app = workbench::AfxGetIdeApp()) app->AddToRecentFileList(name);
            if (m_bAddToProject && m_pProjectFiles) m_pProjectFiles->AddFile(name.c_str(), nullptr);
        }
        ClearNewFile(m_NewFile);
    }
    return result;
}

}  // namespace zv::convpane
