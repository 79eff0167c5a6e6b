// The intermediate-code builder: declarations, operand encodings, instructions and the file layout.
#include "icasm/builder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace zv::icasm {
namespace {

// Every error of the builder is raised through this one helper as a BuildError carrying the
// message. Because it is [[noreturn]], value-returning functions such as encode_operand and
// build's entry_index lambda can end on a fail call without a return statement.
[[noreturn]] void fail(const std::string& message) {
    throw BuildError(message);
}

// Data-reference values are at most 24 bits, so no item can be larger than that.
constexpr std::uint32_t kMaxItemLength = 0xFFFFFF;

// Writes the low `width` bytes of v, most significant first, into out[at] through out[at + width -
// 1]. The vector must already be that long. Bits of v above the width are dropped, so v = 0x010203
// with width 2 writes 02 03, and v = 0x0102 with width 4 writes 00 00 01 02.
void put_be(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) out[at + width - 1 - i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Grows the vector by `width` zero bytes and then fills them through put_be, so the value lands
// big-endian at the old end.
void append_be(std::vector<std::uint8_t>& out, std::uint64_t v, std::size_t width) {
    out.resize(out.size() + width);
    put_be(out, out.size() - width, v, width);
}

// build calls this after each section, so every section offset that it records in the layout and
// header starts on a 4-byte boundary. Example: a 10-byte file gets two zero bytes and becomes 12
// bytes long.
void align4(std::vector<std::uint8_t>& out) {
    while (out.size() % 4) out.push_back(0);
}

// Numeric-edited items count as not numeric here. As a result, value_bytes refuses numeric values
// for them and the Numeric operand class rejects them, so they are reached only through the Edited
// class.
bool is_numeric(Usage u) {
    switch (u) {
        case Usage::Alphanumeric:
        case Usage::Group:
        case Usage::NumericEdited:
        case Usage::AlnumEdited:
            return false;
        default:
            return true;
    }
}

// The zoned-decimal usages, whose digits are stored one character per digit. value_bytes pads
// these to the item's digit count and gives them zone nibbles.
bool is_display(Usage u) {
    return u == Usage::DisplayUnsigned || u == Usage::DisplaySigned || u == Usage::DisplayTrailingSep ||
           u == Usage::DisplayLeadingSep;
}

// The usages that may hold a negative value; both floating-point usages are included. value_bytes
// uses this to refuse negative values for unsigned items and to choose the signed or unsigned
// range of a binary item.
bool is_signed(Usage u) {
    return u == Usage::DisplaySigned || u == Usage::DisplayTrailingSep || u == Usage::DisplayLeadingSep ||
           u == Usage::PackedSigned || u == Usage::BinarySigned || u == Usage::NativeSigned || u == Usage::Float4 ||
           u == Usage::Float8;
}

// A decimal literal split into its digits (no leading zeros, at least one digit), decimal places and sign.
struct Decimal {
    std::string digits;
    // Counts every digit written after the point, trailing zeros included. So "1.50" gives digits
    // "150" and 2 decimals, not "15" and 1.
    int decimals = 0;
    bool negative = false;
};

// Accepts an optional sign, then decimal digits with at most one point. There is no exponent, and
// a second point or any other character is an error. Example: "-007.250" gives negative, whole
// "7", frac "250", digits "7250" and 3 decimals. Every zero value comes back as digits "0" with 0
// decimals and no sign, so "-0.00" is not negative.
Decimal parse_decimal(const std::string& text) {
    Decimal d;
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) d.negative = text[i++] == '-';
    std::string whole, frac;
    bool point = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        // Only the first point is taken as the decimal point. A later '.' falls through to the
        // error branch below.
        if (c == '.' && !point) {
            point = true;
        } else if (c >= '0' && c <= '9') {
            (point ? frac : whole) += c;
        } else {
            fail("not a number: " + text);
        }
    }
    // Refuses text with no digit at all, such as "", "+" or ".".
    if (whole.empty() && frac.empty()) fail("not a number: " + text);
    // When the whole part is all zeros, find_first_not_of returns npos. The min clamps that to the
    // size, so the whole string is erased instead of throwing.
    whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
    d.digits = whole + frac;
    d.decimals = static_cast<int>(frac.size());
    std::size_t lead = d.digits.find_first_not_of('0');
    // Only a value made entirely of zeros reaches this branch. It is normalised so that equal
    // zeros compare and encode the same way.
    if (lead == std::string::npos) {
        d.digits = "0";
        d.decimals = 0;
        d.negative = false;
    } else {
        d.digits.erase(0, lead);  // leading zeros of a fraction ("0.05" is 5 with two decimal places)
    }
    return d;
}

// The value of a decimal literal scaled to `decimals` places as an integer of at most 38 digits; digits that
// the scaling would drop are an error, so an initial value never loses precision silently.
std::string scaled_digits(const Decimal& d, int decimals) {
    std::string s = d.digits;
    // A positive shift appends zeros. Example: 12.5 (digits "125", 1 decimal) scaled to 3 places
    // gives "12500". A negative shift drops trailing digits, which must all be zero: 1.250 (digits
    // "1250", 3 decimals) scaled to 2 places gives "125".
    int shift = decimals - d.decimals;
    if (shift >= 0) {
        s.append(static_cast<std::size_t>(shift), '0');
    } else {
        std::size_t cut = static_cast<std::size_t>(-shift);
        // When every digit falls in the dropped places, the value is accepted only if it is zero,
        // and it becomes "0". For example, 0.05 scaled to 0 places fails.
        if (cut >= s.size()) {
            if (s.find_first_not_of('0') != std::string::npos) fail("value has more decimal places than the item");
            s = "0";
        } else {
            if (s.substr(s.size() - cut).find_first_not_of('0') != std::string::npos)
                fail("value has more decimal places than the item");
            s.resize(s.size() - cut);
        }
    }
    // Strips leading zeros but keeps at least one digit. Appending zeros to "0" gives "000", which
    // becomes "0" again.
    s.erase(0, std::min(s.find_first_not_of('0'), s.size() - 1));
    return s;
}

// Parses a small integer literal for immediates and counts.
std::int64_t parse_integer(const std::string& text) {
    // Goes through parse_decimal, so signs and leading zeros are accepted. Any written fraction is
    // refused, even "5.0", because decimals counts the digits after the point rather than testing
    // whether they are zero.
    Decimal d = parse_decimal(text);
    if (d.decimals != 0) fail("an integer is required: " + text);
    // At most 18 digits always fit in int64, so std::stoll below cannot overflow.
    if (d.digits.size() > 18) fail("integer too large: " + text);
    std::int64_t v = std::stoll(d.digits);
    return d.negative ? -v : v;
}

// Only emptiness is checked. Length limits, where they exist, are enforced by the callers.
void check_name(const std::string& name) {
    if (name.empty()) fail("a name is required");
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Image

const SegmentImage* Image::segment(int number) const {
    // Linear search over the overlay segments. The root is not stored in `segments` (build skips
    // number 0), so asking for 0 here returns nullptr.
    for (const auto& s : segments)
        if (s.number == number) return &s;
    return nullptr;
}

// Number 0 selects the root code. An unknown overlay number gives an empty span rather than an
// error.
std::span<const std::uint8_t> Image::code_of(int number) const {
    if (number == 0) return root_code;
    const SegmentImage* s = segment(number);
    return s ? std::span<const std::uint8_t>(s->code) : std::span<const std::uint8_t>();
}

// Same lookup as code_of, for the instruction start offsets that begin() recorded.
std::span<const std::uint32_t> Image::boundaries_of(int number) const {
    if (number == 0) return root_boundaries;
    const SegmentImage* s = segment(number);
    return s ? std::span<const std::uint32_t>(s->boundaries) : std::span<const std::uint32_t>();
}

// ---------------------------------------------------------------------------------------------------------
// Settings

ProgramBuilder::ProgramBuilder(std::string name) : name_(std::move(name)) {
    // The name is checked for emptiness first, then limited to 30 characters. It also becomes the
    // default entry name when no entry is declared, and that entry name is bound by the same
    // 30-character limit in add_entry.
    check_name(name_);
    if (name_.size() > 30) fail("program name longer than 30 characters: " + name_);
    // Creates the root segment through map operator[]. This is what lets position() use at(0) and
    // build use segs.at(0) without either ever failing.
    segments_[0];
    // These defaults go into header_bytes_, which build writes after all computed fields. They
    // therefore win over anything put() wrote at the same offset, and set_header_byte can replace
    // them.
    header_bytes_[Field::ModelOptions] = 0x01;
    header_bytes_[Field::CodeModelCopy] = 0x01;
    // A placeholder, so that an item's reference equals its index in item_order_. packed_values
    // and build start their loops at 1, and ref_values[0] stays 0.
    item_order_.push_back("");  // reference 0: the index block at the start of the working data
}

namespace {

// The short form's numeric byte f and, when f has bit 7, byte g: the digit count less 1 in f's bits 0-4; g holds
// the type (bits 5-7) and the scale code 37 less the scale word. From f & 31 = 18 on, g holds the scale word's
// 2-bit code (5 less it) and three more digit bits instead: the count less 1 is (f & 31) - 18 plus them. Up to 32
// digits of type 0 at scale word 20 need no g. Nothing when the short form cannot say it.
std::optional<std::array<std::uint8_t, 2>> short_numeric(int digits, int scale_word, unsigned type) {
    if (digits < 1) return std::nullopt;
    if (digits <= 18 && scale_word >= 6 && scale_word <= 37) {
        const bool g = type != 0 || scale_word != 20;
        return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>((digits - 1) | (g ? 0x80 : 0)),
                                           static_cast<std::uint8_t>((type << 5) | (37 - scale_word))};
    }
    if (digits <= 32 && type == 0 && scale_word == 20)
        return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(digits - 1), 0};
    if (digits <= 21 && scale_word >= 2 && scale_word <= 5) {
        const int extra = digits - 1 > 13 ? digits - 1 - 13 : 0;
        const int n = digits - 1 - extra + 18;
        return std::array<std::uint8_t, 2>{static_cast<std::uint8_t>(0x80 | n),
                                           static_cast<std::uint8_t>((type << 5) | (extra << 2) | (5 - scale_word))};
    }
    return std::nullopt;
}

}  // namespace

void ProgramBuilder::set_level(int level) {
    // Levels above 4 are written in the long form as 4 is; a run-time that asks for the level check refuses them.
    // Level 1 is the old layout: short descriptors and the old entry directory, which the loader converts.
    if (level != 1 && (level < 3 || level > 255)) fail("level must be 1 or 3 to 255");
    // Items already laid out and operands already encoded depend on the level, so the level is
    // locked once any item exists or the root segment holds code. Code in an overlay segment alone
    // does not trigger this check.
    if (!items_.empty() || segments_[0].code.size() > 0) fail("the level must be set before data and code");
    level_ = level;
}

void ProgramBuilder::set_charset(CharSet cs) {
    // The character set decides item kinds through display_kind and literal bytes through
    // to_charset. Those choices are baked in when items are declared and code is emitted, hence
    // the same lock as for the level.
    if (!items_.empty() || segments_[0].code.size() > 0) fail("the character set must be set before data and code");
    charset_ = cs;
}

void ProgramBuilder::set_fill_byte(std::uint8_t b) {
    // Written into the header at block1::kFillByte by build, and nowhere else.
    fill_ = b;
}

void ProgramBuilder::set_record_type(std::string_view type) {
    // build copies exactly these five characters into the header at block1::kRecordType, so any
    // other length is refused here.
    if (type.size() != 5) fail("a record type has five characters");
    record_type_ = std::string(type);
}

void ProgramBuilder::set_header_byte(Field field, std::uint8_t value) {
    // Only one-byte fields are accepted because build stores each value with a single byte write.
    // That write happens after the computed fields, so a value set here overrides them; CharSet is
    // the exception and is OR-ed in.
    if (field_width(field) != 1) fail("not a one-byte header field");
    header_bytes_[field] = value;
}

void ProgramBuilder::or_header_byte(Field field, std::uint8_t bits) {
    if (field_width(field) != 1) fail("not a one-byte header field");
    // Accumulates bits on top of the value already stored for the field, including the
    // constructor's defaults, rather than replacing it.
    header_bytes_[field] = static_cast<std::uint8_t>(header_bytes_[field] | bits);
}

void ProgramBuilder::set_shared_area(bool on) {
    // end_group measures a group as the growth of one area's running size. Switching areas inside
    // a group would leave its members split across areas and its length wrong.
    if (!groups_.empty()) fail("the area cannot change inside a group");
    shared_mode_ = on;
}

void ProgramBuilder::set_option_word_208(std::uint16_t value) {
    word208_ = value;
}
void ProgramBuilder::set_start_entry(std::string_view entry_name) {
    // Only the name is stored here. build resolves it to an entry index and fails there if no such
    // entry exists.
    start_entry_ = std::string(entry_name);
}
void ProgramBuilder::set_return_code(std::string_view item_name) {
    // The item is looked up only at build time, where it must be 2, 4 or 8 bytes long. Its width
    // selects the header attribute bits.
    return_code_ = std::string(item_name);
}
void ProgramBuilder::set_second_return_code(std::string_view item_name) {
    second_return_code_ = std::string(item_name);
}
void ProgramBuilder::or_entry_options(std::uint8_t bits) {
    // The same option byte is written into every entry of the directory. There is no per-entry
    // value.
    entry_options_ = static_cast<std::uint8_t>(entry_options_ | bits);
}

void ProgramBuilder::set_entry_code_area(std::string_view entry, std::uint32_t end) {
    // At build time the named root entry becomes the origin. Root paragraph offsets and the other
    // root entries' offsets are then written relative to the origin entry's offset, and `end` goes
    // into the CodeAreaEnd header field.
    code_area_entry_ = std::string(entry);
    code_area_end_ = end;
}

