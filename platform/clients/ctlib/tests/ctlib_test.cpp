// The Open Client stand-in against a scratch data folder: a stored procedure's results in CT-Library's order
// (result sets, the OUTPUT parameters as CS_PARAM_RESULT, the return status as CS_STATUS_RESULT), by a language
// command and by an RPC.
#include <ctlib/ctpublic.h>

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

class CtlibTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/ctlib-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "sybase", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server && server->addUser("pubs", "secret", false, err)) << err.text;
        ASSERT_EQ(cs_ctx_alloc(CS_VERSION_110, &ctx), CS_SUCCEED);
        ASSERT_EQ(ct_init(ctx, CS_VERSION_110), CS_SUCCEED);
        ASSERT_EQ(ct_con_alloc(ctx, &con), CS_SUCCEED);
        ASSERT_EQ(ct_con_props(con, CS_SET, CS_USERNAME, const_cast<char*>("pubs"), CS_NULLTERM, nullptr), CS_SUCCEED);
        ASSERT_EQ(ct_con_props(con, CS_SET, CS_PASSWORD, const_cast<char*>("secret"), CS_NULLTERM, nullptr),
                  CS_SUCCEED);
        ASSERT_EQ(ct_connect(con, dir.data(), CS_NULLTERM), CS_SUCCEED);
        ASSERT_EQ(ct_cmd_alloc(con, &cmd), CS_SUCCEED);
        language("create table t (id int, name varchar(20))");
        language("insert into t values (1, 'one'); insert into t values (2, 'two')");
        language("create procedure count_from @low int, @n int output, @label varchar(10) = 'x' output as\n"
                 "select @n = count(*) from t where id >= @low;\n"
                 "select id from t where id >= @low order by id;\n"
                 "select name from t where id < @low;\n"
                 "set @label = @label + '!';\n"
                 "return 5");
    }
    void TearDown() override {
        if (cmd) ct_cmd_drop(cmd);
        if (con) {
            ct_close(con, CS_UNUSED);
            ct_con_drop(con);
        }
        if (ctx) {
            ct_exit(ctx, CS_UNUSED);
            cs_ctx_drop(ctx);
        }
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    void language(const char* sql) {
        ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>(sql), CS_NULLTERM, CS_UNUSED), CS_SUCCEED);
        ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
        CS_INT type = 0;
        CS_RETCODE rc;
        while ((rc = ct_results(cmd, &type)) == CS_SUCCEED) ASSERT_NE(type, CS_CMD_FAIL) << sql;
        ASSERT_EQ(rc, CS_END_RESULTS);
    }
    // Every result of the command sent, as "TYPE:values" items (each row's values as text joined by ",").
    std::vector<std::string> results() {
        std::vector<std::string> out;
        CS_INT type = 0;
        while (ct_results(cmd, &type) == CS_SUCCEED) {
            std::string item;
            switch (type) {
            case CS_ROW_RESULT: item = "ROW"; break;
            case CS_PARAM_RESULT: item = "PARAM"; break;
            case CS_STATUS_RESULT: item = "STATUS"; break;
            case CS_CMD_DONE: item = "DONE"; break;
            case CS_CMD_SUCCEED: item = "SUCCEED"; break;
            case CS_CMD_FAIL: item = "FAIL"; break;
            default: item = std::to_string(type);
            }
            if (type == CS_ROW_RESULT || type == CS_PARAM_RESULT || type == CS_STATUS_RESULT) {
                CS_INT n = 0;
                ct_res_info(cmd, CS_NUMDATA, &n, sizeof n, nullptr);
                std::vector<std::vector<char>> buffers(static_cast<std::size_t>(n), std::vector<char>(64));
                std::vector<CS_SMALLINT> nulls(static_cast<std::size_t>(n));
                for (CS_INT c = 1; c <= n; ++c) {
                    CS_DATAFMT described{};
                    ct_describe(cmd, c, &described);
                    if (type == CS_PARAM_RESULT) {
                        item += std::string(c == 1 ? "(" : " ") + std::string(described.name, described.namelen) +
                                ((described.status & CS_RETURN) ? "" : "?");
                        if (c == n) item += ")";
                    }
                    CS_DATAFMT fmt{};
                    fmt.datatype = CS_CHAR_TYPE, fmt.maxlength = 64, fmt.format = CS_FMT_NULLTERM, fmt.count = 1;
                    ct_bind(cmd, c, &fmt, buffers[static_cast<std::size_t>(c - 1)].data(), nullptr,
                            &nulls[static_cast<std::size_t>(c - 1)]);
                }
                while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
                    item += ":";
                    for (CS_INT c = 0; c < n; ++c)
                        item += (c ? "," : "") + std::string(nulls[static_cast<std::size_t>(c)] == -1
                                                                 ? "NULL"
                                                                 : buffers[static_cast<std::size_t>(c)].data());
                }
            }
            out.push_back(item);
        }
        return out;
    }
    void param(const char* name, CS_INT datatype, const void* data, CS_INT len, bool output, bool null = false) {
        CS_DATAFMT fmt{};
        std::strncpy(fmt.name, name, sizeof fmt.name - 1);
        fmt.namelen = CS_NULLTERM;
        fmt.datatype = datatype;
        fmt.maxlength = 64;
        fmt.status = output ? CS_RETURN : CS_INPUTVALUE;
        ASSERT_EQ(ct_param(cmd, &fmt, const_cast<void*>(data), len, null ? -1 : 0), CS_SUCCEED);
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    CS_CONTEXT* ctx = nullptr;
    CS_CONNECTION* con = nullptr;
    CS_COMMAND* cmd = nullptr;
};

