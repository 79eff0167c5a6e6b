// The intermediate-code builder: writes program files and overlay segment files in the project's profile
// (docs/intermediate-code.md) from declarations and instructions given through this API.
//
// A ProgramBuilder collects, in any order: program options, data items (working data, the shared data area,
// parameter records, based items), external items, entries, paragraphs and instructions in the root segment and
// in overlay segments 50-99. build() lays the file out: header blocks, extension record and external-item
// table, entry-point (paragraph) table, data-reference table, segment tables, main image, packed initial values
// and entry directory, each field computed from what was declared. Paragraphs and jump labels
// may be used before they are defined; build() resolves them and reports any that stay undefined.
//
// Every instruction the builder emits is recorded as an instruction boundary of its segment (its offset in
// that segment's code), so tests can check a decoder or skip scanner against the exact instruction starts.
//
// Errors in what is asked for (unknown names, values that do not fit the profile) throw BuildError with a
// message; nothing is written until build() succeeds. A builder is not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "icasm/format.h"

namespace zv::icasm {

class BuildError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class CharSet { Ascii, Ebcdic };

// Which operand-descriptor form the program uses: the short form below format level 4, the long form at 4.
enum class Form { Short, Long };

// Storage of a data item.
enum class Usage {
    Alphanumeric,     // bytes; kind 0x18
    Group,            // a record of other items; behaves as alphanumeric in moves
    DisplayUnsigned,  // one digit a byte
    DisplaySigned,    // sign in the zone of the last digit
    DisplayTrailingSep,
    DisplayLeadingSep,
    PackedSigned,
    PackedUnsigned,
    BinarySigned,  // big-endian
    BinaryUnsigned,
    NativeSigned,  // little-endian
    NativeUnsigned,
    Float4,
    Float8,
    NumericEdited,
    AlnumEdited,
};

// A data item's initial value.
struct InitialValue {
    enum class Type { None, Text, Number, Fill, Pattern };
    Type type = Type::None;
    std::string text;  // Text and Pattern: the characters (ASCII; converted for an EBCDIC program); Number: the
                       // decimal literal ("-12.5"); Fill: one byte in text[0] (written as is)
    static InitialValue none() { return {}; }
    static InitialValue of_text(std::string t) { return {Type::Text, std::move(t)}; }
    static InitialValue of_number(std::string n) { return {Type::Number, std::move(n)}; }
    static InitialValue fill(std::uint8_t b) { return {Type::Fill, std::string(1, static_cast<char>(b))}; }
    static InitialValue pattern(std::string p) { return {Type::Pattern, std::move(p)}; }
};

// How to declare an item. Numeric items give digits (total) and decimals (negative for implied integer
// positions); binary items may give bytes instead of digits. Edited items give their control string.
struct ItemSpec {
    std::string name;
    Usage usage = Usage::Alphanumeric;
    std::uint32_t length = 0;  // alphanumeric and group (groups may leave it 0: the sum of their members)
    int digits = 0;
    int decimals = 0;
    int bytes = 0;                      // binary: storage size instead of digits
    std::vector<std::uint8_t> control;  // edited: control bytes
    std::uint8_t edit_options = 0;      // edited: the editing options byte
    InitialValue value;
    std::string based_on;  // a based item: no storage of its own, addressed by this 4-byte pointer cell
    int index_cell = -1;   // 0-3: no storage of its own, the 4-byte cell at 4 x index_cell of the index block
};

// What the builder knows about a declared item.
struct ItemInfo {
    std::string name;
    std::uint16_t reference = 0;  // data-reference number
    std::uint32_t offset = 0;     // offset in the first data area, or within its parameter record
    std::uint32_t length = 0;
    std::uint8_t kind = 0;
    int digits = 0;
    int scale_word = 20;  // 20 minus the decimal places
    int size_class = 0;
    bool parameter = false;  // lies in a parameter record
    bool shared = false;     // lies in the shared data area
    int record = -1;         // parameter record number
    std::string based_on;    // the pointer cell of a based item (an indirect reference)
    Usage usage = Usage::Alphanumeric;
    std::vector<std::uint8_t> control;
    std::uint8_t edit_options = 0;
};

// An operand as code names it.
struct Operand {
    enum class Type { Item, Text, Pattern, Number, Value };
    Type type = Type::Item;
    std::string text;        // Item: the item's name; Text/Pattern: characters; Number: decimal literal
    std::int64_t value = 0;  // Value (class 6 counts)
    static Operand item(std::string name) { return {Type::Item, std::move(name)}; }
    static Operand literal(std::string t) { return {Type::Text, std::move(t)}; }
    static Operand all(std::string t) { return {Type::Pattern, std::move(t)}; }
    static Operand number(std::string n) { return {Type::Number, std::move(n)}; }
    static Operand count(std::int64_t v) { return {Type::Value, {}, v}; }
};

// Short-form binary operations (bits 0-2 of a short-form opcode).
enum class ShortOp : std::uint8_t { Move = 0, Compare = 3, Add = 4, Subtract = 5, Multiply = 6, Divide = 7 };

// Conditions of the conditional-block opcodes 0xC2-0xC7 (run the block when the condition register is ...).
enum class Cond : std::uint8_t { Gt = 0xC2, Le = 0xC3, Eq = 0xC4, Ne = 0xC5, Lt = 0xC6, Ge = 0xC7 };

struct SegmentImage {
    int number = 0;
    std::vector<std::uint8_t> file;  // the segment file (256-byte block, then the code)
    std::vector<std::uint8_t> code;
    std::vector<std::uint32_t> boundaries;
};

// Where build() put the sections of the program file.
struct Layout {
    std::uint32_t extension = 0;  // the extension record, followed by the external-item table
    std::uint32_t entry_points = 0, data_refs = 0, segment_tables = 0, main_image = 0, init_values = 0, directory = 0;
    std::uint32_t init_values_size = 0, directory_length = 0;
    std::uint32_t shared_init_values = 0, shared_init_values_size = 0;
};

struct Image {
    std::vector<std::uint8_t> program;
    std::vector<SegmentImage> segments;          // overlay segments, by number
    std::vector<std::uint8_t> root_code;         // the main image
    std::vector<std::uint32_t> root_boundaries;  // instruction starts in the main image
    Layout layout;
    std::map<std::string, std::uint16_t> paragraphs;  // name -> paragraph number
    std::map<std::string, ItemInfo> items;
    std::map<std::string, std::uint32_t> labels;  // local labels: offset in their segment
    Form form = Form::Long;

