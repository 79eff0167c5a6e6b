// Framework statement services with a minimal driver: parameter values written into SQL text.
#include <gtest/gtest.h>

#include <odbcfw/odbcfw.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

class NullConnection : public BaseConnection {
public:
    using BaseConnection::BaseConnection;
    KaStatus allocStatement(BaseStatement**) override { return KA_FAIL; }
    void getDllName(char* out, std::size_t size) override { BUTSTCPY(out, size, "null"); }
    KaStatus connectInit(KaValueParser&) override { return KA_OK; }
    KaStatus connectLogon() override { return KA_OK; }
    KaStatus setToAllocatedState() override { return KA_OK; }
    KaStatus connectLogonDialogStart(SQLHWND, SQLUSMALLINT, KaValueParser&) override { return KA_FAIL; }
    void getDriverResourceStr(unsigned, char* out, std::size_t size) override { BUTSTCPY(out, size, ""); }
};

class NullStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;
    KaStatus prepareCompile(BaseSqlString&) override { return KA_OK; }
    KaStatus executePreparedStmt() override {
        if (warn) addOdbcWarning(kaErrWarning);
        return KA_OK;
    }
    KaStatus bindParam(int, const void*, SQLLEN, ParamBindChunkType) override { return KA_OK; }
    KaStatus rowCount(SQLLEN& count) override {
        count = affected;
        return KA_OK;
    }
    SQLLEN affected = -1;  // what the "server" reports for each execution
    bool warn = false;     // whether each execution posts a warning
};

