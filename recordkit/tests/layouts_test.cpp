// Record-layout files through CRecLayouts on the real layout programs: a file is loaded, its layouts and fields
// walked, a record's layout chosen, new records prepared; bad files are refused with the line at fault; damaged
// loaded images stop walks instead of running away; fields are shown and stored through FRMTDIO.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "fileprogs/layout.h"
#include "langrt/langrt.h"
#include "recordkit/reclayouts.h"
#include "temp_dir.h"

namespace zv::recordkit {
namespace {

using test::TempDir;
namespace L = zv::layout;

// The layout text the CustomerLayouts fixture loads. Each 'layout' line gives a name, a record
// length and a character set. Each 'field' line gives a name, a 1-based start byte, a length and a
// type. 'group' names a span over other fields, and 'when' is the condition a record must meet to
// take that layout. CUSTOMER's fields end exactly at byte 40, since CUST-FLAG starts at 39 with
// length 2. BALANCE's 5 bytes follow from 7.2 digits: 9 digits / 2 + 1 = 5.
const char* const kCustomerLayouts = R"(# Customer file
layout HEADER-REC length 40 charset ascii
  field REC-TYPE      1  1 text
  field RUN-DATE      2  8 display 8
  when REC-TYPE = "H"

layout CUSTOMER length 40 charset ascii
  field REC-TYPE      1  1 text
  group CUSTOMER-KEY  2  6
  field CUST-NO       2  6 display 6
  field CUST-NAME     8 20 text
  field BALANCE      28  5 packed 7.2 signed
  field RATE         33  4 comp-1
  field VISITS       37  2 binary 4
  field CUST-FLAG    39  2 text
  when REC-TYPE = "C"
)";

// Writes in binary mode so the text reaches the file byte for byte, with no newline translation,
// and returns the full path for Open.
std::string write_text(const TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Builds a record whose length is exactly the string's byte count, so tests can hand over records
// shorter or longer than a layout.
CRecord record_of(const std::string& bytes) {
    CRecord r;
    r.Init(bytes.data(), static_cast<int>(bytes.size()));
    return r;
}

// Loads kCustomerLayouts before every test; a failed load stops the test and prints the file
// status together with the load message.
class CustomerLayouts : public ::testing::Test {
protected:
    void SetUp() override {
        const CFStatus s = layouts.Open(write_text(dir, "cust.str", kCustomerLayouts));
        ASSERT_TRUE(s.IsOK()) << s.GetFileStatus() << " " << layouts.GetLoadMessage();
    }
    // Chooses the CUSTOMER layout for a customer record, so the field walk follows it.
    void select_customer() {
        // The search starts from layout 0. A record beginning with "C" meets only CUSTOMER's
        // condition, so SelectLayout answers 0 and leaves rl on that layout.
        RLPTR rl;
        ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(0, &rl));
        CRecord rec = record_of(std::string("C") + std::string(39, ' '));
        ASSERT_EQ(layouts.SelectLayout(&rl, 40, &rec), 0);
    }
    TempDir dir;
    CRecLayouts layouts;
};

TEST_F(CustomerLayouts, HeadersAreWalkedAndNumbered) {
    EXPECT_EQ(layouts.GetNumLayouts(), 2);
    RLPTR first, second, none;
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(0, &first));
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(1, &second));
    EXPECT_FALSE(layouts.GetRLPtrFromLayoutNum(2, &none));
    EXPECT_EQ(layouts.GetLayoutName(first), "HEADER-REC");
    EXPECT_EQ(layouts.GetLayoutName(second), "CUSTOMER");
    EXPECT_EQ(layouts.GetLayoutRecLen(second), 40);
    EXPECT_EQ(layouts.GetLayoutHandle(second), 2);
    // cx is the longest field name, the 12 letters of CUSTOMER-KEY, and cy is the field count,
    // which includes the group: eight.
    const CSize size = layouts.GetMaxFieldNameSize(second);
    EXPECT_EQ(size.cx, 12);  // CUSTOMER-KEY
    EXPECT_EQ(size.cy, 8);   // eight fields
    LAYOUTHEADER h;
    RLPTR rl;
    // ReadFirstLayoutHeader returns no result to check, so its position is compared with the
    // numbered lookup instead. Stepping back from the first header and forward from the last both
    // fail, and rl stays where it was.
    layouts.ReadFirstLayoutHeader(&rl, &h);
    EXPECT_EQ(rl.position, first.position);
    EXPECT_FALSE(layouts.ReadPreviousLayoutHeader(&rl, &h));
    ASSERT_TRUE(layouts.ReadNextLayoutHeader(&rl, &h));
    EXPECT_EQ(rl.position, second.position);
    EXPECT_FALSE(layouts.ReadNextLayoutHeader(&rl, &h));
    EXPECT_EQ(rl.position, second.position);
    // Two layouts: the first layout's character set decides.
    EXPECT_EQ(layouts.GetCharSet(), 1);
    // GetCharSet gave 1 for these ascii layouts; IsCharSetOK accepts that set and refuses set 2.
    EXPECT_TRUE(layouts.IsCharSetOK(1));
    EXPECT_FALSE(layouts.IsCharSetOK(2));
}

