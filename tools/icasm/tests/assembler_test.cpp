// The assembler's source language: programs, forward references, errors with line numbers, the command.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "icasm/assembler.h"
#include "icasm/mutate.h"

namespace zv::icasm {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads the whole file in binary mode, so bytes reach the caller without newline translation;
// read_bytes and the command tests compare files through it.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Bytes read_bytes(const std::string& path) {
    std::string s = read_text(path);
    return Bytes(s.begin(), s.end());
}

// Asserts a clean assembly and hands back the image; the diagnostics are printed on failure so a
// broken source names its own bad lines.
Image assemble_ok(const std::string& source) {
    AssembleResult r = assemble(source);
    EXPECT_TRUE(r.errors.empty()) << format_diagnostics("source", r.errors);
    // EXPECT_TRUE lets the test go on, so this throw is what keeps a failed assembly from
    // dereferencing the empty optional below; the test then ends with a failure.
    if (!r.image) throw std::runtime_error("no image");
    return *r.image;
}

TEST(Assembler, SourceAndBuilderWriteTheSameFile) {
    Image from_source = assemble_ok(R"(
program HELLO                ; the program's name
returncode RC
data
  MSG    alnum 12   value "HELLO, WORLD"
  COUNT  binary 2   value 3
  RC     binary 2   signed
code
  entry HELLO
para MAIN
  perform SHOW
  sub.2  #1, COUNT
  cmp.2  #0, COUNT
  if.gt
    goto MAIN
  end
  stop 0
para SHOW
  display MSG
)");
    // The builder calls mirror the source one line at a time, so any difference in the file bytes
    // points at how the assembler translates a single source line.
    ProgramBuilder pb("HELLO");
    pb.set_return_code("RC");
    ItemSpec msg;
    msg.name = "MSG";
    msg.length = 12;
    msg.value = InitialValue::of_text("HELLO, WORLD");
    pb.add_item(msg);
    ItemSpec count;
    count.name = "COUNT";
    count.usage = Usage::BinaryUnsigned;
    count.bytes = 2;
    count.value = InitialValue::of_number("3");
    pb.add_item(count);
    ItemSpec rc;
    rc.name = "RC";
    rc.usage = Usage::BinarySigned;
    rc.bytes = 2;
    pb.add_item(rc);
    pb.add_entry("HELLO");
    pb.paragraph("MAIN");
    pb.perform("SHOW");
    // "sub.2 #1, COUNT" is a short operation with both widths 2 and an immediate 1.
    pb.short_op(ShortOp::Subtract, 2, 2, Operand::number("1"), "COUNT");
    pb.short_op(ShortOp::Compare, 2, 2, Operand::number("0"), "COUNT");
    pb.if_(Cond::Gt);
    pb.go_to("MAIN");
    pb.end_if();
    pb.stop_run(Operand::count(0));
    // The source gives no "end" for SHOW's paragraph or display; a source "display" becomes
    // display plus display_line_end.
    pb.paragraph("SHOW");
    pb.display(Operand::item("MSG"));
    pb.display_line_end();
    // Only the program file is compared; the whole Image would also hold maps and boundaries that
    // the builder fills the same way.
    EXPECT_EQ(from_source.program, pb.build().program);
}

TEST(Assembler, ForwardReferencesResolve) {
    Image image = assemble_ok(R"(
program FWD
data
  N  binary 1
code
  perform LATER
  jump SKIP
  display "skipped"
SKIP:
  goto.depending N, LATER, EARLY
para EARLY
  stop 1
para LATER
  stop 2
)");
    // Paragraph numbers follow first reference, not definition: LATER is performed before EARLY is
    // named in goto.depending, so LATER gets 0 even though EARLY is defined first.
    EXPECT_EQ(image.paragraphs.at("LATER"), 0);
    EXPECT_EQ(image.paragraphs.at("EARLY"), 1);
    // jump over the display of "skipped" (0xFB, count 7, 7 bytes, then the 4-byte line end).
    const auto& code = image.root_code;
    // The perform takes bytes 0 to 2 (opcode and a two-byte paragraph number), so the jump opcode
    // sits at 3 with its two-byte distance at 4 and 5.
    ASSERT_EQ(code[3], 0xFD);
    // The distance counts from the end of the jump: 9 bytes of display plus 4 of line end, 13 in
    // all.
    EXPECT_EQ((code[4] << 8) | code[5], 9 + 4);
    // SKIP lies after the 3-byte perform and 3-byte jump, then the 13 skipped bytes: 6 + 13 = 19.
    EXPECT_EQ(image.labels.at("SKIP"), 6u + 9 + 4);
}

