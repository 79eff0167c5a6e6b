// Operand encodings, counts, initial values and instruction lengths of the builder.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "icasm/assembler.h"
#include "icasm/builder.h"
#include "icasm/mutate.h"

namespace zv::icasm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Count, ShortestFormAtEveryBoundary) {
    struct Case {
        std::int32_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7F}},
        {128, {0x80, 0x80}},
        {0x3FFF, {0xBF, 0xFF}},
        {0x4000, {0xC0, 0x40, 0x00}},
        {0x1FFFFF, {0xDF, 0xFF, 0xFF}},
        {0x200000, {0xE0, 0x20, 0x00, 0x00}},
        {0x0FFFFFFF, {0xEF, 0xFF, 0xFF, 0xFF}},
        {-1, {0xFF, 0xFF, 0xFF, 0xFF}},
        {static_cast<std::int32_t>(0xF0000000), {0xF0, 0x00, 0x00, 0x00}},
        {0x10000000, {}},  // cannot be written
    };
    for (const auto& c : cases) {
        // Four bytes is the longest form; only the first n are compared.
        std::uint8_t out[4] = {};
        std::size_t n = encode_count(c.value, out);
        EXPECT_EQ(Bytes(out, out + n), c.bytes) << c.value;
        // A value that cannot be written gives n = 0, and there is no instruction to measure.
        if (n == 0) continue;
        // The skip rule of 0x84 (a count) measures exactly those bytes.
        Bytes code{0x84};
        code.insert(code.end(), out, out + n);
        EXPECT_EQ(instruction_length(code, 0, Form::Long), 1 + n) << c.value;
    }
}

TEST(DescriptorTable, HasTheDocumentedShape) {
    // Counts opcodes whose descriptor is kUnusedOpcode; the later tests rely on the same test to
    // decide which opcodes must be written.
    int unused = 0;
    for (int op = 0; op < 256; ++op) unused += opcode_descriptor(static_cast<std::uint8_t>(op)) == kUnusedOpcode;
    EXPECT_EQ(unused, 44);
    EXPECT_EQ(opcode_descriptor(0x01), kUnusedOpcode);
    EXPECT_EQ(opcode_descriptor(0x7A), kUnusedOpcode);
    EXPECT_EQ(opcode_descriptor(0x58), 0x0000);
    EXPECT_EQ(opcode_descriptor(0x78), 0x0001);
    EXPECT_EQ(opcode_descriptor(0x88), 0xE979);
    EXPECT_EQ(opcode_descriptor(0xE6), 0x8A19);
    EXPECT_EQ(opcode_descriptor(0xFF), 0x4000);
}

// Only name and length are set; usage and every other field keep ItemSpec's defaults.
ItemSpec alnum(const std::string& name, std::uint32_t length) {
    ItemSpec s;
    s.name = name;
    s.length = length;
    return s;
}

// Digits and decimals describe the item; its byte size comes from the builder, except where a test
// sets bytes itself.
ItemSpec numeric(const std::string& name, Usage u, int digits, int decimals = 0) {
    ItemSpec s;
    s.name = name;
    s.usage = u;
    s.digits = digits;
    s.decimals = decimals;
    return s;
}

// Declares enough filler items that the next one gets reference 300 (beyond the one-byte form).
void push_references_past_255(ProgramBuilder& pb) {
    // References count from 1 in declaration order, so after these 299 fillers the next item's
    // reference is 300 plus the number of items declared before them.
    for (int i = 0; i < 299; ++i) pb.add_item(alnum("F" + std::to_string(i), 1));
}

TEST(Operand, LongFormTable) {
    ProgramBuilder pb("OPS");
    // No set_level call here: the builder's default is the long form this table is written in.
    pb.add_item(alnum("A", 40));                            // ref 1
    pb.add_item(numeric("D", Usage::DisplaySigned, 5, 2));  // ref 2
    ItemSpec bin;
    bin.name = "B";
    bin.usage = Usage::BinaryUnsigned;
    bin.bytes = 4;
    pb.add_item(bin);  // ref 3
    ItemSpec ed;
    ed.name = "E";
    ed.usage = Usage::NumericEdited;
    ed.length = 6;
    ed.digits = 4;
    ed.decimals = 1;
    ed.control = {0x62, 0xE0, 0x40};
    ed.edit_options = 0x01;
    pb.add_item(ed);  // ref 4
    struct Case {
        OperandClass cls;
        Operand op;
        Bytes bytes;
    };
    const Case cases[] = {
        {OperandClass::Alphanumeric, Operand::item("A"), {0x18, 0x80, 0x28, 0x00, 0x01}},
        {OperandClass::Alphanumeric, Operand::literal("OK"), {0x9A, 0x00, 0x03, 'O', 'K'}},
        {OperandClass::Alphanumeric, Operand::all("*"), {0x9B, 0x00, 0x02, '*'}},
        {OperandClass::Alphanumeric, Operand::literal(""), {0x9A, 0x00, 0x01}},
        {OperandClass::Alphanumeric, Operand::number("7"), {0x9A, 0x00, 0x05, 0, 0, 0, 7}},
        // digits 5 - 1 = 4, size class 0; scale word 18 + 44 = 62.
        {OperandClass::Numeric, Operand::item("D"), {0x10, 0x04, 0x3E, 0x00, 0x02}},
        // four bytes declared by size: 9 digits, size class 2.
        {OperandClass::Numeric, Operand::item("B"), {0x02, 0x88, 0x40, 0x00, 0x03}},
        {OperandClass::SignConvention, Operand::item("D"), {0x10, 0x80, 0x05, 0x00, 0x02}},
        {OperandClass::Group, Operand::item("A"), {0x8F, 0x80, 0x28, 0x00, 0x01}},
        {OperandClass::NumericLiteral, Operand::number("-3.25"), {0x10, 0x03, 0x3E, '3', '2', 0x75}},
        {OperandClass::NumericLiteral, Operand::number("0.05"), {0x12, 0x01, 0x3E, '5'}},
        {OperandClass::Count, Operand::count(300), {0x02, 0x01, 0x2C}},
        // v = 3 control bytes + 6; reference 4; length 6; options; digits 4; scale word 19 + 44.
        {OperandClass::Edited,
         Operand::item("E"),
         {0x11, 0x00, 0x09, 0x00, 0x04, 0x00, 0x06, 0x01, 0x04, 0x3F, 0x62, 0xE0, 0x40}},
    };
    for (const auto& c : cases) {
        // Each operand is encoded for its class alone; no instruction is written.
        Bytes got = pb.encode_operand(c.cls, c.op);
        EXPECT_EQ(got, c.bytes) << "class " << int(c.cls) << " " << c.op.text;
        // The operand-skip rule of the newer format measures the same length.
        EXPECT_EQ(operand_length(got, 0, static_cast<int>(c.cls), Form::Long), got.size()) << c.op.text;
    }
}

