// Feeds one input to the HTML reader and the property-list reader. Whatever a reader accepts must survive a
// write and a second read unchanged (the writer emits only what the reader accepts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "objrt/html.h"
#include "objrt/proplist.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    using namespace zv::objrt;
    if (auto page = html::parse(input); page.document) {
        const std::string once = html::serialize(*page.document);
        auto again = html::parse(once);
        if (!again.document || html::serialize(*again.document) != once) std::abort();
    }
    if (auto list = proplist::parse(input); list.list) {
        const std::string once = proplist::serialize(*list.list);
        auto again = proplist::parse(once);
        if (!again.list || proplist::serialize(*again.list) != once) std::abort();
    }
    return 0;
}