TEST(Assembler, ParametersAndSegments) {
    Image image = assemble_ok(R"(
program SEGS
level 3
charset ebcdic
linkage
  REC group
    KEY   alnum 4
    VALUE display 5 signed
  end
  FLAG alnum 1
data
  W    alnum 3 value "abc"
code
  entry SEGS using REC, FLAG value
  entry * using FLAG
para MAIN
  perform OVER
  goback 0
segment 51
para OVER
  display KEY, VALUE
)");
    // "level 3" selects the short descriptor form; the other tests treat level 4 as the long form.
    EXPECT_EQ(image.form, Form::Short);
    // VALUE follows the 4-byte KEY inside REC, so its offset within the record is 4.
    EXPECT_EQ(image.items.at("VALUE").offset, 4u);
    // FLAG is the second top-level linkage item and so addresses record 1.
    EXPECT_EQ(image.items.at("FLAG").record, 1);
    ASSERT_NE(image.segment(51), nullptr);
    // FileMutator reads header and directory fields by name, so the test needs no byte offsets of
    // the header.
    FileMutator m(image.program);
    EXPECT_EQ(m.field(Field::DirectoryCount), 2u);
    EXPECT_EQ(m.field(Field::CharSet), 0x80u);
    // SEGS binds REC and FLAG, the "*" entry binds FLAG alone: one directory entry per "entry"
    // line, in source order.
    EXPECT_EQ(m.directory_field(0, DirField::ParamCount), 2u);
    EXPECT_EQ(m.directory_field(1, DirField::ParamCount), 1u);
    // The range is half open: references 1 to 4 cover REC, its two members and FLAG, so the end is
    // 5.
    EXPECT_EQ(m.field(Field::ParamFirst), 1u);
    EXPECT_EQ(m.field(Field::ParamEnd), 5u);  // REC, KEY, VALUE, FLAG
    // The second parameter of SEGS is passed by value: its descriptor byte has bit 3.
    std::size_t dir = m.field(Field::DirectoryOffset);
    std::size_t params = dir + m.directory_field(0, DirField::Params);
    // The big-endian word at the start of the entry's parameter list gives the second descriptor's
    // distance from that start.
    std::size_t second = params + ((image.program[params] << 8) | image.program[params + 1]);
    EXPECT_EQ(image.program[second + 6], 0x08);
    EXPECT_EQ((image.program[second + 2] << 8) | image.program[second + 3], 1);  // binds record 1
}