TEST_F(CustomerLayouts, RecordsChooseTheirLayout) {
    RLPTR rl;
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(0, &rl));
    // changed starts at -1 and reserved at 77 so the test can see which out-values SelectLayout
    // writes. changed becomes 1 when the chosen layout differs from the one rl held (HEADER-REC
    // here) and 0 when the same layout is chosen again, while reserved keeps its value.
    int changed = -1;
    unsigned reserved = 77;
    const std::string customer = "C000042" + std::string(33, ' ');
    EXPECT_EQ(layouts.SelectLayout(reinterpret_cast<const unsigned char*>(customer.data()), 40, &rl, &reserved, &changed), 0);
    EXPECT_EQ(layouts.GetLayoutName(rl), "CUSTOMER");
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(reserved, 77u);  // never written
    EXPECT_EQ(layouts.SelectLayout(reinterpret_cast<const unsigned char*>(customer.data()), 40, &rl, &reserved, &changed), 0);
    EXPECT_EQ(changed, 0);
    // The field walk now follows the chosen layout.
    unsigned pos = 0;
    FIELD f;
    ASSERT_EQ(layouts.ReadFirstField(&pos, &f), 1);
    EXPECT_EQ(FieldName(f), "REC-TYPE");

    // Longer than its layout: result 3 and the layout's name for the message; no layout at all: nothing changes.
    const RLPTR before = rl;
    // The 45 bytes exceed CUSTOMER's 40, and code 3 comes with GetFailedLayoutName so a caller can
    // name the layout. The "X" record meets no condition, gives 9 and leaves rl on CUSTOMER. Null
    // out-pointers for reserved and changed are accepted in both calls.
    const std::string too_long = "C" + std::string(44, ' ');
    EXPECT_EQ(layouts.SelectLayout(reinterpret_cast<const unsigned char*>(too_long.data()), 45, &rl, nullptr, nullptr), 3);
    EXPECT_EQ(layouts.GetFailedLayoutName(), "CUSTOMER");
    const std::string other = "X" + std::string(39, ' ');
    EXPECT_EQ(layouts.SelectLayout(reinterpret_cast<const unsigned char*>(other.data()), 40, &rl, nullptr, nullptr), 9);
    EXPECT_EQ(rl.position, before.position);
}