    const SegmentImage* segment(int number) const;
    // The code and boundaries of segment n (0 = the root).
    std::span<const std::uint8_t> code_of(int segment) const;
    std::span<const std::uint32_t> boundaries_of(int segment) const;
};

// An item that programs of a run unit share by name (the external-item table).
struct ExternalSpec {
    std::string name;
    std::uint32_t size = 0;     // data items: bytes
    bool file = false;          // a file (kind 2), which must exist already when the program loads
    bool private_name = false;  // flag bit 0: the name is not published to the run-time
    std::uint16_t kept = 0;     // the two bytes kept with the item's address
    InitialValue value;         // data items: text, fill or pattern
};

class ProgramBuilder {
public:
    explicit ProgramBuilder(std::string name);

    // Program settings (all optional).
    void set_level(int level);  // 3 (short form), 4 (long form, the default) or above (long form)
    void set_charset(CharSet cs);
    void set_fill_byte(std::uint8_t b);
    void set_record_type(std::string_view type);            // "root " (default) or five spaces
    void set_header_byte(Field field, std::uint8_t value);  // raw option bytes: 134, 139-142, 210, ...
    void or_header_byte(Field field, std::uint8_t bits);
    void set_option_word_208(std::uint16_t value);
    void set_start_entry(std::string_view entry_name);
    void set_return_code(std::string_view item_name);  // 2-, 4- or 8-byte item
    // The second return-code area, which a frame call with flag 8 gives its value to: an item of the first one's
    // width (header byte 188 bit 3, field 122).
    void set_second_return_code(std::string_view item_name);
    // Options of every entry (directory +12): bit 1 the entry's error frame takes every error without asking the
    // user error handler.
    void or_entry_options(std::uint8_t bits);
    // The program's locale: the decimal point is a comma (and the grouping symbol a point), in pictures and in
    // editing; the currency sign (one character, "$" when none is given), in pictures and in editing; the
    // program collating sequence, given as an alphabet: the listed characters in that order, then every other
    // byte in byte order. Set before data.
    void set_decimal_comma(bool on);
    void set_currency_sign(char sign);
    void set_alphabet(std::string_view order);
    // An entry-relative code area: `entry` (in the root) is the code area's origin, every other root code offset
    // of the file counts from it, and ordinary data references from `end` on lie past the code area (header byte
    // 188 bit 1, fields 170 and 172).
    void set_entry_code_area(std::string_view entry, std::uint32_t end);
    bool decimal_comma() const { return decimal_comma_; }
    char currency_sign() const { return currency_ ? currency_ : '$'; }