// The frame flags word (header byte 188 bit 3, with field 122) is written only for a program that uses flags above a
// byte or a second return-code area, so other programs' files stay as they were; the two error options land in
// byte 142 bit 0 and in every directory entry's option bit 1.
TEST(Assembler, FrameFlagsWordAndErrorOptionsGoWhereTheProfileSays) {
    // One row per way of reaching, or not reaching, the flags word; the loop checks the header,
    // the first 0xE4 step and both return-code fields for each.
    struct Case {
        const char* what;
        const char* source;
        bool word;
        unsigned open_step;  // the 0xE4 open step's control byte, 0 when the program opens no frame
    };
    const Case cases[] = {
        {"flags in a byte", "program P\ncode\n  frame.open 0 options 255\n  frame.call \"Q\"\n", false, 0xE0},
        {"flags above a byte", "program P\ncode\n  frame.open 0 options 0x3FF\n  frame.call \"Q\"\n", true, 0xE3},
        {"a second return-code area",
         "program P\nreturncode RC\nreturncode2 R2\ndata\n  RC binary 4\n  R2 binary 4\ncode\n  goback 0\n", true,
         0},
    };
    for (const Case& c : cases) {
        AssembleResult r = assemble(c.source);
        ASSERT_TRUE(r.image) << c.what << format_diagnostics("t.ics", r.errors);
        FileMutator m(r.image->program);
        EXPECT_EQ(m.field(Field::RequestOptions), c.word ? 0x08u : 0u) << c.what;
        const std::vector<std::uint8_t>& code = r.image->root_code;
        // std::find takes the first 0xE4 byte in the root code, which in these two-instruction
        // programs is the open step.
        const auto e4 = std::find(code.begin(), code.end(), std::uint8_t{0xE4});
        if (c.open_step) {
            ASSERT_TRUE(e4 != code.end() && e4 + 1 != code.end()) << c.what;
            EXPECT_EQ(e4[1], c.open_step) << c.what;
        }
        // Only the third case declares R2, so both return-code references are checked against the
        // items they name.
        if (r.image->items.count("R2")) {
            EXPECT_EQ(m.field(Field::SecondReturnCodeRef), r.image->items.at("R2").reference);
            EXPECT_EQ(m.field(Field::ReturnCodeRef), r.image->items.at("RC").reference);
        } else {
            // Without a second return-code item the field is 0xFFFF when the flags word is written
            // and 0 otherwise.
            EXPECT_EQ(m.field(Field::SecondReturnCodeRef), c.word ? 0xFFFFu : 0u) << c.what;
        }
    }
    // Both options together set byte 142 bit 0 and option bit 1 in each of the two entries, yet do
    // not cause the flags word to be written.
    AssembleResult r = assemble(
        "program P\noption extended-file-status frame-takes-errors\ncode\n  entry A\n  goback 0\n  entry B\n  goback 0\n");
    ASSERT_TRUE(r.image) << format_diagnostics("t.ics", r.errors);
    FileMutator m(r.image->program);
    EXPECT_EQ(m.field(Field::Options142) & 0x01u, 0x01u);
    EXPECT_EQ(m.directory_field(0, DirField::Options), 0x02u);
    EXPECT_EQ(m.directory_field(1, DirField::Options), 0x02u);
    EXPECT_EQ(m.field(Field::RequestOptions), 0u);
}

TEST(Assembler, ErrorsNameTheirLines) {
    struct Case {
        std::string source;
        int line;
        std::string fragment;
    };
    const Case cases[] = {
        {"program P\ncode\n  frobnicate X\n", 3, "unknown instruction"},
        {"program P\ncode\n  perform NOWHERE\n", 3, "paragraph not defined: NOWHERE"},
        {"program P\ncode\n  jump NOWHERE\n", 3, "label not defined: NOWHERE"},
        {"program P\ndata\n  X alnum 4\ncode\n  move.2 #1, Y\n", 5, "unknown data item: Y"},
        {"program P\ndata\n  X alnum 4\n  X alnum 2\n", 4, "declared twice"},
        {"program P\ndata\n  X alnum 4 value \"toolong\"\ncode\n", 3, "value longer than the item"},
        {"program P\ndata\n  S alnum 4 value \"open\n", 3, "string not closed"},
        {"program P\ndata\n  X widget 4\n", 3, "unknown item type"},
        {"program P\ndata\n  X alnum -2 value \"x\"\n", 3, "length must be 1 to 16777215"},
        {"program P\ndata\n  X binary 17\n", 3, "size in bytes must be 1 to 16"},
        {"program P\ncode\n  frame.open 99999\n", 3, "parameter count must be 0 to 16383"},
        {"program P\ncode\n  frame.open 0 options 4096\n", 3, "frame flags must be 0 to 4095"},
        {"program P\nreturncode RC\nreturncode2 R2\ndata\n  RC binary 4\n  R2 binary 2\ncode\n", 0,
         "the second return-code item has the first one's width: R2"},
        {"program P\nreturncode2 R2\ndata\n  R2 binary 2\ncode\n", 0, "a second return-code item needs the first: R2"},
        {"program P\ndata\n  E edited 4 control \"4G\"\n", 3, "not a hex digit"},
        {"program P\ndata\n  E edited 4 control \"414\"\n", 3, "even number of hex digits"},
        {"data\n  X alnum 4\n", 1, "'program NAME' must come first"},
        {"program P\ndata\n  G group\n  X alnum 1\n", 0, "group is not ended"},
        {"program P\ncode\n  if.eq\n  else\n  else\n", 0, "conditional block is not ended"},
        {"program P\ncode\n  end\n", 3, "end without if"},
        {"program P\ncode\n  if.eq\n  perform.exit Q\n  end\npara Q\n", 4, "cannot lie inside a conditional block"},
        {"program P\ncode\n  if.eq\npara Q\n  end\n", 4, "cannot begin inside a conditional block"},
        {"program P\nlevel 2\n", 2, "level must be 1 or 3 to 255"},
        {"program P\noption warp-speed\n", 2, "unknown option"},
        {"program P\ndata\n  B binary 1\ncode\n  add.1 #300, B\n", 5, "immediate does not fit"},
        {"program P\ncode\n  segment 20\n", 3, "segment must be 0 or 50 to 99"},
        {"program P\ncode\n  stop 1 2\n", 3, "unexpected '2'"},
    };
    for (const auto& c : cases) {
        AssembleResult r = assemble(c.source);
        EXPECT_FALSE(r.image.has_value()) << c.source;
        ASSERT_FALSE(r.errors.empty()) << c.source;
        std::string all = format_diagnostics("t.ics", r.errors);
        EXPECT_NE(all.find(c.fragment), std::string::npos) << all;
        std::string where = c.line ? "t.ics:" + std::to_string(c.line) + ": " : "t.ics: ";
        EXPECT_NE(all.find(where + ""), std::string::npos) << "expected line " << c.line << " in " << all;
        bool on_line = false;
        // The fragment and the line must meet in one error, so a right message reported on a wrong
        // line fails.
        for (const auto& e : r.errors) on_line |= e.line == c.line && e.message.find(c.fragment) != std::string::npos;
        EXPECT_TRUE(on_line) << all;
    }
}

