// The fragment: IScreensetWizard, the busy protocol, the run of the wizard, the hand-off and the designer.
#include "wizard.h"

#include <base/module.h>
#include <base/registry.h>

#include <chrono>
#include <cstdio>
#include <fstream>

#include <unistd.h>

namespace zv::setbuilder {

// {34941E71-F706-11D1-95AB-00609725DB8B}
const IID IID_IScreensetWizard = {0x34941E71, 0xF706, 0x11D1, {0x95, 0xAB, 0x00, 0x60, 0x97, 0x25, 0xDB, 0x8B}};
// The host's SQL assistant (an identifier of this system's own).
const IID IID_IIdeSqlAssistant = {0x5A0E7C31, 0x2B44, 0x4E7D, {0x9C, 0x13, 0x6B, 0x21, 0x7D, 0x90, 0x4A, 0x01}};

namespace {
constexpr base::Millis kLockWait{5000};

// The busy lock measures its 5000 ms on whatever clock is the default when it waits, so a test's fake clock
// decides when it gives up.
class DefaultClockProxy final : public base::Clock {
public:
    base::Millis now() const override { return base::default_clock().now(); }
    bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, base::Millis deadline,
                    const std::function<bool()>& ready) const override {
        return base::default_clock().wait_until(cv, lock, deadline, ready);
    }
    void sleep_for(base::Millis d) override { base::default_clock().sleep_for(d); }
};

base::Clock& LockClock() {
    static DefaultClockProxy proxy;
    return proxy;
}

std::mutex g_viewerMutex;  // guards the viewers
HelpViewer g_htmlViewer, g_winHelpViewer;

std::string Word(const char* form, std::uint32_t value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, form, value);
    return buffer;
}
}  // namespace

// The nested interface: forwards to the fragment, which lives as long as the library.
class CSetbuilderFrag::WizardInterface : public IScreensetWizard {
public:
    explicit WizardInterface(CSetbuilderFrag& owner) : owner_(owner) {}
    HRESULT QueryInterface(REFIID iid, void** out) override { return owner_.ExternalQueryInterface(iid, out); }
    unsigned long AddRef() override { return ++refs_; }
    unsigned long Release() override { return refs_ ? --refs_ : 0; }
    int RunWizard(int mode, std::uint32_t* processId, HANDLE* mapping, const char* text) override {
        return owner_.RunWizard(mode, processId, mapping, text);
    }
    int IsBusy() override { return owner_.IsBusy(); }

private:
    CSetbuilderFrag& owner_;
    std::atomic<unsigned long> refs_{0};
};

CSetbuilderFrag& TheFragment() {
    static CSetbuilderFrag fragment;
    return fragment;
}

BEGIN_MESSAGE_MAP(CSetbuilderFrag, workbench::CIdeFragment)
ON_COMMAND(kNewScreensetCommand, OnNewScreenset)
ON_UPDATE_COMMAND_UI(kNewScreensetCommand, OnUpdateNewScreenset)
END_MESSAGE_MAP()

CSetbuilderFrag::CSetbuilderFrag() : m_xWizard(std::make_unique<WizardInterface>(*this)), m_lock(LockClock()) {}

// A library unloaded without the host's exit call still ends its waiting thread first.
CSetbuilderFrag::~CSetbuilderFrag() {
    {
        std::lock_guard lock(m_handoffMutex);
        if (m_handoff) m_handoff->Signal();
    }
    JoinDesignerWait();
}

int CSetbuilderFrag::Init() {
    m_hInstance = base::module_handle(reinterpret_cast<const void*>(&TheFragment));
    SetCommandRange(36300, 36349);
    SetResourceRange(6600, 6699);
    workbench::RegisterFragment(this);
    return 0;
}

BOOL CSetbuilderFrag::OnCreateDocTemplates() {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    if (!app) return ui::TRUE;
    auto tpl = std::make_unique<workbench::CIdeMultiDocTemplate>(
        6600, "gs", this, [this](const std::string& path) { return OnOpenDocument(path); });
    m_pDocTemplate = tpl.get();
    app->AddDocTemplate(std::move(tpl));
    return ui::TRUE;
}

