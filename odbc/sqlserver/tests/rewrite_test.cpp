// Unit tables of the SQL Server driver's pure helpers: scalar-function escapes (with the interval rules of
// TIMESTAMPADD), literals, the catalog procedures' argument text, statement verbs and positioned-statement
// cursors, version texts and SQL_DBMS_VER, packet units, server-message mapping, and the decoding of binary
// datetime and money values.
#include "ss.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// One row of the scalar-function table: the escape's name, its arguments, whether the translation
// must succeed, and the expected output; the ok flag chooses whether the loop compares the
// translated text or the error index.
struct FnCase {
    const char* name;
    std::vector<std::string> args;
    bool ok;
    std::string text;  // or the error index as text
};

// TIMESTAMPADD and TIMESTAMPDIFF take the interval name with its SQL_TSI_ prefix in any case
// ("sql_tsi_month" passes). An interval outside the table, or a name without the prefix such as
// "DAY", is refused with 51. SQL_TSI_HOUR and SQL_TSI_YEAR are names the code knows but refuses
// with 102. LOCATE with two arguments is refused with 51.
TEST(SSEscapes, ScalarFunctions) {
    const FnCase cases[] = {
        {"UCASE", {"name"}, true, "UPPER(name)"},
        {"LEFT", {"name", "3"}, true, "SUBSTRING(name,1,3)"},
        {"MOD", {"a+1", "3"}, true, "((a+1)%(3))"},
        {"TIMESTAMPADD", {"SQL_TSI_DAY", "1", "d"}, true, "DATEADD (DAY,1,d)"},
        {"TIMESTAMPDIFF", {"sql_tsi_month", "a", "b"}, true, "DATEDIFF (MONTH,a,b)"},
        {"TIMESTAMPADD", {"SQL_TSI_HOUR", "1", "d"}, false, "102"},
        {"TIMESTAMPADD", {"SQL_TSI_YEAR", "1", "d"}, false, "102"},
        {"TIMESTAMPADD", {"DAY", "1", "d"}, false, "51"},
        {"TIMESTAMPADD", {"SQL_TSI_FORTNIGHT", "1", "d"}, false, "51"},
        {"LOCATE", {"a", "b"}, false, "51"},
    };
    // Every case is translated for server version 650, so the rows describe that version's rules
    // only.
    for (const FnCase& c : cases) {
        // The function id from kaEscapeFunctionOf and the name as written both go in; the name is
        // kept so the case of the interval argument and of the name itself can be checked
        // independently.
        SybRewrite r = ssScalarFunction(kaEscapeFunctionOf(c.name), c.name, c.args, 650);
        // The ok flag is compared first; only then is the text or the error index checked, so a
        // wrong outcome reports once instead of comparing an empty text.
        EXPECT_EQ(r.ok, c.ok) << c.name;
        // On failure the error index is turned into text with std::to_string, so the table needs
        // only one string column for both outcomes.
        if (c.ok) EXPECT_EQ(r.text, c.text) << c.name;
        else EXPECT_EQ(std::to_string(r.errorIndex), c.text) << c.name;
    }
}

// Times become 12-hour text with AM or PM: 13:05:00 is 01:05:00PM, and hour 0 is written as 12
// with AM. A timestamp's date loses its dashes and its milliseconds follow the seconds after a
// colon; a zero fraction is dropped entirely.
TEST(SSEscapes, Literals) {
    EXPECT_EQ(sybTimeLiteral("13:05:00").text, "'01:05:00PM'");
    EXPECT_EQ(sybTimeLiteral("00:30:00").text, "'12:30:00AM'");
    EXPECT_EQ(sybTimestampLiteral("1998-06-29 13:05:07.123").text, "'19980629 01:05:07:124PM'");
    EXPECT_EQ(sybTimestampLiteral("1998-06-29 13:05:07.000").text, "'19980629 01:05:07PM'");
    // With the third argument false, the call escape becomes EXEC followed by the procedure and
    // its arguments separated by a comma and a space.
    EXPECT_EQ(sybCallEscape("p", {"?", "?"}, false), "EXEC p ?, ?");
}