    const std::string& name() const { return name_; }
    Form form() const { return level_ >= 4 ? Form::Long : Form::Short; }
    CharSet charset() const { return charset_; }

    // Data. Items of working data lie in the first data area from offset 16 on, one after another; items of a
    // group declared between begin_group and end_group lie inside it. A parameter record (begin_record) is
    // one top-level item of the parameter data; its members are declared between begin_record and end_group.
    // Items declared while the shared area is chosen lie in the shared data area instead of the working data.
    void set_shared_area(bool on);
    const ItemInfo& add_item(const ItemSpec& spec);
    const ItemInfo& begin_group(const std::string& name, InitialValue value = {});
    void end_group();
    const ItemInfo& add_record(const ItemSpec& spec);  // a parameter record that is a single item
    const ItemInfo& begin_record(const std::string& name);
    const ItemInfo& item(std::string_view name) const;
    bool has_item(std::string_view name) const;

    // External items, in the order they are declared; the group is named after the program unless set.
    void add_external(const ExternalSpec& spec);
    void set_external_group(std::string_view name);

    // Entries: an entry starts at the current position of the current segment. An empty name is the unnamed
    // (primary) entry. Parameters name parameter records; by_value marks them passed by value.
    struct EntryParam {
        std::string record;
        bool by_value = false;
    };
    void add_entry(const std::string& name, const std::vector<EntryParam>& params = {},
                   std::uint32_t run_unit = kNoRunUnit);

    // Segments: code goes to the current segment, 0 (the root) at first.
    void set_segment(int number);
    int segment() const { return current_segment_; }
    std::uint32_t position() const;  // offset of the next byte in the current segment

    // Paragraphs and labels.
    void paragraph(const std::string& name);                  // defines it here and emits its 0xD8
    void label(const std::string& name);                      // a position for relative jumps
    std::uint16_t paragraph_number(const std::string& name);  // assigns the number on first use

