// Exit procedures: registered by priority, run once each at stop run or at process exit.
//
// The list is guarded by a mutex that is never held while a procedure runs, so a procedure may register or
// remove procedures (a trace writer removes its own). A procedure is taken off the list before it runs, which
// makes "once" hold even when stop run and process exit both happen, or a procedure triggers another pass.
#include "internal.h"
#include "langrt/langrt.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace {

struct ExitProc {
    int handle;
    int priority;
    unsigned long order;
    void (*proc)(void);
};

struct ExitList {
    std::mutex lock;
    std::vector<ExitProc> procs;
    int next_handle = 1;
    unsigned long next_order = 0;
};

// The list is defined before the object that runs it at exit, so it is destroyed after it.
ExitList g_exit_list;

ExitList& exit_list() {
    return g_exit_list;
}

// Runs the pending procedures when the library is unloaded or the process exits, whichever comes first.
struct RunAtExit {
    ~RunAtExit() { langrt_run_exit_procedures(); }
};
RunAtExit g_run_at_exit;

}  // namespace

extern "C" {

LANGRT_API int cobpostexitproc(int priority, void (*proc)(void)) {
    if (!proc || priority < 0 || priority > 255) return -1;
    ExitList& l = exit_list();
    std::lock_guard guard(l.lock);
    const int handle = l.next_handle++;
    l.procs.push_back(ExitProc{handle, priority, l.next_order++, proc});
    return handle;
}

LANGRT_API int cobremoveexitproc(int handle) {
    ExitList& l = exit_list();
    std::lock_guard guard(l.lock);
    auto it = std::find_if(l.procs.begin(), l.procs.end(), [&](const ExitProc& p) { return p.handle == handle; });
    if (it == l.procs.end()) return -1;
    l.procs.erase(it);
    return 0;
}

LANGRT_API void langrt_run_exit_procedures(void) {
    langrt::run_unit_handlers_run();
    ExitList& l = exit_list();
    for (;;) {
        ExitProc next{};
        {
            std::lock_guard guard(l.lock);
            if (l.procs.empty()) break;
            auto it = std::min_element(l.procs.begin(), l.procs.end(), [](const ExitProc& a, const ExitProc& b) {
                return a.priority != b.priority ? a.priority < b.priority : a.order < b.order;
            });
            next = *it;
            l.procs.erase(it);
        }
        next.proc();
    }
    langrt_release_externals();  // the run unit's shared items end with it
}

}  // extern "C"