void ProgramBuilder::set_decimal_comma(bool on) {
    if (!items_.empty()) fail("the decimal point must be set before data");
    decimal_comma_ = on;
}

void ProgramBuilder::set_currency_sign(char sign) {
    if (!items_.empty()) fail("the currency sign must be set before data");
    // A picture symbol, a digit or a character of the source syntax cannot be the currency sign.
    const unsigned char c = static_cast<unsigned char>(sign);
    // Printable ASCII only, 0x21 to 0x7E. Any character in the listed set is refused.
    if (c < 0x21 || c > 0x7E || std::strchr("0123456789ABCDEPRSVXZabcdeprsvxz*+-,./;()\"", sign))
        fail(std::string("not a currency sign: '") + sign + "'");
    currency_ = sign;
}

// Builds a 256-entry weight table. The listed characters, after charset conversion, get weights 0,
// 1, 2 and so on in the order given; every unlisted byte follows in ascending byte order. Example:
// "BA" gives B weight 0, A weight 1, byte 0x00 weight 2, and so on. Each byte receives exactly one
// of the weights 0 to 255.
void ProgramBuilder::set_alphabet(std::string_view order) {
    if (order.empty()) fail("an empty alphabet");
    std::array<bool, 256> listed{};
    std::array<std::uint8_t, 256> weights{};
    unsigned next = 0;
    for (std::uint8_t b : to_charset(order)) {
        // Duplicates are detected after conversion to the program's character set, so two source
        // characters that map to the same byte also count as a repeat.
        if (listed[b]) fail("a character appears twice in the alphabet");
        listed[b] = true;
        weights[b] = static_cast<std::uint8_t>(next++);
    }
    for (unsigned b = 0; b < 256; ++b)
        if (!listed[b]) weights[b] = static_cast<std::uint8_t>(next++);
    // build writes this table as a 256-byte section and records its offset in the CollatingOffset
    // header field. It only does so when an alphabet was set.
    collating_ = weights;
}

// ---------------------------------------------------------------------------------------------------------
// Data

std::uint8_t ProgramBuilder::display_kind(std::uint8_t k) const {
    // The EBCDIC flag is OR-ed into display-coded kinds. The short numeric form masks the flag off
    // again before looking up its type index.
    return charset_ == CharSet::Ebcdic ? static_cast<std::uint8_t>(k | kind::kEbcdic) : k;
}

// A byte-for-byte conversion, so the output always has as many bytes as the input. In ASCII mode
// the bytes are copied unchanged.
std::vector<std::uint8_t> ProgramBuilder::to_charset(std::string_view text) const {
    std::vector<std::uint8_t> out(text.begin(), text.end());
    if (charset_ == CharSet::Ebcdic)
        for (auto& b : out) b = to_ebcdic(b);
    return out;
}

// Every data item passes through here. The steps are the duplicate check, kind and length from the
// usage, optional validation of the initial value, placement in one of the areas, and finally the
// reference number, which is the item's position in item_order_. The returned ItemInfo is the copy
// stored in items_.
ItemInfo& ProgramBuilder::declare(const ItemSpec& spec) {
    check_name(spec.name);
    if (items_.count(spec.name)) fail("item declared twice: " + spec.name);
    // References must stay below kNoReference so that sentinel value stays distinct. call, request
    // and the header fields all use it to mean "no item".
    if (item_order_.size() >= kNoReference) fail("too many data items");
    ItemInfo info;
    info.name = spec.name;
    info.usage = spec.usage;
    // Decimals are stored as scale word 20 minus decimals. Example: 2 decimals give 18, and a
    // negative decimal count gives more than 20.
    info.scale_word = 20 - spec.decimals;
    const bool numeric = is_numeric(spec.usage);
    // Floats and items given an explicit byte width take their digit count from the usage or width
    // instead. That is why they skip this digits check.
    if (numeric && spec.usage != Usage::Float4 && spec.usage != Usage::Float8 && spec.bytes == 0 &&
        (spec.digits < 1 || spec.digits > 38))
        fail("digits must be 1 to 38: " + spec.name);
    info.digits = spec.digits;
    if (spec.length > kMaxItemLength) fail("item longer than 16 MiB: " + spec.name);
    switch (spec.usage) {
        case Usage::Alphanumeric:
            if (spec.length < 1) fail("an alphanumeric item needs a length: " + spec.name);
            info.kind = display_kind(kind::kAlphanumeric);
            info.length = spec.length;
            break;
        // A group starts with length 0. end_group sets its real length from how far its area grew.
        case Usage::Group:
            info.kind = kind::kGroup;
            break;
        case Usage::DisplayUnsigned:
        case Usage::DisplaySigned:
        case Usage::DisplayTrailingSep:
        case Usage::DisplayLeadingSep: {
            static constexpr std::uint8_t kinds[] = {kind::kDisplayUnsigned, kind::kDisplaySigned,
                                                     kind::kDisplayTrailingSep, kind::kDisplayLeadingSep};
            // The index arithmetic relies on the four display usages being declared consecutively
            // in this order in Usage. The kinds[] array must match that order.
            int index = static_cast<int>(spec.usage) - static_cast<int>(Usage::DisplayUnsigned);
            info.kind = display_kind(kinds[index]);
            // A separate sign character adds one byte to the length. Example: 5 digits with a
            // trailing separate sign occupy 6 bytes.
            info.length = static_cast<std::uint32_t>(spec.digits + (index >= 2 ? 1 : 0));
            break;
        }
        case Usage::PackedSigned:
        case Usage::PackedUnsigned:
            info.kind = spec.usage == Usage::PackedSigned ? kind::kPackedSigned : kind::kPackedUnsigned;
            // The digits plus a sign nibble, rounded up to whole bytes. Example: 5 digits take 3
            // bytes (5 digit nibbles plus the sign); 4 digits also take 3, with a padding zero
            // nibble.
            info.length = static_cast<std::uint32_t>(spec.digits / 2 + 1);
            break;
        case Usage::BinarySigned:
        case Usage::BinaryUnsigned:
            info.kind = spec.usage == Usage::BinarySigned ? kind::kBinarySigned : kind::kBinaryUnsigned;
            // An explicit byte width overrides the digit count. The item is marked with size class
            // 2 and its digits come from kDigitsThatFit for that width.
            if (spec.bytes) {
                if (spec.bytes < 1 || spec.bytes > 16) fail("binary items are 1 to 16 bytes: " + spec.name);
                info.size_class = 2;
                info.digits = kDigitsThatFit[static_cast<std::size_t>(spec.bytes)];
                info.length = static_cast<std::uint32_t>(spec.bytes);
            } else {
                info.length = spec.usage == Usage::BinarySigned ? kBinarySizeSigned[spec.digits]
                                                                : kBinarySizeUnsigned[spec.digits];
            }
            break;
        case Usage::NativeSigned:
        case Usage::NativeUnsigned:
            info.kind = spec.usage == Usage::NativeSigned ? kind::kNativeSigned : kind::kNativeUnsigned;
            info.size_class = 1;
            if (spec.bytes) {
                // Maps the allowed byte widths 2, 4 and 8 to digit counts 4, 9 and 18.
                // native_binary_size then derives the length from the digit count, whether or not
                // a width was given.
                static constexpr int digits_of[] = {0, 0, 4, 0, 9, 0, 0, 0, 18};
                if (spec.bytes != 2 && spec.bytes != 4 && spec.bytes != 8)
                    fail("native binary items are 2, 4 or 8 bytes: " + spec.name);
                info.digits = digits_of[spec.bytes];
            }
            info.length = native_binary_size(info.digits);
            break;
        case Usage::Float4:
        case Usage::Float8:
            info.kind = spec.usage == Usage::Float4 ? kind::kFloat4 : kind::kFloat8;
            info.size_class = 1;
            info.digits = spec.usage == Usage::Float4 ? 9 : 18;
            info.length = spec.usage == Usage::Float4 ? 4 : 8;
            break;
        case Usage::NumericEdited:
        case Usage::AlnumEdited:
            if (spec.length < 1 || spec.length > 0xFFFF) fail("an edited item is 1 to 65535 bytes: " + spec.name);
            if (spec.control.empty()) fail("an edited item needs its control bytes: " + spec.name);
            info.kind = display_kind(spec.usage == Usage::NumericEdited ? kind::kNumericEdited : kind::kAlnumEdited);
            info.length = spec.length;
            info.control = spec.control;
            info.edit_options = spec.edit_options;
            // An alphanumeric-edited item carries no digit count, so the Edited operand writes 0
            // in that byte.
            if (spec.usage == Usage::AlnumEdited) info.digits = 0;
            break;
    }
    // The scale is written as scale_word + 44 in a 7-bit field, so it must lie in 0 to 127. That
    // means a scale word of -44 to 83, or decimals from 64 down to -63.
    if (info.scale_word + 44 < 0 || info.scale_word + 44 > 127) fail("decimal places out of range: " + spec.name);

    // True only while a parameter record is open. add_record and begin_record push an entry on
    // groups_ and set in_record_, and records_ then counts the opened record.
    const bool in_record = !groups_.empty() ? records_ > 0 && in_record_ : false;
    if (spec.value.type != InitialValue::Type::None) {
        if (in_record) fail("a parameter item has no initial value: " + spec.name);
        // Values of a known size are checked now, so a bad one is reported where it is declared.
        if (spec.value.type == InitialValue::Type::Text || spec.value.type == InitialValue::Type::Number)
            if (spec.usage != Usage::Group) value_bytes(info, spec.value);
    }
    if (spec.index_cell >= 0) {
        // One of the four cells that the indexing opcodes write at the start of the working data.
        if (spec.index_cell > 3) fail("the index block has cells 0 to 3: " + spec.name);
        // The cell must also be outside any group, outside the shared area, and not based, as the
        // error message states.
        if (info.length != 4 || !groups_.empty() || shared_mode_ || !spec.based_on.empty())
            fail("an index-block cell is a 4-byte item of the working data, outside groups: " + spec.name);
        if (spec.value.type != InitialValue::Type::None) fail("an index-block cell has no initial value: " + spec.name);
        // The cell's offset is fixed at 4 times its number, e.g. cell 2 at offset 8. No running
        // area size is advanced.
        info.offset = static_cast<std::uint32_t>(4 * spec.index_cell);
    } else if (!spec.based_on.empty()) {
        const ItemInfo& cell = lookup(spec.based_on);
        // The pointer cell must be a 4-byte item of the working data: not a parameter, not shared,
        // and not itself based.
        if (cell.length != 4 || cell.parameter || cell.shared || !cell.based_on.empty())
            fail("a based item's pointer is a 4-byte item of the working data: " + spec.based_on);
        if (!groups_.empty() || spec.usage == Usage::Group) fail("a based item stands alone: " + spec.name);
        if (spec.value.type != InitialValue::Type::None) fail("a based item has no initial value: " + spec.name);
        info.based_on = spec.based_on;
        // No space is allocated for a based item. Its reference value is the pointer cell's
        // offset.
        info.offset = cell.offset;  // its reference's value: where the pointer cell lies
    } else if (in_record) {
        info.parameter = true;
        // Records are numbered from 0 in the order they were opened. build combines this number
        // with the offset into the item's reference value.
        info.record = records_ - 1;
        info.offset = record_offset_;
        record_offset_ += info.length;
        // The offset within a record must fit in the low 16 bits of the reference value, because
        // the record number occupies the bits above.
        if (record_offset_ > 0xFFFF) fail("a parameter record is limited to 65535 bytes");
    } else if (shared_mode_) {
        info.shared = true;
        info.offset = shared_size_;
        // Compares against the remaining room instead of adding first, so the check cannot wrap
        // around even for very large lengths.
        if (info.length > kMaxItemLength - shared_size_) fail("shared data larger than 16 MiB: " + spec.name);
        shared_size_ += info.length;
    } else {
        info.offset = working_size_;
        if (info.length > kMaxItemLength - working_size_) fail("working data larger than 16 MiB: " + spec.name);
        working_size_ += info.length;
    }
    // The reference is taken before the push_back, so it equals this item's index in item_order_.
    info.reference = static_cast<std::uint16_t>(item_order_.size());
    item_order_.push_back(spec.name);
    if (spec.value.type != InitialValue::Type::None) values_[spec.name] = spec.value;
    // Only items declared directly at record level land here: add_record's item, and
    // begin_record's group while the unnamed marker is on top. Members declared later see the
    // record's named group on top and are skipped. add_entry accepts only names in this set.
    if (in_record && groups_.size() == 1 && groups_.back().name.empty()) record_names_.insert(spec.name);
    return items_[spec.name] = info;
}

const ItemInfo& ProgramBuilder::add_item(const ItemSpec& spec) {
    // Groups must be opened with begin_group so that they are pushed on groups_ and later sized by
    // end_group.
    if (spec.usage == Usage::Group) fail("use begin_group for a group: " + spec.name);
    return declare(spec);
}

const ItemInfo& ProgramBuilder::begin_group(const std::string& name, InitialValue value) {
    ItemSpec spec;
    spec.name = name;
    spec.usage = Usage::Group;
    spec.value = std::move(value);
    const ItemInfo& info = declare(spec);
    // The group is remembered with its start offset, which is the running size of its area when it
    // was declared. end_group subtracts this from the size at its close.
    groups_.push_back({name, info.parameter ? info.offset : info.offset});
    return info;
}