TEST_F(CustomerLayouts, FieldsAreWalkedFoundAndNumbered) {
    select_customer();
    // first receives the first field's position, while pos and again start at 0. After the loop's
    // final, failing ReadNextField, pos still names CUST-FLAG, which ReadFieldAt and GetFldNum
    // then use.
    unsigned first = 0, pos = 0, again = 0;
    FIELD f;
    ASSERT_EQ(layouts.ReadFirstField(&first, &f), 1);
    EXPECT_EQ(layouts.ReadPreviousField(&pos, &f), 0);  // the first has no previous
    std::vector<std::string> names{FieldName(f)};
    while (layouts.ReadNextField(&pos, &f)) names.push_back(FieldName(f));
    EXPECT_EQ(names, (std::vector<std::string>{"REC-TYPE", "CUSTOMER-KEY", "CUST-NO", "CUST-NAME", "BALANCE", "RATE",
                                               "VISITS", "CUST-FLAG"}));
    EXPECT_EQ(layouts.ReadNextField(&again, &f), 0);  // the last has no next, and the position stays
    ASSERT_EQ(layouts.ReadFieldAt(pos, &f), 1);
    EXPECT_EQ(layouts.GetFldNum(pos), 8);
    EXPECT_EQ(FieldLength(f), 2u);  // big-endian in the virtual file, host order in the copy

    unsigned found = 0;
    // The name search ignores case, so "cust-name" finds CUST-NAME, field 4; an unknown name
    // answers 0.
    ASSERT_EQ(layouts.FindFieldName("cust-name", &found), 1);
    EXPECT_EQ(layouts.GetFldNum(found), 4);
    EXPECT_EQ(layouts.FindFieldName("NO-SUCH", &found), 0);
    ASSERT_EQ(layouts.ReadAtFieldNumber(5, &f), 1);
    EXPECT_EQ(FieldName(f), "BALANCE");
    EXPECT_TRUE(layouts.IsNumeric(f));

    // Byte 3 (from 0) lies in the group and in CUST-NO: the group is skipped.
    int number = 0;
    // Offset 3 from 0 is 1-based byte 4, which lies inside both CUSTOMER-KEY (bytes 2 to 7) and
    // CUST-NO (bytes 2 to 7). The answer is the plain field, number 3. Offset 40 is one past the
    // last byte, 39, and finds nothing.
    ASSERT_EQ(layouts.ReadFieldAtByte(3, &number, &f), 1);
    EXPECT_EQ(FieldName(f), "CUST-NO");
    EXPECT_EQ(number, 3);
    EXPECT_EQ(layouts.ReadFieldAtByte(40, &number, &f), 0);

    // A written description reads back the same.
    ASSERT_EQ(layouts.ReadAtFieldNumber(8, &f), 1);
    // Changes field 8's category to text and its picture bytes, writes the field back by number,
    // and compares the reread copy byte for byte with what was written.
    f.bytes[L::kFCategory] = L::kText;
    std::memcpy(f.bytes + L::kFPicture, "YY", 2);
    ASSERT_EQ(layouts.WriteAtFieldNumber(8, f), 1);
    FIELD back;
    ASSERT_EQ(layouts.ReadAtFieldNumber(8, &back), 1);
    EXPECT_EQ(std::memcmp(back.bytes, f.bytes, sizeof f.bytes), 0);
}

// Words are split at hyphens. A doubled hyphen makes no empty word, so word 2 of CUST--NAME is
// NAME. A leading hyphen is skipped, and a word number past the last answers 0. Like counts the
// words two names share in any order: CUST and NAME give 2.
TEST(FieldWords, GetWordLikeAndNumericTests) {
    CField c;
    std::string w;
    EXPECT_EQ(c.GetWord(2, "CUST--NAME", &w), 1);
    EXPECT_EQ(w, "NAME");
    EXPECT_EQ(c.GetWord(3, "CUST-NAME", &w), 0);
    EXPECT_EQ(c.GetWord(1, "-LEAD", &w), 1);
    EXPECT_EQ(w, "LEAD");
    EXPECT_EQ(c.Like("CUST-NAME", "NAME-OF-CUST"), 2);
    EXPECT_EQ(c.Like("A-B", "C-D"), 0);
    // A zero-filled FIELD with only its decimal-digit count set already counts as numeric; with
    // that count back at 0 it does not.
    FIELD f{};
    base::store_le16(f.bytes + L::kFDecDigits, 2);  // decimals only
    EXPECT_TRUE(c.IsNumeric(f));
    base::store_le16(f.bytes + L::kFDecDigits, 0);
    EXPECT_FALSE(c.IsNumeric(f));
}

