// Tables of the driver's pure text and value functions: the statement rewriting of prepare, the object after a
// keyword, the keyset queries, and Oracle's NUMBER and DATE encodings (checked against the server's own codec).
#include "rewrite.h"

#include <dbserver/oracle.h>

#include <gtest/gtest.h>

#include <tuple>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        out += digits[b >> 4], out += digits[b & 15];
    }
    return out;
}

enum Verb { alter = 1, create = 2, del = 3, insert = 6, select = 8, update = 9, other = 10 };

TEST(Or8Rewrite, StatementTextsAsTheServerTakesThem) {
    struct Case { int verb; const char* in; const char* out; };
    const Case cases[] = {
        {select, "SELECT * FROM T WHERE COL = ''", "SELECT * FROM T WHERE COL IS NULL "},
        {select, "SELECT * FROM T WHERE COL != ''", "SELECT * FROM T WHERE COL IS NOT NULL"},
        {select, "SELECT * FROM T WHERE COL ^= '' AND B = 1", "SELECT * FROM T WHERE COL IS NOT NULL AND B = 1"},
        {select, "SELECT * FROM T WHERE COL <= ''", "SELECT * FROM T WHERE COL <= ''"},
        {select, "SELECT * FROM T WHERE COL >= ''", "SELECT * FROM T WHERE COL >= ''"},
        {select, "SELECT '' FROM T", "SELECT '' FROM T"},
        {select, "SELECT 'WHERE' , X = '' FROM T", "SELECT 'WHERE' , X = '' FROM T"},
        {update, "UPDATE T SET A = '' WHERE B = ''", "UPDATE T SET A = '' WHERE B IS NULL "},
        {del, "DELETE FROM T;", "DELETE FROM T"},
        {del, "DELETE FROM T;   ", "DELETE FROM T"},
        {del, "DELETE FROM T   ", "DELETE FROM T   "},
        {create, "CREATE PROCEDURE P AS BEGIN NULL; END;", "CREATE PROCEDURE P AS BEGIN NULL; END;"},
        {other, "BEGIN P(:V1); END;", "BEGIN P(:V1); END;"},
        {select, "SELECT\tA,\nB FROM T", "SELECT A, B FROM T"},
        {select, "SELECT 'a\tb' FROM T", "SELECT 'a\tb' FROM T"},
        {insert, "INSERT INTO T VALUES(:V1);", "INSERT INTO T VALUES(:V1) RETURNING ROWIDTOCHAR(ROWID) INTO :RID1"},
        {insert, "INSERT INTO T SELECT 'VALUES' FROM U", "INSERT INTO T SELECT 'VALUES' FROM U"},
        {select, "SELECT * FROM T -- don't\nWHERE A = ''", "SELECT * FROM T -- don't\nWHERE A IS NULL "},
        {select, "SELECT /* it's */ A FROM T WHERE B = ''", "SELECT /* it's */ A FROM T WHERE B IS NULL "},
        {select, "SELECT A FROM T /* WHERE B = '' */", "SELECT A FROM T /* WHERE B = '' */"},
    };
    for (const Case& c : cases) {
        Or8Rewritten r = or8RewriteSql(c.in, c.verb, 1, false, false);
        EXPECT_EQ(r.text, c.out) << c.in;
        EXPECT_TRUE(r.literals.empty()) << c.in;
    }
    // White space is kept when the data source asks for it; an older server gets no ROWID return.
    EXPECT_EQ(or8RewriteSql("SELECT\tA FROM T", select, 0, true, false).text, "SELECT\tA FROM T");
    EXPECT_EQ(or8RewriteSql("INSERT INTO T VALUES(1);", insert, 0, false, true).text, "INSERT INTO T VALUES(1)");
    Or8Rewritten ins = or8RewriteSql("INSERT INTO SCOTT.EMP (A, B) VALUES (1, 2)", insert, 0, false, false);
    EXPECT_TRUE(ins.rowidReturn);
    EXPECT_EQ(ins.tableRef, "SCOTT.EMP");
    EXPECT_EQ(or8RewriteSql("UPDATE EMP SET SAL = 1", update, 0, false, false).tableRef, "EMP");
    EXPECT_TRUE(or8RewriteSql("  begin p; end;", other, 0, false, false).procedure);
    EXPECT_TRUE(or8RewriteSql("SELECT 1 FROM DUAL", select, 0, false, false).query);
}

