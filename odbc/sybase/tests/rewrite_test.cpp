// Tables for the Sybase driver's text rewriting: literal and function escapes, the CONVERT and interval maps,
// column nullability, the procedure-call check, marker naming, statement ids, version texts, the
// initialization string, and the message tables.
#include "syb.h"

#include <gtest/gtest.h>

namespace {

struct LiteralCase {
    int kind;  // 0 time, 1 date, 2 timestamp
    const char* value;
    const char* expected;  // nullptr: refused
};

class LiteralTest : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralTest, WritesTheServerForm) {
    const LiteralCase& c = GetParam();
    // The nested choice sends kind 0 to the time rewrite and kind 1 to the date rewrite; any other
    // kind, not just 2, reaches the timestamp rewrite.
    SybRewrite r = c.kind == 0 ? sybTimeLiteral(c.value) : c.kind == 1 ? sybDateLiteral(c.value)
                                                                       : sybTimestampLiteral(c.value);
    // A refused literal is checked only for ok being false; its text is never compared, so a
    // refusal may leave any text behind.
    if (!c.expected) {
        EXPECT_FALSE(r.ok) << c.value;
        return;
    }
    // ASSERT rather than EXPECT, so a failed rewrite does not also report a text mismatch.
    ASSERT_TRUE(r.ok) << c.value;
    EXPECT_EQ(r.text, c.expected);
}

// Times become a 12-hour clock: 00:15 is 12:15AM, 12:15 is 12:15PM and 13:05 is 01:05PM. Dates
// lose their dashes, so 1998-06-30 becomes 19980630. A timestamp fraction follows its seconds
// after a colon: .123 is expected as 124, .126 as 127, .5 as 500, and .9999 as 999 without
// carrying into the next second. A .000 fraction is dropped. 24:00:00, a one-digit hour, a quote
// and trailing text are refused.
INSTANTIATE_TEST_SUITE_P(
    Escapes, LiteralTest,
    ::testing::Values(LiteralCase{0, "00:15:00", "'12:15:00AM'"}, LiteralCase{0, "12:15:00", "'12:15:00PM'"},
                      LiteralCase{0, "13:05:00", "'01:05:00PM'"}, LiteralCase{0, "23:59:59", "'11:59:59PM'"},
                      LiteralCase{0, "24:00:00", nullptr}, LiteralCase{0, "7:00", nullptr},
                      LiteralCase{0, "00:00' OR 1=1 --", nullptr}, LiteralCase{0, "10:00:00x", nullptr},
                      LiteralCase{1, "1998-06-30", "'19980630'"}, LiteralCase{1, "1998/06/30", nullptr},
                      LiteralCase{2, "1998-06-29 13:05:07.123", "'19980629 01:05:07:124PM'"},
                      LiteralCase{2, "1998-06-29 13:05:07.5", "'19980629 01:05:07:500PM'"},
                      LiteralCase{2, "1998-06-29 13:05:07.126", "'19980629 01:05:07:127PM'"},
                      LiteralCase{2, "1998-06-29 00:05:07.000", "'19980629 12:05:07AM'"},
                      LiteralCase{2, "1998-06-29 12:00:00.1", "'19980629 12:00:00:100PM'"},
                      LiteralCase{2, "1998-06-29 23:59:59.9999", "'19980629 11:59:59:999PM'"},
                      LiteralCase{2, "1998-06-29 13:05", "'19980629 01:05PM'"},
                      LiteralCase{2, "1998-06-29", nullptr}, LiteralCase{2, "1998-06-29 13:05:07.x", nullptr}));

// name appears only in failure output; args are the argument texts already split; version is a
// number in sybParseVersion's form (1103, 492); message is the id expected on refusal, 0
// otherwise.
struct FunctionCase {
    int fn;
    const char* name;
    std::vector<std::string> args;
    unsigned version;
    const char* expected;  // nullptr: refused
    unsigned message;
};

class FunctionTest : public ::testing::TestWithParam<FunctionCase> {};