TEST(TextualBind, ValuesBecomeQuotedLiterals) {
    BaseEnv env(1);
    auto* conn = new NullConnection(&env);
    auto* stmt = new NullStatement(conn);
    ASSERT_EQ(stmt->initialize(), KA_OK);
    std::string sql = "SELECT * FROM T WHERE A = ? AND B = ? AND C = ? AND D = ? AND E = '?' AND F = ?";
    ASSERT_EQ(stmt->SQLPrepareA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    char name[] = "O'Brien'); DROP TABLE T; --";
    SQLINTEGER n = -42;
    SQLLEN nullInd = SQL_NULL_DATA, binLen = 2, nts = SQL_NTS;
    unsigned char bytes[] = {0xDE, 0xAD};
    SQL_DATE_STRUCT d{2024, 5, 6};
    ASSERT_EQ(stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name, &nts), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLBindParameter(2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLBindParameter(3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, 0, &nullInd), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLBindParameter(4, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 2, 0, bytes, 2, &binLen), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLBindParameter(5, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, nullptr), SQL_SUCCESS);
    std::string out;
    BaseErrorList list;
    KaErrorScope scope(&list);
    ASSERT_EQ(stmt->textualBindParam(out), KA_OK);
    EXPECT_EQ(out, "SELECT * FROM T WHERE A = 'O''Brien''); DROP TABLE T; --' AND B = -42 AND C = NULL AND D = 0xDEAD "
                   "AND E = '?' AND F = '2024-05-06'");
    list.clear();
    addOdbcError(kaErrGeneral);
    addOdbcWarning(kaErrTruncated);
    int walked = 0;
    for (BaseError* e = list.getFirstNode(); e != nullptr; e = list.getNextNode(e)) ++walked;
    EXPECT_EQ(walked, 2);
    delete conn;  // takes its statement with it
}

// Numbers written into the text are rounded to the declared scale only where the column type has one: exact
// decimal types take it, integers take none, approximate types keep every digit of the value.
TEST(TextualBind, OnlyExactNumericTargetsTakeTheScale) {
    struct Case { SQLSMALLINT sqlType; SQLSMALLINT scale; const char* text; };
    const Case cases[] = {
        {SQL_FLOAT, 0, "1.5"}, {SQL_DOUBLE, 0, "1.5"}, {SQL_REAL, 0, "1.5"}, {SQL_DOUBLE, 3, "1.5"},
        {SQL_DECIMAL, 2, "1.50"}, {SQL_NUMERIC, 0, "1"}, {SQL_INTEGER, 0, "1"}, {SQL_INTEGER, 4, "1"},
    };
    for (const Case& k : cases) {
        BaseEnv env(1);
        auto* conn = new NullConnection(&env);
        auto* stmt = new NullStatement(conn);
        ASSERT_EQ(stmt->initialize(), KA_OK);
        std::string sql = "UPDATE T SET V = ?";
        ASSERT_EQ(stmt->SQLPrepareA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
        double v = 1.5;
        ASSERT_EQ(stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_DOUBLE, k.sqlType, 15, k.scale, &v, 0, nullptr),
                  SQL_SUCCESS);
        BaseErrorList list;
        KaErrorScope scope(&list);
        std::string out;
        ASSERT_EQ(stmt->textualBindParam(out), KA_OK);
        EXPECT_EQ(out, std::string("UPDATE T SET V = ") + k.text) << k.sqlType << " scale " << k.scale;
        // the same rule for a driver converting the parameter to decimal text itself
        std::string own;
        ASSERT_EQ(stmt->convertCToInternal(stmt->getParam(1), &v, sizeof v, itNumericText, own), KA_OK);
        EXPECT_EQ(own, k.text) << k.sqlType << " scale " << k.scale;
        delete conn;
    }
}

// ODBC 3: a searched UPDATE or DELETE that changes no row answers SQL_NO_DATA; everything else, and every
// statement of an ODBC 2 application, answers SQL_SUCCESS.
TEST(ExecuteOutcome, SearchedChangeOfNoRowIsNoDataForOdbc3) {
    struct Case { const char* sql; SQLLEN affected; SQLINTEGER version; SQLRETURN rc; };
    const Case cases[] = {
        {"DELETE FROM T WHERE A = 1", 0, SQL_OV_ODBC3, SQL_NO_DATA},
        {"update T set A = 2 where A = 1", 0, SQL_OV_ODBC3, SQL_NO_DATA},
        {"(DELETE FROM T)", 0, SQL_OV_ODBC3_80, SQL_NO_DATA},
        {"DELETE FROM T WHERE A = 1;", 0, SQL_OV_ODBC3, SQL_NO_DATA},
        {"DELETE FROM T WHERE A = 1", 0, SQL_OV_ODBC2, SQL_SUCCESS},
        {"DELETE FROM T WHERE A = 1", 3, SQL_OV_ODBC3, SQL_SUCCESS},
        {"DELETE FROM T WHERE A = 1", -1, SQL_OV_ODBC3, SQL_SUCCESS},  // the driver cannot tell
        {"INSERT INTO T SELECT * FROM U", 0, SQL_OV_ODBC3, SQL_SUCCESS},
        {"CREATE TABLE T (A INT)", 0, SQL_OV_ODBC3, SQL_SUCCESS},
        {"CREATE TABLE T (A INT)", 5, SQL_OV_ODBC3, SQL_SUCCESS},  // the count of the statement before it
        {"drop table T", 3, SQL_OV_ODBC3, SQL_SUCCESS},
        {"UPDATE T SET A = 2 WHERE CURRENT OF C1", 0, SQL_OV_ODBC3, SQL_SUCCESS},
        {"delete from T where current of C1", 0, SQL_OV_ODBC3, SQL_SUCCESS},
        {"UPDATE T SET A = 2; DELETE FROM U", 0, SQL_OV_ODBC3, SQL_SUCCESS},
        {"UPDATE T SET A = 'WHERE CURRENT OF C1'", 0, SQL_OV_ODBC3, SQL_NO_DATA},
    };
    for (const Case& k : cases) {
        BaseEnv env(1);
        ASSERT_EQ(env.SQLSetEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<SQLLEN>(k.version)), 0),
                  SQL_SUCCESS);
        auto* conn = new NullConnection(&env);
        auto* stmt = new NullStatement(conn);
        ASSERT_EQ(stmt->initialize(), KA_OK);
        stmt->affected = k.affected;
        std::string sql = k.sql;
        EXPECT_EQ(stmt->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), k.rc) << k.sql;
        SQLLEN rows = 99;
        EXPECT_EQ(stmt->SQLRowCount(&rows), SQL_SUCCESS) << k.sql;
        // a definition changes no rows: -1, whatever count the server still holds
        bool definition = std::string_view(k.sql).starts_with("CREATE") || std::string_view(k.sql).starts_with("drop");
        EXPECT_EQ(rows, definition ? -1 : k.affected) << k.sql;
        // prepared and executed again: the same answer
        ASSERT_EQ(stmt->SQLPrepareA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(stmt->SQLExecute(), k.rc) << k.sql;
        delete conn;
    }
}