TEST_F(CustomerLayouts, SuggestionsAreRankedAndTheWalkStays) {
    select_customer();
    FIELD f;
    // Making RATE, field 6, the current field before the suggestions lets the test check
    // afterwards that SuggestFieldNames does not move the walk: the next field is still VISITS.
    ASSERT_EQ(layouts.ReadAtFieldNumber(6, &f), 1);
    int count = -1;
    std::string names[10];
    // "cust-key" splits into CUST and KEY. CUSTOMER-KEY comes first, and the three CUST-* fields
    // follow in field order. Fields sharing no word are left out, so the count is 4 and names[4]
    // stays empty.
    ASSERT_EQ(layouts.SuggestFieldNames("cust-key", &count, &names), 1);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(names[0], "CUSTOMER-KEY");  // shares "KEY"; the CUST-* fields share "CUST" (score 1 each, in order)
    EXPECT_EQ(names[1], "CUST-NO");
    EXPECT_EQ(names[2], "CUST-NAME");
    EXPECT_EQ(names[3], "CUST-FLAG");
    EXPECT_EQ(names[4], "");
    // The current field is where it was.
    unsigned pos = 0;
    ASSERT_EQ(layouts.ReadNextField(&pos, &f), 1);
    EXPECT_EQ(FieldName(f), "VISITS");

    // With no name alike, the call answers 0, sets the count to 0 and writes nothing into the
    // array.
    std::string untouched[10] = {"keep"};
    EXPECT_EQ(layouts.SuggestFieldNames("NOTHING-ALIKE", &count, &untouched), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(untouched[0], "keep");
}

TEST_F(CustomerLayouts, NewRecordsGetInitialValuesAndTheirConditions) {
    CRecord rec;
    // Asking for 100 bytes from layout 1 gives a 40-byte record, because the layout's length caps
    // it. Each field gets its type's initial value, and the 'when' condition writes "C" into
    // REC-TYPE. CUST-NO becomes "000000", CUST-NAME blanks, and BALANCE packed +0 with sign nibble
    // C in its last byte. RATE and VISITS become zero bytes at offsets 32 to 37.
    layouts.InitRecordAddConditions(1, &rec, 100, 0);
    ASSERT_EQ(rec.GetLength(), 40);
    const std::string bytes(rec.view());
    EXPECT_EQ(bytes.substr(0, 7), "C000000");
    EXPECT_EQ(bytes.substr(7, 20), std::string(20, ' '));
    EXPECT_EQ(bytes.substr(27, 5), std::string("\x00\x00\x00\x00\x0C", 5));  // packed +0
    EXPECT_EQ(bytes.substr(32, 6), std::string(6, '\0'));                      // comp-1 0, binary 0
    // The new record is recognised as a customer.
    RLPTR rl;
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(0, &rl));
    EXPECT_EQ(layouts.SelectLayout(&rl, 40, &rec), 0);
    EXPECT_EQ(layouts.GetLayoutName(rl), "CUSTOMER");

    // A 5-byte request from HEADER-REC keeps only the first 5 bytes: "H" from its condition, then
    // the first four zeros of RUN-DATE. Layout 2 does not exist, and that record keeps length 0.
    CRecord shorter;
    layouts.InitRecordAddConditions(0, &shorter, 5, 0);
    EXPECT_EQ(std::string(shorter.view()), "H0000");
    CRecord untouched;
    layouts.InitRecordAddConditions(2, &untouched, 40, 0);  // no such layout
    EXPECT_EQ(untouched.GetLength(), 0);
}

TEST_F(CustomerLayouts, ConditionsAndTheirValues) {
    RLPTR rl;
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(1, &rl));
    unsigned pos = 0;
    CONDITION c;
    // CUSTOMER has a single condition, and GetLoConditionValue returns its value as the bytes "C";
    // no second condition follows.
    ASSERT_TRUE(layouts.ReadFirstCondition(rl, &pos, &c));
    CBinStr value;
    layouts.GetLoConditionValue(rl, c, &value);
    EXPECT_EQ(std::string(value.view()), "C");
    EXPECT_FALSE(layouts.ReadNextCondition(&pos, &c));
}

TEST_F(CustomerLayouts, AConditionAtPositionZeroWritesNothing) {
    RLPTR rl;
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(1, &rl));
    unsigned pos = 0;
    CONDITION c;
    ASSERT_TRUE(layouts.ReadFirstCondition(rl, &pos, &c));
    // Stores a record position of 0 in the condition and writes it straight into the layouts'
    // virtual file at pos, under the layout's heap number. The reread condition then yields a
    // single blank as its value, and AddConditions leaves the 4-byte record as it was.
    base::store_le16(c.bytes + L::kCPosition, 0);  // a damaged record position
    ASSERT_EQ(CBL_WRITE_VFILE(static_cast<std::uint16_t>(rl.heap), pos, sizeof c.bytes, c.bytes), 0);
    ASSERT_TRUE(layouts.ReadConditionAt(pos, &c));
    CBinStr value;
    layouts.GetLoConditionValue(rl, c, &value);
    EXPECT_EQ(std::string(value.view()), " ");
    CRecord rec = record_of("xxxx");
    layouts.AddConditions(rl, &rec);
    EXPECT_EQ(std::string(rec.view()), "xxxx");
}