void ProgramBuilder::end_group() {
    if (groups_.empty()) fail("end of a group that was not begun");
    OpenGroup g = groups_.back();
    groups_.pop_back();
    ItemInfo& info = items_[g.name];
    // Example: a working-data group that starts at 100 and receives an 8-byte and a 4-byte member
    // ends at 112, so its length is 12.
    std::uint32_t end = info.parameter ? record_offset_ : info.shared ? shared_size_ : working_size_;
    info.length = end - g.start;
    // A group with no member that took space is refused. Index-block cells, for instance, do not
    // advance the area size.
    if (info.length == 0) fail("an empty group: " + g.name);
    // Closing the outermost group also leaves record mode. This is how a record opened by
    // begin_record ends: its own group was the last entry on groups_.
    if (groups_.empty()) in_record_ = false;
}

const ItemInfo& ProgramBuilder::add_record(const ItemSpec& spec) {
    if (!groups_.empty()) fail("a parameter record cannot lie inside a group");
    if (records_ >= 255) fail("too many parameter records");
    ++records_;
    in_record_ = true;
    record_offset_ = 0;
    // The unnamed marker makes groups_ non-empty, which makes declare place the item in the new
    // record. It also puts the item in record_names_.
    groups_.push_back({"", 0});  // marks "inside a record" for declare()
    const ItemInfo* info = nullptr;
    try {
        info = &declare(spec);
    } catch (...) {
        groups_.pop_back();
        in_record_ = false;
        throw;
    }
    groups_.pop_back();
    in_record_ = false;
    return *info;
}

const ItemInfo& ProgramBuilder::begin_record(const std::string& name) {
    if (!groups_.empty()) fail("a parameter record cannot lie inside a group");
    if (records_ >= 255) fail("too many parameter records");
    ++records_;
    in_record_ = true;
    record_offset_ = 0;
    // During the group's own declaration, the unnamed marker makes the group a parameter at offset
    // 0 of the new record and adds it to record_names_.
    groups_.push_back({"", 0});
    ItemSpec spec;
    spec.name = name;
    spec.usage = Usage::Group;
    const ItemInfo* info = nullptr;
    try {
        info = &declare(spec);
    } catch (...) {
        groups_.pop_back();
        in_record_ = false;
        throw;
    }
    // The marker is replaced by the record's own open group, starting at 0. Members then fill the
    // record, and end_group sets its length and leaves record mode.
    groups_.back() = {name, 0};
    return *info;
}

const ItemInfo& ProgramBuilder::item(std::string_view name) const {
    return lookup(std::string(name));
}

bool ProgramBuilder::has_item(std::string_view name) const {
    // Unlike item(), this never throws, so callers can test whether a name exists before asking
    // for it.
    return items_.find(name) != items_.end();
}

const ItemInfo& ProgramBuilder::lookup(const std::string& name) const {
    auto it = items_.find(name);
    // Unknown names fail here. That makes every operand that names an item an error at emission
    // time, not at build time.
    if (it == items_.end()) fail("unknown data item: " + name);
    return it->second;
}

void ProgramBuilder::add_external(const ExternalSpec& spec) {
    check_name(spec.name);
    if (spec.name.size() > 64) fail("external name longer than 64 characters: " + spec.name);
    for (const auto& e : externals_)
        if (e.name == spec.name) fail("external item declared twice: " + spec.name);
    // The count of external items is written in 2-byte fields, both in the table header and in the
    // extension record.
    if (externals_.size() >= 0xFFFF) fail("too many external items");
    if (spec.file) {
        // A file external takes no value, and its size is ignored: external_section writes 0 for
        // its size.
        if (spec.value.type != InitialValue::Type::None) fail("an external file has no value: " + spec.name);
    } else {
        if (spec.size == 0 || spec.size > kMaxItemLength)
            fail("an external data item is 1 byte to 16 MiB: " + spec.name);
        if (spec.value.type == InitialValue::Type::Number) fail("external items take text values: " + spec.name);
        if (spec.value.type == InitialValue::Type::Text && spec.value.text.size() > spec.size)
            fail("value longer than the item: " + spec.name);
        // An empty pattern is refused because external_section divides the item size by the
        // pattern length.
        if (spec.value.type == InitialValue::Type::Pattern && spec.value.text.empty())
            fail("an empty pattern: " + spec.name);
    }
    externals_.push_back(spec);
}

void ProgramBuilder::set_external_group(std::string_view name) {
    // The group name is stored in the external table, with its offset written at table offset 12.
    if (name.empty() || name.size() > 64) fail("an external group name has 1 to 64 characters");
    external_group_ = std::string(name);
}

// ---------------------------------------------------------------------------------------------------------
// Entries, segments, paragraphs

void ProgramBuilder::add_entry(const std::string& name, const std::vector<EntryParam>& params, std::uint32_t run_unit) {
    // Duplicate names include the unnamed entry, so the empty name can be declared only once.
    for (const auto& e : entries_)
        if (e.name == name) fail("entry declared twice: " + (name.empty() ? std::string("(unnamed)") : name));
    if (name.size() > 30) fail("entry name longer than 30 characters: " + name);
    for (const auto& p : params) {
        // Unknown names fail here with the unknown-item message, before the record test is
        // applied.
        lookup(p.record);
        if (!record_names_.count(p.record)) fail("not a parameter record: " + p.record);
        for (const auto& q : params)
            if (&q != &p && q.record == p.record) fail("parameter record named twice: " + p.record);
    }
    if (params.size() > 0xFFFF) fail("too many parameters");
    // The entry starts at the current position of the current segment, that is, at the next
    // instruction to be emitted.
    entries_.push_back({name, current_segment_, position(), params, run_unit});
}

void ProgramBuilder::set_segment(int number) {
    // Segment 0 is the root. Overlay numbers must lie between kFirstOverlaySegment and
    // kLastOverlaySegment.
    if (number != 0 && (number < kFirstOverlaySegment || number > kLastOverlaySegment))
        fail("segment must be 0 or 50 to 99");
    // A conditional block must open and close within one segment's code, so the segment cannot
    // change while any block is open.
    if (open_ifs_ != 0) fail("a segment cannot change inside a conditional block");
    current_segment_ = number;
    // Selecting an overlay number creates its segment even if no code follows. build then counts
    // it, and the program is laid out as an overlay program.
    segments_[number];
}

ProgramBuilder::Segment& ProgramBuilder::seg() {
    return segments_[current_segment_];
}

// Uses at() because this is a const method. The entry always exists, since set_segment creates it
// and the constructor creates the root.
std::uint32_t ProgramBuilder::position() const {
    return static_cast<std::uint32_t>(segments_.at(current_segment_).code.size());
}

// Numbers are handed out in order of first use, so a paragraph can be performed before it is
// defined. The number is the paragraph's index in paragraphs_, which is also its slot in the
// entry-point table. build fails on any number that never got a definition.
std::uint16_t ProgramBuilder::paragraph_number(const std::string& name) {
    check_name(name);
    auto it = paragraph_index_.find(name);
    if (it != paragraph_index_.end()) return it->second;
    if (paragraphs_.size() >= 0xFFFF) fail("too many paragraphs");
    auto n = static_cast<std::uint16_t>(paragraphs_.size());
    paragraphs_.push_back({name});
    paragraph_index_[name] = n;
    return n;
}

void ProgramBuilder::paragraph(const std::string& name) {
    if (open_ifs_ != 0) fail("a paragraph cannot begin inside a conditional block: " + name);
    ParagraphDef& p = paragraphs_[paragraph_number(name)];
    if (p.defined) fail("paragraph defined twice: " + name);
    p.defined = true;
    p.segment = current_segment_;
    // The recorded offset points at the 0xD8 boundary byte emitted just below, not at the
    // paragraph's first statement.
    p.offset = position();
    begin();
    // 0xD8 is the same paragraph-boundary byte that build appends at the end of a segment with
    // paragraphs. The boundary is what ends the performed range of the previous paragraph.
    emit(0xD8);
}

void ProgramBuilder::label(const std::string& name) {
    check_name(name);
    if (labels_.count(name)) fail("label defined twice: " + name);
    // A label marks the next instruction's position in the current segment. Uses are resolved only
    // in build, so a forward jump is allowed.
    labels_[name] = {current_segment_, position()};
}

// ---------------------------------------------------------------------------------------------------------
// Emission

void ProgramBuilder::begin() {
    // Each instruction method calls begin() before its first byte, recording where the instruction
    // starts; Image::boundaries_of exposes these offsets. raw_bytes skips begin(), so its bytes
    // extend the previous instruction.
    Segment& s = seg();
    // Segment code must stay below 16 MiB because data-reference and segment-table entries are at
    // most 3 bytes wide.
    if (s.code.size() >= 0xFFFFFF) fail("segment code larger than 16 MiB");
    s.boundaries.push_back(static_cast<std::uint32_t>(s.code.size()));
}

void ProgramBuilder::emit(std::uint8_t b) {
    seg().code.push_back(b);
}

void ProgramBuilder::emit(std::span<const std::uint8_t> bytes) {
    auto& code = seg().code;
    code.insert(code.end(), bytes.begin(), bytes.end());
}

void ProgramBuilder::emit_be16(std::uint16_t v) {
    emit(static_cast<std::uint8_t>(v >> 8));
    emit(static_cast<std::uint8_t>(v));
}

void ProgramBuilder::emit_count(std::int64_t v) {
    // The range is checked first so that the cast to int32 is exact. encode_count returns 0 bytes
    // for a value the count form cannot express.
    if (v < INT32_MIN || v > INT32_MAX) fail("count out of range");
    std::uint8_t out[4];
    std::size_t n = encode_count(static_cast<std::int32_t>(v), out);
    if (n == 0) fail("count cannot be written in the count form");
    emit(std::span<const std::uint8_t>(out, n));
}

void ProgramBuilder::emit_operand(OperandClass cls, const Operand& operand) {
    auto bytes = encode_operand(cls, operand);
    emit(bytes);
}

void ProgramBuilder::emit_paragraph(const std::string& name) {
    emit_be16(paragraph_number(name));
}

std::vector<std::uint8_t> ProgramBuilder::encode_reference(std::uint16_t ref, bool two_byte) const {
    // The two-byte form writes the reference big-endian.
    if (two_byte) return {static_cast<std::uint8_t>(ref >> 8), static_cast<std::uint8_t>(ref)};
    // The one-byte form reaches only up to 254, so larger references need the two-byte form.
    // Operand encoders signal that form with a flag bit.
    if (ref >= 255) fail("reference needs the two-byte form");
    return {static_cast<std::uint8_t>(ref)};
}

std::vector<std::uint8_t> ProgramBuilder::literal_number(const std::string& text, int* digits, int* scale_word,
                                                         bool* negative) const {
    // Besides the bytes, the digit count, scale word and sign are returned through the pointers
    // for the operand header. Example: "-1.5" gives digits 2, scale word 19, negative.
    Decimal d = parse_decimal(text);
    *digits = static_cast<int>(d.digits.size());
    *scale_word = 20 - d.decimals;
    *negative = d.negative;
    if (*digits > 38) fail("numeric literal longer than 38 digits: " + text);
    std::vector<std::uint8_t> out;
    const std::uint8_t zone = charset_ == CharSet::Ebcdic ? 0xF0 : 0x30;
    for (char c : d.digits) out.push_back(static_cast<std::uint8_t>(zone | (c - '0')));
    if (d.negative) {
        std::uint8_t neg = charset_ == CharSet::Ebcdic ? 0xD0 : 0x70;
        // The sign is folded into the zone of the last digit. Example: "-12" gives 0x31 0x72 in
        // ASCII and 0xF1 0xD2 in EBCDIC.
        out.back() = static_cast<std::uint8_t>(neg | (out.back() & 0x0F));
    }
    return out;
}

