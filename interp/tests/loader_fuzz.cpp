// Fuzz target: any bytes as an intermediate-code file. A load either fails cleanly or yields a program whose
// areas, references, descriptors and segments can be used; afterwards no arena block and no registration may
// be left (the arena is outside the leak checker's view, so the target counts itself).
#include "langrt/langrt.h"
#include "zolvm/operand.h"
#include "zolvm/records.h"

#include <cstdio>
#include <cstdlib>

using namespace zolvm;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "loader fuzz: %s\n", what);
        std::abort();
    }
}

void exercise(LoadRecord* r, EntryRecord* e) {
    working_data(r);
    shared_data(r);
    uint32_t cells[4] = {};
    Activation a{e, cells, 4, nullptr};
    for (uint32_t ref = 0; ref < r->data_ref_count && ref < 64; ++ref) {
        int error = 0;
        resolve_reference(r, &a, ref, 0, res::kMissingIsNull, &error);
    }
    // Decode whatever the main image holds as operands of every class, both forms.
    const uint8_t* end = r->main_image + r->data.main_size;
    for (uint32_t cls = 0; cls < 8; ++cls)
        for (uint32_t form : {ctl::kFormGiven, ctl::kFormGiven | ctl::kLongForm}) {
            Cursor c{r->main_image, end};
            Descriptor d{};
            for (int i = 0; i < 16 && decode_descriptor(c, cls | form, decode_env(r), &d) == 0; ++i) {
            }
        }
    // Segments: no segment files exist beside a fuzzed file, so each is refused cleanly.
    for (int n : {0, 50, 99}) e->head.callbacks->load_segment(nullptr, &e->head, n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    langrt_set_error_policy(kRtErrorsReturn);
    const size_t blocks = langrt_arena_live_blocks();
    const size_t registered = langrt_registered_entries();
    RtRequestStatus status{};
    status.file_name = "/nonexistent/FUZZ.int";
    RtLoadRequest request{langrt_memory_stream(data, size), &status, nullptr, "FUZZ"};
    const int loaded = hBt_ld_int_load(nullptr, &request);
    if (request.stream) request.stream->ops->release(request.stream);
    if (loaded == 1) {
        check(request.result != nullptr, "a load without a result");
        auto* entry = static_cast<EntryRecord*>(request.result);
        exercise(entry->load_record, entry);
        check(entry->head.callbacks->cancel(nullptr, &entry->head, 1) == 0, "cancel refused");
    } else {
        check(request.result == nullptr, "a failed load with a result");
    }
    langrt_release_externals();  // the run unit ends: shared external items go with it
    check(langrt_arena_live_blocks() == blocks, "arena blocks left behind");
    check(langrt_registered_entries() == registered, "entries left registered");
    return 0;
}