// An 'any' layout with charset ebcdic takes no condition and matches both character sets.
// AddConditions changes nothing, and SelectLayout accepts the record although it meets no 'when'.
TEST(RecordLayouts, OneAnyLayoutFitsEveryRecordAndEveryCharacterSet) {
    TempDir dir;
    CRecLayouts layouts;
    ASSERT_TRUE(layouts.Open(write_text(dir, "any.str", "layout ALL length 10 charset ebcdic any\n field TEXT 1 10 text\n")).IsOK());
    EXPECT_TRUE(layouts.IsCharSetOK(1));
    EXPECT_TRUE(layouts.IsCharSetOK(2));
    RLPTR rl;
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(0, &rl));
    unsigned pos = 0;
    CONDITION c;
    EXPECT_FALSE(layouts.ReadFirstCondition(rl, &pos, &c));
    CRecord rec = record_of("abcdefghij");
    layouts.AddConditions(rl, &rec);
    EXPECT_EQ(std::string(rec.view()), "abcdefghij");
    EXPECT_EQ(layouts.SelectLayout(&rl, 10, &rec), 0);
}

// One malformed layout file. name becomes the gtest case suffix, text is the file content, and
// message is the exact load message expected.
struct BadLayout {
    const char* name;
    const char* text;
    const char* message;
};

// Each entry breaks one rule and expects the reason with the 1-based line where loading stopped.
// Length 63488 is the largest accepted. Field X at 5 with length 7 ends at 5 + 7 - 1 = 11. A
// packed 7.2 needs 9 / 2 + 1 = 5 bytes, not 3. Field names compare without case, so X and x clash.
// A literal must have the field's byte count.
const BadLayout kBadLayouts[] = {
    {"empty", "# nothing\n", "the file holds no layout"},
    {"field_first", "field A 1 1 text\n", "line 1: a 'field' line before the first 'layout'"},
    {"no_length", "layout A\n", "line 1: layout A needs a length"},
    {"length_too_big", "layout A length 63489 any\n", "line 1: 'length' needs a number from 1 to 63488"},
    {"past_the_record", "layout A length 10 any\n field X 5 7 text\n", "line 2: field X ends at byte 11, past the record length 10"},
    {"position_zero", "layout A length 10 any\n field X 0 1 text\n", "line 2: bad position '0'"},
    {"packed_length", "layout A length 10 any\n field P 1 3 packed 7.2\n", "line 2: a packed field's length must be digits / 2 + 1"},
    {"no_digits", "layout A length 10 any\n field P 1 3 display\n", "line 2: type display needs digits as I or I.D (1 to 31 in all)"},
    {"binary_too_small", "layout A length 10 any\n field B 1 2 binary 5\n", "line 2: a binary field holds fewer digits"},
    {"duplicate_field", "layout A length 10 any\n field X 1 1 text\n field x 2 1 text\n", "line 3: field X is defined twice in layout A"},
    {"no_field", "layout A length 10 any\nlayout B length 5 any\n field X 1 1 text\n", "line 2: layout A has no field"},
    {"no_condition", "layout A length 10\n field X 1 1 text\n", "line 2: layout A needs a 'when' line or 'any'"},
    {"condition_length", "layout A length 10\n field T 1 2 text\n when T = \"X\"\n", "line 3: the value for T has 1 bytes; the field has 2"},
    {"condition_field", "layout A length 10\n field T 1 2 text\n when U = \"XX\"\n", "line 3: no field U in layout A"},
    {"condition_on_any", "layout A length 10 any\n field T 1 2 text\n when T = \"XX\"\n", "line 3: layout A fits every record ('any') and takes no 'when'"},
    {"open_literal", "layout A length 10\n field T 1 2 text\n when T = \"XX\n", "line 3: a literal is not closed"},
    {"bad_hex", "layout A length 10\n field T 1 2 text\n when T = x\"4G41\"\n", "line 3: a hex literal holds a character that is not a hex digit"},
    {"unknown_type", "layout A length 10 any\n field T 1 2 char\n", "line 2: unknown type 'char'"},
    {"bad_name", "layout A length 10 any\n field -T 1 2 text\n", "line 2: bad field name '-T'"},
    {"unknown_keyword", "layout A length 10 any\n field T 1 2 text\n redefine T\n", "line 3: unknown keyword 'redefine'"},
};