TEST(Or8Rewrite, LongLiteralsBecomeParameters) {
    std::string text4000(4000, 'x'), text4001(4001, 'x');
    // 4000 characters stay in the text.
    Or8Rewritten kept = or8RewriteSql("INSERT INTO T VALUES('" + text4000 + "')", insert, 0, false, false);
    EXPECT_TRUE(kept.literals.empty());
    // 4001 become the next marker after the existing ones: CLOB on an 8.0 server, LONG on an older one.
    Or8Rewritten r = or8RewriteSql("INSERT INTO T VALUES(:V1, '" + text4001 + "')", insert, 1, false, false);
    ASSERT_EQ(r.literals.size(), 1u);
    EXPECT_EQ(r.text, "INSERT INTO T VALUES(:V1, :V2) RETURNING ROWIDTOCHAR(ROWID) INTO :RID1");
    EXPECT_EQ(r.literals[0].oracleType, 112);
    EXPECT_EQ(r.literals[0].data, text4001);
    EXPECT_EQ(or8RewriteSql("UPDATE T SET C = '" + text4001 + "'", update, 0, false, true).literals[0].oracleType, 8);
    // Hexadecimal digits: BLOB (LONG RAW before 8.0) of the decoded bytes; an odd count decodes the first digit
    // alone. The text itself is kept for a character column.
    std::string digits(4002, 'A');
    Or8Rewritten b = or8RewriteSql("UPDATE T SET B = '" + digits + "'", update, 0, false, false);
    ASSERT_EQ(b.literals.size(), 1u);
    EXPECT_EQ(b.literals[0].oracleType, 113);
    EXPECT_EQ(b.literals[0].data.size(), 2001u);
    EXPECT_EQ(b.literals[0].text, digits);
    Or8Rewritten odd = or8RewriteSql("UPDATE T SET B = '1" + digits + "'", update, 0, false, true);
    EXPECT_EQ(odd.literals[0].oracleType, 24);
    EXPECT_EQ(odd.literals[0].data.substr(0, 2), std::string("\x01\xAA", 2));
    // Doubled quotes inside the literal are one quote of its value.
    std::string quoted;
    for (int i = 0; i < 2100; ++i) quoted += "''";
    Or8Rewritten q = or8RewriteSql("UPDATE T SET C = '" + quoted + "'", update, 0, false, false);
    ASSERT_EQ(q.literals.size(), 1u);
    EXPECT_EQ(q.literals[0].data, std::string(2100, '\''));
}

TEST(Or8Rewrite, ObjectAfterKeyword) {
    struct Case { const char* text; int kind; const char* name; bool function; };
    const Case cases[] = {
        {"BEGIN scott.proc(:V1, :V2); END;", 0, "scott.proc", false},
        {"begin  p; end;", 0, "p", false},
        {"BEGIN :V1 := f(:V2); END;", 0, "f", true},
        {"INSERT INTO emp VALUES(1)", 1, "emp", false},
        {"INSERT INTO emp (a, b) VALUES (1, 2)", 1, "emp", false},
        {"INSERT INTO emp  VALUES (1)", 1, "emp", false},
        {"UPDATE scott.emp SET a = 1", 2, "scott.emp", false},
        {"UPDATE emp SET(a) = (SELECT 1 FROM dual)", 2, "emp", false},
        {"SELECT 1 FROM dual", 2, "", false},
    };
    for (const Case& c : cases) {
        bool function = false;
        EXPECT_EQ(or8ObjectAfterKeyword(c.text, c.kind, &function), c.name) << c.text;
        EXPECT_EQ(function, c.function) << c.text;
    }
}