void CSetbuilderFrag::OnExitFragment() {
    // A designer started moments ago may not have opened the block yet: unlinking it now would lose the
    // screenset's hand-off, so it gets a bounded time to take it over first.
    if (m_bDesignerStarted) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_exitGraceMs.load());
        while (m_bWaiting && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    {
        std::lock_guard lock(m_handoffMutex);
        if (m_handoff) m_handoff->Signal();
    }
    JoinDesignerWait();
    ReleaseHostInterfaces();
    m_pDocTemplate = nullptr;  // the application that owned it is going away
}

HRESULT CSetbuilderFrag::ExternalQueryInterface(REFIID iid, void** out) {
    if (!out) return workbench::E_POINTER;
    static const IID kUnknown = {0, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    if (iid == IID_IScreensetWizard || iid == kUnknown) {
        m_xWizard->AddRef();
        *out = static_cast<IScreensetWizard*>(m_xWizard.get());
        return workbench::S_OK;
    }
    *out = nullptr;
    return workbench::E_NOINTERFACE;
}

// The lock guards only the busy flag and is released on every path, so a refused caller never leaves it held.
int CSetbuilderFrag::EnterRun() {
    if (!m_lock.try_lock_for(kLockWait)) {
        Message(Str(6687), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return 96;
    }
    if (m_bBusy) {
        m_lock.release();
        Message(Str(6686), ui::MB_OK | ui::MB_ICONEXCLAMATION);
        return 97;
    }
    m_bBusy = true;
    m_lock.release();
    return 0;
}

void CSetbuilderFrag::LeaveRun() {
    m_lock.lock();
    m_bBusy = false;
    m_lock.release();
}

int CSetbuilderFrag::RunWizard(int mode, std::uint32_t* processId, HANDLE* mapping, const char* text) {
    if (processId) *processId = 0;
    if (mapping) *mapping = 0;
    if (const int refused = EnterRun()) return refused;
    int result = 98;
    if (m_pDocTemplate) {
        // No exception leaves the interface: a run that fails that way (memory) ends as not finished.
        try {
            CSetbuilderDoc doc;
            doc.m_nMode = mode;
            if (text) doc.m_strText = text;
            result = RunFromInterface(doc, processId, mapping);
        } catch (...) {
            ReleaseHostInterfaces();
            m_pSheet = nullptr;
            result = 1;
        }
    }
    LeaveRun();
    return result;
}

int CSetbuilderFrag::IsBusy() {
    if (!m_lock.try_lock_for(kLockWait)) return 1;
    const int busy = m_bBusy ? 1 : 0;
    m_lock.release();
    return busy;
}

int CSetbuilderFrag::RunFromInterface(CSetbuilderDoc& doc, std::uint32_t* processId, HANDLE* mapping) {
    const int result = RunWizardSheet(doc);
    if (doc.m_nMode == 1 && result == 0) {
        if (processId) *processId = static_cast<std::uint32_t>(getpid());
        if (mapping) *mapping = HandoffMapping();
    } else {
        if (processId) *processId = 0;
        if (mapping) *mapping = 0;
    }
    return result;
}

BOOL CSetbuilderFrag::OnNewDocument() {
    if (EnterRun() != 0) return ui::FALSE;
    CSetbuilderDoc doc;
    RunWizardSheet(doc);
    LeaveRun();
    return ui::FALSE;
}

void CSetbuilderFrag::OnNewScreenset() {
    OnNewDocument();
}

void CSetbuilderFrag::OnUpdateNewScreenset(ui::CCmdUI* state) {
    state->SetText(Str(6698));
    state->Enable(ui::TRUE);
}

namespace {
// A host interface for the run (one reference), nullptr when the host has none.
template <class T>
T* HostInterface(REFIID iid) {
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    void* p = nullptr;
    if (!app || workbench::FAILED(app->GetHostInterface(iid, &p))) return nullptr;
    return static_cast<T*>(static_cast<workbench::IUnknown*>(p));
}
}  // namespace

int CSetbuilderFrag::RunWizardSheet(CSetbuilderDoc& doc) {
    // 1. A project must be open: the user may create one.
    bool open = false;
    if (auto* project = HostInterface<workbench::IIdeProject>(workbench::IID_IIdeProject)) {
        open = project->IsProjectOpen() != 0;
        project->Release();
    }
    if (!open) {
        if (Message(Str(6646), ui::MB_YESNO | ui::MB_ICONQUESTION) != ui::IDYES) return 1;
        if (auto* commands = HostInterface<workbench::IIdeCommands>(workbench::IID_IIdeCommands)) {
            open = commands->ExecuteCommand(4) == 0;
            commands->Release();
        }
        if (!open) return 1;
    }

    // 2. An earlier screenset still with the designer: let it go only when the user agrees. Its waiting thread
    // is ended here, so it can never close the mapping of this run.
    if (HasHandoff()) {
        if (Message(Str(6657), ui::MB_YESNO | ui::MB_ICONQUESTION | ui::MB_DEFBUTTON2) != ui::IDYES) return 1;
        {
            std::lock_guard lock(m_handoffMutex);
            if (m_handoff) m_handoff->Signal();
        }
        JoinDesignerWait();
    }

    // 3, 4. The sheet and the host interfaces of this run.
    workbench::CIdeApp* app = workbench::AfxGetIdeApp();
    auto sheet = std::make_unique<CSetbuilderDialog>(6601, app ? app->m_pMainWnd : nullptr, 0);
    m_pSheet = sheet.get();
    m_pSqlAssistant = HostInterface<IIdeSqlAssistant>(IID_IIdeSqlAssistant);
    if (!m_pSqlAssistant) Message(Str(6656), ui::MB_OK);
    m_pProject = HostInterface<workbench::IIdeProject>(workbench::IID_IIdeProject);
    m_pCommands = HostInterface<workbench::IIdeCommands>(workbench::IID_IIdeCommands);

    int result = 1;
    // 5. The object run-time and the generator must be there before the user fills in anything.
    if (const unsigned failure = LoadObjectRuntime()) {
        Message(Str(failure), ui::MB_OK | ui::MB_ICONSTOP);
    } else {
        // 6, 7. The sheet; the generation runs behind its Finish button.
        const ui::INT_PTR finished = sheet->DoModal();
        if (finished == ui::ID_WIZFINISH && HasHandoff()) {
            result = 0;
            {
                std::lock_guard lock(m_handoffMutex);
                m_handoff->Reset();
            }
            StartDesignerWait();
            if (doc.m_nMode == 0) {
                const std::vector<std::string> words{"/NS", Word("/PID=%010u", static_cast<std::uint32_t>(getpid())),
                                                     Word("/ShMem=%010u", HandoffMapping())};
                m_bDesignerStarted = true;
                if (!LaunchDesigner(words)) {
                    m_bDesignerStarted = false;
                    {
                        std::lock_guard lock(m_handoffMutex);
                        if (m_handoff) m_handoff->Signal();
                    }
                    Message(Str(6658), ui::MB_OK | ui::MB_ICONSTOP);
                    result = 1;
                }
            }
        }
    }

    // 8. The run's interfaces and sheet go.
    ReleaseHostInterfaces();
    m_pSheet = nullptr;
    sheet.reset();
    return result;
}

void CSetbuilderFrag::ReleaseHostInterfaces() {
    if (m_pSqlAssistant) m_pSqlAssistant->Release();
    if (m_pProject) m_pProject->Release();
    if (m_pCommands) m_pCommands->Release();
    m_pSqlAssistant = nullptr;
    m_pProject = nullptr;
    m_pCommands = nullptr;
}

BOOL CSetbuilderFrag::OnOpenDocument(const std::string& path) {
    std::string target;
    auto* project = HostInterface<workbench::IIdeProject>(workbench::IID_IIdeProject);
    auto* commands = HostInterface<workbench::IIdeCommands>(workbench::IID_IIdeCommands);
    if (project && project->IsProjectOpen() && commands) {
        char buffer[260] = {};
        commands->GetTargetDirectory(buffer, sizeof buffer);
        buffer[sizeof buffer - 1] = 0;
        target = buffer;
    }
    if (project) project->Release();
    if (commands) commands->Release();
    if (target.empty()) target = "*NO_TARGET_DIR*";
    if (!LaunchDesigner({"/PB", target, path})) Message(Str(6658), ui::MB_OK | ui::MB_ICONSTOP);
    return ui::FALSE;
}

void CSetbuilderFrag::SetHandoff(std::unique_ptr<HandoffChannel> channel) {
    std::lock_guard lock(m_handoffMutex);
    m_handoff = std::move(channel);
}

bool CSetbuilderFrag::HasHandoff() {
    std::lock_guard lock(m_handoffMutex);
    return m_handoff != nullptr;
}

HANDLE CSetbuilderFrag::HandoffMapping() {
    std::lock_guard lock(m_handoffMutex);
    return m_handoff ? m_handoff->MappingHandle() : 0;
}

// DesignerWaitThread: waits for the designer's completion (or the time limit), then gives the hand-off up.
void CSetbuilderFrag::StartDesignerWait() {
    JoinDesignerWait();
    std::lock_guard lock(m_handoffMutex);
    HandoffChannel* channel = m_handoff.get();
    if (!channel) return;
    m_bWaiting = true;
    m_bDesignerAnswered = false;
    const base::Millis limit{m_designerWaitMs.load()};
    m_waitThread = std::thread([this, channel, limit] {
        m_bDesignerAnswered = channel->Wait(limit);
        {
            std::lock_guard guard(m_handoffMutex);
            if (m_handoff.get() == channel) m_handoff.reset();
        }
        m_bDesignerStarted = false;
        m_bWaiting = false;
    });
}

bool CSetbuilderFrag::DesignerWaitRunning() {
    return m_bWaiting.load();
}

void CSetbuilderFrag::JoinDesignerWait() {
    std::thread t;
    {
        std::lock_guard lock(m_handoffMutex);
        t = std::move(m_waitThread);
    }
    if (t.joinable()) t.join();
}

// ---- Context help ------------------------------------------------------------------------------------------

void SetHelpViewers(HelpViewer html, HelpViewer winHelp) {
    std::lock_guard lock(g_viewerMutex);
    g_htmlViewer = std::move(html);
    g_winHelpViewer = std::move(winHelp);
}

void CSetbuilderFrag::ResetHelpState() {
    m_bFirstHelp = true;
    m_bHtmlHelp = false;
    m_strHelpFile.clear();
}

bool CSetbuilderFrag::ShowHelp(UINT context) {
    if (m_bFirstHelp) {
        // The HTML help file: the value "fwwin30.chm" of the HTML Help key names its folder.
        m_bFirstHelp = false;
        base::HKEY key = nullptr;
        if (base::RegOpenKeyExA(base::HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\HTML Help", 0, base::KEY_READ,
                                &key) == base::ERROR_SUCCESS) {
            base::UniqueHKey owner(key);
            char folder[1024] = {};
            std::uint32_t type = 0, size = sizeof folder - 1;
            if (base::RegQueryValueExA(key, "fwwin30.chm", nullptr, &type, reinterpret_cast<std::uint8_t*>(folder),
                                       &size) == base::ERROR_SUCCESS &&
                type == base::REG_SZ) {
                std::string file = folder;
                if (!file.empty() && file.back() != '/' && file.back() != '\\') file += '/';
                file += "fwwin30.chm";
                if (std::ifstream(file, std::ios::binary).is_open()) {
                    m_bHtmlHelp = true;
                    m_strHelpFile = file;
                }
            }
        }
    }
    HelpViewer html, winHelp;
    {
        std::lock_guard lock(g_viewerMutex);
        html = g_htmlViewer;
        winHelp = g_winHelpViewer;
    }
    if (m_bHtmlHelp) {
        // A viewer that cannot be had is remembered: HTML help is not tried again.
        if (html && html({true, m_strHelpFile + ">main", context})) return true;
        m_bHtmlHelp = false;
        return false;
    }
    const std::string dir = GetDesignerBinDir();
    if (dir.empty()) return false;
    return winHelp && winHelp({false, dir + "fwwin30.hlp", context});
}

}  // namespace zv::setbuilder
