// Exact decimals: the arithmetic on its own, then every dialect's NUMBER/DECIMAL/MONEY columns storing, comparing,
// ordering and summing 18- and 38-digit values without losing a digit, and refusing a value too wide.
#include "dialect_fixture.h"

#include <dbserver/exact_number.h>
#include <dbserver/text_length.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace dbserver;

std::string fmt(const std::optional<exact::Decimal>& d) { return d ? exact::format(*d) : "none"; }
exact::Decimal num(const char* s) {
    auto d = exact::parse(s);
    EXPECT_TRUE(d) << s;
    return d.value_or(exact::Decimal{});
}

TEST(ExactDecimal, ParsesAndFormatsEveryDigit) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"99999999999999.9999", "99999999999999.9999"},
        {"-99999999999999.9999", "-99999999999999.9999"},
        {"99999999999999999999999999999999999999", "99999999999999999999999999999999999999"},
        {"-0.00000000000000000000000000000000000001", "-0.00000000000000000000000000000000000001"},
        {"0", "0"},
        {"-0", "0"},
        {"0.0000", "0.0000"},
        {"  +12.50 ", "12.50"},
        {".5", "0.5"},
        {"7.", "7"},
        {"1.0e+20", "100000000000000000000"},
        {"1.5E-3", "0.0015"},
        {"12345678901234567890123456789012345678.000", "12345678901234567890123456789012345678.000"},
        {"123456789012345678901234567890123456789012345678.000", "123456789012345678901234567890123456789012345678.00"},
        // Past 38 digits (what 128 bits hold) up to the widest declared precision, 50.
        {"123456789012345678901234567890123456789", "123456789012345678901234567890123456789"},
        {"-99999999999999999999999999999999999999999999999999", "-99999999999999999999999999999999999999999999999999"},
        {"1234567890123456789012345678901234567890.1234567890", "1234567890123456789012345678901234567890.1234567890"},
        {"0.123456789012345678901234567890123456789", "0.123456789012345678901234567890123456789"},
        {"1.0e+45", "1000000000000000000000000000000000000000000000"},
        // Past 50 digits, places past the 50th are rounded off.
        {"0.123456789012345678901234567890123456789012345678905",
         "0.12345678901234567890123456789012345678901234567891"},
        // Fewer digits keep every place, to the 170th (Oracle's smallest NUMBER, 1e-130, with its 40 digits).
        {"-0.000000000000000000000000000000000000000000000000995",
         "-0.000000000000000000000000000000000000000000000000995"},
        {"1.5e-50", "0.000000000000000000000000000000000000000000000000015"},
        {"1e-130", "0." + std::string(129, '0') + "1"},
        {"-1.234567890123456789012345678901234567890e-130",
         "-0." + std::string(129, '0') + "1234567890123456789012345678901234567890"},
        {"1.5e-170", "0." + std::string(169, '0') + "2"},
        {"1e-171", "0." + std::string(170, '0')},
        // Past 50 digits below 1: rounded to the 50th significant digit.
        {"1.23456789012345678901234567890123456789012345678905e-60",
         "0." + std::string(59, '0') + "12345678901234567890123456789012345678901234567891"},
        // A whole number of more than 50 digits with zeros at its end, to 126 digits before the point.
        {"1e50", "1" + std::string(50, '0')},
        {"9.9999999999999999999999999999999999999e125", std::string(38, '9') + std::string(88, '0')},
        {"-1" + std::string(125, '0'), "-1" + std::string(125, '0')},
    };
    for (const Case& c : cases) EXPECT_EQ(fmt(exact::parse(c.in)), c.out) << c.in;
    for (const char* bad :
         {"", "-", ".", "1.2.3", "12a", "e5", "1e", "123456789012345678901234567890123456789012345678901",
          "1234567890123456789012345678901234567890123456789.01", "1e126", "-1e126", "1e999999",
          "12345678901234567890123456789012345678901234567890123e60"})
        EXPECT_FALSE(exact::parse(bad)) << bad;
}

TEST(ExactDecimal, ComparesBeyondDoublePrecision) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {
        {"99999999999999.9999", "99999999999999.9998", 1},
        {"99999999999999.9999", "100000000000000", -1},
        {"1.50", "1.5", 0},
        {"-1.5", "-1.49", -1},
        {"-0.0001", "0", -1},
        {"0.1", "-99999999999999999999999999999999999999", 1},
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345677", 1},
        {"0.00000000000000000000000000000000000002", "0.00000000000000000000000000000000000001", 1},
        // Wider than 128 bits, and one side narrow.
        {"99999999999999999999999999999999999999999999999999", "99999999999999999999999999999999999999999999999998", 1},
        {"-99999999999999999999999999999999999999999999999999", "-1", -1},
        {"123456789012345678901234567890123456789.5", "123456789012345678901234567890123456789.49", 1},
        {"100000000000000000000000000000000000000", "99999999999999999999999999999999999999.9", 1},
        {"-0.00000000000000000000000000000000000000000000000001", "0", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(exact::compare(num(c.a), num(c.b)), c.want) << c.a << " vs " << c.b;
        EXPECT_EQ(exact::compare(num(c.b), num(c.a)), -c.want) << c.b << " vs " << c.a;
    }
}

TEST(ExactDecimal, AddsSubtractsAndMultipliesExactly) {
    struct Case {
        char op;
        const char* a;
        const char* b;
        std::string want;  // "none": cannot be held
    };
    const Case cases[] = {
        {'+', "99999999999999.9999", "0.0001", "100000000000000.0000"},
        {'+', "0.1", "0.2", "0.3"},
        {'+', "-5.25", "5.25", "0.00"},
        {'+', "99999999999999999999999999999999999999", "1", "100000000000000000000000000000000000000"},
        {'+', "99999999999999999999999999999999999999999999999999", "1", "100000000000000000000000000000000000000000000000000"},
        {'+', "99999999999999999999999999999999999999999999999999", "2", "none"},  // 51 digits
        // Across the range: places to the 170th, whole numbers of zeros at their end.
        {'+', "1.5e-50", "1e-130", "none"},  // 81 digits
        {'+', "1.5e-50", "1e-40", "0." + std::string(39, '0') + "1" + std::string(9, '0') + "15"},
        {'+', "1e100", "1e100", "2" + std::string(100, '0')},
        {'-', "1e100", "1e99", "9" + std::string(99, '0')},
        {'+', "1e100", "1", "none"},
        {'*', "1e-60", "1e-60", "0." + std::string(119, '0') + "1"},
        {'*', "1e60", "-1.5e60", "-15" + std::string(119, '0')},
        {'*', "1e-100", "1e-100", "none"},  // 200 places
        {'-', "-99999999999999999999999999999999999999999999999999",
         "-99999999999999999999999999999999999999999999999999", "0"},
        {'+', "9999999999999999999999999999999999999999999999999", "-0.5",
         "9999999999999999999999999999999999999999999999998.5"},
        {'+', "1.000000000000000000000000000000000000", "10000000000000",
         "10000000000001.000000000000000000000000000000000000"},
        {'+', "1.000000000000000000000000000000000000000000000000", "10000000000000", "10000000000001"},
        {'-', "99999999999999.9999", "99999999999999.9998", "0.0001"},
        {'-', "-99999999999999.9999", "0.0001", "-100000000000000.0000"},
        {'*', "99999999999999.9999", "10000", "999999999999999999.0000"},
        {'*', "1.5", "-1.5", "-2.25"},
        {'*', "12345678901234567890", "12345678901234567890", "152415787532388367501905199875019052100"},
        {'*', "12345678901234567890123456", "12345678901234567890123456", "none"},  // 51 digits
        {'*', "-1234567890123456789012345678901234567890", "0.5", "-617283945061728394506172839450617283945.0"},
        {'*', "9999999999999999999", "9999999999999999999", "99999999999999999980000000000000000001"},
    };
    for (const Case& c : cases) {
        auto a = num(c.a), b = num(c.b);
        auto r = c.op == '+' ? exact::add(a, b) : c.op == '-' ? exact::subtract(a, b) : exact::multiply(a, b);
        EXPECT_EQ(fmt(r), c.want) << c.a << " " << c.op << " " << c.b;
    }
}

