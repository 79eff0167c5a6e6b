// The numeric engine and the attribute-selected operations of the opcode loop.
//
// The engine serves the run-time's numeric requests on the two operand areas (docs/intermediate-code.md,
// section 11): a numeric item or literal of any kind is loaded into a decimal accumulator, and accumulator 1 is
// stored into an item of any kind, through the numeric library's display, binary and floating routines. The
// attribute-selected operations choose one library routine from the kinds, digit counts and scales the decode left
// in the operand areas (moves, compares, class tests, editing, conversions).
//
// Nothing here holds a lock or an object with a destructor: a raised error may leave by longjmp at any point.
#pragma once

#include "zolvm/execute.h"

#include <cstdint>

#include "numlib/numlib.h"

namespace zolvm {

// What a handler needs of the running loop.
struct NumericEnv {
    RtContext* ctx;
    Frame* f;
    LoadRecord* record;
    numlib::Frame nf;      // the thread's work area and the frame's status byte
    numlib::Host host;     // raising errors for the library
    const uint8_t** ip;    // the loop's instruction pointer (handlers that read more bytes advance it)
    const uint8_t* end;    // the end of the current segment's code
    int32_t* cond;         // the condition register
    uint32_t mode_bits;    // the mode bit stack
};

// Fills `e` for one instruction; false when the thread has no work area.
bool numeric_env(NumericEnv& e, RtContext* ctx, Frame* f, const uint8_t** ip, int32_t* cond, uint32_t mode_bits);

// Results of the handlers below: 0 done; kNumericRaised when an error has been raised already (a failed decode);
// any other value is the run-time error to raise, after which the run cannot go on.
inline constexpr int kNumericRaised = -1;

// ---- The engine (the run-time's numeric requests) ----

// Area -> accumulator 1 (`which` 1) or 2. 161 for a kind that holds no number this engine reads.
int numeric_load(const RtOperandArea& a, int which, numlib::Frame* nf);
// Accumulator 1 -> area, truncated to the item's digits and scale (rounded only when the accumulator carries the
// rounding mark).
int numeric_store(const RtOperandArea& a, numlib::Frame* nf);
// Non-zero when the area's content is not valid for its kind (display digits and signs, packed nibbles).
int numeric_invalid(const RtOperandArea& a);
// The integer part of the area's value (its 19 lowest digits), whatever its kind: binary of either byte order,
// display in every sign form, packed, floating point, with implied integer positions counted. 161 in *error for
// a kind that holds no number.
int64_t numeric_integer(const RtOperandArea& a, numlib::Frame* nf, int* error);

// ---- Opcode handlers ----

// 0x80-0x83, 0x88-0x95, 0x97, 0x9C-0x9F, 0xA6, 0xAF: the numeric engine and the accumulator routines. Moves,
// compares and arithmetic between two binary operands go through binary_op, everything else through decimal_op.
int numeric_op(NumericEnv& e, uint32_t opcode);
// The same through the decimal accumulators, whatever the operands.
int decimal_op(NumericEnv& e, uint32_t opcode);
// 0x80-0x83 and 0x88-0x8F between two binary items of up to 8 bytes and 0 to 18 decimal places (source area 1,
// target area 2), in integers, with decimal_op's result (the target's bytes, the condition into *cond), without
// the decimal accumulators. False, having done nothing, for other operands, for arithmetic while `size_checking`
// (the frame's size-error checking) is on and for a divisor of zero: decimal_op handles those.
bool binary_op(const RtOperandArea& source, const RtOperandArea& target, uint32_t opcode, bool size_checking,
               int32_t* cond);
// 0xA0, 0xA2, 0xA3, 0xA8, 0xA9, 0xAA, 0xAB, 0xB0-0xBF, 0xE6, 0xF0: routines chosen from the operands' attributes.
int attribute_op(NumericEnv& e, uint32_t opcode);
// 0xE6: the edited item of area 1 de-edited into accumulator 1 and stored into the numeric item of area 2; a
// failed de-editing raises 163 while the run-time's data check is on. *failed, when given, tells whether the
// de-editing failed.
int deedit_op(NumericEnv& e, int* failed = nullptr);
// 0xA7 sub-code 21: the two bytes at the instruction pointer, then the truncation of accumulator 1.
int truncate_op(NumericEnv& e);

}  // namespace zolvm
