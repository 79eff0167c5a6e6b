// A stand-in run-time with only the exit procedures, so the library's attach can be tested on its own: it
// records what was registered, can refuse, and runs the procedures on request.
#include <vector>

#define FAKE_API extern "C" [[gnu::visibility("default")]]

namespace {
struct Proc {
    int handle;
    int priority;
    void (*proc)();
};
std::vector<Proc>& procs() {
    static std::vector<Proc> p;
    return p;
}
int next_handle = 1;
bool refuse = false;
int removals = 0;
}  // namespace

FAKE_API int cobpostexitproc(int priority, void (*proc)()) {
    if (refuse) return -1;
    procs().push_back({next_handle, priority, proc});
    return next_handle++;
}

FAKE_API int cobremoveexitproc(int handle) {
    for (auto it = procs().begin(); it != procs().end(); ++it) {
        if (it->handle == handle) {
            procs().erase(it);
            ++removals;
            return 0;
        }
    }
    return -1;
}

FAKE_API void fake_langrt_refuse(int on) {
    refuse = on != 0;
}
FAKE_API int fake_langrt_count() {
    return static_cast<int>(procs().size());
}
FAKE_API int fake_langrt_priority(int i) {
    return procs().at(static_cast<std::size_t>(i)).priority;
}
FAKE_API int fake_langrt_removals() {
    return removals;
}
FAKE_API void fake_langrt_run() {
    std::vector<Proc> now = procs();
    for (const Proc& p : now) p.proc();
}
