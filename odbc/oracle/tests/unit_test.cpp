// The Oracle 8 driver's tables and models: error mapping, banners and versions, type tables, row arrays,
// column description and batch sizes, connection keywords, logon against a scratch server, and the setup and
// logon models.
#include <ui/modal.h>
#include <ui/script.h>

#include "or8.h"
#include "setup_pages.h"

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include "odbc_scratch_ini.h"
#include <odbcinst.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

extern "C" BOOL INSTAPI ConfigDSN(HWND window, WORD request, LPCSTR driver, LPCSTR attributes);

namespace {

// Formats bytes as upper-case hex pairs separated by single spaces, so that NUMBER encodings and
// double bit patterns compare and print readably in failure messages; for example the two bytes
// 0x0A and 0xFF give "0A FF", and an empty string gives "".
std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        if (!out.empty()) out += ' ';
        // The high nibble (b >> 4) comes first and the low nibble (b & 15) second; the comma
        // operator appends both characters in one statement.
        out += digits[b >> 4], out += digits[b & 15];
    }
    return out;
}

// For every Oracle code in the table, two things are checked: the kind that or8MapOracleCode
// reports, and what mapOracleError posts. A code of kind none must post nothing; any other code
// must post exactly one diagnostic with the listed state, the whole native code, the warning flag
// matching the kind, and the server's text inside the message.
TEST(Or8Errors, OracleNumbersMapToStatesAsATable) {
    struct Case { int code; Or8ErrorMapping::Kind kind; const char* state; };
    const Case cases[] = {
        {0, Or8ErrorMapping::none, ""},         {1403, Or8ErrorMapping::none, ""},
        {1405, Or8ErrorMapping::none, ""},      {1406, Or8ErrorMapping::none, ""},
        {3123, Or8ErrorMapping::none, ""},      {24334, Or8ErrorMapping::none, ""},
        {1, Or8ErrorMapping::error, "23000"},   {1400, Or8ErrorMapping::error, "23000"},
        {2291, Or8ErrorMapping::error, "23000"}, {900, Or8ErrorMapping::error, "42000"},
        {24333, Or8ErrorMapping::error, "42000"}, {904, Or8ErrorMapping::error, "42S22"},
        {913, Or8ErrorMapping::error, "21S01"}, {947, Or8ErrorMapping::error, "21S01"},
        {942, Or8ErrorMapping::error, "42S02"}, {955, Or8ErrorMapping::error, "42S01"},
        {1017, Or8ErrorMapping::error, "28000"}, {1013, Or8ErrorMapping::error, "HY008"},
        {1408, Or8ErrorMapping::error, "42S11"}, {1418, Or8ErrorMapping::error, "42S12"},
        {1430, Or8ErrorMapping::error, "42S21"}, {1476, Or8ErrorMapping::error, "22012"},
        {1401, Or8ErrorMapping::error, "22001"},
        {1722, Or8ErrorMapping::error, "22018"}, {1730, Or8ErrorMapping::error, "21S02"},
        {3114, Or8ErrorMapping::error, "08S01"}, {1927, Or8ErrorMapping::warning, "01006"},
        {12154, Or8ErrorMapping::error, "HY000"}, {600, Or8ErrorMapping::error, "HY000"},
    };
    for (const Case& c : cases) {
        Or8ErrorMapping m = or8MapOracleCode(c.code);
        EXPECT_EQ(m.kind, c.kind) << c.code;
        // Each case gets a fresh list, and the scope sends anything mapOracleError posts into it;
        // without this, earlier cases would pile up and the count check would fail.
        BaseErrorList list;
        KaErrorScope scope(&list);
        // The text is built as "ORA-<code>: ..." so the message check can look for it verbatim
        // inside whatever wrapping the mapping adds.
        std::string text = "ORA-" + std::to_string(c.code) + ": server text";
        mapOracleError(c.code, text);
        if (c.kind == Or8ErrorMapping::none) {
            EXPECT_TRUE(list.isEmpty()) << c.code;
            continue;
        }
        ASSERT_EQ(list.count(), 1u) << c.code;
        const BaseError* e = list.at(0);
        EXPECT_STREQ(e->sqlState(), c.state) << c.code;
        EXPECT_EQ(e->nativeCode(), c.code);  // kept whole, also above 32767
        EXPECT_EQ(e->isWarning(), c.kind == Or8ErrorMapping::warning) << c.code;
        EXPECT_NE(e->messageText().find(text), std::string::npos) << e->messageText();
    }
}