TEST_F(CtlibTest, LanguageCallDeliversResultSetsOutputsAndStatus) {
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("exec count_from 1, ? output, ? output"), CS_NULLTERM,
                         CS_UNUSED),
              CS_SUCCEED);
    CS_INT zero = 0;
    param("@n", CS_INT_TYPE, &zero, sizeof zero, true);
    param("@label", CS_CHAR_TYPE, "ab", 2, true);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    EXPECT_EQ(results(), (std::vector<std::string>{"ROW:1:2", "ROW", "PARAM(@n @label):2,ab!", "STATUS:5", "DONE"}));
}

TEST_F(CtlibTest, RpcTakesNamedValuesAndDefaults) {
    ASSERT_EQ(ct_command(cmd, CS_RPC_CMD, const_cast<char*>("count_from"), CS_NULLTERM, CS_UNUSED), CS_SUCCEED);
    CS_INT low = 2, n = 0;
    param("@n", CS_INT_TYPE, &n, sizeof n, true, true);  // a NULL output still comes back
    param("@low", CS_INT_TYPE, &low, sizeof low, false);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    // @label was not passed: its default is used and it is not returned
    EXPECT_EQ(results(), (std::vector<std::string>{"ROW:2", "ROW:one", "PARAM(@n):1", "STATUS:5", "DONE"}));

    // a missing argument fails the call with the server's message
    ASSERT_EQ(ct_command(cmd, CS_RPC_CMD, const_cast<char*>("count_from"), CS_NULLTERM, CS_UNUSED), CS_SUCCEED);
    param("@low", CS_INT_TYPE, &low, sizeof low, false);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    EXPECT_EQ(results(), (std::vector<std::string>{"FAIL"}));
}

TEST_F(CtlibTest, ProcedureDefinitionKeepsItsSemicolonsAndSystemProceduresStillAnswer) {
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("exec sp_stored_procedures"), CS_NULLTERM, CS_UNUSED),
              CS_SUCCEED);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    std::vector<std::string> r = results();
    ASSERT_GE(r.size(), 2u);
    EXPECT_NE(r[0].find(":pubs,dbo,count_from;1,"), std::string::npos) << r[0];
    EXPECT_EQ(r[1], "STATUS:0");
}

}  // namespace
