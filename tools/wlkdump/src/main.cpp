// wlkdump: prints the records of trace and data files written by the trace library, one line each.
//
//   wlkdump FILE...
//
// Exits 0 when every file was read whole, 1 when a file could not be read or stopped at a damaged record
// (the records before it are still printed), 2 on a usage error (base/cli.h).
#include <cstdio>
#include <string>
#include <vector>

#include "base/cli.h"
#include "wlkdump/decode.h"

namespace cli = zv::base::cli;

namespace {

constexpr cli::Program kProgram{
    "wlkdump",
    "FILE...",
    "Prints each record of the trace files and data files the trace library wrote, one line a record.\n"
    "A file that cannot be read, or that stops at a damaged record, is named on standard error with the cause;\n"
    "the records before the damage are printed.",
    {},
    {},
    "docs/wirelog.md describes the files.",
};

}  // namespace

int main(int argc, char** argv) {
    return cli::run(kProgram, argc, argv, [](cli::Args& args) {
        std::vector<std::string> files;
        while (args.next()) {
            if (args.is_option()) args.unexpected();
            files.push_back(args.arg());
        }
        if (files.empty()) cli::usage_error("a FILE to print is needed");
        int rc = cli::kExitDone;
        for (const std::string& name : files) {
            const zv::wlkdump::WlkFile f = zv::wlkdump::read_wlk_file(name);
            if (files.size() > 1 || !f.error.empty()) std::printf("== %s\n", name.c_str());
            for (const auto& r : f.records) {
                std::string line =
                    f.kind == 2 ? zv::wlkdump::decode_data_record(r) : zv::wlkdump::decode_trace_record(r);
                std::printf("%s\n", line.c_str());
            }
            if (!f.error.empty()) {
                std::fflush(stdout);
                std::fprintf(stderr, "wlkdump: %s: %s\n", name.c_str(), f.error.c_str());
                rc = cli::kExitFailed;
            }
        }
        return rc;
    });
}