// Banners must carry a "Release" followed by a five-part version to yield one. The two bare or odd
// banners and the empty string are refused, and v is only compared when the call succeeds.
TEST(Or8Versions, BannersAndNumericComparison) {
    struct Case { const char* banner; bool ok; const char* version; };
    const Case cases[] = {
        {"Oracle8 Enterprise Edition Release 8.0.5.0.0 - Production\nPL/SQL Release 8.0.5.0.0", true, "8.0.5.0.0"},
        {"Oracle Database 10g Release 10.2.0.1.0 - Production", true, "10.2.0.1.0"},
        {"Oracle7 Server Release 7.3.4.0.0\nPL/SQL", true, "7.3.4.0.0"},
        {"Release 8.0.5 of something", false, ""},
        {"Personal Oracle8 Lite", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string v;
        EXPECT_EQ(or8VersionFromBanner(c.banner, v), c.ok) << c.banner;
        if (c.ok) {
            EXPECT_EQ(v, c.version);
        }
    }
    // Each version text is checked for two things: whether it parses, and whether it counts as
    // older than 8.0. Three-part "9.0.1" is readable, while "8" and "x.y.z" are not.
    struct Cmp { const char* text; bool below80; bool readable; };
    for (Cmp c : {Cmp{"8.0.5.0.0", false, true}, Cmp{"10.2.0.1.0", false, true}, Cmp{"7.3.4.0.0", true, true},
                  Cmp{"9.0.1", false, true}, Cmp{"8", false, false}, Cmp{"x.y.z", false, false}}) {
        // readable starts true, so a false result must come from or8ParseVersion itself.
        bool readable = true;
        Or8Version v = or8ParseVersion(c.text, &readable);
        EXPECT_EQ(readable, c.readable) << c.text;
        EXPECT_EQ(v.below(8, 0), c.below80) << c.text;
        if (!readable) {
            // An unreadable text falls back to 8.0.3. Packing the parts as (8*100+0)*100+3 gives
            // 80003, which checks major, minor and patch in one comparison, and explains why the
            // fallback is never below 8.0.
            EXPECT_EQ((v.major * 100 + v.minor) * 100 + v.patch, 80003) << c.text;
        }
    }
    // below compares the parts as numbers, major first and then minor. 7.1 is below 7.2, and 12.1
    // is not, even though "12" sorts before "7" as text.
    EXPECT_TRUE((Or8Version{7, 1, 0}.below(7, 2)));
    EXPECT_FALSE((Or8Version{12, 1, 0}.below(7, 2)));
}

// The two type tables differ by server version. From 8.0 there are 11 rows, with large-object
// types and wider CHAR, RAW and VARCHAR2. Before 8.0 there are 8 rows, with 255-byte CHAR and RAW
// and a 2000-byte VARCHAR2. These counts are the ones the logon test expects from each scratch
// server.
TEST(Or8Types, TablesHoldTheServersTypes) {
    std::vector<std::pair<std::string, int>> got;
    for (const KaTypeInfoRow& r : kOr8TypesFrom80) got.emplace_back(r.typeName, r.columnSize);
    std::vector<std::pair<std::string, int>> want = {
        {"BLOB", 2147483647}, {"RAW", 2000}, {"CLOB", 2147483647}, {"CHAR", 2000}, {"NUMBER", 38}, {"NUMBER", 15},
        {"DATE", 19}, {"VARCHAR2", 4000}, {"LONG RAW", 2147483647}, {"LONG", 2147483647}, {"BFILE", 2147483647}};
    EXPECT_EQ(got, want);
    got.clear();
    for (const KaTypeInfoRow& r : kOr8TypesBefore80) got.emplace_back(r.typeName, r.columnSize);
    want = {{"LONG RAW", 2147483647}, {"RAW", 255}, {"LONG", 2147483647}, {"CHAR", 255}, {"NUMBER", 38},
            {"NUMBER", 15}, {"DATE", 19}, {"VARCHAR2", 2000}};
    EXPECT_EQ(got, want);
    // Row 6 is DATE, which is written in ODBC timestamp escape form.
    EXPECT_STREQ(kOr8TypesFrom80[6].literalPrefix, "{ts '");
    EXPECT_STREQ(kOr8TypesFrom80[6].literalSuffix, "'}");
    // Row 4 is the first NUMBER row, with scales from -84 to 127.
    EXPECT_EQ(kOr8TypesFrom80[4].minimumScale, -84);
    EXPECT_EQ(kOr8TypesFrom80[4].maximumScale, 127);
}

// Row arrays start in inline storage. Growing them moves the contents to the heap and keeps what
// was already written. copyFrom gives the target its own storage of the source's capacity, and
// copying from an inline source puts the target back inline.
TEST(Or8Records, RowArraysGrowAndCopy) {
    Or8RowArrays a;
    EXPECT_TRUE(a.onInline());
    a.indicators()[0] = -1;
    a.resize(4);
    EXPECT_FALSE(a.onInline());
    EXPECT_EQ(a.capacity(), 4u);
    EXPECT_EQ(a.indicators()[0], -1);  // kept across the move to the heap
    a.lengths()[3] = 17;
    Or8RowArrays b;
    b.copyFrom(a);
    EXPECT_EQ(b.capacity(), 4u);
    EXPECT_EQ(b.lengths()[3], 17);
    // Equal contents but different addresses: the copy must not share the source's heap block.
    EXPECT_NE(b.lengths(), a.lengths());
    Or8RowArrays c;
    c.indicators()[0] = 5;
    b.copyFrom(c);
    EXPECT_TRUE(b.onInline());
    EXPECT_EQ(b.indicators()[0], 5);

    // An IRD record's copy takes the description (Oracle type, width) but drops the target's old
    // data buffer instead of copying 84 bytes of the source's.
    Or8IRDRecord src, copy;
    src.oracleType = SQLT_NUM, src.width = 42;
    src.data.assign(84, 'x');
    copy.data.assign(10, 'y');
    ASSERT_EQ(copy.copy(src), KA_OK);
    EXPECT_EQ(copy.oracleType, SQLT_NUM);
    EXPECT_EQ(copy.width, 42u);
    EXPECT_TRUE(copy.data.empty());  // buffers are the copy's own, made at its next define
}

// Each Oracle column description maps to a concise ODBC type, column size and decimal digits.
// NUMBER with a precision becomes DECIMAL(p,s). NUMBER with precision 0 (scale 0 or -127) becomes
// DOUBLE of size 38, and a float-style NUMBER of precision 126 becomes DOUBLE of size 126. DATE
// becomes a 19-wide timestamp, and the long and large-object types report 2147483647.
TEST(Or8Describe, OracleColumnsBecomeOdbcTypes) {
    struct Case { ub2 type; ub2 size; sb2 precision; sb1 scale; SQLSMALLINT sqlType; SQLULEN columnSize; SQLSMALLINT digits; };
    const Case cases[] = {
        {SQLT_CHR, 30, 0, 0, SQL_VARCHAR, 30, 0},      {SQLT_AFC, 1, 0, 0, SQL_CHAR, 1, 0},
        {SQLT_NUM, 22, 7, 2, SQL_DECIMAL, 7, 2},       {SQLT_NUM, 22, 0, -127, SQL_DOUBLE, 38, 0},
        {SQLT_NUM, 22, 0, 0, SQL_DOUBLE, 38, 0},        {SQLT_NUM, 22, 126, -127, SQL_DOUBLE, 126, 0},
        {SQLT_DAT, 7, 0, 0, SQL_TYPE_TIMESTAMP, 19, 0}, {SQLT_RID, 18, 0, 0, SQL_VARCHAR, 18, 0},
        {SQLT_BIN, 16, 0, 0, SQL_VARBINARY, 16, 0},    {SQLT_LNG, 0, 0, 0, SQL_LONGVARCHAR, 2147483647, 0},
        {SQLT_CLOB, 4000, 0, 0, SQL_LONGVARCHAR, 2147483647, 0},
        {SQLT_BLOB, 4000, 0, 0, SQL_LONGVARBINARY, 2147483647, 0},
    };
    for (const Case& c : cases) {
        Or8IRDRecord r;
        ASSERT_TRUE(or8DescribeColumn(r, c.type, c.size, c.precision, c.scale)) << c.type;
        EXPECT_EQ(r.conciseType, c.sqlType) << c.type;
        EXPECT_EQ(r.length, c.columnSize) << c.type;
        EXPECT_EQ(r.scale, c.digits) << c.type;
        // Every described column needs a positive define width, since the batch size is computed
        // from the widths.
        EXPECT_GT(r.width, 0u);
        // Searchability is off exactly for ROWID and for the types reported at 2147483647; every
        // other type must stay searchable.
        EXPECT_EQ(r.searchable == SQL_PRED_NONE, c.type == SQLT_RID || c.columnSize == 2147483647) << c.type;
    }
    // Types the driver cannot fetch (no type at all, an object, a REF, a collection) are refused, never guessed
    // as text: the record keeps what it had.
    for (ub2 unknown : {0, 108, 110, 122, 999}) {
        Or8IRDRecord r;
        r.setConciseType(SQL_INTEGER);
        EXPECT_FALSE(or8DescribeColumn(r, unknown, 30, 0, 0)) << unknown;
        EXPECT_EQ(r.conciseType, SQL_INTEGER) << unknown;
        EXPECT_EQ(r.oracleType, 0) << unknown;
    }
    // Rows per fetch is the array size divided by the summed row width. 60000 / 104 = 576
    // (remainder 96 dropped), and widths 50 + 54 give the same 104. A width larger than the array
    // size (10 / 104 = 0) and a row with no columns are both raised to 1.
    EXPECT_EQ(or8RowsPerFetch(60000, {104}), 576u);
    EXPECT_EQ(or8RowsPerFetch(60000, {50, 54}), 576u);
    EXPECT_EQ(or8RowsPerFetch(10, {104}), 1u);
    EXPECT_EQ(or8RowsPerFetch(60000, {}), 1u);
}

// Each parameter type and size is checked against what the server types hold. Character types stop
// at 4000 (VARCHAR) and 2000 (CHAR), exact numerics take precision up to 38 and scale from -84 to
// 127, and long types and fixed-size integers always pass. A failure posts into the scoped list,
// so one case's diagnostics never reach the next.
TEST(Or8Params, SizesTheServerTypesHold) {
    struct Case { SQLSMALLINT type; SQLULEN size; SQLSMALLINT scale; bool fits; };
    const Case cases[] = {
        {SQL_VARCHAR, 4000, 0, true},   {SQL_VARCHAR, 4001, 0, false},  {SQL_WVARCHAR, 5000, 0, true},
        {SQL_CHAR, 2000, 0, true},      {SQL_CHAR, 2001, 0, false},     {SQL_VARBINARY, 2001, 0, false},
        {SQL_VARBINARY, 65023, 0, true}, {SQL_DECIMAL, 38, 10, true},   {SQL_NUMERIC, 39, 0, false},
        {SQL_DECIMAL, 10, -85, false},  {SQL_DECIMAL, 10, 127, true},   {SQL_DECIMAL, 10, 128, false},
        {SQL_LONGVARCHAR, 1u << 30, 0, true}, {SQL_INTEGER, 0, 0, true},
    };
    for (const Case& c : cases) {
        BaseErrorList list;
        KaErrorScope scope(&list);
        EXPECT_EQ(or8CheckParamSize(c.type, c.size, c.scale) == KA_OK, c.fits) << c.type << " " << c.size;
    }
}

// A scratch data folder and profile files; the environment points the installer library at them.
class Or8ConnectionTest : public ::testing::Test {
protected:
    // mkdtemp replaces the XXXXXX in tmpl in place, so dir takes the created name. Two servers are
    // made, s80 with the default banner and s73 given a 7.3 banner, each with the user SCOTT and
    // password tiger.
    void SetUp() override {
        char tmpl[] = "/tmp/or8-unit-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir + "/s80", "oracle", err));
        ASSERT_TRUE(dbserver::Server::create(dir + "/s73", "oracle", err));
        for (const char* s : {"/s80", "/s73"}) {
            server.push_back(dbserver::Server::open(dir + s, err));
            ASSERT_TRUE(server.back()->addUser("SCOTT", "tiger", false, err));
        }
        ASSERT_TRUE(server[1]->setSetting("banner", "Oracle7 Server Release 7.3.4.0.0 - Production", err));
        // The driver name "Oracle 8" registered here is the one ConfigDSN and the data-source
        // entries name; the Driver path is never loaded by these tests.
        std::ofstream(dir + "/odbcinst.ini") << "[Oracle 8]\nDriver=/nonexistent\n";
        std::ofstream(dir + "/odbc.ini") << "";
        // Points the installer library at the scratch profile files; this must come after they are
        // written so that it finds them.
        ASSERT_TRUE(zv::testing::useScratchOdbcIni(dir));
    }
    // Server handles are dropped before the folder is removed. The error_code overload of
    // remove_all keeps a failed removal from throwing out of TearDown.
    void TearDown() override {
        server.clear();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Logs c on to the 8.0 server as SCOTT.
    void logOn(Or8Connection& c) {
        KaValueParser p;
        // Parsing the connection string and calling connectInit must come before connectLogon,
        // which uses the server and user that connectInit stored.
        ASSERT_TRUE(p.parse("SRVR=" + dir + "/s80;UID=SCOTT;PWD=tiger"));
        ASSERT_EQ(c.connectInit(p), KA_OK);
        ASSERT_EQ(c.connectLogon(), KA_OK);
    }
    std::string dir;
    std::vector<std::shared_ptr<dbserver::Server>> server;
};

// Connection keywords are turned into options, sizes and transaction flags. With no AS keyword the
// array size keeps its default of 60000. The zero-valued keywords leave their flags off, including
// ColumnNamesAsSpecified, which is otherwise on by default. DIL adds OCI_TRANS_SERIALIZABLE to
// OCI_TRANS_NEW.
TEST_F(Or8ConnectionTest, KeywordsAndDefaults) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=X;SSC=1;KWS=1x;SPCV=0;IDP=1;PA=1;PRR=1;EDP=2;ESC=1;"
                        "DIL=SQL_TXN_SERIALIZABLE;ColumnNamesAsSpecified=0;AUT=0"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    EXPECT_EQ(c.serverName(), "X");
    EXPECT_EQ(c.arraySize(), 60000u);
    unsigned want = or8ServerNameFound | or8SlowSpecialColumns | or8KeepWhiteSpace | or8IgnoreDbaPrivileges |
                    or8ParamArray | or8ProcedureRetResults;
    EXPECT_EQ(c.options(), want);
    EXPECT_EQ(c.describeParamLevel(), 2u);
    EXPECT_EQ(c.scrollableLevel(), 1u);
    EXPECT_EQ(c.transactionFlags(), static_cast<ub4>(OCI_TRANS_NEW | OCI_TRANS_SERIALIZABLE));
    EXPECT_FALSE(c.usesLock());
    // The execute mode carries OCI_COMMIT_ON_SUCCESS here.
    EXPECT_EQ(c.executeMode(), static_cast<ub4>(OCI_COMMIT_ON_SUCCESS));

    Or8Connection d(&env);
    KaValueParser q;
    // An empty parser gives the defaults: only ColumnNamesAsSpecified, plain OCI_TRANS_NEW, and
    // usesLock on.
    ASSERT_EQ(d.connectInit(q), KA_OK);
    EXPECT_EQ(d.options(), or8ColumnNamesAsSpecified);
    EXPECT_EQ(d.transactionFlags(), static_cast<ub4>(OCI_TRANS_NEW));
    EXPECT_TRUE(d.usesLock());

    // Each malformed value makes connectInit fail with exactly one HY024. The malformed values are
    // a non-numeric, an out-of-range, a zero and an empty AS, and a non-numeric EDP.
    for (const char* bad : {"AS=abc", "AS=99999", "AS=0", "AS=", "EDP=x"}) {
        Or8Connection e(&env);
        KaErrorScope s(&e.errorList());
        KaValueParser r;
        ASSERT_TRUE(r.parse(bad));
        EXPECT_EQ(e.connectInit(r), KA_FAIL) << bad;
        ASSERT_EQ(e.errorList().count(), 1u) << bad;
        EXPECT_STREQ(e.errorList().at(0)->sqlState(), "HY024") << bad;
    }
}

// The user name is handled by how it is quoted. Unquoted names are upper-cased. A single-quoted
// name is kept with its quotes, so no such user exists and logon fails with 28000 and native code
// 1017. A double-quoted name loses its quotes and keeps its case. The 7.3 server gives the 8-row
// type table and no transaction start.
TEST_F(Or8ConnectionTest, LogonQuotesVersionsAndLogoff) {
    BaseEnv env(14);
    struct Case { const char* server; const char* user; KaStatus result; std::size_t types; };
    const std::string s80 = dir + "/s80", s73 = dir + "/s73";
    const Case cases[] = {
        {s80.c_str(), "scott", KA_OK, 11},       // upper-cased
        {s80.c_str(), "'scott'", KA_FAIL, 0},    // kept as written: no such user
        {s80.c_str(), "\"SCOTT\"", KA_OK, 11},
        {s73.c_str(), "SCOTT", KA_OK, 8},        // a 7.3 server: the 8-row table, no transaction start
    };
    for (const Case& k : cases) {
        Or8Connection c(&env);
        KaErrorScope scope(&c.errorList());
        KaValueParser p;
        p.addAttribute("SRVR", k.server);
        p.addAttribute("UID", k.user);
        p.addAttribute("PWD", "tiger");
        ASSERT_EQ(c.connectInit(p), KA_OK);
        // Both call logs are cleared so the OCITransStart count below covers this logon alone.
        server[0]->clearCallLog();
        server[1]->clearCallLog();
        EXPECT_EQ(c.connectLogon(), k.result) << k.user;
        if (k.result == KA_OK) {
            EXPECT_EQ(c.typeCount(), k.types) << k.server;
            EXPECT_EQ(c.userName(), "SCOTT");
            // Only one server is used per case, so the sum is that server's count.
            int starts = server[0]->callCount("OCITransStart") + server[1]->callCount("OCITransStart");
            EXPECT_EQ(starts, k.types == 11 ? 1 : 0);
        } else {
            ASSERT_EQ(c.errorList().count(), 1u);
            EXPECT_STREQ(c.errorList().at(0)->sqlState(), "28000");
            EXPECT_EQ(c.errorList().at(0)->nativeCode(), 1017);
        }
        // Going back to the allocated state logs off and clears the service context, leaving the
        // connection ready for another connectInit.
        EXPECT_EQ(c.setToAllocatedState(), KA_OK);
        EXPECT_EQ(c.serviceContext(), nullptr);
    }
}

// Client-call failures are posted as diagnostics, and a logon that fails midway undoes the steps
// already taken. A failed version query still lets logon succeed with the default version, a
// commit with its injected answer still succeeds, a rollback failing with 3114 gives 08S01, and a
// session start failing with 1013 gives HY008.
TEST_F(Or8ConnectionTest, ClientFailuresArePostedAndUndone) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    p.addAttribute("SRVR", dir + "/s80");
    p.addAttribute("UID", "SCOTT");
    p.addAttribute("PWD", "tiger");
    ASSERT_EQ(c.connectInit(p), KA_OK);
    server[0]->inject({"OCIServerVersion", 1, 3114, 0});
    EXPECT_EQ(c.connectLogon(), KA_OK);  // no banner: the version defaults to 8.0.3
    EXPECT_EQ(c.versionText(), "8.0.3.0.0");
    server[0]->inject({"OCITransCommit", 1, 0, 3});
    EXPECT_EQ(c.endTransaction(SQL_COMMIT), KA_OK);
    server[0]->inject({"OCITransRollback", 1, 3114, 0});
    EXPECT_EQ(c.endTransaction(SQL_ROLLBACK), KA_FAIL);
    ASSERT_EQ(c.errorList().count(), 1u);
    EXPECT_STREQ(c.errorList().at(0)->sqlState(), "08S01");
    // The diagnostics are cleared so the count check after the failed logon sees only that logon's
    // error.
    c.errorList().clear();
    c.setToAllocatedState();
    // The same parser is used again for connectInit after the connection was reset.
    ASSERT_EQ(c.connectInit(p), KA_OK);
    server[0]->inject({"OCISessionBegin", 1, 1013, 0});
    EXPECT_EQ(c.connectLogon(), KA_FAIL);
    ASSERT_EQ(c.errorList().count(), 1u);
    EXPECT_STREQ(c.errorList().at(0)->sqlState(), "HY008");
    EXPECT_GE(server[0]->callCount("OCIServerDetach"), 1);  // the attach was undone
}