std::vector<std::uint8_t> ProgramBuilder::encode_operand(OperandClass cls, const Operand& operand) const {
    const bool longf = form() == Form::Long;
    std::vector<std::uint8_t> out;
    // The long form always uses two-byte references. The short form sets `bit` in the first byte
    // when the reference is 255 or more and then uses two bytes. Callers call this before pushing
    // that first byte so the flag is included.
    auto ref_bytes = [&](std::uint16_t ref, std::uint8_t& f, std::uint8_t bit) {
        if (longf) return encode_reference(ref, true);
        if (ref >= 255) f = static_cast<std::uint8_t>(f | bit);
        return encode_reference(ref, ref >= 255);
    };
    switch (cls) {
        case OperandClass::Alphanumeric:
        case OperandClass::SignConvention:
        case OperandClass::Group: {
            if (operand.type == Operand::Type::Item) {
                const ItemInfo& info = lookup(operand.text);
                // A group is described as alphanumeric of the program's character set. The
                // sign-convention class accepts only signed display items, and the group class
                // always writes the group kind.
                std::uint8_t f = info.kind == kind::kGroup ? display_kind(kind::kAlphanumeric) : info.kind;
                if (cls == OperandClass::SignConvention) {
                    if (info.kind != display_kind(kind::kDisplaySigned))
                        fail("a signed display item is required: " + info.name);
                    f = info.kind;
                } else if (cls == OperandClass::Group) {
                    f = kind::kGroup;
                }
                // Long form: the kind byte, then 0x8000 OR the length in two bytes, then a
                // two-byte reference. Example: a 10-byte item with reference 7 gives kind 80 0A 00
                // 07.
                if (longf) {
                    if (info.length > 32766) fail("item longer than 32766 bytes: " + info.name);
                    out.push_back(f);
                    append_be(out, 0x8000 | info.length, 2);
                    append_be(out, info.reference, 2);
                } else {
                    if (info.length > 8191) fail("item longer than 8191 bytes: " + info.name);
                    // Short form: length - 1 in one byte if it is at most 31; otherwise 0x80 OR
                    // its high bits, then its low byte. Example: 300 bytes with reference 300
                    // gives l = 0x12B, so A1 2B 01 2C, with 0x20 flagging the two-byte reference.
                    // 8191 bytes keeps the high bits below 0x20.
                    std::uint32_t l = info.length - 1;
                    std::uint8_t first =
                        l <= 31 ? static_cast<std::uint8_t>(l) : static_cast<std::uint8_t>(0x80 | (l >> 8));
                    auto r = ref_bytes(info.reference, first, 0x20);
                    out.push_back(first);
                    if (l > 31) out.push_back(static_cast<std::uint8_t>(l));
                    out.insert(out.end(), r.begin(), r.end());
                }
                return out;
            }
            // Literals are valid only for the alphanumeric class. Sign-convention and group
            // operands must name an item.
            if (cls != OperandClass::Alphanumeric) fail("a data item is required here");
            std::vector<std::uint8_t> bytes;
            bool pattern = operand.type == Operand::Type::Pattern;
            if (operand.type == Operand::Type::Text || pattern) {
                bytes = to_charset(operand.text);
            } else if (operand.type == Operand::Type::Number) {
                std::int64_t v = parse_integer(operand.text);
                // A number literal becomes four big-endian bytes. Negative values down to
                // INT32_MIN are stored as two's complement, and the largest value allowed is
                // UINT32_MAX.
                if (v < INT32_MIN || v > UINT32_MAX) fail("value does not fit four bytes: " + operand.text);
                append_be(bytes, static_cast<std::uint32_t>(v), 4);
            } else {
                fail("a count value is not an alphanumeric operand");
            }
            if (pattern && bytes.empty()) fail("an ALL literal needs at least one character");
            // Long form: a literal or pattern kind byte, then a 2-byte field of the byte count
            // plus 1, then the bytes. An empty literal is therefore only expressible here, with
            // the field set to 1.
            if (longf) {
                if (bytes.size() > 253) fail("literal longer than 253 bytes in the long form");
                out.push_back(display_kind(pattern ? kind::kPatternLiteral : kind::kAlnumLiteral));
                append_be(out, bytes.size() + 1, 2);
            } else {
                if (bytes.empty()) fail("an empty literal has no short form");
                if (bytes.size() > 8191) fail("literal longer than 8191 bytes");
                std::uint32_t l = static_cast<std::uint32_t>(bytes.size() - 1);
                // Short form: 0x40 marks a literal and 0x20 an ALL pattern; length - 1 is encoded
                // as for items. Example: "AB" in ASCII gives 41 41 42.
                std::uint8_t f = static_cast<std::uint8_t>(0x40 | (pattern ? 0x20 : 0));
                if (l <= 31) {
                    out.push_back(static_cast<std::uint8_t>(f | l));
                } else {
                    out.push_back(static_cast<std::uint8_t>(f | 0x80 | (l >> 8)));
                    out.push_back(static_cast<std::uint8_t>(l));
                }
            }
            out.insert(out.end(), bytes.begin(), bytes.end());
            return out;
        }
        case OperandClass::Numeric: {
            if (operand.type != Operand::Type::Item) fail("a numeric data item is required here");
            const ItemInfo& info = lookup(operand.text);
            if (!is_numeric(info.usage)) fail("not a numeric item: " + info.name);
            // Long form: the kind byte, then digits - 1 with the size class in bits 6-7, then
            // scale word + 44, then a two-byte reference. Example: 5 digits, 2 decimals and size
            // class 0 give 04 3E.
            if (longf) {
                out.push_back(info.kind);
                out.push_back(static_cast<std::uint8_t>((info.digits - 1) | (info.size_class << 6)));
                out.push_back(static_cast<std::uint8_t>((info.scale_word + 44) & 0x7F));
                append_be(out, info.reference, 2);
                return out;
            }
            // The short-form type is the index of the kind in kShortFormTypeKinds, with the EBCDIC
            // flag masked off. Kinds missing from that list have no short form.
            auto type = std::find(kShortFormTypeKinds.begin(), kShortFormTypeKinds.end(),
                                  static_cast<std::uint8_t>(info.kind & ~kind::kEbcdic));
            if (type == kShortFormTypeKinds.end()) fail("item has no short-form type: " + info.name);
            auto t = static_cast<std::uint8_t>(type - kShortFormTypeKinds.begin());
            // Binary types 6 and 7 carry only a digit count, so the size the table gives for that
            // count must equal the item's length. Items sized by an explicit byte width can fail
            // this test.
            if (t >= 6) {
                std::uint32_t size = t == 6 ? kBinarySizeSigned[info.digits] : kBinarySizeUnsigned[info.digits];
                if (size != info.length) fail("binary item size not expressible in the short form: " + info.name);
            }
            const auto fg = short_numeric(info.digits, info.scale_word, t);
            if (!fg) fail("digits or decimal places beyond the short form: " + info.name);
            // f's bits 0-4 always hold a value of at most 31, so 0x20 stays free for the reference
            // flag. Example: type 0, 5 digits, scale 18, reference 3 gives 84 13 03; at scale 20
            // it is just 04 03.
            std::uint8_t f = (*fg)[0];
            auto r = ref_bytes(info.reference, f, 0x20);
            out.push_back(f);
            if (f & 0x80) out.push_back((*fg)[1]);
            out.insert(out.end(), r.begin(), r.end());
            return out;
        }
        case OperandClass::Edited: {
            if (operand.type != Operand::Type::Item) fail("an edited data item is required here");
            const ItemInfo& info = lookup(operand.text);
            if (info.usage != Usage::NumericEdited && info.usage != Usage::AlnumEdited)
                fail("not an edited item: " + info.name);
            // The three single bytes after the kind hold the edit options, the digit count and the
            // 7-bit scale. Both forms write them in that order.
            const std::size_t c = info.control.size();
            std::uint8_t digit = static_cast<std::uint8_t>(info.digits);
            std::uint8_t scale = static_cast<std::uint8_t>((info.scale_word + 44) & 0x7F);
            if (longf) {
                // Long form: kind, a 2-byte field of control count + 6, the reference, a 2-byte
                // length, options, digits, scale, then the control bytes. The reference comes
                // before the description here.
                if (c > 246) fail("more than 246 control bytes: " + info.name);
                out.push_back(info.kind);
                append_be(out, c + 6, 2);
                append_be(out, info.reference, 2);
                append_be(out, info.length, 2);
                out.push_back(info.edit_options);
                out.push_back(digit);
                out.push_back(scale);
                out.insert(out.end(), info.control.begin(), info.control.end());
                return out;
            }
            // Short form: control count + 3 goes in the low five bits of the first byte (at most
            // 31 for 28 control bytes), 0x40 marks alphanumeric-edited, and 0x20 flags a two-byte
            // reference. Unlike the long form, the reference trails the control bytes.
            if (c > 28) fail("more than 28 control bytes need the long form: " + info.name);
            if (info.length > 255) fail("edited item longer than 255 bytes needs the long form: " + info.name);
            std::uint8_t f = static_cast<std::uint8_t>((c + 3) | (info.usage == Usage::AlnumEdited ? 0x40 : 0));
            auto r = ref_bytes(info.reference, f, 0x20);
            out.push_back(f);
            out.push_back(static_cast<std::uint8_t>(info.length));
            out.push_back(info.edit_options);
            out.push_back(digit);
            out.push_back(scale);
            out.insert(out.end(), info.control.begin(), info.control.end());
            out.insert(out.end(), r.begin(), r.end());
            return out;
        }
        case OperandClass::NumericLiteral: {
            if (operand.type != Operand::Type::Number) fail("a numeric literal is required here");
            int digits = 0, scale = 20;
            bool negative = false;
            auto bytes = literal_number(operand.text, &digits, &scale, &negative);
            // Long form: a display kind chosen by the sign, the digit count, then scale word + 44.
            // The zoned digits follow, and the sign is carried both in the kind and in the last
            // digit's zone.
            if (longf) {
                if (scale + 44 < 0 || scale + 44 > 127) fail("decimal places out of range: " + operand.text);
                out.push_back(display_kind(negative ? kind::kDisplaySigned : kind::kDisplayUnsigned));
                out.push_back(static_cast<std::uint8_t>(digits));
                out.push_back(static_cast<std::uint8_t>(scale + 44));
            } else {
                // Short form: type 1 for a negative literal, else 0. Example: "12.5" gives 3
                // digits at scale 19, so 82 12 then 31 32 35 in ASCII.
                const auto fg = short_numeric(digits, scale, negative ? 1 : 0);
                if (!fg) fail("digits or decimal places beyond the short form: " + operand.text);
                out.push_back((*fg)[0]);
                if ((*fg)[0] & 0x80) out.push_back((*fg)[1]);
            }
            out.insert(out.end(), bytes.begin(), bytes.end());
            return out;
        }
        case OperandClass::Count: {
            std::int64_t v = operand.type == Operand::Type::Value    ? operand.value
                             : operand.type == Operand::Type::Number ? parse_integer(operand.text)
                                                                     : -1;
            // Only Value and Number operands are counts. Other types fall through with v = -1 and
            // are refused here before the sign test.
            if (operand.type != Operand::Type::Value && operand.type != Operand::Type::Number)
                fail("a count value is required here");
            if (v < 0) fail("a count value is not negative");
            std::vector<std::uint8_t> bytes;
            auto u = static_cast<std::uint64_t>(v);
            // The value is written in the fewest big-endian bytes, at least one, so 0 is a single
            // zero byte. The prefix byte holds the byte count in the long form and the count less
            // 1 in the short form. Example: 300 gives 02 01 2C long and 01 01 2C short.
            do {
                bytes.insert(bytes.begin(), static_cast<std::uint8_t>(u & 0xFF));
                u >>= 8;
            } while (u);
            out.push_back(static_cast<std::uint8_t>(longf ? bytes.size() : bytes.size() - 1));
            out.insert(out.end(), bytes.begin(), bytes.end());
            return out;
        }
        case OperandClass::CallerKind: {
            if (operand.type != Operand::Type::Item) fail("a data item is required here");
            // Only the item's two-byte reference is written, with no length or kind description.
            return encode_reference(lookup(operand.text).reference, true);
        }
    }
    // Reached for any class value that none of the cases above handles.
    fail("unknown operand class");
}

// ---------------------------------------------------------------------------------------------------------
// Instructions

void ProgramBuilder::short_op(ShortOp op, int dest_width, int source_width, const Operand& source,
                              const std::string& dest) {
    // Widths are 1 to 8 bytes, and each named item must be at least as long as its width.
    if (dest_width < 1 || dest_width > 8 || source_width < 1 || source_width > 8)
        fail("short-form widths are 1 to 8 bytes");
    const ItemInfo& d = lookup(dest);
    if (d.length < static_cast<std::uint32_t>(dest_width)) fail("item shorter than the width: " + dest);
    const bool immediate = source.type == Operand::Type::Number;
    const ItemInfo* s = nullptr;
    if (!immediate) {
        if (source.type != Operand::Type::Item) fail("a short-form source is an item or an immediate number");
        s = &lookup(source.text);
        if (s->length < static_cast<std::uint32_t>(source_width)) fail("item shorter than the width: " + s->name);
    }
    int width_class = 3;
    // Equal widths of 1, 2 or 4 bytes use classes 0 to 2 in opcode bits 3-4. Any other pair uses
    // class 3 and an extra byte with dest - 1 in bits 0-2 and source - 1 in bits 3-5.
    if (dest_width == source_width) width_class = dest_width == 1 ? 0 : dest_width == 2 ? 1 : dest_width == 4 ? 2 : 3;
    // One flag covers both references, so if either needs two bytes then both are written in two
    // bytes.
    const bool two_byte = d.reference >= 255 || (s && s->reference >= 255);
    std::uint8_t opcode = static_cast<std::uint8_t>(static_cast<unsigned>(op) | (width_class << 3) |
                                                    (two_byte ? 0x20 : 0) | (immediate ? 0x40 : 0));
    std::vector<std::uint8_t> src;
    if (immediate) {
        std::int64_t v = parse_integer(source.text);
        // The immediate may range from the signed minimum to the unsigned maximum of its width.
        // Example: width 2 allows -32768 to 65535. Width 8 takes any int64 value.
        if (source_width < 8) {
            std::int64_t lo = -(std::int64_t{1} << (8 * source_width - 1));
            std::int64_t hi = (std::int64_t{1} << (8 * source_width)) - 1;
            if (v < lo || v > hi) fail("immediate does not fit " + std::to_string(source_width) + " bytes");
        }
        append_be(src, static_cast<std::uint64_t>(v), static_cast<std::size_t>(source_width));
    } else {
        src = encode_reference(s->reference, two_byte);
    }
    // Everything that can fail was checked before begin(). Example of the output: 4-byte widths,
    // immediate 10 and destination reference 5 give op|0x50, then 00 00 00 0A, then 05.
    begin();
    emit(opcode);
    if (width_class == 3) emit(static_cast<std::uint8_t>((dest_width - 1) | ((source_width - 1) << 3)));
    emit(src);
    emit(encode_reference(d.reference, two_byte));
}

void ProgramBuilder::op(std::uint8_t opcode, const std::vector<Operand>& operands) {
    if (opcode < 0x80) fail("short forms go through short_op");
    std::uint16_t d = opcode_descriptor(opcode);
    std::vector<OperandClass> classes;
    // With bit 15 set, the descriptor names up to two operand classes: bits 8-10 when bit 11 is
    // set, and bits 0-2 when bit 3 is set. Otherwise only a descriptor with bit 14 set and zero
    // low bits, meaning no operands, is accepted here.
    if (d & 0x8000) {
        if (d & 0x0800) classes.push_back(static_cast<OperandClass>((d >> 8) & 7));
        if (d & 0x0008) classes.push_back(static_cast<OperandClass>(d & 7));
    } else if (!((d & 0x4000) && (d & 7) == 0)) {
        fail("opcode has its own layout; use its instruction");
    }
    if (operands.size() != classes.size()) fail("opcode takes " + std::to_string(classes.size()) + " operand(s)");
    std::vector<std::uint8_t> bytes{opcode};
    // All operands are encoded before begin(), so a failing operand leaves no opcode and no
    // boundary behind.
    for (std::size_t i = 0; i < classes.size(); ++i) {
        auto b = encode_operand(classes[i], operands[i]);
        bytes.insert(bytes.end(), b.begin(), b.end());
    }
    begin();
    emit(bytes);
}

