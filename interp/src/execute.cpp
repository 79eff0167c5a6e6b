// The opcode loop: fetch, skip or dispatch, and the handlers of the short form and of the long-form families
// (conditions, jumps, performs, indexing, calls, returns, display and accept). The numeric engine and the
// operations that choose a library routine from their operands' attributes are in numeric.cpp.
//
// The loop and everything it calls hold no lock and own no object with a destructor: a goback, an exit program
// or an error frame leaves it by longjmp to the run entry (entry.cpp). Every byte it reads is checked against the
// end of the current segment's code, every paragraph number against the paragraph table and every jump target
// against its segment; bad code ends the run with an error instead of running on into operand bytes.
#include "zolvm/execute.h"
#include "numeric.h"
#include "variant.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "langrt/langrt.h"
#include "numlib/numlib.h"

namespace zolvm {

// One row per opcode: the opcode, then what it is.
const uint16_t xe_opcode_desc_table[256] = {
    0x4002,  // 0x00 move, 1 byte, 1-byte references
    0x003F,  // 0x01 unused short-form operation
    0x003F,  // 0x02 unused short-form operation
    0x4002,  // 0x03 compare, 1 byte, 1-byte references
    0x4002,  // 0x04 add, 1 byte, 1-byte references
    0x4002,  // 0x05 subtract, 1 byte, 1-byte references
    0x4002,  // 0x06 multiply, 1 byte, 1-byte references
    0x4002,  // 0x07 divide, 1 byte, 1-byte references
    0x4002,  // 0x08 move, 2 bytes, 1-byte references
    0x003F,  // 0x09 unused short-form operation
    0x003F,  // 0x0A unused short-form operation
    0x4002,  // 0x0B compare, 2 bytes, 1-byte references
    0x4002,  // 0x0C add, 2 bytes, 1-byte references
    0x4002,  // 0x0D subtract, 2 bytes, 1-byte references
    0x4002,  // 0x0E multiply, 2 bytes, 1-byte references
    0x4002,  // 0x0F divide, 2 bytes, 1-byte references
    0x4002,  // 0x10 move, 4 bytes, 1-byte references
    0x003F,  // 0x11 unused short-form operation
    0x003F,  // 0x12 unused short-form operation
    0x4002,  // 0x13 compare, 4 bytes, 1-byte references
    0x4002,  // 0x14 add, 4 bytes, 1-byte references
    0x4002,  // 0x15 subtract, 4 bytes, 1-byte references
    0x4002,  // 0x16 multiply, 4 bytes, 1-byte references
    0x4002,  // 0x17 divide, 4 bytes, 1-byte references
    0x4003,  // 0x18 move, widths byte, 1-byte references
    0x003F,  // 0x19 unused short-form operation
    0x003F,  // 0x1A unused short-form operation
    0x4003,  // 0x1B compare, widths byte, 1-byte references
    0x4003,  // 0x1C add, widths byte, 1-byte references
    0x4003,  // 0x1D subtract, widths byte, 1-byte references
    0x4003,  // 0x1E multiply, widths byte, 1-byte references
    0x4003,  // 0x1F divide, widths byte, 1-byte references
    0x4004,  // 0x20 move, 1 byte, 2-byte references
    0x003F,  // 0x21 unused short-form operation
    0x003F,  // 0x22 unused short-form operation
    0x4004,  // 0x23 compare, 1 byte, 2-byte references
    0x4004,  // 0x24 add, 1 byte, 2-byte references
    0x4004,  // 0x25 subtract, 1 byte, 2-byte references
    0x4004,  // 0x26 multiply, 1 byte, 2-byte references
    0x4004,  // 0x27 divide, 1 byte, 2-byte references
    0x4004,  // 0x28 move, 2 bytes, 2-byte references
    0x003F,  // 0x29 unused short-form operation
    0x003F,  // 0x2A unused short-form operation
    0x4004,  // 0x2B compare, 2 bytes, 2-byte references
    0x4004,  // 0x2C add, 2 bytes, 2-byte references
    0x4004,  // 0x2D subtract, 2 bytes, 2-byte references
    0x4004,  // 0x2E multiply, 2 bytes, 2-byte references
    0x4004,  // 0x2F divide, 2 bytes, 2-byte references
    0x4004,  // 0x30 move, 4 bytes, 2-byte references
    0x003F,  // 0x31 unused short-form operation
    0x003F,  // 0x32 unused short-form operation
    0x4004,  // 0x33 compare, 4 bytes, 2-byte references
    0x4004,  // 0x34 add, 4 bytes, 2-byte references
    0x4004,  // 0x35 subtract, 4 bytes, 2-byte references
    0x4004,  // 0x36 multiply, 4 bytes, 2-byte references
    0x4004,  // 0x37 divide, 4 bytes, 2-byte references
    0x4005,  // 0x38 move, widths byte, 2-byte references
    0x003F,  // 0x39 unused short-form operation
    0x003F,  // 0x3A unused short-form operation
    0x4005,  // 0x3B compare, widths byte, 2-byte references
    0x4005,  // 0x3C add, widths byte, 2-byte references
    0x4005,  // 0x3D subtract, widths byte, 2-byte references
    0x4005,  // 0x3E multiply, widths byte, 2-byte references
    0x4005,  // 0x3F divide, widths byte, 2-byte references
    0x4002,  // 0x40 move, 1 byte, 1-byte references, immediate source
    0x003F,  // 0x41 unused short-form operation
    0x003F,  // 0x42 unused short-form operation
    0x4002,  // 0x43 compare, 1 byte, 1-byte references, immediate source
    0x4002,  // 0x44 add, 1 byte, 1-byte references, immediate source
    0x4002,  // 0x45 subtract, 1 byte, 1-byte references, immediate source
    0x4002,  // 0x46 multiply, 1 byte, 1-byte references, immediate source
    0x4002,  // 0x47 divide, 1 byte, 1-byte references, immediate source
    0x4003,  // 0x48 move, 2 bytes, 1-byte references, immediate source
    0x003F,  // 0x49 unused short-form operation
    0x003F,  // 0x4A unused short-form operation
    0x4003,  // 0x4B compare, 2 bytes, 1-byte references, immediate source
    0x4003,  // 0x4C add, 2 bytes, 1-byte references, immediate source
    0x4003,  // 0x4D subtract, 2 bytes, 1-byte references, immediate source
    0x4003,  // 0x4E multiply, 2 bytes, 1-byte references, immediate source
    0x4003,  // 0x4F divide, 2 bytes, 1-byte references, immediate source
    0x4005,  // 0x50 move, 4 bytes, 1-byte references, immediate source
    0x003F,  // 0x51 unused short-form operation
    0x003F,  // 0x52 unused short-form operation
    0x4005,  // 0x53 compare, 4 bytes, 1-byte references, immediate source
    0x4005,  // 0x54 add, 4 bytes, 1-byte references, immediate source
    0x4005,  // 0x55 subtract, 4 bytes, 1-byte references, immediate source
    0x4005,  // 0x56 multiply, 4 bytes, 1-byte references, immediate source
    0x4005,  // 0x57 divide, 4 bytes, 1-byte references, immediate source
    0x0000,  // 0x58 move, widths byte, 1-byte references, immediate source
    0x003F,  // 0x59 unused short-form operation
    0x003F,  // 0x5A unused short-form operation
    0x0000,  // 0x5B compare, widths byte, 1-byte references, immediate source
    0x0000,  // 0x5C add, widths byte, 1-byte references, immediate source
    0x0000,  // 0x5D subtract, widths byte, 1-byte references, immediate source
    0x0000,  // 0x5E multiply, widths byte, 1-byte references, immediate source
    0x0000,  // 0x5F divide, widths byte, 1-byte references, immediate source
    0x4003,  // 0x60 move, 1 byte, 2-byte references, immediate source
    0x003F,  // 0x61 unused short-form operation
    0x003F,  // 0x62 unused short-form operation
    0x4003,  // 0x63 compare, 1 byte, 2-byte references, immediate source
    0x4003,  // 0x64 add, 1 byte, 2-byte references, immediate source
    0x4003,  // 0x65 subtract, 1 byte, 2-byte references, immediate source
    0x4003,  // 0x66 multiply, 1 byte, 2-byte references, immediate source
    0x4003,  // 0x67 divide, 1 byte, 2-byte references, immediate source
    0x4004,  // 0x68 move, 2 bytes, 2-byte references, immediate source
    0x003F,  // 0x69 unused short-form operation
    0x003F,  // 0x6A unused short-form operation
    0x4004,  // 0x6B compare, 2 bytes, 2-byte references, immediate source
    0x4004,  // 0x6C add, 2 bytes, 2-byte references, immediate source
    0x4004,  // 0x6D subtract, 2 bytes, 2-byte references, immediate source
    0x4004,  // 0x6E multiply, 2 bytes, 2-byte references, immediate source
    0x4004,  // 0x6F divide, 2 bytes, 2-byte references, immediate source
    0x4006,  // 0x70 move, 4 bytes, 2-byte references, immediate source
    0x003F,  // 0x71 unused short-form operation
    0x003F,  // 0x72 unused short-form operation
    0x4006,  // 0x73 compare, 4 bytes, 2-byte references, immediate source
    0x4006,  // 0x74 add, 4 bytes, 2-byte references, immediate source
    0x4006,  // 0x75 subtract, 4 bytes, 2-byte references, immediate source
    0x4006,  // 0x76 multiply, 4 bytes, 2-byte references, immediate source
    0x4006,  // 0x77 divide, 4 bytes, 2-byte references, immediate source
    0x0001,  // 0x78 move, widths byte, 2-byte references, immediate source
    0x003F,  // 0x79 unused short-form operation
    0x003F,  // 0x7A unused short-form operation
    0x0001,  // 0x7B compare, widths byte, 2-byte references, immediate source
    0x0001,  // 0x7C add, widths byte, 2-byte references, immediate source
    0x0001,  // 0x7D subtract, widths byte, 2-byte references, immediate source
    0x0001,  // 0x7E multiply, widths byte, 2-byte references, immediate source
    0x0001,  // 0x7F divide, widths byte, 2-byte references, immediate source
    0x8B19,  // 0x80 move numeric literal to numeric item
    0x8B39,  // 0x81 compare numeric literal with numeric item
    0xA919,  // 0x82 move numeric item to numeric item
    0xA939,  // 0x83 compare numeric items
    0x0003,  // 0x84 store index into index cell 1
    0x0003,  // 0x85 store index into index cell 2
    0x0003,  // 0x86 range check of index 1
    0x0003,  // 0x87 range check of index 2
    0xE979,  // 0x88 add numeric items
    0xE979,  // 0x89 subtract numeric items
    0xE979,  // 0x8A multiply numeric items
    0xE979,  // 0x8B divide numeric items
    0xCB79,  // 0x8C add numeric literal
    0xCB79,  // 0x8D subtract numeric literal
    0xCB79,  // 0x8E multiply by numeric literal
    0xCB79,  // 0x8F divide by numeric literal
    0xE940,  // 0x90 load item into accumulator 2
    0xCB40,  // 0x91 load literal into accumulator 2
    0xC079,  // 0x92 load item into accumulator 1
    0xCB40,  // 0x93 load literal into accumulator 1
    0xC059,  // 0x94 store accumulator 1
    0xC059,  // 0x95 store accumulator 1 rounded
    0x4000,  // 0x96 exchange index fields
    0x4000,  // 0x97 swap accumulators
    0x0002,  // 0x98 index 1 by numeric item times size
    0x0003,  // 0x99 add to index 1
    0x0002,  // 0x9A index 2 by numeric item times size
    0x0003,  // 0x9B add to index 2
    0x4000,  // 0x9C accumulator add
    0x4000,  // 0x9D accumulator subtract
    0x4000,  // 0x9E accumulator multiply
    0x4000,  // 0x9F accumulator divide
    0x8818,  // 0xA0 alphanumeric move
    0x0004,  // 0xA1 subscript by binary item
    0x8818,  // 0xA2 alphanumeric move, right-justified
    0x8818,  // 0xA3 alphanumeric compare
    0x4000,  // 0xA4 push accumulator 1
    0x4000,  // 0xA5 pop accumulator 1
    0x4000,  // 0xA6 negate accumulator 1
    0x0005,  // 0xA7 sub-operations 0-22
    0x8800,  // 0xA8 numeric class test
    0x8800,  // 0xA9 upper-case class test
    0x8900,  // 0xAA run-time content check
    0x0006,  // 0xAB class test by class byte
    0x4002,  // 0xAC address into address cell 1
    0x4002,  // 0xAD address into address cell 2
    0x4000,  // 0xAE stop run with the return code
    0x4000,  // 0xAF accumulator power
    0xA918,  // 0xB0 numeric item to alphanumeric item
    0x8B18,  // 0xB1 numeric literal to alphanumeric item
    0xA91A,  // 0xB2 numeric item to edited item
    0x8B1A,  // 0xB3 numeric literal to edited item
    0xA819,  // 0xB4 alphanumeric to numeric item
    0xC05A,  // 0xB5 accumulator 1 to numeric-edited item
    0x881A,  // 0xB6 alphanumeric to edited item
    0xC05A,  // 0xB7 accumulator 1 to numeric-edited item, rounded
    0x801A,  // 0xB8 re-edit an edited item
    0x8819,  // 0xB9 alphanumeric to numeric item
    0x8818,  // 0xBA double-byte conversion
    0x881A,  // 0xBB double-byte insertion editing
    0x8818,  // 0xBC double-byte compare
    0x8818,  // 0xBD double-byte move, right-justified
    0x881A,  // 0xBE double-byte editing
    0x8818,  // 0xBF double-byte move
    0x0007,  // 0xC0 end of conditional block
    0x0008,  // 0xC1 else
    0x0009,  // 0xC2 if condition > 0
    0x0009,  // 0xC3 if condition <= 0
    0x0009,  // 0xC4 if condition = 0
    0x0009,  // 0xC5 if condition != 0
    0x0009,  // 0xC6 if condition < 0
    0x0009,  // 0xC7 if condition >= 0
    0x4000,  // 0xC8 no operation
    0x003F,  // 0xC9 unused
    0x000A,  // 0xCA open inner block
    0x000B,  // 0xCB close inner block
    0x000C,  // 0xCC skip inner block
    0x000D,  // 0xCD end skipped inner block
    0x000E,  // 0xCE cancel by name
    0x003F,  // 0xCF unused
    0x4002,  // 0xD0 perform paragraph
    0x4004,  // 0xD1 perform range
    0x4002,  // 0xD2 go to paragraph
    0x000F,  // 0xD3 go to depending on a byte
    0x0010,  // 0xD4 call by name
    0x4000,  // 0xD5 exit program
    0x0011,  // 0xD6 go to depending on a numeric item
    0x0012,  // 0xD7 call numbered routine
    0x003F,  // 0xD8 paragraph boundary (runs; never skipped)
    0x003F,  // 0xD9 perform exit naming a paragraph (runs; never skipped)
    0x4003,  // 0xDA reserved, three bytes (raises 161)
    0x4003,  // 0xDB reserved, three bytes (raises 161)
    0x4003,  // 0xDC reserved, three bytes (raises 161)
    0x4003,  // 0xDD reserved, three bytes (raises 161)
    0x4003,  // 0xDE reserved, three bytes (raises 161)
    0x4003,  // 0xDF reserved, three bytes (raises 161)
    0x4000,  // 0xE0 no operation
    0x4000,  // 0xE1 no operation
    0x4000,  // 0xE2 no operation
    0x4000,  // 0xE3 no operation
    0x0013,  // 0xE4 call-frame step
    0x0014,  // 0xE5 return and exit sub-operations
    0x8A19,  // 0xE6 de-edit into numeric item
    0x4000,  // 0xE7 no operation
    0x4000,  // 0xE8 no operation
    0x4000,  // 0xE9 no operation
    0x4000,  // 0xEA no operation
    0x4000,  // 0xEB no operation
    0x4000,  // 0xEC no operation
    0x4000,  // 0xED no operation
    0x4000,  // 0xEE no operation
    0x4000,  // 0xEF no operation
    0x0016,  // 0xF0 floating-point sub-operations
    0x003F,  // 0xF1 unused
    0x003F,  // 0xF2 unused
    0x003F,  // 0xF3 unused
    0x003F,  // 0xF4 unused
    0x003F,  // 0xF5 unused
    0x003F,  // 0xF6 unused
    0x003F,  // 0xF7 unused
    0x0006,  // 0xF8 entry switch request
    0x003F,  // 0xF9 unused
    0x4003,  // 0xFA accept, end of display line
    0x0015,  // 0xFB display literal text
    0x000E,  // 0xFC display an item
    0x4002,  // 0xFD relative jump
    0x4002,  // 0xFE go to within the segment
    0x4000,  // 0xFF reserved (raises 161)
};

namespace {

constexpr int kBadCode = 161;
constexpr int kParamTooLong = 103;
constexpr int kStackFull = 154;
constexpr int kIndexRange = 153;
constexpr int kDivideByZero = 48;
constexpr int kNoTarget = 198;
constexpr int kFrameNameTooLong = 188;  // internal: a frame call's target name longer than its buffer
constexpr int kFrameFlags = 82;         // a call frame's flags beyond those a frame has
constexpr uint32_t kMaxFrameFlags = 0x3FF;
constexpr int kRangeError = 203;
constexpr uint32_t kGroupHeader = 0xFFFFFFFFu;
constexpr uint32_t kWalkReturn = 0x100000;  // option bit 20
constexpr uint32_t kWalkEnd = 0x200000;     // option bit 21
constexpr uint32_t kDivideCheck = 0x1000000;
constexpr uint32_t kIndexCheck = 0x2000000;
constexpr uint32_t kNoCheckMove = 0x4000000;
constexpr uint32_t kNoCheckCompare = 0x8000000;

uint64_t load_be(const uint8_t* p, uint32_t n) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}
void store_be(uint8_t* p, uint32_t n, uint64_t v) {
    for (uint32_t i = n; i-- > 0;) {
        p[i] = static_cast<uint8_t>(v);
        v >>= 8;
    }
}
// The short form's big-endian operands of width class 0, 1 or 2 (1, 2 or 4 bytes); a store keeps the low bytes.
uint64_t load_width(const uint8_t* p, uint32_t width_class) {
    if (width_class == 0) return p[0];
    if (width_class == 1) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return __builtin_bswap16(v);
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return __builtin_bswap32(v);
}
void store_width(uint8_t* p, uint32_t width_class, uint64_t value) {
    if (width_class == 0) {
        p[0] = static_cast<uint8_t>(value);
    } else if (width_class == 1) {
        const uint16_t v = __builtin_bswap16(static_cast<uint16_t>(value));
        std::memcpy(p, &v, 2);
    } else {
        const uint32_t v = __builtin_bswap32(static_cast<uint32_t>(value));
        std::memcpy(p, &v, 4);
    }
}
uint32_t word_at(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
void put_word(uint8_t* p, uint32_t v) {
    std::memcpy(p, &v, 4);
}
uint64_t width_mask(uint32_t bytes) {
    return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * bytes)) - 1;
}

