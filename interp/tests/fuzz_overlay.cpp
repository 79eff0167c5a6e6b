// Fuzz target: any bytes as an overlay segment file. A program with an overlay area is loaded once; each input
// is written as the file of one of its segments (the first byte picks which, and whether the level check is on)
// and that segment is loaded. A load either fails with the load error, leaving no segment resident, or fills
// the overlay area with the segment's code from the file; the resident segment is answered again without a read.
#include "fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace zolvm;
using namespace zolvm::test;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "overlay fuzz: %s\n", what);
        std::abort();
    }
}

struct Loaded {
    fs::path dir;
    LoadOutcome outcome;
    Loaded() {
        langrt_set_error_policy(kRtErrorsReturn);
        dir = fs::temp_directory_path() / ("zolvm_overlay_fuzz_" + std::to_string(getpid()));
        fs::create_directories(dir);
        ProgramSpec s;
        s.entries = {{"PROG"}, {"INSEG", 50, 4}};
        s.overlay_size = 16;
        s.data_refs = {0, 0, 16, 0, 0, 24};
        s.segment_tables.assign(200, 0);
        s.segment_tables[1] = 8;   // segment 50: 8 bytes
        s.segment_tables[3] = 16;  // segment 51: the whole overlay area
        const std::string path = (dir / "PROG.int").string();
        outcome = load(program(s).bytes, path.c_str(), "PROG");
        check(outcome.result == 1, "the fixed program did not load");
    }
    ~Loaded() {
        unload(outcome);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static Loaded loaded;
    static const int kSegments[] = {50, 51, 52, 99};
    const int n = kSegments[data[0] & 3];
    rtGlobalState.level_check = (data[0] & 4) != 0;
    {
        std::ofstream out(loaded.dir / ("PROG.i" + std::to_string(n)), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    }
    RtEntryHead* entry = loaded.outcome.entry;
    LoadRecord* r = loaded.outcome.record();
    auto* area = static_cast<uint8_t*>(entry->callbacks->load_segment(nullptr, entry, n));
    if (area == nullptr) {
        check(r->entry_area.resident_segment == 0, "a failed load left a segment resident");
    } else {
        check(area == r->overlay_area, "a segment outside the overlay area");
        check(r->entry_area.resident_segment == n, "a loaded segment not resident");
        const uint32_t length = r->segment_sizes[n - 50];
        check(size - 1 >= 256 + length, "a segment read from a file too short for it");
        check(std::memcmp(area, data + 1 + 256, length) == 0, "the overlay area differs from the file's code");
        check(entry->callbacks->load_segment(nullptr, entry, n) == area, "the resident segment was not answered");
    }
    // Leave nothing resident, so the next input reads its file again.
    r->entry_area.resident_segment = 0;
    rtGlobalState.level_check = 0;
    return 0;
}
