// The run-time's switches: the flags of rtGlobalState that users set, by name.
//
// The environment variable ZV_RUNTIME holds a comma-separated list of switch names; the library reads it once,
// when it is loaded, before any program can run. A runner may set the list again from its command line
// (langrt_set_runtime_switches). An unknown name changes nothing and is remembered, so that the runner refuses
// to start and names it.
#include "langrt/langrt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <string_view>

namespace {

struct Switch {
    const char* name;
    uint8_t RtGlobalState::*flag;
};

constexpr Switch kSwitches[] = {
    {"divide-check", &RtGlobalState::divide_check},
    {"data-check", &RtGlobalState::data_check},
    {"start-check", &RtGlobalState::start_options},
    {"level-check", &RtGlobalState::level_check},
    {"extended-file-status", &RtGlobalState::file_status},
    {"keep-case", &RtGlobalState::keep_case},
};

// The unknown name ZV_RUNTIME held (empty when it held none); written once, while the library loads (a plain
// array, so that it is ready before any constructor runs).
char g_environment_error[256];

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Parses `list` into `state`; on an unknown name returns false with the name in `bad`.
bool parse(std::string_view list, RtGlobalState& state, std::string& bad) {
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view name = trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        if (name.empty()) continue;
        const Switch* found = nullptr;
        for (const Switch& s : kSwitches)
            if (name.size() == std::strlen(s.name) && strncasecmp(name.data(), s.name, name.size()) == 0) found = &s;
        if (!found) {
            bad.assign(name);
            return false;
        }
        state.*(found->flag) = 1;
    }
    return true;
}

[[gnu::constructor]] void read_environment() {
    const char* list = std::getenv("ZV_RUNTIME");
    if (!list) return;
    RtGlobalState state{};
    std::string bad;
    if (parse(list, state, bad))
        rtGlobalState = state;
    else
        std::snprintf(g_environment_error, sizeof g_environment_error, "%s", bad.empty() ? "?" : bad.c_str());
}

}  // namespace

extern "C" {

LANGRT_API int langrt_set_runtime_switches(const char* list, char* bad, size_t bad_size) {
    RtGlobalState state{};
    std::string unknown;
    if (!parse(list ? list : "", state, unknown)) {
        if (bad && bad_size) {
            const size_t n = unknown.size() < bad_size - 1 ? unknown.size() : bad_size - 1;
            std::memcpy(bad, unknown.data(), n);
            bad[n] = '\0';
        }
        return -1;
    }
    rtGlobalState = state;
    return 0;
}

LANGRT_API const char* langrt_runtime_switch_error(void) {
    return g_environment_error[0] ? g_environment_error : nullptr;
}

}  // extern "C"