class BadLayoutFiles : public ::testing::TestWithParam<BadLayout> {};

TEST_P(BadLayoutFiles, AreRefusedWithTheLineAndTheReason) {
    TempDir dir;
    CRecLayouts layouts;
    // Every refused file gives the same file status, so only the load message tells the rules
    // apart; no layout from the file remains loaded.
    const CFStatus s = layouts.Open(write_text(dir, "bad.str", GetParam().text));
    EXPECT_EQ(s.GetFileStatus(), "9/164");
    EXPECT_EQ(layouts.GetLoadMessage(), GetParam().message);
    EXPECT_EQ(layouts.GetNumLayouts(), 0);  // nothing was loaded
}

// The parameter's name field becomes each case's suffix, so those names keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rules, BadLayoutFiles, ::testing::ValuesIn(kBadLayouts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordLayouts, MissingAndOverlongNamesAreRefused) {
    TempDir dir;
    CRecLayouts layouts;
    // A missing file and an overlong 250-letter name each give their own status.
    EXPECT_EQ(layouts.Open(dir.file("missing.str")).GetFileStatus(), "9/13");
    const std::string long_name = dir.file(std::string(250, 'n') + ".str");
    EXPECT_EQ(layouts.Open(long_name).GetFileStatus(), "9/4");  // refused, never cut to another file's name
}

TEST_F(CustomerLayouts, DamagedDescriptionsStopWalks) {
    select_customer();
    unsigned pos = 0;
    FIELD f;
    ASSERT_EQ(layouts.ReadAtFieldNumber(2, &f), 1);
    // A forward distance that would wrap the position round to the start, and a back distance past it.
    base::store_le32(f.bytes + L::kFForward, 0xFFFFFFF0u);
    base::store_le32(f.bytes + L::kFBack, 0x7FFFFFFFu);
    ASSERT_EQ(layouts.WriteAtFieldNumber(2, f), 1);
    ASSERT_EQ(layouts.ReadAtFieldNumber(2, &f), 1);
    EXPECT_EQ(layouts.ReadNextField(&pos, &f), 0);
    EXPECT_EQ(layouts.ReadPreviousField(&pos, &f), 0);
    unsigned found = 0;
    EXPECT_EQ(layouts.FindFieldName("CUST-NAME", &found), 0);  // the walk ends at the damage

    // A field placed far outside the record is not written by the record initialisation.
    ASSERT_EQ(layouts.ReadAtFieldNumber(1, &f), 1);
    // REC-TYPE, field 1, is moved to byte 60000, outside the 40-byte record. InitRecord still
    // reports 1 but leaves the record's first byte as '.', where REC-TYPE's initial value would
    // otherwise go.
    base::store_le16(f.bytes + L::kFPosition, 60000);
    ASSERT_EQ(layouts.WriteAtFieldNumber(1, f), 1);
    CRecord rec;
    rec.SetBufferAndStrLen(40, 40, '.');
    EXPECT_EQ(layouts.InitRecord(&rec, 0), 1);
    EXPECT_EQ(std::string(rec.view()).substr(0, 1), ".");

    // The layout programs refuse the damaged image outright.
    RLPTR rl;
    // The same customer record that selected CUSTOMER before the damage now gets 8 instead of 0.
    ASSERT_TRUE(layouts.GetRLPtrFromLayoutNum(0, &rl));
    CRecord customer = record_of("C" + std::string(39, ' '));
    EXPECT_EQ(layouts.SelectLayout(&rl, 40, &customer), 8);
}

// ---- Formatted field input and output ----------------------------------------------------------------------------

class FieldIO : public CustomerLayouts {
protected:
    // Selects CUSTOMER, finds the field by name and returns its description. EXPECT rather than
    // ASSERT lets a missing name return a zero-filled FIELD while the failure is still reported.
    FIELD field(const char* name) {
        select_customer();
        unsigned pos = 0;
        FIELD f{};
        EXPECT_EQ(layouts.FindFieldName(name, &pos), 1);
        EXPECT_EQ(layouts.ReadFieldAt(pos, &f), 1);
        return f;
    }
};

