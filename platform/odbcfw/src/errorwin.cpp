// The error window: a list's errors in a message box, through platform/ui's modal driver.
// platform/ui first: the ODBC headers define BOOL and HWND as the platform's C types.
#include <ui/modal.h>

#include <odbcfw/kaerror.h>

#include <base/resources.h>

#include "odbcfw_res.h"

int BaseErrorList::displayErrorWin(void* parentWindow) const {
    if (errors_.empty()) return 0;
    std::string text;
    for (std::size_t rec = 1; const BaseError* e = ranked(rec); ++rec) {
        if (!text.empty()) text += "\n";
        text += std::string(e->sqlState(), 5) + ": " + e->messageText();
    }
    std::string caption(zv::base::ResourceString(odbcfw_resources(), KA_MSG_ERROR_CAPTION));
    return zv::ui::MessageBox(static_cast<zv::ui::HWND>(parentWindow), text.c_str(), caption.c_str(),
                              zv::ui::MB_OK | zv::ui::MB_ICONEXCLAMATION);
}