TEST(ExecuteOutcome, ParameterArraysAndWarningsKeepSuccess) {
    BaseEnv env(1);
    auto* conn = new NullConnection(&env);
    auto* stmt = new NullStatement(conn);
    ASSERT_EQ(stmt->initialize(), KA_OK);
    stmt->affected = 0;
    std::string sql = "DELETE FROM T WHERE A = ?";
    ASSERT_EQ(stmt->SQLPrepareA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER keys[3] = {7, 8, 9};
    ASSERT_EQ(stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLExecute(), SQL_NO_DATA);  // one set of parameters
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS);  // an array of them
    // a warning stays readable: success with information, not SQL_NO_DATA
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    stmt->warn = true;
    EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS_WITH_INFO);
    delete conn;
}

// A driver that runs whole parameter arrays itself (determineParamArray 2): the framework calls it once, it sends
// each set and reports each outcome; with a set sent at execution the framework goes row by row instead.
class ArrayStatement : public NullStatement {
public:
    using NullStatement::NullStatement;
    unsigned determineParamArray() override { return paramsAtExecution() ? 0 : 2; }
    KaStatus executePreparedStmt() override {
        ++executes;
        if (determineParamArray() != 2) return KA_OK;
        SQLULEN rows = apd()->arraySize;
        for (SQLULEN r = 0; r < rows; ++r) {
            bool needData = false;
            bool ok = sendParams(r, needData) == KA_OK && !needData;
            if (ipd()->arrayStatusPtr) ipd()->arrayStatusPtr[r] = ok ? SQL_PARAM_SUCCESS : SQL_PARAM_ERROR;
        }
        if (ipd()->rowsProcessedPtr) *ipd()->rowsProcessedPtr = rows;
        return KA_OK;
    }
    KaStatus bindParam(int, const void*, SQLLEN, ParamBindChunkType) override {
        ++binds;
        return KA_OK;
    }
    int executes = 0, binds = 0;
};

TEST(ExecuteOutcome, ADriverTakingWholeArraysIsCalledOnceUnlessASetIsSentAtExecution) {
    BaseEnv env(1);
    auto* conn = new NullConnection(&env);
    auto* stmt = new ArrayStatement(conn);
    ASSERT_EQ(stmt->initialize(), KA_OK);
    stmt->affected = 3;
    std::string sql = "INSERT INTO T VALUES (?)";
    ASSERT_EQ(stmt->SQLPrepareA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    SQLINTEGER keys[3] = {7, 8, 9};
    SQLLEN lens[3] = {0, 0, 0};
    SQLUSMALLINT status[3] = {99, 99, 99};
    SQLULEN processed = 0;
    ASSERT_EQ(stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, lens), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLExecute(), SQL_SUCCESS);
    EXPECT_EQ(stmt->executes, 1);
    EXPECT_EQ(stmt->binds, 3);  // each set sent once, by the driver
    EXPECT_EQ(processed, 3u);
    EXPECT_EQ(status[2], SQL_PARAM_SUCCESS);
    EXPECT_EQ(stmt->rowsAffected, 3);
    // The second set is sent at execution: row by row, stopping there for its data.
    stmt->executes = stmt->binds = 0;
    lens[1] = SQL_DATA_AT_EXEC;
    EXPECT_EQ(stmt->SQLExecute(), SQL_NEED_DATA);
    EXPECT_EQ(stmt->executes, 1);  // the first set, on its own
    delete conn;
}

// A driver given each set of a parameter array in turn and executing the array once (determineParamArray 1):
// it is executed after the last set sent, also when the last set is ignored or cannot be converted, and the
// ignored sets are reported unused, not run.
class GivenSetsStatement : public NullStatement {
public:
    using NullStatement::NullStatement;
    unsigned determineParamArray() override { return 1; }
    KaStatus bindParam(int, const void* value, SQLLEN, ParamBindChunkType) override {
        SQLINTEGER v = 0;
        std::memcpy(&v, value, sizeof v);
        if (v < 0) {  // this driver cannot convert a negative key
            addOdbcError(kaErrInvalidCast);
            return KA_FAIL;
        }
        given.push_back(v);
        return KA_OK;
    }
    KaStatus executePreparedStmt() override {
        executed.push_back(given);
        given.clear();
        return KA_OK;
    }
    std::vector<SQLINTEGER> given;
    std::vector<std::vector<SQLINTEGER>> executed;  // the sets given before each execution
};