    // Instructions. Each call emits one instruction (control structures one per opcode) and records it.
    void short_op(ShortOp op, int dest_width, int source_width, const Operand& source, const std::string& dest);
    void op(std::uint8_t opcode, const std::vector<Operand>& operands);  // descriptor-driven long forms
    void if_(Cond c);
    void else_();
    void end_if();
    void perform(const std::string& paragraph);
    void perform_thru(const std::string& first, const std::string& last);
    void go_to(const std::string& paragraph);
    void go_to_in_segment(const std::string& paragraph);  // 0xFE
    void perform_exit(const std::string& paragraph);      // 0xD9
    void go_to_depending(const std::string& item, const std::vector<std::string>& paragraphs);
    void go_to_depending_numeric(const Operand& value, const std::vector<std::string>& paragraphs);
    void jump(const std::string& label);  // 0xFD
    // Call by name; a parameter name "" (or "omitted") passes a null address.
    void call(const Operand& name, const std::vector<std::string>& params);
    void call_numbered(std::uint8_t routine, const std::vector<std::string>& params);
    void cancel(const Operand& name);
    // Opens a call frame; `options` are the frame's flags (0-0xFFF: flags above a byte go into the step's low four
    // bits, header byte 188 bit 3; the interpreter refuses flags above 0x3FF with run-time error 82).
    void frame_open(int count, std::optional<std::uint16_t> options = std::nullopt);
    void frame_param(int kind, const Operand& operand);  // kinds 0-7, 16-18
    void frame_call_name(const Operand& name, int convention = 0);
    void frame_call_address(const Operand& pointer, int convention = 0);
    void frame_call_entry(std::string_view entry_name, int convention = 0);
    void display(const Operand& what);  // 0xFC for items, 0xFB for literal text
    void display_line_end();            // 0xFA 0 0xFFFF
    void accept(const std::string& item);
    void stop_run(const Operand& value);   // 0xE5 sub-code 2 (an item or number) or 6 (a count value)
    void stop_run_return_code();           // 0xAE
    void goback(const Operand& value);     // 0xE5 sub-code 3 or 7
    void exit_with(const Operand& value);  // 0xE5 sub-code 1 or 5
    void exit_program();                   // 0xD5
    void exit_activation();                // 0xE5 sub-code 19
    // 0xE5 with any sub-code 0-19 and its operand: a count value for 0, 10 and 11 (a number), an alphanumeric
    // operand for 1-4 and 16-18, a count operand for 5-7, a numeric item for 12, nothing for the others.
    void return_op(std::uint8_t subcode, const Operand& operand);
    // Indexing: area is 1 or 2 (the operand area whose index field the instruction uses).
    void index_store(int area, std::int64_t value);                             // 0x84, 0x85
    void index_check(int area, std::int64_t limit);                             // 0x86, 0x87
    void index_add(int area, std::int64_t value);                               // 0x99, 0x9B
    void index_multiply(int area, const Operand& numeric, std::int64_t value);  // 0x98, 0x9A
    void subscript(const std::string& item, int element_size, int area);        // 0xA1
    void index_address(int area, const std::string& item);                      // 0xAC, 0xAD
    void class_test(std::uint8_t k, const Operand& operand);                    // 0xAB
    void entry_switch(std::uint8_t selector, const Operand& operand);           // 0xF8
    void request(std::uint8_t selector, const std::string& item);               // 0xFA; "" = no reference
    // 0xF0: sub-codes 0-5 name an item (a reference), 6-9 an edited item, 10-11 external floating-point text,
    // 12 an alphanumeric operand.
    void float_op(std::uint8_t subcode, const Operand& operand);
    // An opcode that takes nothing after it (0x96, 0x97, 0x9C-0x9F, 0xA4-0xA6, 0xAE, 0xAF, 0xC0, 0xC1, 0xC8,
    // 0xCA-0xCD, 0xD5, 0xE0-0xE3, 0xE7-0xEF, 0xFF).
    void plain(std::uint8_t opcode);
    // 0xA7 with a sub-code; the operands follow the sub-code's layout (references, paragraphs, bytes).
    void sub_op(std::uint8_t subcode, const std::vector<Operand>& operands, const std::vector<std::int64_t>& numbers);
    // Any bytes as one instruction (for unused opcodes and deliberately bad code), or bytes outside any
    // instruction (not recorded as a boundary).
    void instruction_bytes(std::span<const std::uint8_t> bytes);
    void raw_bytes(std::span<const std::uint8_t> bytes);

    // Operand encoding, exposed for tests: the bytes an operand of the given class takes in this program's form.
    std::vector<std::uint8_t> encode_operand(OperandClass cls, const Operand& operand) const;
    std::vector<std::uint8_t> encode_reference(std::uint16_t ref, bool two_byte) const;

    Image build() const;

private:
    struct Segment {
        std::vector<std::uint8_t> code;
        std::vector<std::uint32_t> boundaries;
    };
    struct ParagraphDef {
        std::string name;
        bool defined = false;
        int segment = 0;
        std::uint32_t offset = 0;
    };
    struct LabelUse {
        int segment;
        std::uint32_t at;  // offset of the 2-byte displacement
        std::string label;
    };
    struct EntryDef {
        std::string name;
        int segment;
        std::uint32_t offset;
        std::vector<EntryParam> params;
        std::uint32_t run_unit;
    };
    struct EntryIndexUse {
        int segment;
        std::uint32_t at;
        std::string entry;
    };
    struct OpenGroup {
        std::string name;
        std::uint32_t start;
    };

    Segment& seg();
    void begin();  // starts an instruction
    void emit(std::uint8_t b);
    void emit(std::span<const std::uint8_t> bytes);
    void emit_be16(std::uint16_t v);
    void emit_count(std::int64_t v);
    void emit_operand(OperandClass cls, const Operand& operand);
    void emit_paragraph(const std::string& name);
    ItemInfo& declare(const ItemSpec& spec);
    std::uint8_t display_kind(std::uint8_t k) const;
    std::vector<std::uint8_t> to_charset(std::string_view text) const;
    std::vector<std::uint8_t> value_bytes(const ItemInfo& info, const InitialValue& v) const;
    std::vector<std::uint8_t> literal_number(const std::string& text, int* digits, int* scale_word,
                                             bool* negative) const;
    const ItemInfo& lookup(const std::string& name) const;
    std::vector<std::uint8_t> packed_values(bool shared) const;
    std::vector<std::uint8_t> directory_section(const std::vector<EntryDef>& entries) const;
    std::vector<std::uint8_t> external_section() const;