// Oracle's NUMBER: twenty base-100 digits (40 decimal digits, 39 where the leading digit stands alone in its
// pair), from 1e-130 to below 1e126. A value is rounded to them half away from zero, and so is every result.
TEST(ExactDecimal, ANumberOfAnExponentKeepsItsDigitsAndRange) {
    const exact::Rules& oracle = exact::rulesOf("oracle");
    auto kept = [&](const std::string& v) { return fmt(exact::asNumber(num(v.c_str()), oracle)); };
    const std::string forty = "1234567890123456789012345678901234567890";
    struct Case {
        std::string in, out;
    };
    const Case values[] = {
        {"1e-130", "0." + std::string(129, '0') + "1"},
        {"-1e-130", "-0." + std::string(129, '0') + "1"},
        {"9.9e-131", "0"},
        {"1.5e-50", "0." + std::string(49, '0') + "15"},
        {std::string(38, '9') + "e88", std::string(38, '9') + std::string(88, '0')},
        {"9.5e125", "95" + std::string(124, '0')},
        {std::string(40, '9') + "e86", std::string(40, '9') + std::string(86, '0')},
        {std::string(41, '9') + "e85", "none"},  // rounds to 1e126
        {"12345678901234567890123456789012345678", "12345678901234567890123456789012345678"},  // 38
        {forty.substr(0, 39), forty.substr(0, 39)},                                            // 39
        {forty, forty},                                                                        // 40, even
        {forty + "1", forty.substr(0, 39) + "00"},                                             // 41: 39 kept
        {forty + "15", forty + "00"},                                                          // 42: 40 kept
        {"-" + forty + "51", "-" + forty.substr(0, 39) + "100"},
        {"0." + forty + "5", "0." + forty.substr(0, 39) + "1"},
        {"0.0" + forty + "5", "0.0" + forty.substr(0, 39)},  // the leading digit alone in its pair: 39
        {"99999999999999.9999", "99999999999999.9999"},
        {"0", "0"},
    };
    for (const Case& c : values) EXPECT_EQ(kept(c.in), c.out) << c.in;
    // Every result is rounded so; only a magnitude from 1e126 is an overflow.
    struct Op {
        char op;
        std::string a, b, want;
    };
    const Op ops[] = {
        {'+', "1.5e-50", "1e-130", "0." + std::string(49, '0') + "15"},
        {'+', "1e-130", "1e-130", "0." + std::string(129, '0') + "2"},
        {'-', "1", "1e-50", "1"},
        {'-', "1e39", "1", std::string(39, '9')},
        {'+', "1e39", "1", "1" + std::string(38, '0') + "1"},
        {'+', "1e40", "1", "1" + std::string(40, '0')},
        {'*', "1e-60", "1e-70", "0." + std::string(129, '0') + "1"},
        {'*', "1e-60", "1e-71", "0"},
        {'*', "5e125", "2", "none"},
        {'*', "-5e125", "2", "none"},
        {'*', forty, forty, "152415787532388367504953515625666819450" + std::string(40, '0')},
        {'+', std::string(38, '9'), "1", "1" + std::string(38, '0')},
    };
    for (const Op& c : ops)
        EXPECT_EQ(fmt(exact::compute(c.op, num(c.a.c_str()), num(c.b.c_str()), oracle)), c.want)
            << c.a << " " << c.op << " " << c.b;
    // A dialect without such a number keeps every digit up to its widest, and no further.
    const exact::Rules& sybase = exact::rulesOf("sybase");
    EXPECT_EQ(fmt(exact::compute('+', num(std::string(38, '9').c_str()), num("1"), sybase)), "none");
    EXPECT_EQ(fmt(exact::compute('*', num("1e-30"), num("1e-30"), sybase)), "none");  // 60 places
    EXPECT_EQ(fmt(exact::asNumber(num("1.5e-50"), sybase)), "0." + std::string(49, '0') + "15");
}

TEST(ExactDecimal, RoundsHalfAwayFromZeroAndTruncates) {
    struct Case {
        const char* in;
        int places;
        std::string rounded;
        std::string truncated;
    };
    const Case cases[] = {
        {"99999999999999.9999", 2, "100000000000000.00", "99999999999999.99"},
        {"-2.5", 0, "-3", "-2"},
        {"2.4999", 0, "2", "2"},
        {"1234.5678", -2, "1200", "1200"},
        {"1250", -2, "1300", "1200"},
        {"0.125", 2, "0.13", "0.12"},
        {"7.5", 3, "7.5", "7.5"},
        {"99999999999999999999999999999999999999", -1, "100000000000000000000000000000000000000",
         "99999999999999999999999999999999999990"},
        {"99999999999999999999999999999999999999999999999999", -1, "100000000000000000000000000000000000000000000000000",
         "99999999999999999999999999999999999999999999999990"},
        {"1.25e-49", 50, "0." + std::string(48, '0') + "13", "0." + std::string(48, '0') + "12"},
        {"1.5e125", -125, "2" + std::string(125, '0'), "1" + std::string(125, '0')},
        {"9.5e125", -125, "none", "9" + std::string(125, '0')},
        {"-1.5e-128", 128, "-0." + std::string(127, '0') + "2", "-0." + std::string(127, '0') + "1"},
        {"-1234567890123456789012345678901234567890.55", 1, "-1234567890123456789012345678901234567890.6",
         "-1234567890123456789012345678901234567890.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fmt(exact::round(num(c.in), c.places)), c.rounded) << c.in << " " << c.places;
        EXPECT_EQ(fmt(exact::round(num(c.in), c.places, true)), c.truncated) << c.in << " " << c.places;
    }
}

TEST(ExactDecimal, FitsCountsTheDigitsBeforeThePoint) {
    EXPECT_TRUE(exact::fits(num("99999999999999.9999"), 18, 4));
    EXPECT_FALSE(exact::fits(num("100000000000000"), 18, 4));
    EXPECT_FALSE(exact::fits(num("-123456789012345.5"), 18, 4));
    EXPECT_TRUE(exact::fits(num("-0.99"), 2, 2));
    EXPECT_FALSE(exact::fits(num("1"), 2, 2));
    EXPECT_TRUE(exact::fits(num("99999999999999999999999999999999999999"), 38, 0));
    EXPECT_TRUE(exact::fits(num("123456"), 0, 0));  // no precision declared: any number
    EXPECT_TRUE(exact::fits(num("99999999999999999999999999999999999999999999999999"), 50, 0));
    EXPECT_FALSE(exact::fits(num("99999999999999999999999999999999999999999999999999"), 49, 0));
    EXPECT_TRUE(exact::fits(num("-1234567890123456789012345678901234567890.1234567890"), 50, 10));
    EXPECT_FALSE(exact::fits(num("-1234567890123456789012345678901234567890.1234567890"), 50, 11));
}

TEST(ExactDecimal, MarksOnlyExactColumnsAndShowsTheirTypesAsWritten) {
    std::string sql = exact::markExactColumns(
        "CREATE TABLE t (id INTEGER, a NUMBER(18,4) NOT NULL, \"b c\" DECIMAL, d DOUBLE PRECISION, e MONEY, "
        "f FLOAT, CHECK (id > 0))",
        "oracle");
    EXPECT_NE(sql.find("a NUMBER ZV_EXACT_TEXT(18,4) COLLATE zv_number CHECK (zv_fits(\"a\", 18, 4)) NOT NULL"),
              std::string::npos)
        << sql;
    EXPECT_NE(sql.find("\"b c\" DECIMAL ZV_EXACT_TEXT COLLATE zv_number CHECK (zv_fits(\"b c\", 0, 0))"),
              std::string::npos)
        << sql;
    EXPECT_NE(sql.find("e MONEY ZV_EXACT_TEXT COLLATE zv_number CHECK (zv_fits(\"e\", 19, 4))"), std::string::npos)
        << sql;
    EXPECT_NE(sql.find("d DOUBLE PRECISION,"), std::string::npos) << sql;
    EXPECT_NE(sql.find("f FLOAT,"), std::string::npos) << sql;
    EXPECT_EQ(exact::markExactColumns("SELECT a NUMBER FROM t", "oracle"), "SELECT a NUMBER FROM t");
    // A DECIMAL of no declared precision takes the dialect's.
    EXPECT_NE(exact::markExactColumns("create table t (d decimal)", "sybase").find("zv_fits(\"d\", 18, 0)"),
              std::string::npos);
    EXPECT_EQ(exact::exactDeclType("NUMBER ZV_EXACT_TEXT(18,4)"), "NUMBER(18,4)");
    EXPECT_EQ(exact::exactDeclType("VARCHAR(10)"), "VARCHAR(10)");
}

// ---------------------------------------------------------------------------------------------- every dialect

// The engine's form of a statement's arithmetic: by the engine's precedence, compared and sorted results in the
// numeric collation, select-list items under the engine's name for them; definitions and window functions as
// written.
TEST(ExactArithmetic, RewritesByTheEnginesPrecedence) {
    struct Case {
        const char* sql;
        const char* engine;
    };
    const Case cases[] = {
        {"SELECT a + b * c FROM t", "SELECT zv_add(a, zv_mul(b, c)) AS \"a + b * c\" FROM t"},
        {"SELECT a || b + c FROM t", "SELECT zv_add(concat(a, b), c) AS \"a || b + c\" FROM t"},
        {"SELECT -a, -1, a % 2, x FROM t", "SELECT zv_neg(a) AS \"-a\", -1, a % 2, x FROM t"},
        {"SELECT (a - b) * -0.5 total FROM t", "SELECT zv_mul((zv_sub(a, b)), '-0.5') total FROM t"},
        {"UPDATE t SET a = a - 1.5 WHERE a * 2 > 3",
         "UPDATE t SET a = zv_sub(a, '1.5') WHERE CAST(zv_mul(a, 2) AS TEXT) COLLATE zv_number > 3"},
        {"SELECT a FROM t ORDER BY a * b DESC",
         "SELECT a FROM t ORDER BY CAST(zv_mul(a, b) AS TEXT) COLLATE zv_number DESC"},
        {"SELECT f(a + 1) AS x FROM t", "SELECT f(zv_add(a, 1)) AS x FROM t"},
        {"SELECT CASE WHEN a + 1 > 2 THEN b * 2 END FROM t",
         "SELECT CASE WHEN CAST(zv_add(a, 1) AS TEXT) COLLATE zv_number > 2 THEN zv_mul(b, 2) END AS \"CASE WHEN a + "
         "1 > 2 THEN b * 2 END\" FROM t"},
        {"INSERT INTO t (a) VALUES (?1 * 2)", "INSERT INTO t (a) VALUES (zv_mul(?1, 2))"},
        {"SELECT count(*) FROM t", "SELECT count(*) FROM t"},
        {"CREATE VIEW v AS SELECT a + 1 FROM t", "CREATE VIEW v AS SELECT a + 1 FROM t"},
        {"SELECT sum(a) OVER (ORDER BY b) + 1 FROM t", "SELECT sum(a) OVER (ORDER BY b) + 1 FROM t"},
    };
    for (const Case& c : cases) EXPECT_EQ(exact::markExactColumns(c.sql, "oracle"), c.engine) << c.sql;
    // Oracle's division does not cut a quotient of integers; the other dialects' integer division stays.
    EXPECT_EQ(exact::markExactColumns("SELECT a / 2 FROM t WHERE b / c > 1", "oracle"),
              "SELECT zv_div(a, 2) AS \"a / 2\" FROM t WHERE CAST(zv_div(b, c) AS TEXT) COLLATE zv_number > 1");
    EXPECT_EQ(exact::markExactColumns("select a / 2 from t", "sybase"), "select a / 2 from t");
    // The exact result columns of the first select list.
    std::vector<int> items;
    exact::markExactColumns("SELECT a * 2, b, SUM(c), -d AS e FROM (SELECT a + 1 AS a FROM t)", "oracle", &items);
    EXPECT_EQ(items, (std::vector<int>{0, 2, 3}));
    // Nesting past any statement's, and a chain of thousands of ||, are read without running out of stack.
    std::string deep = "SELECT " + std::string(5000, '(') + "a + 1" + std::string(5000, ')') + " FROM t";
    EXPECT_EQ(exact::markExactColumns(deep, "oracle"), deep);
    std::string chain = "SELECT a";
    for (int i = 0; i < 20000; ++i) chain += " || a";
    EXPECT_NE(exact::markExactColumns(chain + " + 1", "oracle").find("zv_add("), std::string::npos);
    // Long chains of each operator are rewritten whole, the first operator innermost.
    std::string sum = "SELECT a", product = "SELECT b", expected = "SELECT ", expectedProduct = "SELECT ";
    for (int i = 0; i < 20000; ++i) sum += " + a", product += i % 2 ? " * b" : " % b";
    for (int i = 0; i < 20000; ++i) expected += "zv_add(";
    expected += "a";
    for (int i = 0; i < 20000; ++i) expected += ", a)";
    const std::string rewritten = exact::markExactColumns(sum + " FROM t", "oracle");
    EXPECT_EQ(rewritten.substr(0, expected.size()), expected);
    EXPECT_EQ(rewritten.substr(expected.size(), 4), " AS ");
    for (int i = 0; i < 10000; ++i) expectedProduct += "zv_mul(";
    expectedProduct += "b";
    for (int i = 0; i < 10000; ++i) expectedProduct += " % b, b)";
    EXPECT_EQ(exact::markExactColumns(product + " FROM t", "oracle").substr(0, expectedProduct.size()),
              expectedProduct);
}

// A dialect's rules are data it registers; the shared code raises a kind of fault in neutral words, and only the
// dialect's own table turns a kind into its number and text. A dialect's text is never taken for a fault.
TEST(ExactRules, EachDialectRegistersItsRulesAndWordsItsFaults) {
    EXPECT_EQ(exact::rulesOf("progress").widestDigits, 50);
    EXPECT_EQ(exact::rulesOf("oracle").widestDigits, 38);
    EXPECT_EQ(exact::rulesOf("sybase").decimalPrecision, 18);
    EXPECT_TRUE(exact::rulesOf("ingres").cutsToScale);
    EXPECT_FALSE(exact::rulesOf("sqlbase").cutsToScale);
    EXPECT_EQ(exact::rulesOf("no such dialect").widestDigits, 38);  // the defaults
    EXPECT_EQ(exact::rulesOf("no such dialect").words(exact::Fault::columnOverflow).code, 0);
    for (int i = 0; i < exact::kFaultKinds; ++i) {
        auto f = static_cast<exact::Fault>(i);
        EXPECT_EQ(exact::faultIn(exact::faultText(f)), f) << i;
    }
    const exact::Rules& oracle = exact::rulesOf("oracle");
    const exact::FaultWords* w = exact::faultWords(oracle, exact::faultText(exact::Fault::divisorZero));
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->code, 1476);
    EXPECT_EQ(exact::faultWords(exact::rulesOf("sybase"), exact::faultText(exact::Fault::divisorZero)), nullptr);
    EXPECT_EQ(exact::faultWords(exact::rulesOf("progress"), exact::faultText(exact::Fault::columnOverflow)), nullptr);
    // Words of a dialect, or any other text, raise nothing.
    EXPECT_FALSE(exact::faultIn(oracle.words(exact::Fault::columnOverflow).text));
    EXPECT_FALSE(exact::faultIn("SYB-3606: Arithmetic overflow occurred."));
    EXPECT_FALSE(exact::faultIn(""));
}