void ProgramBuilder::if_(Cond c) {
    begin();
    emit(static_cast<std::uint8_t>(c));
    // The condition's value is the opcode byte itself. open_ifs_ counts the open blocks, which
    // paragraph, set_segment and perform_exit require to be 0 and build requires to be closed.
    ++open_ifs_;
}

void ProgramBuilder::else_() {
    if (open_ifs_ == 0) fail("else without if");
    begin();
    // else_ does not change the open-block count. Only end_if closes a block.
    emit(0xC1);
}

void ProgramBuilder::end_if() {
    if (open_ifs_ == 0) fail("end without if");
    begin();
    emit(0xC0);
    --open_ifs_;
}

void ProgramBuilder::perform(const std::string& paragraph) {
    // The paragraph number is taken before begin(), so an empty name fails without leaving a
    // boundary. A name that is not yet defined simply gets the next number.
    auto n = paragraph_number(paragraph);
    begin();
    emit(0xD0);
    emit_be16(n);
}

void ProgramBuilder::perform_thru(const std::string& first, const std::string& last) {
    auto a = paragraph_number(first);
    auto b = paragraph_number(last);
    begin();
    emit(0xD1);
    emit_be16(a);
    emit_be16(b);
}

void ProgramBuilder::go_to(const std::string& paragraph) {
    auto n = paragraph_number(paragraph);
    begin();
    emit(0xD2);
    emit_be16(n);
}

void ProgramBuilder::go_to_in_segment(const std::string& paragraph) {
    auto n = paragraph_number(paragraph);
    begin();
    // Same layout as go_to: an opcode followed by a two-byte paragraph number.
    emit(0xFE);
    emit_be16(n);
}

void ProgramBuilder::perform_exit(const std::string& paragraph) {
    // 0xD9 has no skip rule: inside a block being skipped it would be an unused opcode.
    if (open_ifs_ != 0) fail("a perform exit cannot lie inside a conditional block");
    auto n = paragraph_number(paragraph);
    begin();
    emit(0xD9);
    emit_be16(n);
}

void ProgramBuilder::go_to_depending(const std::string& item, const std::vector<std::string>& paragraphs) {
    const ItemInfo& info = lookup(item);
    // The selector is a one-byte item. The paragraph count goes in one byte, hence 1 to 255 names,
    // and the item is always addressed by a two-byte reference.
    if (info.length != 1) fail("GO TO DEPENDING reads a one-byte item: " + item);
    if (paragraphs.empty() || paragraphs.size() > 255) fail("GO TO DEPENDING names 1 to 255 paragraphs");
    std::vector<std::uint16_t> numbers;
    for (const auto& p : paragraphs) numbers.push_back(paragraph_number(p));
    begin();
    emit(0xD3);
    emit_be16(info.reference);
    emit(static_cast<std::uint8_t>(numbers.size()));
    for (auto n : numbers) emit_be16(n);
}

// Here the selector is a numeric operand and the paragraph count uses the count form, so no 255
// limit applies.
void ProgramBuilder::go_to_depending_numeric(const Operand& value, const std::vector<std::string>& paragraphs) {
    if (paragraphs.empty()) fail("GO TO DEPENDING names at least one paragraph");
    auto operand = encode_operand(OperandClass::Numeric, value);
    std::vector<std::uint16_t> numbers;
    for (const auto& p : paragraphs) numbers.push_back(paragraph_number(p));
    begin();
    emit(0xD6);
    emit(operand);
    emit_count(static_cast<std::int64_t>(numbers.size()));
    for (auto n : numbers) emit_be16(n);
}

void ProgramBuilder::jump(const std::string& label) {
    check_name(label);
    begin();
    emit(0xFD);
    // The recorded position is the offset of the two-byte placeholder after 0xFD. build stores
    // there the displacement from the byte after the placeholder to the label. Example:
    // placeholder at 40 and label at 10 give -32, written as FF E0.
    label_uses_.push_back({current_segment_, position(), label});
    emit_be16(0);
}

void ProgramBuilder::call(const Operand& name, const std::vector<std::string>& params) {
    if (params.size() > 255) fail("a call passes at most 255 parameters");
    auto operand = encode_operand(OperandClass::Alphanumeric, name);
    std::vector<std::uint16_t> refs;
    // An empty name or "omitted" passes kNoReference in place of an item's reference.
    for (const auto& p : params) refs.push_back(p.empty() || p == "omitted" ? kNoReference : lookup(p).reference);
    begin();
    emit(0xD4);
    emit(operand);
    emit(static_cast<std::uint8_t>(refs.size()));
    for (auto r : refs) emit_be16(r);
}

void ProgramBuilder::call_numbered(std::uint8_t routine, const std::vector<std::string>& params) {
    if (params.size() > 255) fail("a call passes at most 255 parameters");
    std::vector<std::uint16_t> refs;
    // Unlike call, there is no way to omit a parameter here: every name must be a declared item.
    for (const auto& p : params) refs.push_back(lookup(p).reference);
    begin();
    emit(0xD7);
    emit(routine);
    emit(static_cast<std::uint8_t>(refs.size()));
    for (auto r : refs) emit_be16(r);
}

void ProgramBuilder::cancel(const Operand& name) {
    auto operand = encode_operand(OperandClass::Alphanumeric, name);
    begin();
    emit(0xCE);
    emit(operand);
}

void ProgramBuilder::frame_open(int count, std::optional<std::uint16_t> options) {
    if (count < 0 || count > 0x3FFF) fail("a call frame has 0 to 16383 parameters");
    if (options && *options > 0xFFF) fail("a call frame's flags are 0 to 0xFFF");
    // Frame-open layout: 0xE4, then 0xC0 without options or 0xE0 OR the option's high nibble, then
    // 0x80 OR the count's high 6 bits, the count's low byte, and the option's low byte if options
    // were given. Example: count 300 with options 0x123 gives E4 E1 81 2C 23.
    const std::uint8_t high = options ? static_cast<std::uint8_t>(*options >> 8) : 0;
    // Any option bits above the low byte make build set the frame-flags request bit in the header.
    if (high) frame_flags_word_ = true;
    begin();
    emit(0xE4);
    emit(options ? static_cast<std::uint8_t>(0xE0 | high) : 0xC0);
    emit(static_cast<std::uint8_t>(0x80 | (count >> 8)));
    emit(static_cast<std::uint8_t>(count));
    if (options) emit(static_cast<std::uint8_t>(*options));
}

void ProgramBuilder::frame_param(int k, const Operand& operand) {
    if (!((k >= 0 && k <= 7) || (k >= 16 && k <= 18))) fail("parameter kinds are 0 to 7 and 16 to 18");
    std::vector<std::uint8_t> bytes;
    // Kinds 16 and 17 carry a two-byte item reference. Kind 7 carries no operand bytes at all, so
    // its operand is ignored. Every other kind is encoded with operand class k & 7, which for kind
    // 18 is class 2.
    if (k == 16 || k == 17) {
        if (operand.type != Operand::Type::Item) fail("a 4- or 8-byte value parameter names an item");
        bytes = encode_reference(lookup(operand.text).reference, true);
    } else if (k != 7) {
        bytes = encode_operand(static_cast<OperandClass>(k & 7), operand);
    }
    begin();
    emit(0xE4);
    emit(static_cast<std::uint8_t>(k));
    emit(bytes);
}

void ProgramBuilder::frame_call_name(const Operand& name, int convention) {
    if (convention < 0 || convention > 3) fail("call conventions are 0 to 3");
    auto operand = encode_operand(OperandClass::Alphanumeric, name);
    begin();
    emit(0xE4);
    // The call convention occupies bits 3-4 of the sub-code byte, next to the call-by-name flag
    // 0x04.
    emit(static_cast<std::uint8_t>(0x84 | (convention << 3)));
    emit(operand);
}

void ProgramBuilder::frame_call_address(const Operand& pointer, int convention) {
    if (convention < 0 || convention > 3) fail("call conventions are 0 to 3");
    if (pointer.type != Operand::Type::Item) fail("a call by address names a pointer item");
    // The pointer is written as an alphanumeric item operand, and a zero byte follows it.
    auto operand = encode_operand(OperandClass::Alphanumeric, pointer);
    begin();
    emit(0xE4);
    emit(static_cast<std::uint8_t>(0xA0 | (convention << 3)));
    emit(operand);
    emit(0);
}

void ProgramBuilder::frame_call_entry(std::string_view entry_name, int convention) {
    if (convention < 0 || convention > 3) fail("call conventions are 0 to 3");
    begin();
    emit(0xE4);
    emit(static_cast<std::uint8_t>(0x80 | (convention << 3)));
    // The zero byte below is a placeholder. build replaces it with the named entry's index, which
    // must therefore be 255 or less. With no declared entries, the only index is 0, the
    // program-name entry.
    entry_index_uses_.push_back({current_segment_, position(), std::string(entry_name)});
    emit(0);
}

void ProgramBuilder::display(const Operand& what) {
    if (what.type == Operand::Type::Item) {
        auto operand = encode_operand(OperandClass::Alphanumeric, what);
        begin();
        emit(0xFC);
        emit(operand);
        return;
    }
    // Literal text, and number text too, is shown as characters: it is converted to the character
    // set and written after a count-form byte count, not encoded as a number.
    if (what.type != Operand::Type::Text && what.type != Operand::Type::Number)
        fail("DISPLAY shows an item or literal text");
    auto bytes = to_charset(what.text);
    begin();
    emit(0xFB);
    emit_count(static_cast<std::int64_t>(bytes.size()));
    emit(bytes);
}

void ProgramBuilder::display_line_end() {
    begin();
    emit(0xFA);
    emit(0x00);
    // Uses the 0xFA layout of request: a selector byte of 0 and no item.
    emit_be16(kNoReference);
}

void ProgramBuilder::accept(const std::string& item) {
    const ItemInfo& info = lookup(item);
    if (info.length < 1 || info.length > 255) fail("ACCEPT fills an item of 1 to 255 bytes: " + item);
    begin();
    emit(0xFA);
    // For ACCEPT, the byte that holds request's selector holds the item's length, which is why the
    // length is limited to 1 to 255.
    emit(static_cast<std::uint8_t>(info.length));
    emit_be16(info.reference);
}

namespace {
// The 0xE5 sub-code for a value: items and negative numbers go through the four-byte fetch (base), other
// numbers as a count value (base + 4).
bool value_as_count(const Operand& v) {
    // Example: "5" is written as a count under the base sub-code + 4, while "-5" and an item go
    // through the four-byte fetch under the base sub-code.
    if (v.type == Operand::Type::Value) return true;
    if (v.type == Operand::Type::Number) return parse_integer(v.text) >= 0;
    return false;
}
}  // namespace

void ProgramBuilder::stop_run(const Operand& value) {
    bool count = value_as_count(value);
    auto operand = encode_operand(count ? OperandClass::Count : OperandClass::Alphanumeric, value);
    begin();
    emit(0xE5);
    // Sub-codes 2 and 6 differ by 4, matching value_as_count. goback and exit_with follow the same
    // pattern with 3/7 and 1/5.
    emit(count ? 6 : 2);
    emit(operand);
}

void ProgramBuilder::stop_run_return_code() {
    begin();
    emit(0xAE);
}

void ProgramBuilder::goback(const Operand& value) {
    bool count = value_as_count(value);
    auto operand = encode_operand(count ? OperandClass::Count : OperandClass::Alphanumeric, value);
    begin();
    emit(0xE5);
    emit(count ? 7 : 3);
    emit(operand);
}

void ProgramBuilder::exit_with(const Operand& value) {
    bool count = value_as_count(value);
    auto operand = encode_operand(count ? OperandClass::Count : OperandClass::Alphanumeric, value);
    begin();
    emit(0xE5);
    emit(count ? 5 : 1);
    emit(operand);
}

void ProgramBuilder::exit_program() {
    begin();
    emit(0xD5);
}

void ProgramBuilder::exit_activation() {
    begin();
    emit(0xE5);
    emit(19);
}

void ProgramBuilder::return_op(std::uint8_t subcode, const Operand& operand) {
    if (subcode > 19) fail("0xE5 sub-codes are 0 to 19");
    // The generic form of 0xE5. Sub-codes 8, 9, 13 to 15 and 19 take no operand bytes, and the
    // operand passed for them is ignored.
    std::vector<std::uint8_t> bytes{0xE5, subcode};
    std::vector<std::uint8_t> tail;
    switch (subcode) {
        case 0:
        case 10:
        case 11: {
            // These sub-codes take a bare count-form value, with no length prefix of the kind the
            // Count class writes. Example: sub-code 5 with value 3 writes a prefixed count, 01 03
            // in the long form, instead.
            if (operand.type != Operand::Type::Value && operand.type != Operand::Type::Number)
                fail("0xE5 sub-code " + std::to_string(subcode) + " takes a number");
            std::int64_t v = operand.type == Operand::Type::Value ? operand.value : parse_integer(operand.text);
            std::uint8_t out[4];
            if (v < INT32_MIN || v > INT32_MAX) fail("count out of range");
            std::size_t n = encode_count(static_cast<std::int32_t>(v), out);
            if (n == 0) fail("count cannot be written in the count form");
            tail.assign(out, out + n);
            break;
        }
        case 1:
        case 2:
        case 3:
        case 4:
        case 16:
        case 17:
        case 18:
            tail = encode_operand(OperandClass::Alphanumeric, operand);
            break;
        case 5:
        case 6:
        case 7:
            tail = encode_operand(OperandClass::Count, operand);
            break;
        case 12:
            tail = encode_operand(OperandClass::Numeric, operand);
            break;
        default:
            break;
    }
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    begin();
    emit(bytes);
}