// With 10 rows per fetch, 25 rows take three server fetches (10, 10, 5) and the end of the data costs no fourth;
// 20 rows take three, the last one empty.
TEST_F(Or8ConnectionTest, FetchesInBatchesAndEndsOnAShortOne) {
    // The statements are made on the 8.0 server, with AS=260 so that 260 / 26 bytes a row gives
    // exactly 10 rows per fetch.
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    // One NUMBER(9) column: 22 bytes of define buffer, an indicator and a length make 26 bytes a row.
    ASSERT_TRUE(p.parse("SRVR=" + dir + "/s80;UID=SCOTT;PWD=tiger;AS=260"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    ASSERT_EQ(c.connectLogon(), KA_OK);
    // Each call prepares and executes a new statement and returns it, so a SELECT can then be
    // described and fetched.
    auto run = [&](const std::string& text) {
        BaseStatement* s = nullptr;
        EXPECT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql(text);
        EXPECT_EQ(s->prepareCompile(sql), KA_OK) << text;
        EXPECT_EQ(s->executePreparedStmt(), KA_OK) << text;
        return static_cast<Or8Statement*>(s);
    };
    run("CREATE TABLE b25(n NUMBER(9))");
    run("CREATE TABLE b20(n NUMBER(9))");
    for (int i = 0; i < 25; ++i) run("INSERT INTO b25 VALUES(" + std::to_string(i) + ")");
    for (int i = 0; i < 20; ++i) run("INSERT INTO b20 VALUES(" + std::to_string(i) + ")");
    for (auto [table, rows] : {std::pair{"b25", 25}, std::pair{"b20", 20}}) {
        Or8Statement* s = run(std::string("SELECT n FROM ") + table);
        ASSERT_EQ(s->calcNumResultCols(), KA_OK);
        int got = 0;
        bool found = true;
        while (found) {
            // fetchRow reports the end of the data through found, while still returning KA_OK.
            ASSERT_EQ(s->fetchRow(found), KA_OK);
            got += found ? 1 : 0;
        }
        EXPECT_EQ(got, rows) << table;
        // rowsPerFetch and fetchCalls expose the batch size and the number of server fetches made
        // so far.
        EXPECT_EQ(s->rowsPerFetch(), 10u) << table;
        EXPECT_EQ(s->fetchCalls(), 3) << table;
        // Asking again after the end costs no server call.
        ASSERT_EQ(s->fetchRow(found), KA_OK);
        EXPECT_FALSE(found);
        EXPECT_EQ(s->fetchCalls(), 3) << table;
    }
}

// A fetched NUMBER converts into every C number type and into text exactly as its decimal text does: over
// thousands of values (1 to 40 digits, either sign, exponents across the whole range, doubles' shortest and
// 17-digit texts, halfway cases), each conversion's result, bytes, length and diagnostics equal those of the
// text's conversion. Most of the values have more digits than one rounding can take, so the doubles come from
// the bytes' own reading, not from the text.
TEST_F(Or8ConnectionTest, NumbersConvertAsTheirText) {
    // Logs on to the 8.0 server as SCOTT; only the allocated statement is needed, as a target for
    // the conversions.
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    logOn(c);
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    // The hand-picked texts sit on the edges of C integer and float types, 2^53 ties, the bottom
    // and top of NUMBER's exponent range, and a 38-digit value.
    std::vector<std::string> texts = {"0", "1", "-1", "0.1", "-0.3", "9007199254740993", "9007199254740995",
                                      "-9007199254740993", "18014398509481990", "1e125", "-1e125", "1e-130",
                                      "-1e-130", "5.5e-130", "-9.9e-129", "1.23456789012345678901234567890123456789e-129",
                                      "2147483647", "2147483648", "-2147483648", "-2147483649", "9223372036854775807",
                                      "9223372036854775808", "-9223372036854775808", "3.4028235e38", "3.4028236e38",
                                      "123.456", "-0.000001", "99999999999999999999999999999999999999"};
    // The generator has a fixed seed, so each run converts the same values.
    std::mt19937_64 random(56);
    for (int k = 0; k < 4000; ++k) {
        // The digit strings are 1 to 40 long with a nonzero first digit. The exponent is random()
        // % 256 - 130, which runs from -130 to 125, so "0.<digits>e<exp>" spans from below
        // NUMBER's bottom to above its top.
        std::string digits(1 + random() % 40, '0');
        for (char& d : digits) d = static_cast<char>('0' + random() % 10);
        digits[0] = static_cast<char>('1' + random() % 9);
        long exponent = static_cast<long>(random() % 256) - 130;
        texts.push_back((random() % 2 ? "-0." : "0.") + digits + "e" + std::to_string(exponent));
    }
    for (int k = 1; k <= 2000; ++k) {
        // k/7 gives long repeating fractions, alternately positive and negative, scaled by 10 to a
        // power from -100 to 99.
        double d = (k % 2 ? 1.0 : -1.0) * k / 7.0 * std::pow(10.0, static_cast<double>(random() % 200) - 100);
        char text[40];
        // to_chars writes the shortest text that reads back to d, and %.17g writes 17 significant
        // digits; both texts of the same double are tried.
        texts.emplace_back(text, static_cast<std::size_t>(std::to_chars(text, text + sizeof text, d).ptr - text));
        texts.emplace_back(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "%.17g", d)));
    }
    struct Target { SQLSMALLINT cType; SQLLEN room; };
    // SQL_C_CHAR with 8 bytes of room is too small for most texts, so truncation and its
    // diagnostics are compared too.
    const Target targets[] = {{SQL_C_DOUBLE, 8}, {SQL_C_FLOAT, 4},  {SQL_C_SLONG, 4},  {SQL_C_SBIGINT, 8},
                              {SQL_C_CHAR, 64},  {SQL_C_CHAR, 8},   {SQL_C_SSHORT, 2}, {SQL_C_UBIGINT, 8}};
    struct Result {
        KaStatus status = KA_OK;
        // Each result holds the 64 output bytes, the reported length and the states posted.
        unsigned char bytes[64];
        // -7 marks a length that no conversion ever set.
        SQLLEN length = -7;
        std::vector<std::string> states;
    };
    // One conversion of NUMBER bytes into a C target. The direct road hands the bytes to
    // or8ColumnToC. The text road first decodes them to decimal text and hands that to the
    // framework's convertInternalToC as numeric text.
    auto convert = [&](const Target& t, bool viaText, const std::string& bytes, Result& r) {
        // 0xA5 fill makes bytes a conversion leaves untouched compare equal between the roads, and
        // makes any stray write show.
        std::memset(r.bytes, 0xA5, sizeof r.bytes);
        BaseErrorList errors;
        KaErrorScope posted(&errors);
        BaseOutString out;
        out.buffer = r.bytes, out.bufferLength = t.room, out.lengthPtr = out.indicatorPtr = &r.length;
        if (viaText) {
            std::string text;
            ASSERT_TRUE(or8DecodeNumber(bytes, text));
            r.status = s->convertInternalToC(0, t.cType, out, text.data(), static_cast<SQLLEN>(text.size()),
                                             itNumericText);
        } else {
            r.status = or8ColumnToC(*s, 0, t.cType, out, SQLT_NUM, bytes.data(), bytes.size(), std::string());
        }
        for (std::size_t i = 0; i < errors.count(); ++i) r.states.emplace_back(errors.at(i)->sqlState());
    };
    int numbers = 0, beyondOneRounding = 0;
    for (const std::string& text : texts) {
        std::string bytes, decimal;
        // A nonzero result means the text is outside NUMBER's range; such a text has no bytes to
        // compare, so it is skipped.
        if (or8EncodeNumber(text, bytes) != 0) continue;  // beyond NUMBER's range
        // every NUMBER is read, those at the very bottom of the range (1e-130 and its kin, whose exponent byte is
        // zero's) among them
        EXPECT_TRUE(or8DecodeNumber(bytes, decimal)) << text;
        ++numbers;
        bool negative = false;
        std::uint64_t mantissa = 0;
        int exp10 = 0;
        double exact = 0;
        // A value counts as beyond one rounding when its parts do not fit a 64-bit mantissa or do
        // not give an exact double; these are the values where the direct road must not read the
        // double from the text.
        if (!or8NumberParts(bytes, negative, mantissa, exp10) || !or8ExactDouble(negative, mantissa, exp10, exact))
            ++beyondOneRounding;
        for (const Target& t : targets) {
            Result direct, viaText;
            convert(t, false, bytes, direct);
            convert(t, true, bytes, viaText);
            SCOPED_TRACE(text + " as C type " + std::to_string(t.cType) + " in " + std::to_string(t.room) + " bytes");
            // All four results must match: status, all 64 bytes, length and the list of states.
            EXPECT_EQ(direct.status, viaText.status);
            EXPECT_EQ(std::memcmp(direct.bytes, viaText.bytes, sizeof direct.bytes), 0);
            EXPECT_EQ(direct.length, viaText.length);
            EXPECT_EQ(direct.states, viaText.states);
        }
    }
    // There are 28 fixed texts, 4000 random ones and 2 × 2000 from doubles, 8028 in all. The
    // checks below require more than 7000 of them to fit NUMBER and more than 4000 to be beyond
    // one rounding.
    std::printf("%d numbers, %d beyond one rounding\n", numbers, beyondOneRounding);
    EXPECT_GT(numbers, 7000);
    EXPECT_GT(beyondOneRounding, 4000);
    // The doubles' reading itself, against the C library's reading of the text.
    for (const char* text : {"0.14285714285714285", "-1.2345678901234567e125", "9007199254740993", "1.5e-128",
                             "12345678901234567890123456789012345678"}) {
        std::string bytes, decimal;
        ASSERT_EQ(or8EncodeNumber(text, bytes), 0) << text;
        ASSERT_TRUE(or8DecodeNumber(bytes, decimal));
        double d = 0;
        ASSERT_TRUE(or8NumberDouble(bytes, d)) << text;
        double want = std::strtod(decimal.c_str(), nullptr);
        // memcmp compares bit patterns, so a result differing only in the sign of zero or in the
        // last bit still fails.
        EXPECT_EQ(std::memcmp(&d, &want, sizeof d), 0) << text;
    }
    double d = 0;
    // Four malformed byte strings must all be refused: an empty one, a two-byte one, 23 bytes (one
    // more than the 22-byte NUMBER buffer) and a single byte.
    for (std::string bad : {std::string(), std::string("\xC2\x65", 2), std::string(23, '\xC1'), std::string("\xC1", 1)})
        EXPECT_FALSE(or8NumberDouble(bad, d));
}

