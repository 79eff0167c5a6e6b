// icrun_mt / icrun_st: runs an intermediate-code program from the command line.
//
//   icrun_mt [--runtime SWITCH,...] PROGRAM-FILE [ARGUMENT...]
//
// The run-time's switches come from ZV_RUNTIME; a list after --runtime takes its place. An unknown switch name
// in either is an error before anything is loaded (status 2).
// Loads the program file, calls its entry with each argument passed by reference (the argument's text in a
// data block of its own, padded with spaces to at least 4096 bytes), prints what the program displays and exits
// with the run's value. A stop run ends the process with its value; a fatal run-time error is reported with its
// number and where it happened, and the exit status is 1. Programs the program calls by name are searched in
// ZV_PROGRAM_PATH, or, when that is unset, in the folder of the program file.
#include "langrt/langrt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kArgumentBlock = 4096;

int usage() {
    std::fputs("usage: icrun [--runtime SWITCH,...] PROGRAM-FILE [ARGUMENT...]\n", stderr);
    return 2;
}

int unknown_switch(const char* where, const char* name) {
    std::fprintf(stderr,
                 "icrun: unknown run-time switch \"%s\" in %s (known: divide-check, data-check, start-check, "
                 "level-check, extended-file-status, keep-case)\n",
                 name, where);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    const char* switches = nullptr;
    if (first < argc && std::strcmp(argv[first], "--runtime") == 0) {
        if (first + 1 >= argc) return usage();
        switches = argv[first + 1];
        first += 2;
    } else if (first < argc && std::strncmp(argv[first], "--runtime=", 10) == 0) {
        switches = argv[first] + 10;
        first += 1;
    }
    if (first >= argc || argv[first][0] == '-') return usage();
    if (switches) {
        char bad[256];
        if (langrt_set_runtime_switches(switches, bad, sizeof bad) != 0) return unknown_switch("--runtime", bad);
    } else if (const char* bad = langrt_runtime_switch_error()) {
        return unknown_switch("ZV_RUNTIME", bad);
    }
    const std::string path = argv[first];
    if (!std::getenv("ZV_PROGRAM_PATH")) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        setenv("ZV_PROGRAM_PATH", folder.c_str(), 1);
    }
    RtEntryHead* entry = langrt_load_program(path.c_str(), nullptr);
    if (!entry) {
        auto* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
        const int error = ctx->status->error;
        const char* words = langrt_error_text(error);
        std::fprintf(stderr, "icrun: cannot load %s: error %d%s%s%s\n", path.c_str(), error, words ? " (" : "",
                     words ? words : "", words ? ")" : "");
        return 2;
    }
    const int count = argc - first - 1;
    if (count > 255) {
        std::fputs("icrun: at most 255 arguments\n", stderr);
        return 2;
    }
    std::vector<void*> args(static_cast<size_t>(count) + 1, nullptr);
    for (int i = 0; i < count; ++i) {
        // The program's parameter item may be longer than the text: the block is padded with spaces to at
        // least kArgumentBlock bytes, so that an item of up to that length reads only the argument's own block.
        const char* text = argv[first + 1 + i];
        const size_t length = std::strlen(text);
        const size_t size = length < kArgumentBlock ? kArgumentBlock : length;
        auto* block = static_cast<char*>(rtAlloc(size, 0, nullptr, 0));
        if (!block) {
            std::fputs("icrun: out of memory\n", stderr);
            return 2;
        }
        std::memset(block, ' ', size);
        std::memcpy(block, text, length);
        args[static_cast<size_t>(i)] = block;
    }
    const int value = cobcall(entry->name, count, args.data());
    std::fflush(nullptr);
    langrt_run_exit_procedures();
    return value & 0xFF;
}
