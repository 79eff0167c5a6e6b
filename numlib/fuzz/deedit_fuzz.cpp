// Fuzz target: arbitrary control strings, control words and edited text through de-editing. The text is exactly as
// wide as the control string describes, so that the address sanitizer sees any byte read outside it; a failed read
// must leave the invalid condition and a zero accumulator.
#include <cstdlib>
#include <vector>

#include "numlib/numlib.h"

namespace {

size_t edited_width(const std::vector<uint8_t>& control) {
    size_t w = 0;
    for (uint8_t c : control) {
        const int op = c >> 4, n = (c & 0x0F) + 1;
        w += op == 8 || op == 11 ? 2 : op == 10 || op == 12 || op == 15 ? 0 : op == 14 ? 1 : size_t(n);
    }
    return w;
}

void check(const numlib::Acc& a, int r) {
    if (r != 0 && r != 1) std::abort();
    if (r == 1 && (a.cond != numlib::kCondInvalid || a.exp != 0)) std::abort();
    if (r == 0 && a.cond != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t nctl = data[0] % 20;
    const uint32_t options = data[1];
    const int scale_word = data[2] % 41;
    data += 3;
    size -= 3;
    if (size < nctl) return 0;
    std::vector<uint8_t> control(data, data + nctl);
    std::vector<uint8_t> text(edited_width(control));
    for (size_t i = 0; i < text.size(); ++i) text[i] = i + nctl < size ? data[nctl + i] : ' ';
    numlib::WorkArea work{};
    uint8_t status = 0;
    numlib::Frame frame{&work, &status, nullptr, nullptr, nullptr, nullptr};
    const uint32_t word = uint32_t(nctl) | options << 8;
    const uint8_t* ctl_end = control.data() + nctl;
    const uint8_t* text_end = text.data() + text.size();
    check(work.acc1, crtn_deedit_ascii_acc1(ctl_end, text_end, word, scale_word, &frame));
    check(work.acc1, crtn_deedit_ebcdic_acc1(ctl_end, text_end, word, scale_word, &frame));
    check(work.acc1, crtn_deedit_ascii(ctl_end, text_end, word, &frame));
    check(work.acc1, crtn_deedit_ebcdic(ctl_end, text_end, word, &frame));
    check(work.acc1, crtn_deedit_extfloat_ascii_acc1(control.data(), text.data(), word, &frame));
    check(work.acc2, crtn_deedit_extfloat_ebcdic_acc2(control.data(), text.data(), word, &frame));
    return 0;
}