TEST_F(FieldIO, PackedNumbersShowAndStore) {
    const FIELD balance = field("BALANCE");
    // Packed decimal holds two digits per byte, with the last low nibble as the sign, D for minus.
    // The display "-0012345.67" is 11 bytes: the sign, 7 integer digits, the point and 2 decimals.
    // The 3 passed in comes back as the column.
    unsigned char data[5] = {0x00, 0x12, 0x34, 0x56, 0x7D};  // -12345.67
    unsigned char display[11];
    CFrmtdIO io;
    long column = -1;
    EXPECT_EQ(io.OpenField(balance, data, display, 0, 3, &column), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(display), 11), "-0012345.67");
    EXPECT_EQ(column, 3);
    EXPECT_TRUE(io.IsNumeric());
    EXPECT_FALSE(io.IsAlphanumeric());

    // Display buffers are the field's display width (11).
    const unsigned char typed[] = "    42.5   ";
    // "42.5" placed into 9 digits as 0000042.50 gives 000004250, and the sign C is appended,
    // giving bytes 00 00 04 25 0C. Blanks around the number are ignored.
    EXPECT_EQ(io.ToData(balance, 0, typed, data), 1);
    EXPECT_EQ(std::vector<unsigned char>(data, data + 5), (std::vector<unsigned char>{0x00, 0x00, 0x04, 0x25, 0x0C}));
    // Text that is no number leaves the field as it was.
    const unsigned char bad[] = "12x        ";
    // "12x" is no number, and "1.234" has three decimals where BALANCE allows two. Both leave byte
    // 3 at 0x25 from the earlier store.
    io.ToData(balance, 0, bad, data);
    EXPECT_EQ(data[3], 0x25);
    const unsigned char too_precise[] = "1.234      ";
    io.ToData(balance, 0, too_precise, data);
    EXPECT_EQ(data[3], 0x25);

    CField fields;
    EXPECT_TRUE(fields.IsValidNumeric(balance, 0, data));
    // 0x1A holds the nibble A, which is no decimal digit, so the value is invalid even though its
    // sign nibble C is valid.
    unsigned char broken[5] = {0x1A, 0x00, 0x00, 0x00, 0x0C};
    EXPECT_FALSE(fields.IsValidNumeric(balance, 0, broken));
}

TEST_F(FieldIO, KeysEditTextAndHexLinesEditBytes) {
    const FIELD flag = field("CUST-FLAG");
    unsigned char data[2] = {'A', 'B'};
    unsigned char display[2], hex1[2], hex2[2];
    CFrmtdIO io;
    // One hex line holds each byte's high nibble and the other its low nibble. 'A' and 'B' are
    // 0x41 and 0x42, so the lines read "44" and "12".
    ASSERT_EQ(io.OpenFieldWithHex(flag, data, display, hex1, hex2, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hex1), 2), "44");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hex2), 2), "12");
    long column = 0;
    // Typing 'z' at column 1, the last column of the 2-byte field, stores it in data[1] and keeps
    // the column there.
    EXPECT_EQ(io.AcceptKey(0, 'z', 0, display, 0, 1, &column), 0);
    EXPECT_EQ(column, 1);  // stays on the last column
    EXPECT_EQ(data[1], 'z');
    EXPECT_EQ(io.AcceptKey(2, 0, 1, display, 0, 1, &column), 3);  // right from the last column leaves the field
    // at is column 0 on hex line y = 1, the low-nibble line. 'F' turns 0x41 into 0x4F and moves to
    // column 1 on the same line. A non-hex key such as 'Q' answers 6.
    CPoint at{0, 1}, to;
    EXPECT_EQ(io.AcceptHexKey('F', 0, display, hex1, hex2, 0, at, &to), 0);
    EXPECT_EQ(data[0], 0x4F);
    EXPECT_EQ(to.x, 1);
    EXPECT_EQ(to.y, 1);
    EXPECT_EQ(io.AcceptHexKey('Q', 0, display, hex1, hex2, 0, to, &to), 6);

    const FIELD number = field("CUST-NO");
    unsigned char digits[6] = {'0', '0', '0', '0', '4', '2'}, shown[6];
    ASSERT_EQ(io.OpenField(number, digits, shown, 0), 0);
    // CUST-NO is a display number, and a letter key gives the same 6 as the non-hex key above.
    EXPECT_EQ(io.AcceptKey(0, 'x', 0, shown, 0, 0, &column), 6);  // a number takes no letter
    unsigned char init[6];
    // InitField also sets the field's data bytes to the initial value, here zeros for the display
    // number.
    EXPECT_EQ(io.InitField(init, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digits), 6), "000000");
}

