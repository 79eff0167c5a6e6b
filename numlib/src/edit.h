// Pieces of numeric editing that the text conversions share.
#pragma once

#include <cstdint>

#include "numlib/numlib.h"

namespace numlib::detail {

// The symbol phase of numeric editing: the control bytes from the last to the first write the target from
// `dst_end` leftwards, taking digits from the right end of `digits` (`len` bytes, in the code set's zone).
// `state` holds the value's flags (0x10000 not zero, 0x20000 negative, 0x80000 exponent negative, 0x100000 and
// 0x200000 the out-of-range marks). A zero value under options 0x01 or 0x02 is blanked or starred instead.
void edit_symbols(const uint8_t* ctl_end, uint8_t* dst_end, uint32_t control_word, uint32_t state,
                  const uint8_t* digits, int len, Frame* f, bool ebcdic);

// The same, one control byte at a time, with no plan: what edit_symbols does where a plan does not apply, and the
// reference the plans are tested against.
void edit_symbols_stepwise(const uint8_t* ctl_end, uint8_t* dst_end, uint32_t control_word, uint32_t state,
                           const uint8_t* digits, int len, Frame* f, bool ebcdic);

}  // namespace numlib::detail