TEST(ExecuteOutcome, AnArrayGivenSetBySetRunsWhateverItsLastSetAndReportsIgnoredSetsUnused) {
    constexpr SQLUSMALLINT P = SQL_PARAM_PROCEED, I = SQL_PARAM_IGNORE;
    constexpr SQLUSMALLINT S = SQL_PARAM_SUCCESS, U = SQL_PARAM_UNUSED, E = SQL_PARAM_ERROR;
    struct Case {
        const char* what;
        SQLINTEGER keys[3];
        SQLUSMALLINT operations[3];
        std::vector<std::vector<SQLINTEGER>> executed;
        SQLUSMALLINT status[3];
        SQLRETURN rc;
    };
    const Case cases[] = {
        {"every set", {1, 2, 3}, {P, P, P}, {{1, 2, 3}}, {S, S, S}, SQL_SUCCESS},
        {"the last set ignored", {1, 2, 3}, {P, P, I}, {{1, 2}}, {S, S, U}, SQL_SUCCESS},
        {"the first set ignored", {1, 2, 3}, {I, P, P}, {{2, 3}}, {U, S, S}, SQL_SUCCESS},
        {"the last set not converted", {1, 2, -3}, {P, P, P}, {{1, 2}}, {S, S, E}, SQL_SUCCESS_WITH_INFO},
        {"every set ignored", {1, 2, 3}, {I, I, I}, {}, {U, U, U}, SQL_SUCCESS},
        {"no set converted", {-1, -2, -3}, {P, P, P}, {}, {E, E, E}, SQL_ERROR},
    };
    for (const Case& c : cases) {
        BaseEnv env(1);
        auto* conn = new NullConnection(&env);
        auto* stmt = new GivenSetsStatement(conn);
        ASSERT_EQ(stmt->initialize(), KA_OK);
        std::string sql = "INSERT INTO T VALUES (?)";
        ASSERT_EQ(stmt->SQLPrepareA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
        SQLINTEGER keys[3] = {c.keys[0], c.keys[1], c.keys[2]};
        SQLLEN lens[3] = {0, 0, 0};
        SQLUSMALLINT operations[3] = {c.operations[0], c.operations[1], c.operations[2]}, status[3] = {99, 99, 99};
        ASSERT_EQ(stmt->SQLBindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, lens), SQL_SUCCESS);
        ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
        ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
        ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_PARAM_OPERATION_PTR, operations, 0), SQL_SUCCESS);
        BaseErrorList list;
        KaErrorScope scope(&list);
        EXPECT_EQ(stmt->SQLExecute(), c.rc) << c.what;
        EXPECT_EQ(stmt->executed, c.executed) << c.what;
        for (int r = 0; r < 3; ++r) EXPECT_EQ(status[r], c.status[r]) << c.what << ", set " << r + 1;
        delete conn;
    }
}

// Expansion of nested escape clauses: the driver's expandEscapes is entered once per statement, and each
// clause reaches expandNativeEscape innermost first, with its inner clauses already in their native form.
class EscapeConnection : public NullConnection {
public:
    using NullConnection::NullConnection;
    KaStatus expandEscapes(std::string& sql) override {
        statements.push_back(sql);
        return BaseConnection::expandEscapes(sql);
    }
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                EscapeFunctionType fn) override {
        clauses.push_back(escapeBody());
        types.push_back(type);
        if (type == escFunction && fn == fnUcase) {
            out.addBytes("UPPER");
            return copyEscapeArgument(out, pos, 1, escArgOpenParen | escArgCloseParen);
        }
        return BaseConnection::expandNativeEscape(out, pos, type, fn);
    }
    std::vector<std::string> statements, clauses;
    std::vector<EscapeType> types;
};