// A number bound for an exact numeric parameter goes as NUMBER bytes made from the value itself when it is a whole
// number of a C integer type, or a double with no digit past the parameter's scale; every other value goes by its
// decimal text. The driver's road (or8BindParamValue) gives exactly what the text's road gives, bytes, status and
// diagnostics, over each C integer type's limits and powers of ten, and doubles at and around each scale's edges:
// zeros of either sign, ties and values with digits past the scale (cut, with 01S07), 2^51 units and beyond, the
// ends of NUMBER's range, NaN and the infinities, and thousands of random ones.
TEST_F(Or8ConnectionTest, NumberParametersMadeWithoutTextAreTheirTextsBytes) {
    // Logs on to the 8.0 server; the statement's parameter 1 is bound again for each value and
    // parameter type.
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    logOn(c);
    BaseStatement* s = nullptr;
    ASSERT_EQ(c.allocStatement(&s), KA_OK);
    struct Value { SQLSMALLINT cType; unsigned char bytes[8]; };
    std::vector<Value> values;
    // add copies the value's own bytes into an 8-byte slot, leaving the rest zero, and tags the
    // slot with its C type.
    auto add = [&](SQLSMALLINT cType, const auto& v) {
        Value x{cType, {}};
        std::memcpy(x.bytes, &v, sizeof v);
        values.push_back(x);
    };
    // Whole numbers, each stored into every C integer type (where it wraps, as another value of the type).
    std::vector<std::uint64_t> wholes = {0, 1, UINT64_MAX, INT64_MAX, 1ULL << 63, 255, 256, 32767, 32768, 65535, 65536,
                                         2147483647, 2147483648ULL, 4294967295ULL, 4294967296ULL};
    // p runs over the powers of ten from 1 to 10^18; the next power, 10^19, exceeds UINT64_MAX /
    // 10, so the loop stops there. 0 - v adds the two's-complement negation of each value, so
    // negative values are covered when it is stored into signed types.
    for (std::uint64_t p = 1; p <= UINT64_MAX / 10; p *= 10)
        for (std::uint64_t v : {p, p - 1, p + 1, 7 * p, 99 * p}) wholes.insert(wholes.end(), {v, 0 - v});
    std::mt19937_64 random(56);
    // Shifting right by 0 to 63 bits gives random values of every bit length.
    for (int k = 0; k < 500; ++k) wholes.push_back(random() >> (random() % 64));
    for (std::uint64_t w : wholes) {
        // Each whole number is stored into all twelve C integer types; the casts keep the low
        // bits, so large values wrap as the comment above says.
        add(SQL_C_BIT, static_cast<unsigned char>(w)), add(SQL_C_UTINYINT, static_cast<unsigned char>(w));
        add(SQL_C_TINYINT, static_cast<signed char>(w)), add(SQL_C_STINYINT, static_cast<signed char>(w));
        add(SQL_C_SHORT, static_cast<short>(w)), add(SQL_C_SSHORT, static_cast<short>(w));
        add(SQL_C_USHORT, static_cast<unsigned short>(w));
        add(SQL_C_LONG, static_cast<int>(w)), add(SQL_C_SLONG, static_cast<int>(w));
        add(SQL_C_ULONG, static_cast<unsigned>(w));
        add(SQL_C_SBIGINT, static_cast<long long>(w)), add(SQL_C_UBIGINT, w);
    }
    // Doubles: the edges by hand, their neighbours, then values of a few digits at a scale and random ones.
    volatile double point1 = 0.1, point2 = 0.2;
    std::vector<double> doubles = {0.0, -0.0, 1.25, 0.29, 1.005, point1 + point2, 0.5, 2.5, 0.125, 0.005, 0.015,
                                   123456789012.34, 9999999999.99, 1e-130, 1e-131, 5e-131, 9.99e125, 1e126,
                                   std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
                                   std::numeric_limits<double>::denorm_min(), 0x1p51, 0x1p51 - 1, 0x1p51 / 100,
                                   0x1p52 + 1, 0x1p53, 0x1p53 + 2, 0x1p60, 0x1p63, 1e15, 1e16, 1e21, 1e22, 1e23,
                                   1e-5, 1e-7, 1e-22, 1e-23, 1.5e-22};
    // n is fixed before the loop, so only the hand-picked edges get neighbours, one on each side,
    // adding 78 values to the 39.
    for (std::size_t k = 0, n = doubles.size(); k < n; ++k)
        doubles.insert(doubles.end(), {std::nextafter(doubles[k], HUGE_VAL), std::nextafter(doubles[k], -HUGE_VAL)});
    for (int k = 0; k < 1500; ++k) {
        // random() >> (11..63) keeps at most 53 bits, so units is an exact whole double; dividing
        // by 10^(0..23) puts a few digits past various scales.
        double units = static_cast<double>(random() >> (11 + random() % 53));
        doubles.push_back(units / std::pow(10.0, static_cast<double>(random() % 24)));
        doubles.push_back(static_cast<double>(k) * 1.25), doubles.push_back(k / 7.0);
        // Raw random bit patterns reach subnormals, huge magnitudes, NaNs and infinities as well
        // as ordinary values.
        std::uint64_t bits = random();
        double any = 0;
        std::memcpy(&any, &bits, sizeof any);
        doubles.push_back(any);
    }
    for (std::size_t k = 0, n = doubles.size(); k < n; ++k) doubles.push_back(-doubles[k]);
    for (double d : {std::numeric_limits<double>::quiet_NaN(), HUGE_VAL, -HUGE_VAL}) doubles.push_back(d);
    for (double d : doubles) add(SQL_C_DOUBLE, d);

    struct Param { SQLSMALLINT sqlType; SQLULEN size; SQLSMALLINT scale; };
    // Integer types carry their natural precision. The exact numerics use scales 0, 1, 2, 5, 22,
    // 23 and the negative scale -2, around which the doubles' digits are cut.
    const Param params[] = {{SQL_INTEGER, 10, 0}, {SQL_SMALLINT, 5, 0}, {SQL_BIGINT, 19, 0}, {SQL_TINYINT, 3, 0},
                            {SQL_BIT, 1, 0},      {SQL_DECIMAL, 12, 2}, {SQL_NUMERIC, 38, 0}, {SQL_NUMERIC, 38, 5},
                            {SQL_DECIMAL, 38, 1}, {SQL_DECIMAL, 38, 22}, {SQL_DECIMAL, 38, 23}, {SQL_DECIMAL, 10, -2}};
    struct Result {
        KaStatus status = KA_OK;
        std::string data;
        ub2 oracleType = 0;
        std::vector<std::string> states;
    };
    int withoutText = 0, byText = 0;
    unsigned char buffer[8] = {};
    for (const Param& p : params) {
        for (const Value& v : values) {
            ASSERT_TRUE(SQL_SUCCEEDED(s->SQLBindParameter(1, SQL_PARAM_INPUT, v.cType, p.sqlType, p.size, p.scale,
                                                          buffer, 0, nullptr)));
            BaseIPDRecord* ip = s->getParam(1);
            ASSERT_NE(ip, nullptr);
            // One binding of the value by either road; slot 1 belongs to parameter 1, so only
            // slots[1] is read back.
            auto run = [&](bool driversRoad, Result& r) {
                BaseErrorList errors;
                KaErrorScope posted(&errors);
                std::vector<Or8ParamValue> slots(2);
                r.status = driversRoad ? or8BindParamValue(*s, 1, 1, slots, v.bytes, 8, chunkWhole)
                                       : or8NumberByText(*s, ip, v.cType, v.bytes, 8, slots[1]);
                // The result keeps the slot's data and Oracle type together with the states
                // posted.
                r.data = slots[1].data, r.oracleType = slots[1].oracleType;
                for (std::size_t i = 0; i < errors.count(); ++i) r.states.emplace_back(errors.at(i)->sqlState());
            };
            Result driver, text;
            run(true, driver);
            run(false, text);
            // Builds the failure text lazily: the bytes in hex, and the same bytes read as a
            // double, since integer values are easier to tell apart that way.
            auto what = [&] {
                double d = 0;
                std::memcpy(&d, v.bytes, sizeof d);
                char as[40];
                std::snprintf(as, sizeof as, "%.17g", d);
                return "C type " + std::to_string(v.cType) + " (" +
                       hexOf(std::string(reinterpret_cast<const char*>(v.bytes), 8)) + ", as a double " + as +
                       ") for SQL type " + std::to_string(p.sqlType) + " of scale " + std::to_string(p.scale);
            };
            ASSERT_EQ(driver.status, text.status) << what();
            ASSERT_EQ(driver.states, text.states) << what();
            // Bytes are only compared when the text road succeeds; both roads must then produce
            // the SQLT_VNU form.
            if (text.status == KA_OK) {
                ASSERT_EQ(driver.oracleType, SQLT_VNU) << what();
                ASSERT_EQ(text.oracleType, SQLT_VNU) << what();
                ASSERT_EQ(hexOf(driver.data), hexOf(text.data)) << what();
            }
            Or8ParamValue probe;
            (or8NumberWithoutText(*ip, v.cType, v.bytes, probe) ? withoutText : byText)++;
        }
    }
    // A double for a floating parameter goes as its own 8 bytes (-0.0 too), one of 1E126 or more refused with
    // 22003, and what no double holds refused as the framework's conversion refuses it.
    for (SQLSMALLINT sqlType : {SQL_DOUBLE, SQL_FLOAT, SQL_REAL}) {
        for (double d : doubles) {
            ASSERT_TRUE(SQL_SUCCEEDED(s->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_DOUBLE, sqlType, 15, 0, buffer, 0,
                                                          nullptr)));
            BaseErrorList errors, frameworks;
            std::vector<Or8ParamValue> slots(2);
            KaStatus status = KA_OK, framework = KA_OK;
            {
                KaErrorScope posted(&errors);
                status = or8BindParamValue(*s, 1, 1, slots, &d, 8, chunkWhole);
            }
            {
                KaErrorScope posted(&frameworks);
                std::string out;
                // The framework's own C-to-internal conversion decides which doubles no parameter
                // can take; the driver must refuse the same ones with the same states.
                framework = s->convertCToInternal(s->getParam(1), &d, 8, itDouble, out);
            }
            char what[64];
            std::snprintf(what, sizeof what, "%.17g for SQL type %d", d, sqlType);
            if (framework != KA_OK) {
                ASSERT_EQ(status, KA_FAIL) << what;
                ASSERT_EQ(errors.count(), frameworks.count()) << what;
                for (std::size_t i = 0; i < errors.count(); ++i)
                    EXPECT_STREQ(errors.at(i)->sqlState(), frameworks.at(i)->sqlState()) << what;
            } else if (std::fabs(d) >= 1e126) {
                ASSERT_EQ(status, KA_FAIL) << what;
                ASSERT_EQ(errors.count(), 1u) << what;
                EXPECT_STREQ(errors.at(0)->sqlState(), "22003") << what;
            } else {
                ASSERT_EQ(status, KA_OK) << what;
                EXPECT_TRUE(errors.isEmpty()) << what;
                EXPECT_EQ(slots[1].oracleType, SQLT_FLT) << what;
                // Accepted doubles go as SQLT_FLT with exactly the 8 bytes of d, so -0.0 keeps its
                // sign.
                EXPECT_EQ(hexOf(slots[1].data), hexOf(std::string(reinterpret_cast<const char*>(&d), sizeof d))) << what;
            }
        }
    }
    std::printf("%d values made without text, %d by text\n", withoutText, byText);
    // The two counts add up to 248364: 20697 values (705 whole numbers × 12 integer types = 8460,
    // plus 12237 doubles) for each of the 12 parameter types.
    EXPECT_GT(withoutText, 60000);
    EXPECT_GT(byText, 30000);
}