TEST(Or8Rewrite, KeysetCheckAndQueries) {
    struct Case { const char* text; bool keyset; };
    const Case cases[] = {
        {"SELECT a, b FROM t WHERE a > 1 ORDER BY a", true}, {"select * from t", true},
        {"SELECT COUNT(*) FROM t", false},                   {"SELECT DISTINCT a FROM t", false},
        {"SELECT max(a) FROM t", false},                     {"SELECT a FROM t, u WHERE t.a = u.a", false},
        {"SELECT a FROM t JOIN u ON t.a = u.a", false},      {"SELECT a FROM t GROUP BY a", false},
        {"SELECT a FROM t UNION SELECT a FROM u", false},    {"UPDATE t SET a = 1", false},
        {"SELECT 'COUNT(' FROM t", true},
        // an aggregate inside a function is still one row of many; one inside a scalar subquery is not
        {"SELECT ROUND(AVG(sal), 2) FROM emp", false},       {"SELECT NVL(SUM(a), 0) FROM t", false},
        {"SELECT a, (SELECT MAX(b) FROM u) FROM t", true},   {"SELECT ((COUNT(*))) FROM t", false},
    };
    for (const Case& c : cases) EXPECT_EQ(or8KeysetCheck(c.text), c.keyset) << c.text;
    EXPECT_EQ(or8KeyQuery("SELECT a, b FROM t WHERE a > 1 ORDER BY a", false),
              "SELECT ROWIDTOCHAR(ROWID) FROM t WHERE a > 1 ORDER BY a");
    EXPECT_EQ(or8KeyQuery("SELECT a FROM t", true), "SELECT ROWID FROM t");
    EXPECT_EQ(or8RowReselect("SELECT a, b FROM t WHERE a > 1 ORDER BY a"), "SELECT a, b FROM t WHERE ROWID = :n1");
    EXPECT_EQ(or8RowReselect("SELECT a FROM t ORDER BY a"), "SELECT a FROM t WHERE ROWID = :n1");
    EXPECT_EQ(or8RowReselect("SELECT a FROM t WHERE b = 1 FOR UPDATE"), "SELECT a FROM t WHERE ROWID = :n1 FOR UPDATE");
}

TEST(Or8Rewrite, TargetColumnOfAMarker) {
    const std::vector<std::string> table = {"N", "C", "B"};
    struct Case { const char* text; const char* marker; const char* column; };
    const Case cases[] = {
        {"INSERT INTO t VALUES(1, :V2, :V3)", ":V2", "C"},
        {"INSERT INTO t VALUES(1, :V2, :V3) RETURNING ROWIDTOCHAR(ROWID) INTO :RID1", ":V3", "B"},
        {"INSERT INTO t (b, \"c\") VALUES (:V1, :V2)", ":V1", "B"},
        {"INSERT INTO t (b, \"c\") VALUES (:V1, :V2)", ":V2", "c"},
        {"INSERT INTO t VALUES(f(1, 2), :V1)", ":V1", "C"},
        {"INSERT INTO t VALUES(':V1', :V1)", ":V1", "C"},
        {"UPDATE t SET n = 1, c = :V1 WHERE b = :V2", ":V1", "C"},
        {"UPDATE t SET n = 1 WHERE c = :V1", ":V1", ""},
        {"INSERT INTO t SELECT * FROM u", ":V1", ""},
        {"DELETE FROM t WHERE c = :V1", ":V1", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(or8TargetColumn(c.text, c.marker, table), c.column) << c.text;
}

TEST(Or8Rewrite, CurrentOfName) {
    EXPECT_EQ(or8CurrentOfName("UPDATE t SET a = 1 WHERE CURRENT OF c1"), std::make_pair(std::size_t{25}, std::string("c1")));
    EXPECT_EQ(or8CurrentOfName("delete from t where current  of  SQL_CUR0x1;").second, "SQL_CUR0x1");
    EXPECT_EQ(or8CurrentOfName("UPDATE t SET a = 'CURRENT OF x'").first, std::string::npos);
    EXPECT_EQ(or8CurrentOfName("SELECT current FROM t").first, std::string::npos);
}

TEST(Or8Rewrite, DateLiteralsGivenAsText) {
    struct Case { const char* text; bool ok; Or8DateTime want; };
    const Case cases[] = {
        {"2024-02-29", true, {2024, 2, 29, 0, 0, 0}},
        {"{ts '2024-02-29 10:30:05'}", true, {2024, 2, 29, 10, 30, 5}},
        {"{d '  1999-1-5'} and more", true, {1999, 1, 5, 0, 0, 0}},
        {"'9999-12-31 23:59'", true, {9999, 12, 31, 23, 59, 0}},
        {"   2024-02-29 10:30:05.123", true, {2024, 2, 29, 10, 30, 5}},  // cut to 19 characters after the blanks
        {"2023-02-29", false, {}}, {"2024-13-01", false, {}}, {"2024-00-10", false, {}}, {"12345-01-01", false, {}},
        {"2024-01-32", false, {}}, {"2024-01-01x", false, {}}, {"2024-01-01 25:00", false, {}},
        {"'2024-01-01", false, {}}, {"text", false, {}}, {"", false, {}},
    };
    for (const Case& c : cases) {
        Or8DateTime t;
        ASSERT_EQ(or8DateLiteral(c.text, t), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(std::tie(t.year, t.month, t.day, t.hour, t.minute, t.second),
                  std::tie(c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second))
            << c.text;
    }
}

TEST(Or8Rewrite, MarkerNames) {
    unsigned char buffer[16];
    formatParameter(buffer, 12);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), ":V12");
    formatCursorParameter(buffer, 65535);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), ":C65535");
}

