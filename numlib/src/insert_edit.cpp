// Insertion editing: moves into alphanumeric-edited items, driven by the item's edit control string.
//
// Each control byte is an operation in its high nibble and a count minus one in its low nibble. An operation with
// an even number of one bits inserts its symbol (operation mod 4: space, "/", "?", "0") count times; any other
// copies count source bytes. A source that runs out is completed with spaces, or in the repeating forms read
// again from its first byte. The target receives exactly the positions the control string describes.
#include <cstring>

#include "numlib/numlib.h"

namespace {

constexpr uint8_t kAsciiSymbols[4] = {0x20, '/', '?', '0'};
constexpr uint8_t kEbcdicSymbols[4] = {0x40, 0x61, 0x6F, 0xF0};

void insert_edit(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, const uint8_t symbols[4],
                 bool repeat) {
    if (ls < 0) ls = 0;
    int si = 0;
    for (int c = 0; c < count; ++c) {
        const int op = control[c] >> 4;
        const int n = (control[c] & 0x0F) + 1;
        if (__builtin_popcount(unsigned(op)) % 2 == 0) {
            std::memset(dst, symbols[op & 3], size_t(n));
            dst += n;
            continue;
        }
        for (int k = 0; k < n; ++k) {
            if (si >= ls && repeat && ls > 0) si = 0;
            *dst++ = si < ls ? src[si++] : symbols[0];
        }
    }
}

}  // namespace

using numlib::Frame;

extern "C" {

void crtn_insert_edit_ascii(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame*) {
    insert_edit(control, src, dst, ls, count, kAsciiSymbols, false);
}
void crtn_insert_edit_ascii_n(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame*) {
    insert_edit(control, src, dst, ls, count, kAsciiSymbols, true);
}
void crtn_insert_edit_ebcdic(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame*) {
    insert_edit(control, src, dst, ls, count, kEbcdicSymbols, false);
}
void crtn_insert_edit_ebcdic_n(const uint8_t* control, const uint8_t* src, uint8_t* dst, int ls, int count, Frame*) {
    insert_edit(control, src, dst, ls, count, kEbcdicSymbols, true);
}

}  // extern "C"