// Named catalog arguments are written as @name='value' and joined by commas; an argument given as
// nullopt is left out entirely, so the names must carry the meaning.
TEST(SSCatalog, ArgumentText) {
    std::string t = "exec sp_columns ";
    ssAppendCatalogArg(t, "table_name", std::string("T"));
    ssAppendCatalogArg(t, "table_owner", std::nullopt);
    ssAppendCatalogArg(t, "table_qualifier", std::nullopt);
    ssAppendCatalogArg(t, "column_name", std::nullopt);
    // Three of the four arguments are nullopt, so only @table_name remains, with no comma before
    // or after it.
    EXPECT_EQ(ssFinishCatalogText(t), "exec sp_columns @table_name='T'");
    t = "exec sp_tables ";
    ssAppendCatalogArg(t, "table_name", std::nullopt);
    // A single quote inside a value is doubled, so O'Brien becomes 'O''Brien' and cannot end the
    // literal early.
    ssAppendCatalogArg(t, "table_owner", std::string("O'Brien"));
    // sybTableTypeList puts each comma-separated type in single quotes, whether or not the caller
    // quoted it ('VIEW' stays 'VIEW'), and the whole list travels in double quotes.
    ssAppendCatalogArg(t, "table_type", sybTableTypeList("TABLE,'VIEW'"));
    EXPECT_EQ(ssFinishCatalogText(t), "exec sp_tables @table_owner='O''Brien',@table_type=\"'TABLE','VIEW'\"");
    // a double quote inside a table type cannot end the argument
    t = "exec sp_tables ";
    // One double quote inside the type list becomes two, traced as A"B to "'A""B'".
    ssAppendCatalogArg(t, "table_type", sybTableTypeList("A\"B"));
    EXPECT_EQ(ssFinishCatalogText(t), "exec sp_tables @table_type=\"'A\"\"B'\"");
    // through a gateway: by position, in double quotes, a missing argument keeping its place
    t = "exec sp_special_columns ";
    // In gateway mode, the argument whose first flag is set is written bare: "1" appears unquoted,
    // while the other values are double-quoted.
    ssAppendCatalogArg(t, "col_type", std::string("1"), true, true);
    ssAppendCatalogArg(t, "table_name", std::string("T\"x"), false, true);
    ssAppendCatalogArg(t, "table_owner", std::nullopt, false, true);
    ssAppendCatalogArg(t, "table_qualifier", std::string("db"), false, true);
    ssAppendCatalogArg(t, "scope", std::nullopt, false, true);
    // The missing owner keeps its place as an empty field between two commas, but the trailing
    // missing scope adds nothing after "db".
    EXPECT_EQ(ssFinishCatalogText(t), "exec sp_special_columns 1,\"T\"\"x\",,\"db\"");
    // Only a group number of exactly ";1" is cut; ";2" and ";10" keep their suffix because they
    // name a different procedure.
    EXPECT_EQ(sybCutGroupNumber("proc;1"), "proc");
    EXPECT_EQ(sybCutGroupNumber("proc;2"), "proc;2");
    EXPECT_EQ(sybCutGroupNumber("proc;10"), "proc;10");
    // Rule 1 maps to SQL_NO_ACTION or to SQL_RESTRICT depending on the flag, while rule 0 maps to
    // SQL_CASCADE whatever the flag is.
    EXPECT_EQ(sybOdbcReferentialRule(1, false), SQL_NO_ACTION);
    EXPECT_EQ(sybOdbcReferentialRule(1, true), SQL_RESTRICT);
    EXPECT_EQ(sybOdbcReferentialRule(0, false), SQL_CASCADE);
}

TEST(SSStatements, VerbAndPositionedCursor) {
    EXPECT_EQ(ssVerb("  /* c */ select 1"), "SELECT");
    EXPECT_EQ(ssVerb("(select 1)"), "SELECT");
    // The table name update_log must not be mistaken for the start of an UPDATE's cursor clause;
    // the cursor name after WHERE CURRENT OF is returned.
    EXPECT_EQ(ssCurrentOfCursor("DELETE FROM update_log WHERE CURRENT OF c1"), "c1");
    // The clause inside a quoted string and the clause after a -- comment are both ignored, so
    // ssCurrentOfCursor returns an empty name.
    EXPECT_EQ(ssCurrentOfCursor("UPDATE t SET a = 'where current of c' WHERE id = 1"), "");
    EXPECT_EQ(ssCurrentOfCursor("update t set a=1 -- where current of c\n"), "");
}