TEST(Escapes, NestedClausesExpandInsideOutInTheStatementsContext) {
    BaseEnv env(1);
    auto* conn = new EscapeConnection(&env);
    BaseErrorList list;
    KaErrorScope scope(&list);
    std::string sql = "SELECT {fn UCASE({fn CONCAT({fn UCASE('a')}, 'b')})}, {d '2024-01-02'} FROM T";
    ASSERT_EQ(conn->expandEscapes(sql), KA_OK);
    EXPECT_EQ(sql, "SELECT UPPER(CONCAT(UPPER('a'), 'b')), '2024-01-02' FROM T");
    ASSERT_EQ(conn->statements.size(), 1u) << "inner text went back through the driver's expandEscapes";
    EXPECT_EQ(conn->clauses, (std::vector<std::string>{"UCASE('a')", "CONCAT(UPPER('a'), 'b')",
                                                       "UCASE(CONCAT(UPPER('a'), 'b'))", "'2024-01-02'"}));
    // 32 levels are expanded; the 33rd is a syntax error
    auto nested = [](int depth) {
        std::string s = "SELECT ";
        for (int i = 0; i < depth; ++i) s += "{fn UCASE(";
        s += "'x'";
        for (int i = 0; i < depth; ++i) s += ")}";
        return s;
    };
    std::string ok = nested(32);
    EXPECT_EQ(conn->expandEscapes(ok), KA_OK);
    EXPECT_EQ(ok.find('{'), std::string::npos);
    std::string deep = nested(33);
    list.clear();
    EXPECT_EQ(conn->expandEscapes(deep), KA_FAIL);
    ASSERT_GT(list.count(), 0u);
    EXPECT_STREQ(list.at(0)->sqlState(), "42000");
    delete conn;
}

// Literal clauses are parsed whole: a driver gets the value re-quoted, and a clause with anything beyond its
// literal (the way an application's doubled apostrophe used to carry text out of a time literal) is refused.
TEST(Escapes, LiteralClausesAreParsedWholeAndRequoted) {
    struct Case {
        const char* sql;
        const char* native;  // nullptr: refused with 42000
        EscapeType type;     // the kind the driver is given
    };
    const Case cases[] = {
        {"{d '2024-01-02'}", "'2024-01-02'", escDate},
        {"{d ' 2024-01-02 '}", "'2024-01-02'", escDate},
        {"{t '23:59:59'}", "'23:59:59'", escTime},
        {"{ts '2024-01-02 03:04:05'}", "'2024-01-02 03:04:05'", escTimestamp},
        {"{ts '2024-01-02 03:04:05.123456789'}", "'2024-01-02 03:04:05.123456789'", escTimestamp},
        {"{guid '12345678-1234-1234-1234-123456789abc'}", "'12345678-1234-1234-1234-123456789abc'", escGuid},
        {"{guid ''}", "''", escGuid},
        {"{bit '1'}", "'1'", escBit},
        {"{BIT ' 0 '}", "'0'", escBit},
        {"{escape '\\'}", "ESCAPE '\\'", escLike},
        {"{escape ''''}", "ESCAPE ''''", escLike},
        {"{interval '1' DAY}", "'1' DAY", static_cast<EscapeType>(escIntervalFirst + 2)},
        {"{INTERVAL -'3-11' year to month}", "-'3-11' YEAR TO MONTH", static_cast<EscapeType>(escIntervalFirst + 6)},
        {"{interval '2 10:20:30.5' DAY(3) TO SECOND(2)}", "'2 10:20:30.5' DAY(3) TO SECOND(2)",
         static_cast<EscapeType>(escIntervalFirst + 9)},
        {"{interval '75.25' SECOND}", "'75.25' SECOND", static_cast<EscapeType>(escIntervalFirst + 5)},
        {"{interval '12:59' MINUTE TO SECOND}", "'12:59' MINUTE TO SECOND", static_cast<EscapeType>(escIntervalLast)},
        // text after the literal, inside or outside its apostrophes
        {"{t '00:00'' OR 1=1 --'}", nullptr, escTime},
        {"{t '10:00'' OR ''x''=''x'}", nullptr, escTime},
        {"{t '10:00:00' OR 1=1}", nullptr, escTime},
        {"{d '2024-01-02' || 'x'}", nullptr, escDate},
        {"{ts '2024-01-02 03:04:05'' UNION SELECT 1 --'}", nullptr, escTimestamp},
        {"{guid 'a' || USER || 'b'}", nullptr, escGuid},
        {"{guid '41'' OR 1=1 --'}", nullptr, escGuid},
        {"{bit '1'' OR 1=1 --'}", nullptr, escBit},
        {"{bit '2'}", nullptr, escBit},
        {"{bit '10'}", nullptr, escBit},
        {"{bit ''}", nullptr, escBit},
        {"{bit 1}", nullptr, escBit},
        {"{escape '\\' OR 1=1}", nullptr, escLike},
        {"{escape 'ab'}", nullptr, escLike},
        {"{escape ''}", nullptr, escLike},
        {"{interval '1' DAY OR 1=1}", nullptr, escIntervalFirst},
        {"{interval '1'' OR 1=1 --' DAY}", nullptr, escIntervalFirst},
        // values outside the grammar
        {"{d '2024-13-01'}", nullptr, escDate},
        {"{d '2024-1-01'}", nullptr, escDate},
        {"{t '24:00:00'}", nullptr, escTime},
        {"{t '10:00'}", "'10:00'", escTime},
        {"{ts '2024-01-02'}", "'2024-01-02'", escTimestamp},
        {"{ts '2024-01-02 03:04'}", "'2024-01-02 03:04'", escTimestamp},
        {"{t '10'}", nullptr, escTime},
        {"{t '10:00:0'}", nullptr, escTime},
        {"{ts '2024-01-02 03:04.5'}", nullptr, escTimestamp},
        {"{ts '2024-01-02 '}", "'2024-01-02'", escTimestamp},
        {"{ts '2024-01-02 03:04:05.'}", nullptr, escTimestamp},
        {"{ts '2024-01-02 03:04:05.1234567890'}", nullptr, escTimestamp},
        {"{ts 'noon'}", nullptr, escTimestamp},
        {"{d 2024-01-02}", nullptr, escDate},
        {"{d '2024-01-02}", nullptr, escDate},
        {"{interval '1-12' YEAR TO MONTH}", nullptr, escIntervalFirst},
        {"{interval '1' MONTH TO DAY}", nullptr, escIntervalFirst},
        {"{interval '1' YEAR TO DAY}", nullptr, escIntervalFirst},
        {"{interval '1234' DAY(3)}", nullptr, escIntervalFirst},
        {"{interval '1' DAY TO DAY}", nullptr, escIntervalFirst},
    };
    BaseEnv env(1);
    auto* conn = new EscapeConnection(&env);
    BaseErrorList list;
    KaErrorScope scope(&list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string sql = c.sql;
        list.clear();
        conn->types.clear();
        if (!c.native) {
            EXPECT_EQ(conn->expandEscapes(sql), KA_FAIL);
            ASSERT_GT(list.count(), 0u);
            EXPECT_STREQ(list.at(0)->sqlState(), "42000");
            EXPECT_TRUE(conn->types.empty()) << "the driver was handed a clause that is not one literal";
            continue;
        }
        // the base writes intervals and logical values as unsupported clauses; the body the driver got is what
        // matters
        KaStatus st = conn->expandEscapes(sql);
        ASSERT_EQ(conn->types.size(), 1u);
        EXPECT_EQ(conn->types[0], c.type);
        if ((c.type >= escIntervalFirst && c.type <= escIntervalLast) || c.type == escBit) {
            EXPECT_EQ(st, KA_FAIL);
            EXPECT_EQ(conn->clauses.back(), c.native);
        } else {
            ASSERT_EQ(st, KA_OK);
            EXPECT_EQ(sql, c.native);
        }
    }
    delete conn;
}