// The call of a block, split into its result marker, name and arguments (commas inside quotes and
// parentheses stay inside an argument).
TEST(Or8Call, CallsAreSplitIntoTheirParts) {
    struct Case {
        const char* text;
        bool ok;
        const char* result;
        const char* name;
        const char* args;  // joined with "|"
    };
    const Case cases[] = {
        {"BEGIN P(:V1, :V2); END;", true, "", "P", ":V1|:V2"},
        {"BEGIN :V1 := SCOTT.PK.F(:V2, 'a,b', G(1, 2)); END;", true, ":V1", "SCOTT.PK.F", ":V2|'a,b'|G(1, 2)"},
        {"  begin  p ; end;", true, "", "p", ""},
        {"BEGIN P(); END;", true, "", "P", ""},
        {"BEGIN P(:V1,); END;", false, "", "", ""},
        {"BEGIN P(:V1; END;", false, "", "", ""},
        {"BEGIN 'P'; END;", false, "", "", ""},
        {"SELECT 1 FROM DUAL", false, "", "", ""},
        {"BEGIN :V1 F(1); END;", false, "", "", ""},
    };
    for (const Case& c : cases) {
        Or8Call call;
        EXPECT_EQ(or8ParseCall(c.text, call), c.ok) << c.text;
        if (!c.ok) continue;
        std::string args;
        for (const std::string& a : call.args) args += (args.empty() ? "" : "|") + a;
        EXPECT_EQ(call.resultMarker, c.result) << c.text;
        EXPECT_EQ(call.name, c.name) << c.text;
        EXPECT_EQ(args, c.args) << c.text;
    }
}

// Cursor arguments become ":Cn" markers; the call's own arguments fill the other positions, whether it gives
// every argument or only the ones that are no cursor.
TEST(Or8Call, ResultSetRewrite) {
    struct Case {
        const char* text;
        std::vector<bool> cursors;
        const char* out;
    };
    const Case cases[] = {
        {"BEGIN P(:V1); END;", {true, false}, "BEGIN P(:C1, :V1); END;"},
        {"BEGIN P(:V1, 7); END;", {false, true, false, true}, "BEGIN P(:V1, :C1, 7, :C2); END;"},
        {"BEGIN P(:V1, :V2); END;", {false, true}, "BEGIN P(:V1, :C1); END;"},
        {"BEGIN P; END;", {true}, "BEGIN P(:C1); END;"},
        {"BEGIN P(1, 2, 3); END;", {false, true}, ""},
    };
    for (const Case& c : cases) {
        Or8Call call;
        ASSERT_TRUE(or8ParseCall(c.text, call)) << c.text;
        EXPECT_EQ(or8ResultSetCall(c.text, call, c.cursors), c.out) << c.text;
    }
    // Which routine argument each given argument fills.
    EXPECT_EQ(or8ArgumentOfCall({false, true, false}, 2, 1), 2);
    EXPECT_EQ(or8ArgumentOfCall({false, true, false}, 3, 1), 1);
    EXPECT_EQ(or8ArgumentOfCall({false, true, false}, 1, 0), -1);
}

