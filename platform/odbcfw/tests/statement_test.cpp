// Framework statement services with a minimal driver: parameter values written into SQL text.
#include <gtest/gtest.h>

#include <odbcfw/odbcfw.h>

#include <string>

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

}  // namespace