// The argument list of a function or procedure clause is found outside its literals: a clause whose list is
// never closed (its only ")" inside a literal), that has text after the list or a literal before it is refused,
// where it used to be cut at a parenthesis inside the literal and written out with the literal's quote left open,
// so that the statement's following text changed sides between string and SQL.
TEST(Escapes, ArgumentListsAreFoundOutsideLiterals) {
    struct Case {
        const char* sql;
        std::vector<std::string> args;  // empty with refused: refused with 42000
        bool refused;
    };
    const Case cases[] = {
        {"{call p('a)b')}", {"'a)b'"}, false},
        {"{? = call p(?, 'x(y', (1))}", {"?", "'x(y'", "(1)"}, false},
        {"{call p}", {}, false},
        {"{fn UCASE(')')}", {"')'"}, false},
        {"{call p('a)b'} '; DELETE FROM t; --'", {}, true},
        {"{? = call p(?, 'd char(2) N' ?}", {}, true},
        {"{call p(1) x}", {}, true},
        {"{fn UCASE('a)'}", {}, true},
        {"{fn UCASE('a') || 'b'}", {}, true},
        {"{call p(1))}", {}, true},
        {"{fn UCASE 'a(b' ('c')}", {}, true},
        {"{call p 'x'}", {}, true},
        {"{call db..p;2 (1)}", {"1"}, false},
    };
    BaseEnv env(1);
    auto conn = std::make_unique<EscapeConnection>(&env);
    BaseErrorList list;
    KaErrorScope scope(&list);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        std::string sql = c.sql;
        list.clear();
        conn->types.clear();
        if (c.refused) {
            EXPECT_EQ(conn->expandEscapes(sql), KA_FAIL);
            ASSERT_GT(list.count(), 0u);
            EXPECT_STREQ(list.at(0)->sqlState(), "42000");
            EXPECT_TRUE(conn->types.empty()) << "the driver was handed a malformed clause";
            continue;
        }
        conn->expandEscapes(sql);
        ASSERT_EQ(conn->types.size(), 1u);
        EXPECT_EQ(conn->escapeArguments(), c.args);
    }
}