TEST(Operand, ShortFormTable) {
    ProgramBuilder pb("OPS");
    // Level 3 gives the short form, where references above 255 need two bytes; FAR at 303
    // exercises that case.
    pb.set_level(3);
    pb.add_item(alnum("A", 40));                           // ref 1
    pb.add_item(numeric("D", Usage::DisplayUnsigned, 5));  // ref 2
    pb.add_item(numeric("P", Usage::PackedSigned, 7, 2));  // ref 3
    push_references_past_255(pb);
    pb.add_item(alnum("FAR", 300));  // ref 303
    struct Case {
        OperandClass cls;
        Operand op;
        Bytes bytes;
    };
    const Case cases[] = {
        {OperandClass::Alphanumeric, Operand::item("A"), {0x80 | 0x00, 39, 0x01}},
        {OperandClass::Alphanumeric, Operand::item("FAR"), {0x80 | 0x20 | 0x01, 43, 0x01, 0x2F}},
        {OperandClass::Alphanumeric, Operand::literal("HI"), {0x41, 'H', 'I'}},
        {OperandClass::Alphanumeric, Operand::all("-"), {0x60, '-'}},
        // type 0 and scale word 20: no second byte.
        {OperandClass::Numeric, Operand::item("D"), {0x04, 0x02}},
        // packed signed is type 4; scale word 18 gives code 19.
        {OperandClass::Numeric, Operand::item("P"), {0x86, (4 << 5) | 19, 0x03}},
        {OperandClass::NumericLiteral, Operand::number("42"), {0x01, '4', '2'}},
        {OperandClass::NumericLiteral, Operand::number("-1.5"), {0x81, (1 << 5) | 18, '1', 0x75}},
        {OperandClass::Count, Operand::count(5), {0x00, 0x05}},
    };
    for (const auto& c : cases) {
        Bytes got = pb.encode_operand(c.cls, c.op);
        EXPECT_EQ(got, c.bytes) << "class " << int(c.cls) << " " << c.op.text;
        EXPECT_EQ(operand_length(got, 0, static_cast<int>(c.cls), Form::Short), got.size()) << c.op.text;
    }
}

TEST(Operand, RefusesWhatTheProfileCannotCarry) {
    ProgramBuilder longf("L");
    // BIG's length of 40000 is refused as an alphanumeric operand in the long form, while A stays
    // available for the numeric-class check.
    longf.add_item(alnum("BIG", 40000));
    longf.add_item(alnum("A", 4));
    EXPECT_THROW(longf.encode_operand(OperandClass::Alphanumeric, Operand::item("BIG")), BuildError);
    // 253 characters are accepted and 254 refused: the longest literal the long form carries.
    EXPECT_THROW(longf.encode_operand(OperandClass::Alphanumeric, Operand::literal(std::string(254, 'x'))), BuildError);
    EXPECT_NO_THROW(longf.encode_operand(OperandClass::Alphanumeric, Operand::literal(std::string(253, 'x'))));
    // An alphanumeric item, an undeclared name and a malformed number are each refused for a
    // numeric operand.
    EXPECT_THROW(longf.encode_operand(OperandClass::Numeric, Operand::item("A")), BuildError);
    EXPECT_THROW(longf.encode_operand(OperandClass::Numeric, Operand::item("NOPE")), BuildError);
    EXPECT_THROW(longf.encode_operand(OperandClass::NumericLiteral, Operand::number("1x")), BuildError);

    ProgramBuilder shortf("S");
    shortf.set_level(3);
    // WIDE and WIDER fix the short form's limit: 32 digits are accepted, 33 refused.
    shortf.add_item(numeric("WIDE", Usage::DisplayUnsigned, 33));    // beyond 32 digits
    shortf.add_item(numeric("SIGNED", Usage::DisplaySigned, 19));   // a type beyond 18 digits needs decimals
    shortf.add_item(numeric("WIDER", Usage::DisplayUnsigned, 32));  // the most without byte g
    ItemSpec odd;
    odd.name = "ODD";
    odd.usage = Usage::BinarySigned;
    odd.bytes = 3;  // 7 digits, but the signed table gives 4 bytes for 7 digits
    shortf.add_item(odd);
    EXPECT_THROW(shortf.encode_operand(OperandClass::Numeric, Operand::item("WIDE")), BuildError);
    EXPECT_THROW(shortf.encode_operand(OperandClass::Numeric, Operand::item("SIGNED")), BuildError);
    EXPECT_NO_THROW(shortf.encode_operand(OperandClass::Numeric, Operand::item("WIDER")));
    EXPECT_THROW(shortf.encode_operand(OperandClass::Numeric, Operand::item("ODD")), BuildError);
    // The long form accepts an empty literal (LongFormTable encodes it); the short form refuses
    // it.
    EXPECT_THROW(shortf.encode_operand(OperandClass::Alphanumeric, Operand::literal("")), BuildError);
}

