// The project's side of peers.sh: the loop of peers/numedit.cob through numeric editing. MOVE of an S9(9)V99
// display value to $$$,$$$,$$9.99CR, N times over a table of 64 values (odd ones negative); with "copy" the same
// loop copies the value to a plain item instead, the loop's own cost. Prints the last edited value, which must
// equal the peer's.
//
// Usage: numedit_loop N edit|copy
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "numlib/numlib.h"

namespace {

// $$$,$$$,$$9.99CR with a floating currency sign: ops 5 x 3, 7, 5 x 3, 7, 5 x 2, 4, 14, 4 x 2, 8.
constexpr uint8_t kControl[] = {0x52, 0x70, 0x52, 0x70, 0x51, 0x40, 0xE0, 0x41, 0x81};
constexpr uint32_t kWord = sizeof kControl | 0x08 << 8;
constexpr int kWidth = 16, kDigits = 11, kLimit = 10;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: numedit_loop N edit|copy\n");
        return 2;
    }
    const long n = std::atol(argv[1]);
    const bool copy = std::strcmp(argv[2], "copy") == 0;
    uint8_t src[64][kDigits];
    for (int k = 1; k <= 64; ++k) {
        // (k x 1234567891 + 987) mod 10^10, at two decimals: its digits are the item's.
        unsigned long long w = (static_cast<unsigned long long>(k) * 1234567891ull + 987) % 10000000000ull;
        for (int j = kDigits - 1; j >= 0; --j, w /= 10) src[k - 1][j] = uint8_t('0' + w % 10);
        if (k % 2 == 1) src[k - 1][kDigits - 1] |= 0x40;  // trailing embedded sign: negative
    }
    numlib::WorkArea work{};
    uint8_t status = 0;
    numlib::Frame frame{&work, &status, nullptr, nullptr, nullptr, nullptr};
    uint8_t out[kWidth], plain[kDigits];
    std::memset(out, ' ', sizeof out);
    int k = 0;
    for (long i = 0; i < n; ++i) {
        if (copy) {
            std::memcpy(plain, src[k], kDigits);
        } else {
            crtn_numedit_ascii(kControl + sizeof kControl, src[k] + kDigits, out + kWidth, kDigits, kWord, kLimit,
                               &frame);
        }
        asm volatile("" : : "r"(out), "r"(plain) : "memory");
        k = k == 63 ? 0 : k + 1;
    }
    if (copy) {
        crtn_numedit_ascii(kControl + sizeof kControl, plain + kDigits, out + kWidth, kDigits, kWord, kLimit,
                           &frame);
    }
    std::printf("%.*s\n", kWidth, reinterpret_cast<const char*>(out));
    return 0;
}
