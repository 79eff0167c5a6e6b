// The screenset wizard plug-in (libsetbuilder.so): what its callers and its host see of it.
//
// The plug-in registers a document template for screensets ("*.gs"): a new document runs the wizard, opening a
// document starts the screen designer on it. Other code reaches the wizard through IScreensetWizard, which the
// fragment answers through its QueryInterface. The wizard asks its host for IIdeSqlAssistant (the SQL query
// builder) with CIdeApp::GetHostInterface; a host without one runs the wizard without data access.
//
// Object values that travel through IIdeSqlAssistant (the query values) are 4-byte object references of the
// object run-time. Nothing here throws.
#pragma once

#include <workbench/workbench.h>

#include <cstdint>

#define ZV_SETBUILDER_API [[gnu::visibility("default")]]

namespace zv::setbuilder {

using workbench::HRESULT;
using workbench::IID;
using workbench::REFIID;

// The handle values the wizard hands out: its process id and the hand-off mapping (docs/setbuilder.md).
using HANDLE = std::uint32_t;

// {34941E71-F706-11D1-95AB-00609725DB8B}
ZV_SETBUILDER_API extern const IID IID_IScreensetWizard;
// The host's SQL assistant.
ZV_SETBUILDER_API extern const IID IID_IIdeSqlAssistant;

// The wizard's run interface.
class ZV_SETBUILDER_API IScreensetWizard : public workbench::IUnknown {
public:
    // Runs the wizard. Mode 0 starts the screen designer after Finish; mode 1 hands the caller the wizard's
    // process id and the hand-off mapping instead (both 0 unless the result is 0). Results: 0 handed off,
    // 1 not finished or failed, 96 the busy check failed, 97 a run is in progress, 98 no document template.
    virtual int RunWizard(int mode, std::uint32_t* processId, HANDLE* mapping, const char* text) = 0;
    // 1 while a run is in progress (or when that cannot be told), else 0.
    virtual int IsBusy() = 0;
};

// The host's SQL assistant: a window in which the user builds a query over one table of a data source.
class ZV_SETBUILDER_API IIdeSqlAssistant : public workbench::IUnknown {
public:
    // Creates the assistant's window as a child of `parent`; the window is the caller's to destroy.
    virtual HRESULT CreateAssistantWindow(ui::CWnd* parent, ui::HWND* window) = 0;
    // A value of the current query: kind 2 is the column collection (an ordered collection of 256-byte column
    // records), kind 3 the table; kinds 4 and 5 are the assistant's own. 0 when there is none.
    virtual HRESULT GetQueryValue(long kind, std::uint32_t* value) = 0;
    virtual HRESULT RunQuery() = 0;
    // The connection string of the data source (at most size - 1 characters, terminated).
    virtual HRESULT GetConnectString(long size, char* text) = 0;
    virtual HRESULT NewQuery() = 0;
    virtual HRESULT PrepareAssistant(char* scratch) = 0;
};

// The message the assistant posts to the data page with a text to show (lParam: a const char* that stays
// valid until the message has been handled).
inline constexpr ui::UINT WM_ASSISTANT_MESSAGE = 1127;

}  // namespace zv::setbuilder
