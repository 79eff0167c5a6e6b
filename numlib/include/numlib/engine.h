// numlib engines: the routines behind the accumulator entries, on explicit accumulators.
//
// The entries of numlib.h work on the frame's accumulators; these take the accumulators and the mode word
// themselves, so that the power function, the size tests and the tests can drive them on values of their own.
// `Path::General` turns off the short-operand fast paths of multiplication and division; the results must be the
// same either way, which the tests check.
#pragma once

#include <cstdint>

#include "numlib/numlib.h"

namespace numlib {

enum class Path { Any, General };

// Decimal engines. `a` is the left operand and receives the result; `b` may be normalised in place.
int add_engine(Acc& a, Acc& b, uint32_t mode);
int multiply_engine(Acc& a, Acc& b, uint32_t mode, Path path = Path::Any);
// `q` quotient digits (0 = an integer quotient for an item of scale word `scale_word`).
int divide_engine(Acc& a, Acc& b, uint32_t mode, int q, int scale_word, Path path = Path::Any);
int sqrt_engine(Acc& a, uint32_t mode);
int power_engine(Acc& a, Acc& b, uint32_t mode);

// Brings a fixed-form decimal into the normalised form; a normalised value or a double is left as it is.
void normalize(Acc& a);
bool is_zero(const Acc& a);
// Rounds a decimal half away from zero at `places` decimal places. -1 when nothing changed, else 0.
int round_at(Acc& a, int places);

// Conversions between the decimal and the double form. A decimal beyond the largest double gives infinity and
// sets `*overflow`; a double becomes the shortest decimal that converts back to it.
double decimal_to_double(const Acc& a, bool* overflow = nullptr);
void double_to_decimal(Acc& a, double v);
void to_double_in_place(Acc& a);

// The decimal-exponent estimate for a biased binary exponent: D in the low 30 bits, the 2-bit code on top.
uint32_t decimal_exponent_estimate(uint32_t binary_exponent);

// The operand classifier of the power function (class bits: 0xFF8000 invalid, 0xF80 non-zero, 0x40 negative,
// 0x80 not an integer, 0x10000000 odd integer, 0x20000000 magnitude 1, 0x08 a double).
uint32_t classify_operand(const Acc& a);

// The binary floating form (kind 56): ten radix-2^14 digits in the digit words, 16-bit exponent biased 32767.
// Returns the biased binary exponent, or 0x8080FFFF (overflow) / 0x80400001 (underflow) when the value does not
// fit the 16-bit exponent; zero gives 0 and a zero record.
uint32_t to_binfloat(const Acc& in, Acc& out);
// Back into a decimal accumulator rounded at `digits` significant digits (at most 39), or into a double.
void binfloat_to_decimal(const Acc& in, Acc& out, int digits);
double binfloat_to_double(const Acc& in);

// The display store engine: `count` digits of `src` written with `zone` up to `end`, the digit of the place of
// scale word `scale_word` last; rounded first when `round` is set or `src` carries the rounding mark.
uint32_t store_display(uint8_t* end, int count, int scale_word, const Acc& src, uint8_t zone, bool round);

// The locale compare's threshold T (0, 1, 2, 32, 33 or 48), probed once per process and cached. After the
// process changes its collation locale, reset_locale_probe() makes the next compare probe again.
int locale_threshold();
void reset_locale_probe();

}  // namespace numlib