TEST(Assembler, ReportsEveryBadLineInOneRun) {
    AssembleResult r = assemble("program P\ncode\n  bogus1\n  move.2 #1, NOPE\n  bogus3\n");
    ASSERT_EQ(r.errors.size(), 3u);
    EXPECT_EQ(r.errors[0].line, 3);
    EXPECT_EQ(r.errors[1].line, 4);
    EXPECT_EQ(r.errors[2].line, 5);
}

class ExampleFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // The random seed and test name make the directory distinct per test, and it is cleared
        // first so files left by an earlier run cannot satisfy an existence check.
        dir_ = std::filesystem::temp_directory_path() /
               ("icasm-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    int run_icasm(const std::string& args) {
        // stdout and stderr go to out.txt and err.txt in the test's directory, where the tests
        // read the listing and the error text.
        std::string cmd = std::string(ICASM_BIN) + " " + args + " >" + (dir_ / "out.txt").string() + " 2>" +
                          (dir_ / "err.txt").string();
        int status = std::system(cmd.c_str());
        // A command that ended by signal gives -1, which no test expects, instead of a borrowed
        // exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::filesystem::path dir_;
};

TEST_F(ExampleFiles, EveryExampleAssemblesAndEveryInstructionMeasures) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(ICASM_EXAMPLES_DIR)) {
        if (entry.path().extension() != ".ics") continue;
        ++count;
        AssembleResult r = assemble(read_text(entry.path().string()));
        ASSERT_TRUE(r.errors.empty()) << entry.path() << "\n" << format_diagnostics(entry.path().string(), r.errors);
        const Image& image = *r.image;
        // Segment 0 is the root code; each overlay segment is checked after it.
        std::vector<int> segments{0};
        for (const auto& s : image.segments) segments.push_back(s.number);
        for (int s : segments) {
            auto code = image.code_of(s);
            auto starts = image.boundaries_of(s);
            for (std::size_t i = 0; i < starts.size(); ++i) {
                std::size_t end = i + 1 < starts.size() ? starts[i + 1] : code.size();
                EXPECT_EQ(instruction_length(code, starts[i], image.form), end - starts[i]) << entry.path();
            }
        }
    }
    // With fewer than four examples found, a wrong or empty directory fails here instead of
    // passing with nothing checked.
    EXPECT_GE(count, 4);
}