struct DialectCase {
    const char* dialect;
    const char* createTable;  // t(id, a: 18,4, b: 38,0, f: a double)
    const char* declared;     // the type of a as the dialect describes it
    int overflowCode;         // the dialect's error for a value too wide
    int notNumberCode;        // and for text that is not a number
    const char* ownRounding;  // the dialect's own rounding function of a to 3 places, and its result
    const char* ownRounded;
};

const DialectCase kDialects[] = {
    {"oracle", "CREATE TABLE t (id INTEGER, a NUMBER(18,4), b NUMBER(38), f FLOAT)", "NUMBER(18,4)", 1438, 1722,
     "SELECT TRUNC(a, 3) FROM t", "99999999999999.994"},
    {"sybase", "create table t (id int, a decimal(18,4) null, b numeric(38,0) null, f float null)", "decimal(18,4)",
     3606, 249, "select round(a, 3) from t", "99999999999999.995"},
    {"ingres", "create table t (id integer, a decimal(18,4), b decimal(38,0), f float8)", "decimal(18,4)",
     -39100, -39100, "select round(a, 3) from t", "99999999999999.995"},
    {"sqlbase", "CREATE TABLE T (ID INTEGER, A DECIMAL(18,4), B DECIMAL(38,0), F DOUBLE PRECISION)", "DECIMAL(18,4)",
     1200, 1200, "SELECT @ROUND(A, 3) FROM T", "99999999999999.995"},
    {"progress", "create table t (id integer, a decimal(18,4), b decimal(38,0), f float)", "decimal(18,4)",
     1423, 1423, "select round(a, 3) from t", "99999999999999.995"},
};

void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.dialect; }

// PROGRESS has no floating column: a FLOAT column is a DECIMAL(20,10), which keeps a double at ten places as exact
// text. Every other dialect keeps a double as one.
bool keepsDoubles(const std::string& dialect) { return dialect != "progress"; }

// What the dialect's FLOAT column `v` holds once `d` was stored or computed there: the double itself, or on
// PROGRESS exact text of `d` brought to ten places.
void expectFloatColumn(const std::string& dialect, const Value& v, double d, const std::string& what) {
    if (keepsDoubles(dialect)) {
        EXPECT_EQ(v.kind, Value::real) << what;
        EXPECT_EQ(v.r, d) << what;
        return;
    }
    char tenPlaces[64];
    std::snprintf(tenPlaces, sizeof tenPlaces, "%.10f", d);
    EXPECT_EQ(v.kind, Value::text) << what;
    EXPECT_EQ(std::strtod(v.s.c_str(), nullptr), std::strtod(tenPlaces, nullptr)) << what << ": stored " << v.s;
}

class ExactColumns : public DialectFixture, public ::testing::WithParamInterface<DialectCase> {
protected:
    void SetUp() override {
        Open(GetParam().dialect, {{"SCOTT", "tiger", true}});
        if (HasFatalFailure()) return;
        run(GetParam().createTable);
    }
    // Inserts one row with its values bound as parameters; the error code (0 when stored).
    int insert(int id, const Value& a, const Value& b) {
        ServerError err;
        auto c = session->prepare("INSERT INTO t (id, a, b) VALUES (?, ?, ?)");
        if (!c->bind(1, Value::ofInt(id), err) || !c->bind(2, a, err) || !c->bind(3, b, err) || !c->execute(err))
            return err.code;
        return 0;
    }
};