// One operand site's decode, kept for the rest of the activation of the loop. A short-form instruction keeps its
// two addresses (the source may be an immediate in the code); a long-form operand keeps the operand area its
// descriptor gave. The site is the instruction's opcode (short form) or the operand's descriptor (long form), in
// the code of `segment`: an overlay segment's code lies in the run's copy, which holds another segment's code once
// the run moves there.
struct SiteEntry {
    const uint8_t* site;  // null: empty
    const uint8_t* next;  // the code position after the instruction or the operand
    int32_t segment;
    uint32_t control;  // the decode control word, or kShortFormSite
    union {
        struct {
            const uint8_t* src;
            uint8_t* dst;
        } pair;
        RtOperandArea area;
    };
};
inline constexpr uint32_t kSites = 64;      // a power of two
inline constexpr uint32_t kSitesKept = 48;  // at most this many in use, so that a search meets an empty slot soon
inline constexpr uint32_t kShortFormSite = ~0u;

// The state of one activation of the loop.
struct Loop {
    RtContext* ctx;
    RtInterpBlock* ib;  // the context's interpreter block
    Frame* f;
    LoadRecord* record;
    const uint8_t* ip;
    SkipState skip;
    int32_t cond;
    uint32_t mode_bits;
    // The local request block: the returning item noted for the next frame call (0xE5 sub-codes 4, 9, 16-18).
    uint8_t* returning;
    uint32_t returning_length;
    uint8_t request_flags;  // 0x80 the call's value goes to the returning item; 0x04 / 0x08 a 4- / 8-byte float
    // The parameter slots of the request block (0xE5 sub-codes 0, 10-12): the parameter of the frame being built
    // that the next slot fills (-1: no slots attached), and whether sub-code 10 has counted it.
    int32_t slot;
    bool slot_counted;
    void* args[kBuiltinParams];
    // Operands kept per instruction site (see "Operands kept per site" below). Off while a step filter or the
    // debugger's hook runs, since either may change the code or the run's position under the loop.
    bool keep_sites;
    uint32_t sites_kept;
    SiteEntry sites[kSites];
};

constexpr uint8_t kReturningItem = 0x80;

[[noreturn]] void end_run(Frame* f, int32_t value) {
    f->exit_value = value;
    longjmp(f->run_jmp, 1);
}

// An error after which the code cannot be trusted to go on: when the error hook returns, the run ends with it.
[[noreturn]] void fail(Loop& L, int error) {
    L.f->saved_ip = L.ip;
    hBt_execerr(error);
    end_run(L.f, error);
}

// An error the run-time has raised already (it returned under the return policy): the run ends with it.
[[noreturn]] void failed(Loop& L) {
    const int error = langrt_last_error();
    end_run(L.f, error ? error : kBadCode);
}

// ---- A debugger query's code window ----
//
// A debugger query may have its code read a window at a time (LoadRecord::query_window). The frame then points
// at the window: code_base is its first byte, code_origin that byte's offset in the query's code and code_end its
// end, so code inside the window runs as any other. The loop moves the window only where it needs code outside:
// - before an instruction that starts within kCodeWindowMargin of the window's end (at or beyond fetch_end, one
//   compare per instruction), so that every instruction whose length the format bounds lies wholly inside;
// - at a jump, a return or a long jump to a position outside it;
// - for the two instructions whose length only a count of their own bounds (0xFB's text, 0xD6's table), run
//   (need) or skipped, once what they decoded before the count has been used.

// The current code's window, or null when the code is held whole.
CodeWindow* code_window(const Loop& L) {
    return L.f->segment == kQuerySegment ? L.record->query_window : nullptr;
}

// The position's offset in the current segment's code.
uint64_t code_offset(const Loop& L) {
    return L.f->code_origin + static_cast<uint64_t>(L.ip - L.f->code_base);
}

// Points the frame at the window.
void use_window(Frame* f, const CodeWindow& w) {
    f->code_base = w.bytes;
    f->code_end = w.bytes + w.length;
    f->code_origin = w.origin;
    const bool last = uint64_t{w.origin} + w.length >= w.size || w.length <= kCodeWindowMargin;
    f->fetch_end = last ? f->code_end : f->code_end - kCodeWindowMargin;
}

// Moves the window to hold `length` bytes of the code from offset `at` on, and continues at `at`.
void move_window(Loop& L, CodeWindow* w, uint64_t at, uint64_t length) {
    if (const int error = w->fetch(w, static_cast<uint32_t>(at), static_cast<uint32_t>(length))) fail(L, error);
    use_window(L.f, *w);
    L.ip = L.f->code_base + (at - w->origin);
    L.f->saved_ip = L.ip;
}

// An instruction starts at or beyond fetch_end: the window moves to it unless it reaches the code's end.
[[gnu::noinline]] void next_window(Loop& L) {
    CodeWindow* w = code_window(L);
    if (!w) {
        L.f->fetch_end = reinterpret_cast<const uint8_t*>(UINTPTR_MAX);
        return;
    }
    use_window(L.f, *w);
    if (L.ip >= L.f->fetch_end && code_offset(L) < w->size) move_window(L, w, code_offset(L), kCodeWindowMargin);
}

// n bytes of code at the position that lie beyond the code held: a query's window moves to hold them; any other
// shortfall is bad code.
[[gnu::noinline]] void need_beyond(Loop& L, size_t n) {
    CodeWindow* w = code_window(L);
    if (!w || L.ip > L.f->code_end || code_offset(L) + n > w->size) fail(L, kBadCode);
    move_window(L, w, code_offset(L), n);
}