// The all-opcodes example writes every opcode that has a rule, and every sub-code of 0xA7, 0xE5 and 0xF0, in
// both descriptor forms.
TEST(AllOpcodes, CoversEveryRuleInBothForms) {
    std::string source = read_text(std::string(ICASM_EXAMPLES_DIR) + "/all-opcodes.ics");
    for (const char* level : {"level 4", "level 3"}) {
        std::string text = source;
        // The example must contain "level 4": std::string::replace throws when find returns npos,
        // so the test cannot silently run one form twice.
        text.replace(text.find("level 4"), 7, level);
        Image image = assemble_ok(text);
        std::set<int> opcodes, a7, e5, f0;
        for (auto start : image.root_boundaries) {
            const int op = image.root_code[start];
            opcodes.insert(op);
            // The sub-code is the byte after the opcode, or -1 when the instruction is the last
            // byte of the code.
            const int sub = start + 1 < image.root_code.size() ? image.root_code[start + 1] : -1;
            if (op == 0xA7) a7.insert(sub);
            if (op == 0xE5) e5.insert(sub);
            if (op == 0xF0) f0.insert(sub);
        }
        for (int op = 0; op < 256; ++op) {
            // 0xD8 and 0xD9 have no descriptor but are still written; every other opcode must
            // appear exactly when it has a descriptor.
            bool expected =
                opcode_descriptor(static_cast<std::uint8_t>(op)) != kUnusedOpcode || op == 0xD8 || op == 0xD9;
            EXPECT_EQ(opcodes.count(op) != 0, expected) << level << " opcode 0x" << std::hex << op;
        }
        // The set sizes count distinct sub-codes, so a missing sub-code fails even when the opcode
        // itself is present.
        EXPECT_EQ(a7.size(), 23u) << level;
        EXPECT_EQ(e5.size(), 20u) << level;
        EXPECT_EQ(f0.size(), 13u) << level;
        for (std::size_t i = 0; i < image.root_boundaries.size(); ++i) {
            std::size_t start = image.root_boundaries[i];
            std::size_t end =
                i + 1 < image.root_boundaries.size() ? image.root_boundaries[i + 1] : image.root_code.size();
            EXPECT_EQ(instruction_length(image.root_code, start, image.form), end - start) << level << " at " << start;
        }
    }
}

TEST_F(ExampleFiles, CommandWritesProgramAndSegmentFiles) {
    const auto src = dir_ / "over.ics";
    std::ofstream(src) << "program OVER\ncode\npara MAIN\n  perform S\n  stop 0\nsegment 50\npara S\n"
                          "  display \"overlay\"\n";
    ASSERT_EQ(run_icasm(src.string()), 0) << read_text((dir_ / "err.txt").string());
    // The program file takes the source's base name with ".int"; segment 50 goes to ".i50" beside
    // it.
    Bytes program = read_bytes((dir_ / "over.int").string());
    Bytes segment = read_bytes((dir_ / "over.i50").string());
    AssembleResult r = assemble(read_text(src.string()));
    ASSERT_TRUE(r.image);
    EXPECT_EQ(program, r.image->program);
    EXPECT_EQ(segment, r.image->segments.at(0).file);

    // With "-o named.xyz" the segment file becomes "named.x50", and "-l" writes a listing to
    // stdout that names the segment.
    ASSERT_EQ(run_icasm("-o " + (dir_ / "named.xyz").string() + " -l " + src.string()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "named.x50"));
    EXPECT_NE(read_text((dir_ / "out.txt").string()).find("segment 50"), std::string::npos);
}

TEST_F(ExampleFiles, CommandReportsErrorsAndWritesNothing) {
    const auto src = dir_ / "bad.ics";
    std::ofstream(src) << "program BAD\ncode\n  perform MISSING\n";
    // Exit status 1 means the source was read but refused; the message has the form file:line:
    // text.
    EXPECT_EQ(run_icasm(src.string()), 1);
    EXPECT_NE(read_text((dir_ / "err.txt").string()).find("bad.ics:3: paragraph not defined: MISSING"),
              std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "bad.int"));
    EXPECT_EQ(run_icasm((dir_ / "absent.ics").string()), 1);  // a file that cannot be read: the work failed
    // An empty argument list exits with 2, apart from the 1 of failed work.
    EXPECT_EQ(run_icasm(""), 2);
}

}  // namespace
}  // namespace zv::icasm
