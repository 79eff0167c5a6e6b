// wlkdump: prints the records of trace and data files written by the trace library, one line each.
//
//   wlkdump FILE...
//   wlkdump --help
//
// Exits 0 when every file was read whole, 1 when a file could not be read or stopped at a damaged record
// (the records before it are still printed), 2 on a usage error.
#include <cstdio>
#include <cstring>
#include <string>

#include "wlkdump/decode.h"

namespace {

const char kUsage[] =
    "usage: wlkdump FILE...\n"
    "Prints each record of the trace files and data files the trace library wrote, one line a record.\n"
    "Exits 0 when every file was read whole, 1 when a file could not be read or stopped at a damaged\n"
    "record (the records before it are printed), 2 on a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    int rc = 0;
    for (int i = 1; i < argc; ++i) {
        const zv::wlkdump::WlkFile f = zv::wlkdump::read_wlk_file(argv[i]);
        if (argc > 2 || !f.error.empty()) std::printf("== %s\n", argv[i]);
        for (const auto& r : f.records) {
            std::string line = f.kind == 2 ? zv::wlkdump::decode_data_record(r) : zv::wlkdump::decode_trace_record(r);
            std::printf("%s\n", line.c_str());
        }
        if (!f.error.empty()) {
            std::fprintf(stderr, "wlkdump: %s: %s\n", argv[i], f.error.c_str());
            rc = 1;
        }
    }
    return rc;
}
