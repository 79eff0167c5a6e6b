// The display and accept requests of running programs.
//
// Display text goes to the display stream (standard output unless set otherwise) exactly as given: the
// interpreter converts an EBCDIC program's bytes before it asks. Accept reads one line from the accept stream
// (standard input unless set otherwise). A lock keeps each request's bytes together when threads display at once.
#include "langrt/runtime.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

std::mutex g_io_lock;
FILE* g_display = nullptr;  // null: stdout
FILE* g_accept = nullptr;   // null: stdin

FILE* display_stream() {
    return g_display ? g_display : stdout;
}
FILE* accept_stream() {
    return g_accept ? g_accept : stdin;
}

int write_bytes(const void* address, uint32_t length) {
    if (length == 0) return 0;
    if (!address) return 1;
    std::lock_guard guard(g_io_lock);
    return std::fwrite(address, 1, length, display_stream()) == length ? 0 : 1;
}

}  // namespace

extern "C" {

LANGRT_API void langrt_set_display_stream(FILE* stream) {
    std::lock_guard guard(g_io_lock);
    g_display = stream;
}

LANGRT_API void langrt_set_accept_stream(FILE* stream) {
    std::lock_guard guard(g_io_lock);
    g_accept = stream;
}

LANGRT_API int rtEntry826(RtContext*, const void* address, uint32_t length) {
    return write_bytes(address, length);
}

LANGRT_API int rtEntry825(const void* address, uint32_t length) {
    return write_bytes(address, length);
}

LANGRT_API int rtEntry904(RtContext* ctx, void* address, int selector) {
    std::lock_guard guard(g_io_lock);
    if (selector == 0) {
        std::fputc('\n', display_stream());
        std::fflush(display_stream());
        return 0;
    }
    if (selector < 1 || selector > 255 || !address) return 1;
    auto* target = static_cast<char*>(address);
    const auto size = static_cast<size_t>(selector);
    // Padding is the running program's space character.
    const auto* program = ctx ? static_cast<const RtEntryHead*>(ctx->current_program) : nullptr;
    std::memset(target, program && program->space ? program->space : ' ', size);
    std::fflush(display_stream());  // a prompt shows before the program waits
    size_t n = 0;
    int c;
    while ((c = std::fgetc(accept_stream())) != EOF && c != '\n') {
        if (n < size) target[n] = static_cast<char>(c);
        ++n;  // the rest of a long line is read and dropped
    }
    if (n > 0 && n <= size && target[n - 1] == '\r') target[n - 1] = ' ';
    return 0;
}

LANGRT_API int rtEntry928(RtContext* ctx, void* address, int selector) {
    return rtEntry904(ctx, address, selector);
}

}  // extern "C"