// A bound column's direct reader gives what getData gives, value, length, status and diagnostics alike: NUMBERs
// into a long and a double (whole numbers at and past a long's limits, fractions, zeros, 18 to 22 digits, the ends
// of the range), text into buffers too small (01004), exactly full, roomy and absent, and NULL in every column.
TEST_F(Or8ConnectionTest, DirectReadersGiveWhatGetDataGives) {
    // Logs on to the 8.0 server; every statement below is created on this connection.
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    logOn(c);
    // Each call prepares and executes a new statement on c and returns it as an Or8Statement.
    auto run = [&](const std::string& text) {
        BaseStatement* s = nullptr;
        EXPECT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql(text);
        EXPECT_EQ(s->prepareCompile(sql), KA_OK) << text;
        EXPECT_EQ(s->executePreparedStmt(), KA_OK) << text;
        return static_cast<Or8Statement*>(s);
    };
    // Whole numbers in a NUMBER(38), fractions in a NUMBER(38,30).
    run("CREATE TABLE rd(id NUMBER(9), w NUMBER(38), f NUMBER(38,30), t VARCHAR2(40))");
    // Entry k of wholes goes to column w and entry k of fractions to column f in the same rows,
    // which is why the two arrays must have equal length.
    const char* wholes[] = {"NULL", "0", "-0", "1", "-1", "10", "100", "1000000", "2147483647", "2147483648",
                            "-2147483648", "-2147483649", "123456789012345678", "-999999999999999999",
                            "1234567890123456789012", "99999999999999999999", "9007199254740993", "1e22", "1e23",
                            "-12345678901234567890123456789012345678"};
    const char* fractions[] = {"NULL", "0.5", "1.25", "-1.25", "12345.6789", "0.1", "-0.07", "123.456e-20", "1e-30",
                               "99999999.999999999999999999999999999999", "0.3333333333333333", "1.0000000001",
                               "7.5e-23", "1e-22", "2.5", "0", "-0.000000000000000000000000000001", "1.5", "42",
                               "-99999999"};
    const char* texts[] = {"NULL", "'a'", "'abc'", "'abcdefgh'", "'abcdefghi'", "'abcdefghij'",
                           "'0123456789012345678901234567890123456789'"};
    // Guards the paired indexing: wholes[k] and fractions[k] are read with the same k.
    static_assert(sizeof wholes == sizeof fractions);
    int rows = 0;
    // 20 pairs × 7 texts give 140 rows, with ids 0 to 139 in insertion order, so ORDER BY id reads
    // them back in that order.
    for (std::size_t k = 0; k < sizeof wholes / sizeof wholes[0]; ++k)
        for (const char* t : texts)
            run("INSERT INTO rd VALUES(" + std::to_string(rows++) + ", " + wholes[k] + ", " + fractions[k] + ", " + t +
                ")");
    Or8Statement* s = run("SELECT id, w, f, t FROM rd ORDER BY id");
    ASSERT_EQ(s->calcNumResultCols(), KA_OK);
    struct Read { SQLUSMALLINT col; SQLSMALLINT cType; SQLLEN room; bool buffer; };
    // The text reads use rooms of 0, 1, 4, 9, 10, 11 and 64 bytes, which fall below, at and above
    // the 1-, 3-, 8-, 9-, 10- and 40-character values plus their terminator. Entries with buffer
    // false pass a null buffer, so only the length is asked for.
    const Read reads[] = {{2, SQL_C_SLONG, 4, true},   {2, SQL_C_LONG, 4, true},   {2, SQL_C_DOUBLE, 8, true},
                          {2, SQL_C_SLONG, 4, false},  {2, SQL_C_DOUBLE, 8, false}, {3, SQL_C_SLONG, 4, true},
                          {3, SQL_C_DOUBLE, 8, true},  {4, SQL_C_CHAR, 0, true},   {4, SQL_C_CHAR, 1, true},
                          {4, SQL_C_CHAR, 4, true},    {4, SQL_C_CHAR, 9, true},   {4, SQL_C_CHAR, 10, true},
                          {4, SQL_C_CHAR, 11, true},   {4, SQL_C_CHAR, 64, true},  {4, SQL_C_CHAR, 64, false}};
    struct Result {
        KaStatus status = KA_OK;
        unsigned char bytes[64];
        SQLLEN length = -7;
        bool truncated = false, wasNull = false;
        std::vector<std::string> states;
    };
    int fetched = 0, direct = 0;
    for (bool found = true;;) {
        ASSERT_EQ(s->fetchRow(found), KA_OK);
        if (!found) break;
        for (const Read& r : reads) {
            BaseStatement::DirectReader reader;
            // Every column and C type pair listed must have a direct reader; a missing one ends
            // the test.
            ASSERT_TRUE(s->directReader(r.col, r.cType, reader)) << r.col << " as " << r.cType;
            auto read = [&](bool viaReader, Result& out) {
                // Same 0xA5 fill as in the number test: bytes neither road writes compare equal,
                // and stray writes show.
                std::memset(out.bytes, 0xA5, sizeof out.bytes);
                BaseErrorList errors;
                KaErrorScope posted(&errors);
                BaseOutString o;
                o.buffer = r.buffer ? out.bytes : nullptr, o.bufferLength = r.room;
                o.lengthPtr = o.indicatorPtr = &out.length;
                // The reader is called with the column it resolved, while getData is called with
                // the 1-based column number.
                out.status = viaReader ? reader.read(*s, reader.column, r.cType, o) : s->getData(r.col, r.cType, o);
                out.truncated = o.truncated, out.wasNull = o.wasNull;
                for (std::size_t i = 0; i < errors.count(); ++i) out.states.emplace_back(errors.at(i)->sqlState());
            };
            Result viaReader, viaGetData;
            read(true, viaReader);
            read(false, viaGetData);
            std::string what = "row " + std::to_string(fetched) + " column " + std::to_string(r.col) + " as " +
                               std::to_string(r.cType) + " in " + std::to_string(r.room) + " bytes";
            EXPECT_EQ(viaReader.status, viaGetData.status) << what;
            EXPECT_EQ(std::memcmp(viaReader.bytes, viaGetData.bytes, sizeof viaReader.bytes), 0) << what;
            EXPECT_EQ(viaReader.length, viaGetData.length) << what;
            EXPECT_EQ(viaReader.truncated, viaGetData.truncated) << what;
            EXPECT_EQ(viaReader.wasNull, viaGetData.wasNull) << what;
            EXPECT_EQ(viaReader.states, viaGetData.states) << what;
            // Counts reads that succeeded cleanly with data; the final check needs more than 5 per
            // row on average.
            direct += viaReader.status == KA_OK && viaReader.states.empty() && viaReader.length > 0;
        }
        ++fetched;
    }
    EXPECT_EQ(fetched, rows);
    // With 140 rows that means more than 700 clean reads by the direct readers.
    EXPECT_GT(direct, rows * 5);
}

// A select-list expression is not searchable, and has no name unless ColumnNamesAsSpecified is on (the default).
TEST_F(Or8ConnectionTest, ExpressionColumnsAndTheirNames) {
    // The empty option keeps ColumnNamesAsSpecified at its default (on); the second option turns
    // it off.
    for (const char* option : {"", ";ColumnNamesAsSpecified=0"}) {
        BaseEnv env(14);
        Or8Connection c(&env);
        KaErrorScope scope(&c.errorList());
        KaValueParser p;
        ASSERT_TRUE(p.parse("SRVR=" + dir + "/s80;UID=SCOTT;PWD=tiger" + option));
        ASSERT_EQ(c.connectInit(p), KA_OK);
        ASSERT_EQ(c.connectLogon(), KA_OK);
        BaseStatement* s = nullptr;
        ASSERT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql("SELECT 1+2, dummy FROM dual");
        ASSERT_EQ(s->prepareCompile(sql), KA_OK);
        ASSERT_EQ(s->calcNumResultCols(), KA_OK);
        ASSERT_EQ(s->numResultCols(), 2);
        // asSpecified is true for the empty option string, when the expression column should keep
        // its text as its name.
        bool asSpecified = *option == '\0';
        EXPECT_EQ(s->getColumn(1)->name, asSpecified ? "1+2" : "") << option;
        EXPECT_EQ(s->getColumn(1)->searchable, SQL_PRED_NONE);
        EXPECT_EQ(s->getColumn(2)->name, "DUMMY");
        EXPECT_NE(s->getColumn(2)->searchable, SQL_PRED_NONE);
    }
}