// The skip scanner could not step over the instruction at the position (the skip state before it was `before`).
// When it is 0xFB or 0xD6 and the query's code goes on past the window, the window moves to it, twice as long
// each time, until it holds it; anything else is bad code. Where the instruction ends.
[[gnu::noinline]] const uint8_t* skip_beyond(Loop& L, const SkipState& before) {
    CodeWindow* w = code_window(L);
    if (!w || L.ip >= L.f->code_end || (*L.ip != 0xFB && *L.ip != 0xD6)) fail(L, kBadCode);
    for (;;) {
        const uint64_t at = code_offset(L);
        const uint64_t held = static_cast<uint64_t>(L.f->code_end - L.ip);
        if (at + held >= w->size) fail(L, kBadCode);
        move_window(L, w, at, std::min<uint64_t>(2 * held, w->size - at));
        L.skip = before;
        Cursor c{L.ip, L.f->code_end};
        if (skip_instruction(c, L.record, L.skip) == 0) return c.p;
    }
}

// Continues at offset `at` of the current segment's code, which must lie inside it.
void jump_to(Loop& L, int64_t at) {
    Frame* f = L.f;
    const int64_t in_window = at - f->code_origin;
    if (in_window >= 0 && in_window < f->code_end - f->code_base) {
        L.ip = f->code_base + in_window;
        return;
    }
    CodeWindow* w = code_window(L);
    if (!w || at < 0 || at >= w->size) fail(L, kBadCode);
    move_window(L, w, static_cast<uint64_t>(at), kCodeWindowMargin);
}

void need(Loop& L, size_t n) {
    if (L.ip > L.f->code_end || static_cast<size_t>(L.f->code_end - L.ip) < n) need_beyond(L, n);
}
uint32_t next_byte(Loop& L) {
    need(L, 1);
    return *L.ip++;
}
uint32_t next_be16(Loop& L) {
    need(L, 2);
    const uint32_t v = (uint32_t{L.ip[0]} << 8) | L.ip[1];
    L.ip += 2;
    return v;
}
int32_t next_count(Loop& L) {
    Cursor c{L.ip, L.f->code_end};
    int32_t v;
    if (!read_count(c, &v)) fail(L, kBadCode);
    L.ip = c.p;
    return v;
}

// The address of reference `ref` moved by `offset` (signed), with `width` bytes that must lie inside the area the
// reference names.
uint8_t* resolve_ref(Loop& L, uint32_t ref, uint32_t mode, uint32_t width, uint32_t offset = 0) {
    int error = 0;
    const uint8_t* end = nullptr;
    auto* a = static_cast<uint8_t*>(resolve_reference(L.record, &L.f->activation, ref, offset, mode, &error, &end));
    if (!error && !a) error = kRangeError;
    if (!error && end && (a > end || width > static_cast<size_t>(end - a))) error = kRangeError;
    if (error) fail(L, error);
    return a;
}

// Reads a one- or two-byte reference (resolver bit 0x20) and resolves it. *fixed, when given, is cleared when
// the reference may give another address later in the run (see fixed_reference).
uint8_t* operand_at(Loop& L, uint32_t mode, uint32_t width, bool* fixed = nullptr) {
    uint32_t ref;
    if (mode & res::kTwoByteRef) {
        ref = next_be16(L);
    } else {
        ref = next_byte(L);
        if (ref == 255) ref = kRefNone;
    }
    if (fixed && !fixed_reference(L.record, ref)) *fixed = false;
    return resolve_ref(L, ref, mode, width);
}

// ---- Operands kept per site ----
//
// A loop turn decodes the same operands as the last one: each site's decode is kept in a small table of the
// activation, keyed by its code position and segment, and a kept site is used as it stands. What is kept is
// exactly what the decode would give again:
// - the code of a site does not change during a run: segment 0's is the program's main image, an overlay's the
//   run's own copy of that segment (the segment number is part of the key, as the copy is refilled when the run
//   moves to another overlay); a debugger may change code, so nothing is kept while its hook or a step filter runs;
// - an operand is kept only when its address is the same every time: not through an address cell (a based
//   item, whose cell the program may change), not moved by an index field (a subscript or index register: an
//   operand area with a pending index is decoded afresh and never kept) and not sized by the current parameter.
//   Everything else resolves into an area that lives as long as the loaded program (the working, shared and
//   second data areas, created once) or into the caller's items (a parameter, fixed for the run); a running
//   program is never cancelled, and a cancelled and reloaded one starts a new run with an empty table.
// The table lives in the activation (on the stack), so nothing of it outlives the run or crosses threads.

// Empties the table (when a step filter or the debugger's hook starts running, and when it is full).
void forget_sites(Loop& L) {
    for (SiteEntry& e : L.sites) e.site = nullptr;
    L.sites_kept = 0;
}

// The slot of `site` (open addressing: from the site's hashed slot on to the first that holds it or is empty).
SiteEntry& site_slot(Loop& L, const uint8_t* site) {
    auto i = static_cast<uint32_t>((static_cast<uint32_t>(reinterpret_cast<uintptr_t>(site)) * 0x9E3779B1u) >> 26);
    while (L.sites[i].site && L.sites[i].site != site) i = (i + 1) & (kSites - 1);
    return L.sites[i];
}

bool is_kept(const Loop& L, const SiteEntry& e, const uint8_t* site, uint32_t control) {
    return e.site == site && e.control == control && e.segment == L.f->segment;
}

// The slot to keep `site` in: its own, or a new one (the table is emptied first when it is full). The caller fills
// the rest.
SiteEntry& keep(Loop& L, const uint8_t* site, uint32_t control) {
    SiteEntry* e = &site_slot(L, site);
    if (!e->site) {
        if (L.sites_kept == kSitesKept) {
            forget_sites(L);
            e = &site_slot(L, site);
        }
        ++L.sites_kept;
    }
    e->site = site;
    e->next = L.ip;
    e->segment = L.f->segment;
    e->control = control;
    return *e;
}

// Whether the long-form operand whose descriptor starts at `site` (decoded already, with no index pending)
// resolves to the same area every time.
bool fixed_operand(const Loop& L, const uint8_t* site, uint32_t control) {
    Cursor c{site, L.f->code_end};
    Descriptor d{};
    if (decode_descriptor(c, control, decode_env(L.record), &d) != 0 || d.current_param) return false;
    return !d.has_reference || fixed_reference(L.record, d.reference);
}

// Decodes an operand into operand area 1 or 2 (control bit 0x10).
// With control bit 0x20 a numeric operand's content is checked: an item of spaces passes, and otherwise, while the
// run-time's data-check flag is on, content that is not valid for the kind raises 163 (the run goes on when the
// error returns).
RtOperandArea& decode(Loop& L, uint32_t control) {
    RtOperandArea& a = L.ib->operand[(control & ctl::kArea2) ? 1 : 0];
    const uint8_t* site = L.ip;
    const SiteEntry* kept = L.keep_sites && a.index == 0 ? &site_slot(L, site) : nullptr;
    if (kept && is_kept(L, *kept, site, control)) {
        a = kept->area;
        L.ip = kept->next;
    } else {
        if (xe_decode_operand(L.ctx, &L.ip, L.f->code_end, L.record, control) < 0) failed(L);
        if (kept && fixed_operand(L, site, control)) keep(L, site, control).area = a;
    }
    const uint32_t cls = control & ctl::kClassMask;
    if ((control & ctl::kCheck) && (cls == 1 || cls == 4) && rtGlobalState.data_check && all_space(a) != 0 &&
        numeric_invalid(a)) {
        L.f->saved_ip = L.ip;
        hBt_execerr(163);
    }
    return a;
}

uint8_t* area_bytes(const RtOperandArea& a) {
    return static_cast<uint8_t*>(rt_ptr(a.address));
}

// The integer part of a numeric operand, read as the numeric instructions read it.
int64_t area_integer(Loop& L, const RtOperandArea& a) {
    NumericEnv env;
    int32_t cond = 0;
    if (!numeric_env(env, L.ctx, L.f, &L.ip, &cond, 0)) fail(L, kBadCode);
    int error = 0;
    const int64_t value = numeric_integer(a, &env.nf, &error);
    if (error) fail(L, error);
    return value;
}

// ---- Segments and paragraphs ----

// Makes segment s current, reading it into the overlay area when another segment is resident there.
void set_segment(Loop& L, uint32_t s) {
    Frame* f = L.f;
    LoadRecord* r = L.record;
    f->code_origin = 0;  // but in a query's window
    if (s == 0) {
        f->segment = 0;
        f->code_base = r->main_image;
        f->code_end = r->main_image + r->data.main_size;
        return;
    }
    if (s == kQuerySegment && r->query_window) {
        f->segment = kQuerySegment;
        use_window(f, *r->query_window);
        return;
    }
    if (s == kQuerySegment && f->query_code) {
        f->segment = kQuerySegment;
        f->code_base = f->query_code;
        f->code_end = f->query_code + f->query_size;
        return;
    }
    if (s < kFirstOverlaySegment || s > kLastOverlaySegment || !r->overlay_area ||
        r->segment_sizes[s - kFirstOverlaySegment] == 0)
        fail(L, kBadCode);
    f->saved_ip = L.ip;
    const uint8_t* code = segment_code(f, static_cast<int>(s));
    if (!code) failed(L);
    f->segment = static_cast<int>(s);
    f->code_base = code;
    f->code_end = code + r->segment_sizes[s - kFirstOverlaySegment];
}

// Continues at `offset` of segment `s`; the offset must lie inside that segment's code.
void go_to(Loop& L, uint32_t s, uint32_t offset) {
    set_segment(L, s);
    jump_to(L, offset);
}

uint32_t paragraph_entry(Loop& L, uint32_t p) {
    if (p >= L.record->entry_point_count) fail(L, kBadCode);
    return L.record->entry_points[p];
}

void goto_paragraph(Loop& L, uint32_t p) {
    const uint32_t w = paragraph_entry(L, p);
    L.f->perform_mark = 0;
    go_to(L, w >> 24, w & 0xFFFFFF);
}

// The position in the return-word form: segment number on top, offset from the segment's code base below.
uint32_t here(const Loop& L) {
    return (static_cast<uint32_t>(L.f->segment) << 24) | static_cast<uint32_t>(code_offset(L));
}

void publish_stack_top(Loop& L) {
    L.ib->stack_top = L.f->stack + L.f->stack_top;
}

// ---- The perform stack ----

// The offset of the perform entry whose end mark is m1 or m2: the top entry only, or with the walk options every
// entry down to the base, stepping over groups. -1 when none.
int64_t find_perform(Loop& L, uint32_t m1, uint32_t m2) {
    const bool walk = (L.record->entry_area.options & (kWalkReturn | kWalkEnd)) != 0;
    for (int64_t pos = static_cast<int64_t>(L.f->stack_top) - kPerformEntry; pos >= 0; pos -= kPerformEntry) {
        const uint32_t first = word_at(L.f->stack + pos);
        if (first == m1 || first == m2) return pos;
        if (!walk) return -1;
        if (first == kGroupHeader) pos -= static_cast<int64_t>(kPerformEntry) * word_at(L.f->stack + pos + 4);
    }
    return -1;
}

void pop_perform(Loop& L, int64_t pos) {
    Frame* f = L.f;
    uint8_t* e = f->stack + pos;
    const uint32_t ret = word_at(e + 4);
    --f->perform_depth;
    f->perform_mark = word_at(e + 8);
    const auto at = static_cast<uint32_t>(pos);
    if (f->stack_top - at > kPerformEntry) std::memmove(e, e + kPerformEntry, f->stack_top - at - kPerformEntry);
    f->stack_top -= kPerformEntry;
    publish_stack_top(L);
    go_to(L, ret >> 24, ret & 0xFFFFFF);
}

void perform(Loop& L, uint32_t first, uint32_t last) {
    Frame* f = L.f;
    paragraph_entry(L, first);
    const uint32_t end_mark = paragraph_entry(L, last) + 1;
    const uint32_t ret = here(L);
    const uint32_t options = L.record->entry_area.options;
    bool matched = false;
    if (options & (kWalkReturn | kWalkEnd)) {
        for (int64_t pos = static_cast<int64_t>(f->stack_top) - kPerformEntry; pos >= 0; pos -= kPerformEntry) {
            uint8_t* e = f->stack + pos;
            if (options & kWalkEnd) {
                if (word_at(e) == end_mark) {
                    put_word(e, end_mark);
                    put_word(e + 4, ret);
                    put_word(e + 8, f->perform_mark);
                    matched = true;
                    break;
                }
            } else {
                if (word_at(e + 4) == ret) {
                    matched = true;
                    break;
                }
                if (word_at(e) == kGroupHeader) pos -= static_cast<int64_t>(kPerformEntry) * word_at(e + 4);
            }
        }
    }
    if (!matched) {
        // The entry must fit whole below the limit.
        if (f->stack_top + kPerformEntry > kControlStackBytes) fail(L, kStackFull);
        uint8_t* e = f->stack + f->stack_top;
        put_word(e, end_mark);
        put_word(e + 4, ret);
        put_word(e + 8, f->perform_mark);
        f->stack_top += kPerformEntry;
        publish_stack_top(L);
    }
    ++f->perform_depth;
    goto_paragraph(L, first);
}

