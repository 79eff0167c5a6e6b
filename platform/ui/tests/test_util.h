// Helpers of the ui tests: templates built in code and a dialog that records the notifications it gets.
#pragma once

#include <ui/dialog.h>
#include <ui/modal.h>
#include <ui/script.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::ui::test {

inline DialogTemplate Tpl(unsigned id, std::string caption, std::vector<ControlTemplate> controls) {
    return DialogTemplate{id, std::move(caption), std::move(controls)};
}

// A modeless dialog that logs every control notification as "CODE:ID" (tree deletions with their item data).
class Recorder : public CDialog {
public:
    explicit Recorder(const DialogTemplate& tpl) : CDialog(tpl) {}
    std::vector<std::string> log;
    LRESULT deltaAnswer = 0;        // what UDN_DELTAPOS answers
    LRESULT selChangingAnswer = 0;  // what TVN_SELCHANGING answers
    std::vector<LPARAM> deleted;    // item data of deleted tree items and list rows, in order
    LRESULT rowChangingAnswer = 0;  // what LVN_ITEMCHANGING answers
    LRESULT beginLabelAnswer = 0;   // what LVN_BEGINLABELEDIT answers
    LRESULT endLabelAnswer = TRUE;  // what LVN_ENDLABELEDIT answers

protected:
    void OnChange(UINT id) { log.push_back("EN_CHANGE:" + std::to_string(id)); }
    void OnClicked(UINT id) { log.push_back("BN_CLICKED:" + std::to_string(id)); }
    void OnSelChange(UINT id) { log.push_back("SELCHANGE:" + std::to_string(id)); }
    void OnEditChange(UINT id) { log.push_back("CBN_EDITCHANGE:" + std::to_string(id)); }
    void OnDblClk(UINT id) { log.push_back("LBN_DBLCLK:" + std::to_string(id)); }
    void OnTreeSelChanging(UINT id, NMHDR* h, LRESULT* r) {
        log.push_back("TVN_SELCHANGING:" + std::to_string(id));
        *r = selChangingAnswer;
    }
    void OnTreeSelChanged(UINT id, NMHDR* h, LRESULT*) {
        auto* nm = reinterpret_cast<NMTREEVIEW*>(h);
        log.push_back("TVN_SELCHANGED:" + std::to_string(id) + ":" + std::to_string(nm->itemNew.lParam) + ":" +
                      std::to_string(nm->action));
    }
    void OnTreeDelete(UINT id, NMHDR* h, LRESULT*) {
        deleted.push_back(reinterpret_cast<NMTREEVIEW*>(h)->itemOld.lParam);
    }
    void OnRowChanging(UINT id, NMHDR* h, LRESULT* r) { *r = rowChangingAnswer; }
    void OnRowChanged(UINT id, NMHDR* h, LRESULT*) {
        auto* nm = reinterpret_cast<NMLISTVIEW*>(h);
        log.push_back("LVN_ITEMCHANGED:" + std::to_string(nm->iItem) + ":" + std::to_string(nm->uOldState) + "->" +
                      std::to_string(nm->uNewState));
    }
    void OnRowDeleted(UINT id, NMHDR* h, LRESULT*) { deleted.push_back(reinterpret_cast<NMLISTVIEW*>(h)->lParam); }
    void OnClick(UINT id, NMHDR* h, LRESULT*) {
        log.push_back("NM_CLICK:" + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(h)->iItem));
    }
    void OnDoubleClick(UINT id, NMHDR* h, LRESULT*) {
        log.push_back("NM_DBLCLK:" + std::to_string(reinterpret_cast<NMITEMACTIVATE*>(h)->iItem));
    }
    void OnBeginLabel(UINT id, NMHDR* h, LRESULT* r) {
        auto* nm = reinterpret_cast<NMLVDISPINFO*>(h);
        log.push_back("LVN_BEGINLABELEDIT:" + std::to_string(nm->item.iItem) + ":" + nm->item.pszText);
        *r = beginLabelAnswer;
    }
    void OnEndLabel(UINT id, NMHDR* h, LRESULT* r) {
        auto* nm = reinterpret_cast<NMLVDISPINFO*>(h);
        log.push_back("LVN_ENDLABELEDIT:" + std::to_string(nm->item.iItem) + ":" +
                      (nm->item.pszText != nullptr ? nm->item.pszText : "(cancel)"));
        *r = endLabelAnswer;
    }
    void OnDelta(UINT id, NMHDR* h, LRESULT* r) {
        auto* nm = reinterpret_cast<NMUPDOWN*>(h);
        log.push_back("UDN_DELTAPOS:" + std::to_string(id) + ":" + std::to_string(nm->iPos) + ":" +
                      std::to_string(nm->iDelta));
        *r = deltaAnswer;
    }
    DECLARE_MESSAGE_MAP()
};

// Fails the running test for every failure of a scripted driver, as it happens.
inline void ReportFailures(ScriptedDriver& d) {
    d.OnFailure([](const std::string& why) { ADD_FAILURE() << "script: " << why; });
}

}  // namespace zv::ui::test
