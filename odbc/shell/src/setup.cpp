// ConfigDSN, the setup property sheet and the About page, as models: the installer calls ConfigDSN without a
// window here, so a data source is added, changed or removed directly; with a window the sheet goes to the
// dialog runner, and fails cleanly when there is none.
#include <shell/shell.h>

#include <odbcinst.h>

namespace {

std::string driverString(unsigned id) {
    char buf[512];
    loadDriverString(buf, sizeof buf, static_cast<unsigned short>(id));
    return buf;
}

}  // namespace

KaDialogModel shellAboutDialog() {
    const ShellDriverInfo& d = shellDriverInfo();
    std::string path = shellModulePath();
    KaDialogModel m = BaseInitAboutDialog(d.pageTemplates[2], path.c_str());
    m.controls[606] = driverString(d.versionStringId);
    return m;
}

KaPropertySheet shellSetupSheet(const DSNInfoStruct& info) {
    const ShellDriverInfo& d = shellDriverInfo();
    KaPropertySheet sheet;
    sheet.caption = d.sheetCaption;
    for (int i = 0; i < 2; ++i) {
        KaDialogModel page = BaseInitSetupDialog(d.pageTemplates[i], info);
        for (std::size_t k = 0; k < d.setupKeyCount; ++k)
            if (!kaIsSecretKey(d.setupKeys[k].key)) page.controls[d.setupKeys[k].controlId] = info.valueOf(d.setupKeys[k]);
        sheet.pages.push_back(std::move(page));
    }
    sheet.pages.push_back(shellAboutDialog());
    for (int i = 0; i < 3; ++i) {
        sheet.pages[static_cast<std::size_t>(i)].caption = driverString(d.pageTitleIds[i]);
        sheet.pages[static_cast<std::size_t>(i)].subtitle = std::to_string(i + 1) + " of 3";
    }
    return sheet;
}

extern "C" [[gnu::visibility("default")]] BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver,
                                                                 LPCSTR attributes) {
    try {
        const ShellDriverInfo& d = shellDriverInfo();
        DSNInfoStruct info(window, request, driver, attributes, d.setupKeys, d.setupKeyCount);
        switch (info.config()) {
        case DSNInfoStruct::configFailed: return 0;
        case DSNInfoStruct::configDone: return 1;
        case DSNInfoStruct::configShowDialog: break;
        }
        // A window was given: the three-page sheet, answered by the dialog runner.
        KaPropertySheet sheet = shellSetupSheet(info);
        BaseErrorList errors;
        KaErrorScope scope(&errors);
        KaStatus st = runModalDialog(window, static_cast<unsigned short>(d.pageTemplates[0]), nullptr, 0);
        if (st != KA_OK) {
            SQLPostInstallerError(ODBC_ERROR_CREATE_DSN_FAILED, "The setup dialog cannot be shown here");
            return 0;
        }
        return info.writeValues() ? 1 : 0;
    } catch (...) {
        return 0;
    }
}
