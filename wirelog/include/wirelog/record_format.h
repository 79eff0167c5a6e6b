// The byte layouts of the trace and data records, written down once and read by the trace library (which builds
// records) and by wlkdump (which decodes them).
//
// Every record is a byte array: numbers are little-endian, reserved and unset bytes are 0. A trace record is the
// 46-byte header, then for a front call the verb's fields (front_layout) and for a network call the 77-byte call
// block and the code's named items (net_layout). A data record is a 15-byte header and the user data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include <base/byteorder.h>

namespace zv::wirelog::fmt {

// ---- little-endian access, in the widths the layouts use ----
inline void put8(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
}
inline void put16(uint8_t* p, uint32_t v) {
    base::store_le16(p, static_cast<uint16_t>(v));
}
inline void put32(uint8_t* p, uint32_t v) {
    base::store_le32(p, v);
}
inline uint16_t get16(const uint8_t* p) {
    return base::load_le16(p);
}
inline uint32_t get32(const uint8_t* p) {
    return base::load_le32(p);
}

// ---- trace record header (46 bytes) ----
inline constexpr std::size_t kHeaderSize = 46;
inline constexpr std::size_t kSequence = 0;       // 4: one more than the previous record's
inline constexpr std::size_t kTime = 4;           // 4: seconds since 1970
inline constexpr std::size_t kFormat = 8;         // 2: always 1
inline constexpr std::size_t kProcessId = 10;     // 4
inline constexpr std::size_t kThreadId = 14;      // 4: the calling thread
inline constexpr std::size_t kFlags = 18;         // 2: the context's option flags
inline constexpr std::size_t kValue1 = 20;        // 1: front: block byte 1; network: 0
inline constexpr std::size_t kValue2 = 21;        // 1: front: block byte 2; network: 0
inline constexpr std::size_t kConst2 = 22;        // 1: always 2
inline constexpr std::size_t kConst0 = 23;        // 1: always 0
inline constexpr std::size_t kValue32 = 24;       // 4: front: 0; network: the caller's 32-bit value
inline constexpr std::size_t kTransport = 28;     // 1
inline constexpr std::size_t kCode = 29;          // 2: verb code (front) or call code (network)
inline constexpr std::size_t kDirection = 31;     // 1: front 1 request (odd verb), 2 reply; network as passed
inline constexpr std::size_t kKey1 = 32;          // 4: front: the verb's first key word
inline constexpr std::size_t kKey2 = 36;          // 4: second key word
inline constexpr std::size_t kKey3 = 40;          // 4: third key word
inline constexpr std::size_t kFieldsLength = 44;  // 2: front: length of the verb's fields; network: 0

inline constexpr uint16_t kRecordFormat = 1;
inline constexpr std::size_t kRecordBufferSize = 4096;

// ---- front calls ----
inline constexpr std::size_t kTextSlot = 256;  // a text field: at most 255 characters and a terminator

// A word of the front parameter block, named by its offset in the interface's block (W8 ... W48).
enum Word : uint8_t {
    W8 = 8,
    W16 = 16,
    W20 = 20,
    W24 = 24,
    W28 = 28,
    W32 = 32,
    W36 = 36,
    W40 = 40,
    W44 = 44,
    W48 = 48,
    WNone = 0
};

struct FrontField {
    Word word;
    bool text;  // the word points to a zero-terminated text, copied into a 256-byte slot
};

struct FrontLayout {
    uint8_t first_verb, last_verb;     // the verbs of the row (inclusive)
    std::array<FrontField, 8> fields;  // laid out back to back from offset 46; ends at the first WNone
    std::array<Word, 3> keys;          // header words 32, 36, 40
};

constexpr FrontField w(Word x) {
    return {x, false};
}
constexpr FrontField t(Word x) {
    return {x, true};
}
inline constexpr FrontField kEnd{WNone, false};

// One row per verb group. Verbs 35 and 36 are '#' and '$' and never reach the table.
// clang-format off
inline constexpr FrontLayout kFrontLayouts[] = {
    {1, 2, {w(W8), t(W16), w(W48), w(W44), w(W40), kEnd}, {W8, WNone, WNone}},                            // 272
    {3, 4, {w(W8), w(W40), kEnd}, {W8, WNone, WNone}},                                                    // 8
    {5, 6, {t(W8), t(W16), w(W20), w(W36), w(W48), w(W44), w(W40), kEnd}, {WNone, W20, W36}},             // 532
    {7, 10, {w(W20), w(W40), kEnd}, {WNone, W20, WNone}},                                                 // 8
    {11, 12, {w(W20), w(W24), w(W48), w(W36), w(W44), w(W40), kEnd}, {WNone, W20, W36}},                  // 24
    {13, 14, {w(W20), w(W28), w(W32), w(W48), w(W36), w(W44), w(W40), kEnd}, {WNone, W20, W36}},          // 28
    {15, 16, {w(W8), w(W20), w(W28), w(W32), w(W48), w(W36), w(W44), w(W40)}, {W8, W20, W36}},            // 32
    {17, 18, {w(W20), w(W28), w(W24), w(W32), w(W48), w(W44), w(W40), kEnd}, {WNone, W20, WNone}},        // 28
    {19, 20, {w(W8), w(W20), w(W36), w(W44), w(W40), kEnd}, {W8, W20, W36}},                              // 20
    {21, 24, {w(W36), w(W40), kEnd}, {WNone, WNone, W36}},                                                // 8
    {25, 26, {w(W20), w(W36), w(W44), w(W40), kEnd}, {WNone, W20, W36}},                                  // 16
    {29, 30, {w(W20), w(W36), w(W44), w(W40), kEnd}, {WNone, W20, W36}},                                  // 16
    {27, 28, {w(W20), w(W40), kEnd}, {WNone, W20, WNone}},                                                // 8
    {31, 32, {w(W20), w(W40), kEnd}, {WNone, W20, WNone}},                                                // 8
    {33, 34, {w(W24), w(W32), w(W48), w(W40), kEnd}, {WNone, WNone, WNone}},                              // 16
    {37, 38, {w(W20), w(W24), w(W44), w(W40), kEnd}, {WNone, WNone, WNone}},                              // 16
};
// clang-format on

// The layout of a verb, or nullptr (0, '#', '$' and above 38).
inline const FrontLayout* front_layout(unsigned verb) {
    for (const FrontLayout& l : kFrontLayouts)
        if (verb >= l.first_verb && verb <= l.last_verb) return &l;
    return nullptr;
}

inline std::size_t front_fields_length(const FrontLayout& l) {
    std::size_t n = 0;
    for (const FrontField& f : l.fields) {
        if (f.word == WNone) break;
        n += f.text ? kTextSlot : 4;
    }
    return n;
}

// ---- data records ----
inline constexpr std::size_t kDataHeaderSize = 15;
inline constexpr std::size_t kDataType = 0;         // 2: always 1
inline constexpr std::size_t kDataSequence = 2;     // 4: the front record's sequence number
inline constexpr std::size_t kDataFullLength = 11;  // 4: the user data's full length as given
inline constexpr std::size_t kDataBufferSize = 63488;
inline constexpr std::size_t kDataMax = kDataBufferSize - kDataHeaderSize;  // 63473 bytes stored at most

// ---- network calls ----
inline constexpr std::size_t kBlockSize = 77;         // the call block at record offset 46
inline constexpr std::size_t kBlockRevision = 0;      // 7: six characters of the module revision, terminated
inline constexpr std::size_t kBlockText1 = 7;         // 31: at most 30 characters, terminated
inline constexpr std::size_t kBlockText2 = 38;        // 31
inline constexpr std::size_t kBlockValue16 = 69;      // 2
inline constexpr std::size_t kBlockCode = 71;         // 2
inline constexpr std::size_t kBlockItemsLength = 73;  // 4: bytes of the items that follow
inline constexpr std::size_t kItemsOffset = kHeaderSize + kBlockSize;  // 123
inline constexpr std::size_t kItemName = 11;                           // name slot: at most 10 characters, terminated
inline constexpr std::size_t kBlockTextMax = 30;
inline constexpr std::size_t kRevisionSlot = 10;  // bytes of one transport's revision text
inline constexpr int kTransports = 6;

enum class Form : uint8_t {
    Byte,   // 1 byte
    Half,   // 16-bit number
    Word,   // 32-bit number
    Low16,  // 32-bit field holding the argument's low 16 bits
    Text,   // n-byte slot: the text's first n characters, zero-filled, no terminator when full
};

struct ItemForm {
    Form form;
    uint16_t size;  // bytes of the value
};

// One row per group of codes: the codes ("a-b" is a range) and the value forms in argument order ("1", "2",
// "4", "4/16", "tN" for a text of N bytes, "K*F" for K values of form F).
struct NetLayoutRow {
    std::string_view codes;
    std::string_view forms;
};

// clang-format off
inline constexpr NetLayoutRow kNetLayouts[] = {
    {"1 5 39 43 45 51 55 57 515 542 570", "4"},
    {"2 56 58 514 516", "2"},
    {"3", "1 4"},
    {"7", "4 t255 1 4"},
    {"8", "4 t255 1 2"},
    {"9 11 19 21 59 61 539", "4 4 4"},
    {"10", "4 2 2"},
    {"12", "4 2 4"},
    {"13 27 29 139 518 522 533 552 553 561 562", "4 4 4 4"},
    {"14", "4 2 4 2"},
    {"15 53 128 131 132 134 137 138 525 527 529 541 569", "4 4"},
    {"16", "4 4/16"},
    {"17 25 520 550 559", "4 4 4 4 4"},
    {"18 26 32 50", "4 4 2 2 2"},
    {"20 22 60 62", "4 4 2"},
    {"23 557", "7*4"},
    {"24", "4 4 2 2 2 4 2"},
    {"28 30 34", "4 4 2 2"},
    {"31 49 129 135", "4 4 2 4 4"},
    {"33", "4 4 2 4"},
    {"35 37", "4 t255 4 4"},
    {"36 38", "4 t255 4 2"},
    {"41", "1 2"},
    {"47", "t256 2"},
    {"54", "2 4"},
    {"130", "4 4 4 t8 t12 t4 4"},
    {"133", "4 t48 2 t12 1 4 4 4 4"},
    {"136 140 141", "8*4 t8 t12 t4 4*4"},
    {"142", "8*4 t8 t12 t4 5*4"},
    {"384-393 395 396", "1 1 1 1 4 2 t16 t16 1 1 4 1 1 t14"},
    {"512", "2 2 2 t257 t129 2 2 4 4"},
    {"513", "2 2 2 t257 t129 2 2 4 2"},
    {"517", "6*4"},
    {"519", "2 4/16 4/16 2"},
    {"521", "2 2 4/16 2 2"},
    {"523 534", "2 2 2 2"},
    {"524 526 528 530", "2 2"},
    {"531 535 537 543", "4 2 t16 4 4"},
    {"532 536 538 544", "2 2 t16 2 2"},
    {"540", "2 2 2"},
    {"545", "t256 t16"},
    {"546", "t256 4 4"},
    {"547", "t256 2 2"},
    {"548", "4 4 4 4 2 t16 4 4"},
    {"549", "2 4 2 2 2 t16 2 2"},
    {"551 560", "2 4 2 2 2"},
    {"554 563", "2 4 2 2"},
    {"555", "4 4 4 4 4 2 t16 4"},
    {"556", "2 4 2 2 2 2 t16 2"},
    {"558", "2 4 4 4 4 4 2"},
    {"564", "t16 4"},
    {"566", "4 2 2 t16 4"},
    {"567", "2 2 2 t16 2"},
    {"571", "t8 t4 2"},
    {"896", "2 2 t128 4"},
    {"897-901 905 906 907 916 918 920 921", "t8 4 4"},
    {"902 903 904 908", "t8 t8 4 4"},
    {"909", "t8 7*4"},
    {"910", "t8 4 4 4 4"},
    {"911-915", "t8 4"},
    {"919", "t8 t8 4"},
};
// clang-format on

// Codes that register a transport module's revision instead of tracing, one per family.
inline constexpr bool is_registration_code(unsigned code) {
    return code == 143 || code == 394 || code == 568 || code == 917;
}

// The families of network calls; a code inside one without a layout is an unexpected code.
inline constexpr bool in_code_family(unsigned code) {
    return (code >= 1 && code <= 127) || (code >= 128 && code <= 383) || (code >= 384 && code <= 511) ||
           (code >= 512 && code <= 639) || (code >= 896 && code <= 1023);
}

using NetLayout = std::vector<ItemForm>;

namespace detail {

inline unsigned parse_number(std::string_view s, std::size_t& i) {
    unsigned v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    return v;
}

inline NetLayout parse_forms(std::string_view s) {
    NetLayout out;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == ' ') {
            ++i;
            continue;
        }
        unsigned repeat = 1;
        std::size_t j = s.find_first_of(" ", i);
        std::string_view tok = s.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
        i = j == std::string_view::npos ? s.size() : j;
        if (std::size_t star = tok.find('*'); star != std::string_view::npos) {
            std::size_t k = 0;
            repeat = parse_number(tok, k);
            tok = tok.substr(star + 1);
        }
        ItemForm f{Form::Word, 4};
        if (tok == "1")
            f = {Form::Byte, 1};
        else if (tok == "2")
            f = {Form::Half, 2};
        else if (tok == "4/16")
            f = {Form::Low16, 4};
        else if (tok[0] == 't') {
            std::size_t k = 1;
            f = {Form::Text, static_cast<uint16_t>(parse_number(tok, k))};
        }
        for (unsigned r = 0; r < repeat; ++r) out.push_back(f);
    }
    return out;
}