// A clause that copies its argument more than once (as REPEAT does when written as padding) triples the text at
// each level: nested clauses are refused once the statement's expansion passes the documented bound, instead of
// growing without end; moderate nesting that stays within it still expands.
class CopyingConnection : public NullConnection {
public:
    using NullConnection::NullConnection;
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                EscapeFunctionType fn) override {
        for (int k = 0; k < 3; ++k) {
            if (k) out.addBytes("||");
            if (copyEscapeArgument(out, pos, 1, escArgOwnParens | escArgAgain) != KA_OK) return KA_FAIL;
        }
        written += out.length();
        return KA_OK;
    }
    std::size_t written = 0;
};

TEST(Escapes, ExpansionIsBoundedByTheStatementsLength) {
    auto nested = [](int depth) {
        std::string s = "SELECT ";
        for (int i = 0; i < depth; ++i) s += "{fn REPEAT(";
        s += "'x'";
        for (int i = 0; i < depth; ++i) s += ", 2)}";
        return s;
    };
    BaseEnv env(1);
    auto* conn = new CopyingConnection(&env);
    BaseErrorList list;
    KaErrorScope scope(&list);
    std::string small = nested(6);  // 3^6 copies: about 3,000 bytes, within the bound
    ASSERT_EQ(conn->expandEscapes(small), KA_OK);
    EXPECT_EQ(small.find('{'), std::string::npos);
    EXPECT_GT(small.size(), 2000u);

    std::string big = nested(16);  // 3^16 copies: 150 MB if nothing stopped it
    conn->written = 0;
    EXPECT_EQ(conn->expandEscapes(big), KA_FAIL);
    ASSERT_GT(list.count(), 0u);
    EXPECT_STREQ(list.at(0)->sqlState(), "42000");
    // the driver was not made to write much more than the bound before the statement was refused
    EXPECT_LT(conn->written, 8 * kaEscapeExpansionLimit(nested(16).size()));
    delete conn;
}

// SQL_ATTR_CURRENT_CATALOG goes through the driver, which may refuse the name: the catalog then stays.
class CatalogConnection : public NullConnection {
public:
    using NullConnection::NullConnection;
    KaStatus setCurrentCatalog(const std::string& name) override {
        if (name.find(';') != std::string::npos) {
            addOdbcError(kaErrCatalogName) << name;
            return KA_FAIL;
        }
        return BaseConnection::setCurrentCatalog(name);
    }
};