// A client version text becomes major*100 plus the first minor digit times ten: 6.50 gives 650,
// and 4.21 gives 420. A text without the expected prefix gives 0.
TEST(SSVersions, TextsAndDbmsVer) {
    EXPECT_EQ(ssClientVersion("DB-Library version 6.50.252"), 650u);
    EXPECT_EQ(ssClientVersion("DB-Library version 4.21"), 420u);
    EXPECT_EQ(ssClientVersion("freetds v1.3"), 0u);
    EXPECT_EQ(ssServerVersion("Microsoft SQL Server  6.50 - 6.50.201"), 650u);
    // A server text in the slash-separated form is not recognised and gives 0, not a partial
    // number.
    EXPECT_EQ(ssServerVersion("SQL Server/11.0.3/P"), 0u);
    // SQL_DBMS_VER is built from the build number after the dash, padded as 06.50.0201.
    EXPECT_EQ(ssDbmsVer(650, "Microsoft SQL Server  6.50 - 6.50.201"), "06.50.0201");
    EXPECT_EQ(ssDbmsVer(600, "Microsoft SQL Server  6.00 - 6.00.121"), "06.00.0121");
    // The result is empty when the build after the dash (6.00) does not agree with the version
    // passed in (650).
    EXPECT_EQ(ssDbmsVer(650, "Microsoft SQL Server  6.50 - 6.00.121"), "");
}

// Packet sizes convert to 512-byte units as follows. -1 gives 10 units, written back. Sizes 1 to
// 10 are already units and are not written back (4 gives 4 and 0). Larger sizes are bytes:
// 4096/512 is 8, 65535/512 is 127, and 300 is raised to at least 1.
TEST(SSConnection, PacketUnits) {
    struct Case {
        long size;
        int units, writeBack;
    } cases[] = {{-1, 10, 10}, {0, 0, 0}, {4, 4, 0}, {4096, 8, 8}, {300, 1, 1}, {65535, 127, 127}};
    for (const Case& c : cases) {
        // Both outputs start at -5, so an output the function forgot to set shows up as a mismatch
        // instead of passing by chance.
        int units = -5, back = -5;
        ssPacketUnits(c.size, units, back);
        EXPECT_EQ(units, c.units) << c.size;
        EXPECT_EQ(back, c.writeBack) << c.size;
    }
}

TEST(SSMessages, Mapping) {
    // Message 5701 is dropped entirely, so it never reaches the application as an error or a
    // warning.
    EXPECT_EQ(ssMapServerMessage(5701, 10, false).kind, SSMessageMapping::ignore);
    // PRINT: a general warning (01000), never dropped
    EXPECT_EQ(ssMapServerMessage(0, 0, false).kind, SSMessageMapping::warning);
    EXPECT_EQ(ssMapServerMessage(0, 0, false).index, 2);
    // Number -1 is ignored only because its text is empty (the third argument is true), even at
    // severity 16.
    EXPECT_EQ(ssMapServerMessage(-1, 16, true).kind, SSMessageMapping::ignore);
    // A known number at severity 16 maps to its own error index; 208 gives 53.
    SSMessageMapping m = ssMapServerMessage(208, 16, false);
    EXPECT_EQ(m.kind, SSMessageMapping::error);
    EXPECT_EQ(m.index, 53);
    // 2601 maps to index 43 even at severity 14, so the table lookup does not depend on the exact
    // severity.
    EXPECT_EQ(ssMapServerMessage(2601, 14, false).index, 43);
    // 1200 at severity 16 is still only a warning, not an error.
    EXPECT_EQ(ssMapServerMessage(1200, 16, false).kind, SSMessageMapping::warning);
    // A number found in no row falls back to the general error, index 60.
    EXPECT_EQ(ssMapServerMessage(99999, 16, false).index, 60);
    EXPECT_EQ(ssMapServerMessage(8152, 16, false).kind, SSMessageMapping::error);
    // 8152 is an error with the right-truncation index, not a general one.
    EXPECT_EQ(ssMapServerMessage(8152, 16, false).index, kaErrRightTruncation);
}

