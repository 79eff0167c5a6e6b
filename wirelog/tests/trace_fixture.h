// A fixture that loads libwirelog.so as the communications interface does, in a scratch folder that is also
// the error log's folder, and reads back what the library wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "wirelog/wirelog.h"
#include "wlkdump/decode.h"
#include "wlkfh/wlkfh.h"

namespace wltest {

using Record = std::vector<uint8_t>;

struct Api {
    decltype(&hBt_WLK_trace_init) init = nullptr;
    decltype(&hBt_WLK_trace_deinit) deinit = nullptr;
    decltype(&hBt_WLK_trace_front) front = nullptr;
    decltype(&hBt_WLK_trace_net) net = nullptr;
    decltype(&hBt_WLK_FirstFailure) failure = nullptr;
};

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads a run-time stand-in (global, as the run-time is in a real process) before the library.
    void* load_runtime(const char* path);
    // Loads the library (by default the build's) and binds its exports.
    void load(const std::string& path = WIRELOG_LIBRARY);
    // Unloads the library: its detach writes what is queued and closes the files.
    void unload();

    // Calls a front verb with the given block (verb set from `verb`); returns the result.
    int front(unsigned verb, hBt_WLK_front_block block = {});

    std::vector<Record> records(const std::string& file) const;
    std::vector<std::string> log_lines() const;
    bool log_has(const std::string& text) const;
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // Threads of this process now.
    static int threads();
    // Waits until the file handler has seen `n` writes; false after two minutes (a safety net for a hang).
    static bool wait_for_writes(long n);

    std::filesystem::path dir_;
    std::filesystem::path old_cwd_;
    void* lib_ = nullptr;
    std::vector<void*> runtimes_;
    Api api_;
    int baseline_threads_ = 0;
};

}  // namespace wltest
