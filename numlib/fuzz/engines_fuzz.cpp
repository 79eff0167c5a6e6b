// Fuzz target: two arbitrary accumulators (any type, condition, exponent and digit words, valid BCD or not), an
// operation and a mode word, through every engine and the conversions. Nothing may crash or read out of bounds;
// a decimal result from valid operands must be normalised and hold valid digits.
#include <cstring>

#include "numlib/engine.h"
#include "numlib/numlib.h"

namespace {

// A well-formed decimal: valid digits, and in the normalised form a leading digit exactly when non-zero.
bool well_formed(const numlib::Acc& a) {
    if ((a.type & 7) == 0) return true;
    const bool zero_digits = (a.d[0] | a.d[1] | a.d[2] | a.d[3] | a.d[4]) == 0;
    return a.exp == 0 ? zero_digits : (a.d[4] >> 28) != 0;
}

bool valid_bcd(const numlib::Acc& a) {
    for (uint32_t w : a.d) {
        for (int i = 0; i < 8; ++i) {
            if (((w >> (4 * i)) & 0xF) > 9) return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace numlib;
    if (size < 2 * sizeof(Acc) + 2) return 0;
    WorkArea work{};
    uint8_t status = 0;
    Frame frame{&work, &status, nullptr, nullptr, nullptr, nullptr};
    std::memcpy(&work.acc1, data, sizeof(Acc));
    std::memcpy(&work.acc2, data + sizeof(Acc), sizeof(Acc));
    const uint8_t op = data[2 * sizeof(Acc)];
    const uint32_t mode = data[2 * sizeof(Acc) + 1];
    const bool checkable = !is_double(work.acc1) && !is_double(work.acc2) && valid_bcd(work.acc1) &&
                           valid_bcd(work.acc2) && well_formed(work.acc1) && well_formed(work.acc2) &&
                           (mode & 7) != 0 && work.acc1.cond == 0 && work.acc2.cond == 0;
    switch (op % 12) {
        case 0:
            add_engine(work.acc1, work.acc2, mode);
            break;
        case 1:
            multiply_engine(work.acc1, work.acc2, mode);
            break;
        case 2:
            divide_engine(work.acc1, work.acc2, mode, int(mode % 41), 20 - int(op % 21));
            break;
        case 3:
            sqrt_engine(work.acc1, mode);
            break;
        case 4:
            power_engine(work.acc1, work.acc2, mode);
            break;
        case 5:
            crtn_acc1_save_round(int(op % 41), &frame);
            crtn_acc1_restore(&frame);
            break;
        case 6:
            crtn_acc1_truncate(int(mode % 41), int(op % 41), &frame);
            break;
        case 7:
            crtn_check_decimal_fit(int(op % 38), int(mode % 40), &frame);
            crtn_check_double_fit(&frame);
            crtn_check_float_fit(&frame);
            crtn_store_int(int(op % 12), int(mode % 40), &frame, op & 1);
            break;
        case 8: {
            Acc bf;
            to_binfloat(work.acc1, bf);
            Acc back{};
            binfloat_to_decimal(bf, back, 39);
            break;
        }
        case 9:
            crtn_acc_to_double_1(&frame);
            crtn_acc1_scale_up(int(mode) - 128, &frame);
            break;
        case 10: {
            uint8_t out[41];
            store_display(out + 40, int(op % 41), int(mode % 41), work.acc1, 0x30, op & 1);
            break;
        }
        default:
            multiply_engine(work.acc1, work.acc2, mode, Path::General);
            break;
    }
    if (checkable && op % 12 <= 3 && !is_double(work.acc1) && work.acc1.exp != 0 && work.acc1.cond == 0 &&
        (work.acc1.type & 7) != 0) {
        if ((work.acc1.d[4] >> 28) == 0 || !valid_bcd(work.acc1)) __builtin_trap();
    }
    return 0;
}