// Days count from 1900-01-01, and negative days reach back to 1753-01-01. The last case's ticks,
// 25919999, are one less than 86400*300, so a day has 300 ticks a second. One tick gives 3 ms and
// two ticks give 7 ms, because 6.67 rounds up.
TEST(SSValues, DatetimeAndMoney) {
    struct Case {
        std::int32_t days;
        std::uint32_t ticks;
        int y, mo, d, h, mi, s;
        unsigned ms;
    } cases[] = {
        {0, 0, 1900, 1, 1, 0, 0, 0, 0},
        {-53690, 0, 1753, 1, 1, 0, 0, 0, 0},
        {2958463, 25919999, 9999, 12, 31, 23, 59, 59, 997},  // 299 ticks are .997, not .996
        {36000, 1, 1998, 7, 26, 0, 0, 0, 3},
        {36000, 2, 1998, 7, 26, 0, 0, 0, 7},
    };
    for (const Case& c : cases) {
        SQL_TIMESTAMP_STRUCT t = ssDecodeDatetime(c.days, c.ticks);
        EXPECT_EQ(t.year, c.y);
        EXPECT_EQ(t.month, c.mo);
        EXPECT_EQ(t.day, c.d);
        EXPECT_EQ(t.hour, c.h);
        EXPECT_EQ(t.minute, c.mi);
        EXPECT_EQ(t.second, c.s);
        // fraction is in nanoseconds, hence milliseconds times 1000000.
        EXPECT_EQ(t.fraction, c.ms * 1000000u) << c.days << " " << c.ticks;
    }
    // The short form has 16-bit days and minutes: 65535 days is 2079-06-06, and 1439 minutes is
    // 23:59.
    SQL_TIMESTAMP_STRUCT t = ssDecodeDatetime4(65535, 1439);
    EXPECT_EQ(t.year, 2079);
    EXPECT_EQ(t.month, 6);
    EXPECT_EQ(t.day, 6);
    EXPECT_EQ(t.hour, 23);
    EXPECT_EQ(t.minute, 59);
    // Money is a 64-bit count of ten-thousandths: -1 is -0.0001, and 123456 is 12.3456.
    EXPECT_EQ(ssMoneyText(-1), "-0.0001");
    EXPECT_EQ(ssMoneyText(123456), "12.3456");
    // INT64_MIN must print its full magnitude, so the sign cannot come from negating the value.
    EXPECT_EQ(ssMoneyText(INT64_MIN), "-922337203685477.5808");
}