// ---- Saved accumulators ----

// 0xA4: the six words of decimal accumulator 1, then a group header (all ones, a count of 2) and a word not
// written, so that perform walks step over the whole entry.
void push_accumulator(Loop& L) {
    Frame* f = L.f;
    uint8_t* work = L.ctx->interp->work_area;
    if (!work) fail(L, kBadCode);
    if (f->stack_top + kSavedAccumulatorEntry > kControlStackBytes) fail(L, kStackFull);
    uint8_t* e = f->stack + f->stack_top;
    std::memcpy(e, work + offsetof(numlib::WorkArea, acc1), sizeof(numlib::Acc));
    put_word(e + 24, kGroupHeader);
    put_word(e + 28, 2);
    f->stack_top += kSavedAccumulatorEntry;
    publish_stack_top(L);
}

// 0xA5: restores accumulator 1 from the top entry, which must be a saved accumulator.
void pop_accumulator(Loop& L) {
    Frame* f = L.f;
    uint8_t* work = L.ctx->interp->work_area;
    if (!work || f->stack_top < kSavedAccumulatorEntry) fail(L, kBadCode);
    uint8_t* e = f->stack + f->stack_top - kSavedAccumulatorEntry;
    if (word_at(e + 24) != kGroupHeader || word_at(e + 28) != 2) fail(L, kBadCode);
    std::memcpy(work + offsetof(numlib::WorkArea, acc1), e, sizeof(numlib::Acc));
    f->stack_top -= kSavedAccumulatorEntry;
    publish_stack_top(L);
}

// ---- Return code ----

void rc_store_into(uint8_t* area, uint32_t width, uint32_t value) {
    if (!area) return;
    if (width == 8) {
        store_be(area, 4, 0);
        store_be(area + 4, 4, value);
    } else {
        store_be(area, width, value);
    }
}

void rc_store(Frame* f, uint32_t value) {
    rc_store_into(f->rc_area, f->rc_width, value);
}

// A frame call's value: frame flag 8 sends it to the second return-code area, flag 4 (or neither) to the first. In
// a file without the second area (header byte 188 bit 3 clear) every value goes to the one area, as flag 8 meant
// nothing there.
void frame_rc_store(Loop& L, uint32_t flags, uint32_t value) {
    const bool second = (L.record->flags & kFlagFrameFlagsWord) && (flags & kFrameSecondRc);
    if (second) rc_store_into(L.f->rc2_area, L.f->rc_width, value);
    if (!second || (flags & kFrameFirstRc)) rc_store(L.f, value);
}

// ---- Jump requests of CBL_SETJUMP and CBL_LONGJUMP ----

// Carries out the request a library routine posted during the call that just returned. The buffer keeps the
// position as a segment and an offset, never as an address, and a long jump checks everything it restores
// against this frame: it may only drop performs, and only land inside a segment of this program.
void complete_jump_request(Loop& L) {
    RtInterpBlock* ib = L.ctx->interp;
    const int32_t request = ib->request;
    if (request == 0) return;
    ib->request = 0;
    const uint32_t cell = ib->request_arg;
    auto* buffer = static_cast<uint8_t*>(rt_ptr(cell));
    ib->request_arg = 0;
    if (!buffer) fail(L, kBadCode);
    Frame* f = L.f;
    // A buffer takes a run back only to a point that run itself set: one set by another program (a caller, say)
    // holds positions in that program's code and stack.
    uint32_t* const set_end = f->jump_buffers + f->jump_buffer_count;
    const bool set_here = std::find(f->jump_buffers, set_end, cell) != set_end;
    if ((request == 2 || request == 4) && !set_here) {
        if (f->jump_buffer_count == kJumpBuffers) {
            std::memmove(f->jump_buffers, f->jump_buffers + 1, (kJumpBuffers - 1) * sizeof(uint32_t));
            --f->jump_buffer_count;
        }
        f->jump_buffers[f->jump_buffer_count++] = cell;
    }
    if ((request == 3 || request == 5) && !set_here) fail(L, kBadCode);
    uint8_t copy[16];
    std::memcpy(copy, buffer, sizeof copy);
    switch (request) {
        case 4:
            store_be(copy + 8, 4, f->perform_mark);
            store_be(copy + 12, 4, static_cast<uint32_t>(code_offset(L)));
            copy[6] = static_cast<uint8_t>(f->segment);
            [[fallthrough]];
        case 2:
            store_be(copy, 4, f->stack_top);
            if (f->perform_depth >= 65536) rtInternalError(200, 0, "xeinterp", __FILE__, __LINE__);
            store_be(copy + 4, 2, f->perform_depth & 0xFFFF);
            break;
        case 5:
        case 3: {
            const auto top = static_cast<uint32_t>(load_be(copy, 4));
            const auto depth = static_cast<uint32_t>(load_be(copy + 4, 2));
            if (top > f->stack_top || top % kPerformEntry != 0 || depth > f->perform_depth) fail(L, kBadCode);
            if (request == 5) {
                f->perform_mark = static_cast<uint32_t>(load_be(copy + 8, 4));
                go_to(L, copy[6], static_cast<uint32_t>(load_be(copy + 12, 4)));
            }
            f->stack_top = top;
            f->perform_depth = depth;
            publish_stack_top(L);
            break;
        }
        default:
            break;
    }
    std::memcpy(buffer, copy, sizeof copy);
}

void after_call(Loop& L) {
    complete_jump_request(L);
}

// ---- Display and accept in an EBCDIC program ----

// Code page 037 to ISO-8859-1.
// clang-format off
constexpr uint8_t kFromEbcdic[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xE2, 0xE4, 0xE0, 0xE1, 0xE3, 0xE5, 0xE7, 0xF1, 0xA2, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xE9, 0xEA, 0xEB, 0xE8, 0xED, 0xEE, 0xEF, 0xEC, 0xDF, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0xAC,
    0x2D, 0x2F, 0xC2, 0xC4, 0xC0, 0xC1, 0xC3, 0xC5, 0xC7, 0xD1, 0xA6, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xF8, 0xC9, 0xCA, 0xCB, 0xC8, 0xCD, 0xCE, 0xCF, 0xCC, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xD8, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xAB, 0xBB, 0xF0, 0xFD, 0xFE, 0xB1,
    0xB0, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xAA, 0xBA, 0xE6, 0xB8, 0xC6, 0xA4,
    0xB5, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xA1, 0xBF, 0xD0, 0xDD, 0xDE, 0xAE,
    0x5E, 0xA3, 0xA5, 0xB7, 0xA9, 0xA7, 0xB6, 0xBC, 0xBD, 0xBE, 0x5B, 0x5D, 0xAF, 0xA8, 0xB4, 0xD7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xAD, 0xF4, 0xF6, 0xF2, 0xF3, 0xF5,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xB9, 0xFB, 0xFC, 0xF9, 0xFA, 0xFF,
    0x5C, 0xF7, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xB2, 0xD4, 0xD6, 0xD2, 0xD3, 0xD5,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xB3, 0xDB, 0xDC, 0xD9, 0xDA, 0x9F,
};
// clang-format on

bool ebcdic_program(const Loop& L) {
    return (L.record->entry_area.options & 0x80) != 0;
}

// Writes bytes of the program's character set to the display, converted when the program is EBCDIC.
void display_bytes(Loop& L, const uint8_t* bytes, uint32_t length, bool item) {
    publish_stack_top(L);
#if ZOLVM_MULTI_THREADED
    // 0xFC is the locked request: an item is written whole under the run-time's global lock, so the items of
    // threads that display at once do not mix (an EBCDIC item is converted and written in pieces).
    struct GlobalLock {
        bool held;
        explicit GlobalLock(bool take) : held(take) {
            if (held) rtLockAcquire(&rtGlobalLock);
        }
        ~GlobalLock() {
            if (held) rtLockRelease(&rtGlobalLock);
        }
    } lock(item);
#endif
    if (!ebcdic_program(L)) {
        if (item)
            rtEntry826(L.ctx, bytes, length);
        else
            rtEntry825(bytes, length);
        return;
    }
    uint8_t text[256];
    while (length > 0) {
        const uint32_t n = length < sizeof text ? length : static_cast<uint32_t>(sizeof text);
        for (uint32_t i = 0; i < n; ++i) text[i] = kFromEbcdic[bytes[i]];
        if (item)
            rtEntry826(L.ctx, text, n);
        else
            rtEntry825(text, n);
        bytes += n;
        length -= n;
    }
}

// Converts what accept read into an EBCDIC program's character set (its padding is that set's space already).
void accepted_to_ebcdic(Loop& L, uint8_t* bytes, uint32_t length) {
    if (!ebcdic_program(L)) return;
    const uint8_t space = L.f->entry->head.space;
    for (uint32_t i = 0; i < length; ++i) {
        if (bytes[i] == space) continue;
        for (uint32_t e = 0; e < 256; ++e)
            if (kFromEbcdic[e] == bytes[i]) {
                bytes[i] = static_cast<uint8_t>(e);
                break;
            }
    }
}

// ---- Calls ----

void copy_name(Loop& L, const RtOperandArea& a, char* name) {
    if (rtNameCopy(reinterpret_cast<const char*>(area_bytes(a)), static_cast<int>(a.length), name, kRtNameMax + 1, 0) <
        0) {
        L.f->saved_ip = L.ip;
        hBt_ld_error_name(173, nullptr);
        failed(L);
    }
}

// The target name of a call frame: one longer than the frame's name buffer is an internal error (188), reported
// as such and raised.
void copy_frame_name(Loop& L, const RtOperandArea& a, char* name) {
    if (rtNameCopy(reinterpret_cast<const char*>(area_bytes(a)), static_cast<int>(a.length), name, kRtNameMax + 1, 0) <
        0) {
        rtInternalError(kFrameNameTooLong, 0, "xeinterp", __FILE__, __LINE__);
        fail(L, kFrameNameTooLong);
    }
}

int32_t call_by_name(Loop& L, const char* name, int argc, void** args) {
    publish_stack_top(L);
    L.f->saved_ip = L.ip;
    return cobcall(name, argc, argc ? args : nullptr);
}

// Runs an entry whose run has been counted already (so that it is not cancelled meanwhile); counts it off after.
int32_t run_counted_entry(Loop& L, RtEntryHead* head, int argc, void** args) {
    if (head->request_type == kRtHandleNative) {
        publish_stack_top(L);
        L.f->saved_ip = L.ip;
        return call_native_entry(L.ctx, L.f, head, argc, args);
    }
    if (!head->callback) {
        __atomic_sub_fetch(&head->active_runs, 1, __ATOMIC_ACQ_REL);
        fail(L, kNoTarget);
    }
    publish_stack_top(L);
    L.f->saved_ip = L.ip;
    void* outer = L.ctx->current_program;
    L.ctx->current_program = head;
    const int32_t value = head->callback(L.ctx, head, argc, argc ? args : nullptr);
    __atomic_sub_fetch(&head->active_runs, 1, __ATOMIC_ACQ_REL);
    L.ctx->current_program = outer;
    return value;
}

// Calls an entry of this program directly (it need not be registered under a name of its own).
int32_t call_entry(Loop& L, EntryRecord* e, int argc, void** args) {
    RtEntryHead* head = &e->head;
    __atomic_add_fetch(&head->active_runs, 1, __ATOMIC_ACQ_REL);
    return run_counted_entry(L, head, argc, args);
}

// A frame call by address that found nothing to run. With the call's exception clause (flag 1; flag 2 is for a
// target given by name only) the error number goes into the return-code area for the program to test and the
// status is cleared; without it the error is raised.
void call_failed(Loop& L, uint32_t option, int error) {
    if (!(option & kFrameException)) fail(L, error);
    frame_rc_store(L, option, static_cast<uint32_t>(error));
    L.ctx->status->error = 0;
    L.ctx->status->error_name[0] = '\0';
}

