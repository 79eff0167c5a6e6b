// Outside texts the library reads: a message text from a language file (its conversions drive the insert walk)
// and an option string. Whatever they hold, expansion stays within its bounds and parsing within its copy.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "first_failure.h"
#include "trace_context.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zv::wirelog;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const Insert inserts[] = {Insert(7), Insert("text"), Insert(static_cast<const char*>(nullptr)), Insert(-1)};
    const std::string out = expand_inserts(text, inserts);
    if (out.size() > kMaxText) __builtin_trap();
    (void)conversion_signature(text);
    const std::string line = build_failure_line(1, text.c_str(), text.c_str(), 1, out, 0);
    if (line.size() > kMaxText) __builtin_trap();

    OptionParser parser;
    uint16_t flags = 0;
    bool activate = false;
    parser.parse(text.c_str(), static_cast<int>(size % 3), flags, activate);
    if (parser.file_name(flags).size() >= kOptionCopy) __builtin_trap();
    return 0;
}
