// Fuzz target: arbitrary external floating-point items loaded into accumulator 1, then shown through arbitrary
// control strings and format codes by the number-to-text conversion and the edited store, and put to the size
// test. Items and targets are exactly as long as they are said to be, so the address sanitizer sees any byte
// touched outside them.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const size_t nitem = data[0] % 48, nctl = data[1] % 20;
    const int format = data[2];
    const uint32_t options = data[3];
    const int scale_word = data[4] % 41;
    data += 5;
    size -= 5;
    if (size < nitem + nctl) return 0;
    std::vector<uint8_t> item(data, data + nitem), control(data + nitem, data + nitem + nctl);
    numlib::WorkArea work{};
    uint8_t status = 0;
    numlib::Frame frame{&work, &status, nullptr, nullptr, nullptr, nullptr};
    crtn_load_extfloat_acc2(item.data(), int(nitem), &frame);
    crtn_load_extfloat_acc1(item.data(), int(nitem), &frame);
    crtn_store_extfloat_acc1(format, scale_word, &frame);
    const uint32_t word = uint32_t(nctl) | options << 8;
    std::vector<uint8_t> out(edited_width(control));
    crtn_number_to_text(control.data() + nctl, out.data() + out.size(), format, word, scale_word, &frame);
    crtn_number_to_text_ebcdic(control.data() + nctl, out.data() + out.size(), format, word, scale_word, &frame);
    crtn_store_extfloat_ascii(control.data(), out.data(), format, word, scale_word, &frame);
    // The same through a double accumulator.
    crtn_acc_to_double_1(&frame);
    crtn_store_extfloat_acc1(format, scale_word, &frame);
    crtn_store_extfloat_ebcdic(control.data(), out.data(), format, word, scale_word, &frame);
    // Insertion-edited stores: the target is what the control string writes.
    size_t iw = 0;
    for (uint8_t c : control) iw += size_t((c & 0x0F) + 1);
    std::vector<uint8_t> ins(iw);
    crtn_store_insert_edit_ascii(control.data(), ins.data(), format % 50, int(nctl), scale_word, &frame);
    return 0;
}