// Whether a call of `name` would find something to run: a registered entry or routine, or a program file.
bool callable(const char* name) {
    if (rtEntry741(name, 0, 0) || cobgetfuncaddr(0, name)) return true;
    char path[4096];
    return langrt_find_program(name, path, sizeof path) == 0;
}

// 0xD4: a name operand, a parameter count and that many two-byte references (0xFFFF passes a null address).
void op_call(Loop& L) {
    char name[kRtNameMax + 1];
    copy_name(L, decode(L, 8), name);
    const uint32_t n = next_byte(L);
    need(L, 2 * size_t{n});
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t ref = next_be16(L);
        L.args[i] = ref == kRefNone ? nullptr : resolve_ref(L, ref, res::kPresent, 0);
    }
    const int32_t value = call_by_name(L, name, static_cast<int>(n), L.args);
    if (!reserved_name(name)) rc_store(L.f, static_cast<uint32_t>(value));
    after_call(L);
}

// 0xD7: a routine number, a parameter count and that many references.
void op_call_number(Loop& L) {
    const uint32_t v = next_byte(L);
    const uint32_t n = next_byte(L);
    need(L, 2 * size_t{n});
    for (uint32_t i = 0; i < n; ++i) L.args[i] = resolve_ref(L, next_be16(L), res::kPresent, 0);
    char name[4];
    number_text(v, name);
    publish_stack_top(L);
    L.f->saved_ip = L.ip;
    call_numbered(name, static_cast<int>(n), L.args);
    after_call(L);
}

}  // namespace

void release_call_area(CallFrame& call) {
    if (call.allocated) rtFree(call.allocated, 0, 1);
    call.allocated = nullptr;
    while (call.items) {
        void* next;
        std::memcpy(&next, call.items, sizeof next);
        rtFree(call.items, 0, 1);
        call.items = next;
    }
    call.args = call.builtin_args;
    call.values = call.builtin_values;
}

void release_call_frames(Frame* f) {
    while (f->call_top) {
        CallFrame* c = f->call_top;
        release_call_area(*c);
        f->call_top = c->outer == &f->call ? nullptr : c->outer;
        rtFree(c, 0, 1);
    }
    f->call_nesting = 0;
    f->call_levels = 0;
    release_call_area(f->call);
    f->call.open = false;
}

