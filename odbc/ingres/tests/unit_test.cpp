// Tables for the OpenIngres drivers' text work: classification, the repeated-query plan with value
// replacement, timestamp texts both ways with date-format detection and the century rule, search clauses,
// catalog SQL types, the error index of a server failure and the escape translations; and the logon dialog's
// lists and focus.
#include "oing.h"
#include "setup_pages.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

namespace {

// ---------------------------------------------------------------------------------------------- classifying

TEST(Classify, FirstTwoWordsDecideTheKind) {
    struct Case {
        const char* text;
        std::uint32_t kind;
    } cases[] = {
        {"SET LOCKMODE session where level=row", oingKindSet},
        {"  set autocommit on", oingKindSet},
        {"create procedure p as begin end", oingKindCreateProc},
        {"PROCEDURE p as begin end", oingKindCreateProc},
        {"drop procedure p", oingKindDropProc},
        {"execute procedure p(a = ?)", oingKindExecProc},
        {"EXECUTE FUNCTION ? = p", oingKindExecFunc},
        {"select * from settings", 0},
        {"drop table procedure", 0},
    };
    // Case is ignored and leading blanks are skipped. Only the first two words count, so "drop
    // table procedure" stays 0 and a bare "PROCEDURE" still counts as a create.
    for (const Case& c : cases) EXPECT_EQ(oingClassify(c.text), c.kind) << c.text;
}

// Whitespace outside quotes is rewritten in place, one blank per byte, so the text keeps its
// length and every offset into it stays valid.
TEST(Classify, WhiteSpaceBecomesBlanksOutsideQuotes) {
    // A tab inside the single-quoted literal and one inside the double-quoted identifier must
    // survive; the tab, newline and carriage return outside them must not.
    std::string s = "select\t'a\tb'\n,\"c\td\"\rfrom t";
    // The second argument turns on the two-byte character handling; here it is off, so each byte
    // is judged alone.
    oingBlankWhiteSpace(s, false);
    EXPECT_EQ(s, "select 'a\tb' ,\"c\td\" from t");
    // both bytes of an ideographic space become blanks: a lone second byte would be an "@" in the text
    std::string w = "select\x81\x40" "a from t";
    oingBlankWhiteSpace(w, true);
    // Two blanks follow "select", one for each byte of the two-byte space, so the string length is
    // unchanged.
    EXPECT_EQ(w, "select  a from t");
    // a two-byte character whose second byte is a quote is stepped over whole
    std::string q = "select '\x81'' from t";
    oingBlankWhiteSpace(q, true);
    // The text comes back unchanged: the quote after the lead byte is not read as closing the
    // literal or as a doubled quote.
    EXPECT_EQ(q, "select '\x81'' from t");
}

// ---------------------------------------------------------------------------------------------- repeated plan

struct PlanCase {
    const char* text;
    int verb;
    // cacheSize 0 turns repetition off unless the text asks for it. repeatedSelects 0 repeats no
    // select, 1 repeats only aggregate singleton selects, and 2 repeats plain selects too.
    int cacheSize, repeatedSelects;
    // hasMarkers says the application's text already holds its own parameter markers.
    // valueReplacement lets literals be turned into markers.
    bool valueReplacement, hasMarkers;
    bool repeated;
    const char* planned;  // the text to run
    // The literals taken out of the text, in order of appearance, each with its kind and its value
    // after unquoting.
    std::vector<OingLiteral> literals;
};

// gtest uses this overload to print a parameter in failure messages, so a failing case shows its
// SQL rather than raw bytes.
void PrintTo(const PlanCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class PlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PlanTest, DecidesAndReplaces) {
    const PlanCase& c = GetParam();
    OingRepeatPlan p = oingPlanRepeated(c.text, c.verb, c.cacheSize, c.repeatedSelects, c.valueReplacement, c.hasMarkers);
    EXPECT_EQ(p.repeated, c.repeated) << c.text;
    EXPECT_EQ(p.text, c.planned) << c.text;
    // Asserted, not expected, so that the loop below never indexes past the shorter vector.
    ASSERT_EQ(p.literals.size(), c.literals.size()) << c.text;
    for (std::size_t i = 0; i < c.literals.size(); ++i) {
        EXPECT_EQ(p.literals[i].kind, c.literals[i].kind) << c.text << " #" << i;
        EXPECT_EQ(p.literals[i].value, c.literals[i].value) << c.text << " #" << i;
    }
}

using L = OingLiteral;
// The first two cases plan to the same text with different literals, which lets one prepared
// statement serve both. With cache 0, "REPEATED" still forces repetition; the word is stripped and
// no literal is replaced. The repeatedSelects values 0, 1 and 2 decide which select cases come out
// repeated.
INSTANTIATE_TEST_SUITE_P(
    Repeated, PlanTest,
    ::testing::Values(
        // statements differing only in literals share one text (a VARCHAR and a number)
        PlanCase{"UPDATE t SET a = 'x' WHERE b = 5", 9, 10, 0, true, false, true, "UPDATE t SET a = ? WHERE b = ?",
                 {{L::text, "x"}, {L::number, "5"}}},
        PlanCase{"UPDATE t SET a = 'yy' WHERE b = 77", 9, 10, 0, true, false, true, "UPDATE t SET a = ? WHERE b = ?",
                 {{L::text, "yy"}, {L::number, "77"}}},
        // doubled quotes become one quote in the value
        PlanCase{"INSERT INTO t VALUES ('it''s', -1.5e3, NULL)", 6, 10, 0, true, false, true,
                 "INSERT INTO t VALUES (?, ?, ?)", {{L::text, "it's"}, {L::number, "-1.5e3"}, {L::null, ""}}},
        // a binary minus stays an operator; IS NULL stays a predicate
        PlanCase{"DELETE FROM t WHERE a = b - 1 OR c IS NULL OR d IS NOT NULL", 3, 10, 0, true, false, true,
                 "DELETE FROM t WHERE a = b - ? OR c IS NULL OR d IS NOT NULL", {{L::number, "1"}}},
        // an aggregate singleton select is repeated; with GROUP BY, or without an aggregate, it is not
        PlanCase{"SELECT COUNT(*) FROM t WHERE a = 1", 8, 10, 1, true, false, true, "SELECT COUNT(*) FROM t WHERE a = ?",
                 {{L::number, "1"}}},
        PlanCase{"SELECT COUNT(*) FROM t WHERE a = 1 GROUP BY a", 8, 10, 1, true, false, false,
                 "SELECT COUNT(*) FROM t WHERE a = 1 GROUP BY a", {}},
        PlanCase{"SELECT a FROM t WHERE a = 1", 8, 10, 1, true, false, false, "SELECT a FROM t WHERE a = 1", {}},
        PlanCase{"SELECT a FROM t WHERE a = 1", 8, 10, 2, true, false, true, "SELECT a FROM t WHERE a = ?",
                 {{L::number, "1"}}},
        // selects are not repeated without RepeatedSelects; nothing is without a cache or the word REPEATED
        PlanCase{"SELECT a FROM t WHERE a = 1", 8, 10, 0, true, false, false, "SELECT a FROM t WHERE a = 1", {}},
        PlanCase{"UPDATE t SET a = 1", 9, 0, 0, true, false, false, "UPDATE t SET a = 1", {}},
        PlanCase{"REPEATED UPDATE t SET a = 1", 10, 0, 0, false, false, true, "UPDATE t SET a = 1", {}},
        // with markers of its own the text keeps its literals
        PlanCase{"UPDATE t SET a = ? WHERE b = 5", 9, 10, 0, true, true, true, "UPDATE t SET a = ? WHERE b = 5", {}},
        PlanCase{"CREATE TABLE t (a int)", 2, 10, 2, true, false, false, "CREATE TABLE t (a int)", {}}));

TEST(Plan, MalformedExponentGivesItsPosition) {
    // The text ends in "1e+", an exponent with no digits, so the plan is refused rather than
    // carrying a bad number.
    OingRepeatPlan p = oingPlanRepeated("UPDATE t SET a = 1e+", 9, 10, 0, true, false);
    EXPECT_FALSE(p.repeated);
    // Counting from zero, "UPDATE t SET a = " takes offsets 0 to 16, "1" sits at 17 and "e" at 18.
    // The reported position is where the exponent starts.
    EXPECT_EQ(p.badExponentAt, 18u);
}

// The describe cache's key: a condition holding a marker goes, WHERE and all, up to the clause after it; what
// decides the columns (the select list, the tables, a UNION's later operands, a subquery's own condition) stays.
TEST(DescribeKey, StripsTheConditionsThatHoldMarkers) {
    // Cases pair each text with the cache key expected for it. A subquery inside a condition that
    // holds a marker goes with that condition, while markers in the select list, in HAVING or in a
    // FROM subquery are kept.
    const std::pair<const char*, const char*> cases[] = {
        {"select a, b from t where k = ?", "select a, b from t"},
        {"select a, b from t WHERE name = ? and k > 3 order by a", "select a, b from t order by a"},
        {"select a from t where k = ? group by a having count(*) > ?", "select a from t group by a having count(*) > ?"},
        {"select a from t where k = ? union select b from u where j = ?", "select a from t union select b from u"},
        {"select a from t where k in (select k from u where j = ?) for readonly", "select a from t for readonly"},
        // without a marker, or inside parentheses, the condition is kept
        {"select a from t where k = 5", "select a from t where k = 5"},
        {"select a from t where k = '?'", "select a from t where k = '?'"},
        {"select (select max(b) from u where u.k = ?) from t", "select (select max(b) from u where u.k = ?) from t"},
        {"select a from (select a from t where k = ?) x where a > 1", "select a from (select a from t where k = ?) x where a > 1"},
        {"select ? from t", "select ? from t"},
        {"select a from t where", "select a from t where"},
        {"", ""},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(oingDescribeKey(text), key) << text;
}

TEST(ProcedurePieces, NoWordIsSplitAndNoPieceIsEmpty) {
    std::string text = "create procedure p as begin ";
    while (text.size() < 600) text += "insert into t values (12345); ";
    std::string joined;
    for (const std::string& piece : oingProcedurePieces(text)) {
        // No piece may exceed 239 bytes. The script is built past 600 bytes so that it needs at
        // least three pieces.
        EXPECT_LE(piece.size(), 239u);
        EXPECT_FALSE(piece.empty());
        joined += piece;
        // a piece ends at a word's end: the next piece does not continue a word
        if (joined.size() < text.size()) {
            char last = piece.back(), next = text[joined.size()];
            // Both characters are cast to unsigned char because isalnum is undefined for negative
            // char values other than EOF.
            EXPECT_FALSE(std::isalnum(static_cast<unsigned char>(last)) && std::isalnum(static_cast<unsigned char>(next)))
                << joined.size();
        }
    }
    // Joined together, the pieces give back the exact text: nothing is dropped, trimmed or added
    // at the cuts.
    EXPECT_EQ(joined, text);
    // one run of identifier characters longer than a piece is cut hard rather than looping for ever
    std::string word(600, 'x');
    std::vector<std::string> pieces = oingProcedurePieces(word);
    // 600 identifier characters are cut hard into 239, 239 and 122.
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[0].size(), 239u);
    // Empty input yields no pieces at all, not one empty piece.
    EXPECT_TRUE(oingProcedurePieces("").empty());
}

// ---------------------------------------------------------------------------------------------- dates

TEST(TimestampText, ByDateFormatAndFlavour) {
    SQL_TIMESTAMP_STRUCT ts{1998, 1, 15, 10, 20, 30, 0};
    // The date and time take 20 characters and four trailing blanks pad the result to a fixed
    // width of 24.
    EXPECT_EQ(oingTimestampText(ts, 0, false), "15-jan-1998 10:20:30    ");
    EXPECT_EQ(oingTimestampText(ts, 8, false), "jan-15-1998 10:20:30    ");
    EXPECT_EQ(oingTimestampText(ts, 9, false), "1998-jan-15 10:20:30    ");
    // Under the second flavour, format 8 writes the day first, like format 0.
    EXPECT_EQ(oingTimestampText(ts, 8, true), "15-jan-1998 10:20:30    ");  // the second flavour: day first
    // The largest timestamp, 9999-12-31 23:59:59, is written as 24 blanks. Reading 24 blanks gives
    // it back (see the Dates cases).
    EXPECT_EQ(oingTimestampText({9999, 12, 31, 23, 59, 59, 0}, 0, false), std::string(24, ' '));
    EXPECT_EQ(oingTimestampText(ts, 0, false).size(), 24u);
}

struct DateCase {
    const char* text;
    // The field is copied into a local in the test because the converter writes the format it
    // detected back through its argument.
    int format;  // given (0: detected)
    // The boundary is the century cutoff for two-digit years.
    int boundary;
    int detected;
    SQL_TIMESTAMP_STRUCT expected;
    bool ok;
};

void PrintTo(const DateCase& c, std::ostream* os) { *os << '"' << c.text << "\" format " << c.format; }

class DateTest : public ::testing::TestWithParam<DateCase> {};

TEST_P(DateTest, ReadsTheServersText) {
    const DateCase& c = GetParam();
    int format = c.format;
    // The struct is value-initialised, so any field the converter leaves alone reads as zero.
    SQL_TIMESTAMP_STRUCT ts{};
    bool ok = oingConvertTimestamp(c.text, format, c.boundary, ts);
    ASSERT_EQ(ok, c.ok) << c.text;
    // For failing cases only the result is checked; their detected format and timestamp are not
    // compared.
    if (!ok) return;
    EXPECT_EQ(format, c.detected) << c.text;
    EXPECT_EQ(ts.year, c.expected.year) << c.text;
    EXPECT_EQ(ts.month, c.expected.month) << c.text;
    EXPECT_EQ(ts.day, c.expected.day) << c.text;
    EXPECT_EQ(ts.hour, c.expected.hour) << c.text;
    EXPECT_EQ(ts.minute, c.expected.minute) << c.text;
    EXPECT_EQ(ts.second, c.expected.second) << c.text;
    // The fraction is always expected to be zero, whatever the text holds.
    EXPECT_EQ(ts.fraction, 0u);
}

// With boundary 50, year 49 becomes 2049 and year 50 becomes 1950. With boundary 0, every
// two-digit year falls in the 1900s. A given format is kept as the detected one, and leading
// blanks are skipped. Bad month names, month 13, February 31, two-digit years under a four-digit
// format, hour 25 and the unknown format 12 all fail.
INSTANTIATE_TEST_SUITE_P(
    Dates, DateTest,
    ::testing::Values(
        DateCase{"15-jan-1998 10:20:30", 0, 0, 1, {1998, 1, 15, 10, 20, 30, 0}, true},
        DateCase{"1998-01-15", 0, 0, 5, {1998, 1, 15, 0, 0, 0, 0}, true},
        DateCase{"15/01/1998 10:20:30", 0, 0, 4, {1998, 1, 15, 10, 20, 30, 0}, true},
        DateCase{"15/01/98", 0, 0, 3, {1998, 1, 15, 0, 0, 0, 0}, true},
        DateCase{"15.01.1998 01:02:03", 0, 0, 6, {1998, 1, 15, 1, 2, 3, 0}, true},
        DateCase{"980115 23:59:00", 0, 0, 2, {1998, 1, 15, 23, 59, 0, 0}, true},
        DateCase{"490101", 2, 50, 2, {2049, 1, 1, 0, 0, 0, 0}, true},
        DateCase{"500101", 2, 50, 2, {1950, 1, 1, 0, 0, 0, 0}, true},
        DateCase{"490101", 2, 0, 2, {1949, 1, 1, 0, 0, 0, 0}, true},
        DateCase{"jan-15-1998 10:20:30", 0, 0, 8, {1998, 1, 15, 10, 20, 30, 0}, true},
        DateCase{"1998-jan-15 10:20:30", 0, 0, 9, {1998, 1, 15, 10, 20, 30, 0}, true},
        DateCase{"   15-jan-1998", 0, 0, 1, {1998, 1, 15, 0, 0, 0, 0}, true},
        DateCase{"15-jan-1998 10:20:30", 7, 0, 7, {1998, 1, 15, 10, 20, 30, 0}, true},  // DMY reads like US
        DateCase{"                        ", 0, 0, 0, {9999, 12, 31, 23, 59, 59, 0}, true},
        // bad texts fail rather than give an invalid date
        DateCase{"15-xyz-1998", 1, 0, 1, {}, false}, DateCase{"15/13/1998", 4, 0, 4, {}, false},
        DateCase{"31-feb-1998", 1, 0, 1, {}, false}, DateCase{"15-jan-19", 1, 0, 1, {}, false},
        DateCase{"1 day", 0, 0, 0, {}, false}, DateCase{"15-jan-1998 25:00:00", 1, 0, 1, {}, false},
        DateCase{"15-jan-1998", 12, 0, 12, {}, false}));

// ---------------------------------------------------------------------------------------------- catalog

TEST(SessionStatements, LockModeAndIsolation) {
    EXPECT_STREQ(oingLockModeText(0), "set LOCKMODE session where LEVEL=ROW");
    // Level 2 gives table locking and level 1 gives page locking.
    EXPECT_STREQ(oingLockModeText(2), "set LOCKMODE session where LEVEL=table");
    EXPECT_STREQ(oingLockModeText(1), "set LOCKMODE session where LEVEL=PAGE");
    // 'x' - '0' is 72. Any level other than 0 and 2 falls back to page locking.
    EXPECT_STREQ(oingLockModeText('x' - '0'), "set LOCKMODE session where LEVEL=PAGE");
    EXPECT_STREQ(oingIsolationText(SQL_TXN_READ_UNCOMMITTED), "set transaction isolation level read uncommitted");
    EXPECT_STREQ(oingIsolationText(SQL_TXN_SERIALIZABLE), "set transaction isolation level serializable");
    // 3 is not one of the single isolation bits, so no statement is produced.
    EXPECT_EQ(oingIsolationText(3), nullptr);
}

TEST(SearchClause, ComparesWholeUnlessAPatternRemains) {
    // With no wildcard left, the name is compared with "=". A single-character name is not turned
    // into a prefix pattern.
    EXPECT_EQ(oingSearchClause("emp"), " = 'emp'");
    EXPECT_EQ(oingSearchClause("t"), " = 't'");  // one character is a name, not every name starting with it
    EXPECT_EQ(oingSearchClause("EMP%"), " LIKE 'EMP%' ESCAPE '\\'");
    EXPECT_EQ(oingSearchClause("e_p"), " LIKE 'e_p' ESCAPE '\\'");
    // An escaped underscore is a literal character: the backslash is dropped and the comparison
    // becomes "=".
    EXPECT_EQ(oingSearchClause("my\\_table"), " = 'my_table'");
    EXPECT_EQ(oingSearchClause("my\\_t%"), " LIKE 'my\\_t%' ESCAPE '\\'");  // the escape is kept for LIKE
    EXPECT_EQ(oingSearchClause("o'brien"), " = 'o''brien'");
    // Each single quote is doubled, so the quotes and "or" inside the argument stay part of the
    // quoted literal.
    EXPECT_EQ(oingSearchClause("x' or '1'='1%"), " LIKE 'x'' or ''1''=''1%' ESCAPE '\\'");
}

// A known type code decides the type. Codes 30 and 31 split by length: 1, 2 and 4 give TINYINT,
// SMALLINT and INTEGER, and float4 or 8 give REAL or DOUBLE. With code 0 or -1 the name decides,
// case-insensitively and with the length where it matters. A negative code maps like its positive
// one, and an unknown code gives 0.
TEST(IngresSqlType, ByCodeOrByName) {
    struct Case {
        int code;
        const char* name;
        int length;
        int sqlType;
    } cases[] = {
        {3, "date", 12, SQL_TYPE_TIMESTAMP}, {5, "money", 8, SQL_DECIMAL},   {10, "decimal", 10, SQL_DECIMAL},
        {20, "char", 5, SQL_CHAR},           {21, "varchar", 5, SQL_VARCHAR}, {-21, "varchar", 5, SQL_VARCHAR},
        {22, "long varchar", 0, SQL_LONGVARCHAR}, {23, "byte", 3, SQL_BINARY}, {24, "byte varying", 3, SQL_VARBINARY},
        {25, "long byte", 0, SQL_LONGVARBINARY}, {30, "integer1", 1, SQL_TINYINT}, {30, "smallint", 2, SQL_SMALLINT},
        {30, "integer", 4, SQL_INTEGER},     {31, "float4", 4, SQL_REAL},    {31, "float", 8, SQL_DOUBLE},
        {0, "INTEGER", 4, SQL_INTEGER},      {0, "int", 2, SQL_SMALLINT},    {-1, "FLOAT4", 4, SQL_REAL},
        {0, "byte varying", 0, SQL_VARBINARY}, {0, "long byte", 0, SQL_LONGVARBINARY}, {0, "DATE", 0, SQL_TYPE_TIMESTAMP},
        {99, "x", 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(oingIngresSqlType(c.code, c.name, c.length), c.sqlType) << c.code << c.name;
    EXPECT_TRUE(oingIsMoney(5, ""));
    // Money is recognised by code 5 or, when the code says nothing, by the name "money".
    EXPECT_TRUE(oingIsMoney(-1, "money"));
    EXPECT_FALSE(oingIsMoney(10, "decimal"));
}

// Most codes map to an index on their own. For the codes in the last two rows the message text
// decides, and unrecognised texts fall to index 60.
TEST(ErrorIndex, BySqlcodeThenByText) {
    struct Case {
        int code;
        const char* text;
        int index;
    } cases[] = {
        {-32000, "", 30}, {-2051, "", 31},    {-40300, "", 43}, {-30210, "", 43}, {-4700, "", 50},
        {-31000, "", 51}, {-30200, "", 52},   {-30100, "", 53}, {-2117, "", 53},  {-30110, "", 57},
        {-30140, "User authorization check failed.", 46}, {-40100, "Syntax error on 'x'", 51}, {-39200, "something else", 60},
        {-39100, "String or byte value too long: the value does not fit the column's length.", 32},
        {-39100, "no such function: f", 60}, {-39100, "Decimal overflow: the result needs more than 38 digits.", 60},
    };
    for (const Case& c : cases) EXPECT_EQ(oingErrorIndex(c.code, c.text), c.index) << c.code;
}

// ---------------------------------------------------------------------------------------------- escapes

struct EscapeCase {
    int type, function;
    std::vector<std::string> args;
    const char* body;
    bool ingres, openSql;
    const char* expected;  // nullptr: refused
};

void PrintTo(const EscapeCase& c, std::ostream* os) { *os << "escape " << c.type << " fn " << c.function << " \"" << c.body << '"'; }

class EscapeTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeTest, WritesTheServersForm) {
    const EscapeCase& c = GetParam();
    // The last option field is what function 60 returns, quoted: "pubs" comes out as 'pubs'.
    OingEscapeResult r = oingEscape(c.type, c.function, c.args, c.body, {c.ingres, c.openSql, true, "pubs"});
    if (!c.expected) {
        EXPECT_FALSE(r.ok) << c.body;
        // Every refused escape reports the same error index, 51, and the same message id, 6022.
        EXPECT_EQ(r.errorIndex, 51);
        EXPECT_EQ(r.messageId, 6022u);
        return;
    }
    ASSERT_TRUE(r.ok) << c.body;
    EXPECT_EQ(r.text, c.expected);
}

// With the ingres option on, date and timestamp literals get underscores instead of dashes, and
// the timestamp's fraction is dropped. An argument holding a quote is refused. Under Open SQL no
// scalar function is translated. For outer joins only the OUTER keyword outside quotes is removed
// and the join is parenthesised; the quoted 'LEFT OUTER JOIN' stays untouched.
INSTANTIATE_TEST_SUITE_P(
    Escapes, EscapeTest,
    ::testing::Values(
        EscapeCase{1, 0, {"1998-01-15"}, "'1998-01-15'", true, false, "'1998_01_15'"},
        EscapeCase{1, 0, {"1998-01-15"}, "'1998-01-15'", false, false, "'1998-01-15'"},
        EscapeCase{0, 0, {"10:20:30"}, "'10:20:30'", true, false, "'10:20:30'"},
        EscapeCase{2, 0, {"1998-01-15 10:20:30.123"}, "", true, false, "'1998_01_15 10:20:30'"},
        EscapeCase{1, 0, {"x' or '1"}, "", true, false, nullptr},
        EscapeCase{3, 18, {"name"}, "UCASE(name)", true, false, "uppercase(name)"},
        EscapeCase{3, 6, {"name"}, "LCASE(name)", true, false, "lowercase(name)"},
        EscapeCase{3, 3, {"a", "b"}, "", true, false, "concat(a,b)"},
        EscapeCase{3, 7, {"s", "2"}, "", true, false, "trim(left(s,2))"},
        EscapeCase{3, 8, {"s"}, "", true, false, "(length(s+'z')-1)"},
        EscapeCase{3, 10, {"'b'", "s"}, "", true, false, "mod(locate(s,'b'),size(s)+1)"},
        EscapeCase{3, 31, {"x"}, "", true, false, "(log(x)/log(10))"},
        EscapeCase{3, 43, {}, "", true, false, "date('today')"},
        EscapeCase{3, 53, {}, "", true, false, "date('now')"},
        EscapeCase{3, 59, {"d"}, "", true, false, "date_part('year',d)"},
        EscapeCase{3, 54, {"d"}, "", true, false, "date_part('quarter',d)"},
        EscapeCase{3, 62, {}, "", true, false, "username"},
        EscapeCase{3, 60, {}, "", true, false, "'pubs'"},
        EscapeCase{3, 61, {"a", "0"}, "", true, false, "ifnull(a,0)"},
        EscapeCase{3, 18, {"name"}, "UCASE(name)", true, true, nullptr},  // no functions under Open SQL
        EscapeCase{3, 45, {"d"}, "DAYNAME(d)", true, false, nullptr},
        EscapeCase{4, 0, {}, "a LEFT OUTER JOIN b ON a.x = b.x", true, false, "(a LEFT JOIN b ON a.x = b.x)"},
        EscapeCase{4, 0, {}, "a full outer join b on 'LEFT OUTER JOIN' = b.x", true, false,
                   "(a full join b on 'LEFT OUTER JOIN' = b.x)"},
        EscapeCase{5, 0, {}, "'\\'", true, false, "ESCAPE '\\'"},
        EscapeCase{6, 0, {}, "p(?, 1)", true, false, "EXECUTE PROCEDURE p(?, 1)"},
        EscapeCase{7, 0, {}, "p(?)", true, false, "EXECUTE FUNCTION ? = p(?)"},
        EscapeCase{8, 0, {}, "INTERVAL '1' DAY", true, false, nullptr}));

// ---------------------------------------------------------------------------------------------- dialog models

TEST(LogonModel, ListsSkipBlanksAndFocusFollowsTheValues) {
    // Entries are trimmed, and entries that are empty or all blanks are dropped.
    EXPECT_EQ(oingSplitList(" ,srv1, ,srv2"), (std::vector<std::string>{"srv1", "srv2"}));
    // The two-byte space counts as a blank when trimming, as in oingBlankWhiteSpace.
    EXPECT_EQ(oingSplitList("\x81\x40" "db1,  db2 ,,"), (std::vector<std::string>{"db1", "db2"}));
    EXPECT_TRUE(oingSplitList("").empty());
    // Focus depends on which of the six values are filled. With only the server given it moves to
    // 301; with server, database and user given it moves to 303.
    EXPECT_EQ(OingLogonModel("", "", "", "", "", "").focus, 300);
    EXPECT_EQ(OingLogonModel("", "", "srv", "", "", "").focus, 301);
    EXPECT_EQ(OingLogonModel("", "", "srv", "db", "", "").focus, 300);
    EXPECT_EQ(OingLogonModel("", "", "srv", "db", "user", "").focus, 303);
}

TEST(Tables, KeyInfoAndTypeTablesHaveTheirShape) {
    // The number of setup keys depends on the flavour: 14 under the second flavour, 15 otherwise.
    EXPECT_EQ(kOingSetupKeyCount, kOingSecondFlavour ? 14u : 15u);
    // The first 56 rows of the info table must have strictly increasing types, which rules out
    // duplicates as well as misordering.
    for (std::size_t i = 1; i < 56; ++i) EXPECT_LT(kOingInfoTable[i - 1].type, kOingInfoTable[i].type) << i;
    int asked = 0;
    // The loop counts rows of kind 5; the second flavour has one more of them.
    for (const OingInfoRow& r : kOingInfoTable) asked += r.kind == 5;
    EXPECT_EQ(asked, kOingSecondFlavour ? 37 : 36);
    EXPECT_STREQ(kOingOpenSqlTypes[0].typeName, "CHAR");
    // The first Open SQL type, CHAR, reports a column size of 240.
    EXPECT_EQ(kOingOpenSqlTypes[0].columnSize, 240);
    EXPECT_STREQ(kOingOpenSqlTypes[7].typeName, "DECIMAL");
}

}  // namespace

// The server names a result column without a name "colN" after its place; a column of that very name keeps it.
TEST(OingRewrite, ColumnNamedLikeAnUnnamedOne) {
    struct Case {
        const char* sql;
        int item;
        bool named;
    };
    const Case cases[] = {
        {"select col1 from t1", 1, true},
        {"SELECT DISTINCT t1.col1, k FROM t1", 1, true},
        {"select k, col2 from t1", 2, true},
        {"select k, x as col2 from t1", 2, true},
        {"select 1 + 1 from t1", 1, false},
        {"select k, max(col2) from t1", 2, false},
        {"select f(a, b), 'x,y' from t1", 2, false},
        {"select * from t1", 1, true},
        {"select k from t1", 3, true},
    };
    // The expected name is "col" followed by the item number, so item 2 is checked against "col2".
    // A star list, or an item beyond the select list as in case 3 of "select k", is treated as
    // named.
    for (const Case& c : cases) EXPECT_EQ(oingSelectItemIsNamed(c.sql, c.item, "col" + std::to_string(c.item)), c.named) << c.sql;
}