struct NetTable {
    std::vector<NetLayout> layouts;
    std::array<int16_t, 1024> index{};  // code -> layout + 1, 0 when none

    NetTable() {
        for (const NetLayoutRow& row : kNetLayouts) {
            layouts.push_back(parse_forms(row.forms));
            std::size_t i = 0;
            while (i < row.codes.size()) {
                if (row.codes[i] == ' ') {
                    ++i;
                    continue;
                }
                unsigned first = parse_number(row.codes, i), last = first;
                if (i < row.codes.size() && row.codes[i] == '-') {
                    ++i;
                    last = parse_number(row.codes, i);
                }
                for (unsigned c = first; c <= last && c < index.size(); ++c)
                    index[c] = static_cast<int16_t>(layouts.size());
            }
        }
    }
};

inline const NetTable& net_table() {
    static const NetTable table;
    return table;
}

}  // namespace detail

// The item forms of a code, or nullptr when the code has no layout.
inline const NetLayout* net_layout(unsigned code) {
    const auto& t = detail::net_table();
    if (code >= t.index.size() || t.index[code] == 0) return nullptr;
    return &t.layouts[static_cast<std::size_t>(t.index[code] - 1)];
}

// Bytes of the items of a layout: each an 11-byte name slot and its value.
inline std::size_t net_items_length(const NetLayout& l) {
    std::size_t n = 0;
    for (const ItemForm& f : l) n += kItemName + f.size;
    return n;
}

}  // namespace zv::wirelog::fmt
