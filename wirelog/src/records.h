// Building the parts of trace records that front and network calls share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "trace_context.h"

namespace zv::wirelog {

// Bytes of the record buffer cleared before each record: more than any front or network record takes.
inline constexpr std::size_t kRecordClearBytes = 1024;
static_assert(kRecordClearBytes <= fmt::kRecordBufferSize);

// Clears the record buffer and fills the 46-byte header common to every trace record (sequence, time, format,
// process, thread, flags, the constant bytes, transport and code); record_length becomes 46. The caller holds
// record_lock.
inline uint8_t* begin_record(TraceContext& ctx, unsigned code, unsigned transport) {
    using namespace fmt;
    uint8_t* r = ctx.record_buffer.data();
    // Only the part a record can reach needs clearing: the largest front and network records are far shorter
    // than the buffer (a test checks every layout against this bound).
    std::fill_n(ctx.record_buffer.begin(), kRecordClearBytes, 0);
    put32(r + kSequence, ++ctx.sequence);
    put32(r + kTime, static_cast<uint32_t>(std::time(nullptr)));
    put16(r + kFormat, ctx.format);
    put32(r + kProcessId, ctx.process_id);
    put32(r + kThreadId, current_thread_id());
    put16(r + kFlags, ctx.flags);
    put8(r + kConst2, 2);
    put8(r + kConst0, 0);
    put8(r + kTransport, transport);
    put16(r + kCode, code);
    ctx.record_length = kHeaderSize;
    return r;
}

// Copies a text into a slot of `size` bytes: at most size - 1 characters and a terminator.
inline void copy_text(uint8_t* slot, std::size_t size, const char* text) {
    if (text == nullptr || size == 0) return;
    std::size_t n = strnlen(text, size - 1);
    std::memcpy(slot, text, n);
    slot[n] = 0;
}

}  // namespace zv::wirelog