TEST(ShortForm, OpcodeBitsAndTwoByteReferences) {
    ProgramBuilder pb("SF");
    pb.add_item(alnum("X", 8));  // ref 1
    pb.add_item(alnum("Y", 8));  // ref 2
    push_references_past_255(pb);
    // X and Y take references 1 and 2 and the fillers 3 to 301, so Z is 302 and needs two bytes.
    pb.add_item(alnum("Z", 8));  // ref 302
    pb.short_op(ShortOp::Add, 4, 4, Operand::item("Y"), "X");
    pb.short_op(ShortOp::Compare, 2, 2, Operand::number("1"), "Z");
    pb.short_op(ShortOp::Move, 8, 3, Operand::item("Y"), "X");
    pb.short_op(ShortOp::Divide, 2, 1, Operand::number("255"), "Z");
    // Two-byte references are chosen per instruction: the add uses one-byte references while the
    // compare and divide use two.
    Image image = pb.build();
    const Bytes expected = {
        0x14, 0x02, 0x01,              // add, width class 2, source ref 2, destination ref 1
        0x6B, 0x00, 0x01, 0x01, 0x2E,  // compare, two-byte refs, immediate 0001, destination 302
        0x18, 0x17, 0x02, 0x01,        // move, width byte: destination 8 (7), source 3 (2 << 3)
        0x7F, 0x01, 0xFF, 0x01, 0x2E,  // divide, class 3, immediate, two-byte ref
    };
    EXPECT_EQ(image.root_code, expected);
    // 256 does not fit a width-1 immediate; the divide above shows 255 accepted.
    EXPECT_THROW(pb.short_op(ShortOp::Add, 1, 1, Operand::number("256"), "X"), BuildError);
    // A destination width of 9 is refused; 8 is the widest in the cases above.
    EXPECT_THROW(pb.short_op(ShortOp::Add, 9, 1, Operand::number("1"), "X"), BuildError);
    ProgramBuilder narrow("N");
    narrow.add_item(alnum("ONE", 1));
    // A width-2 destination does not fit the 1-byte item ONE.
    EXPECT_THROW(narrow.short_op(ShortOp::Move, 2, 2, Operand::number("1"), "ONE"), BuildError);
}

