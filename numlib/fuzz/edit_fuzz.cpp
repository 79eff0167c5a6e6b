// Fuzz target: arbitrary control strings, sources and control words through numeric and insertion editing, with
// targets exactly as wide as the control strings describe (so that the address sanitizer sees any byte written
// outside them), arbitrary operands through the compares and moves, and the double-byte editing and conversions.
#include <cstring>
#include <vector>

#include "numlib/numlib.h"

namespace {

size_t numedit_width(const std::vector<uint8_t>& control) {
    size_t w = 0;
    for (uint8_t c : control) {
        const int op = c >> 4, n = (c & 0x0F) + 1;
        w += op == 8 || op == 11 ? 2 : op == 10 || op == 12 || op == 15 ? 0 : op == 14 ? 1 : size_t(n);
    }
    return w;
}

size_t insert_width(const std::vector<uint8_t>& control) {
    size_t w = 0;
    for (uint8_t c : control) w += size_t((c & 0x0F) + 1);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    const size_t nctl = data[0] % 33, nsrc = data[1] % 41;
    const uint32_t options = data[2];
    const int limit = data[3] % 50;
    data += 4;
    size -= 4;
    if (size < nctl + nsrc) return 0;
    std::vector<uint8_t> control(data, data + nctl), source(data + nctl, data + nctl + nsrc);
    const uint8_t* rest = data + nctl + nsrc;
    const size_t nrest = size - nctl - nsrc;

    using Edit = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, uint32_t, int, numlib::Frame*);
    for (Edit e : {crtn_numedit_ascii, crtn_numedit_packed_ascii, crtn_numedit_ebcdic, crtn_numedit_packed_ebcdic}) {
        std::vector<uint8_t> out(numedit_width(control) + 1);
        e(control.data() + nctl, source.data() + nsrc, out.data() + out.size() - 1, int(nsrc),
          uint32_t(nctl) | options << 8, limit, nullptr);
    }
    using Insert = void (*)(const uint8_t*, const uint8_t*, uint8_t*, int, int, numlib::Frame*);
    for (Insert e :
         {crtn_insert_edit_ascii, crtn_insert_edit_ascii_n, crtn_insert_edit_ebcdic, crtn_insert_edit_ebcdic_n}) {
        std::vector<uint8_t> out(insert_width(control) + 1);
        e(control.data(), source.data(), out.data(), int(nsrc), int(nctl), nullptr);
    }
    // Double-byte insertion: two bytes for every character the control bytes of ops 0, 3, 8 and 9 give.
    size_t dw = 0;
    for (uint8_t c : control) {
        const int op = c >> 4;
        if (op == 0 || op == 3 || op == 8 || op == 9) dw += 2 * size_t(((c & 0x0F) + 2) / 2);
    }
    numlib::Host host{};
    host.lead_byte = [](const uint8_t* p, size_t left, int* flag) {
        if (p[0] < 0x81 || left < 2) return 0;
        *flag = p[0] & 1;
        return 1;
    };
    static uint8_t table[256][2];
    numlib::WorkArea work{};
    uint8_t status = 0;
    numlib::Frame frame{&work, &status, table, nullptr, nullptr, &host};
    for (Insert e : {crtn_insert_edit_dbcs_0, crtn_insert_edit_dbcs_1, crtn_insert_edit_dbcs_2,
                     crtn_insert_edit_dbcs_3}) {
        std::vector<uint8_t> out(dw);
        e(control.data(), source.data(), out.data(), int(nsrc), int(nctl), &frame);
    }
    // Compares and moves over the source and the rest, each at its own length.
    std::vector<uint8_t> other(rest, rest + nrest);
    const int la = int(nsrc), lb = int(nrest);
    crtn_compare(source.data(), other.data(), la, lb);
    crtn_compare_all_first(source.data(), other.data(), la, lb);
    crtn_compare_all_second(source.data(), other.data(), la, lb);
    crtn_compare_locale(source.data(), other.data(), la, lb, nullptr);
    crtn_compare_locale_all_field(source.data(), other.data(), la, lb, nullptr);
    crtn_compare_dbcs(source.data(), other.data(), la, lb, nullptr);
    std::vector<uint8_t> target(size_t(limit) + 1);
    crtn_move_left_ascii(source.data(), target.data(), la, limit);
    crtn_move_right_ebcdic(source.data(), target.data(), la, limit);
    crtn_move_repeat(source.data(), target.data(), la, limit);
    crtn_move_dbcs_right(source.data(), target.data(), la, limit, nullptr);
    std::vector<uint8_t> wide(static_cast<size_t>(limit));
    crtn_to_dbcs(source.data(), wide.data(), la, limit, &frame);
    crtn_to_dbcs_left(source.data(), wide.data(), la, limit, &frame);
    crtn_to_dbcs_right(source.data(), wide.data(), la, limit, &frame);
    return 0;
}
