// A loaded program's life: the load entry point, the loader call-backs its entry records carry (segments,
// cancel, iteration, parameter information), and its release.
//
// Ownership: the load record and its program area belong to the program from a successful load until cancel.
// On a failed load, hBt_ld_int_load releases everything itself, silently (the run-time was never told of the
// program). The record lock (zolvm_mt) guards segment changes and the creation of data areas; cancel gives it
// back before the program's memory is freed.
#include "variant.h"
#include "zolvm/operand.h"
#include "zolvm/records.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace zolvm {

namespace {

constexpr int kMalformed = 189;
constexpr int kSegmentMissing = 160;

RtContext* notify_context(RtContext* ctx) {
    return context_of(ctx);
}

// The code-file record of a program's own file, for naming its segment files.
RtCodeFile program_file(const LoadRecord* r) {
    RtCodeFile f{};
    f.directory = r->path_directory;
    f.directory_length = static_cast<uint32_t>(std::strlen(r->path_directory));
    f.program_name = r->path_name;
    f.program_name_length = static_cast<uint32_t>(std::strlen(r->path_name));
    f.requested_name = r->path_name;
    f.requested_name_length = f.program_name_length;
    f.extension = r->path_extension;
    f.extension_length = static_cast<uint32_t>(std::strlen(r->path_extension));
    return f;
}

std::string file_name_of(const RtCodeFile* f) {
    std::string name;
    if (f->directory_length) name.assign(f->directory, f->directory_length).append("/");
    name.append(f->program_name, f->program_name_length);
    if (f->extension_length) name.append(".").append(f->extension, f->extension_length);
    return name;
}

// Reads segment n into the overlay area. 0, or the error to raise (160 missing or short, 189 wrong type).
int read_segment(LoadRecord* r, int n, std::string* name) {
    const RtCodeFile program = program_file(r);
    RtCodeFile* seg = rtEntry799(&program, n);
    if (!seg) {
        *name = std::string(r->path_name);
        return kSegmentMissing;
    }
    *name = file_name_of(seg);
    RtStream* stream = rtEntry800(seg, 5);
    rtCloseCodeFile(seg);
    if (!stream) return kSegmentMissing;
    uint8_t block[kBlockSize];
    const uint32_t length = r->segment_sizes[n - kFirstOverlaySegment];
    int error = 0;
    if (stream->ops->read(stream, block, kBlockSize) != static_cast<int64_t>(kBlockSize))
        error = kSegmentMissing;
    else if (rtGlobalState.level_check && std::memcmp(block + kRecordTypeOffset, "seg ", 4) != 0)
        error = kMalformed;
    else if (length == 0 || length > r->entry_area.second_area_size)
        error = kSegmentMissing;  // no such segment, or one longer than the overlay area
    else if (stream->ops->read(stream, r->overlay_area, length) != static_cast<int64_t>(length))
        error = kSegmentMissing;
    stream->ops->release(stream);
    return error;
}

// Slot 2: the base of segment n's code (root for 0); null after raising the load error.
// Reads segment n into the overlay area under the record's lock: -1 when it is resident already, 0 when read,
// else the error, with the file's name in `failed_name`. With `copy_to`, the segment's code is copied there
// before the lock is given back.
int read_segment_locked(LoadRecord* r, int n, char* failed_name, size_t size, uint8_t* copy_to = nullptr) {
    RecordLock guard(&r->lock);
    auto copied = [&](int result) {
        if (copy_to) std::memcpy(copy_to, r->overlay_area, r->segment_sizes[n - kFirstOverlaySegment]);
        return result;
    };
    if (r->entry_area.resident_segment == n) return copied(-1);
    // The overlay area no longer holds the old segment once reading starts; it is marked resident only after
    // the whole segment has been read.
    __atomic_store_n(&r->entry_area.resident_segment, 0, __ATOMIC_RELEASE);
    std::string name;
    if (const int error = read_segment(r, n, &name)) {
        std::snprintf(failed_name, size, "%s", name.c_str());
        return error;
    }
    __atomic_store_n(&r->entry_area.resident_segment, n, __ATOMIC_RELEASE);
    return copied(0);
}

// Segment n into the overlay area (and into `copy_to` when given); the overlay area, or null after raising the
// load error.
void* read_segment_into(RtContext* ctx, RtEntryHead* head, int n, uint8_t* copy_to) {
    auto* e = reinterpret_cast<EntryRecord*>(head);
    LoadRecord* r = e->load_record;
    if (n < kFirstOverlaySegment || n > kLastOverlaySegment || !r->overlay_area) {
        hBt_ld_error_name(kMalformed, r->path_name);
        return nullptr;
    }
    // The error is raised only once the lock and its guard are gone: the error hook may unwind past this frame.
    char failed_name[kRtNameMax * 4 + 8];
    const int error = read_segment_locked(r, n, failed_name, sizeof failed_name, copy_to);
    if (error < 0) return r->overlay_area;  // resident already
    if (error > 0) {
        hBt_ld_error_name(error, failed_name);
        return nullptr;
    }
    if (rtLoadNotifyHook) rtLoadNotifyHook(notify_context(ctx), 531, r, head, n, 255, 0);
    return r->overlay_area;
}

void* load_segment(RtContext* ctx, RtEntryHead* head, int n) {
    auto* e = reinterpret_cast<EntryRecord*>(head);
    if (n == 0) return e->load_record->main_image;
    return read_segment_into(ctx, head, n, nullptr);
}

// Slot 1: registers every entry but `except` again.
int reregister(RtContext* ctx, RtEntryHead* except) {
    ctx = context_of(ctx);
    auto* e = reinterpret_cast<EntryRecord*>(except);
    LoadRecord* r = e->load_record;
    RtEntryTable* table = rtEntry740(ctx, static_cast<int>(r->entry_area.entry_count), ctx->status);
    if (!table) return 198;
    for (uint32_t i = 0; i < r->entry_area.entry_count; ++i) {
        RtEntryHead* head = &r->entry_area.entries[i].head;
        if (head != except && rtEntry741(head->name, 0, 0) != head && rtEntry738(table, head) != 0) {
            rtEntry739(ctx, table, 0, ctx->status);
            rtEntry2039(ctx, except, ctx->status);
            return 198;
        }
    }
    return rtEntry739(ctx, table, 1, ctx->status) ? 0 : 198;
}

// Slot 3: cancel. Mode bit 0 forces a program that asks to stay; bits 1-2 cancel all entries but this one.
int cancel(RtContext* ctx, RtEntryHead* head, int mode) {
    ctx = context_of(ctx);
    auto* e = reinterpret_cast<EntryRecord*>(head);
    LoadRecord* r = e->load_record;
    // A program that may not be used, or that is running, is not cancelled (checked again under the lock).
    if (rtEntry918(ctx, head) != 0 || !rtEntry846(ctx, head)) {
        hBt_ld_error_name(177, r->path_name);
        return 177;
    }
    RecordLock guard(&r->lock);
    if (rtEntry918(ctx, head) != 0 || !rtEntry846(ctx, head)) {
        guard.release();
        return 177;
    }
    r->entry_area.pending_init = nullptr;
    r->entry_area.pending_init_size = 0;
    if ((r->value208 & 1) && !(mode & 1)) {
        guard.release();
        rtEntry809(ctx);
        return 0;  // the program stays loaded
    }
    if (!rtEntry846(ctx, head)) {
        guard.release();
        rtEntry809(ctx);
        return 0;
    }
    if (mode & 6) {
        rtEntry2046(head, 4);  // the entry that stays
        for (uint32_t i = 0; i < r->entry_area.entry_count; ++i)
            if (&r->entry_area.entries[i] != e) rtEntry742(&r->entry_area.entries[i].head, -1);
        guard.release();
        rtEntry809(ctx);
        return 0;
    }
    rtEntry847(ctx, head);
    guard.release();  // before the record (and its lock) is freed
    release_program(r);
    rtEntry809(ctx);
    return 0;
}

// Slot 4.
int param_info(RtEntryHead* head, int32_t* count, int32_t* value20) {
    auto* e = reinterpret_cast<EntryRecord*>(head);
    if (count) *count = static_cast<int32_t>(e->param_count);
    if (value20) *value20 = e->value20;
    return 0;
}

// Slot 5: the entries of the program of `any`, one after the other. The position is the previous entry itself,
// so iterations on several threads do not disturb each other.
RtEntryHead* next_entry(RtEntryHead* any, RtEntryHead* previous) {
    LoadRecord* r = reinterpret_cast<EntryRecord*>(any)->load_record;
    EntryRecord* first = r->entry_area.entries;
    const uint32_t count = r->entry_area.entry_count;
    if (!previous) return count ? &first[0].head : nullptr;
    const auto index = static_cast<uint32_t>(reinterpret_cast<EntryRecord*>(previous) - first);
    return index + 1 < count ? &first[index + 1].head : nullptr;
}

// Slot 7.
void* owning_record(RtEntryHead* head) {
    return reinterpret_cast<EntryRecord*>(head)->load_record;
}

// The call-back beside the eight: hands the value on with the entry's load record.
int pass_value(RtEntryHead* head, int value) {
    return rtEntry2077(head ? owning_record(head) : nullptr, value);
}

// The part of a release both paths share: data areas, locks, the program area, the record.
void free_program(LoadRecord* r) {
    if (r->working_data) rtFree(r->working_data, 0, 1);
    if (r->shared_area) rtFree(r->shared_area, 0, 1);
    for (uint32_t i = 0; i < r->entry_area.entry_count; ++i) lock_destroy(&r->entry_area.entries[i].lock);
    lock_destroy(&r->lock);
    if (r->entry_area.program_area) rtFree(r->entry_area.program_area, 0, 1);
    rtFree(r, 0, 1);
}

}  // namespace