// Cursor types: scrollable ones only when the data source enables them, dynamic served as keyset; each change
// is reported with 01S02.
TEST_F(Or8ConnectionTest, CursorTypesFollowTheDataSource) {
    // ESC=1 turns on scrollable cursors. Without it a keyset request falls back to forward-only
    // with 01S02. With it, keyset and static are kept as asked, and dynamic becomes keyset with
    // 01S02.
    struct Case { const char* option; SQLULEN asked, got; bool warned; };
    const Case cases[] = {
        {"", SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_FORWARD_ONLY, true},
        {"", SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_FORWARD_ONLY, false},
        {";ESC=1", SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_KEYSET_DRIVEN, false},
        {";ESC=1", SQL_CURSOR_STATIC, SQL_CURSOR_STATIC, false},
        {";ESC=1", SQL_CURSOR_DYNAMIC, SQL_CURSOR_KEYSET_DRIVEN, true},
    };
    for (const Case& k : cases) {
        BaseEnv env(14);
        Or8Connection c(&env);
        KaErrorScope scope(&c.errorList());
        KaValueParser p;
        ASSERT_TRUE(p.parse("SRVR=" + dir + "/s80;UID=SCOTT;PWD=tiger" + k.option));
        ASSERT_EQ(c.connectInit(p), KA_OK);
        ASSERT_EQ(c.connectLogon(), KA_OK);
        BaseStatement* s = nullptr;
        ASSERT_EQ(c.allocStatement(&s), KA_OK);
        BaseErrorList list;
        // Statement diagnostics go to this list, so only the cursor-type change is counted.
        KaErrorScope stmtScope(&list);
        ASSERT_EQ(s->setStmtOption(SQL_ATTR_CURSOR_TYPE, k.asked, 0), KA_OK);
        EXPECT_EQ(s->cursorType, k.got) << k.option << " " << k.asked;
        ASSERT_EQ(list.count(), k.warned ? 1u : 0u) << k.option << " " << k.asked;
        if (k.warned) {
            EXPECT_STREQ(list.at(0)->sqlState(), "01S02");
        }
    }
}

TEST_F(Or8ConnectionTest, StatementsOutliveTheirClientHandlesSafely) {
    BaseEnv env(14);
    // The connection is on the heap so the test controls when it is deleted: after the statements,
    // and with one statement still alive.
    auto* c = new Or8Connection(&env);
    {
        KaErrorScope scope(&c->errorList());
        KaValueParser p;
        ASSERT_TRUE(p.parse("SRVR=" + dir + "/s80;UID=SCOTT;PWD=tiger"));
        ASSERT_EQ(c->connectInit(p), KA_OK);
        ASSERT_EQ(c->connectLogon(), KA_OK);
        BaseStatement* s = nullptr;
        ASSERT_EQ(c->allocStatement(&s), KA_OK);
        BaseSqlString sql("SELECT 1 FROM dual");
        ASSERT_EQ(s->prepareCompile(sql), KA_OK);
        BaseStatement* t = nullptr;
        ASSERT_EQ(c->allocStatement(&t), KA_OK);
        ASSERT_EQ(t->prepareCompile(sql), KA_OK);
        delete t;  // one statement goes first, the other with its connection
    }
    // Logoff releases the statement's client handle before the environment; the base destructor then deletes
    // the statement after the driver's part of the connection is gone.
    delete c;
}

TEST_F(Or8ConnectionTest, LogonDialogRetriesSavesNamesAndNeverThePassword) {
    // The data source lists the 7.3 server and a quoted 8.0 server path. Dropping the cache makes
    // the installer library read this new file.
    std::ofstream(dir + "/odbc.ini") << "[ora]\nDriver=Oracle 8\nServers=" << dir << "/s73, '" << dir << "/s80'\n";
    zv::testing::dropOdbcIniCache();
    zv::ui::ScriptedDriver d;
    // The first dialog opens with focus on control 302, since server and user come from the
    // connection string. A wrong password is then tried.
    d.In(1).ExpectFocus(302).SetText(302, "wrong").Click(zv::ui::IDOK);
    d.Answer(zv::ui::IDOK, "ORA-01017");  // the failure is shown and the dialog stays open
    // The second pass of the same dialog still shows the wrong password, which is replaced before
    // OK; the third dialog, for the second connection, is cancelled.
    d.In(1).ExpectText(302, "wrong").SetText(302, "tiger").Click(zv::ui::IDOK);
    d.In(1).Click(zv::ui::IDCANCEL);
    zv::ui::ModalDriverScope driverScope(d);
    BaseEnv env(14);
    int window = 0;
    {
        Or8Connection c(&env);
        // The uppercase keyword values given here override the data source; the lowercase "scott"
        // is what the saved LogonID must hold.
        std::string in = "DSN=ora;SRVR=" + dir + "/s80;UID=scott";
        SQLCHAR out[512];
        SQLSMALLINT outLen = 0;
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQL_NTS, out, sizeof out, &outLen, SQL_DRIVER_PROMPT),
                  SQL_SUCCESS);
        EXPECT_TRUE(c.isConnected());
        EXPECT_EQ(c.userName(), "SCOTT");
        EXPECT_EQ(c.SQLDisconnect(), SQL_SUCCESS);
    }
    {
        Or8Connection c(&env);
        std::string in = "DSN=ora";
        // Only DSN is given, so the dialog opens and its cancel makes the connect fail with HY008.
        EXPECT_EQ(c.SQLDriverConnectA(reinterpret_cast<SQLHWND>(&window), reinterpret_cast<SQLCHAR*>(in.data()),
                                      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_PROMPT),
                  SQL_ERROR);
        EXPECT_FALSE(c.isConnected());
        SQLCHAR state[6];
        c.errorList().SQLGetDiagRecA(1, state, nullptr, nullptr, 0, nullptr);
        EXPECT_STREQ(reinterpret_cast<char*>(state), "HY008");
    }
    // Finish checks every scripted step was used; Report tells which were not.
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The saved entries keep the user and server as entered; neither the right password nor the
    // wrong one reaches the file.
    EXPECT_NE(text.find("LogonID=scott"), std::string::npos) << text;
    EXPECT_NE(text.find("ServerName=" + dir + "/s80"), std::string::npos) << text;
    EXPECT_EQ(text.find("tiger"), std::string::npos) << text;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
}

// Without a prompt, a server alone is not enough to log on: the call fails with one HY000.
TEST_F(Or8ConnectionTest, LogonWithoutPromptNeedsBothNames) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=X"));
    EXPECT_EQ(c.connectLogonDialogStart(nullptr, SQL_DRIVER_NOPROMPT, p), KA_FAIL);
    ASSERT_EQ(c.errorList().count(), 1u);
    EXPECT_STREQ(c.errorList().at(0)->sqlState(), "HY000");
    // Without a dialog runner a prompt fails cleanly with the dialog error.
    c.errorList().clear();
    // With no window and no dialog runner the prompt cannot be shown, and IM008 comes first among
    // the posted diagnostics.
    EXPECT_EQ(c.connectLogonDialogStart(nullptr, SQL_DRIVER_PROMPT, p), KA_FAIL);
    ASSERT_GE(c.errorList().count(), 1u);
    EXPECT_STREQ(c.errorList().at(0)->sqlState(), "IM008");
}

// The sheet's three pages: General, Advanced (its isolation combo offers the two levels) and About (the library's
// name and the driver's version in their controls).
TEST_F(Or8ConnectionTest, ConfigDsnWithAWindowRunsTheDriversPages) {
    // In(2), In(3) and In(10) script the General, Advanced and About pages. Each page sets or
    // checks its controls and then moves to the next page, and the About page ends with OK.
    zv::ui::ScriptedDriver d;
    d.In(2).ExpectText(300, "").SetText(300, "MAIN").SetText(402, "made in the sheet").SelectPage(1);
    d.In(3).ExpectText(316, "SQL_TXN_READ_COMMITTED").Choose(316, "SQL_TXN_SERIALIZABLE").SelectPage(2);
    d.In(10).ExpectText(605, std::string(bosParseName(shellModulePath()))).ExpectText(606, "03.11.0000").Ok();
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    // The attributes are a list of NUL-terminated pairs; the literal's own terminator gives the
    // closing double NUL. PWD=typed must not be written.
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_ADD_DSN, "Oracle 8", "DSN=sheet\0PWD=typed\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[sheet]"), std::string::npos) << text;
    EXPECT_NE(text.find("made in the sheet"), std::string::npos) << text;
    EXPECT_NE(text.find("MAIN"), std::string::npos) << text;
    EXPECT_NE(text.find("SQL_TXN_SERIALIZABLE"), std::string::npos) << text;
    // The typed password must not appear anywhere in the written file.
    EXPECT_EQ(text.find("typed"), std::string::npos) << text;
}

// The sheet's Help button sends the active page its Help command (505 on General, 507 on Advanced; the About page
// has no help), and a settings page marks itself changed when it becomes active, so Apply is offered at once and
// again after an Apply on the next page shown.
TEST_F(Or8ConnectionTest, TheSheetsHelpAndPageChangedMarkFollowTheActivePage) {
    using zv::ui::ID_APPLY_NOW;
    // Help requests are recorded globally, so they are cleared first to count only this sheet's.
    zv::ui::ClearHelpRequests();
    zv::ui::ScriptedDriver d;
    // Apply is enabled as soon as General is shown, disabled after Apply, and enabled again when
    // Advanced becomes active.
    d.In(2).ExpectEnabled(ID_APPLY_NOW).Help().Apply().ExpectEnabled(ID_APPLY_NOW, false).SelectPage(1);
    d.In(3).ExpectEnabled(ID_APPLY_NOW).Help().SelectPage(2);
    d.In(10).ExpectEnabled(zv::ui::IDHELP, false).Cancel();
    zv::ui::ModalDriverScope driverScope(d);
    int window = 0;
    // Returns 1 even though the sheet ends with Cancel, since Apply has already written the data
    // source.
    EXPECT_EQ(ConfigDSN(reinterpret_cast<HWND>(&window), ODBC_ADD_DSN, "Oracle 8", "DSN=helped\0"), 1);
    EXPECT_TRUE(d.Finish()) << d.Report();
    const std::vector<zv::ui::HelpRequest> helps = zv::ui::GetHelpRequests();
    // Only General and Advanced send help; About has its Help button disabled.
    ASSERT_EQ(helps.size(), 2u);
    for (std::size_t i = 0; i < helps.size(); ++i) {
        EXPECT_EQ(helps[i].file, shellHelpFile());
        EXPECT_EQ(helps[i].command, zv::ui::HELP_CONTEXT);
        EXPECT_EQ(helps[i].data, i == 0 ? 505u : 507u);
    }
    // Apply wrote the data source before the sheet was cancelled.
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[helped]"), std::string::npos) << text;
}

