// Fuzz target: arbitrary bytes as numeric text through the four entries and the general parser. The text is
// copied into a buffer of exactly its length, so that the address sanitizer sees any read past it; the result
// must be a status of the three defined bits, and a valid text must leave a proper decimal accumulator.
#include <cstdlib>
#include <vector>

#include "numlib/numlib.h"

namespace {

void check(const numlib::Acc& a, uint32_t status) {
    if (status & ~0xC1u) std::abort();
    if (status != 0) return;
    if (a.cond != 0) std::abort();
    if (a.exp == 0) {
        if ((a.type & numlib::kNegative) || a.d[0] | a.d[1] | a.d[2] | a.d[3] | a.d[4]) std::abort();
        return;
    }
    if ((a.d[4] >> 28) == 0) std::abort();  // normalised: a leading digit
    for (uint32_t w : a.d) {
        for (int k = 0; k < 8; ++k) {
            if (((w >> (4 * k)) & 0xF) > 9) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t options = data[0];
    std::vector<uint8_t> text(data + 1, data + size);
    numlib::WorkArea work{};
    uint8_t status = 0;
    numlib::Frame frame{&work, &status, nullptr, nullptr, nullptr, nullptr};
    const int len = int(text.size());
    using Entry = uint32_t (*)(const uint8_t*, int, numlib::Frame*);
    for (Entry e : {crtn_text_to_acc1, crtn_text_to_acc1_ebcdic, crtn_text_to_acc1_float,
                    crtn_text_to_acc1_float_ebcdic}) {
        check(work.acc1, e(text.data(), len, &frame));
    }
    check(work.acc2, crtn_parse_numeric_text(text.data(), len, &frame, &work.acc2, 1, options,
                                             crtn_text_symbols_ascii));
    return 0;
}