TEST(CurrentCatalog, TheDriverMayRefuseAName) {
    BaseEnv env(1);
    auto* conn = new CatalogConnection(&env);
    std::string good = "sales", bad = "sales; DROP TABLE T";
    EXPECT_EQ(conn->SQLSetConnectAttrA(SQL_ATTR_CURRENT_CATALOG, good.data(), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(conn->SQLSetConnectAttrA(SQL_ATTR_CURRENT_CATALOG, bad.data(), SQL_NTS), SQL_ERROR);
    ASSERT_GT(conn->errorList().count(), 0u);
    EXPECT_STREQ(conn->errorList().at(0)->sqlState(), "3D000");
    char out[64] = {};
    SQLINTEGER len = 0;
    EXPECT_EQ(conn->SQLGetConnectAttrA(SQL_ATTR_CURRENT_CATALOG, out, sizeof out, &len), SQL_SUCCESS);
    EXPECT_STREQ(out, "sales");
    delete conn;
}

}  // namespace

namespace {

// A scrollable cursor over the numbers 1 to 5 whose driver reports row 2 deleted and row 4 updated since the
// cursor was opened, and refuses row sets of more than 3 rows before any row is read.
class RowStateStatement : public NullStatement {
public:
    using NullStatement::NullStatement;
    KaStatus calcNumResultCols() override {
        if (allocArrays(1, 1) != KA_OK) return KA_FAIL;
        BaseIRDRecord* r = getColumn(1);
        r->name = r->label = "N";
        r->setConciseType(SQL_INTEGER);
        r->nullable = SQL_NO_NULLS;
        return KA_OK;
    }
    KaStatus getNumRows(SQLLEN& rows) override {
        rows = 5;
        return KA_OK;
    }
    KaStatus startRowsetFetch(SQLLEN firstRow, SQLULEN rows) override {
        starts.emplace_back(firstRow, rows);
        if (rows <= 3) return KA_OK;
        addOdbcError(kaErrAttrValue);
        return KA_FAIL;
    }
    KaStatus fetchRandomRow(SQLLEN row, bool& found, SQLSMALLINT) override {
        ++fetches;
        found = row >= 1 && row <= 5;
        current = static_cast<std::int32_t>(row);
        if (row == 2) reportRowState(SQL_ROW_DELETED);
        if (row == 4) reportRowState(SQL_ROW_UPDATED);
        return KA_OK;
    }
    KaStatus getData(int col, SQLSMALLINT cType, BaseOutString& out) override {
        ++reads;
        return convertInternalToC(col, cType, out, &current, sizeof current, itLong);
    }
    std::vector<std::pair<SQLLEN, SQLULEN>> starts;
    int fetches = 0, reads = 0;
    std::int32_t current = 0;
};

TEST(RowStates, ARowSetMarksTheRowsTheDriverReports) {
    BaseEnv env(1);
    auto* conn = new NullConnection(&env);
    auto* stmt = new RowStateStatement(conn);
    ASSERT_EQ(stmt->initialize(), KA_OK);
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0),
              SQL_SUCCESS);
    SQLINTEGER values[3] = {};
    SQLLEN ind[3] = {};
    SQLUSMALLINT status[3] = {};
    SQLULEN fetched = 0;
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    std::string sql = "SELECT N FROM T";
    ASSERT_EQ(stmt->SQLExecDirectA(reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(stmt->SQLBindCol(1, SQL_C_SLONG, values, 0, ind), SQL_SUCCESS);
    // rows 1 to 3: the deleted one keeps its place, its buffer untouched
    values[1] = -1;
    ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 3),
              (std::vector<SQLUSMALLINT>{SQL_ROW_SUCCESS, SQL_ROW_DELETED, SQL_ROW_SUCCESS}));
    EXPECT_EQ(std::vector<SQLINTEGER>(values, values + 3), (std::vector<SQLINTEGER>{1, -1, 3}));
    EXPECT_EQ(stmt->reads, 2) << "no value is read for the deleted row";
    // rows 4 and 5: the updated row is filled and marked, the rest of the row set is no row
    ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    EXPECT_EQ(fetched, 2u);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 3),
              (std::vector<SQLUSMALLINT>{SQL_ROW_UPDATED, SQL_ROW_SUCCESS, SQL_ROW_NOROW}));
    EXPECT_EQ(values[0], 4);
    EXPECT_EQ(stmt->starts, (std::vector<std::pair<SQLLEN, SQLULEN>>{{1, 3}, {4, 3}}));
    // positioned on the deleted row, SQLGetData is refused; on another row it reads
    ASSERT_EQ(stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    SQLINTEGER one = 0;
    SQLLEN oneInd = 0;
    ASSERT_EQ(stmt->SQLSetPos(2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &one, 0, &oneInd), SQL_ERROR);
    EXPECT_STREQ(stmt->errorList().at(0)->sqlState(), "HY109");
    ASSERT_EQ(stmt->SQLSetPos(3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLGetData(1, SQL_C_SLONG, &one, 0, &oneInd), SQL_SUCCESS);
    EXPECT_EQ(one, 3);
    // a row set the driver refuses fails before a row is read
    int fetches = stmt->fetches;
    ASSERT_EQ(stmt->SQLSetStmtAttrA(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0), SQL_SUCCESS);
    EXPECT_EQ(stmt->SQLFetchScroll(SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(stmt->fetches, fetches);
    delete conn;
}

}  // namespace