TEST_F(Or8ConnectionTest, InfoAnswers) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    // Uses the 7.3 server with SSC=1, so the version answer shows the 7.3.4 banner.
    ASSERT_TRUE(p.parse("SRVR=" + dir + "/s73;UID=SCOTT;PWD=tiger;SSC=1"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    ASSERT_EQ(c.connectLogon(), KA_OK);
    // 10021: the logon found the server connection can run non-blocking, so asynchronous execution is offered.
    struct Case { SQLUSMALLINT type; BaseInfoValType kind; SQLUINTEGER number; const char* text; };
    const Case cases[] = {
        {18, kaInfoString, 0, "07.03.0004 Oracle 7.3.4.0.0"}, {8, kaInfoLong, 1, nullptr},
        {9, kaInfoShort, 1, nullptr},   {36, kaInfoString, 0, "N"},   {44, kaInfoLong, 1, nullptr},
        {72, kaInfoLong, 2, nullptr},   {98, kaInfoShort, 16, nullptr}, {99, kaInfoShort, 0, nullptr},
        {101, kaInfoShort, 254, nullptr}, {121, kaInfoLong, 0, nullptr}, {1021, kaInfoShort, 65535, nullptr},
        {10002, kaInfoString, 0, "N"},  {10021, kaInfoLong, 2, nullptr}, {17, kaInfoString, 0, "Oracle"},
    };
    for (const Case& k : cases) {
        BaseInfoValue v;
        BaseInfoValType t = kaInfoNone;
        // Each info type must answer KA_OK with the listed value kind; text answers are compared
        // as text, all others as numbers.
        ASSERT_EQ(c.getAskedForInfo(k.type, v, t), KA_OK);
        EXPECT_EQ(t, k.kind) << k.type;
        if (k.text) {
            EXPECT_EQ(v.text, k.text) << k.type;
        } else if (k.kind != kaInfoNone) {
            EXPECT_EQ(v.number, k.number) << k.type;
        }
    }
    bool supported = false;
    // Bulk operations are offered, as the library exports them (each operation answers "not implemented").
    for (SQLUSMALLINT f : {4, 13, 72, 1001, 1021, SQL_API_SQLBULKOPERATIONS}) {
        c.isFunctionSupported(f, supported);
        EXPECT_TRUE(supported) << f;
    }
    for (SQLUSMALLINT f : {1, 14, 58, 71, 1002}) {
        c.isFunctionSupported(f, supported);
        EXPECT_FALSE(supported) << f;
    }
}

TEST(Or8Setup, ServerListsAndLogonFocus) {
    struct Case { const char* list; std::vector<std::string> want; };
    const Case cases[] = {
        {"ORA1, ORA2,,  'A,B' ,\"C\"", {"ORA1", "ORA2", "A,B", "C"}},
        {"", {}},
        {"  ", {}},
        {"ONE", {"ONE"}},
    };
    for (const Case& c : cases) EXPECT_EQ(or8SplitServers(c.list), c.want) << c.list;
    // Focus goes to the first field still empty. With no server chosen it is control 300; with a
    // server, 301; with a user too, 302. It stays on 302 when the password is also given.
    EXPECT_EQ(Or8LogonDialog("A,B", "", "", "").focus, 300);
    EXPECT_EQ(Or8LogonDialog("A,B", "A", "", "").focus, 301);
    EXPECT_EQ(Or8LogonDialog("A,B", "A", "SCOTT", "").focus, 302);
    EXPECT_EQ(Or8LogonDialog("A,B", "A", "SCOTT", "tiger").focus, 302);
    // No setup key is a secret key, so nothing the setup pages store is treated as a password.
    for (const SetupInfo& k : kOr8SetupKeys) EXPECT_FALSE(kaIsSecretKey(k.key)) << k.key;
}

TEST_F(Or8ConnectionTest, SetupPagesShowDefaultsAndWriteNoPassword) {
    // Two trailing NULs close the attribute list; PWD=secret is there to show it is never written.
    const char attrs[] = "DSN=fresh\0PWD=secret\0\0";
    DSNInfoStruct info(reinterpret_cast<void*>(1), ODBC_ADD_DSN, "Oracle 8", attrs, kOr8SetupKeys, 11);
    Or8SetupPage general(2, info);
    EXPECT_EQ(general.focus, 401);
    EXPECT_TRUE(general.okEnabled);
    // An empty data-source name disables OK, and ok() then refuses to save; any nonempty name
    // enables OK again.
    general.dataSourceNameChanged("");
    EXPECT_FALSE(general.okEnabled);
    EXPECT_FALSE(general.ok());
    general.dataSourceNameChanged("f");
    EXPECT_TRUE(general.okEnabled);
    general.dataSourceNameChanged("fresh");
    Or8SetupPage advanced(3, info);
    EXPECT_EQ(advanced.focus, 303);
    // The Advanced page's defaults are the array size 60000 that connectInit uses without AS, and
    // the first of the two isolation levels.
    EXPECT_EQ(advanced.model.controls[304], "60000");
    EXPECT_EQ(advanced.model.controls[316], "SQL_TXN_READ_COMMITTED");
    EXPECT_EQ(advanced.model.controls[313], "1");
    EXPECT_EQ(std::string(kOr8IsolationLevels[1]), "SQL_TXN_SERIALIZABLE");
    advanced.model.controls[304] = "1000";
    // ok() writes the entry under the page's data-source name with the edited array size, and
    // leaves the password out.
    ASSERT_TRUE(advanced.ok());
    std::ifstream in(dir + "/odbc.ini");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("[fresh]"), std::string::npos) << text;
    EXPECT_NE(text.find("1000"), std::string::npos) << text;
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
}

}  // namespace

// Large-object literals of an INSERT or UPDATE are written after the statement through locators of the changed
// rows: with auto-commit on, a failed write rolls the statement back; with it off, the row change stays and
// message 1206 says the objects are missing. An UPDATE that changes no row writes nothing.
TEST_F(Or8ConnectionTest, LobLiteralsAreWrittenAfterTheStatement) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    // Message ids are loaded from the driver's strings, so that the 1206 message text checked
    // later can be found.
    c.errorList().setStringLoader([](unsigned id, char* buf, std::size_t size) {
        return static_cast<int>(loadDriverString(buf, size, static_cast<unsigned short>(id)));
    });
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=" + dir + "/s80;UID=SCOTT;PWD=tiger"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    ASSERT_EQ(c.connectLogon(), KA_OK);
    // Returns the execute status instead of checking it, so tests can expect failures.
    auto run = [&](const std::string& text) {
        BaseStatement* s = nullptr;
        EXPECT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql(text);
        EXPECT_EQ(s->prepareCompile(sql), KA_OK) << text;
        return s->executePreparedStmt();
    };
    // Counts the rows matching the condition, through a new SELECT on the same connection.
    auto rows = [&](const std::string& where) {
        BaseStatement* s = nullptr;
        EXPECT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql("SELECT n FROM lobs WHERE " + where);
        EXPECT_EQ(s->prepareCompile(sql), KA_OK);
        EXPECT_EQ(s->executePreparedStmt(), KA_OK);
        EXPECT_EQ(s->calcNumResultCols(), KA_OK);
        int got = 0;
        for (bool found = true; found;) {
            EXPECT_EQ(s->fetchRow(found), KA_OK);
            got += found ? 1 : 0;
        }
        return got;
    };
    ASSERT_EQ(run("CREATE TABLE lobs(n NUMBER(2), c CLOB, b BLOB, l LONG)"), KA_OK);
    // The CLOB literal is 5000 characters, and the BLOB literal is 2001 hex pairs, which make a
    // 2001-byte object.
    std::string text(5000, 'q'), hex;
    for (int i = 0; i < 2001; ++i) hex += "A5";
    auto insert = [&](int n) {
        return run("INSERT INTO lobs (n, c, b) VALUES (" + std::to_string(n) + ", '" + text + "', '" + hex + "')");
    };

    server[0]->clearCallLog();
    ASSERT_EQ(insert(1), KA_OK);
    // One write for the CLOB and one for the BLOB, both after the INSERT itself.
    EXPECT_EQ(server[0]->callCount("OCILobWrite"), 2);
    EXPECT_EQ(server[0]->callCount("OCITransCommit"), 1);  // committed once the objects are written
    EXPECT_EQ(rows("n = 1 AND LENGTH(c) = 5000 AND LENGTH(b) = 2001"), 1);

    // The objects of every row an UPDATE changes, found by its own condition; none when it changes none.
    ASSERT_EQ(insert(2), KA_OK);
    server[0]->clearCallLog();
    // The UPDATE's own condition picks rows 1 and 2, and each gets its own write.
    ASSERT_EQ(run("UPDATE lobs SET c = '" + std::string(4500, 'u') + "' WHERE n <= 2"), KA_OK);
    EXPECT_EQ(server[0]->callCount("OCILobWrite"), 2);
    EXPECT_EQ(rows("LENGTH(c) = 4500"), 2);
    server[0]->clearCallLog();
    // No row has n = 9, so no locator is fetched and nothing is written.
    ASSERT_EQ(run("UPDATE lobs SET c = '" + std::string(4500, 'v') + "' WHERE n = 9"), KA_OK);
    EXPECT_EQ(server[0]->callCount("OCILobWrite"), 0);
    // A LONG column takes its long literal in the statement itself.
    server[0]->clearCallLog();
    ASSERT_EQ(run("UPDATE lobs SET l = '" + std::string(4500, 'w') + "' WHERE n = 1"), KA_OK);
    EXPECT_EQ(server[0]->callCount("OCILobWrite"), 0);
    EXPECT_EQ(rows("LENGTH(l) = 4500"), 1);

    // Auto-commit on: a failed write undoes the insert.
    c.errorList().clear();
    server[0]->inject({"OCILobWrite", 1, 1013, 0});
    EXPECT_EQ(insert(3), KA_FAIL);
    ASSERT_GE(c.errorList().count(), 1u);
    EXPECT_STREQ(c.errorList().at(0)->sqlState(), "HY008");
    // With auto-commit on, the failed write undoes the INSERT, so no row 3 remains.
    EXPECT_EQ(rows("n = 3"), 0);

    // Auto-commit off: the row stays in the open transaction and message 1206 tells the application.
    ASSERT_EQ(c.setConnectOption(SQL_ATTR_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF, 0), KA_OK);
    c.errorList().clear();
    // The injected failure hits the second object, leaving the first written.
    server[0]->inject({"OCILobWrite", 2, 1013, 0});
    EXPECT_EQ(insert(4), KA_FAIL);
    bool told = false;
    // The 1206 message may come after the server's error, so every diagnostic is searched for its
    // text.
    for (std::size_t i = 0; i < c.errorList().count(); ++i)
        told |= c.errorList().at(i)->messageText().find("The lob write portion of the statement failed.") !=
                std::string::npos;
    EXPECT_TRUE(told) << (c.errorList().count() ? c.errorList().at(c.errorList().count() - 1)->messageText() : "");
    EXPECT_EQ(rows("n = 4"), 1);
    EXPECT_EQ(rows("n = 4 AND LENGTH(c) = 5000"), 1);  // the first object was written, the second not
    // Rolling back the open transaction removes row 4, which shows it was never committed.
    EXPECT_EQ(c.endTransaction(SQL_ROLLBACK), KA_OK);
    EXPECT_EQ(rows("n = 4"), 0);
}

