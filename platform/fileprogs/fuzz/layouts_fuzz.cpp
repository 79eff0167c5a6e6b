// Fuzz target: the record-layout text compiler and the loaded-image reader must refuse or accept any bytes
// without reading outside them or looping; what the compiler accepts must build an image the reader accepts,
// and choosing a record's layout in any accepted image stays inside the record.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "../src/layouts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zv::fileprogs;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<LayoutDef> layouts;
    std::string why;
    const std::vector<std::uint8_t> record(data, data + size);
    if (compile_layouts(text, layouts, why)) {
        std::vector<std::uint8_t> image;
        if (!build_image(layouts, image)) __builtin_trap();
        const auto loaded = read_image_bytes(image);
        if (!loaded || loaded->size() != layouts.size()) __builtin_trap();
        const Choice c = choose_layout(*loaded, record.data(), record.size());
        if (c.result == 0 && c.index >= loaded->size()) __builtin_trap();
    } else if (why.empty()) {
        __builtin_trap();  // every refusal says why
    }
    // The same bytes as a loaded image.
    if (const auto loaded = read_image_bytes(record)) {
        for (const auto& l : *loaded)
            for (const auto& f : l.fields)
                if (f.position == 0 || f.position - 1u + f.length > l.length) __builtin_trap();
        choose_layout(*loaded, record.data(), record.size());
    }
    return 0;
}
