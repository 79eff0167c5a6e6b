// The data selection and primary key pages.
#include "wizard.h"

#include <algorithm>

#include "setbuilder_obj_res.h"

namespace zv::setbuilder {

namespace {
constexpr UINT kNewQuery = 36300;
constexpr UINT kRunQuery = 36301;
constexpr UINT kToggleKey = 36310;
constexpr UINT kQueryToolBar = 6660;
constexpr UINT kKeyToolBar = 6671;
constexpr UINT kTimerId = 1;
constexpr DWORD kToolBarStyle = 0x50000144;

// Builds a tool bar button record from an image index, a command, a state and a style; the two
// remaining fields are zero.
ui::TBBUTTON Button(int image, int command, ui::BYTE state, ui::BYTE style) {
    return ui::TBBUTTON{image, command, state, style, 0, 0};
}

// Answers a tool bar's TTN_NEEDTEXT with string `id` (copied: the record outlives no string of ours).
void GiveTip(ui::NMHDR* hdr, unsigned id) {
    // The text is cut to what szText holds, less one byte, and is always NUL-terminated, so a tip
    // longer than the field is shortened, never overrun.
    auto* info = reinterpret_cast<ui::NMTTDISPINFO*>(hdr);
    const std::string tip = Str(id);
    const std::size_t n = std::min(tip.size(), sizeof info->szText - 1);
    std::copy_n(tip.data(), n, info->szText);
    info->szText[n] = '\0';
}
}  // namespace

// ---- Page 8: data selection ----------------------------------------------------------------------------------

CPage8::CPage8() : CWizPage(IDD_PAGE8, 0x7000, 0, 0) {}

// The connection string may hold a password: it does not outlive the sheet in freed memory.
CPage8::~CPage8() {
    std::fill(m_strConnect.begin(), m_strConnect.end(), '\0');
}

BEGIN_MESSAGE_MAP(CPage8, CWizPage)
ON_COMMAND(kNewQuery, OnNewQuery)
ON_COMMAND(kRunQuery, OnRunQuery)
ON_WM_TIMER()
ON_WM_DESTROY()
ON_MESSAGE(WM_ASSISTANT_MESSAGE, OnAssistantMessage)
ON_NOTIFY_RANGE(ui::TTN_NEEDTEXT, kNewQuery, kRunQuery, OnToolTip)
END_MESSAGE_MAP()

void CPage8::OnToolTip(ui::UINT id, ui::NMHDR* hdr, LRESULT* result) {
    // The message map routes only kNewQuery and kRunQuery here, so any id other than kNewQuery is
    // the run button.
    GiveTip(hdr, id == kNewQuery ? IDS_TIP_NEW_QUERY : IDS_TIP_RUN_QUERY);
    *result = 0;
}

void CPage8::DoDataExchange(ui::CDataExchange* pDX) {
    ui::DDX_Radio(pDX, IDC_P8_LISTBOX, m_nInterfaceType);
}

BOOL CPage8::OnInitDialog() {
    const BOOL r = CWizPage::OnInitDialog();
    // Without an SQL assistant the page still gets its tool bar but no assistant window; every
    // later handler asks for the assistant again and does nothing without it.
    if (IIdeSqlAssistant* assistant = TheFragment().SqlAssistant()) {
        ui::HWND window = nullptr;
        assistant->CreateAssistantWindow(this, &window);
        if (Sheet()) Sheet()->m_hAssistantWnd = window;
        char scratch[256] = {};
        assistant->PrepareAssistant(scratch);
        if (ui::CWnd* w = window ? ui::CWnd::FromHandle(window) : nullptr) {
            ui::RECT client{};
            GetClientRect(&client);
            // The assistant window sits below the 50-pixel tool bar strip and is 94 pixels shorter
            // than the client area; a client area 400 pixels high gives a window from y 50 that is
            // 306 pixels high, leaving 44 pixels free at the bottom.
            w->MoveWindow(0, 50, client.right - client.left, client.bottom - client.top - 94);
        }
    }
    m_toolBar.Create(kToolBarStyle, this, kQueryToolBar);
    m_toolBar.MoveWindow(20, 0, 220, 50);
    // Run starts disabled (state 0); OnTimer enables it only once the query's column collection
    // has a selected column.
    const ui::TBBUTTON buttons[] = {Button(0, kNewQuery, ui::TBSTATE_ENABLED, ui::TBSTYLE_BUTTON),
                                    Button(1, kRunQuery, 0, ui::TBSTYLE_BUTTON)};
    m_toolBar.AddButtons(2, buttons);
    return r;
}

BOOL CPage8::OnSetActive() {
    const BOOL ok = ActivateWithButtons(kButtonsBackNext);
    // Polls the assistant every 500 ms while the page is shown; OnKillActive and OnDestroy both
    // stop it, so no tick arrives for a hidden or destroyed page.
    SetTimer(kTimerId, 500);
    return ok;
}

BOOL CPage8::OnKillActive() {
    KillTimer(kTimerId);
    return CWizPage::OnKillActive();
}

void CPage8::OnDestroy() {
    KillTimer(kTimerId);
}

void CPage8::OnTimer(ui::UINT_PTR id) {
    if (id != kTimerId) return;
    bool anySelected = false;
    std::uint32_t collection = 0;
    if (IIdeSqlAssistant* assistant = TheFragment().SqlAssistant())
        if (workbench::SUCCEEDED(assistant->GetQueryValue(2, &collection)) && collection) {
            const std::vector<QueryColumn> columns = ReadColumns(collection);
            anySelected = CountSelectedColumns(columns) > 0;
        }
    m_toolBar.EnableButton(kRunQuery, anySelected ? ui::TRUE : ui::FALSE);
}

void CPage8::OnNewQuery() {
    // Run is disabled at once for the new query; the next timer tick enables it again if that
    // query has selected columns.
    m_toolBar.EnableButton(kRunQuery, ui::FALSE);
    if (IIdeSqlAssistant* assistant = TheFragment().SqlAssistant()) assistant->NewQuery();
}

void CPage8::OnRunQuery() {
    if (IIdeSqlAssistant* assistant = TheFragment().SqlAssistant()) assistant->RunQuery();
}

LRESULT CPage8::OnAssistantMessage(WPARAM, LPARAM text) {
    if (text) Message(reinterpret_cast<const char*>(text), ui::MB_OK);
    return 0;
}

LRESULT CPage8::OnWizardNext() {
    IIdeSqlAssistant* assistant = TheFragment().SqlAssistant();
    // Everything is cleared before reading, so a missing assistant leaves a zero table and
    // collection, and the check below refuses the page.
    m_table = m_columns = m_kind4 = m_kind5 = 0;
    m_strConnect.clear();
    if (assistant) {
        assistant->GetQueryValue(3, &m_table);
        assistant->GetQueryValue(2, &m_columns);
        assistant->GetQueryValue(4, &m_kind4);
        assistant->GetQueryValue(5, &m_kind5);
        char connect[256] = {};
        // The buffer holds 256 bytes, the assistant is asked for at most 255, and the last byte is
        // forced to NUL in case it filled them all.
        assistant->GetConnectString(255, connect);
        connect[255] = 0;
        m_strConnect = connect;
    }
    if (!m_columns || !m_table) {
        Message(Str(IDS_NO_TABLE), ui::MB_OK);
        // Returning -1 keeps the wizard on this page.
        return -1;
    }
    if (CountSelectedColumns(ReadColumns(m_columns)) == 0) {
        Message(Str(IDS_NO_COLUMN), ui::MB_OK);
        return -1;
    }
    // The generator needs the data source, user and password each within its 50-byte field.
    std::array<std::uint8_t, generation::kCredentialsSize> credentials{};
    // The area is built only to test that each value fits; it is wiped at once because it may hold
    // the password.
    const bool fits = BuildCredentials(m_strConnect, credentials);
    credentials.fill(0);
    if (!fits) {
        Message(Str(IDS_BAD_CONNECT_VALUE), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return -1;
    }
    // The columns are read again after ForceKeyColumns, so the count and the key test below see
    // whatever it changed.
    if (ForceKeyColumns(m_columns) > 0) Message(Str(IDS_KEYS_ADDED), ui::MB_OK);
    const std::vector<QueryColumn> columns = ReadColumns(m_columns);
    // The blocks count their column entries in one byte.
    if (CountSelectedColumns(columns) > kMaxColumnEntries) {
        Message(Str(IDS_TOO_MANY_COLUMNS), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return -1;
    }
    m_bKeyFound = std::any_of(columns.begin(), columns.end(), [](const QueryColumn& c) { return c.key; });
    // With a key column, page 9 is skipped by jumping to page 4, and its flags are cleared so
    // marks from an earlier pass are not used; otherwise 0 moves on to page 9 with
    // m_bKeyPageNeeded set, which makes that page refill its list.
    if (m_bKeyFound) {
        m_bKeyPageNeeded = false;
        if (Sheet()) Sheet()->m_page9.ResetKeyFlags();
        return IDD_PAGE4;
    }
    Message(Str(IDS_NO_KEY), ui::MB_OK);
    m_bKeyPageNeeded = true;
    return 0;
}

// ---- Page 9: primary key selection ---------------------------------------------------------------------------

CPage9::CPage9() : CWizPage(IDD_PAGE9, 0x8000, 0) {
    ResetKeyFlags();
}

BEGIN_MESSAGE_MAP(CPage9, CWizPage)
ON_COMMAND(kToggleKey, OnToggleKey)
ON_NOTIFY(ui::LVN_ITEMCHANGED, IDC_P9_LIST, OnItemChanged)
ON_NOTIFY(ui::NM_DBLCLK, IDC_P9_LIST, OnDoubleClick)
ON_NOTIFY_RANGE(ui::TTN_NEEDTEXT, kToggleKey, kToggleKey, OnToolTip)
END_MESSAGE_MAP()

void CPage9::OnToolTip(ui::UINT, ui::NMHDR* hdr, LRESULT* result) {
    GiveTip(hdr, IDS_TIP_TOGGLE_KEY);
    *result = 0;
}

BOOL CPage9::OnInitDialog() {
    const BOOL r = CWizPage::OnInitDialog();
    ui::RECT picture{};
    GetClientRect(&picture);
    m_toolBar.Create(kToolBarStyle, this, kKeyToolBar);
    m_toolBar.MoveWindow(20, 0, 130, 50);
    const ui::TBBUTTON button = Button(0, kToggleKey, 0, ui::TBSTYLE_CHECK);
    m_toolBar.AddButtons(1, &button);
    if (auto* list = static_cast<ui::CListCtrl*>(GetDlgItem(IDC_P9_LIST))) {
        ui::RECT r2{};
        list->GetClientRect(&r2);
        list->InsertColumn(0, Str(IDS_COLUMN_HEADING), 0, (r2.right - r2.left) - 20);
        m_smallImages.Create(6662, 16, 1, 0xFFFFFF);
        m_smallImages.SetOverlayImage(7, 1);
        m_stateImages.Create(6663, 16, 1, 0x0000FF);
        list->SetImageList(&m_smallImages, ui::LVSIL_SMALL);
        list->SetImageList(&m_stateImages, ui::LVSIL_STATE);
    }
    return r;
}

BOOL CPage9::OnSetActive() {
    const BOOL ok = ActivateWithButtons(kButtonsBackNext);
    CSetbuilderDialog* sheet = Sheet();
    auto* list = static_cast<ui::CListCtrl*>(GetDlgItem(IDC_P9_LIST));
    // The list is refilled only when page 8 asked for it, so going Back and Next again without
    // passing page 8 keeps the user's marks.
    if (!sheet || !list || !sheet->m_page8.m_bKeyPageNeeded) return ok;
    sheet->m_page8.m_bKeyPageNeeded = false;
    list->DeleteAllItems();
    m_current = -1;
    const std::vector<QueryColumn> columns = ReadColumns(sheet->m_page8.m_columns);
    int row = 0;
    for (std::size_t pos = 0; pos < columns.size(); ++pos) {
        if (!columns[pos].selected) continue;
        // Image 0 marks a key column and image 1 a plain one; lParam holds the column's position
        // in the whole collection, not the row. With column 0 unselected and columns 1 and 2
        // selected, rows 0 and 1 carry 1 and 2, which OnWizardNext uses as flag indexes.
        list->InsertItem(ui::LVIF_TEXT | ui::LVIF_IMAGE | ui::LVIF_PARAM | ui::LVIF_STATE, row, columns[pos].name,
                         2u << 12, 0xF000, columns[pos].key ? 0 : 1, static_cast<LPARAM>(pos));
        ++row;
    }
    if (row > 0) list->SetItemState(0, ui::LVIS_SELECTED | ui::LVIS_FOCUSED, ui::LVIS_SELECTED | ui::LVIS_FOCUSED);
    m_current = row > 0 ? 0 : -1;
    return ok;
}

void CPage9::ToggleRow(int row) {
    auto* list = static_cast<ui::CListCtrl*>(GetDlgItem(IDC_P9_LIST));
    // A row outside the list, such as -1 from a double click on empty space or from an empty list,
    // is ignored.
    if (!list || row < 0 || row >= list->GetItemCount()) return;
    ui::LVITEM item{};
    item.mask = ui::LVIF_IMAGE;
    item.iItem = row;
    list->GetItem(&item);
    item.iImage = item.iImage == 0 ? 1 : 0;
    list->SetItem(&item);
    // The check button follows the row's new state: checked when the row is now a key column.
    m_toolBar.CheckButton(kToggleKey, item.iImage == 0 ? ui::TRUE : ui::FALSE);
}

void CPage9::OnToggleKey() {
    ToggleRow(m_current);
}

void CPage9::OnItemChanged(ui::NMHDR* hdr, LRESULT* result) {
    const auto* info = reinterpret_cast<const ui::NMLISTVIEW*>(hdr);
    // Only a change into the selected state moves m_current, so deselection and other state
    // notices leave the current row alone.
    if ((info->uNewState & ui::LVIS_SELECTED) && !(info->uOldState & ui::LVIS_SELECTED)) {
        m_toolBar.EnableButton(kToggleKey, ui::TRUE);
        m_current = info->iItem;
        auto* list = static_cast<ui::CListCtrl*>(GetDlgItem(IDC_P9_LIST));
        ui::LVITEM item{};
        item.mask = ui::LVIF_IMAGE;
        item.iItem = info->iItem;
        if (list && list->GetItem(&item)) m_toolBar.CheckButton(kToggleKey, item.iImage == 0 ? ui::TRUE : ui::FALSE);
    }
    if (result) *result = 0;
}

void CPage9::OnDoubleClick(ui::NMHDR* hdr, LRESULT* result) {
    ToggleRow(reinterpret_cast<const ui::NMITEMACTIVATE*>(hdr)->iItem);
    if (result) *result = 0;
}

LRESULT CPage9::OnWizardNext() {
    // The flags are rebuilt from the list on every Next, so a row unmarked since the last pass
    // loses its 'Y'.
    ResetKeyFlags();
    bool any = false;
    auto* list = static_cast<ui::CListCtrl*>(GetDlgItem(IDC_P9_LIST));
    for (int row = 0; list && row < list->GetItemCount(); ++row) {
        ui::LVITEM item{};
        item.mask = ui::LVIF_IMAGE | ui::LVIF_PARAM;
        item.iItem = row;
        if (!list->GetItem(&item) || item.iImage != 0) continue;
        any = true;
        // A column beyond the flags can be marked but never becomes a key column.
        if (item.lParam >= 0 && item.lParam < static_cast<LPARAM>(kKeyFlagCount))
            m_keyFlags[static_cast<std::size_t>(item.lParam)] = 'Y';
    }
    // At least one marked row is needed; the list gets the focus so the user can mark one.
    if (!any) {
        Message(Str(IDS_NO_COLUMN), ui::MB_OK);
        if (list) list->SetFocus();
        return -1;
    }
    return 0;
}

}  // namespace zv::setbuilder