namespace {

constexpr int kCallNesting = 64;  // frames opened inside one another in one level, beyond the first
constexpr int kCallLevels = 64;   // levels begun at the nesting limit, beyond the first

CallFrame& top_call(Frame* f) {
    return f->call_top ? *f->call_top : f->call;
}

// Ends the frame being built: its areas are freed and the frame it was opened inside becomes the top again.
void close_call(Frame* f) {
    CallFrame& call = top_call(f);
    release_call_area(call);
    call.open = false;
    if (!f->call_top) return;
    f->call_top = call.outer == &f->call ? nullptr : call.outer;
    // The last frame of a level ends it: the level below, full, is the current one again.
    if (--f->call_nesting == 0 && f->call_levels > 0) {
        --f->call_levels;
        f->call_nesting = kCallNesting;
    }
    rtFree(&call, 0, 1);
}

void clear_request_block(Loop& L) {
    L.returning = nullptr;
    L.returning_length = 0;
    L.request_flags = 0;
    L.slot = -1;
    L.slot_counted = false;
}

// Stores a call's 32-bit value into the noted returning item: a binary item of 1 to 8 bytes (big-endian, sign
// extended), or a 4- or 8-byte floating-point item (native) after sub-code 17 or 18.
void store_returning(Loop& L, int32_t value) {
    if (L.request_flags & 0x0C) {
        rtEntry952(L.returning, L.returning_length, value);
    } else {
        store_be(L.returning, L.returning_length, static_cast<uint64_t>(static_cast<int64_t>(value)));
    }
}

// Whether the noted returning item can take a call's value: 1 to 8 bytes, exactly 4 or 8 for a floating item.
bool returning_fits(const Loop& L) {
    if (L.request_flags & 0x04) return L.returning_length == 4 && !(L.request_flags & 0x08);
    if (L.request_flags & 0x08) return L.returning_length == 8;
    return L.returning_length >= 1 && L.returning_length <= 8;
}

// 0xE5 sub-codes 4 and 16-18: the item a frame call's value is to go to.
void note_returning(Loop& L, const RtOperandArea& a, uint8_t flags) {
    L.returning = area_bytes(a);
    L.returning_length = a.length;
    L.request_flags |= flags;
}

// An item made for a call's parameter, in the run-time's memory where the program can address it: a copy of
// `length` bytes from `from`, or zeros when `from` is null. It is kept, chained to the frame's items, until the call
// returns.
void* new_call_item(Loop& L, CallFrame& call, const uint8_t* from, size_t length) {
    auto* block = static_cast<uint8_t*>(rtAlloc(sizeof(void*) + (length ? length : 1), 0, nullptr, 0));
    if (!block) fail(L, 105);
    std::memcpy(block, &call.items, sizeof call.items);
    uint8_t* item = block + sizeof(void*);
    if (from)
        std::memcpy(item, from, length);
    else
        std::memset(item, 0, length);
    call.items = block;
    return item;
}

// 0xE4: one step of building a call frame. A frame opened while another is being built (a call among the
// parameters of a call) is built apart, and the outer one goes on when it has been called.
void op_frame(Loop& L) {
    const uint32_t b = next_byte(L);
    switch (b >> 6) {
        case 3: {
            const int32_t count = next_count(L);
            // The frame's flags: the option byte, and in a file that allows it bits 8-11 from the step's low bits.
            uint32_t option = (b & 0x20) ? next_byte(L) : 0;
            if ((b & 0x20) && (L.record->flags & kFlagFrameFlagsWord)) option |= (b & 0x0F) << 8;
            if (option > kMaxFrameFlags) fail(L, kFrameFlags);
            if (count < 0 || count > kMaxCallParams) fail(L, kParamTooLong);
            CallFrame* parent = &top_call(L.f);
            if (parent->open) {
                // At the nesting limit the frames go on in a new level with a count of its own, as the loop run
                // anew at this point would go on; the levels are bounded, so code cannot open frames without end.
                if (L.f->call_nesting >= kCallNesting) {
                    if (L.f->call_levels >= kCallLevels) fail(L, kStackFull);
                    ++L.f->call_levels;
                    L.f->call_nesting = 0;
                }
                auto* nested = static_cast<CallFrame*>(rtAlloc(sizeof(CallFrame), 0, nullptr, 0));
                if (!nested) fail(L, 105);
                std::memset(static_cast<void*>(nested), 0, sizeof *nested);
                nested->outer = parent;
                L.f->call_top = nested;
                ++L.f->call_nesting;
            }
            CallFrame& call = top_call(L.f);
            release_call_area(call);
            call.args = call.builtin_args;
            call.values = call.builtin_values;
            if (count > kBuiltinParams) {
                const size_t n = static_cast<size_t>(count);
                auto* area = static_cast<uint8_t*>(rtAlloc(n * (sizeof(void*) + sizeof(uint64_t)), 0, nullptr, 0));
                if (!area) fail(L, 105);
                call.allocated = area;
                call.args = reinterpret_cast<void**>(area);
                call.values = reinterpret_cast<uint64_t*>(area + n * sizeof(void*));
            }
            // Slots attached to an outer frame do not carry over to this one.
            L.slot = -1;
            L.slot_counted = false;
            call.open = true;
            call.option = static_cast<uint16_t>(option);
            call.declared = count;
            call.count = 0;
            return;
        }
        case 2: {
            CallFrame& call = top_call(L.f);
            if (!call.open) fail(L, kBadCode);
            // A returning item takes the call's value: a binary item of up to 8 bytes, or a 4- or 8-byte
            // floating-point item. One that cannot is refused before anything is called.
            const bool returning = (L.request_flags & kReturningItem) && L.returning;
            if (returning && !returning_fits(L)) fail(L, kBadCode);
            // Parameter slots attached to this frame must all have been filled.
            if (L.slot >= 0 && L.slot_counted) fail(L, kBadCode);
            const uint32_t option = call.option;
            const int argc = call.count;
            int32_t value = 0;
            bool named = false;
            char name[kRtNameMax + 1];
            if (b & 0x04) {
                copy_frame_name(L, decode(L, 8), name);
                named = true;
                call.open = false;
                publish_stack_top(L);
                L.f->saved_ip = L.ip;
                RtEntryHead* target = frame_call_target(L.ctx, L.f, name);
                if (!target) {
                    // Nothing of that name: the run-time's load notice hears of it (event 520, error 173), and the
                    // call fails, with 179 in place of 173 when the call asks for it: to the exception clause when
                    // the call has one (flag 1, or flag 2 for a target given by name), else the run-time raises
                    // the error naming the target.
                    int error = L.ctx->status->error ? L.ctx->status->error : 173;
                    if (error == 173 && rtLoadNotifyHook)
                        rtLoadNotifyHook(L.ctx, 520, L.record, L.f->entry, 173, 255, 0);
                    if (error == 173 && (option & kFrameAsks179)) error = 179;
                    close_call(L.f);
                    clear_request_block(L);
                    const bool clause = (option & (kFrameException | kFrameExceptionByName)) != 0;
                    frame_rc_store(L, option, static_cast<uint32_t>(frame_call_failed(L.ctx, name, clause, error)));
                    after_call(L);
                    return;
                }
                value = run_counted_entry(L, target, argc, call.args);
                close_call(L.f);
            } else if (b & 0x20) {
                // The address must be an entry the run-time handed out (its registry is asked): an address that
                // program data makes up never chooses the code that runs.
                const RtOperandArea& a = decode(L, 8);
                next_byte(L);
                call.open = false;
                uint32_t cell = 0;
                if (a.length >= sizeof cell) std::memcpy(&cell, area_bytes(a), sizeof cell);
                RtEntryHead* head = cell ? langrt_claim_entry(rt_ptr(cell)) : nullptr;
                if (!head) {
                    close_call(L.f);
                    // A null address is a call without a target unless a call convention is in force.
                    if (!cell && !(b & 0x18)) fail(L, kNoTarget);
                    clear_request_block(L);
                    call_failed(L, option, kNoTarget);
                    return;
                }
                value = run_counted_entry(L, head, argc, call.args);
                close_call(L.f);
            } else {
                const uint32_t index = next_byte(L);
                if (index >= L.record->entry_area.entry_count) fail(L, kBadCode);
                call.open = false;
                value = call_entry(L, &L.record->entry_area.entries[index], argc, call.args);
                close_call(L.f);
            }
            if (returning)
                store_returning(L, value);
            else if (!named || !reserved_name(name))
                frame_rc_store(L, option, static_cast<uint32_t>(value));
            clear_request_block(L);
            after_call(L);
            return;
        }
        default: {
            CallFrame& call = top_call(L.f);
            if (!call.open) fail(L, kBadCode);
            if (call.count >= call.declared) fail(L, kParamTooLong);
            const int i = call.count;
            void*& arg = call.args[i];
            uint64_t& value = call.values[i];
            if (b == 16 || b == 17) {
                const uint32_t width = b == 16 ? 4 : 8;
                const uint8_t* p = resolve_ref(L, next_be16(L), res::kPresent | res::kTwoByteRef, width);
                value = 0;
                std::memcpy(&value, p, width);
                arg = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
            } else if (b == 7) {  // a new zeroed item of 24 bytes, kept until the call returns
                constexpr size_t kNewItem = 24;
                arg = new_call_item(L, call, nullptr, kNewItem);
            } else if (b > 6 && b != 18) {  // 8-15 and above 18 are no kinds
                fail(L, kBadCode);
            } else {
                const RtOperandArea& a = decode(L, (b & 7) | 8);
                uint8_t* p = area_bytes(a);
                switch (b) {
                    case 1:  // by content: a copy the callee may change
                        arg = new_call_item(L, call, p, a.length);
                        break;
                    case 3: {
                        // A numeric literal by content: its digits as a big-endian binary number of 4 bytes (up to
                        // 9 digits) or 8 (up to 18), the decimal point ignored; more digits are 103.
                        if (a.digits > 18) fail(L, kParamTooLong);
                        RtOperandArea whole = a;
                        whole.scale = 20;
                        const auto number = static_cast<uint64_t>(area_integer(L, whole));
                        const uint32_t width = a.digits <= 9 ? 4 : 8;
                        uint8_t bytes[8];
                        for (uint32_t k = 0; k < width; ++k) bytes[k] = static_cast<uint8_t>(number >> (8 * (width - 1 - k)));
                        arg = new_call_item(L, call, bytes, width);
                        break;
                    }
                    case 6:  // by value: the number itself
                        if (a.length > sizeof value) fail(L, kParamTooLong);
                        value = (a.kind & 0xFF) == 0x02 || (a.kind & 0xFF) == 0x00
                                    ? load_be(p, a.length)
                                    : static_cast<uint64_t>(area_integer(L, a));
                        arg = reinterpret_cast<void*>(static_cast<uintptr_t>(value));
                        break;
                    case 18:  // the address itself, by value
                        arg = p;
                        break;
                    default:  // 0, 2 by reference; 4, 5 by reference in a list
                        arg = p;
                        break;
                }
            }
            ++call.count;
            return;
        }
    }
}

// 0xF8, the entry switch: a selector byte and a name operand; the answer sets (non-zero) or clears bit 1 of the
// frame's status byte, which 0xA7 sub-code 20 tests. Selector 0: is there a program or routine of that name to
// call (a registered entry or routine, or a program file)? Selector 1: is an entry of that name registered now
// (loaded, not cancelled)? Any other selector is 161.
void entry_switch(Loop& L) {
    const uint32_t selector = next_byte(L);
    char name[kRtNameMax + 1];
    copy_name(L, decode(L, 8), name);
    publish_stack_top(L);
    L.f->saved_ip = L.ip;
    bool answer;
    switch (selector) {
        case 0:
            answer = callable(name);
            break;
        case 1:
            answer = rtEntry741(name, 0, 0) != nullptr;
            break;
        default:
            fail(L, kBadCode);
    }
    if (answer)
        L.f->status |= 2;
    else
        L.f->status &= static_cast<uint8_t>(~2u);
}

// ---- Returns ----

// The value of 0xE5 sub-codes 1-3 (a class-0 operand's first four bytes, big-endian) and 5-7 (a count value).
uint32_t fetch_value(Loop& L, uint32_t sub) {
    if (sub < 4) {
        const RtOperandArea& a = decode(L, 8);
        return static_cast<uint32_t>(load_be(area_bytes(a), a.length < 4 ? a.length : 4));
    }
    const RtOperandArea& a = decode(L, 6 | 8);
    return static_cast<uint32_t>(area_integer(L, a));
}

// 0xE5 sub-codes 0 and 10-12: parameters of the frame being built (0xE4) given by value through the request
// block's slots. Sub-code 0 attaches the slots at parameter v, which must be the next parameter of the frame;
// 10 counts one more parameter with its descriptor word (by value, 0x8000, is the only form code can give, since
// a slot's value is never an address); 11 and 12 give the counted parameter its value and move to the next slot.
void op_slot(Loop& L, uint32_t sub) {
    CallFrame& call = top_call(L.f);
    if (sub == 12) {
        const int64_t v = area_integer(L, decode(L, 0x21));
        if (!call.open || L.slot < 0 || !L.slot_counted || L.slot != call.count - 1) fail(L, kBadCode);
        call.values[L.slot] = static_cast<uint64_t>(v);
    } else {
        const int32_t v = next_count(L);
        if (!call.open) fail(L, kBadCode);
        switch (sub) {
            case 0:
                if (v > call.declared) fail(L, kParamTooLong);
                if (v != call.count || L.slot_counted) fail(L, kBadCode);
                L.slot = v;
                return;
            case 10:
                if (L.slot < 0 || L.slot_counted || L.slot != call.count) fail(L, kBadCode);
                if (call.count >= call.declared) fail(L, kParamTooLong);
                if (!(static_cast<uint32_t>(v) & 0x8000)) fail(L, kBadCode);
                call.values[L.slot] = 0;
                call.args[L.slot] = nullptr;
                ++call.count;
                L.slot_counted = true;
                return;
            default:  // 11
                if (L.slot < 0 || !L.slot_counted || L.slot != call.count - 1) fail(L, kBadCode);
                call.values[L.slot] = static_cast<uint64_t>(static_cast<int64_t>(v));
                break;
        }
    }
    call.args[L.slot] = reinterpret_cast<void*>(static_cast<uintptr_t>(call.values[L.slot]));
    ++L.slot;
    L.slot_counted = false;
}

void op_return(Loop& L, bool& leave) {
    const uint32_t sub = next_byte(L);
    switch (sub) {
        case 0:
        case 10:
        case 11:
        case 12:
            op_slot(L, sub);
            return;
        case 1:
        case 3:
        case 5:
        case 7: {
            const uint32_t value = fetch_value(L, sub);
            L.f->saved_ip = L.ip;
            end_run(L.f, static_cast<int32_t>(value));
            return;
        }
        case 2:
        case 6: {
            const uint32_t value = fetch_value(L, sub);
            L.f->saved_ip = L.ip;
            rtEntry831(static_cast<int32_t>(value));
            return;
        }
        case 4:
            note_returning(L, decode(L, 0x18), 0);
            return;
        case 9:
            L.request_flags |= kReturningItem;
            return;
        case 16:
        case 17:
        case 18:
            note_returning(L, decode(L, 8),
                           static_cast<uint8_t>(kReturningItem | (sub == 17 ? 0x04 : sub == 18 ? 0x08 : 0)));
            return;
        case 19:
            if (L.f->activations > 1) {
                --L.f->activations;
                L.f->saved_ip = L.ip;
                leave = true;
            }
            return;
        default:
            return;
    }
}

// ---- Numeric engine and attribute-selected operations ----

enum class NumericFamily { Engine, Attribute, Truncate };

void numeric(Loop& L, uint32_t opcode, NumericFamily family) {
    // Moves, compares and arithmetic between two binary items need nothing of the numeric library.
    if (family == NumericFamily::Engine && opcode <= 0x8F &&
        binary_op(L.ib->operand[0], L.ib->operand[1], opcode, (L.f->option & 1) != 0, &L.cond))
        return;
    NumericEnv e;
    if (!numeric_env(e, L.ctx, L.f, &L.ip, &L.cond, L.mode_bits)) fail(L, kBadCode);
    L.f->saved_ip = L.ip;
    const int r = family == NumericFamily::Engine      ? numeric_op(e, opcode)
                  : family == NumericFamily::Attribute ? attribute_op(e, opcode)
                                                       : truncate_op(e);
    if (r == kNumericRaised) failed(L);
    if (r != 0) fail(L, r);
}

// ---- Short form ----

// Mixed widths of 1 to 8 bytes go through the numeric library's binary routines; multiply and divide work in
// its two binary registers (the destination in register 2), in the thread's work area.
void wide_form(Loop& L, uint32_t op, const uint8_t* src, uint32_t sw, uint8_t* dst, uint32_t dw) {
    const int diff = static_cast<int>(dw) - static_cast<int>(sw);
    const int s_len = static_cast<int>(sw);
    const int d_len = static_cast<int>(dw);
    numlib::Frame nf{reinterpret_cast<numlib::WorkArea*>(L.ctx->interp->work_area),
                     &L.f->status,
                     nullptr,
                     nullptr,
                     nullptr,
                     nullptr};
    switch (op) {
        case 0:
            ::crtn_bin_move(src, dst, s_len, diff);
            return;
        case 3:
            L.cond = ::crtn_bin_compare(src, dst, s_len, d_len);
            return;
        case 4:
            ::crtn_bin_add(src + sw, dst + dw, s_len, diff);
            return;
        case 5:
            ::crtn_bin_subtract(src + sw, dst + dw, s_len, diff);
            return;
        default:
            if (!nf.work) fail(L, kBadCode);
            ::crtn_bin_load_r1(src + sw, s_len, &nf);
            ::crtn_bin_load_r2(dst + dw, d_len, &nf);
            if (op == 6) {
                ::crtn_bin_multiply(&nf);
            } else if (::crtn_bin_divide(&nf) != 0) {
                if ((L.record->entry_area.options & kDivideCheck) && rtGlobalState.divide_check)
                    hBt_execerr(kDivideByZero);
                return;
            }
            ::crtn_bin_store_r2(dst + dw, d_len, &nf);
            return;
    }
}

void short_form(Loop& L, uint32_t opcode) {
    const uint8_t* site = L.ip - 1;
    const uint32_t op = opcode & 7;
    const uint32_t width_class = (opcode >> 3) & 3;
    const uint32_t ref_mode = opcode & 0x20;
    RtInterpBlock* ib = L.ib;
    uint32_t dw, sw;
    const uint8_t* src;
    uint8_t* dst;
    const SiteEntry* kept = L.keep_sites ? &site_slot(L, site) : nullptr;
    if (kept && is_kept(L, *kept, site, kShortFormSite)) {
        // Kept: the width byte and the operation were checked when the site was decoded.
        if (width_class == 3) {
            dw = (site[1] & 7) + 1;
            sw = ((site[1] >> 3) & 7) + 1;
        } else {
            dw = sw = 1u << width_class;
        }
        ib->operand[0].length = sw;
        ib->operand[1].length = dw;
        src = kept->pair.src;
        dst = kept->pair.dst;
        L.ip = kept->next;
    } else {
        ib->operand[0].length = 4;
        ib->operand[1].length = 4;
        if (width_class == 3) {
            const uint32_t w = next_byte(L);
            dw = (w & 7) + 1;
            sw = ((w >> 3) & 7) + 1;
        } else {
            dw = sw = 1u << width_class;
        }
        if (op == 1 || op == 2) fail(L, kBadCode);
        ib->operand[0].length = sw;
        ib->operand[1].length = dw;
        bool fixed = true;
        if (opcode & 0x40) {
            need(L, sw);
            src = L.ip;
            L.ip += sw;
        } else {
            src = operand_at(L, ref_mode | 0x08, sw, &fixed);
        }
        dst = operand_at(L, ref_mode | 0x18, dw, &fixed);
        if (fixed && kept) {
            SiteEntry& e = keep(L, site, kShortFormSite);
            e.pair.src = src;
            e.pair.dst = dst;
        }
    }
    if (width_class == 3) {
        wide_form(L, op, src, sw, dst, dw);
        return;
    }
    const uint64_t s = load_width(src, width_class);
    const uint64_t d = load_width(dst, width_class);
    const uint64_t mask = width_mask(dw);
    switch (op) {
        case 0:
            store_width(dst, width_class, s);
            return;
        case 3:
            if (width_class < 2)
                L.cond = static_cast<int32_t>(d) - static_cast<int32_t>(s);
            else
                L.cond = d == s ? 0 : d > s ? 1 : -1;
            return;
        case 4:
            store_width(dst, width_class, d + s);
            return;
        case 5:
            store_width(dst, width_class, d - s);
            return;
        case 6:
            store_width(dst, width_class, d * s);
            return;
        default:
            if (s == 0) {
                if ((L.record->entry_area.options & kDivideCheck) && rtGlobalState.divide_check)
                    hBt_execerr(kDivideByZero);
                return;
            }
            store_width(dst, width_class, (d / s) & mask);
            return;
    }
}

// ---- 0xA7 sub-operations ----

void op_a7(Loop& L) {
    const uint32_t sub = next_byte(L);
    RtInterpBlock* ib = L.ctx->interp;
    ib->pending_kind = static_cast<int32_t>(sub);  // what the debugger's one cycle asks (8: size errors checked)
    switch (sub) {
        case 0: {
            const uint8_t* cell = operand_at(L, 0x28, 4);
            if (cell[0] != 0xFF) goto_paragraph(L, static_cast<uint32_t>(load_be(cell + 2, 2)));
            return;
        }
        case 1: {
            uint8_t* cell = operand_at(L, 0x28, 4);
            const uint32_t w = paragraph_entry(L, next_be16(L));
            const uint32_t v = next_be16(L);
            cell[0] = static_cast<uint8_t>(w >> 24);
            store_be(cell + 2, 2, v);
            return;
        }
        case 2:
        case 3: {
            // The target is decoded into area 2, which would move it by area 2's pending index: that index (the
            // one sub-code 3 saves) is taken first, and the target is the item itself.
            const uint32_t index = ib->operand[sub - 2].index;
            if (sub == 3) ib->operand[1].index = 0;
            store_be(operand_at(L, 0x30, 4), 4, index);
            return;
        }
        case 4:
        case 5:
            ib->operand[sub - 4].index = static_cast<uint32_t>(load_be(operand_at(L, 0x20, 4), 4));
            return;
        case 6:
            *operand_at(L, 0x30, 1) = 0;  // executing: the skip depth is 0
            return;
        case 7:
            L.skip.depth = *operand_at(L, 0x20, 1);
            return;
        case 8:
            L.f->option |= 1;
            L.f->status &= static_cast<uint8_t>(~1u);
            return;
        case 9:
            L.cond = L.f->status & 1;
            L.f->option &= ~1u;
            return;
        case 10: {
            const uint8_t* item = operand_at(L, 0xA8, 0);
            put_word(operand_at(L, 0x38, 4), item ? rt_addr32(item) : 0);
            return;
        }
        case 11: {
            // The cell holds an offset (big-endian, signed) from the item of a data reference; the resolver turns
            // the two into that byte's address, which replaces the offset in the cell as a pointer. The byte must
            // lie inside the reference's area (203).
            uint8_t* cell = operand_at(L, 0x28, 4);
            const uint32_t ref = next_be16(L);
            const auto offset = static_cast<uint32_t>(load_be(cell, 4));
            put_word(cell, rt_addr32(resolve_ref(L, ref, res::kPresent, 1, offset)));
            return;
        }
        case 13:
        case 14:
        case 15:
        case 16: {
            const int64_t v = area_integer(L, decode(L, sub <= 14 ? 0x29 : 0x2B));
            uint8_t* cell = operand_at(L, 0x38, 4);
            const uint32_t add = static_cast<uint32_t>(v);
            put_word(cell, (sub == 13 || sub == 15) ? word_at(cell) + add : word_at(cell) - add);
            return;
        }
        case 17:
        case 18:
            if (L.mode_bits & 0x80000000u) hBt_execerr(kStackFull);
            L.mode_bits = (L.mode_bits << 1) | (sub == 17 ? 1u : 0u);
            return;
        case 19:
            L.mode_bits >>= 1;
            return;
        case 20:
            L.cond = L.f->status & 2;
            return;
        case 22: {
            const uint8_t* a = operand_at(L, 0x28, 4);
            const uint8_t* b = operand_at(L, 0x38, 4);
            L.cond = std::memcmp(a, b, 4) == 0 ? 0 : 1;
            return;
        }
        case 21:
            numeric(L, 0xA7, NumericFamily::Truncate);
            return;
        case 12: {  // the address of the entry a name operand names, into a pointer cell
            char name[kRtNameMax + 1];
            copy_name(L, decode(L, 8), name);
            uint8_t* cell = operand_at(L, 0x38, 4);
            L.f->saved_ip = L.ip;
            put_word(cell, rtEntry731(L.ctx, name, 0));
            return;
        }
        default:  // above 22 unused
            fail(L, kBadCode);
    }
}

// ---- Indexing ----

void op_index(Loop& L, uint32_t opcode) {
    RtInterpBlock* ib = L.ctx->interp;
    switch (opcode) {
        case 0x84:
        case 0x85: {
            const int k = opcode & 1;
            const uint32_t value = static_cast<uint32_t>(next_count(L)) + ib->operand[k].index;
            ib->operand[k].index = 0;
            uint8_t* block = working_data(L.record);
            if (!block || L.record->data.working_size < 16) fail(L, kRangeError);
            store_be(block + (k ? 12 : 4), 4, value);
            return;
        }
        case 0x86:
        case 0x87: {
            const int32_t limit = next_count(L);
            const auto index = static_cast<int32_t>(ib->operand[opcode & 1].index);
            if ((L.record->entry_area.options & kIndexCheck) && (index < 0 || index > limit)) hBt_execerr(kIndexRange);
            return;
        }
        case 0x98:
        case 0x9A: {
            // The factor item is read into area 1 as it stands: area 1's index, which may be the one being built,
            // waits for the table item it is meant for.
            const uint32_t pending = ib->operand[0].index;
            ib->operand[0].index = 0;
            const int64_t v = area_integer(L, decode(L, 0x21));
            ib->operand[0].index = pending;
            const int32_t size = next_count(L);
            ib->operand[(opcode >> 1) & 1].index += static_cast<uint32_t>(size * (v - 1));
            return;
        }
        case 0x99:
        case 0x9B:
            ib->operand[(opcode >> 1) & 1].index += static_cast<uint32_t>(next_count(L));
            return;
        case 0x96: {
            const uint32_t t = ib->operand[0].index;
            ib->operand[0].index = ib->operand[1].index;
            ib->operand[1].index = t;
            return;
        }
        case 0xA1: {
            const uint32_t b = next_byte(L);
            const uint32_t width = ((b >> 3) & 7) + 1;
            const uint8_t* p = operand_at(L, (b >> 2) & 0x30, width);
            for (uint32_t i = 0; i + 4 < width; ++i)
                if (p[i]) fail(L, kIndexRange);
            const uint32_t value =
                static_cast<uint32_t>(load_be(p + (width > 4 ? width - 4 : 0), width > 4 ? 4 : width));
            ib->operand[(b & 0x40) ? 1 : 0].index += (value - 1) * ((b & 7) + 1);
            return;
        }
        default: {  // 0xAC, 0xAD
            const uint8_t* item = operand_at(L, opcode == 0xAC ? 0x28 : 0x38, 0);
            uint8_t* block = working_data(L.record);
            if (!block || L.record->data.working_size < 16) fail(L, kRangeError);
            put_word(block + (opcode == 0xAC ? 0 : 8), rt_addr32(item));
            return;
        }
    }
}

// ---- Go to depending ----

void goto_depending(Loop& L, int64_t v, uint32_t count) {
    need(L, 2 * size_t{count});
    if (v >= 1 && v <= count) {
        const uint8_t* at = L.ip + 2 * (v - 1);
        goto_paragraph(L, (uint32_t{at[0]} << 8) | at[1]);
    } else {
        L.ip += 2 * size_t{count};
    }
}

// ---- The skip scanner ----

bool skip_bytes(Cursor& c, size_t n) {
    if (c.left() < n) return false;
    c.p += n;
    return true;
}

bool skip_kind(Cursor& c, int kind, const LoadRecord* record) {
    return xe_int_special_op(c, kind, record) == 0;
}

// Skip code 3: up to three more bytes, announced by the top bits of b.
bool skip_top_bits(Cursor& c, uint32_t b) {
    if (!(b & 0x80)) return true;
    if (!skip_bytes(c, 1)) return false;
    if (!(b & 0x40)) return true;
    if (!skip_bytes(c, 1)) return false;
    return (b & 0x20) ? skip_bytes(c, 1) : true;
}

bool read_byte(Cursor& c, uint32_t* b) {
    if (c.left() < 1) return false;
    *b = *c.p++;
    return true;
}

constexpr uint8_t kA7Length[23] = {2, 6, 2, 2, 2, 2, 0, 2, 0, 0, 4, 4, 2, 2, 2, 2, 2, 0, 0, 0, 0, 2, 4};

// The rule of skip code `code`; false when the code is bad or runs past the end, `unused` for an unused sub-code.
bool skip_by_code(Cursor& c, uint16_t code, const LoadRecord* r, SkipState& s, bool* unused) {
    uint32_t b = 0;
    switch (code) {
        case 0:
            return read_byte(c, &b) && skip_bytes(c, ((b >> 3) & 7) + 2);
        case 1:
            return read_byte(c, &b) && skip_bytes(c, ((b >> 3) & 7) + 3);
        case 2:
            return skip_kind(c, 1, r) && read_byte(c, &b) && skip_top_bits(c, b);
        case 3:
            return read_byte(c, &b) && skip_top_bits(c, b);
        case 4:
            return read_byte(c, &b) && skip_bytes(c, (b >> 7) + 1);
        case 5: {
            if (!read_byte(c, &b)) return false;
            if (b > 22) {
                *unused = true;
                return false;
            }
            if (b == 6 && !skip_bytes(c, 2)) return false;
            if (b == 7 && s.nesting == 0) ++s.depth;
            if (b == 12 && !skip_kind(c, 0, r)) return false;
            if ((b == 13 || b == 14) && !skip_kind(c, 1, r)) return false;
            if ((b == 15 || b == 16) && !skip_kind(c, 3, r)) return false;
            return skip_bytes(c, kA7Length[b]);
        }
        case 6:
            return skip_bytes(c, 1) && skip_kind(c, 0, r);
        case 7:
            if (s.nesting == 0) --s.depth;
            return true;
        case 8:
            if (s.depth == 1 && s.nesting == 0) s.depth = 0;
            return true;
        case 9:
            if (s.nesting == 0) ++s.depth;
            return true;
        case 10:
            ++s.nesting;
            return true;
        case 11:
            if (s.nesting > 0) --s.nesting;
            return true;
        case 12:
            if (s.depth == 1 && s.nesting == 0)
                s.depth = 0;
            else
                ++s.nesting;
            return true;
        case 13:
            if (s.nesting > 0 && --s.nesting == 0 && s.depth == 1) s.depth = 0;
            return true;
        case 14:
            return skip_kind(c, 0, r);
        case 15:
            return skip_bytes(c, 2) && read_byte(c, &b) && skip_bytes(c, 2 * size_t{b});
        case 16:
            return skip_kind(c, 0, r) && read_byte(c, &b) && skip_bytes(c, 2 * size_t{b});
        case 17: {
            int32_t n;
            return skip_kind(c, 1, r) && read_count(c, &n) && n >= 0 && skip_bytes(c, 2 * size_t(n));
        }
        case 18:
            return skip_bytes(c, 1) && read_byte(c, &b) && skip_bytes(c, 2 * size_t{b});
        case 19:
            if (!read_byte(c, &b)) return false;
            switch (b >> 6) {
                case 2:
                    if (b & 0x24) {
                        if (!skip_kind(c, 0, r)) return false;
                        if (b & 4) return true;
                    }
                    return skip_top_bits(c, b);
                case 3:
                    return skip_top_bits(c, b);
                default:
                    if ((b & 0x1E) == 0x10) return skip_bytes(c, 2);
                    if ((b & 7) <= 6) return skip_kind(c, static_cast<int>(b & 7), r);
                    return true;
            }
        case 20:
            if (!read_byte(c, &b)) return false;
            if (b > 18) return true;
            switch (b) {
                case 0:
                case 10:
                case 11: {
                    int32_t n;
                    return read_count(c, &n);
                }
                case 1:
                case 2:
                case 3:
                case 4:
                case 16:
                case 17:
                case 18:
                    return skip_kind(c, 0, r);
                case 5:
                case 6:
                case 7:
                    return skip_kind(c, 6, r);
                case 12:
                    return skip_kind(c, 1, r);
                default:
                    return true;
            }
        case 21: {
            int32_t n;
            return read_count(c, &n) && n >= 0 && skip_bytes(c, static_cast<size_t>(n));
        }
        case 22:
            if (!read_byte(c, &b)) return false;
            if (b < 6) return skip_bytes(c, 2);
            if (b <= 9) return skip_kind(c, 2, r);
            if (b <= 11) {
                uint32_t m;
                return read_byte(c, &m) && skip_bytes(c, m + 1);
            }
            if (b == 12) return skip_kind(c, 0, r);
            *unused = true;
            return false;
        default:
            *unused = true;
            return false;
    }
}

}  // namespace