void ProgramBuilder::sub_op(std::uint8_t subcode, const std::vector<Operand>& operands,
                            const std::vector<std::int64_t>& numbers) {
    // Layout of each sub-code's bytes: r a two-byte reference, p a paragraph number, w a 16-bit number, b a
    // byte, 0/1/3 an operand of that class.
    static constexpr const char* kLayouts[23] = {"r",  "rpw", "r",  "r",  "r",  "r", "r", "r", "", "",   "rr", "rr",
                                                 "0r", "1r",  "1r", "3r", "3r", "",  "",  "",  "", "bb", "rr"};
    if (subcode > 22) fail("0xA7 sub-codes are 0 to 22");
    std::vector<std::uint8_t> bytes{0xA7, subcode};
    std::size_t oi = 0, ni = 0;
    // Operands and numbers are consumed in layout order. Example: sub-code 1 ("rpw") takes an
    // item, a paragraph and a number and writes A7 01, the reference, the paragraph number and the
    // 16-bit number.
    auto next_operand = [&]() -> const Operand& {
        if (oi >= operands.size()) fail("sub-code " + std::to_string(subcode) + " needs more operands");
        return operands[oi++];
    };
    auto next_number = [&]() {
        if (ni >= numbers.size()) fail("sub-code " + std::to_string(subcode) + " needs more numbers");
        return numbers[ni++];
    };
    for (const char* p = kLayouts[subcode]; *p; ++p) {
        switch (*p) {
            case 'r': {
                const Operand& o = next_operand();
                if (o.type != Operand::Type::Item) fail("a data item is required here");
                append_be(bytes, lookup(o.text).reference, 2);
                break;
            }
            case 'p': {
                const Operand& o = next_operand();
                // The operand's text is taken as a paragraph name whatever its type. An undefined
                // name just gets a new paragraph number.
                append_be(bytes, paragraph_number(o.text), 2);
                break;
            }
            case 'w': {
                auto v = next_number();
                if (v < 0 || v > 0xFFFF) fail("a 16-bit number is 0 to 65535");
                append_be(bytes, static_cast<std::uint64_t>(v), 2);
                break;
            }
            case 'b': {
                auto v = next_number();
                if (v < 0 || v > 255) fail("a byte is 0 to 255");
                bytes.push_back(static_cast<std::uint8_t>(v));
                break;
            }
            default: {
                // The layout character is a digit, and its value is the operand class. Example:
                // sub-code 12 ("0r") writes a class-0 operand, then a two-byte reference.
                auto b = encode_operand(static_cast<OperandClass>(*p - '0'), next_operand());
                bytes.insert(bytes.end(), b.begin(), b.end());
            }
        }
    }
    // Leftover operands or numbers are refused, so every argument must have a place in the layout.
    if (oi != operands.size() || ni != numbers.size())
        fail("too many operands for sub-code " + std::to_string(subcode));
    begin();
    emit(bytes);
}

namespace {
std::uint8_t by_area(int area, std::uint8_t first, std::uint8_t second) {
    // Area 1 selects the first opcode and area 2 the second. subscript calls this only for the
    // range check.
    if (area != 1 && area != 2) fail("the operand area is 1 or 2");
    return area == 1 ? first : second;
}
}  // namespace

void ProgramBuilder::index_store(int area, std::int64_t value) {
    std::uint8_t opcode = by_area(area, 0x84, 0x85);
    begin();
    emit(opcode);
    emit_count(value);
}

void ProgramBuilder::index_check(int area, std::int64_t limit) {
    std::uint8_t opcode = by_area(area, 0x86, 0x87);
    begin();
    emit(opcode);
    emit_count(limit);
}

void ProgramBuilder::index_add(int area, std::int64_t value) {
    std::uint8_t opcode = by_area(area, 0x99, 0x9B);
    begin();
    emit(opcode);
    emit_count(value);
}

void ProgramBuilder::index_multiply(int area, const Operand& numeric, std::int64_t value) {
    std::uint8_t opcode = by_area(area, 0x98, 0x9A);
    auto operand = encode_operand(OperandClass::Numeric, numeric);
    std::uint8_t count[4];
    // The count is tried before begin(), so a value outside the count form fails before any byte
    // of this instruction is emitted.
    if (value < INT32_MIN || value > INT32_MAX || encode_count(static_cast<std::int32_t>(value), count) == 0)
        fail("count cannot be written in the count form");
    begin();
    emit(opcode);
    emit(operand);
    emit_count(value);
}

void ProgramBuilder::subscript(const std::string& item, int element_size, int area) {
    const ItemInfo& info = lookup(item);
    if (info.length < 1 || info.length > 8) fail("a subscript item is 1 to 8 bytes: " + item);
    if (element_size < 1 || element_size > 8) fail("a subscript's element size is 1 to 8 bytes");
    by_area(area, 0, 0);
    const bool two_byte = info.reference >= 255;
    // One descriptor byte: 0x80 for a two-byte reference, 0x40 for area 2, item length - 1 in bits
    // 3-5, and element size - 1 in bits 0-2. Example: a 2-byte item with reference 10, element
    // size 4 and area 1 gives A1 0B 0A.
    auto b = static_cast<std::uint8_t>((two_byte ? 0x80 : 0) | (area == 2 ? 0x40 : 0) | ((info.length - 1) << 3) |
                                       (element_size - 1));
    begin();
    emit(0xA1);
    emit(b);
    emit(encode_reference(info.reference, two_byte));
}

void ProgramBuilder::index_address(int area, const std::string& item) {
    std::uint8_t opcode = by_area(area, 0xAC, 0xAD);
    // The item is always addressed by a two-byte reference, whatever the form.
    std::uint16_t ref = lookup(item).reference;
    begin();
    emit(opcode);
    emit_be16(ref);
}

void ProgramBuilder::class_test(std::uint8_t k, const Operand& operand) {
    auto bytes = encode_operand(OperandClass::Alphanumeric, operand);
    begin();
    emit(0xAB);
    // The class-test selector byte comes first, then the alphanumeric operand. entry_switch below
    // uses the same shape under 0xF8.
    emit(k);
    emit(bytes);
}

void ProgramBuilder::entry_switch(std::uint8_t selector, const Operand& operand) {
    auto bytes = encode_operand(OperandClass::Alphanumeric, operand);
    begin();
    emit(0xF8);
    emit(selector);
    emit(bytes);
}

void ProgramBuilder::request(std::uint8_t selector, const std::string& item) {
    // An empty item name sends kNoReference, so a request may have no operand item.
    std::uint16_t ref = item.empty() ? kNoReference : lookup(item).reference;
    begin();
    emit(0xFA);
    emit(selector);
    emit_be16(ref);
}

void ProgramBuilder::float_op(std::uint8_t subcode, const Operand& operand) {
    std::vector<std::uint8_t> bytes;
    if (subcode <= 5) {
        if (operand.type != Operand::Type::Item) fail("0xF0 sub-codes 0 to 5 name an item");
        const ItemInfo& info = lookup(operand.text);
        // Odd sub-codes need an 8-byte item and even ones a 4-byte item. Sub-codes 0 to 5 always
        // use a two-byte reference.
        if (info.length < (subcode % 2 ? 8u : 4u)) fail("item shorter than the floating-point value: " + info.name);
        bytes = encode_reference(info.reference, true);
    } else if (subcode <= 9) {
        bytes = encode_operand(OperandClass::Edited, operand);
    } else if (subcode <= 11) {
        if (operand.type != Operand::Type::Text) fail("0xF0 sub-codes 10 and 11 take floating-point text");
        auto text = to_charset(operand.text);
        if (text.empty() || text.size() > 256) fail("floating-point text is 1 to 256 bytes");
        // Text of 1 to 256 bytes is written with its length less 1 in one byte, so 256 bytes are
        // written as 0xFF.
        bytes.push_back(static_cast<std::uint8_t>(text.size() - 1));
        bytes.insert(bytes.end(), text.begin(), text.end());
    } else if (subcode == 12) {
        bytes = encode_operand(OperandClass::Alphanumeric, operand);
    } else {
        fail("0xF0 sub-codes are 0 to 12");
    }
    begin();
    emit(0xF0);
    emit(subcode);
    emit(bytes);
}

void ProgramBuilder::plain(std::uint8_t opcode) {
    const std::uint16_t d = opcode_descriptor(opcode);
    // The conditional-block markers are allowed whatever their descriptor. Other opcodes need a
    // descriptor of exactly 0x4000. open_ifs_ is not touched, so block checks do not count markers
    // emitted this way.
    const bool conditional = opcode == 0xC0 || opcode == 0xC1 || (opcode >= 0xCA && opcode <= 0xCD);
    if (opcode < 0x80 || !(d == 0x4000 || conditional)) fail("opcode takes operands or is unused");
    begin();
    emit(opcode);
}

void ProgramBuilder::instruction_bytes(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) fail("an instruction has at least one byte");
    // A raw instruction that still gets a boundary, unlike raw_bytes below.
    begin();
    emit(bytes);
}

void ProgramBuilder::raw_bytes(std::span<const std::uint8_t> bytes) {
    emit(bytes);
}

// ---------------------------------------------------------------------------------------------------------
// Initial values