TEST_P(FunctionTest, WritesTheServerForm) {
    const FunctionCase& c = GetParam();
    SybRewrite r = sybScalarFunction(c.fn, c.name, c.args, c.version);
    if (!c.expected) {
        ASSERT_FALSE(r.ok) << c.name;
        // Every refusal must carry the syntax error index; the case's message id tells the reasons
        // apart.
        EXPECT_EQ(r.errorIndex, kaErrSyntax);
        EXPECT_EQ(r.messageId, c.message);
        return;
    }
    ASSERT_TRUE(r.ok) << c.name;
    EXPECT_EQ(r.text, c.expected);
}

// LEFT's " 3" comes out as 3, so arguments are trimmed. Interval names match in any case
// (sql_tsi_day gives dd). CONVERT to SQL_DECIMAL depends on the version: 1103 gives decimal(38,4),
// 492 gives money. An unknown interval or target type is refused with 6045; LOCATE, CURDATE and
// INSERT are refused with 6022.
INSTANTIATE_TEST_SUITE_P(
    Functions, FunctionTest,
    ::testing::Values(
        FunctionCase{fnLcase, "LCASE", {"s"}, 1103, "LOWER(s)", 0},
        FunctionCase{fnUcase, "UCASE", {"s"}, 1103, "UPPER(s)", 0},
        FunctionCase{fnLeft, "LEFT", {"s", " 3"}, 1103, "SUBSTRING(s,1,3)", 0},
        FunctionCase{fnLength, "LENGTH", {"s"}, 1103, "DATALENGTH(s)", 0},
        FunctionCase{fnRepeat, "REPEAT", {"s", "2"}, 1103, "REPLICATE(s,2)", 0},
        FunctionCase{fnAtan2, "ATAN2", {"a", "b"}, 1103, "ATN2(a,b)", 0},
        FunctionCase{fnConcat, "CONCAT", {"a", "b"}, 1103, "a+b", 0},
        // MOD keeps its operands apart: MOD(a+1,3) is (a+1)%3, and 2*MOD(a,b) stays 2*(a%b)
        FunctionCase{fnMod, "MOD", {"a+1", "3"}, 1103, "((a+1)%(3))", 0},
        FunctionCase{fnDayname, "DAYNAME", {"d"}, 1103, "DATENAME(weekday,d)", 0},
        FunctionCase{fnHour, "HOUR", {"d"}, 1103, "DATEPART(hour,d)", 0},
        FunctionCase{fnDayofyear, "DAYOFYEAR", {"d"}, 1103, "DATEPART(dy,d)", 0},
        FunctionCase{fnNow, "NOW", {}, 1103, "GETDATE()", 0},
        FunctionCase{fnUser, "USER", {}, 1103, "SUSER_NAME()", 0},
        FunctionCase{fnDatabase, "DATABASE", {}, 1103, "DB_NAME()", 0},
        FunctionCase{fnIfnull, "IFNULL", {"a", "0"}, 1103, "ISNULL(a,0)", 0},
        FunctionCase{fnTimestampadd, "TIMESTAMPADD", {"sql_tsi_day", "2", "d"}, 1103, "DATEADD(dd,2,d)", 0},
        FunctionCase{fnTimestampadd, "TIMESTAMPADD", {"SQL_TSI_FRAC_SECOND", "2", "d"}, 1103, "DATEADD(ms,2,d)", 0},
        FunctionCase{fnTimestampdiff, "TIMESTAMPDIFF", {"SQL_TSI_YEAR", "a", "b"}, 1103, "DATEDIFF(yy,a,b)", 0},
        FunctionCase{fnTimestampadd, "TIMESTAMPADD", {"SQL_TSI_CENTURY", "2", "d"}, 1103, nullptr, 6045},
        FunctionCase{fnConvert, "CONVERT", {"x", "SQL_DECIMAL"}, 1103, "CONVERT(decimal(38,4),x)", 0},
        FunctionCase{fnConvert, "CONVERT", {"x", "SQL_DECIMAL"}, 492, "CONVERT(money,x)", 0},
        FunctionCase{fnConvert, "CONVERT", {"a+1", "sql_integer"}, 1103, "CONVERT(int,a+1)", 0},
        FunctionCase{fnConvert, "CONVERT", {"x", "SQL_GUID"}, 1103, nullptr, 6045},
        FunctionCase{fnSecondsOfDay, "SECONDS", {"d"}, 1103,
                     "((DATEPART(HOUR,d)*60+DATEPART(MINUTE,d))*60+DATEPART(SECOND,d))", 0},
        FunctionCase{fnLocate, "LOCATE", {"a", "b"}, 1103, nullptr, 6022},
        FunctionCase{fnCurdate, "CURDATE", {}, 1103, nullptr, 6022},
        FunctionCase{fnInsert, "INSERT", {"a", "1", "2", "b"}, 1103, nullptr, 6022}));