// Parameters given as SQL_DEFAULT_PARAM leave the call: the arguments that stay are named, so that the routine
// gives the others their default values.
TEST(Or8Call, ArgumentsLeftOutForTheirDefaults) {
    struct Case {
        const char* text;
        std::vector<int> leftOut;  // marker numbers
        const char* out;
    };
    const std::vector<std::string> names{"P_ID", "P_NAME", "P_N"};
    const Case cases[] = {
        {"BEGIN P(:V1, :V2, :V3); END;", {}, "BEGIN P(:V1, :V2, :V3); END;"},
        {"BEGIN P(:V1, :V2, :V3); END;", {2}, "BEGIN P(P_ID => :V1, P_N => :V3); END;"},
        {"BEGIN P(:V1, :V2, :V3); END;", {3}, "BEGIN P(P_ID => :V1, P_NAME => :V2); END;"},
        {"BEGIN P(:V1, :V2, :V3); END;", {1, 2, 3}, "BEGIN P; END;"},
        {"BEGIN P(7, :V1, 'a,b'); END;", {1}, "BEGIN P(P_ID => 7, P_N => 'a,b'); END;"},
        {"BEGIN :V1 := F(:V2, :V3); END;", {2}, "BEGIN :V1 := F(P_N => :V3); END;"},  // names without P_ID
        {"BEGIN P(:V1, p_n => :V2); END;", {1}, "BEGIN P(p_n => :V2); END;"},
        {"BEGIN P(:V1, :V2, :V3, :V4); END;", {4}, ""},  // more arguments than the routine has
        {"BEGIN P; END;", {1}, "BEGIN P; END;"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> n = names;
        if (std::string_view(c.text).find("F(") != std::string_view::npos) n.erase(n.begin());
        auto leftOut = [&](int m) { return std::find(c.leftOut.begin(), c.leftOut.end(), m) != c.leftOut.end(); };
        EXPECT_EQ(or8CallWithout(c.text, n, leftOut), c.out) << c.text;
    }
    // An argument in a place the routine gives no name cannot be named.
    EXPECT_EQ(or8CallWithout("BEGIN P(:V1, :V2); END;", {"", "B"}, [](int m) { return m == 2; }), "");
}

// Oracle types as ODBC types and sizes, for described procedure arguments.
TEST(Or8Call, TypeAndSizeTables) {
    struct Case {
        int oracle, precision, scale, sql;
    };
    const Case types[] = {{1, 0, 0, 12},  {2, 0, 0, 8},    {2, 10, 0, 3},  {2, 0, 2, 3},  {2, -127, 0, 8},
                          {3, 0, 0, 4},   {8, 0, 0, -1},   {112, 0, 0, -1}, {12, 0, 0, 93}, {23, 0, 0, -3},
                          {24, 0, 0, -4}, {113, 0, 0, -4}, {96, 0, 0, 1},  {102, 0, 0, 0}};
    for (const Case& c : types) EXPECT_EQ(or8SqlTypeOf(c.oracle, c.precision, c.scale), c.sql) << c.oracle;
    EXPECT_EQ(or8ColumnSizeOf(12, 0, 0, false), 4000u);
    EXPECT_EQ(or8ColumnSizeOf(12, 0, 0, true), 999u);
    EXPECT_EQ(or8ColumnSizeOf(1, 0, 0, false), 2000u);
    EXPECT_EQ(or8ColumnSizeOf(-3, 0, 0, true), 255u);
    EXPECT_EQ(or8ColumnSizeOf(12, 0, 30, true), 30u);
    EXPECT_EQ(or8ColumnSizeOf(93, 0, 7, false), 19u);
    EXPECT_EQ(or8ColumnSizeOf(-4, 0, 0, false), 2147483647u);
    EXPECT_EQ(or8ColumnSizeOf(3, 38, 22, false), 38u);
}

// A fetched NUMBER reaches a C integer or double from its parts, without its text: the parts must spell the
// value, and the double must be the one its text reads as.
TEST(Or8Number, PartsGiveTheValueOfTheText) {
    struct Case { const char* text; bool negative; std::uint64_t mantissa; int exp10; };
    const Case cases[] = {
        {"0", false, 0, 0},          {"1", false, 1, 0},        {"-1", true, 1, 0},
        {"100", false, 1, 2},        {"1230", false, 123, 1},   {"123.45", false, 12345, -2},
        {"-123.45", true, 12345, -2}, {"0.05", false, 5, -2},   {"1.25", false, 125, -2},
        {"0.001", false, 1, -3},     {"1e125", false, 1, 125},
        {"999999999999999999", false, 999999999999999999ULL, 0},
        {"-9007199254740993", true, 9007199254740993ULL, 0},
    };
    for (const Case& c : cases) {
        std::string bytes;
        ASSERT_EQ(or8EncodeNumber(c.text, bytes), 0) << c.text;
        bool negative = !c.negative;
        std::uint64_t mantissa = 7;
        int exp10 = 7;
        ASSERT_TRUE(or8NumberParts(bytes, negative, mantissa, exp10)) << c.text;
        EXPECT_EQ(negative, c.negative) << c.text;
        EXPECT_EQ(mantissa, c.mantissa) << c.text;
        EXPECT_EQ(exp10, c.exp10) << c.text;
        double d = 0;
        if (or8ExactDouble(negative, mantissa, exp10, d)) {
            EXPECT_EQ(d, std::strtod(c.text, nullptr)) << c.text;
        }
        long long whole = 0;
        if (exp10 >= 0 && or8ExactInteger(negative, mantissa, exp10, whole)) {
            EXPECT_EQ(std::to_string(whole), c.text);
        }
    }
    // What one rounding cannot give, or a long long cannot hold, is left to the text.
    double d = 0;
    long long whole = 0;
    EXPECT_FALSE(or8ExactDouble(true, 9007199254740993ULL, 0, d));
    EXPECT_FALSE(or8ExactDouble(false, 1, 23, d));
    EXPECT_FALSE(or8ExactDouble(false, 1, -130, d));
    EXPECT_FALSE(or8ExactInteger(false, 1, 125, whole));
    EXPECT_FALSE(or8ExactInteger(false, 922337203685477581ULL, 1, whole));
    EXPECT_TRUE(or8ExactInteger(true, 922337203685477580ULL, 1, whole));
    EXPECT_EQ(whole, -9223372036854775800LL);
    // More than 18 digits, and malformed bytes, have no parts.
    std::string bytes;
    bool negative = false;
    std::uint64_t mantissa = 0;
    int exp10 = 0;
    ASSERT_EQ(or8EncodeNumber("12345678901234567890", bytes), 0);
    EXPECT_FALSE(or8NumberParts(bytes, negative, mantissa, exp10));
    for (std::string bad : {std::string(), std::string("\xC2\x65", 2), std::string(23, '\xC1'), std::string("\xC1", 1)})
        EXPECT_FALSE(or8NumberParts(bad, negative, mantissa, exp10));
}

// Bytes of up to 9 base-100 digits read in one pass give the same value as the full reading, for every length,
// either sign, zeros anywhere and exponents across the range; longer and malformed bytes are left to it.
TEST(Or8Number, ShortPartsAreTheFullPartsValue) {
    std::vector<std::string> texts = {"0", "-0", "1", "-1", "10", "100", "0.5", "-0.05", "99", "1e125", "-1e125",
                                      "1e-130", "-1e-130", "123456789012345678", "1234567890123456789"};
    std::mt19937_64 random(56);
    for (int k = 0; k < 20000; ++k) {
        std::string digits(1 + random() % 22, '0');
        for (char& d : digits) d = static_cast<char>('0' + random() % (k % 2 ? 2 : 10));
        int exponent = static_cast<int>(random() % 250) - 125;
        texts.push_back((random() % 2 ? "-" : "") + digits + "e" + std::to_string(exponent));
    }
    // value = mantissa x 10^exp10 without the zeros at the mantissa's end, to compare two readings
    auto reduce = [](std::uint64_t& m, int& e) {
        while (m != 0 && m % 10 == 0) m /= 10, ++e;
        if (m == 0) e = 0;
    };
    int shortOnes = 0;
    for (const std::string& text : texts) {
        std::string bytes;
        if (or8EncodeNumber(text, bytes) != 0) continue;
        bool negative = false, fullNegative = false;
        std::uint64_t mantissa = 0, full = 0;
        int exp10 = 0, fullExp10 = 0;
        bool fullRead = or8NumberParts(bytes, fullNegative, full, fullExp10);
        if (!or8ShortNumberParts(bytes, negative, mantissa, exp10)) {
            EXPECT_GT(bytes.size(), 10u) << text;
            continue;
        }
        ++shortOnes;
        ASSERT_TRUE(fullRead) << text;
        reduce(mantissa, exp10), reduce(full, fullExp10);
        EXPECT_EQ(mantissa, full) << text;
        EXPECT_EQ(exp10, fullExp10) << text;
        if (full != 0) {
            EXPECT_EQ(negative, fullNegative) << text;
        }
    }
    EXPECT_GT(shortOnes, 10000);
    bool negative = false;
    std::uint64_t mantissa = 0;
    int exp10 = 0;
    for (std::string bad : {std::string(), std::string("\xC2\x65", 2), std::string("\xC1", 1), std::string(12, '\xC2')})
        EXPECT_FALSE(or8ShortNumberParts(bad, negative, mantissa, exp10)) << hex(bad);
}

// The server writes a fetched whole number's bytes without its text: they are the bytes the driver's encoder
// gives for its text, for every number of digits, zeros anywhere among them, either sign and both limits.
TEST(Or8Number, TheServersWholeNumbersAreTheTextsBytes) {
    std::vector<std::int64_t> wholes = {0, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    for (unsigned __int128 p = 1; p <= INT64_MAX; p *= 10)
        for (unsigned __int128 v : {p, p - 1, p + 1, 7 * p, 99 * p, p * 10 - 1})
            if (v <= INT64_MAX) wholes.insert(wholes.end(), {static_cast<std::int64_t>(v), -static_cast<std::int64_t>(v)});
    std::mt19937_64 random(56);
    for (int k = 0; k < 20000; ++k) {
        auto v = static_cast<std::int64_t>(random() >> (random() % 64));
        // Zeros among the digits: a power of ten's multiple, and a number whose middle digits are zero.
        if (k % 3 == 1) v -= v % 10000;
        if (k % 3 == 2) v = v / 100000000 * 100000000 + v % 100;
        wholes.push_back(k % 2 ? -v : v);
    }
    for (std::int64_t v : wholes) {
        std::string fast, text;
        dbserver::oracle::encodeInteger(v, fast);
        ASSERT_EQ(or8EncodeNumber(std::to_string(v), text), 0) << v;
        ASSERT_EQ(hex(fast), hex(text)) << v;
    }
}

// A number given as its parts (a whole number of units and a power of ten) is written as the bytes of its text,
// for every length of mantissa, zeros at its end or in its middle, either sign, exponents of both parities and the
// ends of the range (the first digit at 10^125 and at 10^-130), beyond which it is refused as the text is.
TEST(Or8Number, PartsAreWrittenAsTheirTextsBytes) {
    std::vector<std::uint64_t> mantissas = {0, 1, 5, 9, 10, 99, 100, 101, 1010, 123456789, UINT64_MAX, UINT64_MAX - 1,
                                            10000000000000000000ULL, 9223372036854775808ULL};
    std::mt19937_64 random(56);
    for (int k = 0; k < 300; ++k) {
        std::uint64_t m = random() >> (random() % 64);
        if (k % 3 == 1) m -= m % 1000;
        if (k % 3 == 2) m = m / 100000000 * 100000000 + m % 100;
        mantissas.push_back(m);
    }
    int taken = 0, refused = 0;
    for (std::uint64_t m : mantissas)
        for (int exp10 = -152; exp10 <= 130; ++exp10)
            for (bool negative : {false, true}) {
                std::string text = (negative ? "-" : "") + std::to_string(m) + "e" + std::to_string(exp10);
                std::string want;
                int rc = or8EncodeNumber(text, want);
                ASSERT_TRUE(rc == 0 || rc == 1201 || rc == 1202) << text;
                char out[13];
                std::size_t size = or8EncodeParts(negative, m, exp10, out);
                if (rc != 0) {
                    EXPECT_EQ(size, 0u) << text;
                    ++refused;
                    continue;
                }
                ASSERT_GT(size, 0u) << text;
                ASSERT_EQ(hex(std::string(out, size)), hex(want)) << text;
                ++taken;
            }
    EXPECT_GT(taken, 100000);
    EXPECT_GT(refused, 10000);
}

TEST(Or8Number, EncodingsAsATable) {
    struct Case { const char* text; const char* bytes; const char* back; };
    const Case cases[] = {
        {"0", "80", "0"},
        {"-0.000", "80", "0"},
        {"123.45", "C2 02 18 2E", "123.45"},
        {"-123.45", "3D 64 4E 38 66", "-123.45"},
        {"100", "C2 02", "100"},
        {"0.5", "C0 33", "0.5"},
        {"0.05", "C0 06", "0.05"},
        {"1", "C1 02", "1"},
        {"-1", "3E 64 66", "-1"},
        {"1E+5", "C3 0B", "100000"},
        {"12345678901234567890", "CA 0D 23 39 4F 5B 0D 23 39 4F 5B", "12345678901234567890"},
        {"1e125", "FF 0B", nullptr},
    };
    for (const Case& c : cases) {
        std::string bytes, back;
        ASSERT_EQ(or8EncodeNumber(c.text, bytes), 0) << c.text;
        EXPECT_EQ(hex(bytes), c.bytes) << c.text;
        // The server's codec reads the same bytes as the same number.
        std::string serverBytes;
        ASSERT_TRUE(dbserver::oracle::encodeNumber(c.text, serverBytes)) << c.text;
        EXPECT_EQ(hex(serverBytes), c.bytes) << c.text;
        ASSERT_TRUE(or8DecodeNumber(bytes, back)) << c.text;
        if (c.back) {
            EXPECT_EQ(back, c.back) << c.text;
        }
    }
    // The range: exponents from -130 to 125, with the messages' numbers.
    std::string bytes, text;
    ASSERT_EQ(or8EncodeNumber("1e125", bytes), 0);
    ASSERT_TRUE(or8DecodeNumber(bytes, text));
    EXPECT_EQ(text, "1" + std::string(125, '0'));
    EXPECT_EQ(or8EncodeNumber("1e125", bytes), 0);
    EXPECT_EQ(or8EncodeNumber("1e126", bytes), 1202);
    EXPECT_EQ(or8EncodeNumber("-1e126", bytes), 1202);
    EXPECT_EQ(or8EncodeNumber("1e-130", bytes), 0);
    EXPECT_EQ(or8EncodeNumber("1e-131", bytes), 1201);
    for (const char* bad : {"", "-", "abc", "1e", "1.2.3", "12x"}) EXPECT_EQ(or8EncodeNumber(bad, bytes), -1) << bad;
    // 40 digits at most: the 41st rounds, and a carry grows the exponent.
    ASSERT_EQ(or8EncodeNumber(std::string(41, '9'), bytes), 0);
    std::string back;
    ASSERT_TRUE(or8DecodeNumber(bytes, back));
    EXPECT_EQ(back, "1" + std::string(41, '0'));
    // 20 base-100 digits hold 39 decimal ones when the first stands alone (an odd exponent): the 40th rounds, so
    // that no NUMBER takes more than 21 bytes.
    struct Rounded { const char* text; const char* back; };
    const Rounded rounded[] = {
        {"1.234567890123456789012345678901234567891", "1.23456789012345678901234567890123456789"},
        {"1.234567890123456789012345678901234567895", "1.2345678901234567890123456789012345679"},
        {"-9.999999999999999999999999999999999999999", "-10"},
        {"12.34567890123456789012345678901234567891", "12.34567890123456789012345678901234567891"},
    };
    for (const Rounded& r : rounded) {
        ASSERT_EQ(or8EncodeNumber(r.text, bytes), 0) << r.text;
        EXPECT_LE(bytes.size(), 21u) << r.text;
        std::string serverBytes;  // the server's codec rounds alike
        ASSERT_TRUE(dbserver::oracle::encodeNumber(r.text, serverBytes)) << r.text;
        EXPECT_EQ(hex(bytes), hex(serverBytes)) << r.text;
        ASSERT_TRUE(or8DecodeNumber(bytes, back)) << r.text;
        EXPECT_EQ(back, r.back) << r.text;
    }
    std::mt19937_64 random(56);
    for (int k = 0; k < 2000; ++k) {
        std::string digits(38 + random() % 6, '0');
        for (char& d : digits) d = static_cast<char>('0' + random() % 10);
        digits[0] = static_cast<char>('1' + random() % 9);
        std::string text = "0." + digits + "e" + std::to_string(static_cast<int>(random() % 200) - 100);
        ASSERT_EQ(or8EncodeNumber(text, bytes), 0) << text;
        ASSERT_LE(bytes.size(), 21u) << text;
    }
    for (const char* bad : {"", "\xC2\x00", "\xC2\x66"}) EXPECT_FALSE(or8DecodeNumber(bad, back)) << hex(bad);
}

}  // namespace