int xe_int_special_op(Cursor& c, int kind, const LoadRecord* record) {
    const bool newer = (record->entry_area.options & kOptLevel4) != 0;
    uint32_t f = 0;
    if (newer) {
        size_t length;
        if (kind != 6 && !read_byte(c, &f)) return kBadCode;
        switch (kind) {
            case 0:
            case 4:
            case 5: {
                if (c.left() < 2) return kBadCode;
                const uint32_t v = (uint32_t{c.p[0]} << 8) | c.p[1];
                length = ((f & 0x30) != 0 && (f & 0x8E) == 0x8A) ? v + 1 : 2;
                if (v & 0x8000) length += 2;
                break;
            }
            case 1:
                length = 4;
                break;
            case 2: {
                if (c.left() < 2) return kBadCode;
                length = (((uint32_t{c.p[0]} << 8) | c.p[1]) & 0x1FFF) + 3;
                break;
            }
            case 3:
                if (c.left() < 1) return kBadCode;
                length = (c.p[0] & 63u) + 2;
                break;
            case 6:
                if (c.left() < 1) return kBadCode;
                length = size_t{c.p[0]} + 1;
                break;
            default:
                return kBadCode;
        }
        return skip_bytes(c, length & 0xFF) ? 0 : kBadCode;
    }
    if (!read_byte(c, &f)) return kBadCode;
    size_t n = f & 31;
    size_t advance;
    switch (kind) {
        case 0:
        case 4:
        case 5:
            if (f & 0x40) {
                if (f & 0x80) {
                    uint32_t e;
                    if (!read_byte(c, &e)) return kBadCode;
                    n = (n << 8) + e;
                }
                advance = n + 1;
            } else {
                advance = (f & 0x80 ? 1 : 0) + (f & 0x20 ? 1 : 0) + 1;
            }
            break;
        case 1:
            advance = (f & 0x80 ? 1 : 0) + (f & 0x20 ? 1 : 0) + 1;
            break;
        case 2:
            advance = n + 1 + (f & 0x20 ? 1 : 0) + 1;
            break;
        case 6:
            advance = size_t{f} + 1;
            break;
        case 3:
        case 7:
            if (f & 0x80) {
                uint32_t g;
                if (!read_byte(c, &g)) return kBadCode;
                if (n >= 18) n = n - 18 + ((g >> 2) & 7);
            }
            advance = n + 1;
            break;
        default:
            return kBadCode;
    }
    return skip_bytes(c, advance) ? 0 : kBadCode;
}

