// Fuzz target: any source text is either assembled or refused with diagnostics, never a crash; whatever is
// assembled measures cleanly instruction by instruction.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "icasm/assembler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    std::string_view source(reinterpret_cast<const char*>(data), size);
    zv::icasm::AssembleResult r = zv::icasm::assemble(source);
    if (r.image.has_value() != r.errors.empty()) std::abort();
    if (!r.image) return 0;
    const zv::icasm::Image& image = *r.image;
    // Bytes given with "bytes" or "raw" may be anything; everything else measures exactly by the skip rules.
    if (source.find("bytes") != std::string_view::npos || source.find("raw") != std::string_view::npos) return 0;
    auto check = [&](std::span<const std::uint8_t> code, std::span<const std::uint32_t> starts) {
        for (std::size_t i = 0; i < starts.size(); ++i) {
            std::size_t end = i + 1 < starts.size() ? starts[i + 1] : code.size();
            auto len = zv::icasm::instruction_length(code, starts[i], image.form);
            if (!len || *len != end - starts[i]) std::abort();
        }
    };
    check(image.root_code, image.root_boundaries);
    for (const auto& s : image.segments) check(s.code, s.boundaries);
    return 0;
}