TEST(CallEscape, WritesExec) {
    // The argument " ?" comes out trimmed, and arguments are joined with ", ". A true third
    // argument puts "? =" before the procedure name, and an empty argument list leaves just "EXEC
    // p".
    EXPECT_EQ(sybCallEscape("p", {"?", " ?"}, false), "EXEC p ?, ?");
    EXPECT_EQ(sybCallEscape("dbo.p", {"?"}, true), "EXEC ? = dbo.p ?");
    EXPECT_EQ(sybCallEscape("p", {}, false), "EXEC p");
}

// warnings lists the message numbers the rewrite is expected to append, in order.
struct NullabilityCase {
    const char* sql;
    const char* expected;
    std::vector<unsigned> warnings;
};

class NullabilityTest : public ::testing::TestWithParam<NullabilityCase> {};

TEST_P(NullabilityTest, AddsNullability) {
    // A fresh vector for each case, so the comparison sees only this statement's warnings.
    std::vector<unsigned> warnings;
    EXPECT_EQ(sybAddColumnNullability(GetParam().sql, warnings), GetParam().expected);
    EXPECT_EQ(warnings, GetParam().warnings);
}

// A column without a nullability gets NULL, except bit, which gets NOT NULL with warning 1211. An
// explicit null keeps its own spelling, and the statement containing one expects 1210. CONSTRAINT
// and PRIMARY KEY entries and a DEFAULT column are untouched. ALTER TABLE ADD is treated like a
// column list, while DROP and views come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Statements, NullabilityTest,
    ::testing::Values(
        NullabilityCase{"CREATE TABLE t (a int, b bit, c char(5) NOT NULL)",
                        "CREATE TABLE t (a int NULL, b bit NOT NULL, c char(5) NOT NULL)", {1211}},
        NullabilityCase{"create table t (a numeric(10,2), b varchar(5) null)",
                        "create table t (a numeric(10,2) NULL, b varchar(5) null)", {1210}},
        NullabilityCase{"CREATE TABLE t (a int, CONSTRAINT k CHECK (a IN (1,2)), PRIMARY KEY (a))",
                        "CREATE TABLE t (a int NULL, CONSTRAINT k CHECK (a IN (1,2)), PRIMARY KEY (a))", {}},
        NullabilityCase{"CREATE TABLE t (a int DEFAULT 0, b int)", "CREATE TABLE t (a int DEFAULT 0, b int NULL)", {}},
        NullabilityCase{"ALTER TABLE t ADD a int, b bit", "ALTER TABLE t ADD a int NULL, b bit NOT NULL", {1211}},
        NullabilityCase{"ALTER TABLE t DROP a", "ALTER TABLE t DROP a", {}},
        NullabilityCase{"CREATE VIEW v AS SELECT 1", "CREATE VIEW v AS SELECT 1", {}}));

// rpc tells whether the call can go as a remote procedure call, status whether it had "? =",
// markers counts the ? outside quotes, and text is the statement with "? =" removed.
struct ExecCase {
    const char* sql;
    bool rpc;
    bool status;
    const char* procedure;
    int markers;
    bool warn;
    const char* text;
};

class ExecTest : public ::testing::TestWithParam<ExecCase> {};

TEST_P(ExecTest, ChecksTheCall) {
    const ExecCase& c = GetParam();
    SybExecCheck r = sybCheckExecProcedureCall(c.sql);
    // Every case here must be seen as a call; the other fields are meaningless otherwise.
    ASSERT_TRUE(r.isCall) << c.sql;
    EXPECT_EQ(r.rpc, c.rpc);
    EXPECT_EQ(r.returnStatus, c.status);
    EXPECT_EQ(r.procedure, c.procedure);
    EXPECT_EQ(r.markers, c.markers);
    EXPECT_EQ(r.warn1219, c.warn);
    EXPECT_EQ(r.text, c.text);
}

