// The SQLBase driver's rules and its work against a scratch server: statement rewrites, versions, catalog
// quoting and types, privilege flags, the error table, escapes for both brands, packed decimals and column
// descriptions, connection keys, logon and the client's initialisation, the cursor cache (logons counted by the
// server's call log), isolation, stored commands, long literals, SQLGetInfo answers and the logon prompt.
#include <ui/controls.h>
#include <ui/modal.h>
#include <ui/script.h>

#include "gup.h"
#include "gupdialogs.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"
#include <odbcinst.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <atomic>
#include <memory>
#include <thread>

namespace {

// ---------------------------------------------------------------------------------------------- rewrites

struct RewriteCase {
    // The statement text handed to the rewrite or to the escape expander.
    const char* in;
    // The text expected afterwards. In the escape tables a value of "ERR " plus a SQLSTATE stands
    // for a refused escape, because expand() returns that string when expandEscapes fails.
    const char* out;
};

// gupStripUnionParens drops the parentheses around a statement's leading select and around each
// UNION operand, and leaves inner ones such as "(A)" alone. A statement that does not open with
// "(" comes back unchanged. A quoted ")" does not close an operand. When the last operand is never
// closed, the rewrite stops there and keeps what it already stripped. So "(SELECT ')' FROM T)
// UNION (SELECT B FROM U" loses only its first pair.
TEST(GupRewrite, UnionOperandsLoseTheirParentheses) {
    const RewriteCase cases[] = {
        {"(SELECT A FROM T) UNION (SELECT B FROM U)", "SELECT A FROM T UNION SELECT B FROM U"},
        {"(SELECT (A) FROM T) UNION ALL (SELECT B FROM U) UNION (SELECT C FROM V)",
         "SELECT (A) FROM T UNION ALL SELECT B FROM U UNION SELECT C FROM V"},
        {"(SELECT A FROM T) ORDER BY 1", "SELECT A FROM T ORDER BY 1"},
        {"SELECT (A) FROM T UNION (SELECT B FROM U)", "SELECT (A) FROM T UNION (SELECT B FROM U)"},  // no leading "("
        {"(SELECT ')' FROM T) UNION (SELECT B FROM U", "SELECT ')' FROM T UNION (SELECT B FROM U"},  // unclosed: stop
    };
    for (const RewriteCase& c : cases) {
        std::string s = c.in;
        gupStripUnionParens(s);
        // Every case shares one assertion, so the input is streamed into the failure message to
        // name the case that failed.
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// gupSplitAlterAdd turns an ADD with a parenthesised list into one ADD per column. The parentheses
// and the separating comma become blanks, so "ADD (C1 INT, C2 CHAR(10))" comes back as "ADD  C1
// INT ADD  C2 CHAR(10) ", with two blanks after each ADD and one at the end. Only commas at the
// list's own level split, so "decimal(10,2)" stays whole. Lower-case keywords are matched and kept
// as written. An ADD without a list, and a DROP with one, are left unchanged.
TEST(GupRewrite, AlterTableAddsOneColumnEach) {
    const RewriteCase cases[] = {
        {"ALTER TABLE T ADD (C1 INT, C2 CHAR(10))", "ALTER TABLE T ADD  C1 INT ADD  C2 CHAR(10) "},
        {"alter table o.t add (d decimal(10,2))", "alter table o.t add  d decimal(10,2) "},
        {"ALTER TABLE T ADD C1 INT", "ALTER TABLE T ADD C1 INT"},
        {"ALTER TABLE T DROP (C1)", "ALTER TABLE T DROP (C1)"},
    };
    for (const RewriteCase& c : cases) {
        std::string s = c.in;
        gupSplitAlterAdd(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

// Lead bytes of a Shift JIS double-byte character: 0x81 to 0x9F and 0xE0 to 0xFC. It is handed to
// gupExtractLiteral so that the byte after a lead is taken together with it rather than read on
// its own.
bool sjisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// gupExtractLiteral takes the literal whose opening apostrophe is at the given offset. It hands
// back the value with doubled apostrophes made single, and puts a bind variable named from the
// given number in its place.
TEST(GupRewrite, LongLiteralsBecomeNamedBindVariables) {
    std::string text = "INSERT INTO T VALUES ('it''s', 'b')";
    std::string value;
    // Offset 22 is the apostrophe right after "INSERT INTO T VALUES (", which is 22 characters
    // long. The literal 'it''s' becomes :S001, with the number written in three digits.
    ASSERT_TRUE(gupExtractLiteral(text, 22, 1, value));
    EXPECT_EQ(value, "it's");
    EXPECT_EQ(text, "INSERT INTO T VALUES (:S001, 'b')");
    // After the first replacement, ":S001, " fills offsets 22 to 28, so the second literal now
    // opens at 29 and becomes :S002.
    ASSERT_TRUE(gupExtractLiteral(text, 29, 2, value));
    EXPECT_EQ(text, "INSERT INTO T VALUES (:S001, :S002)");
    // Offset 0 holds "I", not an apostrophe, so nothing is extracted and the text keeps both
    // markers.
    EXPECT_FALSE(gupExtractLiteral(text, 0, 3, value));  // no literal there
    // A double-byte character whose trail byte is an apostrophe stays whole.
    std::string dbcs = std::string("X '") + "\x83'" + "a'";
    // The bytes are X, blank, apostrophe, 0x83, apostrophe, a, apostrophe, and extraction starts
    // at offset 2. sjisLead takes 0x83 as a lead byte, so the apostrophe after it belongs to that
    // character and the literal ends only at the final apostrophe.
    ASSERT_TRUE(gupExtractLiteral(dbcs, 2, 1, value, sjisLead));
    // The value keeps the two-byte character whole, its apostrophe trail byte included, followed
    // by "a".
    EXPECT_EQ(value, std::string("\x83'") + "a");
    EXPECT_EQ(dbcs, "X :S001");
    // A numbered parameter marker is written without leading zeros, unlike a literal's three-digit
    // name.
    EXPECT_EQ(gupFormatParameter(12), ":12");
}

// gupParseVersion splits dotted text into three parts, and a missing or non-numeric part reads as
// 0. So "5.x.4" gives 5, 0, 4 and "6.1" gives a patch of 0, while empty or wholly non-numeric text
// gives all zeros.
TEST(GupRewrite, VersionsParseAndCompareInThirtyTwoBits) {
    struct Case {
        const char* text;
        std::uint16_t major, minor, patch;
    };
    const Case cases[] = {{"6.1", 6, 1, 0}, {"7.0.1", 7, 0, 1}, {"5.x.4", 5, 0, 4}, {"", 0, 0, 0}, {"abc", 0, 0, 0}};
    for (const Case& c : cases) {
        // Each output starts at 9, so a 0 expected afterwards proves the parser wrote it rather
        // than leaving it.
        std::uint16_t a = 9, b = 9, p = 9;
        gupParseVersion(c.text, a, b, p);
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(p, c.patch) << c.text;
    }
    // A version 7 server is later than 5.1.4, not wrapped below it.
    EXPECT_GT(gupVersionNumber(7, 0, 0), 50104u);
    // The number is major times 10000 plus minor times 100 plus patch, so 5, 1, 3 gives 50103. A
    // version 7 gives 70000 or more, above 65535, so the value needs more than 16 bits to stay
    // above 50104.
    EXPECT_EQ(gupVersionNumber(5, 1, 3), 50103u);
}

// gupQuoteCatalogValue wraps a value in apostrophes and doubles any inside it, so O'BRIEN becomes
// 'O''BRIEN'. For a gateway, a pattern gains ESCAPE '\' after the closing apostrophe. A gateway
// value shorter than eight characters is padded with blanks to eight: "SYSIBM" gets two and "T"
// gets seven. A value holding the % wildcard is not padded, nor is "LONGNAME9", already nine long.
// Without the gateway nothing is padded and no ESCAPE clause is added.
TEST(GupCatalog, QuotingPaddingAndEscapes) {
    struct Case {
        const char* value;
        bool pattern, gateway;
        const char* out;
    };
    const Case cases[] = {
        {"O'BRIEN", false, false, "'O''BRIEN'"},
        {"EMP%", true, false, "'EMP%'"},
        {"SYSIBM", true, true, "'SYSIBM  'ESCAPE '\\'"},
        {"SYS%", true, true, "'SYS%'ESCAPE '\\'"},
        {"A\\_B", true, true, "'A\\_B     'ESCAPE '\\'"},  // "\_" counts as one character and no wildcard
        {"LONGNAME9", false, true, "'LONGNAME9'"},
        {"T", false, true, "'T       '"},
    };
    // For "A\_B" the escaped underscore counts as one character, so its three characters take five
    // blanks to reach eight.
    for (const Case& c : cases) EXPECT_EQ(gupQuoteCatalogValue(c.value, c.pattern, c.gateway), c.out) << c.value;
}

// gupCatalogType maps a catalog type name and length to an ODBC SQL type code and a type name.
// FLOAT is chosen by length: 4 gives 7, SQL_REAL, named REAL, and 8 gives 8, SQL_DOUBLE, named
// DOUBLE PRECISION. Trailing blanks and lower case are accepted, and "char" keeps its own spelling
// as the name while mapping to 12, SQL_VARCHAR. The other codes are the ODBC ones too: -1 long
// varchar, 93 timestamp, 3 decimal, 91 date, 4 integer, -3 varbinary and -2 binary.
TEST(GupCatalog, ColumnTypesFromTheCatalog) {
    struct Case {
        const char* coltype;
        long length;
        short type;
        const char* name;
    };
    const Case cases[] = {{"FLOAT   ", 4, 7, "REAL"},          {"FLOAT", 8, 8, "DOUBLE PRECISION"},
                          {"char", 10, 12, "char"},            {"LONGVAR", 0, -1, "LONG VARCHAR"},
                          {"TIMESTMP", 10, 93, "TIMESTAMP"},    {"DECIMAL", 5, 3, "DECIMAL"},
                          {"DATE", 10, 91, "DATE"},             {"INTEGER", 4, 4, "INTEGER"},
                          {"VARBIN", 200, -3, "VARBINARY"},     {"BINARY", 8, -2, "BINARY"}};
    for (const Case& c : cases) {
        short t = 0;
        std::string n;
        ASSERT_TRUE(gupCatalogType(c.coltype, c.length, t, n)) << c.coltype;
        EXPECT_EQ(t, c.type) << c.coltype;
        EXPECT_EQ(n, c.name) << c.coltype;
    }
    short t = 0;
    std::string n;
    // A type the mapping does not know, such as GRAPHIC, is reported as not mapped.
    EXPECT_FALSE(gupCatalogType("GRAPHIC", 10, t, n));
}

// Each flag position grants one privilege when it holds Y; N and blank grant nothing. Column flags
// run INSERT, SELECT, UPDATE, so "YNY" yields INSERT and UPDATE. Table flags run DELETE, INSERT,
// SELECT, UPDATE, and a "*" in a fifth position also yields UPDATE, so "NNYN*" gives SELECT and
// UPDATE.
TEST(GupCatalog, PrivilegeFlagsRepeatRows) {
    EXPECT_EQ(gupColumnPrivileges("YNY"), (std::vector<std::string>{"INSERT", "UPDATE"}));
    EXPECT_TRUE(gupColumnPrivileges("NNN").empty());
    EXPECT_EQ(gupColumnPrivileges("  Y"), (std::vector<std::string>{"UPDATE"}));
    EXPECT_EQ(gupTablePrivileges("YYYY "), (std::vector<std::string>{"DELETE", "INSERT", "SELECT", "UPDATE"}));
    EXPECT_EQ(gupTablePrivileges("NNYN*"), (std::vector<std::string>{"SELECT", "UPDATE"}));
    EXPECT_TRUE(gupTablePrivileges("NNNN ").empty());
}

// gupErrorIndex maps a client error code to an index in the driver's error table plus a warning
// flag. Several codes share one index: 130 and 405 both give 46, and 1000 and 950 both give 51.
// Among these codes, 365 is the only warning.
TEST(GupErrors, ClientCodesMapToIndexes) {
    struct Case {
        int code, index;
        bool warning;
    };
    const Case cases[] = {{130, 46, false},  {405, 46, false}, {167, 27, false}, {315, 56, false}, {318, 41, false},
                          {319, 54, false},  {320, 55, false}, {330, 57, false}, {6206, 57, false}, {338, 52, false},
                          {805, 43, false},  {6407, 43, false}, {364, 31, false}, {365, 5, true},  {401, 21, false},
                          {601, 53, false},  {1403, 53, false}, {918, 30, false}, {6104, 51, false}, {950, 51, false},
                          {901, 51, false},  {1000, 51, false}, {1200, 60, false}, {1001, 60, false},
                          {1508, 32, false}, {1507, 60, false}, {1509, 60, false}};
    for (const Case& c : cases) {
        GupErrorMapping m = gupErrorIndex(c.code);
        EXPECT_EQ(m.index, c.index) << c.code;
        EXPECT_EQ(m.warning, c.warning) << c.code;
    }
    // While the scope lives, what mapSqlBaseError records goes into this list.
    BaseErrorList list;
    KaErrorScope scope(&list);
    // Code 0 is success and records nothing, so the list ends with two entries. The first is the
    // warning for 365, with state 01006, returned as KA_OK. The second is 950 as a failure with
    // state 42000, its native code kept.
    EXPECT_EQ(mapSqlBaseError(0), KA_OK);
    EXPECT_EQ(mapSqlBaseError(365), KA_OK);  // a warning
    EXPECT_EQ(mapSqlBaseError(950), KA_FAIL);
    ASSERT_EQ(list.count(), 2u);
    EXPECT_STREQ(list.at(0)->sqlState(), "01006");
    EXPECT_TRUE(list.at(0)->isWarning());
    EXPECT_STREQ(list.at(1)->sqlState(), "42000");
    EXPECT_EQ(list.at(1)->nativeCode(), 950);
}

// ---------------------------------------------------------------------------------------------- escapes

std::string expand(GupConnection& c, std::string sql) {
    // A list and scope of its own, so only this expansion's diagnostics are read.
    BaseErrorList list;
    KaErrorScope scope(&list);
    // On failure the result is "ERR " and the first diagnostic's SQLSTATE, or "ERR " alone when
    // none was recorded, so refusals compare in the same tables as rewrites. On success the result
    // is the rewritten text.
    if (c.expandEscapes(sql) != KA_OK) return "ERR " + std::string(list.count() ? list.at(0)->sqlState() : "");
    return sql;
}

// With the brand left as constructed, escapes take the SQLBase forms, with each argument wrapped
// in parentheses. ODBC positions count from 1 and the server's from 0, so SUBSTRING(s, 3, 2)
// becomes @SUBSTRING((s),(3)-1,(2)). LOCATE adds 1 to @FIND's result and starts from 0 when no
// start is given. A function with no form here, SOUNDEX, is refused with 42000.
TEST(GupEscapes, SqlbaseForms) {
    BaseEnv env(15);
    GupConnection c(&env);
    // The apostrophe in the name shows that the DATABASE() escape quotes it: it comes back as
    // 'IS''LAND'.
    c.databaseName = "IS'LAND";
    const RewriteCase cases[] = {
        {"SELECT {fn UCASE(name)} FROM T", "SELECT @UPPER(name) FROM T"},
        {"SELECT {fn CURDATE()}", "SELECT SYSDATE"},
        {"SELECT {fn NOW()}, {fn USER()}", "SELECT SYSDATETIME, USER"},
        {"SELECT {fn SUBSTRING(s, 3, 2)}", "SELECT @SUBSTRING((s),(3)-1,(2))"},
        {"SELECT {fn CONCAT(a, 'b')}", "SELECT ((a) || ('b'))"},
        {"SELECT {fn LOCATE('x', s)}", "SELECT @FIND(('x'),(s),0)+1"},
        {"SELECT {fn LOCATE('x', s, 2)}", "SELECT @FIND(('x'),(s),(2)-1)+1"},
        {"SELECT {fn INSERT(s, 2, 3, 'zz')}", "SELECT @REPLACE((s),(2)-1,(3),('zz'))"},
        {"SELECT {fn SPACE(3)}", "SELECT @REPEAT(' ',3)"},
        {"SELECT {fn DAYOFWEEK(d)}", "SELECT @CHOOSE(@WEEKDAY(d),7,1,2,3,4,5,6)"},
        {"SELECT {fn PI()}", "SELECT @PI"},
        {"SELECT {fn IFNULL(a, 0)}", "SELECT @NULLVALUE(a, 0)"},
        {"SELECT {fn DATABASE()}", "SELECT 'IS''LAND'"},
        {"SELECT {d '1998-01-22'}", "SELECT '1998-01-22'"},
        {"SELECT {t '10:11:12'}", "SELECT '10:11:12'"},
        {"SELECT {ts '1998-01-22 10:11:12.5'}", "SELECT '1998-01-22 10:11:12.5'"},
        {"{call Q1}", "EXECUTE Q1"},
        {"{?= call Q1}", "EXECUTE ? = Q1"},
        {"SELECT * FROM {oj A LEFT OUTER JOIN B ON A.X = B.X}", "SELECT * FROM A LEFT OUTER JOIN B ON A.X = B.X"},
        {"SELECT {fn SOUNDEX(a)}", "ERR 42000"},
    };
    for (const RewriteCase& k : cases) EXPECT_EQ(expand(c, k.in), k.out) << k.in;
}

// Brand 2 selects the gateway forms. A timestamp becomes text with a hyphen between date and time,
// dots within the time, and the fraction padded to six digits, so "10:11:12.5" gives
// "10.11.12.500000". In a select list the timestamp is wrapped in TIMESTAMP(); inside VALUES it
// stays a plain literal. LEFT and RIGHT become SUBSTR, with RIGHT counting back from LENGTH(s)+1.
// The outer join escape and UCASE have no gateway form and are refused with 42000.
TEST(GupEscapes, GatewayForms) {
    BaseEnv env(15);
    GupConnection c(&env);
    c.brand = 2;
    const RewriteCase cases[] = {
        {"SELECT {ts '1998-01-22 10:11:12.5'} FROM T", "SELECT TIMESTAMP('1998-01-22-10.11.12.500000') FROM T"},
        {"INSERT INTO T VALUES ({ts '1998-01-22 10:11:12.5'})", "INSERT INTO T VALUES ('1998-01-22-10.11.12.500000')"},
        {"SELECT {t '10:11:12'} FROM T", "SELECT TIME('10.11.12') FROM T"},
        {"SELECT {d '1998-01-22'} FROM T", "SELECT DATE('1998-01-22') FROM T"},
        {"SELECT {fn LEFT(s, 2)}", "SELECT SUBSTR(s,1,2)"},
        {"SELECT {fn RIGHT(s, 2)}", "SELECT SUBSTR(s,LENGTH(s)+1-(2))"},
        {"SELECT {fn CURDATE()}, {fn IFNULL(a, 1)}", "SELECT CURRENT DATE, VALUE(a, 1)"},
        {"{call P1(1, 2)}", "EXEC P11, 2"},
        {"{call P1}", "EXEC P1"},  // without parentheses the name is kept whole
        {"SELECT {guid '41272742'}", "SELECT 'A''''B'"},
        {"SELECT * FROM {oj A LEFT OUTER JOIN B ON A.X = B.X}", "ERR 42000"},
        {"SELECT {fn UCASE(s)}", "ERR 42000"},
    };
    for (const RewriteCase& k : cases) EXPECT_EQ(expand(c, k.in), k.out) << k.in;
}

// ---------------------------------------------------------------------------------------------- packed decimal

TEST(GupConversions, PackedDecimalRoundTrips) {
    // Each case encodes text at a precision and scale into packed form and decodes it back. The
    // scale fills or cuts digits: "12.5" at scale 2 returns "12.50", and "1.999" returns "1.99",
    // the third decimal dropped rather than rounded up.
    struct Case {
        const char* in;
        int precision, scale;
        const char* out;
    };
    const Case cases[] = {{"12.5", 8, 2, "12.50"},     {"-1234.567", 10, 3, "-1234.567"}, {"0", 5, 0, "0"},
                          {"99999", 5, 0, "99999"},   {"-0.01", 4, 2, "-0.01"},           {"1.999", 5, 2, "1.99"}};
    for (const Case& c : cases) {
        // Zeroed, and larger than any case's packed form needs.
        unsigned char buf[32] = {};
        ASSERT_TRUE(sqlbase_packed::encode(c.in, c.precision, c.scale, buf, sizeof buf)) << c.in;
        std::string back;
        ASSERT_TRUE(sqlbase_packed::decode(buf, c.precision, c.scale, back)) << c.in;
        EXPECT_EQ(back, c.out) << c.in;
    }
    unsigned char buf[8] = {};
    EXPECT_FALSE(sqlbase_packed::encode("100000", 5, 0, buf, sizeof buf));  // does not fit
    // A character that is not a digit makes encode fail.
    EXPECT_FALSE(sqlbase_packed::encode("12x", 5, 0, buf, sizeof buf));
    // Two bytes that decode refuses at precision 2 and scale 0.
    const unsigned char bad[] = {0x1A, 0x2C};
    std::string out;
    EXPECT_FALSE(sqlbase_packed::decode(bad, 2, 0, out));
}

// sqlxdp formats the date-time structure through a picture. YYYY, MM, DD, HH, MI and SS take the
// fields, and the six 9s take the microseconds, so 500000 gives ".500000". It returns 0 when the
// text fits. "YYYY-MM-DD" needs ten characters and a terminator, eleven bytes against the five
// given in the last call.
TEST(GupConversions, DatePictures) {
    SQLTDTI t{};
    t.year = 1998, t.month = 1, t.day = 22, t.hour = 10, t.minute = 11, t.second = 12, t.microsecond = 500000;
    char out[32];
    ASSERT_EQ(sqlxdp(out, sizeof out, &t, sizeof t, "YYYY-MM-DD HH:MI:SS.999999", 0), 0);
    EXPECT_STREQ(out, "1998-01-22 10:11:12.500000");
    ASSERT_EQ(sqlxdp(out, sizeof out, &t, sizeof t, "HH:MI:SS", 0), 0);
    EXPECT_STREQ(out, "10:11:12");
    EXPECT_NE(sqlxdp(out, 5, &t, sizeof t, "YYYY-MM-DD", 0), 0);  // does not fit: refused, nothing written past it
}

// ---------------------------------------------------------------------------------------------- server

// A scratch database ISLAND with the user SYSADM (password "secret"), reached through a services file.
class GupServerTest : public ::testing::Test {
protected:
    // Each test gets its own directory from mkdtemp, a new database under dir/island with SYSADM
    // added, and a services file that names that one database both ISLAND and OTHER, so the client
    // can list two names. ZV_DBSERVER_SERVICES points the client and the server at this file.
    // odbc.ini starts empty, and the tests that need a data source write their own.
    void SetUp() override {
        char tmpl[] = "/tmp/gup-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/island", "sqlbase", err)) << err.text;
        server = dbserver::Server::open(dir + "/island", err);
        ASSERT_TRUE(server->addUser("SYSADM", "secret", true, err));
        std::ofstream(dir + "/services") << "ISLAND=" << dir << "/island\nOTHER=" << dir << "/island\n";
        std::ofstream(dir + "/odbcinst.ini") << "[SQLBase]\nDriver=/nonexistent\n";
        std::ofstream(dir + "/odbc.ini") << "";
        setenv("ZV_DBSERVER_SERVICES", (dir + "/services").c_str(), 1);
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
    }
    void TearDown() override {
        // The server is released before dir, which holds the database's files, is removed.
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // A logged-on connection with these extra keys.
    std::unique_ptr<GupConnection> logon(const std::string& keys = "") {
        // The connection is built on the fixture's env, shared by every connection a test makes.
        auto c = std::make_unique<GupConnection>(&env);
        KaErrorScope scope(&c->errorList());
        KaValueParser p;
        // The fixed keys come first and the extra keys follow, so logon("CCS=2") parses
        // "DB=ISLAND;UID=sysadm;PWD=secret;CCS=2". EXPECT is used rather than ASSERT because
        // gtest's ASSERT macros need a function returning void. A failed logon therefore still
        // returns its connection.
        EXPECT_TRUE(p.parse("DB=ISLAND;UID=sysadm;PWD=secret;" + keys));
        EXPECT_EQ(c->connectInit(p), KA_OK);
        // connectInit reads the parsed keys first and connectLogon then logs on with them; on
        // failure the first diagnostic's text is printed.
        EXPECT_EQ(c->connectLogon(), KA_OK) << (c->errorList().count() ? c->errorList().at(0)->messageText() : "");
        return c;
    }
    // Runs a statement on the connection; the first column of every row as text, "|" between rows.
    std::string run(GupConnection& c, const std::string& sql) {
        BaseStatement* s = nullptr;
        KaErrorScope scope(&c.errorList());
        // Ownership passes to owner at once, so the statement is deleted on every return below.
        if (c.allocStatement(&s) != KA_OK) return "ERR alloc";
        std::unique_ptr<BaseStatement> owner(s);
        BaseSqlString text(sql);
        // A failure returns "ERR " followed by the last diagnostic's native code, or 0 when there
        // is none. "ERR 0" in the tests therefore marks a failure whose diagnostic carries no
        // native code.
        if (s->prepareCompile(text) != KA_OK || s->executePreparedStmt() != KA_OK)
            return "ERR " + std::to_string(c.errorList().count() ? c.errorList().last()->nativeCode() : 0);
        std::string out;
        bool found = false;
        // resultColumnCount lives on GupStatement, and the cast relies on a GupConnection's
        // allocStatement handing out GupStatement objects. Statements without result columns, such
        // as CREATE or INSERT, skip the loop and return "".
        auto* g = static_cast<GupStatement*>(s);
        while (g->resultColumnCount && s->fetchRow(found) == KA_OK && found) {
            char buf[300] = "";
            SQLLEN len = 0, offset = 0;
            BaseOutString o;
            // Length and indicator share len, so a NULL shows as SQL_NULL_DATA there. offset
            // starts at 0 for every row, so each getData reads its value from the start.
            o.buffer = buf, o.bufferLength = sizeof buf, o.lengthPtr = &len, o.indicatorPtr = &len, o.pieceOffset = &offset;
            if (s->getData(1, SQL_C_CHAR, o) != KA_OK) return "ERR getData";
            // Rows are joined by "|", with none before the first, and a NULL reads as the word
            // NULL.
            out += (out.empty() ? "" : "|") + (len == SQL_NULL_DATA ? std::string("NULL") : std::string(buf));
        }
        return out;
    }

    // The scratch directory holding the database, the services file and the ini files.
    std::string dir;
    // Kept for the whole test, so tests can change its settings, add users and dictionary rows,
    // read its call log and inject failures.
    std::shared_ptr<dbserver::Server> server;
    // One environment for all the connections a test makes.
    BaseEnv env{15};
};

// Only flag keys are given, so CCS, LTO and IMS take their defaults of 6, 300 and 0. Each flag key
// given a nonzero value sets its bit in optionBits, LBW=3 included.
TEST_F(GupServerTest, KeysHaveTheirDefaultsAndBadValuesAreRefused) {
    GupConnection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("DB=ISLAND;DIL=CS;LBW=3;FQN=2;CE=1;A=1;RP=1;NR=1"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    EXPECT_EQ(c.cursorCacheSize, 6);
    EXPECT_EQ(c.lockTimeOut, 300);
    EXPECT_EQ(c.inputMessageSize, 0);
    EXPECT_EQ(c.optionBits, GupConnection::lockingBugWorkaround | GupConnection::columnExpressions |
                                GupConnection::adjusting | GupConnection::releasePlanOn | GupConnection::noRecovery);
    // the found indicator: Database given empty
    for (const char* keys : {"DB=", "DB=ISLAND", ""}) {
        GupConnection d(&env);
        KaErrorScope s(&d.errorList());
        KaValueParser r;
        ASSERT_TRUE(r.parse(keys));
        ASSERT_EQ(d.connectInit(r), KA_OK);
        // databaseFound is set only when DB is present with an empty value. A DB with a value, or
        // no DB at all, leaves it clear.
        EXPECT_EQ((d.optionBits & GupConnection::databaseFound) != 0, std::string(keys) == "DB=") << keys;
    }
    // Each value is refused: text that is not a number, 70000 beyond the key's range, a number
    // followed by other characters, and a negative size. connectInit fails and records exactly one
    // diagnostic.
    for (const char* bad : {"CCS=abc", "CCS=70000", "LTO=1x", "IMS=-1"}) {
        GupConnection e(&env);
        KaErrorScope s(&e.errorList());
        KaValueParser r;
        ASSERT_TRUE(r.parse(bad));
        EXPECT_EQ(e.connectInit(r), KA_FAIL) << bad;
        ASSERT_EQ(e.errorList().count(), 1u) << bad;
    }
}

TEST_F(GupServerTest, LogonReadsTheServerAndABadPasswordIsRefused) {
    // The banner setting is the version the server reports at logon. The ServerError is a
    // temporary that lasts until the end of the statement.
    ASSERT_TRUE(server->setSetting("banner", "6.1", *std::make_unique<dbserver::ServerError>()));
    auto c = logon();
    EXPECT_EQ(c->userName, "SYSADM");
    EXPECT_EQ(c->dbmsName, "SQLBase");
    // Without NR the connection works through a connection handle with its own lock, and its
    // isolation code starts at 1.
    EXPECT_EQ(c->isolationCode, 1);
    EXPECT_TRUE(c->handleMode());
    EXPECT_TRUE(c->ownLock);
    BaseInfoValue v;
    BaseInfoValType t = kaInfoNone;
    c->getAskedForInfo(SQL_DBMS_VER, v, t);
    // The version is shown as a two-digit major, a two-digit minor and a four-digit patch, so 6.1
    // becomes "06.01.0000".
    EXPECT_EQ(v.text, "06.01.0000");
    c->getAskedForInfo(SQL_MAX_COLUMNS_IN_TABLE, v, t);
    EXPECT_EQ(v.number, 253u);
    c->getAskedForInfo(SQL_MAX_PROCEDURE_NAME_LEN, v, t);
    EXPECT_EQ(v.number, 18u);

    GupConnection d(&env);
    KaErrorScope scope(&d.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("DB=ISLAND;UID=SYSADM;PWD=wrong"));
    ASSERT_EQ(d.connectInit(p), KA_OK);
    // A wrong password fails with state 28000 and native code 130, which gupErrorIndex maps to
    // index 46.
    EXPECT_EQ(d.connectLogon(), KA_FAIL);
    ASSERT_GE(d.errorList().count(), 1u);
    EXPECT_STREQ(d.errorList().at(0)->sqlState(), "28000");
    EXPECT_EQ(d.errorList().at(0)->nativeCode(), 130);
    // A "/" in the user name would change what the client logs on with: refused.
    GupConnection e(&env);
    KaErrorScope s2(&e.errorList());
    KaValueParser q;
    ASSERT_TRUE(q.parse("DB=ISLAND;UID=SYS/ADM;PWD=secret"));
    ASSERT_EQ(e.connectInit(q), KA_OK);
    EXPECT_EQ(e.connectLogon(), KA_FAIL);
}

// The banner 7.6.0 is 70600 as a version number and 5.1.3 is 50103. Only the later version answers
// 253 columns, so the comparison must use the full value.
TEST_F(GupServerTest, AVersionSevenServerIsNotTakenForAnOldOne) {
    dbserver::ServerError err;
    ASSERT_TRUE(server->setSetting("banner", "7.6.0", err));
    auto c = logon();
    BaseInfoValue v;
    BaseInfoValType t = kaInfoNone;
    c->getAskedForInfo(SQL_MAX_COLUMNS_IN_TABLE, v, t);
    EXPECT_EQ(v.number, 253u);  // 70600 as 16 bits would be 5064: an old server's 250
    ASSERT_TRUE(server->setSetting("banner", "5.1.3", err));
    // Each logon reads the banner afresh, so changing the setting between logons gives the second
    // connection the old version.
    auto old = logon();
    old->getAskedForInfo(SQL_MAX_COLUMNS_IN_TABLE, v, t);
    EXPECT_EQ(v.number, 250u);
}

// gupClientInitCount counts the connections that hold the client's initialisation. It is measured
// against its value at the start, so counts left by other tests do not matter.
TEST_F(GupServerTest, ClientInitialisationIsHeldByEachConnectionThatTookIt) {
    int before = gupClientInitCount();
    auto a = logon();
    EXPECT_EQ(gupClientInitCount(), before + 1);
    {
        // A connection that never logs on takes no hold, so freeing it leaves the count as it was.
        auto never = std::make_unique<GupConnection>(&env);  // allocated, never connected
        auto b = logon();
        EXPECT_EQ(gupClientInitCount(), before + 2);  // each connection holds it; the client starts once
        b.reset();
        never.reset();
    }
    EXPECT_EQ(gupClientInitCount(), before + 1);  // the first connection still holds it
    // The first connection still runs statements after the second released its hold.
    EXPECT_EQ(run(*a, "SELECT 1 FROM SYSSQL.SYSTABLES WHERE NAME='SYSTABLES'"), "1");
    a.reset();
    // Freeing the last holder brings the count back to where it began.
    EXPECT_EQ(gupClientInitCount(), before);
}

// CCS=2 lets the cache keep two cursors. The cache is emptied and the call log cleared so the
// counts below start from zero. Three cursors, with none cached, need three sqlopc calls. Giving
// the three back fills both places and disconnects the third.
TEST_F(GupServerTest, CursorCacheLendsLastGivenFirstAndKeepsAtMostItsSize) {
    auto c = logon("CCS=2");
    KaErrorScope scope(&c->errorList());
    c->cursorCache.clear();
    server->clearCallLog();
    GupCursor* held[3] = {};
    for (GupCursor*& h : held) ASSERT_EQ(acquireCursor(*c, &h), KA_OK);
    EXPECT_EQ(server->callCount("sqlopc"), 3);
    for (GupCursor* h : held) ASSERT_EQ(releaseCursor(*c, h), KA_OK);
    EXPECT_EQ(c->cursorCache.size(), 2u);
    EXPECT_EQ(server->callCount("sqldis"), 1);  // the third one given back is disconnected
    // The cache lends the cursor given back last, taken from its back, so the next acquire gets
    // this handle without a new sqlopc.
    SQLTCUR last = c->cursorCache.back()->cursorHandle;
    GupCursor* again = nullptr;
    ASSERT_EQ(acquireCursor(*c, &again), KA_OK);
    EXPECT_EQ(again->cursorHandle, last);
    EXPECT_EQ(server->callCount("sqlopc"), 3);  // no new logon
    // What a statement leaves on a cursor is undone before it is cached.
    ASSERT_EQ(startResultSetMode(*again), KA_OK);
    ASSERT_EQ(setCursorName(*again), KA_OK);
    again->stateBits |= GupCursor::bindVariables;
    ASSERT_EQ(releaseCursor(*c, again), KA_OK);
    // Every state bit except autoCommitOn is cleared, and the name is emptied.
    EXPECT_EQ(c->cursorCache.back()->stateBits & ~GupCursor::autoCommitOn, 0u);
    EXPECT_TRUE(c->cursorCache.back()->cursorName.empty());
    EXPECT_EQ(server->callCount("sqlcrs"), 1);
    EXPECT_EQ(server->callCount("sqlscn"), 2);

    // Many statements one after another reuse the cached cursors.
    server->clearCallLog();
    // Each run allocates a statement, borrows a cached cursor and gives it back. So 25 statements
    // compile 25 times and open no cursor.
    for (int i = 0; i < 25; ++i) EXPECT_EQ(run(*c, "SELECT " + std::to_string(i)), std::to_string(i));
    EXPECT_EQ(server->callCount("sqlopc"), 0);
    EXPECT_EQ(server->callCount("sqlcom"), 25);
}

// The cursor is named first, so giving it back has to unname it, and the injected failure hits
// that sqlscn.
TEST_F(GupServerTest, ACursorThatCannotBeResetIsNotCached) {
    auto c = logon();
    KaErrorScope scope(&c->errorList());
    c->cursorCache.clear();
    GupCursor* cur = nullptr;
    ASSERT_EQ(acquireCursor(*c, &cur), KA_OK);
    ASSERT_EQ(setCursorName(*cur), KA_OK);
    server->clearCallLog();
    server->inject({"sqlscn", 1, 1200, 0});  // unnaming fails
    // Release fails with the server's 1200. The cursor is disconnected rather than cached half
    // reset.
    EXPECT_EQ(releaseCursor(*c, cur), KA_FAIL);
    EXPECT_TRUE(c->cursorCache.empty());  // disconnected, not kept half-reset
    EXPECT_EQ(server->callCount("sqldis"), 1);
    ASSERT_GE(c->errorList().count(), 1u);
    EXPECT_EQ(c->errorList().last()->nativeCode(), 1200);
    // A failure in the middle of a fetch is the server's error, with its state.
    server->inject({"sqlfet", 1, 167, 0});
    c->errorList().clear();
    // Error 167 during a fetch becomes state 08S01. run stops at the failed fetch and returns no
    // rows rather than an "ERR" string.
    EXPECT_EQ(run(*c, "SELECT 1"), "");  // the fetch failed: no row
    ASSERT_GE(c->errorList().count(), 1u);
    EXPECT_STREQ(c->errorList().last()->sqlState(), "08S01");
    // A failed commit leaves the connection usable.
    server->inject({"sqlcmt", 1, 1502, 0});
    c->errorList().clear();
    EXPECT_EQ(c->endTransaction(SQL_COMMIT), KA_FAIL);
    EXPECT_EQ(c->errorList().last()->nativeCode(), 1502);
    EXPECT_EQ(c->endTransaction(SQL_COMMIT), KA_OK);
    EXPECT_EQ(run(*c, "SELECT 2"), "2");
}

// CCS=0 keeps no cursors and NR=1 takes away the connection handle. So each of the four statements
// logs on with sqlcnr and disconnects afterwards, and sqlcnc is never used. LockTimeOut stays at
// its default of 300, which is not sent, so sqltio is never called.
TEST_F(GupServerTest, WithoutACacheEachStatementLogsOn) {
    auto c = logon("CCS=0;NR=1");
    EXPECT_FALSE(c->handleMode());  // NoRecovery: no connection handle
    EXPECT_FALSE(c->ownLock);
    server->clearCallLog();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(run(*c, "SELECT 1"), "1");
    EXPECT_EQ(server->callCount("sqlcnr"), 4);
    EXPECT_EQ(server->callCount("sqlcnc"), 0);
    EXPECT_EQ(server->callCount("sqldis"), 4);
    EXPECT_EQ(server->callCount("sqltio"), 0);  // LockTimeOut 300 is never sent
}

// With RP=1 each statement is followed by a second compile, so one SELECT counts two sqlcom calls,
// and no error reaches the list.
TEST_F(GupServerTest, ReleasePlanDropsThePlanWithoutAnError) {
    auto c = logon("RP=1;LTO=10");
    server->clearCallLog();
    c->errorList().clear();
    EXPECT_EQ(run(*c, "SELECT 1"), "1");
    EXPECT_EQ(c->errorList().count(), 0u);
    EXPECT_EQ(server->callCount("sqlcom"), 2);  // the statement and "ignoreThisError"
}

// Setting the same level twice reaches the server only once through sqlsil. SERIALIZABLE gives
// isolation code 3. Attribute 1040 set to 1 leaves code 3 as it is, and after READ_COMMITTED and
// the same attribute the code is 2. READ_UNCOMMITTED is refused with HYC00, and txnIsolation keeps
// the last level set.
TEST_F(GupServerTest, IsolationChangesReachTheServerOnce) {
    auto c = logon();
    KaErrorScope scope(&c->errorList());
    server->clearCallLog();
    EXPECT_EQ(c->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, 0), KA_OK);
    EXPECT_EQ(c->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_SERIALIZABLE, 0), KA_OK);
    EXPECT_EQ(server->callCount("sqlsil"), 1);
    EXPECT_EQ(c->isolationCode, 3);
    EXPECT_EQ(c->setConnectOption(1040, 1, 0), KA_OK);  // ignored while RR
    EXPECT_EQ(c->isolationCode, 3);
    EXPECT_EQ(c->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_COMMITTED, 0), KA_OK);
    EXPECT_EQ(c->setConnectOption(1040, 1, 0), KA_OK);
    EXPECT_EQ(c->isolationCode, 2);
    // A level the server does not have is refused, not recorded.
    EXPECT_EQ(c->setConnectOption(SQL_ATTR_TXN_ISOLATION, SQL_TXN_READ_UNCOMMITTED, 0), KA_FAIL);
    EXPECT_STREQ(c->errorList().last()->sqlState(), "HYC00");
    EXPECT_EQ(c->txnIsolation, static_cast<SQLUINTEGER>(SQL_TXN_READ_COMMITTED));
}

// run returns "" for the CREATE, which has no result columns.
TEST_F(GupServerTest, DescribedColumnsCarryTheServersTypes) {
    auto c = logon();
    ASSERT_EQ(run(*c, "CREATE TABLE ALLTYPES (I INTEGER NOT NULL, S SMALLINT, F FLOAT, R REAL, C CHAR(5), "
                      "V VARCHAR(30), L LONG VARCHAR, D DECIMAL(9,2), DT DATE, TM TIME, TS TIMESTAMP)"),
              "");
    BaseStatement* s = nullptr;
    KaErrorScope scope(&c->errorList());
    ASSERT_EQ(c->allocStatement(&s), KA_OK);
    std::unique_ptr<BaseStatement> owner(s);
    BaseSqlString text("SELECT * FROM ALLTYPES");
    ASSERT_EQ(s->prepareCompile(text), KA_OK);
    struct Want {
        SQLSMALLINT type;
        const char* name;
        SQLULEN size;
        SQLSMALLINT nullable;
    };
    // Character columns are described in bytes, four per character: CHAR(5) as 20 and VARCHAR(30)
    // as 120, both as SQL_VARCHAR. INTEGER and SMALLINT report 10 and 5 digits. FLOAT becomes
    // DOUBLE PRECISION with 15, and REAL has 7. LONG VARCHAR reports 2147483647, the largest
    // 32-bit signed value. DECIMAL(9,2) reports 9, with its scale checked below. The date types
    // report 10, 8 and 26 characters. Only I, declared NOT NULL, is SQL_NO_NULLS.
    const Want want[] = {{SQL_INTEGER, "INTEGER", 10, SQL_NO_NULLS}, {SQL_SMALLINT, "SMALLINT", 5, SQL_NULLABLE},
                         {SQL_DOUBLE, "DOUBLE PRECISION", 15, SQL_NULLABLE}, {SQL_REAL, "REAL", 7, SQL_NULLABLE},
                         {SQL_VARCHAR, "CHAR", 20, SQL_NULLABLE}, {SQL_VARCHAR, "VARCHAR", 120, SQL_NULLABLE},
                         {SQL_LONGVARCHAR, "LONG VARCHAR", 2147483647, SQL_NULLABLE}, {SQL_DECIMAL, "DECIMAL", 9, SQL_NULLABLE},
                         {SQL_TYPE_DATE, "DATE", 10, SQL_NULLABLE}, {SQL_TYPE_TIME, "TIME", 8, SQL_NULLABLE},
                         {SQL_TYPE_TIMESTAMP, "TIMESTAMP", 26, SQL_NULLABLE}};
    ASSERT_EQ(s->numResultCols(), 11);
    for (int i = 1; i <= 11; ++i) {
        BaseIRDRecord* r = s->getColumn(i);
        const Want& w = want[i - 1];
        EXPECT_EQ(r->conciseType, w.type) << i;
        EXPECT_EQ(r->typeName, w.name) << i;
        EXPECT_EQ(r->length, w.size) << i;
        EXPECT_EQ(r->nullable, w.nullable) << i;
        // Every column names the logon user, SYSADM, as its schema and ALLTYPES as its base table.
        EXPECT_EQ(r->schemaName, "SYSADM") << i;
        EXPECT_EQ(r->baseTableName, "ALLTYPES") << i;
    }
    EXPECT_EQ(s->getColumn(8)->scale, 2);
    // The driver's own column attribute 1901: the column's fully qualified name.
    BaseStatement* e = nullptr;
    ASSERT_EQ(c->allocStatement(&e), KA_OK);
    std::unique_ptr<BaseStatement> eOwner(e);
    std::string all = "SELECT * FROM ALLTYPES";
    ASSERT_EQ(e->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(all.data()), SQL_NTS), SQL_SUCCESS);
    // From here s names the executed statement e; the prepared one stays owned by owner.
    s = e;
    char fq[64] = "";
    SQLSMALLINT len = 0;
    // Column 2 is S, so its qualified name is schema, table and column joined by dots. 1902 is not
    // an attribute the driver answers.
    ASSERT_EQ(s->SQLColAttributeA(2, 1901, fq, sizeof fq, &len, nullptr), SQL_SUCCESS);
    EXPECT_STREQ(fq, "SYSADM.ALLTYPES.S");
    EXPECT_EQ(s->SQLColAttributeA(2, 1902, fq, sizeof fq, &len, nullptr), SQL_ERROR);
}

// The 300-character value has an apostrophe at index 10, which is doubled in the statement text.
// @LENGTH reads 300 back, and the same literal in a WHERE clause finds the row.
TEST_F(GupServerTest, LongLiteralsStoredCommandsAndTheirErrors) {
    auto c = logon();
    ASSERT_EQ(run(*c, "CREATE TABLE NOTES (N INTEGER, T LONG VARCHAR)"), "");
    std::string big(300, 'x');
    big[10] = '\'';
    std::string quoted;
    for (char ch : big) quoted += ch == '\'' ? std::string("''") : std::string(1, ch);
    ASSERT_EQ(run(*c, "INSERT INTO NOTES VALUES (1, '" + quoted + "')"), "");
    EXPECT_EQ(run(*c, "SELECT @LENGTH(T) FROM NOTES"), "300");
    EXPECT_EQ(run(*c, "SELECT N FROM NOTES WHERE T = '" + quoted + "'"), "1");

    // STORE keeps a named command, EXECUTE runs it and SYSSQL.SYSCOMMANDS lists it. After ERASE
    // the name is unknown, and EXECUTE fails with 1402.
    EXPECT_EQ(run(*c, "STORE Q1 SELECT N FROM NOTES"), "");
    EXPECT_EQ(run(*c, "EXECUTE Q1"), "1");
    EXPECT_EQ(run(*c, "SELECT NAME FROM SYSSQL.SYSCOMMANDS"), "Q1");
    EXPECT_EQ(run(*c, "ERASE Q1"), "");
    EXPECT_EQ(run(*c, "EXECUTE Q1"), "ERR 1402");
    // Each form lacks a name or the statement to store, and is refused with 42000 and no native
    // code.
    for (const char* bad : {"EXECUTE", "EXECUTE ? Q1", "STORE", "STORE Q2", "ERASE"}) {
        c->errorList().clear();
        EXPECT_EQ(run(*c, bad), "ERR 0") << bad;  // refused before the server sees it
        ASSERT_GE(c->errorList().count(), 1u) << bad;
        EXPECT_STREQ(c->errorList().at(0)->sqlState(), "42000") << bad;
    }
    c->errorList().clear();
    // The backtick gives error 909 and a second diagnostic naming its position. "SELECT N FROM
    // NOTES WHERE N = " is 30 characters long, so the backtick sits at 30, counted from 0.
    EXPECT_EQ(run(*c, "SELECT N FROM NOTES WHERE N = `1`"), "ERR 0");  // the position follows the server's error
    ASSERT_EQ(c->errorList().count(), 2u);
    EXPECT_EQ(c->errorList().at(0)->nativeCode(), 909);
    EXPECT_NE(c->errorList().at(1)->messageText().find("30"), std::string::npos)  // the backtick, from 0
        << c->errorList().at(1)->messageText();
    EXPECT_EQ(run(*c, "SELECT N FROM NOTES WHERE T <> '`[~]'"), "1");  // inside a literal they are text
    // The ADD list is split into one ADD per column, giving NOTES four columns: N, T, A and B. The
    // parenthesised UNION operands are stripped, and ORDER BY 1 gives "1|2".
    EXPECT_EQ(run(*c, "ALTER TABLE NOTES ADD (A INTEGER, B DECIMAL(5,1))"), "");
    EXPECT_EQ(run(*c, "SELECT COLCOUNT FROM SYSSQL.SYSTABLES WHERE NAME='NOTES'"), "4");
    EXPECT_EQ(run(*c, "(SELECT N FROM NOTES) UNION (SELECT 2 FROM NOTES) ORDER BY 1"), "1|2");
}

// The 100000-character value cycles through a to z. It is written through the client's long-value
// calls: sqlbln on bind variable 1, two sqlwlo writes of 60000 and 40000 bytes, sqlelo to end the
// value, and sqlexe to run the insert.
TEST_F(GupServerTest, LongValuesComeBackInPieces) {
    auto c = logon();
    ASSERT_EQ(run(*c, "CREATE TABLE BIG (T LONG VARCHAR)"), "");
    GupCursor* cur = nullptr;
    {
        KaErrorScope scope(&c->errorList());
        ASSERT_EQ(acquireCursor(*c, &cur), KA_OK);
        std::string value(100000, 'a');
        for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<char>('a' + i % 26);
        SQLTCUR h = cur->cursorHandle;
        ASSERT_EQ(sqlcom(h, "INSERT INTO BIG VALUES (:1)", 0), 0);
        ASSERT_EQ(sqlbln(h, 1), 0);
        ASSERT_EQ(sqlwlo(h, value.data(), 60000), 0);
        ASSERT_EQ(sqlwlo(h, value.data() + 60000, 40000), 0);
        ASSERT_EQ(sqlelo(h), 0);
        ASSERT_EQ(sqlexe(h), 0);
        ASSERT_EQ(releaseCursor(*c, cur), KA_OK);
    }
    BaseStatement* s = nullptr;
    KaErrorScope scope(&c->errorList());
    ASSERT_EQ(c->allocStatement(&s), KA_OK);
    std::unique_ptr<BaseStatement> owner(s);
    BaseSqlString text("SELECT T FROM BIG");
    ASSERT_EQ(s->prepareCompile(text), KA_OK);
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    bool found = false;
    ASSERT_EQ(s->fetchRow(found), KA_OK);
    ASSERT_TRUE(found);
    std::vector<char> buf(40000);
    SQLLEN len = 0, offset = 0;
    std::vector<SQLLEN> pieces, lengths;
    std::vector<int> reads;
    std::string all;
    int before = server->callCount("sqlrlo");
    // Three getData calls share one 40000-byte buffer. Each returns 39999 bytes and a terminator
    // and reports the length left before it: 100000, then 100000 - 39999 = 60001, then 60001 -
    // 39999 = 20002. Only the first two are truncated.
    for (int i = 0; i < 3; ++i) {
        BaseOutString o;
        o.buffer = buf.data(), o.bufferLength = static_cast<SQLLEN>(buf.size()), o.lengthPtr = &len, o.indicatorPtr = &len;
        o.pieceOffset = &offset;
        ASSERT_EQ(s->getData(1, SQL_C_CHAR, o), KA_OK);
        EXPECT_EQ(o.truncated, i < 2);
        std::size_t n = std::strlen(buf.data());
        pieces.push_back(static_cast<SQLLEN>(n));
        lengths.push_back(len);
        // each call asks the client for what the buffer takes (one read of at most 65535 bytes), not the value
        reads.push_back(server->callCount("sqlrlo") - before);
        all += std::string(buf.data(), n);  // the framework moves the offset on
    }
    EXPECT_EQ(pieces, (std::vector<SQLLEN>{39999, 39999, 20002}));
    EXPECT_EQ(lengths, (std::vector<SQLLEN>{100000, 60001, 20002}));
    EXPECT_EQ(reads, (std::vector<int>{1, 2, 3}));
    ASSERT_EQ(all.size(), 100000u);
    EXPECT_EQ(all[99999], static_cast<char>('a' + 99999 % 26));
    std::string expected(100000, 'a');
    for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(all, expected);

    // The same value again: a small piece as text, then the value as wide text, which needs it whole (read again
    // from its start); a later piece of a wide read continues where the first ended.
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    ASSERT_EQ(s->fetchRow(found), KA_OK);
    ASSERT_TRUE(found);
    // The offset goes back to 0 so that this execution's value is read from its start.
    offset = 0;
    {
        BaseOutString o;
        // An 11-byte buffer takes the first ten characters and the terminator.
        o.buffer = buf.data(), o.bufferLength = 11, o.lengthPtr = &len, o.indicatorPtr = &len, o.pieceOffset = &offset;
        ASSERT_EQ(s->getData(1, SQL_C_CHAR, o), KA_OK);
        EXPECT_STREQ(buf.data(), expected.substr(0, 10).c_str());
    }
    // The offset restarts for the wide read, which needs the value whole.
    offset = 0;
    std::vector<SQLWCHAR> wide(6);
    BaseOutString w;
    w.buffer = wide.data(), w.bufferLength = static_cast<SQLLEN>(wide.size() * sizeof(SQLWCHAR)), w.lengthPtr = &len;
    w.indicatorPtr = &len, w.pieceOffset = &offset;
    ASSERT_EQ(s->getData(1, SQL_C_WCHAR, w), KA_OK);
    // The length is in bytes for the whole value as wide text: 100000 characters at two bytes
    // each. The six-character buffer gets the first characters, so wide[4] is the fifth letter, e.
    EXPECT_EQ(len, 200000);
    EXPECT_EQ(wide[0], 'a');
    EXPECT_EQ(wide[4], 'e');
}

// Brand 2 makes this a gateway connection. It has its own type table of 11 entries, no outer
// joins, a default isolation of repeatable read, and no SQLPrimaryKeys.
TEST_F(GupServerTest, GatewayBrandsUseTheirTablesAndCommitForTheClient) {
    dbserver::ServerError err;
    ASSERT_TRUE(server->setSetting("brand", "2", err));
    auto c = logon();
    EXPECT_TRUE(c->isGateway());
    EXPECT_EQ(c->typeCount(), 11u);
    EXPECT_STREQ(c->typeTable()[4].typeName, "FLOAT(21)");
    BaseInfoValue v;
    BaseInfoValType t = kaInfoNone;
    c->getAskedForInfo(SQL_OUTER_JOINS, v, t);
    EXPECT_EQ(v.text, "N");
    c->getAskedForInfo(SQL_DEFAULT_TXN_ISOLATION, v, t);
    EXPECT_EQ(v.number, static_cast<SQLUINTEGER>(SQL_TXN_REPEATABLE_READ));  // DB2IsolationLevel RR
    bool supported = true;
    c->isFunctionSupported(SQL_API_SQLPRIMARYKEYS, supported);
    EXPECT_FALSE(supported);
    // Cursors have the client's auto-commit off; the driver commits when it gives one back and no statement
    // holds a prepared result.
    ASSERT_EQ(run(*c, "CREATE TABLE G (N INTEGER)"), "");
    BaseStatement* s = nullptr;
    KaErrorScope scope(&c->errorList());
    ASSERT_EQ(c->allocStatement(&s), KA_OK);
    std::unique_ptr<BaseStatement> owner(s);
    BaseSqlString text("SELECT N FROM G");
    ASSERT_EQ(s->prepareCompile(text), KA_OK);
    // From here s holds a prepared result. The INSERT has none, so its cursor is committed once
    // when run gives it back.
    server->clearCallLog();
    EXPECT_EQ(run(*c, "INSERT INTO G VALUES (1)"), "");
    EXPECT_EQ(server->callCount("sqlcmt"), 1);  // after the statement without a result
    // setToAllocatedState drops s's prepared result, so the next SELECT's cursor is committed once
    // when given back.
    s->setToAllocatedState(0);
    server->clearCallLog();
    EXPECT_EQ(run(*c, "SELECT N FROM G"), "1");
    EXPECT_EQ(server->callCount("sqlcmt"), 1);  // given back with no prepared result left
}

// The first pass uses connection handles with their own locks; the second, with NR=1, uses the
// driver-wide lock. Each thread runs 40 selects on its own connection. Every value i*100+k is
// distinct, so a result that crossed to another connection fails its match. Four threads of 40
// make 160.
TEST_F(GupServerTest, ConnectionsOnThreadsRunSideBySide) {
    for (const char* keys : {"", "NR=1"}) {  // connection handles (own locks), then the driver-wide lock
        std::vector<std::unique_ptr<GupConnection>> conns;
        for (int i = 0; i < 4; ++i) conns.push_back(logon(keys));
        std::vector<std::thread> threads;
        std::atomic<int> good{0};
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                for (int k = 0; k < 40; ++k)
                    if (run(*conns[static_cast<std::size_t>(i)], "SELECT " + std::to_string(i * 100 + k)) ==
                        std::to_string(i * 100 + k))
                        ++good;
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(good.load(), 160) << keys;
    }
}

// Column `col` of every row of a statement's result as text, rows joined by "|".
std::string columnOf(BaseStatement& s, int col) {
    std::string out;
    // The loop stops at any return other than SQL_SUCCESS, so a fetch with info also ends it.
    while (s.SQLFetch() == SQL_SUCCESS) {
        char buf[128] = "";
        SQLLEN len = 0;
        // Every column read here goes through a 128-byte buffer.
        s.SQLGetData(static_cast<SQLUSMALLINT>(col), SQL_C_CHAR, buf, sizeof buf, &len);
        out += (out.empty() ? "" : "|") + (len == SQL_NULL_DATA ? std::string("NULL") : std::string(buf));
    }
    // Closing the cursor lets the same statement run the next catalog call.
    s.SQLFreeStmt(SQL_CLOSE);
    return out;
}

// Two rows: the first fills every column, and the second has a NULL in R.
TEST_F(GupServerTest, FittingBoundColumnsAreFetchedStraightIntoTheApplicationsBuffers) {
    auto c = logon();
    ASSERT_EQ(run(*c, "CREATE TABLE D (I INTEGER, V VARCHAR(10), R FLOAT)"), "");
    ASSERT_EQ(run(*c, "INSERT INTO D VALUES (1, 'abcdefghij', 0.5)"), "");
    ASSERT_EQ(run(*c, "INSERT INTO D VALUES (2, 'xyz', NULL)"), "");
    BaseStatement* s = nullptr;
    ASSERT_EQ(c->allocStatement(&s), KA_OK);
    std::unique_ptr<BaseStatement> owner(s);
    std::string sql = "SELECT I, V, R, V FROM D ORDER BY I";
    ASSERT_EQ(s->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER i = 0;
    SQLDOUBLE r = 0;
    // a buffer that holds the column's described bytes (4 a character) and its terminator takes the direct path
    char v[41] = "", other[41] = "", small[4] = "ZZZ";
    SQLLEN ind[4] = {};
    s->SQLBindCol(1, SQL_C_SLONG, &i, 0, &ind[0]);
    // v and other take 41 bytes: VARCHAR(10) described as 10 times 4 = 40 bytes, plus the
    // terminator.
    s->SQLBindCol(2, SQL_C_CHAR, v, sizeof v, &ind[1]);
    s->SQLBindCol(3, SQL_C_DOUBLE, &r, 0, &ind[2]);
    // small has only 4 bytes and starts as "ZZZ", so what the fetch writes into it can be seen.
    s->SQLBindCol(4, SQL_C_CHAR, small, sizeof small, &ind[3]);
    // Column 4 gets "abc" and a terminator in its 4 bytes, while its indicator reports the full
    // length, 10.
    EXPECT_EQ(s->SQLFetch(), SQL_SUCCESS_WITH_INFO);  // the short buffer of column 4
    EXPECT_EQ(i, 1);
    EXPECT_STREQ(v, "abcdefghij");
    EXPECT_EQ(ind[1], 10);
    EXPECT_EQ(r, 0.5);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(ind[3], 10);
    // The lambda reads bit 0x2 of the driver's column record, the bit this test checks for the
    // direct path.
    auto direct = [&](int n) { return (dynamic_cast<GupIRDRecord*>(s->getColumn(n))->recordBits & 0x2) != 0; };
    EXPECT_TRUE(direct(1));
    EXPECT_TRUE(direct(2));
    EXPECT_TRUE(direct(3));
    EXPECT_FALSE(direct(4));  // shorter than the column: through the driver's buffer
    // Binding column 2 to another buffer between fetches sends the next row's value there.
    s->SQLBindCol(2, SQL_C_CHAR, other, sizeof other, &ind[1]);  // rebound between fetches
    EXPECT_EQ(s->SQLFetch(), SQL_SUCCESS);
    EXPECT_EQ(i, 2);
    EXPECT_STREQ(other, "xyz");
    EXPECT_STREQ(v, "abcdefghij");  // the old buffer is not written any more
    EXPECT_EQ(ind[2], SQL_NULL_DATA);
    // There are only two rows, so the third fetch finds none.
    EXPECT_EQ(s->SQLFetch(), SQL_NO_DATA);
}

// A scrollable cursor's rows that the server reports updated or deleted since the result was read keep their
// place in the row set with SQL_ROW_UPDATED (the values as they are now) or SQL_ROW_DELETED (no values).
TEST_F(GupServerTest, RowsTheServerReportsUpdatedOrDeletedAreMarkedInTheRowStatus) {
    // A static cursor with a four-row array; the status and fetched-count pointers are set before
    // execution.
    auto c = logon();
    ASSERT_EQ(run(*c, "CREATE TABLE S (I INTEGER)"), "");
    for (int n = 1; n <= 4; ++n) ASSERT_EQ(run(*c, "INSERT INTO S VALUES (" + std::to_string(n) + ")"), "");
    BaseStatement* s = nullptr;
    ASSERT_EQ(c->allocStatement(&s), KA_OK);
    std::unique_ptr<BaseStatement> owner(s);
    ASSERT_EQ(s->SQLSetStmtAttrA(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0), SQL_SUCCESS);
    ASSERT_EQ(s->SQLSetStmtAttrA(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    SQLUSMALLINT status[4] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(s->SQLSetStmtAttrA(SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(s->SQLSetStmtAttrA(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    std::string sql = "SELECT I FROM S ORDER BY I";
    ASSERT_EQ(s->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    // Every slot starts at -1, so a slot the fetch leaves untouched shows.
    SQLINTEGER values[4] = {-1, -1, -1, -1};
    SQLLEN ind[4] = {};
    ASSERT_EQ(s->SQLBindCol(1, SQL_C_SLONG, values, 0, ind), SQL_SUCCESS);
    // The first fault, at the second fetch, marks row 2 updated. The second, counted on from it,
    // marks row 3 deleted.
    server->inject({"sqlfet", 2, FETUPD, 0});
    server->inject({"sqlfet", 2, FETDEL, 0});  // counted on from the first fault: the third fetch
    ASSERT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << (s->errorList().count() ? s->errorList().at(0)->messageText() : "");
    EXPECT_EQ(fetched, 4u);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 4),
              (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_UPDATED, SQL_ROW_DELETED, SQL_ROW_SUCCESS}));
    EXPECT_EQ(values[0], 1);
    EXPECT_EQ(values[1], 2);
    EXPECT_EQ(values[2], -1);  // a deleted row writes nothing
    EXPECT_EQ(values[3], 4);
    // SQLGetData on a deleted row is refused
    SQLINTEGER one = 0;
    SQLLEN oneInd = 0;
    // One more deleted fault is injected before SQLSetPos positions on row 3.
    server->inject({"sqlfet", 1, FETDEL, 0});
    EXPECT_EQ(s->SQLSetPos(3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(s->SQLGetData(1, SQL_C_SLONG, &one, 0, &oneInd), SQL_ERROR);
    // once nothing is reported, the same rows are fetched as they are
    ASSERT_EQ(s->SQLFetchScroll(SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 4), std::vector<SQLUSMALLINT>(4, SQL_ROW_SUCCESS));
    EXPECT_EQ(values[2], 3);
}

// A=1 sets the adjusting option. MYCUR names an executed select, so a later INSERT can adjust that
// cursor by name; the inserted row then shows in a new select. A name no cursor has is refused
// with state 34000 and no native code.
TEST_F(GupServerTest, AnAdjustingCursorIsNamedAsTheServerKnowsIt) {
    auto c = logon("A=1");
    ASSERT_EQ(run(*c, "CREATE TABLE J (I INTEGER)"), "");
    BaseStatement* q = nullptr;
    ASSERT_EQ(c->allocStatement(&q), KA_OK);
    std::unique_ptr<BaseStatement> owner(q);
    std::string name = "MYCUR", sql = "SELECT I FROM J";
    ASSERT_EQ(q->SQLSetCursorNameA(reinterpret_cast<SQLCHAR*>(name.data()), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(q->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(run(*c, "INSERT INTO J VALUES (5) ADJUSTING CURSOR MYCUR"), "");
    EXPECT_EQ(run(*c, "SELECT I FROM J"), "5");
    c->errorList().clear();
    EXPECT_EQ(run(*c, "INSERT INTO J VALUES (6) ADJUSTING CURSOR NOSUCH"), "ERR 0");
    ASSERT_GE(c->errorList().count(), 1u);
    EXPECT_STREQ(c->errorList().at(0)->sqlState(), "34000");
}

// CLERK gets a table grant of SELECT on P, with no column, and an UPDATE grant on column B.
// SQLTablePrivileges lists CLERK's two rows before the owner's four, six in all. For column B, the
// column grant gives UPDATE, the table grant gives SELECT, and the owner's three flags give
// INSERT, SELECT and UPDATE.
TEST_F(GupServerTest, PrivilegeRowsRepeatOncePerPrivilege) {
    auto c = logon();
    ASSERT_EQ(run(*c, "CREATE TABLE P (A INTEGER, B INTEGER)"), "");
    dbserver::ServerError err;
    auto text = [](const char* v) { return dbserver::Value::ofText(v); };
    ASSERT_TRUE(server->addUser("CLERK", "clerk", false, err));
    ASSERT_TRUE(server->addDictionaryRow("privileges", {text("SYSADM"), text("CLERK"), text("SYSADM"), text("P"),
                                                        dbserver::Value::ofNull(), text("SELECT"), text("NO")}, err));
    ASSERT_TRUE(server->addDictionaryRow("privileges", {text("SYSADM"), text("CLERK"), text("SYSADM"), text("P"),
                                                        text("B"), text("UPDATE"), text("NO")}, err));
    BaseStatement* s = nullptr;
    ASSERT_EQ(c->allocStatement(&s), KA_OK);
    std::unique_ptr<BaseStatement> owner(s);
    auto str = [](const char* v) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(v)); };
    // The owner's own table: one row for each of the four privileges, the owner as grantee; CLERK's SELECT, and
    // UPDATE through the column grant (the "*" of UPDATECOLS).
    ASSERT_EQ(s->SQLTablePrivilegesA(nullptr, 0, str("SYSADM"), SQL_NTS, str("P"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(columnOf(*s, 6), "SELECT|UPDATE|DELETE|INSERT|SELECT|UPDATE");
    ASSERT_EQ(s->SQLTablePrivilegesA(nullptr, 0, str("SYSADM"), SQL_NTS, str("P"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(columnOf(*s, 5), "CLERK|CLERK|SYSADM|SYSADM|SYSADM|SYSADM");
    // Column privileges: the column grant ("  Y"), the table grant per column ("NYN": SELECT), the owner's "YYY".
    ASSERT_EQ(s->SQLColumnPrivilegesA(nullptr, 0, str("SYSADM"), SQL_NTS, str("P"), SQL_NTS, str("B"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(columnOf(*s, 7), "UPDATE|SELECT|INSERT|SELECT|UPDATE");
    // The row version is the row id; the best row identifier has none.
    ASSERT_EQ(s->SQLSpecialColumnsA(SQL_ROWVER, nullptr, 0, nullptr, 0, str("P"), SQL_NTS, SQL_SCOPE_SESSION,
                                    SQL_NULLABLE), SQL_SUCCESS);
    // SQL_ROWVER answers one row with ROWID as its column name, column 2. SQL_BEST_ROWID answers
    // no rows, so columnOf returns "".
    EXPECT_EQ(columnOf(*s, 2), "ROWID");
    ASSERT_EQ(s->SQLSpecialColumnsA(SQL_BEST_ROWID, nullptr, 0, nullptr, 0, str("P"), SQL_NTS, SQL_SCOPE_SESSION,
                                    SQL_NULLABLE), SQL_SUCCESS);
    EXPECT_EQ(columnOf(*s, 2), "");
}

// ---------------------------------------------------------------------------------------------- dialogs

TEST(GupDialogs, ServerListsAndTheLocalServer) {
    // gupSplitServerList splits at commas, trims blanks and drops empty entries.
    EXPECT_EQ(gupSplitServerList("S1, S2"), (std::vector<std::string>{"S1", "S2"}));
    // Only A and B remain: the empty entry between the commas is dropped, and so are the two bytes
    // before B. The literal is split after \x40 because B is a hex digit and would otherwise be
    // read into the escape.
    EXPECT_EQ(gupSplitServerList(std::string("A,,\x81\x40") + "B, "), (std::vector<std::string>{"A", "B"}));
    // The server named local becomes an empty argument for the client; any other name passes as
    // given.
    EXPECT_EQ(gupDatabaseServerArgument("local"), "");
    EXPECT_EQ(gupDatabaseServerArgument("SERVER1"), "SERVER1");
    // gupLogonFocus returns the control id of the first empty field, from 300 for the server
    // through 303 for the password. So only a server given yields 301, and all but the password
    // given yields 303.
    EXPECT_EQ(gupLogonFocus("", "", "", ""), 300);
    EXPECT_EQ(gupLogonFocus("S", "", "", ""), 301);
    EXPECT_EQ(gupLogonFocus("S", "D", "U", ""), 303);
    EXPECT_EQ(gupHelpContext(1), 10180);
    EXPECT_EQ(gupHelpContext(3), 507);
}

// The data source lists two servers. The first prompt round logs on with a wrong password, and
// answering the failure keeps the prompt open. The second round finds ISLAND still chosen and
// succeeds with secret. The third round, for the second connection, is cancelled.
TEST_F(GupServerTest, PromptListsDatabasesRetriesAndNeverSavesThePassword) {
    std::ofstream(dir + "/odbc.ini") << "[sb]\nDriver=SQLBase\nServers=SERVER1, LOCAL\n";
    // The ini file was just rewritten, so the cached copy is dropped and the new file is read.
    zv::testing::dropOdbcIniCache();
    zv::ui::ScriptedDriver d;
    d.In(1).Choose(300, "LOCAL").Choose(301, "ISLAND").SetText(302, "sysadm").SetText(303, "wrong").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "not valid");  // the failure is shown and the prompt stays open
    d.In(1).ExpectText(301, "ISLAND").SetText(303, "secret").Click(zv::ui::IDOK);
    d.In(1).Click(zv::ui::IDCANCEL);
    // While the scope lives, the scripted driver answers the dialogs the connections open.
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    {
        GupConnection c(&env);
        std::string in = "DSN=sb";
        SQLCHAR out[512] = "";
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                      out, sizeof out, &outLen, SQL_DRIVER_PROMPT),
                  SQL_SUCCESS);
        EXPECT_TRUE(c.isConnected());
        std::string outText(reinterpret_cast<char*>(out));
        // The output string names the database but not the password.
        EXPECT_NE(outText.find("DB=ISLAND"), std::string::npos) << outText;
        EXPECT_EQ(outText.find("secret"), std::string::npos) << outText;
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        GupConnection c(&env);
        std::string in = "DSN=sb";
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                      nullptr, 0, nullptr, SQL_DRIVER_PROMPT),
                  SQL_NO_DATA);  // cancelled: no connection and no diagnostic
        EXPECT_FALSE(c.isConnected());
        EXPECT_TRUE(c.errorList().isEmpty());
    }
    // Finish reports whether every scripted step was used as expected.
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::ifstream f(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // The prompt stored the user in upper case and the database in the data source, and neither
    // password.
    EXPECT_NE(text.find("LogonID=SYSADM"), std::string::npos) << text;
    EXPECT_NE(text.find("Database=ISLAND"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

// When the client cannot list the chosen server's databases the prompt's list stays empty and the user may type a
// name; when it cannot say which database a logon without one reached, the output string names "Unknown".
TEST_F(GupServerTest, PromptCarriesOnWhenTheClientCannotListOrNameTheDatabases) {
    // Only SERVER1 is listed.
    std::ofstream(dir + "/odbc.ini") << "[sb]\nDriver=SQLBase\nServers=SERVER1\n";
    zv::testing::dropOdbcIniCache();
    // Builds an inspector that checks how many entries the database list, control 301, holds.
    auto databasesListed = [](int expected) {
        return [expected](zv::ui::CWnd& dlg) {
            auto* combo = dynamic_cast<zv::ui::CComboBox*>(dlg.GetDlgItem(301));
            ASSERT_NE(combo, nullptr);
            EXPECT_EQ(combo->GetCount(), expected);
        };
    };
    zv::ui::ScriptedDriver d;
    // The first round sees an empty list and leaves the database empty. In the second round the
    // client answers and the list holds the services file's two names, ISLAND and OTHER; the
    // database is again left empty. The third round sees an empty list, and the name is typed.
    for (int listed : {0, 2}) {  // failing client calls, then the same prompt with the client answering
        d.In(1).Choose(300, "SERVER1").Inspect(databasesListed(listed)).ExpectText(301, "")
            .SetText(302, "sysadm").SetText(303, "secret").Click(zv::ui::IDOK);
    }
    d.In(1).Choose(300, "SERVER1").Inspect(databasesListed(0)).SetText(301, "ISLAND").SetText(302, "sysadm")
        .SetText(303, "secret").Click(zv::ui::IDOK);
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    auto promptedLogon = [&]() {
        GupConnection c(&env);
        std::string in = "DSN=sb";
        SQLCHAR out[512] = "";
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_PROMPT),
                  SQL_SUCCESS);
        EXPECT_TRUE(c.isConnected());
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
        return std::string(reinterpret_cast<char*>(out));
    };
    // Listing fails, and so does asking the client for the database name after the logon, so the
    // output string names Unknown.
    server->inject({"sqldbn", 1, 167, 0});
    server->inject({"sqlget SQLPDBN", 1, 167, 0});
    std::string out = promptedLogon();
    EXPECT_NE(out.find("DB=Unknown"), std::string::npos) << out;
    // With no faults, the list fills and the logon without a database reaches the client's
    // default.
    out = promptedLogon();
    EXPECT_NE(out.find("DB=ISLAND"), std::string::npos) << out;  // the client's default, as the server names it
    server->inject({"sqldbn", 1, 167, 0});
    out = promptedLogon();
    EXPECT_NE(out.find("DB=ISLAND"), std::string::npos) << out;  // the typed name
    // One sqldbn call for each of the three prompts.
    EXPECT_EQ(server->callCount("sqldbn"), 3);
    EXPECT_TRUE(d.Finish()) << d.Report();
}

// With neither a DSN nor a DB and no prompt allowed, the call fails with HY000 and "Data source
// name not found", and nothing is asked.
TEST_F(GupServerTest, WithoutADatabaseNothingIsAsked) {
    GupConnection c(&env);
    std::string in = "DRIVER=SQLBase;UID=SYSADM;PWD=secret";
    EXPECT_EQ(c.SQLDriverConnectA(nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, nullptr, 0, nullptr,
                                  SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    // Five characters of SQLSTATE and a terminator.
    SQLCHAR state[6];
    c.errorList().SQLGetDiagRecA(1, state, nullptr, nullptr, 0, nullptr);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY000");
    EXPECT_NE(c.errorList().at(0)->messageText().find("Data source name not found"), std::string::npos);
}

// Completing with a window asks in the prompt, before any logon, when the Database is missing or given empty or
// the user id or password was not given; a complete request logs on without it. Without a prompt a Database
// given empty logs on to the client's default database.
TEST_F(GupServerTest, CompletionAsksForWhatIsMissingOrGivenEmpty) {
    // The data source gives Database=ISLAND, so a prompt shows it unless the request gives DB
    // empty.
    std::ofstream(dir + "/odbc.ini") << "[sb]\nDriver=SQLBase\nDatabase=ISLAND\n";
    zv::testing::dropOdbcIniCache();
    zv::ui::ScriptedDriver d;
    // In the first round PWD is missing, so the prompt shows ISLAND and the password is typed. In
    // the second, DB is given empty, so the database field is empty and ISLAND is typed. The third
    // round, for the COMPLETE_REQUIRED request, is cancelled.
    d.In(1).ExpectText(301, "ISLAND").SetText(303, "secret").Click(zv::ui::IDOK);
    d.In(1).ExpectText(301, "").SetText(301, "ISLAND").Click(zv::ui::IDOK);
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    auto connect = [&](GupConnection& c, std::string in, SQLUSMALLINT completion) {
        return c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS,
                                   nullptr, 0, nullptr, completion);
    };
    for (const char* in : {"DSN=sb;UID=sysadm", "DSN=sb;DB=;UID=sysadm;PWD=secret"}) {
        GupConnection c(&env);
        EXPECT_EQ(connect(c, in, SQL_DRIVER_COMPLETE), SQL_SUCCESS) << in << " " << d.Report();
        EXPECT_TRUE(c.isConnected());
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        GupConnection c(&env);
        // The cancelled prompt returns SQL_NO_DATA and leaves no diagnostic.
        EXPECT_EQ(connect(c, "DSN=sb;UID=sysadm", SQL_DRIVER_COMPLETE_REQUIRED), SQL_NO_DATA);
        EXPECT_TRUE(c.errorList().isEmpty());
    }
    // With UID and PWD given and the data source's database, no prompt opens. The script has no
    // rounds left, and Finish checks that.
    for (SQLUSMALLINT completion : {SQL_DRIVER_COMPLETE, SQL_DRIVER_NOPROMPT}) {
        GupConnection c(&env);  // nothing missing: no prompt
        EXPECT_EQ(connect(c, "DSN=sb;UID=sysadm;PWD=secret", completion), SQL_SUCCESS) << completion;
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        // the output connection string names the database the server reports
        GupConnection c(&env);
        // With no DSN and Database given empty, NOPROMPT logs on to the client's default database.
        // The output string names that database under the DB key and has no Database key.
        std::string in = "DRIVER=SQLBase;Database=;UID=sysadm;PWD=secret";
        SQLCHAR out[512] = "";
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(c.SQLDriverConnectA(nullptr, reinterpret_cast<SQLCHAR*>(in.data()), SQL_NTS, out, sizeof out, &outLen,
                                      SQL_DRIVER_NOPROMPT),
                  SQL_SUCCESS)
            << c.errorList().at(0)->messageText();
        std::string text(reinterpret_cast<char*>(out));
        EXPECT_NE(text.find("DB=ISLAND"), std::string::npos) << text;
        EXPECT_EQ(text.find("Database="), std::string::npos) << text;
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    EXPECT_TRUE(d.Finish()) << d.Report();
}

// The general page (dialog 2) opens with focus on the data source name, 401, showing sb and the
// database ISLAND. Its description is set, and control 312 opens the advanced page (dialog 3).
// That page shows a cache size of 6 and a lock timeout of 300, gets a new size and server list,
// and is closed with Escape. Command 600 opens the About box, dialog 10, and Enter confirms the
// general page.
TEST_F(GupServerTest, SetupPagesRunAsDialogs) {
    std::ofstream(dir + "/odbc.ini") << "[sb]\nDriver=SQLBase\nDatabase=ISLAND\n";
    zv::testing::dropOdbcIniCache();
    // A list of key=value strings, each ended by a null, with the literal's own terminator ending
    // the list.
    const char attrs[] = "DSN=sb\0PWD=secret\0";
    DSNInfoStruct info(nullptr, ODBC_CONFIG_DSN, "SQLBase", attrs, kGupSetupKeys, std::size(kGupSetupKeys));
    zv::ui::ScriptedDriver d;
    d.In(2).ExpectFocus(401).ExpectText(401, "sb").ExpectText(301, "ISLAND").SetText(402, "the island").Click(312);
    d.In(3).ExpectFocus(300).ExpectText(305, "6").ExpectText(307, "300").SetText(305, "9").SetText(304, "S1, S2")
        .Escape();  // command 2 (the page has no buttons of its own) keeps what the Advanced page shows
    // command 600 shows the About box as a dialog of its own
    d.In(2).Inspect([](zv::ui::CWnd& page) { page.SendMessage(zv::ui::WM_COMMAND, 600, 0); });
    d.In(10).ExpectText(606, "03.11.0000").Ok();
    d.In(2).Enter();  // OK
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    EXPECT_EQ(runModalDialog(reinterpret_cast<SQLHWND>(&window), 2, &gupGeneralPageProc,
                             reinterpret_cast<std::intptr_t>(&info)),
              KA_OK);
    EXPECT_TRUE(d.Finish()) << d.Report();
    // storeAfterDialog writes what the pages hold to odbc.ini: the cache size 9, the servers and
    // the description. The password given in the attributes is not written.
    ASSERT_TRUE(info.storeAfterDialog());
    std::ifstream f(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("CursorCacheSize=9"), std::string::npos) << text;
    EXPECT_NE(text.find("Servers=S1, S2"), std::string::npos) << text;
    EXPECT_NE(text.find("Description=the island"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

// GupSetupPage builds a page's model without a dialog. CCS=3 in the attributes overrides the
// default, so control 305 shows 3, and control 311 starts at "0 - Hold Plan". Changing 307 to 60
// and calling ok() writes LockTimeOut=60 and no password.
TEST_F(GupServerTest, SetupPagesWriteTheirKeysAndNoPassword) {
    std::ofstream(dir + "/odbc.ini") << "[sb]\nDriver=SQLBase\nDatabase=ISLAND\n";
    zv::testing::dropOdbcIniCache();
    const char attrs[] = "DSN=sb\0CCS=3\0PWD=secret\0";
    DSNInfoStruct info(nullptr, ODBC_CONFIG_DSN, "SQLBase", attrs, kGupSetupKeys, std::size(kGupSetupKeys));
    GupSetupPage general(2, info);
    EXPECT_EQ(general.focus, 401);
    EXPECT_EQ(general.model.controls[301], "ISLAND");
    GupSetupPage advanced(3, info);
    EXPECT_EQ(advanced.focus, 300);
    EXPECT_EQ(advanced.model.controls[305], "3");
    EXPECT_EQ(advanced.model.controls[311], "0 - Hold Plan");
    advanced.model.controls[307] = "60";
    EXPECT_TRUE(advanced.ok());
    std::ifstream f(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("LockTimeOut=60"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

}  // namespace