std::vector<std::uint8_t> ProgramBuilder::value_bytes(const ItemInfo& info, const InitialValue& v) const {
    std::vector<std::uint8_t> out;
    const std::uint8_t space = charset_ == CharSet::Ebcdic ? 0x40 : 0x20;
    switch (v.type) {
        case InitialValue::Type::Fill:
            // A fill writes the first character of the text, as given without charset conversion,
            // over the whole item length.
            return std::vector<std::uint8_t>(info.length, static_cast<std::uint8_t>(v.text[0]));
        case InitialValue::Type::Text: {
            if (is_numeric(info.usage)) fail("a numeric item takes a numeric value: " + info.name);
            out = to_charset(v.text);
            if (out.size() > info.length) fail("value longer than the item: " + info.name);
            // Text is converted to the charset and padded with spaces of that charset to the
            // item's length. A group takes text this way, using its final length.
            out.resize(info.length, space);
            return out;
        }
        case InitialValue::Type::Number:
            break;
        default:
            fail("no value");
    }
    if (!is_numeric(info.usage)) fail("an alphanumeric item takes a text value: " + info.name);
    Decimal d = parse_decimal(v.text);
    if (d.negative && !is_signed(info.usage)) fail("negative value for an unsigned item: " + info.name);
    if (info.usage == Usage::Float4 || info.usage == Usage::Float8) {
        // parse_decimal above has already refused anything but plain decimal text. strtod
        // therefore sees no exponent, and the bytes are written least significant first.
        double x = std::strtod(v.text.c_str(), nullptr);
        if (info.usage == Usage::Float4) {
            float f = static_cast<float>(x);
            std::uint32_t u;
            std::memcpy(&u, &f, 4);
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        } else {
            std::uint64_t u;
            std::memcpy(&u, &x, 8);
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(u >> (8 * i)));
        }
        return out;
    }
    // The value is scaled to the item's own decimals. Example: "3.1" for an item with 2 decimals
    // gives "310", and for 5 digits the padding below gives "00310".
    std::string digits = scaled_digits(d, 20 - info.scale_word);
    const bool ebcdic = charset_ == CharSet::Ebcdic;
    if (is_display(info.usage) || info.usage == Usage::PackedSigned || info.usage == Usage::PackedUnsigned) {
        if (static_cast<int>(digits.size()) > info.digits) fail("value has more digits than the item: " + info.name);
        digits.insert(0, static_cast<std::size_t>(info.digits) - digits.size(), '0');
    }
    if (is_display(info.usage)) {
        const std::uint8_t zone = ebcdic ? 0xF0 : 0x30;
        for (char c : digits) out.push_back(static_cast<std::uint8_t>(zone | (c - '0')));
        switch (info.usage) {
            case Usage::DisplaySigned: {
                // The sign goes in the last digit's zone: C or D in EBCDIC, 3 or 7 in ASCII.
                // Example: ASCII -3.10 in 5 digits gives 30 30 33 31 70.
                std::uint8_t z = ebcdic ? (d.negative ? 0xD0 : 0xC0) : (d.negative ? 0x70 : 0x30);
                out.back() = static_cast<std::uint8_t>(z | (out.back() & 0x0F));
                break;
            }
            case Usage::DisplayTrailingSep:
                out.push_back(to_charset(d.negative ? "-" : "+")[0]);
                break;
            case Usage::DisplayLeadingSep:
                out.insert(out.begin(), to_charset(d.negative ? "-" : "+")[0]);
                break;
            default:
                break;
        }
        return out;
    }
    if (info.usage == Usage::PackedSigned || info.usage == Usage::PackedUnsigned) {
        std::string nibbles = digits;
        // The nibble count is made odd so that with the sign nibble the bytes are full. Example:
        // "1234" becomes "01234", giving 01 23 4C; "00310" gives 00 31 0C.
        if (nibbles.size() % 2 == 0) nibbles.insert(0, 1, '0');
        // An unsigned packed item always gets sign nibble F. A signed one gets D when negative and
        // C otherwise.
        std::uint8_t sign = info.usage == Usage::PackedUnsigned ? 0xF : d.negative ? 0xD : 0xC;
        for (std::size_t i = 0; i + 1 < nibbles.size(); i += 2)
            out.push_back(static_cast<std::uint8_t>(((nibbles[i] - '0') << 4) | (nibbles[i + 1] - '0')));
        out.push_back(static_cast<std::uint8_t>(((nibbles.back() - '0') << 4) | sign));
        out.resize(info.length);  // (digits + 1) / 2 rounded up
        return out;
    }
    // Binary: two's complement of the scaled value in the item's size.
    if (digits.size() > 36) fail("binary value too large: " + info.name);
    __int128 n = 0;
    for (char c : digits) n = n * 10 + (c - '0');
    if (d.negative) n = -n;
    const std::size_t size = info.length;
    // Items of 16 bytes skip the range check and keep the value's low 128 bits. Smaller items must
    // fit their signed or unsigned range.
    if (size < 16) {
        __int128 lo = is_signed(info.usage) ? -(static_cast<__int128>(1) << (8 * size - 1)) : 0;
        __int128 hi = is_signed(info.usage) ? (static_cast<__int128>(1) << (8 * size - 1)) - 1
                                            : (static_cast<__int128>(1) << (8 * size)) - 1;
        if (n < lo || n > hi) fail("value does not fit the item: " + info.name);
    }
    auto u = static_cast<unsigned __int128>(n);
    out.resize(size);
    const bool native = info.usage == Usage::NativeSigned || info.usage == Usage::NativeUnsigned;
    for (std::size_t i = 0; i < size; ++i) {
        auto b = static_cast<std::uint8_t>(u >> (8 * i));
        // Binary items are big-endian, native items least significant byte first. Example: -2 in 2
        // bytes gives FF FE binary and FE FF native.
        out[native ? i : size - 1 - i] = b;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------------------
// Layout

// The packed initial-value records of the working data, or of the shared data area.
std::vector<std::uint8_t> ProgramBuilder::packed_values(bool shared) const {
    std::vector<std::uint8_t> init;
    // Items are taken in reference order, and only those with a value that lie in the requested
    // area.
    for (std::size_t r = 1; r < item_order_.size(); ++r) {
        auto v = values_.find(item_order_[r]);
        if (v == values_.end()) continue;
        const ItemInfo& info = items_.at(item_order_[r]);
        if (info.shared != shared) continue;
        // A fill record is 0x02, a 4-byte offset, a 4-byte length and the fill byte.
        if (v->second.type == InitialValue::Type::Fill) {
            init.push_back(0x02);
            append_be(init, info.offset, 4);
            append_be(init, info.length, 4);
            init.push_back(static_cast<std::uint8_t>(v->second.text[0]));
        } else if (v->second.type == InitialValue::Type::Pattern) {
            auto pat = to_charset(v->second.text);
            if (pat.empty() || pat.size() > 0xFFFF) fail("bad pattern value: " + info.name);
            // A pattern record is 0x03, offset, repeat count, pattern size and pattern. Any
            // remainder follows as an 0x01 record. Example: "AB" over a 5-byte item at 8 gives 03
            // 00000008 0002 0002 'AB', then 01 0000000C 0001 'A'.
            std::uint32_t count = info.length / static_cast<std::uint32_t>(pat.size());
            std::uint32_t rest = info.length % static_cast<std::uint32_t>(pat.size());
            if (count > 0xFFFF) fail("pattern repeated too often: " + info.name);
            if (count) {
                init.push_back(0x03);
                append_be(init, info.offset, 4);
                append_be(init, count, 2);
                append_be(init, pat.size(), 2);
                init.insert(init.end(), pat.begin(), pat.end());
            }
            if (rest) {
                init.push_back(0x01);
                append_be(init, info.offset + count * pat.size(), 4);
                append_be(init, rest, 2);
                init.insert(init.end(), pat.begin(), pat.begin() + rest);
            }
        } else {
            auto bytes = value_bytes(info, v->second);
            // Data records carry a 2-byte length, so values longer than 65535 bytes are split into
            // consecutive records.
            for (std::size_t done = 0; done < bytes.size(); done += 0xFFFF) {
                std::size_t n = std::min<std::size_t>(0xFFFF, bytes.size() - done);
                init.push_back(0x01);
                append_be(init, info.offset + done, 4);
                append_be(init, n, 2);
                init.insert(init.end(), bytes.begin() + static_cast<std::ptrdiff_t>(done),
                            bytes.begin() + static_cast<std::ptrdiff_t>(done + n));
            }
        }
    }
    // The 0x00 terminator is added only when there is a record. An area without values yields an
    // empty vector, and build then omits its section.
    if (!init.empty()) init.push_back(0x00);
    return init;
}

// The entry directory: descriptions, then names, then parameter descriptions. Level 1 writes the old layout's
// shorter descriptions, with 16-bit offsets and no run unit.
std::vector<std::uint8_t> ProgramBuilder::directory_section(const std::vector<EntryDef>& entries) const {
    const bool old = level_ == 1;
    const std::size_t entry_size = old ? kOldDirectoryEntrySize : kDirectoryEntrySize;
    // The fixed-size descriptions come first as zeros. They are filled at the end, once the name
    // and parameter offsets, relative to the directory's start, are known.
    std::vector<std::uint8_t> dir(entries.size() * entry_size, 0);
    std::vector<std::uint32_t> name_at(entries.size()), params_at(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        name_at[i] = static_cast<std::uint32_t>(dir.size());
        // Each name is a 2-byte length followed by the name's bytes, copied without charset
        // conversion.
        append_be(dir, entries[i].name.size(), 2);
        dir.insert(dir.end(), entries[i].name.begin(), entries[i].name.end());
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        params_at[i] = static_cast<std::uint32_t>(dir.size());
        const auto& ps = entries[i].params;
        for (std::size_t j = 0; j < ps.size(); ++j) {
            const ItemInfo& rec = lookup(ps[j].record);
            std::vector<std::uint8_t> desc;
            std::uint8_t dbyte = 0;
            if (is_numeric(rec.usage)) {
                dbyte = 1;
                auto full = encode_operand(OperandClass::Numeric, Operand::item(rec.name));
                // A numeric record is described by its Numeric operand minus the trailing
                // reference: 2 bytes in the long form or for references of 255 and up, 1
                // otherwise. In the short form the two-byte-reference flag is then cleared,
                // because no reference follows.
                desc.assign(full.begin(), full.end() - (form() == Form::Long || rec.reference >= 255 ? 2 : 1));
                if (form() == Form::Short) desc[0] = static_cast<std::uint8_t>(desc[0] & ~0x20);
            } else {
                std::uint8_t f = rec.kind == kind::kGroup ? display_kind(kind::kAlphanumeric) : rec.kind;
                if (form() == Form::Long) {
                    desc.push_back(f);
                    append_be(desc, rec.length, 2);
                    if (rec.length > 32766) fail("parameter record longer than 32766 bytes");
                } else {
                    if (rec.length > 8191) fail("parameter record longer than 8191 bytes");
                    std::uint32_t l = rec.length - 1;
                    if (l <= 31)
                        desc.push_back(static_cast<std::uint8_t>(l));
                    else {
                        desc.push_back(static_cast<std::uint8_t>(0x80 | (l >> 8)));
                        desc.push_back(static_cast<std::uint8_t>(l));
                    }
                }
            }
            // Descriptor byte: 1 marks a numeric record and 0x08 a by-value parameter.
            if (ps[j].by_value) dbyte |= 0x08;
            std::size_t size = kParamDescHeader + desc.size();
            // Each parameter description starts with the distance to the next one, 0 on the last,
            // followed by the record number and two zero bytes.
            append_be(dir, j + 1 < ps.size() ? size : 0, 2);
            append_be(dir, static_cast<std::uint64_t>(rec.record), 2);
            append_be(dir, 0, 2);
            dir.push_back(dbyte);
            dir.insert(dir.end(), desc.begin(), desc.end());
        }
    }
    if (old) {
        if (dir.size() > 0xFFFF) fail("an old-layout entry directory is at most 65535 bytes");
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].run_unit != kNoRunUnit) fail("the old layout has no run-unit identifier");
            std::size_t at = i * entry_size;
            // Old layout: 2-byte next, name and parameter offsets; the options byte; the segment;
            // a 4-byte code offset; the parameter count; and two zero bytes. Every offset must fit
            // 16 bits, hence the 65535-byte limit.
            put_be(dir, at + 0, i + 1 < entries.size() ? (i + 1) * entry_size : 0, 2);
            put_be(dir, at + 2, name_at[i], 2);
            put_be(dir, at + 4, entries[i].params.empty() ? 0 : params_at[i], 2);
            dir[at + 6] = entry_options_;
            dir[at + 7] = static_cast<std::uint8_t>(entries[i].segment);
            put_be(dir, at + 8, entries[i].offset, 4);
            put_be(dir, at + 12, entries[i].params.size(), 2);
            put_be(dir, at + 14, 0, 2);
        }
        return dir;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::size_t at = i * kDirectoryEntrySize;
        // The current layout widens the offsets to 4 bytes and adds the entry's run-unit
        // identifier at byte 22.
        put_be(dir, at + 0, i + 1 < entries.size() ? (i + 1) * kDirectoryEntrySize : 0, 4);
        put_be(dir, at + 4, name_at[i], 4);
        put_be(dir, at + 8, entries[i].params.empty() ? 0 : params_at[i], 4);
        dir[at + 12] = entry_options_;
        dir[at + 13] = static_cast<std::uint8_t>(entries[i].segment);
        put_be(dir, at + 14, entries[i].offset, 4);
        put_be(dir, at + 18, entries[i].params.size(), 2);
        put_be(dir, at + 20, 0, 2);
        put_be(dir, at + 22, entries[i].run_unit, 4);
    }
    return dir;
}

// The extension record followed by the external-item table: header, one description per item, names, then
// each data item's initial values.
std::vector<std::uint8_t> ProgramBuilder::external_section() const {
    // The table has a 16-byte header and a 16-byte description per item. The names, then the value
    // lists, are appended after them, and all offsets are relative to the table's start.
    std::vector<std::uint8_t> table(16 + 16 * externals_.size(), 0);
    put_be(table, 4, externals_.size(), 2);
    auto add_name = [&](const std::string& n) {
        auto at = static_cast<std::uint32_t>(table.size());
        append_be(table, n.size(), 2);
        table.insert(table.end(), n.begin(), n.end());
        return at;
    };
    if (!external_group_.empty()) put_be(table, 12, add_name(external_group_), 4);
    for (std::size_t i = 0; i < externals_.size(); ++i) {
        const ExternalSpec& e = externals_[i];
        const std::size_t d = 16 + 16 * i;
        // High byte 2 for a file or 1 for a data item, with the private-name flag in the low byte.
        // A file's size is written as 0.
        put_be(table, d, ((e.file ? 2u : 1u) << 8) | (e.private_name ? 1u : 0u), 2);
        put_be(table, d + 2, e.kept, 2);
        put_be(table, d + 4, e.file ? 0 : e.size, 4);
        put_be(table, d + 8, add_name(e.name), 4);
    }
    for (std::size_t i = 0; i < externals_.size(); ++i) {
        const ExternalSpec& e = externals_[i];
        if (e.value.type == InitialValue::Type::None) continue;
        // Each item with a value gets the offset of its own value list, written at byte 12 of its
        // description.
        put_be(table, 16 + 16 * i + 12, table.size(), 4);
        auto text = to_charset(e.value.text);
        if (e.value.type == InitialValue::Type::Fill) {
            table.push_back(0x02);
            // Value records have the same shape as packed_values, but their offsets count from the
            // item's start. Each item's list ends with its own 0x00.
            append_be(table, 0, 4);
            append_be(table, e.size, 4);
            table.push_back(static_cast<std::uint8_t>(e.value.text[0]));
        } else if (e.value.type == InitialValue::Type::Pattern) {
            if (e.size / text.size() > 0xFFFF) fail("pattern repeated too often: " + e.name);
            table.push_back(0x03);
            append_be(table, 0, 4);
            append_be(table, e.size / text.size(), 2);
            append_be(table, text.size(), 2);
            table.insert(table.end(), text.begin(), text.end());
            if (std::uint32_t rest = e.size % static_cast<std::uint32_t>(text.size())) {
                table.push_back(0x01);
                append_be(table, e.size - rest, 4);
                append_be(table, rest, 2);
                table.insert(table.end(), text.begin(), text.begin() + rest);
            }
        } else {
            // Text is padded with spaces of the program's charset to the item's size. add_external
            // has already refused text longer than that.
            text.resize(e.size, charset_ == CharSet::Ebcdic ? 0x40 : 0x20);
            for (std::size_t done = 0; done < text.size(); done += 0xFFFF) {
                std::size_t n = std::min<std::size_t>(0xFFFF, text.size() - done);
                table.push_back(0x01);
                append_be(table, done, 4);
                append_be(table, n, 2);
                table.insert(table.end(), text.begin() + static_cast<std::ptrdiff_t>(done),
                             text.begin() + static_cast<std::ptrdiff_t>(done + n));
            }
        }
        table.push_back(0x00);
    }
    std::vector<std::uint8_t> record(22, 0);
    // The 22-byte record header holds the total length at 0 and the table's starting offset, 22,
    // at 6. The item count is repeated at 14.
    put_be(record, 0, 22 + table.size(), 4);
    put_be(record, 6, 22, 2);
    put_be(record, 12, 4, 2);
    put_be(record, 14, externals_.size(), 2);
    record.insert(record.end(), table.begin(), table.end());
    return record;
}