int skip_instruction(Cursor& c, const LoadRecord* record, SkipState& state) {
    uint32_t opcode;
    if (!read_byte(c, &opcode)) return kBadCode;
    const uint16_t d = xe_opcode_desc_table[opcode];
    bool ok;
    bool unused = false;
    if (d & 0x8000) {
        ok = (!(d & 0x0800) || skip_kind(c, (d >> 8) & 7, record)) && (!(d & 0x0008) || skip_kind(c, d & 7, record));
    } else if (d & 0x4000) {
        ok = skip_bytes(c, d & 7);
    } else if (d == kUnusedOpcode) {
        ok = false;
        unused = true;
    } else {
        ok = skip_by_code(c, d, record, state, &unused);
    }
    if (ok) return 0;
    if (unused) state.depth = state.nesting = 0;
    return kBadCode;
}

void xe_int_execute(RtContext* ctx, Frame* f, StepFilter filter) {
    Loop L;
    L.ctx = ctx;
    L.ib = ctx->interp;
    L.f = f;
    L.record = f->record;
    L.ip = f->saved_ip;
    L.skip = SkipState{0, 0};
    L.cond = 0;
    L.mode_bits = 0;
    L.returning = nullptr;
    L.returning_length = 0;
    L.request_flags = 0;
    L.slot = -1;
    L.slot_counted = false;
    L.keep_sites = true;
    forget_sites(L);
    ++f->activations;
    RtInterpBlock* ib = ctx->interp;
    const uint32_t options = L.record->entry_area.options;
    for (;;) {
        if (L.ip >= f->fetch_end) next_window(L);
        f->saved_ip = L.ip;
        if (L.skip.depth != 0) {
            // 0xA7 sub-code 6 runs in skip mode too: it stores the depth and ends a depth-1 skip.
            if (L.ip + 1 < f->code_end && L.ip[0] == 0xA7 && L.ip[1] == 6) {
                L.ip += 2;
                const int32_t depth = L.skip.depth;
                *operand_at(L, 0x30, 1) = static_cast<uint8_t>(depth == 1 ? 0 : depth);
                if (depth == 1) L.skip.depth = 0;
                continue;
            }
            Cursor c{L.ip, f->code_end};
            const SkipState before = L.skip;
            if (skip_instruction(c, L.record, L.skip) != 0) c.p = skip_beyond(L, before);
            L.ip = c.p;
            continue;
        }
        const bool hooked = filter || ((L.record->flags & kFlagDebug) && rtEntry2047 && rtExecHook771);
        if (hooked && L.keep_sites) {
            L.keep_sites = false;
            forget_sites(L);
        } else if (!hooked) {
            L.keep_sites = true;
        }
        if (filter) {
            uint32_t n;
            while ((n = filter(ctx, L.ip)) != 0) {
                need(L, n);
                L.ip += n;
            }
        } else if ((L.record->flags & kFlagDebug) && rtEntry2047 && rtExecHook771) {
            for (;;) {
                const int before = f->segment;
                f->saved_ip = L.ip;
                const int result = rtExecHook771(ctx, L.record, f);
                if (f->segment != before) {
                    const int now = f->segment;
                    f->segment = before;
                    set_segment(L, static_cast<uint32_t>(now));
                }
                L.ip = f->saved_ip;
                if (L.ip < f->code_base || L.ip >= f->code_end) fail(L, kBadCode);
                if (result == -515) {
                    if (f->stack_top == 0) break;
                    pop_perform(L, static_cast<int64_t>(f->stack_top) - kPerformEntry);
                } else if (*L.ip == 0xFF) {
                    ++L.ip;
                } else {
                    break;
                }
            }
        }
        // Both operand lengths start each instruction at 4; the short form sets its own widths.
        const uint32_t opcode = next_byte(L);
        if (opcode < 0x80) {
            short_form(L, opcode);
            continue;
        }
        ib->operand[0].length = 4;
        ib->operand[1].length = 4;
        uint16_t d = xe_opcode_desc_table[opcode];
        if (d & 0x8000) {
            if (((options & kNoCheckMove) && (opcode == 0x82 || opcode == 0xB0 || opcode == 0xB4)) ||
                ((options & kNoCheckCompare) && (opcode == 0x81 || opcode == 0x83)))
                d &= static_cast<uint16_t>(~0x2020u);
            if (d & 0x0800) decode(L, (d >> 8) & 0x7F);
            if (d & 0x0008) decode(L, d & 0x7F);
        }
        switch (opcode) {
            case 0x80:
            case 0x81:
            case 0x82:
            case 0x83:
            case 0x88:
            case 0x89:
            case 0x8A:
            case 0x8B:
            case 0x8C:
            case 0x8D:
            case 0x8E:
            case 0x8F:
            case 0x90:
            case 0x91:
            case 0x92:
            case 0x93:
            case 0x94:
            case 0x95:
            case 0x97:
            case 0x9C:
            case 0x9D:
            case 0x9E:
            case 0x9F:
            case 0xA6:
            case 0xAF:
                numeric(L, opcode, NumericFamily::Engine);
                break;
            case 0xA0:
            case 0xA2:
            case 0xA3:
            case 0xA8:
            case 0xA9:
            case 0xAA:
            case 0xAB:
            case 0xB0:
            case 0xB1:
            case 0xB2:
            case 0xB3:
            case 0xB4:
            case 0xB5:
            case 0xB6:
            case 0xB7:
            case 0xB8:
            case 0xB9:
            case 0xBA:
            case 0xBB:
            case 0xBC:
            case 0xBD:
            case 0xBE:
            case 0xBF:
            case 0xE6:
            case 0xF0:
                numeric(L, opcode, NumericFamily::Attribute);
                break;
            case 0x84:
            case 0x85:
            case 0x86:
            case 0x87:
            case 0x96:
            case 0x98:
            case 0x99:
            case 0x9A:
            case 0x9B:
            case 0xA1:
            case 0xAC:
            case 0xAD:
                op_index(L, opcode);
                break;
            case 0xA7:
                op_a7(L);
                break;
            case 0xA4:
                push_accumulator(L);
                break;
            case 0xA5:
                pop_accumulator(L);
                break;
            case 0xAE:
                f->saved_ip = L.ip;
                rtEntry831(static_cast<int32_t>(rc_fetch(f)));
                break;
            case 0xC0:
            case 0xC8:
            case 0xCA:
                break;
            case 0xC1:
                L.skip.depth = 1;
                break;
            case 0xC2:
            case 0xC3:
            case 0xC4:
            case 0xC5:
            case 0xC6:
            case 0xC7: {
                const int32_t c = L.cond;
                const bool run = opcode == 0xC2   ? c > 0
                                 : opcode == 0xC3 ? c <= 0
                                 : opcode == 0xC4 ? c == 0
                                 : opcode == 0xC5 ? c != 0
                                 : opcode == 0xC6 ? c < 0
                                                  : c >= 0;
                if (!run) L.skip.depth = 1;
                break;
            }
            case 0xCB:
            case 0xCD:
                if (L.skip.nesting > 0) --L.skip.nesting;
                break;
            case 0xCC:
                L.skip.depth = 1;
                L.skip.nesting = 1;
                break;
            case 0xCE: {
                char name[kRtNameMax + 1];
                copy_name(L, decode(L, 8), name);
                f->saved_ip = L.ip;
                cobcancel(name);
                break;
            }
            case 0xD0: {
                const uint32_t p = next_be16(L);
                perform(L, p, p);
                break;
            }
            case 0xD1: {
                const uint32_t first = next_be16(L);
                const uint32_t last = next_be16(L);
                perform(L, first, last);
                break;
            }
            case 0xD2:
                goto_paragraph(L, next_be16(L));
                break;
            case 0xD3: {
                const uint32_t v = *operand_at(L, 0x28, 1);
                goto_depending(L, v, next_byte(L));
                break;
            }
            case 0xD4:
                op_call(L);
                break;
            case 0xD5:
                // Exit program: a called program leaves with the value 0; in the main program nothing happens.
                if (f->outer) end_run(f, 0);
                break;
            case 0xD6: {
                const int64_t v = area_integer(L, decode(L, 0x29));
                const int32_t count = next_count(L);
                if (count < 0) fail(L, kBadCode);
                goto_depending(L, v, static_cast<uint32_t>(count));
                break;
            }
            case 0xD7:
                op_call_number(L);
                break;
            case 0xD8: {
                const int64_t pos = find_perform(L, f->perform_mark, f->perform_mark);
                if (pos >= 0)
                    pop_perform(L, pos);
                else
                    f->perform_mark = here(L);
                break;
            }
            case 0xD9: {
                const uint32_t m = paragraph_entry(L, next_be16(L)) + 1;
                const int64_t pos = find_perform(L, f->perform_mark, m);
                if (pos >= 0)
                    pop_perform(L, pos);
                else
                    f->perform_mark = 0;
                break;
            }
            case 0xE0:
            case 0xE1:
            case 0xE2:
            case 0xE3:
            case 0xE7:
            case 0xE8:
            case 0xE9:
            case 0xEA:
            case 0xEB:
            case 0xEC:
            case 0xED:
            case 0xEE:
            case 0xEF:
                break;
            case 0xE4:
                op_frame(L);
                break;
            case 0xE5: {
                bool leave = false;
                op_return(L, leave);
                if (leave) return;
                break;
            }
            case 0xFA: {
                const uint32_t b = next_byte(L);
                const uint32_t ref = next_be16(L);
                void* address = ref == kRefNone ? nullptr : resolve_ref(L, ref, res::kPresent, b);
                if (b != 0 && !address) fail(L, kBadCode);
                publish_stack_top(L);
                if constexpr (kMultiThreaded)
                    rtEntry904(ctx, address, static_cast<int>(b));
                else
                    rtEntry928(ctx, address, static_cast<int>(b));
                if (address) accepted_to_ebcdic(L, static_cast<uint8_t*>(address), b);
                break;
            }
            case 0xFB: {
                const int32_t n = next_count(L);
                if (n < 0) fail(L, kBadCode);
                need(L, static_cast<size_t>(n));
                display_bytes(L, L.ip, static_cast<uint32_t>(n), false);
                L.ip += n;
                break;
            }
            case 0xFC: {
                const RtOperandArea& a = decode(L, 8);
                display_bytes(L, area_bytes(a), a.length, true);
                break;
            }
            case 0xF8:
                entry_switch(L);
                break;
            case 0xFD: {
                const auto displacement = static_cast<int16_t>(next_be16(L));
                jump_to(L, static_cast<int64_t>(code_offset(L)) + displacement);
                break;
            }
            case 0xFE: {
                const uint32_t w = paragraph_entry(L, next_be16(L));
                if (static_cast<int>(w >> 24) != f->segment) {
                    hBt_execerr(kBadCode);
                    break;
                }
                go_to(L, w >> 24, w & 0xFFFFFF);
                break;
            }
            default:
                // Unused opcodes, 0xFF and 0xDA-0xDF.
                fail(L, kBadCode);
        }
    }
}

uint32_t rc_fetch(const Frame* f) {
    if (!f->rc_area) return 0;
    if (f->rc_width == 8) return static_cast<uint32_t>(load_be(f->rc_area + 4, 4));
    return static_cast<uint32_t>(load_be(f->rc_area, f->rc_width));
}

}  // namespace zolvm