TEST_P(ExactColumns, StoreCompareOrderAndSumEveryDigit) {
    const char* amounts[] = {"99999999999999.9999", "-99999999999999.9999", "0", "0.0001", "12345678901234.5678",
                             "99999999999999.9998"};
    const char* wide[] = {"99999999999999999999999999999999999999", "-99999999999999999999999999999999999999", "0",
                          "1", "12345678901234567890123456789012345678", "99999999999999999999999999999999999998"};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(insert(i, Value::ofText(amounts[i]), Value::ofText(wide[i])), 0) << i;
    ASSERT_EQ(insert(6, Value::ofReal(1.5), Value::ofInt(-7)), 0);
    ASSERT_EQ(insert(7, Value::ofNull(), Value::ofNull()), 0);

    EXPECT_EQ(rows("SELECT a, b FROM t WHERE id < 2 ORDER BY id"),
              "99999999999999.9999,99999999999999999999999999999999999999|"
              "-99999999999999.9999,-99999999999999999999999999999999999999");
    EXPECT_EQ(rows("SELECT id FROM t WHERE a IS NOT NULL ORDER BY a"), "1|2|3|6|4|5|0");
    EXPECT_EQ(rows("SELECT id FROM t WHERE b IS NOT NULL ORDER BY b DESC"), "0|5|4|3|2|6|1");
    EXPECT_EQ(rows("SELECT id FROM t WHERE a > 99999999999999.9998"), "0");
    EXPECT_EQ(rows("SELECT id FROM t WHERE a = 1.5"), "6");
    EXPECT_EQ(rows("SELECT id FROM t WHERE b = 12345678901234567890123456789012345678"), "4");
    EXPECT_EQ(rows("SELECT id FROM t WHERE a < 0"), "1");
    EXPECT_EQ(rows("SELECT SUM(a) FROM t WHERE id IN (0, 3)"), "100000000000000.0000");
    EXPECT_EQ(rows("SELECT SUM(a) FROM t"), "112345678901236.0677");
    EXPECT_EQ(rows("SELECT MAX(a) FROM t"), "99999999999999.9999");
    EXPECT_EQ(rows("SELECT MIN(b) FROM t"), "-99999999999999999999999999999999999999");

    ServerError err;
    auto c = session->prepare("SELECT a, f FROM t");
    ASSERT_TRUE(c->execute(err)) << err.text;
    EXPECT_EQ(c->columnDeclType(0), GetParam().declared);
}

TEST_P(ExactColumns, AValueTooWideIsRefusedWithTheDialectsError) {
    EXPECT_EQ(insert(1, Value::ofText("100000000000000"), Value::ofNull()), GetParam().overflowCode);
    EXPECT_EQ(insert(2, Value::ofText("-123456789012345.5"), Value::ofNull()), GetParam().overflowCode);
    EXPECT_EQ(insert(3, Value::ofReal(1e20), Value::ofNull()), GetParam().overflowCode);
    EXPECT_EQ(insert(4, Value::ofNull(), Value::ofText("100000000000000000000000000000000000000")),
              GetParam().overflowCode);
    EXPECT_EQ(insert(6, Value::ofText("12x"), Value::ofNull()), GetParam().notNumberCode);
    EXPECT_EQ(insert(5, Value::ofText("99999999999999.9999"), Value::ofNull()), 0);
    EXPECT_NE(rows("UPDATE t SET a = 100000000000000 WHERE id = 5").rfind("ERR", 0), std::string::npos);
    EXPECT_EQ(rows("SELECT id, a FROM t"), "5,99999999999999.9999");
}

TEST_P(ExactColumns, RoundingKeepsEveryDigitAndDoublesStayDoubles) {
    ASSERT_EQ(insert(1, Value::ofText("99999999999999.9949"), Value::ofText("12345678901234567890123456789012345678")),
              0);
    EXPECT_EQ(rows("SELECT ROUND(a, 2) FROM t"), "99999999999999.99");
    EXPECT_EQ(rows("SELECT ROUND(a, 3) FROM t"), "99999999999999.995");
    EXPECT_EQ(rows("SELECT ROUND(b, -30) FROM t"), "12345679000000000000000000000000000000");
    EXPECT_EQ(rows(GetParam().ownRounding), GetParam().ownRounded);
    ServerError err;
    auto c = session->prepare("UPDATE t SET f = ?");
    ASSERT_TRUE(c->bind(1, Value::ofReal(0.1), err) && c->execute(err)) << err.text;
    auto q = session->prepare("SELECT f FROM t");
    ASSERT_TRUE(q->execute(err) && q->fetch(err)) << err.text;
    expectFloatColumn(GetParam().dialect, q->column(0), 0.1, "f");
}