// A literal argument (5, or the quoted '?') makes rpc false, and a quoted '?' is not counted as a
// marker. "? =" with a literal argument also raises warning 1219. Qualified names and the ;2 group
// suffix stay in the procedure name.
INSTANTIATE_TEST_SUITE_P(
    Calls, ExecTest,
    ::testing::Values(ExecCase{"EXEC p ?, ?", true, false, "p", 2, false, "EXEC p ?, ?"},
                      ExecCase{"EXEC ? = p ?", true, true, "p", 1, false, "EXEC p ?"},
                      ExecCase{"EXEC ? = p 5", false, true, "p", 0, true, "EXEC p 5"},
                      ExecCase{"execute db.dbo.p ?", true, false, "db.dbo.p", 1, false, "execute db.dbo.p ?"},
                      ExecCase{"EXEC p;2 ?", true, false, "p;2", 1, false, "EXEC p;2 ?"},
                      ExecCase{"EXEC p '?', ?", false, false, "p", 1, false, "EXEC p '?', ?"}));

TEST(ExecCheck, OtherStatementsAreNoCalls) {
    EXPECT_FALSE(sybCheckExecProcedureCall("SELECT 1").isCall);
    // EXECUTIVE shows the keyword must end at a word boundary, and a bare EXEC without a procedure
    // is no call either.
    EXPECT_FALSE(sybCheckExecProcedureCall("EXECUTIVE x").isCall);
    EXPECT_FALSE(sybCheckExecProcedureCall("EXEC").isCall);
}

TEST(Markers, NamedOutsideQuotesAndComments) {
    // The lambda is the naming callback; markers are numbered from 1 in order of appearance.
    auto name = [](int n) { return sybMarkerName(n); };
    EXPECT_EQ(sybNameParameterMarkers("select ?, '?', \"?\" -- ?\n from t where a = ? /* ? */", name),
              "select @0001, '?', \"?\" -- ?\n from t where a = @0002 /* ? */");
    // Numbers are zero-padded to four digits after "@".
    EXPECT_EQ(sybMarkerName(12), "@0012");
}

TEST(StatementId, BytesLeastSignificantFirst) {
    // Each byte becomes two hex digits after "S", lowest byte first: 0x12345678 gives 78 56 34 12.
    EXPECT_EQ(sybStatementId(1), "S01000000");
    EXPECT_EQ(sybStatementId(0x12345678), "S78563412");
}

// server picks between server and client version texts; expected is the packed number; ok is
// whether the text parsed.
struct VersionCase {
    const char* text;
    bool server;
    unsigned expected;
    bool ok;
};

class VersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(VersionTest, Parses) {
    // ok starts false, so the true cases prove the parser sets it.
    bool ok = false;
    EXPECT_EQ(sybParseVersion(GetParam().text, GetParam().server, ok), GetParam().expected) << GetParam().text;
    EXPECT_EQ(ok, GetParam().ok);
}

// Parts pack as major*100 + minor*10 + patch: 11.0.3 gives 1103, 4.9.2 gives 492 and 11.5 gives
// 1150. An unparsable server text yields 490 and an unparsable client text 1000, each with ok
// false.
INSTANTIATE_TEST_SUITE_P(
    Texts, VersionTest,
    ::testing::Values(VersionCase{"SQL Server/11.0.3/P/Sun_svr4/OS 5.5.1/1/OPT", true, 1103, true},
                      VersionCase{"SQL Server/4.9.2/P/Sun_svr4", true, 492, true},
                      VersionCase{"Adaptive Server Enterprise/11.5/P", true, 1150, true},
                      VersionCase{"SQL Server 11.0.3", true, 490, false},
                      VersionCase{"Oracle8 Release 8.0.5", true, 490, false},
                      VersionCase{"Sybase Client-Library/11.1.1/P/Linux", false, 1111, true},
                      VersionCase{"libct 10.0", false, 1000, false}));