// The server's date text is "Mon dd yyyy hh:mm" with optional seconds and milliseconds and an AM
// or PM suffix. 12 PM stays 12 and 12 AM becomes hour 0. A one-digit day or hour is padded with a
// space. ISO text, an unknown month, hour 13 with PM, or another suffix is rejected.
TEST(SSValues, ServerDateText) {
    struct Case {
        const char* text;
        bool ok;
        int y, mo, d, h, mi, s;
        unsigned ms;
    } cases[] = {
        {"Jun 29 1998 12:30PM", true, 1998, 6, 29, 12, 30, 0, 0},
        {"Jun 29 1998 12:30AM", true, 1998, 6, 29, 0, 30, 0, 0},
        {"Jun  9 1998  1:05PM", true, 1998, 6, 9, 13, 5, 0, 0},
        {"Dec 31 1999 11:59:58:997PM", true, 1999, 12, 31, 23, 59, 58, 997},
        {"Jan  1 2000 12:00:15AM", true, 2000, 1, 1, 0, 0, 15, 0},
        {"1998-06-29 12:30:00", false, 0, 0, 0, 0, 0, 0, 0},
        {"Jux 29 1998 12:30PM", false, 0, 0, 0, 0, 0, 0, 0},
        {"Jun 29 1998 13:30PM", false, 0, 0, 0, 0, 0, 0, 0},
        {"Jun 29 1998 12:30XM", false, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // t is zeroed so that fields a failing parse leaves untouched hold a known value; a
        // failing case skips the field checks.
        SQL_TIMESTAMP_STRUCT t{};
        // ASSERT ends the test at the first wrong outcome, because the field checks that follow
        // would mean nothing after it.
        ASSERT_EQ(ssParseServerDate(c.text, t), c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(t.year, c.y) << c.text;
        EXPECT_EQ(t.month, c.mo) << c.text;
        EXPECT_EQ(t.day, c.d) << c.text;
        EXPECT_EQ(t.hour, c.h) << c.text;
        EXPECT_EQ(t.minute, c.mi) << c.text;
        EXPECT_EQ(t.second, c.s) << c.text;
        EXPECT_EQ(t.fraction, c.ms * 1000000u) << c.text;
    }
}

// For a gateway, a date is wrapped as DATE('...'), but it stays bare when it sits inside INSERT
// ... VALUES. A time's colons become dots. A timestamp joins date and time with a dash and pads
// its fraction to six digits (123 becomes 123000).
TEST(SSEscapes, GatewayTranslation) {
    EXPECT_EQ(ssGatewayLiteral(escDate, "1998-06-30", false).text, "DATE('1998-06-30')");
    EXPECT_EQ(ssGatewayLiteral(escDate, "1998-06-30", true).text, "'1998-06-30'");
    EXPECT_EQ(ssGatewayLiteral(escTime, "13:05:00", false).text, "TIME('13.05.00')");
    EXPECT_EQ(ssGatewayLiteral(escTimestamp, "1998-06-29 13:05:07.123", false).text,
              "TIMESTAMP('1998-06-29-13.05.07.123000')");
    EXPECT_EQ(ssGatewayLiteral(escTimestamp, "1998-06-29 13:05:07", true).text, "'1998-06-29-13.05.07.000000'");
    // A one-digit month is refused rather than padded.
    EXPECT_FALSE(ssGatewayLiteral(escDate, "1998-6-30", false).ok);
    // A fraction with a non-digit is refused.
    EXPECT_FALSE(ssGatewayLiteral(escTimestamp, "1998-06-29 13:05:07.x", false).ok);
    // One gateway-function row; a null text means the function must be refused with error index
    // 51.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* text;  // null: refused
    } cases[] = {
        {"LEFT", {"s", "3"}, "SUBSTR(s,1,3)"}, {"SUBSTRING", {"s", "2", "4"}, "SUBSTR(s,2,4)"},
        {"LENGTH", {"s"}, "LENGTH(s)"},        {"CURDATE", {}, "CURRENT DATE"},
        {"CURTIME", {}, "CURRENT TIME"},       {"NOW", {}, "CURRENT TIMESTAMP"},
        {"DAYOFMONTH", {"d"}, "DAY(d)"},       {"hour", {"d"}, "HOUR(d)"},
        {"USER", {}, "USER"},                  {"UCASE", {"s"}, nullptr},
    };
    // Names are matched without regard to case, so "hour" becomes HOUR(d). UCASE has no gateway
    // form and is refused.
    for (const Case& c : cases) {
        SybRewrite r = ssGatewayFunction(kaEscapeFunctionOf(c.name), c.name, c.args);
        EXPECT_EQ(r.ok, c.text != nullptr) << c.name;
        if (c.text) EXPECT_EQ(r.text, c.text) << c.name;
        else EXPECT_EQ(r.errorIndex, 51) << c.name;
    }
    // The INSERT ... VALUES test reads the statement's words, not words inside a string literal,
    // so the SELECT that only quotes them is false.
    EXPECT_TRUE(ssIsInsertValues("insert into t values ({d '1998-06-30'})"));
    EXPECT_FALSE(ssIsInsertValues("select 'insert values' from t"));
}

// Only the numbers of opening and closing parentheses are compared, not their order.
TEST(SSEscapes, SecondsOfTheDayAreBalanced) {
    SybRewrite r = ssScalarFunction(fnSecondsOfDay, "SECONDS_SINCE_MIDNIGHT", {"d"}, 650);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(std::count(r.text.begin(), r.text.end(), '('), std::count(r.text.begin(), r.text.end(), ')')) << r.text;
}

}  // namespace

// A keyset cursor reads its rows again by their keys: a query that aggregates, groups, removes duplicates or
// combines queries has none, and runs forward only.
TEST(SSRewrite, KeysetQueries) {
    // One query and whether a keyset cursor may serve it.
    struct Case { const char* text; bool keyset; };
    // Aggregate names count even with a space before the parenthesis (COUNT (*)). They do not
    // count inside a string ('count(') or as part of a longer name (max_value). DISTINCT, GROUP BY
    // and UNION also rule the keyset out.
    const Case cases[] = {
        {"select k, v from t where k < 4 order by k", true},  {"SELECT * FROM t", true},
        {"select round(avg(v), 2) from t", false},             {"SELECT COUNT (*) FROM t", false},
        {"select distinct v from t", false},                   {"select v from t group by v", false},
        {"select v from t union select v from u", false},     {"select 'count(' , summary from t", true},
        {"select max_value, min_v from t", true},
    };
    for (const Case& c : cases) EXPECT_EQ(ssKeysetQuery(c.text), c.keyset) << c.text;
}
