/*
 * Runs each test in its own scratch folder, named after the process id and the test, which is also
 * the working folder and, through WLKERRLOG, the error log's folder. TearDown unloads the library
 * and closes the run-times SetUp's test loaded. load binds the library's five entries with dlsym.
 * front wraps a verb call and checks its result word. records, log_lines and log_has read back the
 * trace files through the dump decoder and the error log. threads and wait_for_writes let tests
 * see the writer start, end and drain.
 */
#include "trace_fixture.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace wltest {

namespace fs = std::filesystem;

// COBDIR is removed so that a value inherited from the environment cannot steer the library to
// language files elsewhere. Injected faults are reset before the baseline thread count is taken.
void TraceTest::SetUp() {
    dir_ = fs::temp_directory_path() / ("wirelog-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clearing first removes what an earlier run with the same pid and test name left behind.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_cwd_ = fs::current_path();
    fs::current_path(dir_);
    setenv("WLKERRLOG", dir_.c_str(), 1);
    unsetenv("COBDIR");
    wlkfh_fault_reset();
    baseline_threads_ = threads();
}

void TraceTest::TearDown() {
    unload();
    // The library is unloaded before the run-times are closed, and these close in reverse load
    // order, because the library's detach makes a removal call into the run-time it registered
    // with.
    for (auto it = runtimes_.rbegin(); it != runtimes_.rend(); ++it) dlclose(*it);
    runtimes_.clear();
    wlkfh_fault_reset();
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
}

void* TraceTest::load_runtime(const char* path) {
    // RTLD_GLOBAL makes the run-time's symbols visible to the library loaded after it, as in a
    // real process.
    void* rt = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
    EXPECT_NE(rt, nullptr) << dlerror();
    if (rt) runtimes_.push_back(rt);
    return rt;
}

void TraceTest::load(const std::string& path) {
    lib_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib_, nullptr) << dlerror();
    api_.init = reinterpret_cast<decltype(api_.init)>(dlsym(lib_, "hBt_WLK_trace_init"));
    api_.deinit = reinterpret_cast<decltype(api_.deinit)>(dlsym(lib_, "hBt_WLK_trace_deinit"));
    api_.front = reinterpret_cast<decltype(api_.front)>(dlsym(lib_, "hBt_WLK_trace_front"));
    api_.net = reinterpret_cast<decltype(api_.net)>(dlsym(lib_, "hBt_WLK_trace_net"));
    api_.failure = reinterpret_cast<decltype(api_.failure)>(dlsym(lib_, "hBt_WLK_FirstFailure"));
    ASSERT_TRUE(api_.init && api_.deinit && api_.front && api_.net && api_.failure);
}

void TraceTest::unload() {
    if (lib_ != nullptr) dlclose(lib_);
    lib_ = nullptr;
    // Resetting the table leaves null pointers rather than addresses inside the unloaded library.
    api_ = Api{};
}

int TraceTest::front(unsigned verb, hBt_WLK_front_block block) {
    block.verb = static_cast<unsigned char>(verb);
    // The result word is preset to 77: a refusal (negative rc) must clear it to 0, and any other
    // result must leave it untouched.
    int32_t result = 77;
    int rc = api_.front(&block, nullptr, &result);
    EXPECT_EQ(result, rc < 0 ? 0 : 77) << "the result word is cleared on refusals only";
    return rc;
}

std::vector<Record> TraceTest::records(const std::string& file) const {
    zv::wlkdump::WlkFile f = zv::wlkdump::read_wlk_file(path(file));
    // A file the decoder cannot fully read fails the expectation, naming the file; the records
    // decoded so far are still returned.
    EXPECT_EQ(f.error, "") << file;
    return f.records;
}

std::vector<std::string> TraceTest::log_lines() const {
    std::vector<std::string> lines;
    // A missing log yields an empty list, since the first getline fails.
    std::ifstream in(dir_ / "wlkerr.log");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool TraceTest::log_has(const std::string& text) const {
    for (const std::string& l : log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// The threads of this process that are alive. A thread that has just been joined can still be listed for a
// moment while the kernel releases it; its state is then "zombie" or "dead" (or its stat is gone), and it does
// not count.
int TraceTest::threads() {
    int n = 0;
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        // A stat line is "tid (comm) state ...", and comm may itself hold ')' and blanks, so the
        // last ')' is used. For "12 (a) b) S 1", close is 9 and line[11] is 'S'.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos || close + 2 >= line.size()) continue;
        const char state = line[close + 2];
        if (state != 'Z' && state != 'X' && state != 'x') ++n;
    }
    return n;
}

bool TraceTest::wait_for_writes(long n) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // Polls the handler's write counter about once a millisecond until it reaches n.
    while (wlkfh_write_calls() < n) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace wltest