TEST_F(FieldIO, BinaryAndFloatFieldsShow) {
    const FIELD visits = field("VISITS");
    // VISITS is binary and big-endian in its 2 bytes: 0x03E8 is 1000, shown in a width of 4.
    unsigned char data[2] = {0x03, 0xE8};  // 1000
    unsigned char display[8] = {};
    CFrmtdIO io;
    EXPECT_EQ(io.ToDisplay(visits, 0, 0, data, display, nullptr, nullptr, 4), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(display), 4), "1000");
    const FIELD rate = field("RATE");
    unsigned char f[4];
    // RATE's comp-1 bytes are the little-endian bits of a float. The display is 14 wide with the
    // number right-aligned: 11 blanks, then "2.5".
    base::store_le32(f, std::bit_cast<std::uint32_t>(2.5f));
    unsigned char text[14];
    EXPECT_EQ(io.OpenField(rate, f, text, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 14), std::string(11, ' ') + "2.5");
}

}  // namespace
}  // namespace zv::recordkit

namespace zv::recordkit {
namespace {

// A layout's header by its number is the header the walk reaches at that place; a number past the last is
// refused and leaves the caller's header as it was.
TEST_F(CustomerLayouts, HeadersAreReadByTheirNumber) {
    // Reads both headers first by walking and then by number, comparing bytes. Numbers 2 and -1
    // both fail, and numbered still holds header 1 from the loop.
    LAYOUTHEADER walked[2], numbered{};
    RLPTR rl;
    layouts.ReadFirstLayoutHeader(&rl, &walked[0]);
    ASSERT_TRUE(layouts.ReadNextLayoutHeader(&rl, &walked[1]));
    for (int n = 0; n < 2; ++n) {
        ASSERT_TRUE(layouts.ReadLayoutHeaderNumber(n, &numbered)) << n;
        EXPECT_EQ(std::memcmp(numbered.bytes, walked[n].bytes, sizeof numbered.bytes), 0) << n;
    }
    const LAYOUTHEADER before = numbered;
    EXPECT_FALSE(layouts.ReadLayoutHeaderNumber(2, &numbered));
    EXPECT_FALSE(layouts.ReadLayoutHeaderNumber(-1, &numbered));
    EXPECT_EQ(std::memcmp(numbered.bytes, before.bytes, sizeof numbered.bytes), 0);
}

// A field set to its initial value with the hex lines shown: the field's bytes, its display and both hex lines
// all show the initial value (blanks for text, zeros for a number).
TEST_F(FieldIO, InitialValuesShowInTheHexLinesToo) {
    // For text, InitFieldWithHex sets data and display to blanks, and 0x20 shows as "2" and "0" on
    // the hex lines. For the display number, every byte becomes '0', 0x30, so the lines read "3"
    // and "0".
    const FIELD flag = field("CUST-FLAG");
    unsigned char data[2] = {'A', 'B'};
    unsigned char display[2], hex1[2], hex2[2];
    CFrmtdIO io;
    ASSERT_EQ(io.OpenFieldWithHex(flag, data, display, hex1, hex2, 0), 0);
    ASSERT_EQ(io.InitFieldWithHex(display, hex1, hex2, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 2), "  ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(display), 2), "  ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hex1), 2), "22");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(hex2), 2), "00");

    const FIELD number = field("CUST-NO");
    unsigned char digits[6] = {'0', '0', '0', '0', '4', '2'}, shown[6], h1[6], h2[6];
    ASSERT_EQ(io.OpenFieldWithHex(number, digits, shown, h1, h2, 0), 0);
    ASSERT_EQ(io.InitFieldWithHex(shown, h1, h2, 0), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(digits), 6), "000000");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h1), 6), "333333");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(h2), 6), "000000");
}

}  // namespace
}  // namespace zv::recordkit