TEST(InitString, SplitsAtSemicolonsSkippingEmptyPieces) {
    // Pieces are trimmed, so the trailing " " and the empty piece between ";;" both vanish.
    EXPECT_EQ(sybSplitInitString("set a on;;set b off; "), (std::vector<std::string>{"set a on", "set b off"}));
    EXPECT_TRUE(sybSplitInitString("").empty());
}

TEST(DatabaseNames, OnlyPlainNamesReachUse) {
    EXPECT_TRUE(sybIsPlainName("pubs2"));
    EXPECT_TRUE(sybIsPlainName("#tmp_db$"));
    EXPECT_FALSE(sybIsPlainName(""));
    EXPECT_FALSE(sybIsPlainName("pubs; drop table t"));
    EXPECT_FALSE(sybIsPlainName("a'b"));
    // A name of 31 characters is refused even though every character is plain.
    EXPECT_FALSE(sybIsPlainName(std::string(31, 'a')));
}

TEST(Rewrite, DescribeProbe) {
    struct Case {
        const char* sql;
        const char* probe;
    };
    // The probe replaces each marker outside quotes with NULL and adds 0=1. An existing top-level
    // WHERE becomes "0=1 and (condition)". Without a WHERE, one is inserted before ORDER BY, GROUP
    // BY or HAVING. A subquery's WHERE and the part after UNION are left as they are.
    const Case cases[] = {
        {"select a from t where k > ?", "select a from t where 0=1 and (k > NULL)"},
        {"select a, ? from t order by a", "select a, NULL from t where 0=1 order by a"},
        {"select a from t", "select a from t where 0=1"},
        {"select a from t where x in (select y from u where z = ?) order by 1",
         "select a from t where 0=1 and (x in (select y from u where z = NULL)) order by 1"},
        {"select k, count(*) from t where k > ? or k < ? group by k having count(*) > ?",
         "select k, count(*) from t where 0=1 and (k > NULL or k < NULL) group by k having count(*) > NULL"},
        {"select 'where ?' from t where s = '?'", "select 'where ?' from t where 0=1 and (s = '?')"},
        {"SELECT a FROM t WHERE b = ? UNION SELECT a FROM u", "SELECT a FROM t WHERE 0=1 and (b = NULL) UNION SELECT a FROM u"},
    };
    for (const Case& c : cases) EXPECT_EQ(sybDescribeProbe(c.sql), c.probe) << c.sql;
}

// An identifier (SQL_ATTR_METADATA_ID on) reaches a pattern parameter with its "%", "_" and "\" escaped; a pattern
// argument, an exact parameter and NULL go as they are.
TEST(CatalogArguments, AnIdentifierIsEscapedOnlyWhereTheProcedureTakesAPattern) {
    struct Case {
        const char* procedure;
        const char* parameter;
        const char* value;
        bool identifier;
        const char* sent;
    };
    // For the same value, sp_column_privileges escapes column_name but not table_name, and
    // sp_table_privileges and sp_pkeys leave theirs alone. A false identifier flag leaves even
    // sp_tables' pattern as given.
    const Case cases[] = {
        {"sp_tables", "table_name", "a_b%c\\d", true, "a\\_b\\%c\\\\d"},
        {"sp_tables", "table_name", "a_b%", false, "a_b%"},
        {"sp_columns", "column_name", "x_y", true, "x\\_y"},
        {"sp_column_privileges", "table_name", "x_y", true, "x_y"},  // compared as it stands
        {"sp_column_privileges", "column_name", "x_y", true, "x\\_y"},
        {"sp_table_privileges", "table_qualifier", "db_1", true, "db_1"},
        {"sp_pkeys", "table_name", "x_y", true, "x_y"},
        {"sp_stored_procedures", "sp_name", "p_1", true, "p\\_1"},
        {"sp_sproc_columns", "procedure_qualifier", "db_1", true, "db\\_1"},
    };
    for (const Case& c : cases) {
        // Names the failing case, since the loop has no other marker of which entry failed.
        SCOPED_TRACE(std::string(c.procedure) + " " + c.parameter + " " + c.value);
        EXPECT_EQ(sybCatalogArgument(c.procedure, c.parameter, std::string(c.value), c.identifier), c.sent);
    }
    // An absent argument stays absent whatever the flag.
    EXPECT_EQ(sybCatalogArgument("sp_tables", "table_name", std::nullopt, true), std::nullopt);
}