TEST(InitialValues, EachUsageIsStoredInItsFormat) {
    struct Case {
        ItemSpec spec;
        std::string value;
        Bytes bytes;
    };
    // Builds a numeric spec named V; bytes is set only for the binary, native and float usages,
    // and 0 leaves the size to digits.
    auto spec = [](Usage u, int digits, int decimals, int bytes) {
        ItemSpec s;
        s.name = "V";
        s.usage = u;
        s.digits = digits;
        s.decimals = decimals;
        s.bytes = bytes;
        return s;
    };
    const Case cases[] = {
        {spec(Usage::DisplayUnsigned, 4, 0, 0), "12", {'0', '0', '1', '2'}},
        {spec(Usage::DisplaySigned, 3, 1, 0), "-4.5", {'0', '4', 0x75}},
        {spec(Usage::DisplayTrailingSep, 2, 0, 0), "-7", {'0', '7', '-'}},
        {spec(Usage::DisplayLeadingSep, 2, 0, 0), "7", {'+', '0', '7'}},
        {spec(Usage::PackedSigned, 5, 2, 0), "-123.4", {0x12, 0x34, 0x0D}},
        {spec(Usage::PackedUnsigned, 4, 0, 0), "42", {0x00, 0x04, 0x2F}},
        {spec(Usage::BinarySigned, 0, 0, 2), "-2", {0xFF, 0xFE}},
        {spec(Usage::BinaryUnsigned, 0, 2, 4), "1.5", {0x00, 0x00, 0x00, 0x96}},
        {spec(Usage::NativeUnsigned, 0, 0, 4), "258", {0x02, 0x01, 0x00, 0x00}},
        {spec(Usage::Float8, 0, 0, 0), "1", {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    };
    for (const auto& c : cases) {
        ProgramBuilder pb("IV");
        ItemSpec s = c.spec;
        s.value = InitialValue::of_number(c.value);
        const ItemInfo& info = pb.add_item(s);
        // add_item's returned length is the storage width, so a wrong size fails before the bytes
        // are compared.
        ASSERT_EQ(info.length, c.bytes.size()) << c.value;
        Image image = pb.build();
        // Each program has one item with a value, so its record is the first one; its value bytes
        // start 7 bytes into the record.
        std::size_t at = image.layout.init_values;
        Bytes record(image.program.begin() + static_cast<std::ptrdiff_t>(at + 7),
                     image.program.begin() + static_cast<std::ptrdiff_t>(at + 7 + c.bytes.size()));
        EXPECT_EQ(image.program[at], 0x01) << c.value;
        EXPECT_EQ(record, c.bytes) << c.value;
    }
}

TEST(InitialValues, RefusesValuesThatDoNotFit) {
    // add_item or build may throw; the lambda runs both so either refusal counts.
    auto try_value = [](Usage u, int digits, int decimals, const std::string& v) {
        ProgramBuilder pb("IV");
        ItemSpec s = numeric("V", u, digits, decimals);
        s.value = InitialValue::of_number(v);
        pb.add_item(s);
        pb.build();
    };
    EXPECT_THROW(try_value(Usage::DisplayUnsigned, 2, 0, "123"), BuildError);   // too many digits
    EXPECT_THROW(try_value(Usage::DisplayUnsigned, 4, 0, "-1"), BuildError);    // sign on an unsigned item
    EXPECT_THROW(try_value(Usage::DisplayUnsigned, 4, 1, "1.25"), BuildError);  // decimals would be lost
    // 200 exceeds both two digits and a signed byte.
    EXPECT_THROW(try_value(Usage::BinarySigned, 2, 0, "200"), BuildError);      // 2 digits: 1 byte
    ProgramBuilder pb("IV");
    ItemSpec s = alnum("T", 2);
    s.value = InitialValue::of_text("ABC");
    EXPECT_THROW(pb.add_item(s), BuildError);
    // The refused T leaves no item, and it used no reference: U, the next item declared, still
    // gets 1.
    EXPECT_FALSE(pb.has_item("T"));  // a refused declaration leaves nothing behind
    EXPECT_EQ(pb.add_item(alnum("U", 1)).reference, 1);
}

TEST(InitialValues, FillAndPatternRecords) {
    ProgramBuilder pb("IV");
    ItemSpec s = alnum("S", 5);
    s.value = InitialValue::fill(0x20);
    pb.add_item(s);
    ItemSpec p = alnum("P", 5);
    p.value = InitialValue::pattern("AB");
    pb.add_item(p);
    Image image = pb.build();
    const std::size_t at = image.layout.init_values;
    // S starts at 16 and is 5 bytes long, so P begins at 21: "AB" fills 21 to 24, a plain record
    // puts 'A' at 25, and 0x00 ends the list.
    const Bytes expected = {
        0x02, 0, 0, 0, 16, 0, 0, 0,   5, 0x20,       // fill 5 bytes at 16 with spaces
        0x03, 0, 0, 0, 21, 0, 2, 0,   2, 'A',  'B',  // "AB" twice at 21
        0x01, 0, 0, 0, 25, 0, 1, 'A',                // the rest of the pattern
        0x00,
    };
    // The size includes the closing 0x00, 29 bytes in all.
    ASSERT_EQ(image.layout.init_values_size, expected.size());
    EXPECT_EQ(Bytes(image.program.begin() + static_cast<std::ptrdiff_t>(at),
                    image.program.begin() + static_cast<std::ptrdiff_t>(at + expected.size())),
              expected);
}

// One program that uses every instruction the builder offers, in both forms: every recorded instruction
// measures, by the skip rules, exactly the distance to the next boundary.
void emit_everything(ProgramBuilder& pb) {
    // The items cover each operand class the instructions below need: alphanumeric, display and
    // packed numerics, a 1-byte binary, a 4-byte pointer-sized binary, an edited item and a
    // buffer.
    pb.add_item(alnum("A", 12));
    pb.add_item(numeric("N", Usage::DisplaySigned, 5, 2));
    pb.add_item(numeric("M", Usage::PackedSigned, 7));
    ItemSpec one;
    one.name = "ONE";
    one.usage = Usage::BinaryUnsigned;
    one.bytes = 1;
    pb.add_item(one);
    ItemSpec ptr;
    ptr.name = "PTR";
    ptr.usage = Usage::BinaryUnsigned;
    ptr.bytes = 4;
    pb.add_item(ptr);
    ItemSpec ed;
    ed.name = "E";
    ed.usage = Usage::NumericEdited;
    ed.length = 6;
    ed.digits = 4;
    ed.control = {0x61, 0x43};
    pb.add_item(ed);
    pb.add_item(alnum("BUF", 16));
    // The fillers push FAR past reference 255, so the second batch of short operations uses
    // two-byte references.
    push_references_past_255(pb);
    pb.add_item(alnum("FAR", 8));
    ItemSpec rec = alnum("R", 8);
    // R is a parameter record; MAIN binds it, and SECOND is the entry that frame_call_entry names.
    pb.add_record(rec);
    pb.add_entry("MAIN", {{"R", false}});
    pb.add_entry("SECOND");
    pb.paragraph("START");
    for (ShortOp op :
         {ShortOp::Move, ShortOp::Compare, ShortOp::Add, ShortOp::Subtract, ShortOp::Multiply, ShortOp::Divide}) {
        // Every width class, with a source item and with an immediate, with one-byte references.
        for (auto [dest, src] : {std::pair{1, 1}, {2, 2}, {4, 4}, {8, 2}, {3, 5}}) {
            // Each width pair is written twice, once with an item source and once with an
            // immediate, since the two take different encodings.
            pb.short_op(op, dest, src, Operand::item("A"), "A");
            pb.short_op(op, dest, src, Operand::number("9"), "A");
        }
    }
    // op takes an opcode and its operands in order; each of these opcodes gets operands of the
    // classes its descriptor asks for.
    pb.op(0x80, {Operand::number("1.5"), Operand::item("N")});
    pb.op(0x83, {Operand::item("N"), Operand::item("M")});
    pb.op(0x88, {Operand::item("N"), Operand::item("M")});
    pb.op(0x8F, {Operand::number("2"), Operand::item("M")});
    pb.op(0x90, {Operand::item("N")});
    pb.op(0x92, {Operand::item("M")});
    pb.op(0x95, {Operand::item("M")});
    pb.op(0x97, {});
    pb.op(0xA0, {Operand::all(" "), Operand::item("A")});
    pb.op(0xA3, {Operand::item("A"), Operand::literal("HELLO")});
    pb.op(0xA8, {Operand::item("A")});
    pb.op(0xB2, {Operand::item("N"), Operand::item("E")});
    pb.op(0xB5, {Operand::item("E")});
    pb.op(0xE6, {Operand::item("E"), Operand::item("N")});
    pb.if_(Cond::Gt);
    pb.display(Operand::item("A"));
    pb.else_();
    pb.display(Operand::literal("no"));
    pb.end_if();
    pb.display_line_end();
    pb.accept("A");
    // LATER is performed before it is defined at the end, so these calls also test forward
    // paragraph references.
    pb.perform("LATER");
    pb.perform_thru("START", "LATER");
    pb.go_to_depending("ONE", {"START", "LATER"});
    pb.go_to_depending_numeric(Operand::item("N"), {"LATER"});
    pb.label("BACK");
    pb.jump("AHEAD");
    pb.jump("BACK");
    pb.label("AHEAD");
    // The empty name among the call's arguments stands between A and N.
    pb.call(Operand::literal("SUB"), {"A", "", "N"});
    pb.call(Operand::item("A"), {});
    pb.call_numbered(200, {"A"});
    pb.cancel(Operand::literal("SUB"));
    // frame_open is given with and without its flags argument, and the frame_param calls cover
    // item, number, count, empty and edited operands.
    pb.frame_open(2);
    pb.frame_open(1, 0x01);
    pb.frame_param(0, Operand::item("A"));
    pb.frame_param(1, Operand::item("N"));
    pb.frame_param(3, Operand::number("12"));
    pb.frame_param(6, Operand::count(7));
    pb.frame_param(7, Operand{});
    pb.frame_param(16, Operand::item("PTR"));
    pb.frame_param(18, Operand::item("E"));
    pb.frame_call_name(Operand::literal("SUB"), 1);
    pb.frame_call_address(Operand::item("PTR"));
    pb.frame_call_entry("SECOND");
    // Sub-codes 0 to 22 each get the operands or numbers their shape needs; the listed cases take
    // none, and the default is a single pointer.
    for (std::uint8_t sub = 0; sub <= 22; ++sub) {
        std::vector<Operand> ops;
        std::vector<std::int64_t> nums;
        switch (sub) {
            case 1:
                ops = {Operand::item("PTR"), Operand::item("LATER")};
                nums = {4};
                break;
            case 8:
            case 9:
            case 17:
            case 18:
            case 19:
            case 20:
                break;
            case 10:
            case 22:
                ops = {Operand::item("A"), Operand::item("PTR")};
                break;
            case 11:
                ops = {Operand::item("PTR"), Operand::item("A")};
                break;
            case 12:
                ops = {Operand::literal("NAME"), Operand::item("PTR")};
                break;
            case 13:
            case 14:
                ops = {Operand::item("N"), Operand::item("PTR")};
                break;
            case 15:
            case 16:
                ops = {Operand::number("4"), Operand::item("PTR")};
                break;
            case 21:
                nums = {200, 100};
                break;
            default:
                ops = {Operand::item("PTR")};
                break;
        }
        pb.sub_op(sub, ops, nums);
    }
    pb.perform_exit("LATER");
    pb.go_to_in_segment("LATER");
    pb.stop_run(Operand::count(3));
    pb.stop_run(Operand::number("-3"));
    pb.stop_run(Operand::item("PTR"));
    pb.stop_run_return_code();
    pb.goback(Operand::count(1));
    pb.exit_with(Operand::item("PTR"));
    pb.exit_program();
    pb.exit_activation();
    // instruction_bytes writes the bytes as one instruction and records a boundary before it.
    pb.instruction_bytes(Bytes{0xE0});
    // Two-byte references in the short forms.
    for (ShortOp op :
         {ShortOp::Move, ShortOp::Compare, ShortOp::Add, ShortOp::Subtract, ShortOp::Multiply, ShortOp::Divide}) {
        // The same short operations again, now with FAR as source or destination; {6, 7} is a
        // width pair absent from the first loop.
        for (auto [dest, src] : {std::pair{1, 1}, {2, 2}, {4, 4}, {6, 7}}) {
            pb.short_op(op, dest, src, Operand::item("FAR"), "A");
            pb.short_op(op, dest, src, Operand::number("1"), "FAR");
        }
    }
    // Each index call is given a small value and a large one, so the counts inside take more than
    // one length, as in the Count test.
    pb.index_store(1, 5);
    pb.index_store(2, 200);
    pb.index_check(1, 0x4000);
    pb.index_check(2, -1);
    pb.index_add(1, 1);
    pb.index_add(2, 0x200000);
    pb.index_multiply(1, Operand::item("N"), 3);
    pb.index_multiply(2, Operand::item("M"), 300);
    pb.subscript("ONE", 4, 1);
    pb.subscript("PTR", 8, 2);
    pb.subscript("FAR", 2, 1);
    pb.index_address(1, "A");
    pb.index_address(2, "FAR");
    pb.class_test(1, Operand::item("A"));
    pb.class_test(6, Operand::literal("X"));
    pb.entry_switch(3, Operand::item("A"));
    pb.request(7, "A");
    pb.request(0, "");
    for (std::uint8_t sub = 0; sub <= 12; ++sub) {
        // Sub-codes 0 to 12 get an operand by range: BUF, then E, then a floating literal, then A.
        if (sub <= 5)
            pb.float_op(sub, Operand::item("BUF"));
        else if (sub <= 9)
            pb.float_op(sub, Operand::item("E"));
        else if (sub <= 11)
            pb.float_op(sub, Operand::literal("+1.5E+02"));
        else
            pb.float_op(sub, Operand::item("A"));
    }
    // These opcodes are written bare through plain, except 0xAA, which is given N.
    for (int opcode : {0x96, 0x97, 0x9C, 0x9D, 0x9E, 0x9F, 0xA4, 0xA5, 0xA6, 0xAA, 0xAE, 0xAF, 0xC8, 0xD5,
                       0xE1, 0xE2, 0xE3, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED, 0xEE, 0xEF, 0xFF})
        if (opcode == 0xAA)
            pb.op(0xAA, {Operand::item("N")});
        else
            pb.plain(static_cast<std::uint8_t>(opcode));
    // The second kind of block: open, close, skip to its end.
    pb.plain(0xCA);
    pb.plain(0xCB);
    pb.plain(0xCC);
    pb.plain(0xCD);
    for (int opcode : {0x81, 0x82, 0x84, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x91, 0x93, 0x94, 0xA2, 0xA9,
                       0xB0, 0xB1, 0xB3, 0xB4, 0xB6, 0xB7, 0xB8, 0xB9, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF}) {
        if (opcode == 0x84) continue;
        std::uint16_t d = opcode_descriptor(static_cast<std::uint8_t>(opcode));
        std::vector<Operand> ops;
        auto pick = [&](int mode) {
            switch (mode & 7) {
                case 0:
                    return Operand::item("A");
                case 1:
                    return Operand::item("N");
                case 2:
                    return Operand::item("E");
                default:
                    return Operand::number("42");
            }
        };
        // Bit 11 of the descriptor asks for a first operand, whose kind is picked from bits 8 to
        // 10; bit 3 asks for a second, picked from bits 0 to 2.
        if (d & 0x0800) ops.push_back(pick(d >> 8));
        if (d & 0x0008) ops.push_back(pick(d));
        pb.op(static_cast<std::uint8_t>(opcode), ops);
    }
    // Each opcode from 0xC2 to 0xC7 is passed straight as a Cond, so the loop writes one empty
    // conditional block per condition opcode.
    for (int opcode = 0xC2; opcode <= 0xC7; ++opcode) {
        pb.if_(static_cast<Cond>(opcode));
        pb.end_if();
    }
    for (std::uint8_t op = 0xDA; op <= 0xDF; ++op) pb.instruction_bytes(Bytes{op, 1, 2, 3});  // no handler
    // LATER is defined last so every earlier perform and jump to it is a forward reference.
    pb.paragraph("LATER");
    pb.go_to("START");
}

TEST(Boundaries, EverySkipRuleAgreesWithTheEncoder) {
    for (int level : {3, 4}) {
        ProgramBuilder pb("ALL");
        pb.set_level(level);
        emit_everything(pb);
        // Segment 60 is opened after emit_everything, so its paragraph and its go_to back to START
        // test code outside the root.
        pb.set_segment(60);
        pb.paragraph("OVER");
        pb.display(Operand::literal("in the overlay"));
        pb.go_to("START");
        Image image = pb.build();
        for (int segment : {0, 60}) {
            auto code = image.code_of(segment);
            auto starts = image.boundaries_of(segment);
            ASSERT_FALSE(starts.empty());
            // The first boundary is 0, so no bytes lie before the first recorded instruction.
            EXPECT_EQ(starts[0], 0u);
            for (std::size_t i = 0; i < starts.size(); ++i) {
                std::size_t end = i + 1 < starts.size() ? starts[i + 1] : code.size();
                auto len = instruction_length(code, starts[i], image.form);
                // An unknown length means the skip rule has no rule for that byte; ASSERT ends the
                // test there, since later offsets would be meaningless.
                ASSERT_TRUE(len.has_value()) << "level " << level << " opcode " << int(code[starts[i]]);
                EXPECT_EQ(*len, end - starts[i]) << "level " << level << " segment " << segment << " at " << starts[i]
                                                 << " opcode 0x" << std::hex << int(code[starts[i]]);
            }
        }
    }
}

TEST(Boundaries, EveryOpcodeWithARuleIsWritten) {
    ProgramBuilder pb("ALL");
    emit_everything(pb);
    Image image = pb.build();
    std::set<int> seen;
    // Only root code is checked, at the default long form.
    for (auto start : image.root_boundaries) seen.insert(image.root_code[start]);
    for (int op = 0; op < 256; ++op) {
        const bool has_rule = opcode_descriptor(static_cast<std::uint8_t>(op)) != kUnusedOpcode;
        // The rule runs both ways: an opcode with no rule must never appear, apart from 0xD8 and
        // 0xD9.
        if (has_rule || op == 0xD8 || op == 0xD9)
            EXPECT_TRUE(seen.count(op)) << "opcode 0x" << std::hex << op;
        else
            EXPECT_FALSE(seen.count(op)) << "opcode 0x" << std::hex << op;
    }
}

TEST(Boundaries, UnusedOpcodesHaveNoLength) {
    const Bytes code = {0x01, 0xC9, 0xF1, 0xF9};
    // Each byte is tried alone as the start of an instruction.
    for (std::size_t i = 0; i < code.size(); ++i) EXPECT_FALSE(instruction_length(code, i, Form::Long)) << i;
    // Sub-code 23 of 0xA7 has no rule; emit_everything writes 0 to 22.
    const Bytes bad_sub = {0xA7, 23};
    EXPECT_FALSE(instruction_length(bad_sub, 0, Form::Long));
    const Bytes cut = {0xD0, 0x00};  // a perform missing a byte of its paragraph number
    EXPECT_FALSE(instruction_length(cut, 0, Form::Long));
}

TEST(Labels, ForwardAndBackwardJumpsAndParagraphs) {
    ProgramBuilder pb("J");
    pb.perform("LAST");  // paragraph 0, defined later
    pb.label("TOP");
    pb.jump("END");
    pb.jump("TOP");
    pb.label("END");
    pb.paragraph("LAST");
    Image image = pb.build();
    // Both jumps count from their own end: the first ends at 6 and adds 3 to reach END at 9, the
    // second ends at 9 and subtracts 6 to reach TOP at 3.
    const Bytes expected = {0xD0, 0x00, 0x00,  // perform paragraph 0
                            0xFD, 0x00, 0x03,  // TOP: jump +3 to END
                            0xFD, 0xFF, 0xFA,  // jump -6 back to TOP
                            0xD8, 0xD8};       // END: LAST, then the closing boundary
    EXPECT_EQ(image.root_code, expected);
    EXPECT_EQ(image.paragraphs.at("LAST"), 0);

    ProgramBuilder missing("M");
    missing.perform("NOWHERE");
    // An undefined paragraph or label is found at build, since forward references are allowed
    // while building.
    EXPECT_THROW(missing.build(), BuildError);
    ProgramBuilder nolabel("M");
    nolabel.jump("NOWHERE");
    EXPECT_THROW(nolabel.build(), BuildError);
    ProgramBuilder twice("M");
    twice.paragraph("P");
    // A duplicate paragraph is refused at once when it is declared.
    EXPECT_THROW(twice.paragraph("P"), BuildError);
    ProgramBuilder open("M");
    open.if_(Cond::Eq);
    // A paragraph inside an open if is refused when declared, and the block still open also fails
    // the build.
    EXPECT_THROW(open.paragraph("P"), BuildError);
    EXPECT_THROW(open.build(), BuildError);
}

TEST(Layout, DataAreasStayWithinTheirReferenceRange) {
    ProgramBuilder pb("BIG");
    // The 16-byte index block plus A comes to 0xFFFFFF, leaving no room for a further byte.
    pb.add_item(alnum("A", 0xFFFFFF - 16));  // the index block and A fill 16 MiB
    // B fails because of the space already used; C fails on its own length.
    EXPECT_THROW(pb.add_item(alnum("B", 1)), BuildError);
    EXPECT_THROW(pb.add_item(alnum("C", 0x1000000)), BuildError);
    EXPECT_FALSE(pb.has_item("B"));
    // The refused declarations leave a program that still builds.
    EXPECT_NO_THROW(pb.build());
}

TEST(Layout, ParameterRecordsMustBeDeclaredTogether) {
    ProgramBuilder pb("L");
    pb.add_record(alnum("R1", 4));
    pb.add_item(alnum("W", 4));
    pb.add_record(alnum("R2", 4));
    // R2 comes after the working item W, so the records are not contiguous; the error shows at
    // build.
    EXPECT_THROW(pb.build(), BuildError);
}

TEST(Layout, SharedAreaHasItsOwnRangeAndValues) {
    ProgramBuilder pb("SH");
    pb.add_item(alnum("W", 2));  // ref 1, working data at 16
    pb.set_shared_area(true);
    ItemSpec s1 = alnum("S1", 3);
    s1.value = InitialValue::of_text("xyz");
    pb.add_item(s1);              // ref 2, shared offset 0
    pb.add_item(alnum("S2", 5));  // ref 3, shared offset 3
    pb.set_shared_area(false);
    pb.add_item(alnum("W2", 1));  // ref 4, working data at 18
    Image image = pb.build();
    FileMutator m(image.program);
    EXPECT_EQ(m.field(Field::SharedFirst), 2u);
    EXPECT_EQ(m.field(Field::SharedEnd), 4u);
    // Shared size 8 is S1's 3 plus S2's 5, and references 2 and 3 form the half-open range 2 to 4.
    EXPECT_EQ(m.field(Field::SharedSize), 8u);
    // Working size 19 is the 16-byte index block, W's 2 and W2's 1; the shared items add nothing.
    EXPECT_EQ(m.field(Field::WorkingSize), 19u);
    // S1's value goes to the shared area's own values, so the working list is empty.
    EXPECT_EQ(m.field(Field::InitValuesSize), 0u);
    const std::size_t at = m.field(Field::SharedInitOffset);
    // 11 bytes: the 7-byte record header, "xyz" and the closing 0x00.
    ASSERT_EQ(m.field(Field::SharedInitSize), 11u);
    EXPECT_EQ(Bytes(image.program.begin() + static_cast<std::ptrdiff_t>(at),
                    image.program.begin() + static_cast<std::ptrdiff_t>(at + 11)),
              (Bytes{0x01, 0, 0, 0, 0, 0, 3, 'x', 'y', 'z', 0x00}));
    // Data references: S2 at shared offset 3, W2 at working offset 18.
    const std::size_t drt = m.field(Field::DataRefOffset);
    EXPECT_EQ((Bytes{image.program[drt + 6], image.program[drt + 7]}), (Bytes{0, 3}));
    EXPECT_EQ((Bytes{image.program[drt + 8], image.program[drt + 9]}), (Bytes{0, 18}));

    ProgramBuilder split("SP");
    split.set_shared_area(true);
    split.add_item(alnum("A", 1));
    split.set_shared_area(false);
    split.add_item(alnum("B", 1));
    split.set_shared_area(true);
    split.add_item(alnum("C", 1));
    // The shared items must form one run; here a working item splits them in two.
    EXPECT_THROW(split.build(), BuildError);
}

TEST(Layout, BasedItemsAreIndirectReferencesToTheirPointer) {
    AssembleResult r = assemble(R"(
program BASED
data
  P      pointer
  Q      pointer
  VIEW   alnum 20 based P
  NUM    display 4 based Q
  AFTER  alnum 2
code
  sub 10, AFTER, P
  amove "HELLO", VIEW
  stop 0
)");
    ASSERT_TRUE(r.image) << format_diagnostics("based", r.errors);
    FileMutator m(r.image->program);
    // P and Q take references 1 and 2, and VIEW and NUM take 3 and 4, which form the indirect
    // range.
    EXPECT_EQ(m.field(Field::IndirectFirst), 3u);
    EXPECT_EQ(m.field(Field::IndirectEnd), 5u);
    EXPECT_EQ(m.field(Field::ParamFirst), 0u);  // no parameters: the indirect range's start stands in, empty
    // Working size counts the index block, both 4-byte pointers and AFTER's 2.
    EXPECT_EQ(m.field(Field::WorkingSize), 16u + 4 + 4 + 2);  // based items take no storage
    const auto& view = r.image->items.at("VIEW");
    EXPECT_EQ(view.offset, r.image->items.at("P").offset);  // the reference's value: the pointer cell
    EXPECT_EQ(r.image->items.at("NUM").offset, r.image->items.at("Q").offset);
    // AFTER follows the pointers: 16 + 4 + 4 = 24.
    EXPECT_EQ(r.image->items.at("AFTER").offset, 24u);

    AssembleResult bad = assemble("program B\ndata\n  S alnum 2\n  V alnum 4 based S\n");
    ASSERT_FALSE(bad.errors.empty());
    EXPECT_EQ(bad.errors[0].line, 4);
}

TEST(Layout, IndexCellsNameTheIndexBlock) {
    AssembleResult r = assemble(R"(
program CELLS
data
  FIRST  alnum 2
  C0     pointer cell 0
  C3     binary 4 cell 3
  AFTER  alnum 2
code
  index.store 2, 7
  stop 0
)");
    ASSERT_TRUE(r.image) << format_diagnostics("cells", r.errors);
    FileMutator m(r.image->program);
    // Only FIRST and AFTER take working storage beyond the 16-byte block.
    EXPECT_EQ(m.field(Field::WorkingSize), 16u + 2 + 2);  // the cells take no storage of their own
    EXPECT_EQ(r.image->items.at("C0").offset, 0u);
    // Cells are 4 bytes each from offset 0, so cell 3 is at 12.
    EXPECT_EQ(r.image->items.at("C3").offset, 12u);
    // AFTER follows FIRST: 16 + 2 = 18.
    EXPECT_EQ(r.image->items.at("AFTER").offset, 18u);

    // Each source breaks one cell rule and must yield no image.
    const char* bad[] = {
        "program B\ndata\n  C binary 2 cell 1\n",                      // not 4 bytes
        "program B\ndata\n  C binary 4 cell 4\n",                      // cells 0-3 only
        "program B\ndata\n  G group\n    C binary 4 cell 1\n  end\n",  // inside a group
        "program B\ndata\n  C binary 4 cell 1 value 3\n",              // no initial value
    };
    for (const char* source : bad) EXPECT_FALSE(assemble(source).image.has_value()) << source;
}

TEST(Layout, RecordMembersAddressTheirRecord) {
    ProgramBuilder pb("L");
    pb.add_record(alnum("FIRST", 4));
    pb.begin_record("REC");
    pb.add_item(alnum("HEAD", 3));
    pb.add_item(alnum("TAIL", 5));
    pb.end_group();
    Image image = pb.build();
    // FIRST is record 0, so REC, the next record, is 1; its length is HEAD's 3 plus TAIL's 5.
    EXPECT_EQ(image.items.at("REC").record, 1);
    EXPECT_EQ(image.items.at("REC").length, 8u);
    EXPECT_EQ(image.items.at("TAIL").offset, 3u);
    // Data reference of TAIL: record 1 in the high byte, offset 3.
    const std::size_t at = image.layout.data_refs + 3 * image.items.at("TAIL").reference;
    // Each data reference entry takes 3 bytes: the record number, then the offset within the
    // record as two bytes.
    EXPECT_EQ((Bytes{image.program[at], image.program[at + 1], image.program[at + 2]}), (Bytes{0x01, 0x00, 0x03}));
}

}  // namespace
}  // namespace zv::icasm
