// Front-call records and data records: one trace record per call of the API layer, and one data record for
// calls that move user data when option D is set.
#include <algorithm>
#include <cstring>

#include <base/secrets.h>

#include "records.h"
#include "wirelog/wirelog.h"

namespace zv::wirelog {
namespace {

// The block's words by the offset they had in the interface's 32-bit block.
struct WordMember {
    fmt::Word word;
    uint64_t hBt_WLK_front_block::*member;
};
constexpr WordMember kWords[] = {
    {fmt::W8, &hBt_WLK_front_block::w8},   {fmt::W16, &hBt_WLK_front_block::w16}, {fmt::W20, &hBt_WLK_front_block::w20},
    {fmt::W24, &hBt_WLK_front_block::w24}, {fmt::W28, &hBt_WLK_front_block::w28}, {fmt::W32, &hBt_WLK_front_block::w32},
    {fmt::W36, &hBt_WLK_front_block::w36}, {fmt::W40, &hBt_WLK_front_block::w40}, {fmt::W44, &hBt_WLK_front_block::w44},
    {fmt::W48, &hBt_WLK_front_block::w48},
};

uint64_t word(const hBt_WLK_front_block& b, fmt::Word w) {
    for (const WordMember& m : kWords)
        if (m.word == w) return b.*m.member;
    return 0;
}

// Appends the verb's fields at offset 46 and fills header words 32 to 44; returns the length of the fields.
// A verb without a layout gets none (the caller reports it).
uint16_t setup_front_params(const hBt_WLK_front_block& block, uint8_t* record) {
    using namespace fmt;
    const FrontLayout* layout = front_layout(block.verb);
    if (layout == nullptr) return 0;
    std::size_t at = kHeaderSize;
    for (const FrontField& f : layout->fields) {
        if (f.word == WNone) break;
        if (f.text) {
            const char* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(word(block, f.word)));
            copy_text(record + at, kTextSlot, text);
            base::mask_secrets_in_slot(reinterpret_cast<char*>(record + at), kTextSlot);
            at += kTextSlot;
        } else {
            put32(record + at, static_cast<uint32_t>(word(block, f.word)));
            at += 4;
        }
    }
    const std::size_t key_at[3] = {kKey1, kKey2, kKey3};
    for (int k = 0; k < 3; ++k)
        if (layout->keys[k] != WNone) put32(record + key_at[k], static_cast<uint32_t>(word(block, layout->keys[k])));
    const auto length = static_cast<uint16_t>(at - kHeaderSize);
    put16(record + kFieldsLength, length);
    return length;
}

// The user data a call moves, for its data record: its length as given (0 for a call that moves none).
uint32_t user_data_length(const hBt_WLK_front_block& block) {
    const bool ok_code = block.w40 == 0 || block.w40 == 2;
    if (block.w48 == 0 || !ok_code) return 0;
    switch (block.verb) {
        case 11:
        case 17:
            return static_cast<uint32_t>(block.w24);
        case 14:
        case 16:
        case 18:
        case 34:
            return static_cast<uint32_t>(block.w32);
        default:
            return 0;
    }
}

int trace_front(const hBt_WLK_front_block* block, int32_t* result) {
    auto refuse = [&](int rc) {
        if (result != nullptr) *result = 0;
        return rc;
    };
    TraceContext* ctx = get_trace_context();
    if (ctx == nullptr) return refuse(-6);
    if (block == nullptr) return refuse(-4);
    if (block->verb == '#' || block->verb == '$') {
        AllCallsLock calls;
        if (block->verb == '#') {
            set_active(*ctx, true);
            return 0;
        }
        if (!ctx->active) return refuse(-4);
        close_trace_files(ctx);
        set_active(*ctx, false);
        return 0;
    }
    if (!ctx->active) return refuse(-4);
    // The record is built in the caller's own buffer before the call takes its lock, which it holds to check the
    // context, number the record and queue it.
    uint8_t r[kRecordClearBytes] = {};
    begin_header(r, block->verb, block->transport);
    const bool request = (block->verb & 1) != 0;
    fmt::put8(r + fmt::kValue1, block->value1);
    fmt::put8(r + fmt::kValue2, block->value2);
    fmt::put8(r + fmt::kDirection, request ? 1 : 2);
    const auto length = static_cast<uint16_t>(fmt::kHeaderSize + setup_front_params(*block, r));
    CallLock lock;
    // The files open on the first record after '$' (or a failed start): that changes what every call reads, so
    // it is done under the lock of all calls, and the context is looked at again after it.
    for (;;) {
        if (!ctx->active) return refuse(-4);
        if ((request && !(ctx->flags & kRequests)) || (!request && !(ctx->flags & kReplies))) return refuse(-5);
        if (ctx->trace_handle != 0) break;
        lock.unlock();
        {
            AllCallsLock calls;
            if (ctx->active && ctx->trace_handle == 0 && open_trace_file(*ctx) == 0) return refuse(-2);
        }
        lock.lock();
    }
    if (fmt::front_layout(block->verb) == nullptr) report(__LINE__, 20008, {"setup_front_params"});
    stamp_record(*ctx, r);
    CallRecords call{r, length};
    // With option D a call that moves user data also gets a data record, numbered as its front record.
    uint8_t data_header[fmt::kDataHeaderSize] = {};
    const uint32_t data_length = (ctx->flags & kDataFile) && ctx->data_handle != 0 ? user_data_length(*block) : 0;
    if (data_length != 0) {
        fmt::put16(data_header + fmt::kDataType, 1);
        fmt::put32(data_header + fmt::kDataFullLength, data_length);
        call.data_header = data_header;
        call.data = reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(block->w48));
        call.data_length = static_cast<uint16_t>(std::min<uint64_t>(data_length, fmt::kDataMax));
    }
    bool data_lost = false;
    if (queue_call(*ctx, lock, call, data_lost) != 0)
        report(__LINE__, 20003, {"write_record()", "hBt_WLK_trace_front"});
    if (data_lost) report(__LINE__, 20003, {"write_record()", "write_data_trace"});
    return 0;
}

}  // namespace
}  // namespace zv::wirelog

WLK_API int hBt_WLK_trace_front(const hBt_WLK_front_block* block, const void*, int32_t* result) {
    try {
        return zv::wirelog::trace_front(block, result);
    } catch (...) {
        return 0;  // nothing may stop the caller
    }
}