// Asynchronous execution: while the server answers "still executing", executePreparedStmt returns at once with
// the framework's still-executing flag set, and the next call repeats the same execute until it ends.
TEST_F(Or8ConnectionTest, AsynchronousExecutionIsPolled) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    KaValueParser p;
    ASSERT_TRUE(p.parse("SRVR=" + dir + "/s80;UID=SCOTT;PWD=tiger"));
    ASSERT_EQ(c.connectInit(p), KA_OK);
    ASSERT_EQ(c.connectLogon(), KA_OK);
    // The logon must have offered asynchronous execution, or the polling below could not happen.
    ASSERT_NE(c.flags & kaConnAsyncAllowed, 0u);
    ASSERT_EQ(c.setConnectOption(SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, 0), KA_OK);
    auto prepared = [&](const std::string& text) {
        BaseStatement* s = nullptr;
        EXPECT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql(text);
        EXPECT_EQ(s->prepareCompile(sql), KA_OK) << text;
        return s;
    };
    // The table is created before asynchronous execution is enabled on any statement, so this
    // execute runs in one call.
    ASSERT_EQ(prepared("CREATE TABLE polled(n NUMBER(2))")->executePreparedStmt(), KA_OK);
    for (bool query : {false, true}) {
        BaseStatement* s = prepared(query ? "SELECT n FROM polled" : "INSERT INTO polled VALUES (7)");
        // asyncEnable is set on the statement directly, so each executePreparedStmt call can
        // return while the server is still working.
        s->asyncEnable = SQL_ASYNC_ENABLE_ON;
        server[0]->clearCallLog();
        server[0]->inject({"OCIStmtExecute", 1, 0, 2});
        int polls = 0;
        do {
            // stillExecuting is reset before each call, so only a new still-executing answer sets
            // it again; the 10-poll limit keeps a stuck statement from looping forever.
            s->stillExecuting = false;
            ASSERT_EQ(s->executePreparedStmt(), KA_OK);
            ++polls;
        } while (s->stillExecuting && polls < 10);
        // Two still-executing answers and one final answer make 3 calls, and each call repeats the
        // same OCIStmtExecute.
        EXPECT_EQ(polls, 3) << query;
        EXPECT_EQ(server[0]->callCount("OCIStmtExecute"), 3) << query;
        if (query) {
            ASSERT_EQ(s->calcNumResultCols(), KA_OK);
            bool found = false;
            ASSERT_EQ(s->fetchRow(found), KA_OK);
            EXPECT_TRUE(found);
        }
    }
    // An INSERT with a large-object literal is polled the same way; its object is written once it has run.
    ASSERT_EQ(prepared("CREATE TABLE polled_lobs(n NUMBER(2), c CLOB)")->executePreparedStmt(), KA_OK);
    BaseStatement* lob = prepared("INSERT INTO polled_lobs VALUES (1, '" + std::string(5000, 'z') + "')");
    lob->asyncEnable = SQL_ASYNC_ENABLE_ON;
    server[0]->clearCallLog();
    server[0]->inject({"OCIStmtExecute", 1, 0, 1});
    lob->stillExecuting = false;
    ASSERT_EQ(lob->executePreparedStmt(), KA_OK);
    // The first call returns while the server is still executing, and no object has been written
    // yet.
    EXPECT_TRUE(lob->stillExecuting);
    EXPECT_EQ(server[0]->callCount("OCILobWrite"), 0);
    lob->stillExecuting = false;
    ASSERT_EQ(lob->executePreparedStmt(), KA_OK);
    EXPECT_FALSE(lob->stillExecuting);
    // The object is written only by the call in which the execute completes.
    EXPECT_EQ(server[0]->callCount("OCILobWrite"), 1);
    BaseStatement* check = prepared("SELECT n FROM polled_lobs WHERE LENGTH(c) = 5000");
    // The check runs synchronously, so one executePreparedStmt is enough before fetching.
    check->asyncEnable = SQL_ASYNC_ENABLE_OFF;
    ASSERT_EQ(check->executePreparedStmt(), KA_OK);
    ASSERT_EQ(check->calcNumResultCols(), KA_OK);
    bool written = false;
    ASSERT_EQ(check->fetchRow(written), KA_OK);
    EXPECT_TRUE(written);

    // Without asynchronous execution the same answers are waited out within one call.
    BaseStatement* s = prepared("INSERT INTO polled VALUES (8)");
    s->asyncEnable = SQL_ASYNC_ENABLE_OFF;
    server[0]->inject({"OCIStmtExecute", 1, 0, 2});
    s->stillExecuting = false;
    ASSERT_EQ(s->executePreparedStmt(), KA_OK);
    EXPECT_FALSE(s->stillExecuting);
}

// Error 1927 (revoking privileges that were never granted) on a statement that changes something counts as
// success with the server's text kept as a warning; any other error, and 1927 on a query, still fail.
TEST_F(Or8ConnectionTest, RevokeOfUngrantedPrivilegesSucceedsWithItsWarning) {
    BaseEnv env(14);
    Or8Connection c(&env);
    KaErrorScope scope(&c.errorList());
    logOn(c);
    // Clears diagnostics and injects the error before executing, so the list holds only that
    // execute's diagnostic.
    auto run = [&](const std::string& text, int injected) {
        BaseStatement* s = nullptr;
        EXPECT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql(text);
        EXPECT_EQ(s->prepareCompile(sql), KA_OK) << text;
        c.errorList().clear();
        if (injected) server[0]->inject({"OCIStmtExecute", 1, injected, 0});
        return s->executePreparedStmt();
    };
    ASSERT_EQ(run("CREATE TABLE granted(n NUMBER(2))", 0), KA_OK);
    struct Case { const char* sql; int code; KaStatus want; const char* state; bool warning; };
    const Case cases[] = {
        {"REVOKE SELECT ON granted FROM PUBLIC", 1927, KA_OK, "01006", true},
        {"REVOKE SELECT ON granted FROM PUBLIC", 942, KA_FAIL, "42S02", false},
        {"SELECT n FROM granted", 1927, KA_FAIL, "01006", true},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(run(k.sql, k.code), k.want) << k.sql << " " << k.code;
        ASSERT_EQ(c.errorList().count(), 1u) << k.sql << " " << k.code;
        EXPECT_EQ(c.errorList().at(0)->nativeCode(), k.code);
        EXPECT_STREQ(c.errorList().at(0)->sqlState(), k.state);
        EXPECT_EQ(c.errorList().at(0)->isWarning(), k.warning);
    }
}

// Asynchronous execution asked of a single statement puts the server connection in non-blocking mode (once, for
// every statement), when the connection allows asynchronous execution at all.
// The connection names its hierarchical-query keyword: a keyset cursor asked for over such a query runs
// static, with 01S02, since its rows cannot be read again one by one by ROWID.
TEST(Or8Scroll, HierarchicalQueriesAreNoKeysets) {
    // Probe opens up the protected chooseKeyset and stubs the virtual members it needs: no keyset
    // is open, scrolling is enabled, and no cursor is found by name.
    struct Probe : Or8ScrollStatement {
        using Or8ScrollStatement::Or8ScrollStatement;
        using Or8ScrollStatement::chooseKeyset;
        bool keysetOpen() const override { return false; }
        unsigned scrollableLevel() const override { return 1; }
        Or8ScrollStatement* cursorNamed(std::string_view) override { return nullptr; }
    };
    BaseEnv env(14);
    Or8Connection c(&env);
    // The test expects the connection's hierarchical-query keyword to be "CONNECT BY".
    EXPECT_EQ(c.hierarchicalKeyword, "CONNECT BY");
    KaErrorScope scope(&c.errorList());
    struct Case { const char* sql; bool keyset; };
    const Case cases[] = {
        {"SELECT ename FROM emp", true},
        {"SELECT ename FROM emp START WITH mgr IS NULL CONNECT BY PRIOR empno = mgr", false},
        {"SELECT ename FROM emp WHERE ename = 'CONNECT BY'", true},
    };
    for (const Case& k : cases) {
        Probe p(&c);
        p.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
        Or8Rewritten text;
        text.text = k.sql;
        c.errorList().clear();
        // chooseKeyset returns whether the keyset is kept; when it is not, cursorType becomes
        // static and one diagnostic is posted.
        EXPECT_EQ(p.chooseKeyset(text, 0), k.keyset) << k.sql;
        EXPECT_EQ(p.cursorType, k.keyset ? SQL_CURSOR_KEYSET_DRIVEN : SQL_CURSOR_STATIC) << k.sql;
        EXPECT_EQ(c.errorList().count(), k.keyset ? 0u : 1u) << k.sql;
    }
}

TEST_F(Or8ConnectionTest, AsynchronousExecuteAloneRunsNonBlocking) {
    // The same steps run with asynchronous execution allowed and with it taken away after logon.
    for (bool allowed : {false, true}) {
        BaseEnv env(14);
        Or8Connection c(&env);
        KaErrorScope scope(&c.errorList());
        logOn(c);
        // The logon offers asynchronous execution: the server connection switches to non-blocking and back.
        EXPECT_NE(c.flags & kaConnAsyncAllowed, 0u);
        EXPECT_EQ(c.options() & or8AsyncOn, 0u);
        // Clearing the flag after logon leaves the statement option accepted but its executes
        // synchronous.
        if (!allowed) c.flags &= ~kaConnAsyncAllowed;
        BaseStatement* s = nullptr;
        ASSERT_EQ(c.allocStatement(&s), KA_OK);
        BaseSqlString sql("SELECT 1 FROM DUAL");
        ASSERT_EQ(s->prepareCompile(sql), KA_OK);
        // The option alone leaves the connection blocking.
        ASSERT_EQ(s->setStmtOption(SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON, 0), KA_OK);
        s->asyncEnable = SQL_ASYNC_ENABLE_ON;
        EXPECT_EQ(c.options() & or8AsyncOn, 0u);
        // While the asynchronous execute runs the connection is non-blocking; once it has ended, blocking again
        // (the connection's other calls are not polled).
        server[0]->inject({"OCIStmtExecute", 1, 0, 1});
        s->stillExecuting = false;
        ASSERT_EQ(s->executePreparedStmt(), KA_OK);
        // When allowed, the first execute returns still executing with the connection
        // non-blocking; when not, the one call waits the answer out and the connection never
        // switches.
        EXPECT_EQ(s->stillExecuting, allowed);
        EXPECT_EQ((c.options() & or8AsyncOn) != 0, allowed);
        s->stillExecuting = false;
        if (allowed) {
            // The second call completes the execute, which switches the connection back to
            // blocking.
            ASSERT_EQ(s->executePreparedStmt(), KA_OK);
        }
        EXPECT_FALSE(s->stillExecuting);
        EXPECT_EQ(c.options() & or8AsyncOn, 0u);
        // server[0] outlives each pass's connection, so any injected answer still pending is
        // dropped before the next pass.
        server[0]->clearFaults();
    }
}