const RtLoaderCallbacks kLoaderCallbacks{reregister, load_segment, cancel,        param_info,
                                         next_entry, nullptr,      owning_record, nullptr,
                                         pass_value};

bool copy_segment(RtContext* ctx, RtEntryHead* head, int n, uint8_t* to) {
    return read_segment_into(ctx, head, n, to) != nullptr;
}

void release_program(LoadRecord* r) {
    if (!r) return;
    if (r->entry_area.program_area) rtReleaseArea(r->entry_area.program_area, 0);  // the unload routine
    free_program(r);
}

// A failed load: nothing was announced or published, so nothing is told; entries are unregistered in case.
void discard_program(LoadRecord* r) {
    if (r->created_group) langrt_remove_external_group(r->created_group);
    for (uint32_t i = 0; i < r->entry_area.entry_count; ++i) rtEntry742(&r->entry_area.entries[i].head, -1);
    free_program(r);
}

}  // namespace zolvm

using namespace zolvm;

extern "C" [[gnu::visibility("default")]] int hBt_ld_int_load(RtContext* ctx, RtLoadRequest* request) {
    if (!request || !request->status || !request->stream) return 0;
    ctx = context_of(ctx);
    RtRequestStatus* status = request->status;
    int error = 105;
    auto* record = static_cast<LoadRecord*>(rtAlloc(sizeof(LoadRecord), 0, nullptr, 0));
    if (record) {
        int32_t file_status[3] = {105, 0, 0};
        RtCodeFile* code_file = rtOpenCodeFile(status->file_name, -1, file_status, 5);
        if (!code_file) {
            error = file_status[0] ? file_status[0] : 105;
        } else {
            new (record) LoadRecord{};
            record->kind = kKindIntermediate;
            record->entry_area.back = record;
            record->data.run_unit = -1;
            lock_create(&record->lock);
            RtEntryTable* table = nullptr;
            error = request->stream->ops->seek(request->stream, 0, 0, 0, 0) == 0
                        ? ld_int_read(ctx, record, code_file, &table, request)
                        : 189;
            // Publish the entries only when the whole load succeeded; otherwise drop them.
            if (table && !rtEntry739(ctx, table, error == 0, ctx->status) && error == 0)
                error = ctx->status->error ? ctx->status->error : 198;
            rtCloseCodeFile(code_file);
        }
    }
    // A file this loader did not load is offered to the run-time's other loader when the request allows it
    // (state 5). Only then: a program this loader loaded has its entries published already.
    if (error != 0 && status->state == kRtStateOtherMayTry && rtEntry743(ctx, request) != 0) {
        if (record) discard_program(record);
        status->state = kRtStateLoadedByOther;
        status->error = 0;
        return 1;
    }
    if (error == 0) {
        record->announced = true;
        if (rtLoadNotifyHook) rtLoadNotifyHook(ctx, 512, record, nullptr, 0, 255, 0);
        rtEntry2071(ctx, record);
        request->result = &record->entry_area.matching->head;
        request->stream->ops->release(request->stream);
        request->stream = nullptr;
        return 1;
    }
    if (record) discard_program(record);
    if (error == -1) return 0;  // another kind of code file: the request is left as it was
    if (status->error == 0) status->error = error;
    status->state = kRtStateFailed;
    request->result = nullptr;
    return 0;
}