    std::string name_;
    int level_ = 4;
    CharSet charset_ = CharSet::Ascii;
    std::uint8_t fill_ = 0x20;
    std::string record_type_ = std::string(block1::kRootType);
    std::map<Field, std::uint8_t> header_bytes_;
    std::uint16_t word208_ = 0;
    std::string start_entry_;
    std::string return_code_;
    std::string second_return_code_;
    bool frame_flags_word_ = false;  // a frame's flags use bits 8-11 (header byte 188 bit 3)
    std::uint8_t entry_options_ = 0;  // the options byte of every directory entry
    bool decimal_comma_ = false;
    std::string code_area_entry_;  // empty: code offsets count from the main image's first byte
    std::uint32_t code_area_end_ = 0;
    char currency_ = 0;  // 0: none given
    std::optional<std::array<std::uint8_t, 256>> collating_;

    std::map<std::string, ItemInfo, std::less<>> items_;
    std::vector<std::string> item_order_;  // by reference number
    std::map<std::string, InitialValue> values_;
    std::vector<OpenGroup> groups_;
    std::set<std::string> record_names_;  // top-level items of the parameter data
    std::uint32_t working_size_ = kIndexBlockSize;
    std::uint32_t shared_size_ = 0;
    bool shared_mode_ = false;
    int records_ = 0;
    bool in_record_ = false;
    std::uint32_t record_offset_ = 0;

    std::vector<ExternalSpec> externals_;
    std::string external_group_;

    std::map<int, Segment> segments_;
    int current_segment_ = 0;
    std::vector<ParagraphDef> paragraphs_;
    std::map<std::string, std::uint16_t> paragraph_index_;
    std::map<std::string, std::pair<int, std::uint32_t>> labels_;
    std::vector<LabelUse> label_uses_;
    std::vector<EntryDef> entries_;
    std::vector<EntryIndexUse> entry_index_uses_;
    int open_ifs_ = 0;
};

// Length of the instruction at code[pos] by the skip rules of the opcode loop (the same rules an interpreter
// uses to step over code it does not run), for a program of the given form. 0xD8 and 0xD9, which have no skip
// rule but run, measure 1 and 3. nullopt: an unused opcode or sub-code, or bytes that run past the code.
std::optional<std::size_t> instruction_length(std::span<const std::uint8_t> code, std::size_t pos, Form form);

// Length of one operand of skip kind k (0-6) at code[pos], by the operand-skip rules.
std::optional<std::size_t> operand_length(std::span<const std::uint8_t> code, std::size_t pos, int k, Form form);

// An edited item described by a picture string, compiled into edit control bytes: one byte per run of a
// symbol, the operation in the high nibble and the run length less one in the low nibble (runs longer than 16
// take several bytes). Numeric-edited symbols: 9 digit, Z and * suppressed digit (* adds check protection), 0
// zero, B space, / slash, "," grouping, "." decimal point, V implied point, + and - sign, $ currency, CR and DB
// credit and debit; a repeated +, - or $ floats. Alphanumeric-edited pictures use X, A and 9 (copied) with B, 0
// and / inserted. A count in parentheses repeats a symbol: 9(5). Throws BuildError for anything else.
struct Picture {
    std::vector<std::uint8_t> control;
    std::uint8_t options = 0;
    int digits = 0;
    int decimals = 0;
    std::uint32_t length = 0;
    bool alphanumeric = false;
};
// With `decimal_comma` "," is the decimal point and "." the grouping symbol; `currency` is the currency symbol.
Picture compile_picture(std::string_view picture, bool decimal_comma = false, char currency = '$');

// EBCDIC code page 037 from ISO-8859-1 and back.
std::uint8_t to_ebcdic(std::uint8_t latin1);
std::uint8_t from_ebcdic(std::uint8_t ebcdic);

}  // namespace zv::icasm
