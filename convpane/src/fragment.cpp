// The plug-in's fragment: the Convert item under Tools > DataTools, its update and its command.
#include <convpane/convpane.h>

#include <base/module.h>
#include <recordkit/cmvscatalog.h>

#include <strings.h>

#include "convpane_core_res.h"

namespace zv::convpane {

using ui::UINT;

// Returns the single fragment object, built on the first call. InitFragment registers this same
// object, so the message handlers and the host share its members, such as m_strDSName and m_bBusy.
CConvpaneFrg& TheFragment() {
    static CConvpaneFrg fragment;
    return fragment;
}

BEGIN_MESSAGE_MAP(CConvpaneFrg, workbench::CIdeFragment)
ON_COMMAND(kConvertCommand, OnConvert)
ON_UPDATE_COMMAND_UI(kConvertCommand, OnUpdateConvert)
END_MESSAGE_MAP()

// The data-file library finds the host's data-set catalog itself (each catalog entry object looks the host's
// services up by their identifiers); the fragment has nothing to install.
BOOL CConvpaneFrg::OnInitFragment() { return ui::TRUE; }

void CConvpaneFrg::OnExitFragment() {}

BOOL CConvpaneFrg::OnCreateMenus(workbench::HMENU menuBar) {
    // The Tools pop-up is looked for from the last item down to position 1: position 0 is never examined.
    const std::string tools = LoadStr(IDS_TOOLS);
    workbench::HMENU toolsMenu = nullptr;
    for (int pos = workbench::GetMenuItemCount(menuBar) - 1; pos >= 1 && !toolsMenu; --pos) {
        char text[256];
        // GetMenuString writes at most sizeof text bytes. strcasecmp ignores case, so a menu title
        // spelled in any case matches the loaded string.
        workbench::GetMenuString(menuBar, static_cast<UINT>(pos), text, sizeof text, workbench::MF_BYPOSITION);
        if (strcasecmp(text, tools.c_str()) == 0) toolsMenu = workbench::GetSubMenu(menuBar, pos);
    }
    // If there is no Tools pop-up, the menu bar is left as it is and success is still reported.
    if (!toolsMenu) return ui::TRUE;
    const std::string dataTools = LoadStr(IDS_DATATOOLS);
    workbench::HMENU dataMenu = nullptr;
    for (int pos = 0; pos < workbench::GetMenuItemCount(toolsMenu) && !dataMenu; ++pos) {
        char text[256];
        workbench::GetMenuString(toolsMenu, static_cast<UINT>(pos), text, sizeof text, workbench::MF_BYPOSITION);
        if (strcasecmp(text, dataTools.c_str()) == 0) dataMenu = workbench::GetSubMenu(toolsMenu, pos);
    }
    // The Convert item is appended only when both pop-ups were found. Otherwise no item is added
    // and the method still returns TRUE.
    if (dataMenu) workbench::AppendMenu(dataMenu, workbench::MF_STRING, kConvertCommand, LoadStr(IDS_CONVERT).c_str());
    return ui::TRUE;
}

void CConvpaneFrg::OnUpdateConvert(ui::CCmdUI* cmdUI) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    const std::string section = LoadStr(IDS_SECTION);
    const UINT hostLook = app ? app->GetProfileInt(section.c_str(), "HostLookCreateFileDlgs", 1) : 1;
    // The name is cleared on every update. A selection that is no longer cataloged therefore
    // leaves an empty name, not the previous one, and OnConvert runs with whatever name the last
    // update left.
    m_strDSName.clear();
    recordkit::CMVSCatalog catalog;
    // A stored profile value of 0 turns the catalog lookup off. With no app, or no stored value,
    // the default of 1 leaves it on.
    if (app && catalog.IsCatalogOpen() && hostLook != 0) {
        workbench::GETPROPTEXTVAL prop;
        prop.pszName = "MultiFileSel";
        prop.bMultiple = 1;
        // Only the first selected file is looked up, even when several are selected.
        if (app->GetPropTextValue(&prop) && !prop.strValues.empty()) {
            const std::string& file = prop.strValues.front();
            if (catalog.IsCataloged(file, false) && catalog.ReadCatalogEntry(file, false))
                m_strDSName = catalog.GetDSName();
        }
    }
    cmdUI->SetText(FormatStr(IDS_CONVERT_NAMED, m_strDSName.c_str()));
    // The item is enabled even when no data-set name was found. The job then starts without a
    // preset input.
    cmdUI->Enable(ui::TRUE);
}

void CConvpaneFrg::OnConvert() {
    // The flag covers the whole job. The job is scoped, so its destructor releases the
    // project-files interface before the flag is cleared.
    m_bBusy = 1;
    {
        CConvertJob job;
        job.Run(m_strDSName);
    }
    m_bBusy = 0;
}

}  // namespace zv::convpane

extern "C" {

const std::uint16_t WorkbenchVersion[2] = {2, 2};

int InitFragment() {
    auto& f = zv::convpane::TheFragment();
    // The module handle is taken from the address of InitFragment, which is the library that
    // contains this code.
    f.m_hInstance = zv::base::module_handle(reinterpret_cast<const void*>(&InitFragment));
    // Command and resource id ranges are set before registration.
    f.SetCommandRange(35600, 35699);
    f.SetResourceRange(3500, 3599);
    zv::workbench::RegisterFragment(&f);
    return 0;
}
}