TEST(Messages, ServerTable) {
    struct Case {
        int number, severity, index;
        SybMessageMapping::Kind kind;
    };
    // Expected indexes: 99999 falls to 60 as an error, while 1805, 4023 and number 0 give warnings
    // with index 2. 5701 is ignored, and 50000 flips from error 60 at severity 1 to warning 2 at
    // severity 0.
    const Case cases[] = {
        {2812, 16, 51, SybMessageMapping::error}, {208, 16, 53, SybMessageMapping::error},
        {207, 16, 57, SybMessageMapping::error},  {1205, 13, 50, SybMessageMapping::error},
        {2601, 14, 43, SybMessageMapping::error}, {4002, 14, kaErrAuthorization, SybMessageMapping::error},
        {911, 16, 24, SybMessageMapping::error},  {99999, 16, 60, SybMessageMapping::error},
        {8152, 16, kaErrRightTruncation, SybMessageMapping::error},
        {1805, 16, 2, SybMessageMapping::warning}, {0, 10, 2, SybMessageMapping::warning},
        {4023, 16, 2, SybMessageMapping::warning}, {5701, 10, 0, SybMessageMapping::ignore},
        // any severity above 0 is an error: informational severities too, so 6001 (cancelled) reaches 65
        {6001, 10, 65, SybMessageMapping::error}, {3621, 10, 60, SybMessageMapping::error},
        {50000, 1, 60, SybMessageMapping::error}, {50000, 0, 2, SybMessageMapping::warning},
    };
    for (const Case& c : cases) {
        SybMessageMapping m = sybMapServerMessage(c.number, c.severity, false);
        EXPECT_EQ(m.kind, c.kind) << c.number;
        // An ignored message has no meaningful index, so only the kind is checked.
        if (c.kind != SybMessageMapping::ignore) {
            EXPECT_EQ(m.index, c.index) << c.number;
        }
    }
    // With true as the third argument, message -1 at severity 16 is ignored.
    EXPECT_EQ(sybMapServerMessage(-1, 16, true).kind, SybMessageMapping::ignore);
}

// Messages stored in the context: the number in the low byte of the word, the severity in the next one.
TEST(Messages, ContextStore) {
    struct Case {
        int word, index;
        SybMessageMapping::Kind kind;
    };
    // (1 << 8) | 20 is number 20 at severity 1, giving error 34, and the same number at severity 0
    // is a warning with the same index. Number 17 instead changes index with severity: error 60 at
    // 5, warning 2 at 0.
    const Case cases[] = {
        {(1 << 8) | 20, 34, SybMessageMapping::error},  {20, 34, SybMessageMapping::warning},
        {(2 << 8) | 36, 4, SybMessageMapping::warning}, {(5 << 8) | 17, 60, SybMessageMapping::error},
        {17, 2, SybMessageMapping::warning},
    };
    for (const Case& c : cases) {
        SybMessageMapping m = sybMapContextMessage(c.word);
        EXPECT_EQ(m.kind, c.kind) << c.word;
        EXPECT_EQ(m.index, c.index) << c.word;
    }
}

TEST(Messages, ClientTable) {
    // The two arguments together decide: 24 is a warning at 0 and maps to 41 at 1, and 44 maps to
    // the general error index at 5 but is a warning at 0.
    EXPECT_EQ(sybMapClientMessage(55, 5).kind, SybMessageMapping::ignore);
    EXPECT_EQ(sybMapClientMessage(63, 0).index, 103);
    EXPECT_EQ(sybMapClientMessage(63, 0).kind, SybMessageMapping::error);
    EXPECT_EQ(sybMapClientMessage(24, 0).kind, SybMessageMapping::warning);
    EXPECT_EQ(sybMapClientMessage(24, 1).index, 41);
    EXPECT_EQ(sybMapClientMessage(44, 5).index, kaErrGeneral);
    EXPECT_EQ(sybMapClientMessage(44, 0).kind, SybMessageMapping::warning);
}

}  // namespace
