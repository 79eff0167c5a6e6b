// Building the parts of trace records that front and network calls share.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "trace_context.h"

namespace zv::wirelog {

// The caller's buffer a front or network record is built in: more than any of them takes.
inline constexpr std::size_t kRecordClearBytes = 1024;
static_assert(kRecordClearBytes <= fmt::kRecordBufferSize);

// Fills the parts of the 46-byte common header that a call knows by itself (time, thread, the constant bytes,
// transport and code) into a cleared record.
inline void begin_header(uint8_t* r, unsigned code, unsigned transport) {
    using namespace fmt;
    put32(r + kTime, static_cast<uint32_t>(std::time(nullptr)));
    put32(r + kThreadId, current_thread_id());
    put8(r + kConst2, 2);
    put8(r + kConst0, 0);
    put8(r + kTransport, transport);
    put16(r + kCode, code);
}

// Puts the context's format, process and flags in a record's header (its number is given as it is queued). The
// caller holds its CallLock.
inline void stamp_record(const TraceContext& ctx, uint8_t* r) {
    using namespace fmt;
    put16(r + kFormat, ctx.format);
    put32(r + kProcessId, ctx.process_id);
    put16(r + kFlags, ctx.flags);
}

// Copies a text into a slot of `size` bytes: at most size - 1 characters and a terminator.
inline void copy_text(uint8_t* slot, std::size_t size, const char* text) {
    if (text == nullptr || size == 0) return;
    std::size_t n = strnlen(text, size - 1);
    std::memcpy(slot, text, n);
    slot[n] = 0;
}

}  // namespace zv::wirelog
