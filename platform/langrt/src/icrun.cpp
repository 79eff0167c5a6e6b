// icrun_mt / icrun_st: runs an intermediate-code program from the command line.
//
//   icrun_mt [--runtime SWITCH,...] PROGRAM-FILE [ARGUMENT...]
//   icrun_mt --help | --version
//
// The run-time's switches come from ZV_RUNTIME; a list after --runtime takes its place. An unknown switch name
// in either is an error before anything is loaded (status 2).
// Loads the program file, calls its entry with each argument passed by reference (the argument's text in a
// data block of its own, padded with spaces to at least 4096 bytes), prints what the program displays and exits
// with the run's value. A stop run ends the process with its value; a fatal run-time error is reported with its
// number and where it happened, and the exit status is 1. Programs the program calls by name are searched in
// ZV_PROGRAM_PATH, or, when that is unset, in the folder of the program file.
#include "langrt/langrt.h"

#include "base/cli.h"
#include "base/status_words.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr size_t kArgumentBlock = 4096;

// The program's name as it was built (icrun_mt or icrun_st).
constexpr const char* kName = ICRUN_NAME;

constexpr zv::base::cli::Option kOptions[] = {
    {"--runtime", "SWITCH,...", "the run-time's switches, in place of ZV_RUNTIME: divide-check, data-check,\n"
                                "start-check, level-check, extended-file-status, keep-case"},
};

constexpr zv::base::cli::Program kProgram{
    kName,
    "[--runtime SWITCH,...] PROGRAM-FILE [ARGUMENT...]",
    "Loads an intermediate-code program file and calls its entry with each ARGUMENT passed by reference,\n"
    "prints what the program displays and exits with the run's value (a stop run with its value).\n"
    "Programs it calls by name are searched in ZV_PROGRAM_PATH, else in the folder of PROGRAM-FILE.\n"
    "The arguments after PROGRAM-FILE are the program's, even those that start with \"-\".",
    kOptions,
    "1   also: a fatal run-time error (its number, its meaning and where it happened are printed)\n"
    "2   also: a program file that could not be loaded (its error number and meaning are printed)\n"
    "N   otherwise the run's value (its low 8 bits)\n",
};

int unknown_switch(const char* where, const char* name) {
    std::fprintf(stderr,
                 "%s: unknown run-time switch \"%s\" in %s (known: divide-check, data-check, start-check, "
                 "level-check, extended-file-status, keep-case)\n",
                 kName, name, where);
    return 2;
}

int run(zv::base::cli::Args& cmd) {
    bool have_switches = false;
    std::string runtime, path;
    std::vector<std::string> program_args;
    while (cmd.next()) {
        if (cmd.is("--runtime")) {
            runtime = cmd.value();
            have_switches = true;
        } else if (cmd.is_option()) {
            cmd.unexpected();
        } else {
            path = cmd.arg();
            program_args = cmd.rest();
        }
    }
    if (path.empty()) zv::base::cli::usage_error("a PROGRAM-FILE is needed");
    const char* switches = have_switches ? runtime.c_str() : nullptr;
    if (switches) {
        char bad[256];
        if (langrt_set_runtime_switches(switches, bad, sizeof bad) != 0) return unknown_switch("--runtime", bad);
    } else if (const char* bad = langrt_runtime_switch_error()) {
        return unknown_switch("ZV_RUNTIME", bad);
    }
    if (!std::getenv("ZV_PROGRAM_PATH")) {
        const size_t slash = path.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
        setenv("ZV_PROGRAM_PATH", folder.c_str(), 1);
    }
    RtEntryHead* entry = langrt_load_program(path.c_str(), nullptr);
    if (!entry) {
        // A path that is there but is a folder or may not be read is named as such: the loader's own error
        // for it is "not found", which sends the user looking in the wrong place.
        struct stat st {};
        std::string why = ::stat(path.c_str(), &st) == 0 ? zv::base::cli::why_unreadable(path) : std::string();
        if (why.empty()) {
            auto* ctx = static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
            why = zv::base::runtime_error_text(ctx->status->error);
        }
        std::fprintf(stderr, "%s: cannot load %s: %s\n", kName, path.c_str(), why.c_str());
        return 2;
    }
    const int count = static_cast<int>(program_args.size());
    if (count > 255) zv::base::cli::usage_error("at most 255 ARGUMENTs");
    std::vector<void*> args(static_cast<size_t>(count) + 1, nullptr);
    for (int i = 0; i < count; ++i) {
        // The program's parameter item may be longer than the text: the block is padded with spaces to at
        // least kArgumentBlock bytes, so that an item of up to that length reads only the argument's own block.
        const char* text = program_args[static_cast<size_t>(i)].c_str();
        const size_t length = std::strlen(text);
        const size_t size = length < kArgumentBlock ? kArgumentBlock : length;
        auto* block = static_cast<char*>(rtAlloc(size, 0, nullptr, 0));
        if (!block) {
            std::fprintf(stderr, "%s: out of memory\n", kName);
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

}  // namespace

int main(int argc, char** argv) { return zv::base::cli::run(kProgram, argc, argv, run); }