// The sections are built in this order: patches and offsets first, then the file's sections in
// layout order, then the header fields and per-segment files. build works on copies, so it leaves
// the builder unchanged and can be called again.
Image ProgramBuilder::build() const {
    if (open_ifs_ != 0) fail("a conditional block is not ended");
    if (!groups_.empty()) fail("group not ended: " + groups_.back().name);
    for (const auto& p : paragraphs_)
        if (!p.defined) fail("paragraph used but not defined: " + p.name);

    Image image;
    image.form = form();
    image.items.insert(items_.begin(), items_.end());
    for (const auto& [name, n] : paragraph_index_) image.paragraphs[name] = n;

    // The code of each segment, closed by a paragraph boundary so a perform of its last paragraph returns.
    std::map<int, Segment> segs = segments_;
    // Only segments that hold a paragraph get the closing 0xD8 boundary, so that performing their
    // last paragraph ends.
    std::set<int> with_paragraphs;
    for (const auto& p : paragraphs_) with_paragraphs.insert(p.segment);
    for (int s : with_paragraphs) {
        segs[s].boundaries.push_back(static_cast<std::uint32_t>(segs[s].code.size()));
        segs[s].code.push_back(0xD8);
    }
    for (const auto& use : label_uses_) {
        auto it = labels_.find(use.label);
        if (it == labels_.end()) fail("label used but not defined: " + use.label);
        if (it->second.first != use.segment) fail("a jump cannot leave its segment: " + use.label);
        // The displacement counts from the byte after the 2-byte placeholder. It must fit a signed
        // 16-bit value, and the label must lie in the jump's own segment.
        std::int64_t disp = static_cast<std::int64_t>(it->second.second) - (use.at + 2);
        if (disp < INT16_MIN || disp > INT16_MAX) fail("jump too far: " + use.label);
        put_be(segs[use.segment].code, use.at, static_cast<std::uint16_t>(disp), 2);
    }
    for (const auto& [name, where] : labels_) image.labels[name] = where.second;

    // Entries: without any, the program name is the entry at the root's first byte.
    std::vector<EntryDef> entries = entries_;
    // With no declared entry, the program name is the single entry, at offset 0 of the root,
    // without parameters or run unit.
    if (entries.empty()) entries.push_back({name_, 0, 0, {}, kNoRunUnit});
    auto entry_index = [&](const std::string& n) -> std::size_t {
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == n) return i;
        fail("unknown entry: " + n);
    };
    for (const auto& use : entry_index_uses_) {
        std::size_t i = entry_index(use.entry);
        // The patched field is a single byte, so only entries 0 to 255 can be called by index.
        if (i > 255) fail("call of an entry beyond the 256th");
        segs[use.segment].code[use.at] = static_cast<std::uint8_t>(i);
    }
    std::uint16_t start = kNoReference;
    if (!start_entry_.empty()) start = static_cast<std::uint16_t>(entry_index(start_entry_));
    // An entry-relative code area: root code offsets of the file count from its origin entry's offset.
    std::uint32_t origin = 0;
    std::size_t origin_index = 0;
    if (!code_area_entry_.empty()) {
        origin_index = entry_index(code_area_entry_);
        if (entries[origin_index].segment != 0) fail("the code area's origin entry lies in the root");
        origin = entries[origin_index].offset;
        // Root entries other than the origin become relative to it and must not lie before it. The
        // origin entry itself and every overlay entry keep their offsets.
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (i == origin_index || entries[i].segment != 0) continue;
            if (entries[i].offset < origin) fail("an entry before the code area's origin: " + entries[i].name);
            entries[i].offset -= origin;
        }
    }

    // Data references: parameter references must form one range.
    std::vector<std::uint64_t> ref_values(item_order_.size(), 0);
    std::uint16_t param_first = 0, param_end = 0, shared_first = 0, shared_end = 0, based_first = 0, based_end = 0;
    // Parameter references get the value record << 16 | offset; other items get their offset.
    // Based, shared and parameter items must each occupy one unbroken run of references, recorded
    // as first and end (one past the last) in the header.
    for (std::size_t r = 1; r < item_order_.size(); ++r) {
        const ItemInfo& info = items_.at(item_order_[r]);
        if (!info.based_on.empty()) {
            if (based_end != 0 && based_end != r) fail("based items must be declared together");
            if (based_end == 0) based_first = static_cast<std::uint16_t>(r);
            based_end = static_cast<std::uint16_t>(r + 1);
        }
        if (info.shared) {
            if (shared_end != 0 && shared_end != r) fail("shared items must be declared together");
            if (shared_end == 0) shared_first = static_cast<std::uint16_t>(r);
            shared_end = static_cast<std::uint16_t>(r + 1);
        }
        if (info.parameter) {
            if (param_end != 0 && param_end != r) fail("parameter records must be declared together");
            if (param_end == 0) param_first = static_cast<std::uint16_t>(r);
            param_end = static_cast<std::uint16_t>(r + 1);
            ref_values[r] = (static_cast<std::uint64_t>(info.record) << 16) | info.offset;
        } else {
            ref_values[r] = info.offset;
        }
    }
    const bool overlay = segs.size() > 1;
    std::uint32_t max_segment = 0;
    for (const auto& [n, s] : segs)
        if (n != 0) max_segment = std::max(max_segment, static_cast<std::uint32_t>(s.code.size()));
    std::uint64_t largest = *std::max_element(ref_values.begin(), ref_values.end());
    // Any parameter item needs 3 bytes for its record number. Otherwise 3 bytes are needed only
    // past 0xFFFF. An overlay program adds one more byte to each data-reference entry. Example: no
    // parameters, largest offset 5000 and an overlay give 3-byte entries.
    int ref_width = (param_end != 0 || largest > 0xFFFF || max_segment > 0xFFFF) ? 3 : 2;
    if (largest > 0xFFFFFF || max_segment > 0xFFFFFF) fail("a data area or segment is too large");
    const int ref_entry = ref_width + (overlay ? 1 : 0);

    std::uint16_t rc_ref = kNoReference;
    std::uint16_t attributes = 0;
    if (!return_code_.empty()) {
        const ItemInfo& rc = lookup(return_code_);
        rc_ref = rc.reference;
        // A 2-byte return-code item sets no attribute bit. 4 and 8 bytes select their own bits.
        if (rc.length == 4)
            attributes = bits::kAttrReturnCode4;
        else if (rc.length == 8)
            attributes = bits::kAttrReturnCode8;
        else if (rc.length != 2)
            fail("the return-code item is 2, 4 or 8 bytes: " + return_code_);
    }
    std::uint16_t rc2_ref = kNoReference;
    if (!second_return_code_.empty()) {
        const ItemInfo& rc2 = lookup(second_return_code_);
        if (return_code_.empty()) fail("a second return-code item needs the first: " + second_return_code_);
        if (rc2.length != lookup(return_code_).length)
            fail("the second return-code item has the first one's width: " + second_return_code_);
        rc2_ref = rc2.reference;
    }
    // A second return code also turns on the frame-flags word. The header then carries
    // SecondReturnCodeRef, which is kNoReference when none was set.
    const bool frame_flags_word = frame_flags_word_ || !second_return_code_.empty();

    const std::vector<std::uint8_t> init = packed_values(false);
    const std::vector<std::uint8_t> shared_init = packed_values(true);

    const std::vector<std::uint8_t> dir = directory_section(entries);

    // The file.
    std::vector<std::uint8_t>& f = image.program;
    f.assign(kHeaderSize, 0);
    std::copy(block1::kIdentText.begin(), block1::kIdentText.end(), f.begin() + block1::kIdent);
    std::copy(record_type_.begin(), record_type_.end(), f.begin() + block1::kRecordType);
    f[block1::kFillByte] = fill_;

    Layout& lay = image.layout;
    if (!externals_.empty()) {
        lay.extension = static_cast<std::uint32_t>(f.size());
        auto ext = external_section();
        f.insert(f.end(), ext.begin(), ext.end());
        align4(f);
    }
    lay.entry_points = static_cast<std::uint32_t>(f.size());
    // One 4-byte entry per paragraph, in paragraph-number order, with the segment number in the
    // top byte. Root offsets are made relative to the code-area origin when one is set.
    for (const auto& p : paragraphs_) {
        std::uint32_t offset = p.offset;
        if (p.segment == 0 && origin) {
            if (offset < origin) fail("a paragraph before the code area's origin");
            offset -= origin;
        }
        append_be(f, (static_cast<std::uint32_t>(p.segment) << 24) | offset, 4);
    }
    align4(f);
    lay.data_refs = static_cast<std::uint32_t>(f.size());
    for (auto v : ref_values) append_be(f, v, static_cast<std::size_t>(ref_entry));
    align4(f);
    if (overlay) {
        lay.segment_tables = static_cast<std::uint32_t>(f.size());
        // One size per overlay number, 0 for absent segments, followed by 50 zero entries of the
        // same width.
        for (int n = kFirstOverlaySegment; n <= kLastOverlaySegment; ++n) {
            auto it = segs.find(n);
            append_be(f, it == segs.end() ? 0 : it->second.code.size(), static_cast<std::size_t>(ref_width));
        }
        f.resize(f.size() + 50 * static_cast<std::size_t>(ref_width), 0);
        align4(f);
    }
    lay.main_image = static_cast<std::uint32_t>(f.size());
    const Segment& root = segs.at(0);
    f.insert(f.end(), root.code.begin(), root.code.end());
    align4(f);
    if (!init.empty()) {
        lay.init_values = static_cast<std::uint32_t>(f.size());
        lay.init_values_size = static_cast<std::uint32_t>(init.size());
        f.insert(f.end(), init.begin(), init.end());
        align4(f);
    }
    if (!shared_init.empty()) {
        lay.shared_init_values = static_cast<std::uint32_t>(f.size());
        lay.shared_init_values_size = static_cast<std::uint32_t>(shared_init.size());
        f.insert(f.end(), shared_init.begin(), shared_init.end());
        align4(f);
    }
    std::uint32_t collating_offset = 0;
    // The collating table is exactly 256 bytes, so the directory after it stays 4-byte aligned
    // without padding.
    if (collating_) {
        collating_offset = static_cast<std::uint32_t>(f.size());
        f.insert(f.end(), collating_->begin(), collating_->end());
    }
    lay.directory = static_cast<std::uint32_t>(f.size());
    lay.directory_length = static_cast<std::uint32_t>(dir.size());
    f.insert(f.end(), dir.begin(), dir.end());

    // Each field is written with its own width, so values wider than the field keep only their low
    // bytes.
    auto put = [&](Field field, std::uint64_t v) { put_be(f, field_offset(field), v, field_width(field)); };
    put(Field::InitValuesOffset, lay.init_values);
    put(Field::MainImageOffset, lay.main_image);
    put(Field::EntryPointOffset, lay.entry_points);
    put(Field::DataRefOffset, lay.data_refs);
    put(Field::SegmentTablesOffset, lay.segment_tables);
    put(Field::DirectoryOffset, lay.directory);
    put(Field::InitValuesSize, lay.init_values_size);
    put(Field::MainImageSize, root.code.size());
    put(Field::OverlaySize, max_segment);
    put(Field::DirectoryLength, lay.directory_length);
    put(Field::DirectoryCount, entries.size());
    put(Field::EntryPointCount, paragraphs_.size());
    put(Field::DataRefCount, ref_values.size());
    put(Field::AttributeWord, attributes);
    put(Field::StartEntry, start);
    put(Field::ReturnCodeRef, rc_ref);
    put(Field::EntryPointWidth, 4);
    put(Field::DataRefWidth, static_cast<std::uint64_t>(ref_width));
    put(Field::Level, static_cast<std::uint64_t>(level_));
    put(Field::CharSet, charset_ == CharSet::Ebcdic ? bits::kCharSetEbcdic : 0);
    put(Field::ParamFirst, param_first);
    put(Field::ParamEnd, param_end);
    put(Field::WorkingSize, working_size_);
    put(Field::OptionWord208, word208_);
    put(Field::ExtensionOffset, lay.extension);
    put(Field::IndirectFirst, based_first);
    put(Field::IndirectEnd, based_end);
    put(Field::SharedFirst, shared_first);
    put(Field::SharedEnd, shared_end);
    put(Field::SharedInitOffset, lay.shared_init_values);
    put(Field::SharedInitSize, lay.shared_init_values_size);
    put(Field::SharedSize, shared_size_);
    put(Field::CollatingOffset, collating_offset);
    put(Field::SymbolOptions, (decimal_comma_ ? bits::kSymbolDecimalComma : 0) |
                                  (currency_ ? bits::kSymbolCurrencyGiven : 0));
    if (currency_) put(Field::CurrencySign, to_charset(std::string_view(&currency_, 1))[0]);
    put(Field::RequestOptions, (code_area_entry_.empty() ? 0 : bits::kRequestEntryCodeArea) |
                                   (frame_flags_word ? bits::kRequestFrameFlagsWord : 0));
    if (!code_area_entry_.empty()) {
        put(Field::BaseEntry, origin_index);
        put(Field::CodeAreaEnd, code_area_end_);
    }
    if (frame_flags_word) put(Field::SecondReturnCodeRef, rc2_ref);
    // These bytes are written last. They replace computed fields at the same offset, except
    // CharSet, whose computed value they are OR-ed into.
    for (const auto& [field, value] : header_bytes_) {
        if (field == Field::CharSet)
            f[field_offset(field)] = static_cast<std::uint8_t>(f[field_offset(field)] | value);
        else
            f[field_offset(field)] = value;
    }

    image.root_code = root.code;
    image.root_boundaries = root.boundaries;
    for (const auto& [n, s] : segs) {
        if (n == 0) continue;
        SegmentImage si;
        si.number = n;
        si.code = s.code;
        si.boundaries = s.boundaries;
        // Each overlay segment gets its own file: a zeroed block carrying the segment ident,
        // record type and number, followed by the segment's code. The code and boundaries are also
        // kept separately for inspection.
        si.file.assign(kBlockSize, 0);
        std::copy(block1::kSegmentIdentText.begin(), block1::kSegmentIdentText.end(), si.file.begin());
        std::copy(block1::kSegmentType.begin(), block1::kSegmentType.end(), si.file.begin() + block1::kRecordType);
        si.file[block1::kSegmentNumber] = static_cast<std::uint8_t>(n);
        si.file.insert(si.file.end(), s.code.begin(), s.code.end());
        image.segments.push_back(std::move(si));
    }
    return image;
}

}  // namespace zv::icasm