// +, - and * of decimal values keep every digit and the scale SQL gives them: a sum the larger of its operands',
// a product theirs added. Integers stay integers and doubles doubles.
TEST_P(ExactColumns, ArithmeticKeepsEveryDigit) {
    ASSERT_EQ(insert(1, Value::ofText("99999999999999.9999"), Value::ofText("12345678901234567890123456789012345678")),
              0);
    ASSERT_EQ(insert(2, Value::ofText("-0.0001"), Value::ofText("-1")), 0);
    run("UPDATE t SET f = 0.1");
    struct Case {
        const char* sql;
        const char* expected;
    };
    const Case cases[] = {
        {"SELECT a + 0.0001 FROM t WHERE id = 1", "100000000000000.0000"},
        {"SELECT a - a FROM t WHERE id = 1", "0.0000"},
        {"SELECT -a FROM t WHERE id = 1", "-99999999999999.9999"},
        {"SELECT a * 2 FROM t WHERE id = 1", "199999999999999.9998"},
        {"SELECT a * a FROM t WHERE id = 1", "9999999999999999980000000000.00000001"},
        {"SELECT a * 0.5 FROM t WHERE id = 1", "49999999999999.99995"},
        {"SELECT a + 1.5 * 2 FROM t WHERE id = 1", "100000000000002.9999"},
        {"SELECT (a + 1) * -1 FROM t WHERE id = 1", "-100000000000000.9999"},
        {"SELECT a - -a FROM t WHERE id = 2", "-0.0002"},
        {"SELECT b + 1 FROM t WHERE id = 1", "12345678901234567890123456789012345679"},
        {"SELECT b - b - 1 FROM t WHERE id = 1", "-1"},
        {"SELECT a + b FROM t WHERE id = 2", "-1.0001"},
        {"SELECT id FROM t WHERE a * 2 > 199999999999999.9997", "1"},
        {"SELECT id FROM t WHERE a * 2 < 199999999999999.9998", "2"},
        {"SELECT id FROM t WHERE a + 0 = 99999999999999.9999", "1"},
        {"SELECT id FROM t WHERE a - 1 BETWEEN -2 AND 0", "2"},
        {"SELECT id FROM t ORDER BY a * -1", "1|2"},
        {"SELECT SUM(a * 2) FROM t", "199999999999999.9996"},
        {"SELECT ROUND(a * 3, 3) FROM t WHERE id = 1", "300000000000000.000"},
        {"SELECT id + 1, id * 3 - 4 FROM t WHERE id = 2", "3,2"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
    // Over the dialect's widest digits (PROGRESS 50, the others 38): its overflow error, never a rounded double;
    // Oracle's NUMBER keeps 39 or 40 digits, and rounds a result to them.
    const bool progress = std::string(GetParam().dialect) == "progress";
    const bool oracle = std::string(GetParam().dialect) == "oracle";
    const std::string sums[] = {rows("SELECT b * 10 FROM t WHERE id = 1"),
                                rows("SELECT b + 90000000000000000000000000000000000000 FROM t WHERE id = 1"),
                                rows("SELECT -b - 90000000000000000000000000000000000000 FROM t WHERE id = 1")};
    if (progress || oracle) {
        EXPECT_EQ(sums[0], "123456789012345678901234567890123456780");
        EXPECT_EQ(sums[1], "102345678901234567890123456789012345678");
        EXPECT_EQ(sums[2], "-102345678901234567890123456789012345678");
    } else {
        for (const std::string& r : sums) EXPECT_EQ(r.rfind("ERR", 0), 0u) << r;
    }
    if (oracle) {  // 75 digits before the point: an odd count, so 39 digits are kept
        EXPECT_EQ(rows("SELECT b * b FROM t WHERE id = 1"),
                  "152415787532388367504953515625666819428" + std::string(36, '0'));
    } else {
        EXPECT_EQ(rows("SELECT b * b FROM t WHERE id = 1").rfind("ERR", 0), 0u);
    }
    // A double stays a double (PROGRESS's FLOAT is exact: its product too); an integer an integer; the expression
    // keeps its name.
    ServerError err;
    auto c = session->prepare("SELECT f * 3, id + 1, a + 1 FROM t WHERE id = 1");
    ASSERT_TRUE(c->execute(err) && c->fetch(err)) << err.text;
    if (keepsDoubles(GetParam().dialect)) {
        EXPECT_EQ(c->column(0).kind, Value::real);
        EXPECT_EQ(c->column(0).r, 0.1 * 3);
    } else {
        EXPECT_EQ(c->column(0).asText(), "0.3");
    }
    EXPECT_EQ(c->column(1).kind, Value::integer);
    EXPECT_EQ(c->columnName(2), "a + 1");
    // A stored result is exact too, and one too wide for its column refused.
    EXPECT_EQ(rows("UPDATE t SET a = a - 0.0001 * 2 WHERE id = 1"), "");
    EXPECT_EQ(rows("SELECT a FROM t WHERE id = 1"), "99999999999999.9997");
    EXPECT_EQ(rows("UPDATE t SET a = a + 1 WHERE id = 1"), "ERR " + std::to_string(GetParam().overflowCode));
}

// A value of more places than its column's scale is stored as the server would: rounded half away from zero,
// or (OpenIngres) cut; never kept with places a client reads back differently.
TEST_P(ExactColumns, AValueIsStoredAtItsColumnsScale) {
    bool cut = std::string(GetParam().dialect) == "ingres";
    struct Case {
        Value a, b;
        const char* rounded;  // a,b as stored by a dialect that rounds
        const char* cutDown;  // and by one that cuts
    };
    const Case cases[] = {
        {Value::ofText("1.23456"), Value::ofText("1.5"), "1.2346,2", "1.2345,1"},
        {Value::ofText("-1.23455"), Value::ofText("-2.5"), "-1.2346,-3", "-1.2345,-2"},
        {Value::ofText("0.00005"), Value::ofText("0.4"), "0.0001,0", "0.0000,0"},
        {Value::ofReal(2.71828), Value::ofReal(-0.5), "2.7183,-1", "2.7182,0"},
        {Value::ofText("12345678901234.56785"), Value::ofText("9999999999999999999999999999999999999.5"),
         "12345678901234.5679,10000000000000000000000000000000000000",
         "12345678901234.5678,9999999999999999999999999999999999999"},
        {Value::ofText("1.2"), Value::ofText("7"), "1.2,7", "1.2,7"},
    };
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        ASSERT_EQ(insert(id, c.a, c.b), 0) << id;
        EXPECT_EQ(rows("SELECT a, b FROM t WHERE id = " + std::to_string(id)), cut ? c.cutDown : c.rounded) << id;
    }
    // Updates too, by a parameter and by an expression.
    ServerError err;
    auto u = session->prepare("UPDATE t SET a = ? WHERE id = 1");
    ASSERT_TRUE(u->bind(1, Value::ofText("-7.77777"), err) && u->execute(err)) << err.text;
    EXPECT_EQ(u->rowCount(), 1);
    EXPECT_EQ(rows("SELECT a FROM t WHERE id = 1"), cut ? "-7.7777" : "-7.7778");
    EXPECT_EQ(rows("UPDATE t SET a = a * 0.5 WHERE id = 6"), "");
    EXPECT_EQ(rows("SELECT a FROM t WHERE id = 6"), "0.60");
    EXPECT_EQ(rows("UPDATE t SET a = a / 3 WHERE id = 6"), "");
    EXPECT_EQ(rows("SELECT a FROM t WHERE id = 6"), "0.2");
    // Rounding up past the precision is the overflow error, and the row stays as it was.
    int over = insert(9, Value::ofText("99999999999999.99995"), Value::ofNull());
    if (cut) {
        EXPECT_EQ(over, 0);
        EXPECT_EQ(rows("SELECT a FROM t WHERE id = 9"), "99999999999999.9999");
    } else {
        EXPECT_EQ(over, GetParam().overflowCode);
        EXPECT_EQ(rows("SELECT COUNT(*) FROM t WHERE id = 9"), "0");
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, ExactColumns, ::testing::ValuesIn(kDialects),
                         [](const auto& info) { return std::string(info.param.dialect); });

// Each dialect's widest decimal (the precision its clients' type information declares) holds every value of that
// many digits at both ends of its scale, negative too; one digit more is its overflow error. PROGRESS's 50 digits
// are past what 128 bits hold, and so is its arithmetic.
struct WidestCase {
    const char* dialect;
    const char* type;  // "%d,%d" for the precision and scale
    int digits;
    int overflowCode;
};
const WidestCase kWidest[] = {
    {"oracle", "NUMBER(%d,%d)", 38, 1438},    {"sybase", "numeric(%d,%d)", 38, 3606},
    {"ingres", "decimal(%d,%d)", 31, -39100}, {"sqlbase", "DECIMAL(%d,%d)", 15, 1200},
    {"progress", "decimal(%d,%d)", 50, 1423},
};

class WidestDecimals : public DialectFixture, public ::testing::WithParamInterface<WidestCase> {
protected:
    void SetUp() override { Open(GetParam().dialect, {{"SCOTT", "tiger", true}}); }
    std::string type(int precision, int scale) const {
        char buf[64];
        std::snprintf(buf, sizeof buf, GetParam().type, precision, scale);
        return buf;
    }
};

TEST_P(WidestDecimals, KeepEveryDigitAtEachScale) {
    const int n = GetParam().digits;
    const std::string digits = std::string("12345678901234567890123456789012345678901234567890").substr(0, n);
    const std::string nines(n, '9');
    int table = 0;
    for (int scale : {0, n / 2, n}) {
        std::string name = "w" + std::to_string(++table);
        run("CREATE TABLE " + name + " (id INTEGER, v " + type(n, scale) + ")");
        auto at = [&](const std::string& d) {
            return scale == 0 ? d : scale == n ? "0." + d : d.substr(0, n - scale) + "." + d.substr(n - scale);
        };
        const std::string values[] = {at(nines), "-" + at(nines), at(digits), "-" + at(digits)};
        ServerError err;
        int id = 0;
        for (const std::string& v : values) {
            auto c = session->prepare("INSERT INTO " + name + " (id, v) VALUES (?, ?)");
            ASSERT_TRUE(c->bind(1, Value::ofInt(++id), err) && c->bind(2, Value::ofText(v), err) && c->execute(err))
                << v << ": " << err.text;
        }
        EXPECT_EQ(rows("SELECT v FROM " + name + " ORDER BY id"),
                  values[0] + "|" + values[1] + "|" + values[2] + "|" + values[3]);
        EXPECT_EQ(rows("SELECT id FROM " + name + " ORDER BY v"), "2|4|3|1");
        EXPECT_EQ(rows("SELECT id FROM " + name + " WHERE v = " + values[2]), "3");
        // One digit more before the point is too wide.
        std::string wider = scale == n ? "1" + std::string(".") + nines : "1" + at(nines);
        auto c = session->prepare("INSERT INTO " + name + " (id, v) VALUES (9, ?)");
        ASSERT_TRUE(c->bind(1, Value::ofText(wider), err));
        EXPECT_FALSE(c->execute(err)) << wider;
        EXPECT_EQ(err.code, GetParam().overflowCode) << err.text;
    }
    // Arithmetic reaches the same width, and (where the dialect's arithmetic stops there) no further.
    EXPECT_EQ(rows("SELECT v - 1 FROM w1 WHERE id = 1"), nines.substr(1) + "8");
    EXPECT_EQ(rows("SELECT -v - v FROM w1 WHERE id = 3").size(), static_cast<std::size_t>(n + 1));
    if (std::string(GetParam().dialect) == "oracle") {
        EXPECT_EQ(rows("SELECT v + 1 FROM w1 WHERE id = 1"), "1" + std::string(38, '0'));  // NUMBER keeps 39 digits
    } else if (n >= 38) {
        EXPECT_EQ(rows("SELECT v + 1 FROM w1 WHERE id = 1").rfind("ERR", 0), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, WidestDecimals, ::testing::ValuesIn(kWidest),
                         [](const auto& info) { return std::string(info.param.dialect); });

// ---------------------------------------------------------------------------------------------- lengths

struct LengthCase {
    const char* dialect;
    const char* createTable;  // t(id, s: 5 characters, b: 4 bytes or NULL, l: a long type or NULL)
    int tooLongCode;          // the dialect's error for a value longer than its column
};

const LengthCase kLengths[] = {
    {"oracle", "CREATE TABLE t (id INTEGER, s VARCHAR2(5), b RAW(4), l CLOB)", 1401},
    {"sybase", "create table t (id int, s varchar(5) null, b varbinary(4) null, l text null)", 8152},
    {"ingres", "create table t (id integer, s character varying(5), b byte varying(4), l long varchar)", -39100},
    {"sqlbase", "CREATE TABLE T (ID INTEGER, S CHAR(5), B VARBINARY(4), L LONG VARCHAR)", 1508},
    {"progress", "create table t (id integer, s character(5), b integer, l integer)", 1483},
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.dialect; }

class ColumnLengths : public DialectFixture, public ::testing::WithParamInterface<LengthCase> {
protected:
    void SetUp() override {
        Open(GetParam().dialect, {{"SCOTT", "tiger", true}});
        if (HasFatalFailure()) return;
        run(GetParam().createTable);
        progress = std::string(GetParam().dialect) == "progress";
    }
    // Stores one value into column `column` of a new row, or sets it on row `id` when update; the error code.
    int store(const char* column, int id, const Value& v, bool update = false) {
        ServerError err;
        std::string sql = update ? std::string("UPDATE t SET ") + column + " = ? WHERE id = ?"
                                 : std::string("INSERT INTO t (") + column + ", id) VALUES (?, ?)";
        auto c = session->prepare(sql);
        if (!c->bind(1, v, err) || !c->bind(2, Value::ofInt(id), err) || !c->execute(err)) return err.code;
        return 0;
    }
    // Inserts one value into column s of table `table`; the error code (0 when stored).
    int store(const char* table, const std::string& value) {
        ServerError err;
        auto c = session->prepare(std::string("insert into ") + table + " (s) values (?)");
        if (!c->bind(1, Value::ofText(value), err) || !c->execute(err)) return err.code;
        return 0;
    }
    bool progress = false;
};

TEST_P(ColumnLengths, AValueLongerThanItsColumnIsRefusedWithTheDialectsError) {
    int code = GetParam().tooLongCode;
    EXPECT_EQ(store("s", 1, Value::ofText("abcdef")), code);
    EXPECT_EQ(store("s", 1, Value::ofText("\xc3\xa9t\xc3\xa9s!")), 0);  // five characters in seven bytes
    EXPECT_EQ(store("s", 2, Value::ofText("")), 0);
    EXPECT_EQ(store("s", 2, Value::ofText("abcdefgh"), true), code);
    EXPECT_EQ(store("s", 3, Value::ofInt(123456)), code);
    EXPECT_EQ(store("s", 3, Value::ofNull()), 0);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM t"), "3");
    EXPECT_EQ(rows("SELECT id FROM t WHERE s IS NOT NULL ORDER BY id"), "1|2");
    if (progress) return;  // no binary or long types
    EXPECT_EQ(store("b", 4, Value::ofBlob(std::string("\x00\x01\xff\x02\x03", 5))), code);
    EXPECT_EQ(store("b", 4, Value::ofBlob(std::string("\x00\x01\xff\x02", 4))), 0);
    EXPECT_EQ(store("b", 4, Value::ofBlob(std::string(5, '\x7f')), true), code);
    EXPECT_EQ(store("l", 5, Value::ofText(std::string(100000, 'x'))), 0);  // a long type has no such limit
    EXPECT_EQ(rows("SELECT LENGTH(l) FROM t WHERE id = 5"), "100000");
}

TEST(ColumnLengthMarks, OnlyTypesOfADeclaredLengthAreChecked) {
    std::string sql = exact::markExactColumns(
        "CREATE TABLE t (a VARCHAR2(10) NOT NULL, \"b c\" CHAR (3), d CLOB, e LONG VARCHAR, f RAW(2), g TEXT, "
        "h CHARACTER VARYING(8), i VARCHAR2(10 BYTE))",
        "oracle");
    EXPECT_NE(sql.find("a VARCHAR2(10) CHECK (zv_fits_length(\"a\", 10)) NOT NULL"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\"b c\" CHAR (3) CHECK (zv_fits_length(\"b c\", 3))"), std::string::npos) << sql;
    EXPECT_NE(sql.find("f RAW(2) CHECK (zv_fits_length(\"f\", 2))"), std::string::npos) << sql;
    EXPECT_NE(sql.find("h CHARACTER VARYING(8) CHECK (zv_fits_length(\"h\", 8))"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("zv_fits_length(\"d\""), std::string::npos) << sql;
    EXPECT_EQ(sql.find("zv_fits_length(\"e\""), std::string::npos) << sql;
    EXPECT_NE(sql.find("g TEXT CHECK (zv_fits_length(\"g\", 4000))"), std::string::npos) << sql;
    EXPECT_EQ(sql.find("zv_fits_length(\"i\""), std::string::npos) << sql;  // a length in bytes is not checked
    // PROGRESS: CHARACTER of no length holds 255, and no declaration holds more than the clients read
    std::string pro = exact::markExactColumns("create table p (a character, b character(102400), c varchar(7))",
                                              "progress");
    EXPECT_NE(pro.find("zv_fits_length(\"a\", 255)"), std::string::npos) << pro;
    EXPECT_NE(pro.find("zv_fits_length(\"b\", 32767)"), std::string::npos) << pro;
    EXPECT_NE(pro.find("zv_fits_length(\"c\", 7)"), std::string::npos) << pro;
}

// A type declared without a length takes the length the dialect gives it (and describes); a long type none.
TEST(ColumnLengthMarks, ATypeWithoutALengthTakesTheDialects) {
    struct Case {
        const char* dialect;
        const char* type;
        int length;  // 0: no check
    };
    const Case cases[] = {
        {"oracle", "VARCHAR2", 4000},
        {"oracle", "CHAR", 1},
        {"oracle", "RAW", 2000},
        {"oracle", "CLOB", 0},
        {"oracle", "LONG", 0},
        {"sybase", "varchar", 1},
        {"sybase", "char", 1},
        {"sybase", "varbinary", 1},
        {"sybase", "nvarchar", 1},
        {"sybase", "text", 0},
        {"sybase", "image", 0},
        {"ingres", "varchar", 1},
        {"ingres", "c", 1},
        {"ingres", "byte varying", 1},
        {"ingres", "text", 0},
        {"ingres", "long varchar", 0},
        {"sqlbase", "VARCHAR", 254},
        {"sqlbase", "CHAR", 1},
        {"sqlbase", "VARBINARY", 254},
        {"sqlbase", "LONG VARCHAR", 0},
        {"progress", "character", 255},
        {"progress", "varchar", 255},
    };
    for (const Case& c : cases) {
        std::string sql = exact::markExactColumns(std::string("create table t (v ") + c.type + " not null)", c.dialect);
        std::string check = "CHECK (zv_fits_length(\"v\", " + std::to_string(c.length) + "))";
        if (c.length)
            EXPECT_NE(sql.find(std::string(c.type) + " " + check + " not null"), std::string::npos)
                << c.dialect << ": " << sql;
        else
            EXPECT_EQ(sql.find("zv_fits_length"), std::string::npos) << c.dialect << ": " << sql;
    }
}

// A value longer than the default length is refused, as one longer than a declared length is.
TEST_P(ColumnLengths, AValueLongerThanTheDefaultLengthIsRefused) {
    struct Default {
        const char* dialect;
        const char* type;
        int length;
    };
    const Default defaults[] = {{"oracle", "VARCHAR2", 4000},
                                {"sybase", "varchar", 1},
                                {"ingres", "varchar", 1},
                                {"sqlbase", "VARCHAR", 254},
                                {"progress", "character", 255}};
    for (const Default& d : defaults) {
        if (d.dialect != std::string(GetParam().dialect)) continue;
        run(std::string("create table bare (id integer, s ") + d.type + ")");
        EXPECT_EQ(store("bare", std::string(static_cast<std::size_t>(d.length), 'x')), 0);
        EXPECT_EQ(store("bare", std::string(static_cast<std::size_t>(d.length) + 1, 'x')), GetParam().tooLongCode);
        EXPECT_EQ(rows("select count(*) from bare"), "1");
    }
}

INSTANTIATE_TEST_SUITE_P(Dialects, ColumnLengths, ::testing::ValuesIn(kLengths),
                         [](const auto& info) { return std::string(info.param.dialect); });

}  // namespace

// A NUMBER of no declared precision takes the whole range of a double as well; wide values order among the others.
class UnconstrainedNumber : public DialectFixture {
protected:
    void SetUp() override { Open("oracle", {{"SCOTT", "tiger", false}}); }
};

TEST_F(UnconstrainedNumber, TakesWideValuesAndOrdersThem) {
    run("CREATE TABLE w (id INTEGER, n NUMBER)");
    const Value values[] = {Value::ofReal(1e125), Value::ofReal(-1e125), Value::ofText("99999999999999.9999"),
                            Value::ofReal(1e-30), Value::ofInt(0)};
    for (int i = 0; i < 5; ++i) {
        ServerError err;
        auto c = session->prepare("INSERT INTO w VALUES (?, ?)");
        ASSERT_TRUE(c->bind(1, Value::ofInt(i), err) && c->bind(2, values[i], err) && c->execute(err)) << err.text;
    }
    EXPECT_EQ(rows("SELECT id FROM w ORDER BY n"), "1|4|3|2|0");
    EXPECT_EQ(rows("SELECT n FROM w WHERE id = 2"), "99999999999999.9999");
    EXPECT_EQ(rows("SELECT COUNT(*) FROM w WHERE n > 1e100"), "1");
}

// ---------------------------------------------------------------------------------------------- doubles stored exactly

// The rewrite on its own, over an engine of tables whose exact columns carry the marker as the server writes them.
TEST(ExactDoubleRewrite, OnlyValuesIntoExactColumnsAreWrapped) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(db, sqlite3_close);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE t (id INTEGER, n NUMBER ZV_EXACT_TEXT, \"Mixed Case\" DECIMAL ZV_EXACT_TEXT(10,2),"
                           " f FLOAT, v VARCHAR(20));"
                           "CREATE TABLE d (a DECIMAL ZV_EXACT_TEXT, b MONEY ZV_EXACT_TEXT, c NUMERIC ZV_EXACT_TEXT(6, -2),"
                           " e NUMBER ZV_EXACT_TEXT(31))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    ASSERT_TRUE(exact::installExactNumbers(db, "oracle"));  // an INSERT ... SELECT is checked by preparing it
    struct Case {
        const char* sql;
        const char* want;  // nullptr: unchanged
    };
    const Case cases[] = {
        {"INSERT INTO t VALUES (?, ?, ?, ?, ?)",
         "INSERT INTO t VALUES (?, zv_exact_value(?), zv_exact_value(?, 2), ?, ?)"},
        {"insert into main.\"T\" (v, \"mixed case\", N) values (?1, :b , @c), (1, 2.5, -0.5), ('x', zv_add(?, 1), f)",
         "insert into main.\"T\" (v, \"mixed case\", N) values (?1, zv_exact_value(:b, 2) , zv_exact_value(@c)), "
         "(1, '2.5', '-0.5'), ('x', zv_exact_value(zv_add(?, 1), 2), zv_exact_value(f))"},
        {"INSERT OR REPLACE INTO t AS x (id, n) VALUES (1, 1.0 / 3) ON CONFLICT (id) DO UPDATE SET n = excluded.n,"
         " f = ? WHERE n > 0 RETURNING n",
         "INSERT OR REPLACE INTO t AS x (id, n) VALUES (1, zv_exact_value(1.0 / 3)) ON CONFLICT (id) DO UPDATE SET "
         "n = zv_exact_value(excluded.n), f = ? WHERE n > 0 RETURNING n"},
        {"REPLACE INTO t (n) VALUES (?)", "REPLACE INTO t (n) VALUES (zv_exact_value(?))"},
        {"UPDATE t SET n = f, f = n, v = ?, \"Mixed Case\" = (SELECT MAX(f) FROM t), id = 1 WHERE id = ?",
         "UPDATE t SET n = zv_exact_value(f), f = n, v = ?, \"Mixed Case\" = zv_exact_value((SELECT MAX(f) FROM t), 2),"
         " id = 1 WHERE id = ?"},
        {"UPDATE OR IGNORE t AS u NOT INDEXED SET n = CASE WHEN f > 0 THEN f ELSE 0 END",
         "UPDATE OR IGNORE t AS u NOT INDEXED SET n = zv_exact_value(CASE WHEN f > 0 THEN f ELSE 0 END)"},
        // INSERT ... SELECT: the select list's values by position, their aliases left out, every part of a compound.
        {"INSERT INTO t (id, n) SELECT id, f AS g FROM t",
         "INSERT INTO t (id, n) SELECT id, zv_exact_value(f) AS g FROM t"},
        {"INSERT INTO t SELECT DISTINCT id, f x, f, f, v FROM t WHERE f > 0 UNION SELECT 1, CAST(? AS REAL), 2.5, 1, "
         "'a'",
         "INSERT INTO t SELECT DISTINCT id, zv_exact_value(f) x, zv_exact_value(f, 2), f, v FROM t WHERE f > 0 UNION "
         "SELECT 1, zv_exact_value(CAST(? AS REAL)), '2.5', 1, 'a'"},
        {"INSERT INTO t (n) SELECT CASE WHEN f > 0 THEN f ELSE n END FROM t ORDER BY 1",
         "INSERT INTO t (n) SELECT zv_exact_value(CASE WHEN f > 0 THEN f ELSE n END) FROM t ORDER BY 1"},
        {"INSERT INTO t (n) SELECT (SELECT MAX(f) FROM t) \"m\" FROM t WHERE true ON CONFLICT DO UPDATE SET n = f",
         "INSERT INTO t (n) SELECT zv_exact_value((SELECT MAX(f) FROM t)) \"m\" FROM t WHERE true ON CONFLICT DO "
         "UPDATE SET n = zv_exact_value(f)"},
        {"INSERT INTO t (n) SELECT f FROM t UNION VALUES (1)", nullptr},  // a VALUES part
        {"INSERT INTO t (n) SELECT f FROM nosuch", nullptr},              // the engine takes neither
        // A number literal with a point or an exponent goes into an exact column as its decimal text, which the
        // engine would read as a double; other literals, other columns' values and statements the rewrite does not
        // follow stay as written.
        {"INSERT INTO t (n, \"Mixed Case\") VALUES (0.5, NULL), (-2, '1.25')",
         "INSERT INTO t (n, \"Mixed Case\") VALUES ('0.5', NULL), (-2, '1.25')"},
        {"UPDATE t SET n = -1E-16, \"Mixed Case\" = 1.5e3, f = 0.1 WHERE n = 0.5",
         "UPDATE t SET n = '-0.0000000000000001', \"Mixed Case\" = '1500', f = 0.1 WHERE n = 0.5"},
        {"INSERT INTO t (n, f) VALUES (0x1E, 1.5)", nullptr},
        {"INSERT INTO t (id, f, v) VALUES (?, ?, ?)", nullptr},
        {"INSERT INTO t SELECT * FROM t", nullptr},
        {"INSERT INTO t DEFAULT VALUES", nullptr},
        {"WITH w AS (SELECT 1) INSERT INTO t (n) VALUES (?)", nullptr},
        {"UPDATE t SET (n, f) = (?, ?)", nullptr},
        {"INSERT INTO nosuch (n) VALUES (?)", nullptr},
        {"INSERT INTO t (n) VALUES (?, ?)", nullptr},
        {"SELECT n FROM t WHERE n = ?", nullptr},
        {"DELETE FROM t WHERE n = ?", nullptr},
        // Statements cut short (the engine refuses them) are left as written, and reading them ends.
        {"INSERT INTO t (n) SELECT (f", nullptr},
        {"INSERT INTO t (n) SELECT f, (", nullptr},
        {"INSERT INTO t (n) SELECT f FROM t UNION SELECT (", nullptr},
        {"INSERT INTO t (n) SELECT", nullptr},
        {"INSERT INTO t (n) VALUES (?", nullptr},
        {"INSERT INTO t (n", nullptr},
        {"UPDATE t SET n = (f", nullptr},
        {"INSERT INTO t (n) VALUES (1) ON CONFLICT DO UPDATE SET n = (", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(exact::storeDoublesExactly(c.sql, "oracle", db), c.want ? c.want : c.sql) << c.sql;
    // The places a column keeps: its scale, that of its type (MONEY 4; a DECIMAL of the dialect's precision 0).
    const char* insert = "INSERT INTO d VALUES (?, ?, ?, ?)";
    EXPECT_EQ(exact::storeDoublesExactly(insert, "oracle", db),
              "INSERT INTO d VALUES (zv_exact_value(?), zv_exact_value(?, 4), zv_exact_value(?, -2), "
              "zv_exact_value(?, 0))");
    EXPECT_EQ(exact::storeDoublesExactly(insert, "sybase", db),
              "INSERT INTO d VALUES (zv_exact_value(?, 0), zv_exact_value(?, 4), zv_exact_value(?, -2), "
              "zv_exact_value(?, 0))");
}

// Every dialect: doubles bound as parameters or computed, stored into exact columns, read back as the same double;
// those that 15 digits give back stored as before; FLOAT, VARCHAR and INTEGER columns as before.
struct DoubleDialect {
    const char* dialect;
    // x (id, n: exact of no precision where the dialect has one (oracle, progress; else 31,20), p: exact 31,20,
    // s: exact 6,3, f: double, v: varchar 40, i: integer)
    const char* createTable;
    int overflowCode;
};

const DoubleDialect kDoubleDialects[] = {
    {"oracle",
     "CREATE TABLE x (id INTEGER, n NUMBER, p NUMBER(31,20), s NUMBER(6,3), f FLOAT, v VARCHAR2(40), i INTEGER)",
     1438},
    {"sybase",
     "create table x (id int, n decimal(31,20) null, p numeric(31,20) null, s decimal(6,3) null, f float null,"
     " v varchar(40) null, i int null)",
     3606},
    {"ingres",
     "create table x (id integer, n decimal(31,20), p decimal(31,20), s decimal(6,3), f float8, v varchar(40),"
     " i integer)",
     -39100},
    {"sqlbase",
     "CREATE TABLE X (ID INTEGER, N DECIMAL(31,20), P DECIMAL(31,20), S DECIMAL(6,3), F DOUBLE PRECISION,"
     " V VARCHAR(40), I INTEGER)",
     1200},
    {"progress",
     "create table x (id integer, n decimal, p decimal(31,20), s decimal(6,3), f float, v varchar(40), i integer)",
     1423},
};

void PrintTo(const DoubleDialect& c, std::ostream* os) { *os << c.dialect; }

class ExactDoubles : public DialectFixture, public ::testing::WithParamInterface<DoubleDialect> {
protected:
    void SetUp() override {
        Open(GetParam().dialect, {{"SCOTT", "tiger", true}});
        if (HasFatalFailure()) return;
        run(GetParam().createTable);
    }
    // Runs a statement with its parameters bound; the error code (0 when it ran).
    int exec(const std::string& sql, const std::vector<Value>& params) {
        ServerError err;
        auto c = session->prepare(sql);
        for (std::size_t k = 0; k < params.size(); ++k)
            if (!c->bind(static_cast<int>(k) + 1, params[k], err)) return err.code;
        return c->execute(err) ? 0 : err.code;
    }
    // The first row's column of a query.
    Value cell(const std::string& sql, int col = 0) {
        ServerError err;
        auto c = session->prepare(sql);
        if (!c->execute(err) || !c->fetch(err)) {
            ADD_FAILURE() << sql << ": " << err.text;
            return Value::ofNull();
        }
        return c->column(col);
    }
    // An exact column's text must read back as d.
    void expectSameDouble(const Value& v, double d, const std::string& what) {
        EXPECT_EQ(v.kind, Value::text) << what;
        EXPECT_EQ(std::strtod(v.s.c_str(), nullptr), d) << what << ": stored " << v.s;
    }
};

TEST_P(ExactDoubles, ADoubleReadsBackAsTheSameDouble) {
    struct Case {
        double d;
        const char* stored;  // its text in a column of scale 20
    };
    const Case cases[] = {
        {0.1 + 0.2, "0.30000000000000004"},        // 17 digits
        {1.0 / 3, "0.3333333333333333"},           // 16
        {-2.0 / 3, "-0.6666666666666666"},         // negative
        {123456789.12345679, "123456789.12345679"},
        {-0.000123456789012345678, nullptr},        // 20 places
        {0.1, "0.1"},                               // 15 digits: as before
        {0.5, "0.5"},
        {-2.5, "-2.5"},
    };
    int id = 0;
    for (const Case& c : cases) {
        ++id;
        ASSERT_EQ(exec("INSERT INTO x (id, n, p, f, v, i) VALUES (?, ?, ?, ?, ?, ?)",
                       {Value::ofInt(id), Value::ofReal(c.d), Value::ofReal(c.d), Value::ofReal(c.d), Value::ofReal(c.d),
                        Value::ofReal(c.d)}),
                  0)
            << c.d;
        std::string where = " FROM x WHERE id = " + std::to_string(id);
        Value n = cell("SELECT n" + where), p = cell("SELECT p" + where), f = cell("SELECT f" + where);
        Value v = cell("SELECT v" + where), i = cell("SELECT i" + where);
        expectSameDouble(n, c.d, "n");
        expectSameDouble(p, c.d, "p");
        if (c.stored) {
            EXPECT_EQ(p.s, c.stored);
        }
        // The other columns as before: a double stays a double, a varchar has the engine's 15 digits.
        expectFloatColumn(GetParam().dialect, f, c.d, "f");
        EXPECT_EQ(i.kind, Value::real);
        EXPECT_EQ(i.r, c.d);
        char fifteen[40];
        std::snprintf(fifteen, sizeof fifteen, "%.15g", c.d);
        EXPECT_EQ(std::strtod(v.s.c_str(), nullptr), std::strtod(fifteen, nullptr)) << v.s;
        if (std::strtod(fifteen, nullptr) == c.d) {
            EXPECT_EQ(p.s, v.s) << "stored as before";
        }
    }
    EXPECT_EQ(cell("SELECT v FROM x WHERE id = 1").s, "0.3");
}

// The dialects whose n takes a double of any magnitude: a PROGRESS decimal of no precision; an Oracle NUMBER of
// none takes any below 1e126 (ORA-01426 from there, and nothing is stored).
class ExactDoublesOfAnyNumber : public ExactDoubles {};

TEST_P(ExactDoublesOfAnyNumber, AnyDoubleIntoANumberOfNoPrecision) {
    const bool oracle = std::string(GetParam().dialect) == "oracle";
    const double values[] = {1.2345678901234567e+300, -1.2345678901234567e-300, 1e-300, 1e300, 5e-324,
                             -9.999999999999999e125, 1e126, -1e126};
    const char* before[] = {nullptr, nullptr, "1.0e-300", "1.0e+300", nullptr, nullptr, nullptr, nullptr};
    for (int k = 0; k < 8; ++k) {
        bool past = oracle && std::fabs(values[k]) >= 1e126;
        int code = exec("INSERT INTO x (id, n) VALUES (?, ?)", {Value::ofInt(k), Value::ofReal(values[k])});
        if (past) {
            EXPECT_EQ(code, 1426) << values[k];
            EXPECT_EQ(cell("SELECT COUNT(*) FROM x WHERE id = " + std::to_string(k)).asText(), "0");
            continue;
        }
        ASSERT_EQ(code, 0) << values[k];
        Value n = cell("SELECT n FROM x WHERE id = " + std::to_string(k));
        expectSameDouble(n, values[k], std::to_string(k));
        if (before[k]) {
            EXPECT_EQ(n.s, before[k]);
        }
    }
}

TEST_P(ExactDoubles, EveryFormOfInsertAndUpdate) {
    const double third = 1.0 / 3, sum = 0.1 + 0.2;
    // Without a column list, several rows, a floating expression.
    ASSERT_EQ(exec("INSERT INTO x VALUES (1, ?, ?, NULL, ?, NULL, NULL), (2, ?, 1.0 / 3, NULL, NULL, NULL, NULL)",
                   {Value::ofReal(sum), Value::ofReal(third), Value::ofReal(sum), Value::ofReal(third)}),
              0);
    expectSameDouble(cell("SELECT n FROM x WHERE id = 1"), sum, "n 1");
    expectSameDouble(cell("SELECT p FROM x WHERE id = 1"), third, "p 1");
    expectSameDouble(cell("SELECT n FROM x WHERE id = 2"), third, "n 2");
    expectSameDouble(cell("SELECT p FROM x WHERE id = 2"), third, "p 2");
    // UPDATE from a parameter and from a double column.
    ASSERT_EQ(exec("UPDATE x SET p = ? WHERE id = 2", {Value::ofReal(123456789.12345679)}), 0);
    expectSameDouble(cell("SELECT p FROM x WHERE id = 2"), 123456789.12345679, "p updated");
    // What f holds: the double, or PROGRESS's ten places of it.
    const double inF = keepsDoubles(GetParam().dialect) ? sum : 0.3;
    ASSERT_EQ(exec("UPDATE x SET n = f WHERE id = 1", {}), 0);
    expectSameDouble(cell("SELECT n FROM x WHERE id = 1"), inF, "n from f");
    // INSERT ... SELECT from a double column, with an alias, in both parts of a compound.
    ASSERT_EQ(exec("INSERT INTO x (id, n, p) SELECT 3, f AS a, f FROM x WHERE id = 1 UNION ALL SELECT 4, f, f * 1 "
                   "FROM x WHERE id = 1",
                   {}),
              0);
    for (const char* col : {"n", "p"})
        for (int id : {3, 4})
            expectSameDouble(cell(std::string("SELECT ") + col + " FROM x WHERE id = " + std::to_string(id)), inF,
                             std::string(col) + " selected " + std::to_string(id));
    EXPECT_EQ(rows("SELECT id FROM x WHERE p > 0.3333333333333333 ORDER BY id"), "2");
}

TEST_P(ExactDoubles, ScaleAndPrecisionApplyToTheStoredValue) {
    // NUMBER(6,3): rounded (OpenIngres: cut) to 3 places; a whole part too wide is refused.
    ASSERT_EQ(exec("INSERT INTO x (id, s) VALUES (1, ?)", {Value::ofReal(1.0 / 3)}), 0);
    ASSERT_EQ(exec("INSERT INTO x (id, s) VALUES (2, ?)", {Value::ofReal(-2.0 / 3)}), 0);
    EXPECT_EQ(rows("SELECT s FROM x ORDER BY id"),
              std::string(GetParam().dialect) == "ingres" ? "0.333|-0.666" : "0.333|-0.667");
    EXPECT_EQ(exec("INSERT INTO x (id, s) VALUES (3, ?)", {Value::ofReal(1234.5678901234567)}),
              GetParam().overflowCode);
    EXPECT_EQ(exec("UPDATE x SET s = ? WHERE id = 1", {Value::ofReal(1234.5678901234567)}), GetParam().overflowCode);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM x WHERE id = 3"), "0");
    // A double with more places than the column keeps is stored as before: its 15 digits brought to the scale,
    // so that 0.6 / 3 (0.19999999999999998) is 0.2 also where the places past the scale are cut.
    ASSERT_EQ(exec("UPDATE x SET s = ? WHERE id = 1", {Value::ofReal(0.6 / 3)}), 0);
    EXPECT_EQ(rows("SELECT s FROM x WHERE id = 1"), "0.2");
}

std::string dialectName(const ::testing::TestParamInfo<DoubleDialect>& info) { return info.param.dialect; }
INSTANTIATE_TEST_SUITE_P(Dialects, ExactDoubles, ::testing::ValuesIn(kDoubleDialects), dialectName);
INSTANTIATE_TEST_SUITE_P(Dialects, ExactDoublesOfAnyNumber, ::testing::Values(kDoubleDialects[0], kDoubleDialects[4]),
                         dialectName);

// Text is measured in characters (a UTF-8 sequence is one); a client's buffer for n characters needs the bytes
// of the widest ones; a fixed column pads to its characters.
TEST(TextLength, CharactersAndTheirBytes) {
    namespace tl = dbserver::textlen;
    EXPECT_EQ(tl::characters(""), 0);
    EXPECT_EQ(tl::characters("t\xc3\xabsting"), 7);
    EXPECT_EQ(tl::characters("\xf0\x9d\x84\x9e\xe2\x82\xac"), 2);
    EXPECT_EQ(tl::octetsFor(7), 28);
    EXPECT_EQ(tl::octetsFor(0), 0);
    EXPECT_EQ(tl::octetsFor(30000, 65535), 65535);  // at most the client's largest length
    EXPECT_EQ(tl::octetsFor(INT32_MAX), INT32_MAX);
    EXPECT_EQ(tl::padToCharacters("\xe2\x82\xac", 3), "\xe2\x82\xac  ");
    EXPECT_EQ(tl::padToCharacters("abcd", 3), "abcd");
}
