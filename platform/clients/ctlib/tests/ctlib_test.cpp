// The Open Client stand-in against a scratch data folder: a stored procedure's results in CT-Library's order
// (result sets, the OUTPUT parameters as CS_PARAM_RESULT, the return status as CS_STATUS_RESULT), by a language
// command and by an RPC; server messages (PRINT, RAISERROR, failures) at the server callback in their place among
// the results; CS-Library messages kept for cs_diag; SET ROWCOUNT and SET TEXTSIZE.
#include <ctlib/ctpublic.h>

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace {

// What the callbacks saw, and the results read, in order.
std::vector<std::string> g_events;

// Formats each server message as "MSG number/severity/state[ proc]: text" and appends it to
// g_events; the procedure name is added only when proclen is positive, so a message raised inside
// noisy reads "MSG 0/0/1 noisy: looking" and one from a plain batch reads "MSG 0/0/1: start 1".
CS_RETCODE onServer(CS_CONTEXT*, CS_CONNECTION*, CS_SERVERMSG* m) {
    g_events.push_back("MSG " + std::to_string(m->msgnumber) + "/" + std::to_string(m->severity) + "/" +
                       std::to_string(m->state) + (m->proclen > 0 ? " " + std::string(m->proc, m->proclen) : "") +
                       ": " + std::string(m->text, m->textlen));
    return CS_SUCCEED;
}

// Keeps only the low byte of the message number, so a conversion overflow is logged as "CLIENT
// 20". Tests compare the whole g_events list, so any extra client message would show up as an
// unexpected item.
CS_RETCODE onClient(CS_CONTEXT*, CS_CONNECTION*, CS_CLIENTMSG* m) {
    g_events.push_back("CLIENT " + std::to_string(m->msgnumber & 0xFF));
    return CS_SUCCEED;
}

// Each test gets a new scratch folder holding a server with user pubs, one context, connection and
// command, table t with rows (1,'one') and (2,'two'), and procedure count_from. The helpers below
// all reuse the single cmd handle and the shared g_events list, so each command must be drained
// before the next one is sent.
class CtlibTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX part in place, so the template must be a writable array;
        // afterwards tmpl holds the created path.
        char tmpl[] = "/tmp/ctlib-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        // The folder is created as a server first and then opened; on failure err.text is streamed
        // into the assertion message.
        ASSERT_TRUE(dbserver::Server::create(dir, "sybase", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server && server->addUser("pubs", "secret", false, err)) << err.text;
        ASSERT_EQ(cs_ctx_alloc(CS_VERSION_110, &ctx), CS_SUCCEED);
        ASSERT_EQ(ct_init(ctx, CS_VERSION_110), CS_SUCCEED);
        // g_events is global and outlives each test, so it is emptied here before the callbacks
        // that fill it are installed.
        g_events.clear();
        // Both callbacks are set on the context (null connection) before ct_con_alloc, so every
        // connection allocated later reports through them.
        ASSERT_EQ(ct_callback(ctx, nullptr, CS_SET, CS_SERVERMSG_CB, reinterpret_cast<CS_VOID*>(&onServer)), CS_SUCCEED);
        ASSERT_EQ(ct_callback(ctx, nullptr, CS_SET, CS_CLIENTMSG_CB, reinterpret_cast<CS_VOID*>(&onClient)), CS_SUCCEED);
        ASSERT_EQ(ct_con_alloc(ctx, &con), CS_SUCCEED);
        ASSERT_EQ(ct_con_props(con, CS_SET, CS_USERNAME, const_cast<char*>("pubs"), CS_NULLTERM, nullptr), CS_SUCCEED);
        ASSERT_EQ(ct_con_props(con, CS_SET, CS_PASSWORD, const_cast<char*>("secret"), CS_NULLTERM, nullptr),
                  CS_SUCCEED);
        // The scratch folder path is passed as the server name.
        ASSERT_EQ(ct_connect(con, dir.data(), CS_NULLTERM), CS_SUCCEED);
        ASSERT_EQ(ct_cmd_alloc(con, &cmd), CS_SUCCEED);
        language("create table t (id int, name varchar(20))");
        language("insert into t values (1, 'one'); insert into t values (2, 'two')");
        // With @low = 1: @n becomes 2 (ids 1 and 2), the id select returns 1 and 2, the name
        // select returns no rows, @label 'ab' becomes 'ab!', and the status is 5. The first select
        // only assigns, so it produces no result set.
        language("create procedure count_from @low int, @n int output, @label varchar(10) = 'x' output as\n"
                 "select @n = count(*) from t where id >= @low;\n"
                 "select id from t where id >= @low order by id;\n"
                 "select name from t where id < @low;\n"
                 "set @label = @label + '!';\n"
                 "return 5");
    }
    // Each handle is checked for null because SetUp may have stopped at a failed assertion.
    // Release runs in reverse order of allocation: command, connection (close, then drop), context
    // (ct_exit, then drop). The server is then released before its folder is removed.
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
        // The error_code overload is used so that a failed removal does not throw from TearDown.
        std::filesystem::remove_all(dir, ec);
    }
    // Runs setup SQL and consumes every result without fetching rows. It asserts that no result is
    // CS_CMD_FAIL and that the loop ends exactly at CS_END_RESULTS, so any failing statement stops
    // the caller's step with the SQL text in the message.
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
        // The loop stops at the first return other than CS_SUCCEED, whether CS_END_RESULTS or a
        // failure. A CS_CMD_FAIL result type is itself delivered with CS_SUCCEED, so it is
        // recorded as "FAIL" before the loop ends.
        while (ct_results(cmd, &type) == CS_SUCCEED) {
            std::string item;
            switch (type) {
            case CS_ROW_RESULT: item = "ROW"; break;
            case CS_CURSOR_RESULT: item = "CURSOR"; break;
            case CS_PARAM_RESULT: item = "PARAM"; break;
            case CS_STATUS_RESULT: item = "STATUS"; break;
            case CS_CMD_DONE: item = "DONE"; break;
            case CS_CMD_SUCCEED: item = "SUCCEED"; break;
            case CS_CMD_FAIL: item = "FAIL"; break;
            // Any result type not named above is recorded as its numeric value.
            default: item = std::to_string(type);
            }
            // Only these four kinds carry values to fetch; DONE, SUCCEED and FAIL items stay as
            // the bare word.
            if (type == CS_ROW_RESULT || type == CS_CURSOR_RESULT || type == CS_PARAM_RESULT || type == CS_STATUS_RESULT) {
                CS_INT n = 0;
                ct_res_info(cmd, CS_NUMDATA, &n, sizeof n, nullptr);
                // Every column gets its own 64-byte text buffer and a null indicator, whatever its
                // type.
                std::vector<std::vector<char>> buffers(static_cast<std::size_t>(n), std::vector<char>(64));
                std::vector<CS_SMALLINT> nulls(static_cast<std::size_t>(n));
                for (CS_INT c = 1; c <= n; ++c) {
                    CS_DATAFMT described{};
                    ct_describe(cmd, c, &described);
                    // Parameter results list their names in order, for example "PARAM(@n @label)".
                    // A name is marked with "?" when the described status lacks CS_RETURN.
                    if (type == CS_PARAM_RESULT) {
                        item += std::string(c == 1 ? "(" : " ") + std::string(described.name, described.namelen) +
                                ((described.status & CS_RETURN) ? "" : "?");
                        if (c == n) item += ")";
                    }
                    CS_DATAFMT fmt{};
                    // Every column is bound as null-terminated text with count 1, so an int
                    // arrives as "2". The comma operator only chains the four assignments.
                    fmt.datatype = CS_CHAR_TYPE, fmt.maxlength = 64, fmt.format = CS_FMT_NULLTERM, fmt.count = 1;
                    ct_bind(cmd, c, &fmt, buffers[static_cast<std::size_t>(c - 1)].data(), nullptr,
                            &nulls[static_cast<std::size_t>(c - 1)]);
                }
                // Each fetched row appends ":" followed by its values joined by ",". Two
                // one-column rows therefore give "ROW:1:2", and an empty result set leaves a bare
                // "ROW".
                while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED) {
                    item += ":";
                    for (CS_INT c = 0; c < n; ++c)
                        item += (c ? "," : "") + std::string(nulls[static_cast<std::size_t>(c)] == -1
                                                                 ? "NULL"
                                                                 : buffers[static_cast<std::size_t>(c)].data());
                }
            }
            out.push_back(item);
            // The item is also pushed to g_events so that, in run, it appears among the callback
            // messages in the order they happened.
            g_events.push_back(item);
        }
        return out;
    }
    // Sends a language command and gives every callback and result after the send, in order.
    std::vector<std::string> run(const char* sql) {
        // Messages logged before the "SENT" marker arrived during ct_send, and those after it
        // arrived while results were read. This is how tests tell that a PRINT or a
        // missing-procedure error came with the send.
        g_events.clear();
        // EXPECT is used rather than ASSERT because gtest's ASSERT macros can only be used in
        // functions returning void.
        EXPECT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>(sql), CS_NULLTERM, CS_UNUSED), CS_SUCCEED);
        EXPECT_EQ(ct_send(cmd), CS_SUCCEED);
        g_events.push_back("SENT");
        results();
        // The log is copied out and then cleared, so events from one call never leak into the
        // next.
        std::vector<std::string> out = g_events;
        g_events.clear();
        return out;
    }
    // Adds one parameter to the pending command. An output parameter carries CS_RETURN and an
    // input one CS_INPUTVALUE, and null sends indicator -1 so the value is NULL whatever data
    // holds.
    void param(const char* name, CS_INT datatype, const void* data, CS_INT len, bool output, bool null = false) {
        CS_DATAFMT fmt{};
        // fmt is zero-initialised and at most size-1 bytes are copied, so the name always ends in
        // a zero byte and CS_NULLTERM finds it. An empty name makes the parameter positional.
        std::strncpy(fmt.name, name, sizeof fmt.name - 1);
        fmt.namelen = CS_NULLTERM;
        fmt.datatype = datatype;
        fmt.maxlength = 64;
        fmt.status = output ? CS_RETURN : CS_INPUTVALUE;
        ASSERT_EQ(ct_param(cmd, &fmt, const_cast<void*>(data), len, null ? -1 : 0), CS_SUCCEED);
    }

    // Sends a dynamic-SQL command (CS_PREPARE with its text, CS_EXECUTE with positional integer values, NULL
    // where none, CS_DEALLOC) and gives every callback and result after the send, in order.
    std::vector<std::string> dynamic(CS_INT type, const char* id, const char* text,
                                     const std::vector<std::optional<CS_INT>>& values = {}) {
        // Unlike run, no "SENT" marker is added, so any callback message simply comes before the
        // results. A null text is passed with length CS_UNUSED, as for CS_EXECUTE and CS_DEALLOC.
        g_events.clear();
        EXPECT_EQ(ct_dynamic(cmd, type, const_cast<char*>(id), CS_NULLTERM, const_cast<char*>(text),
                             text ? CS_NULLTERM : CS_UNUSED),
                  CS_SUCCEED);
        for (const auto& v : values) {
            // A nullopt still needs an address to pass, so 0 is sent with indicator -1 and the
            // server sees NULL.
            CS_INT value = v.value_or(0);
            param("", CS_INT_TYPE, &value, sizeof value, false, !v);
        }
        EXPECT_EQ(ct_send(cmd), CS_SUCCEED);
        results();
        std::vector<std::string> out = g_events;
        g_events.clear();
        return out;
    }
    // Opens a cursor on a prepared statement with positional integer values and gives its results.
    std::vector<std::string> cursorOn(const char* id, const std::vector<CS_INT>& values) {
        // Declares cursor c1 read-only on the prepared statement id, opens it, and sends both with
        // the values in one ct_send. Rows come back as CS_CURSOR_RESULT and are recorded as
        // "CURSOR:...".
        g_events.clear();
        EXPECT_EQ(ct_cursor(cmd, CS_CURSOR_DECLARE, const_cast<char*>("c1"), CS_NULLTERM, const_cast<char*>(id),
                            CS_NULLTERM, CS_READ_ONLY),
                  CS_SUCCEED);
        EXPECT_EQ(ct_cursor(cmd, CS_CURSOR_OPEN, nullptr, CS_UNUSED, nullptr, CS_UNUSED, CS_UNUSED), CS_SUCCEED);
        for (CS_INT v : values) param("", CS_INT_TYPE, &v, sizeof v, false);
        EXPECT_EQ(ct_send(cmd), CS_SUCCEED);
        results();
        std::vector<std::string> out = g_events;
        g_events.clear();
        return out;
    }

    // This path serves both as the server folder and as the server name given to ct_connect.
    std::string dir;
    // Kept open for the whole test so that tests can read its call counts.
    std::shared_ptr<dbserver::Server> server;
    CS_CONTEXT* ctx = nullptr;
    CS_CONNECTION* con = nullptr;
    CS_COMMAND* cmd = nullptr;
};

// The ? markers take the ct_param values in order. Both are outputs, so they come back as one
// PARAM result after the result sets and before the status.
TEST_F(CtlibTest, LanguageCallDeliversResultSetsOutputsAndStatus) {
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("exec count_from 1, ? output, ? output"), CS_NULLTERM,
                         CS_UNUSED),
              CS_SUCCEED);
    CS_INT zero = 0;
    param("@n", CS_INT_TYPE, &zero, sizeof zero, true);
    // The length 2 sends exactly "ab", which the procedure returns as "ab!".
    param("@label", CS_CHAR_TYPE, "ab", 2, true);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    EXPECT_EQ(results(), (std::vector<std::string>{"ROW:1:2", "ROW", "PARAM(@n @label):2,ab!", "STATUS:5", "DONE"}));
}

// RPC parameters are matched by name, so @n may come before @low. A NULL @n sent as output still
// returns the count, which is 1 here because only id 2 satisfies id >= 2; the name select yields
// "one" for id 1.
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
    // Only @low is passed here, and @n has no default, so the whole call ends with a single FAIL
    // and no result sets.
    param("@low", CS_INT_TYPE, &low, sizeof low, false);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    EXPECT_EQ(results(), (std::vector<std::string>{"FAIL"}));
}

// A dynamic statement runs again on the cursor kept from its prepare: each execute reads its own values (one
// left unbound is NULL, not the last one), fails and recovers as a fresh statement does, and meets the schema
// as it is now, through CS_EXECUTE and through a cursor declared on the statement alike.
TEST_F(CtlibTest, ADynamicStatementRunsAgainWithItsNewValuesAsAFreshOneWould) {
    using Events = std::vector<std::string>;
    // The primary key makes the later insert of id 1 fail as a duplicate.
    language("create table k (id int primary key, note varchar(10) null)");
    EXPECT_EQ(dynamic(CS_PREPARE, "sel", "select id, name from t where id = ?"), (Events{"SUCCEED", "DONE"}));
    EXPECT_EQ(dynamic(CS_EXECUTE, "sel", nullptr, {2}), (Events{"ROW:2,two", "DONE"}));
    EXPECT_EQ(dynamic(CS_EXECUTE, "sel", nullptr, {1}), (Events{"ROW:1,one", "DONE"}));
    // id = NULL matches no row, so the result set comes back empty as a bare "ROW".
    EXPECT_EQ(dynamic(CS_EXECUTE, "sel", nullptr, {std::nullopt}), (Events{"ROW", "DONE"}));
    EXPECT_EQ(cursorOn("sel", {2}), (Events{"CURSOR:2,two", "DONE"}));
    EXPECT_EQ(cursorOn("sel", {1}), (Events{"CURSOR:1,one", "DONE"}));

    // values, a value left unbound, and a failure between two runs
    EXPECT_EQ(dynamic(CS_PREPARE, "ins", "insert into k values (?, ?)"), (Events{"SUCCEED", "DONE"}));
    EXPECT_EQ(dynamic(CS_EXECUTE, "ins", nullptr, {1, 10}), (Events{"SUCCEED", "DONE"}));
    // Only the first marker gets a value; the second column takes NULL, as the final select's
    // "2,NULL" confirms.
    EXPECT_EQ(dynamic(CS_EXECUTE, "ins", nullptr, {2}), (Events{"SUCCEED", "DONE"}));
    Events duplicate = dynamic(CS_EXECUTE, "ins", nullptr, {1, 11});
    ASSERT_EQ(duplicate.size(), 2u);
    EXPECT_EQ(duplicate.back(), "FAIL");
    // A failing language statement reports its message during ct_send, before "SENT".
    EXPECT_EQ(run("insert into k values (1, 11)"), (Events{duplicate.front(), "SENT", "FAIL"}));
    // The prepared statement still works after the failed execute.
    EXPECT_EQ(dynamic(CS_EXECUTE, "ins", nullptr, {3, 30}), (Events{"SUCCEED", "DONE"}));
    EXPECT_EQ(run("select id, note from k order by id"), (Events{"SENT", "ROW:1,10:2,NULL:3,30", "DONE"}));

    // the schema changed between two runs: the statement sees the table as it is now
    EXPECT_EQ(dynamic(CS_PREPARE, "all", "select * from t where id = ?"), (Events{"SUCCEED", "DONE"}));
    EXPECT_EQ(dynamic(CS_EXECUTE, "all", nullptr, {1}), (Events{"ROW:1,one", "DONE"}));
    language("alter table t add extra int null");
    language("update t set extra = 7 where id = 1");
    EXPECT_EQ(dynamic(CS_EXECUTE, "all", nullptr, {1}), (Events{"ROW:1,one,7", "DONE"}));
    EXPECT_EQ(cursorOn("all", {1}), (Events{"CURSOR:1,one,7", "DONE"}));
    // and a table dropped meanwhile fails it as it fails a statement prepared now
    language("drop table k");
    // k was dropped after ins was prepared, so the execute fails with the same message as a fresh
    // insert into k.
    Events gone = dynamic(CS_EXECUTE, "ins", nullptr, {4, 40});
    ASSERT_EQ(gone.size(), 2u);
    EXPECT_EQ(gone.back(), "FAIL");
    EXPECT_EQ(run("insert into k values (4, 40)"), (Events{gone.front(), "SENT", "FAIL"}));
    EXPECT_EQ(dynamic(CS_DEALLOC, "ins", nullptr), (Events{"SUCCEED", "DONE"}));
    // After CS_DEALLOC the id is no longer known, so executing it ends in FAIL.
    Events missing = dynamic(CS_EXECUTE, "ins", nullptr, {5, 50});
    EXPECT_EQ(missing.back(), "FAIL");
}

// The procedure in SetUp was defined with semicolons between its statements, yet it is listed as
// one procedure count_from;1 in the first row result, followed by a status of 0.
TEST_F(CtlibTest, ProcedureDefinitionKeepsItsSemicolonsAndSystemProceduresStillAnswer) {
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("exec sp_stored_procedures"), CS_NULLTERM, CS_UNUSED),
              CS_SUCCEED);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    std::vector<std::string> r = results();
    ASSERT_GE(r.size(), 2u);
    // r[0] holds the rows joined as ":v,v,...", so the search matches one row beginning with owner
    // pubs, dbo and the name count_from;1.
    EXPECT_NE(r[0].find(":pubs,dbo,count_from;1,"), std::string::npos) << r[0];
    EXPECT_EQ(r[1], "STATUS:0");
}

}  // namespace

namespace {

// %1! takes the next argument, so 'start %1!', 1 prints "start 1". A numbered raiserror arrives
// with severity 16 and ends its statement with FAIL, while the parenthesised form with severity 10
// uses number 50000 and its statement succeeds. The batch keeps running after the FAIL.
TEST_F(CtlibTest, PrintAndRaiserrorReachTheCallbackInTheirPlace) {
    EXPECT_EQ(run("print 'start %1!', 1; select id from t where id = 1; raiserror 17001 'boom %1!', 'x'; "
                  "raiserror ('note', 10, 4); select id from t where id = 2"),
              (std::vector<std::string>{"MSG 0/0/1: start 1", "SENT", "SUCCEED", "DONE", "ROW:1", "DONE",
                                        "MSG 17001/16/1: boom x", "FAIL", "MSG 50000/10/4: note", "SUCCEED", "DONE",
                                        "ROW:2", "DONE"}));
    // a failure of a later statement comes after the results before it
    EXPECT_EQ(run("select id from t where id = 1; select 1 / 0"),
              (std::vector<std::string>{"SENT", "ROW:1", "DONE", "MSG 3607/16/1: Divide by zero occurred.", "FAIL"}));
    // An unknown procedure is reported during the send, so its message comes before "SENT" and is
    // followed by a single FAIL.
    EXPECT_EQ(run("exec nosuch_proc"),
              (std::vector<std::string>{"MSG 2812/16/1: Stored procedure 'nosuch_proc' not found. Specify "
                                        "owner.objectname or use sp_help to check whether the object exists (sp_help "
                                        "may produce lots of output).",
                                        "SENT", "FAIL"}));
}

// The RPC path reports the same 2812 error; only its first 51 characters are compared.
TEST_F(CtlibTest, AnRpcOfAnUnknownProcedureIs2812) {
    g_events.clear();
    ASSERT_EQ(ct_command(cmd, CS_RPC_CMD, const_cast<char*>("nosuch_proc"), CS_NULLTERM, CS_UNUSED), CS_SUCCEED);
    CS_INT one = 1;
    param("@a", CS_INT_TYPE, &one, sizeof one, false);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    results();
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].substr(0, 51), "MSG 2812/16/1: Stored procedure 'nosuch_proc' not f");
    EXPECT_EQ(g_events[1], "FAIL");
}

// noisy prints, selects, raises 17100 when no row matches, prints again and returns 2. Messages
// from inside it carry the procedure name "noisy".
TEST_F(CtlibTest, AProcedureSendsItsMessagesAmongItsResultsAndEndsFailedAfterAnError) {
    language("create procedure noisy @id int as\n"
             "print 'looking'\n"
             "select name from t where id = @id\n"
             "if not exists (select 1 from t where id = @id) raiserror 17100 'no row %1!', @id\n"
             "print 'done'\n"
             "return 2");
    // outer_noisy calls noisy for id 1 (row found) and id 7 (no row). Only the outer status is
    // reported, 0 because outer_noisy has no return, and the command ends FAIL because an error
    // was raised inside it.
    language("create procedure outer_noisy as exec noisy 1 exec noisy 7");
    EXPECT_EQ(run("exec noisy 1"),
              (std::vector<std::string>{"MSG 0/0/1 noisy: looking", "SENT", "ROW:one", "MSG 0/0/1 noisy: done",
                                        "STATUS:2", "DONE"}));
    EXPECT_EQ(run("exec outer_noisy"),
              (std::vector<std::string>{"MSG 0/0/1 noisy: looking", "SENT", "ROW:one", "MSG 0/0/1 noisy: done",
                                        "MSG 0/0/1 noisy: looking", "ROW", "MSG 17100/16/1 noisy: no row 7",
                                        "MSG 0/0/1 noisy: done", "STATUS:0", "FAIL"}));
    // by RPC as well
    g_events.clear();
    // Through RPC, noisy 7 reports its own status 2 and then FAIL. There is no "SENT" marker
    // because run is not used here.
    ASSERT_EQ(ct_command(cmd, CS_RPC_CMD, const_cast<char*>("noisy"), CS_NULLTERM, CS_UNUSED), CS_SUCCEED);
    CS_INT id = 7;
    param("@id", CS_INT_TYPE, &id, sizeof id, false);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    results();
    EXPECT_EQ(g_events, (std::vector<std::string>{"MSG 0/0/1 noisy: looking", "ROW", "MSG 17100/16/1 noisy: no row 7",
                                                  "MSG 0/0/1 noisy: done", "STATUS:2", "FAIL"}));
}

TEST_F(CtlibTest, RowcountAndTextsizeHoldOnTheConnection) {
    language("create table notes (id int, body text null, pic image null)");
    language("insert into notes values (1, 'abcdefgh', 0x0102030405); insert into notes values (2, 'xy', null)");
    // Each SET yields SUCCEED and DONE. With rowcount 1 the descending select returns only id 2,
    // and after set rowcount 0 both rows come back.
    EXPECT_EQ(run("set rowcount 1; select id from t order by id desc; set rowcount 0; select id from t order by id"),
              (std::vector<std::string>{"SENT", "SUCCEED", "DONE", "ROW:2", "DONE", "SUCCEED", "DONE", "ROW:1:2",
                                        "DONE"}));
    // @@rowcount reads 2 after the two-row select and 0 after an update that matched no row.
    EXPECT_EQ(run("select id from t; select @@rowcount; update t set name = name where id > 5; select @@rowcount"),
              (std::vector<std::string>{"SENT", "ROW:1:2", "DONE", "ROW:2", "DONE", "SUCCEED", "DONE", "ROW:0",
                                        "DONE"}));
    // Textsize 3 limits both the text and the image column of the first row to 3 bytes.
    language("set textsize 3");
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("select body, pic from notes order by id"), CS_NULLTERM,
                         CS_UNUSED),
              CS_SUCCEED);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    CS_INT type = 0;
    ASSERT_EQ(ct_results(cmd, &type), CS_SUCCEED);
    ASSERT_EQ(type, CS_ROW_RESULT);
    ASSERT_EQ(ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr), CS_SUCCEED);
    // 16 bytes exceed the 3-byte limit, so each column is read in a single ct_get_data call.
    char buf[16];
    CS_INT got = 0;
    EXPECT_EQ(ct_get_data(cmd, 1, buf, sizeof buf, &got), CS_END_ITEM);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), "abc");
    EXPECT_EQ(ct_get_data(cmd, 2, buf, sizeof buf, &got), CS_END_DATA);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), std::string("\x01\x02\x03"));
    // Row 2 and the DONE result are still pending; cancelling discards them so the command can be
    // reused.
    ASSERT_EQ(ct_cancel(nullptr, cmd, CS_CANCEL_ALL), CS_SUCCEED);
    // Textsize 0 lifts the limit, so the full "abcdefgh" returns.
    language("set textsize 0");
    EXPECT_EQ(run("select body from notes where id = 1"),
              (std::vector<std::string>{"SENT", "ROW:abcdefgh", "DONE"}));
}

TEST_F(CtlibTest, CsLibraryMessagesAreKeptForCsDiagOnceAsked) {
    CS_DATAFMT src{}, dst{};
    // src.maxlength 5 covers exactly the five digits, without the terminator.
    src.datatype = CS_CHAR_TYPE, src.maxlength = 5;
    dst.datatype = CS_SMALLINT_TYPE, dst.maxlength = 2;
    CS_SMALLINT small = 0;
    char big[] = "99999";
    // before CS_INIT: the client callback
    EXPECT_EQ(cs_convert(ctx, &src, big, &dst, &small, nullptr), CS_FAIL);
    // Before CS_INIT, the conversion failure goes to the client callback as low byte 20.
    EXPECT_EQ(g_events, (std::vector<std::string>{"CLIENT 20"}));
    CS_INT count = -1;
    EXPECT_EQ(cs_diag(ctx, CS_STATUS, CS_CLIENTMSG_TYPE, CS_UNUSED, &count), CS_FAIL);  // not asked for yet
    g_events.clear();

    // From CS_INIT on, CS-Library messages are stored for cs_diag instead of reaching the
    // callback, which is why g_events stays empty below.
    ASSERT_EQ(cs_diag(ctx, CS_INIT, CS_UNUSED, CS_UNUSED, nullptr), CS_SUCCEED);
    EXPECT_EQ(cs_convert(ctx, &src, big, &dst, &small, nullptr), CS_FAIL);  // overflow
    char word[] = "abc";
    // maxlength 3 covers the three letters of "abc".
    src.maxlength = 3;
    EXPECT_EQ(cs_convert(ctx, &src, word, &dst, &small, nullptr), CS_FAIL);  // no number
    CS_DATAFMT narrow{};
    // A two-byte char destination cannot hold the three letters.
    narrow.datatype = CS_CHAR_TYPE, narrow.maxlength = 2;
    char out[4] = {};
    EXPECT_EQ(cs_convert(ctx, &src, word, &narrow, out, nullptr), CS_FAIL);  // truncated
    EXPECT_TRUE(g_events.empty());
    ASSERT_EQ(cs_diag(ctx, CS_STATUS, CS_CLIENTMSG_TYPE, CS_UNUSED, &count), CS_SUCCEED);
    // Exactly three messages are stored, one per failed conversion, in the order they failed.
    ASSERT_EQ(count, 3);
    const int numbers[] = {20, 24, 36};
    for (CS_INT k = 1; k <= 3; ++k) {
        CS_CLIENTMSG m{};
        ASSERT_EQ(cs_diag(ctx, CS_GET, CS_CLIENTMSG_TYPE, k, &m), CS_SUCCEED);
        // The low byte is the message number 20, 24 or 36, the next byte is 1 and severity is 1,
        // for each message.
        EXPECT_EQ(m.msgnumber & 0xFF, numbers[k - 1]);
        EXPECT_EQ((m.msgnumber >> 8) & 0xFF, 1);
        EXPECT_EQ(m.severity, 1);
        EXPECT_GT(m.msgstringlen, 0);
    }
    CS_CLIENTMSG none{};
    // Index 4 is past the three stored messages, so CS_NOMSG is returned.
    EXPECT_EQ(cs_diag(ctx, CS_GET, CS_CLIENTMSG_TYPE, 4, &none), CS_NOMSG);
    // Clearing empties the store, so the status count drops to 0.
    ASSERT_EQ(cs_diag(ctx, CS_CLEAR, CS_CLIENTMSG_TYPE, CS_UNUSED, nullptr), CS_SUCCEED);
    ASSERT_EQ(cs_diag(ctx, CS_STATUS, CS_CLIENTMSG_TYPE, CS_UNUSED, &count), CS_SUCCEED);
    EXPECT_EQ(count, 0);
}

}  // namespace

namespace {

// ct_bind with a count of n reads n rows per ct_fetch into the arrays (the last batch fewer); every bound column
// takes the same count, or the fetch fails.
TEST_F(CtlibTest, ArrayBindsReadSeveralRowsPerFetch) {
    // t now holds five rows, and id 3 has a NULL name.
    language("insert into t values (3, NULL); insert into t values (4, 'four'); insert into t values (5, 'five')");
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("select id, name from t order by id"), CS_NULLTERM,
                         CS_UNUSED),
              CS_SUCCEED);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    CS_INT type = 0;
    ASSERT_EQ(ct_results(cmd, &type), CS_SUCCEED);
    ASSERT_EQ(type, CS_ROW_RESULT);
    // With 2 rows per fetch, the five rows arrive in batches of 2, 2 and 1.
    constexpr CS_INT kRows = 2, kWidth = 8;
    CS_INT ids[kRows] = {}, idLengths[kRows] = {}, nameLengths[kRows] = {};
    char names[kRows][kWidth] = {};
    CS_SMALLINT idNulls[kRows] = {}, nameNulls[kRows] = {};
    CS_DATAFMT idFmt{};
    idFmt.datatype = CS_INT_TYPE, idFmt.maxlength = sizeof(CS_INT), idFmt.count = kRows;
    CS_DATAFMT nameFmt{};
    // CS_FMT_UNUSED leaves names unterminated, so each string is built from its nameLengths entry;
    // 8 bytes hold "four" and "five".
    nameFmt.datatype = CS_CHAR_TYPE, nameFmt.maxlength = kWidth, nameFmt.format = CS_FMT_UNUSED, nameFmt.count = kRows;
    ASSERT_EQ(ct_bind(cmd, 1, &idFmt, ids, idLengths, idNulls), CS_SUCCEED);
    ASSERT_EQ(ct_bind(cmd, 2, &nameFmt, names, nameLengths, nameNulls), CS_SUCCEED);
    std::vector<std::string> rows;
    std::vector<CS_INT> batches;
    CS_INT read = 0;
    // The server's ct_fetch count is read before the loop; the difference must be 4, three batches
    // plus the call that finds the end.
    int fetches = server->callCount("ct_fetch");
    // read receives the rows filled in this batch. Only indexes below it are read, because entries
    // past it still hold the previous batch.
    while (ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read) == CS_SUCCEED) {
        batches.push_back(read);
        for (CS_INT r = 0; r < read; ++r)
            rows.push_back(std::to_string(ids[r]) + "=" +
                           (nameNulls[r] == -1 ? "NULL" : std::string(names[r], static_cast<std::size_t>(nameLengths[r]))));
    }
    EXPECT_EQ(batches, (std::vector<CS_INT>{2, 2, 1}));
    EXPECT_EQ(rows, (std::vector<std::string>{"1=one", "2=two", "3=NULL", "4=four", "5=five"}));
    EXPECT_EQ(server->callCount("ct_fetch") - fetches, 4) << "three batches and the end";
    // The remaining results are drained so the command can take the next ct_command.
    while (ct_results(cmd, &type) == CS_SUCCEED) {
    }
    // counts that differ
    ASSERT_EQ(ct_command(cmd, CS_LANG_CMD, const_cast<char*>("select id, name from t"), CS_NULLTERM, CS_UNUSED),
              CS_SUCCEED);
    ASSERT_EQ(ct_send(cmd), CS_SUCCEED);
    ASSERT_EQ(ct_results(cmd, &type), CS_SUCCEED);
    // id stays bound with count 2 but name now uses count 1, so the first ct_fetch fails.
    nameFmt.count = 1;
    ASSERT_EQ(ct_bind(cmd, 1, &idFmt, ids, idLengths, idNulls), CS_SUCCEED);
    ASSERT_EQ(ct_bind(cmd, 2, &nameFmt, names, nameLengths, nameNulls), CS_SUCCEED);
    EXPECT_EQ(ct_fetch(cmd, CS_UNUSED, CS_UNUSED, CS_UNUSED, &read), CS_FAIL);
    // Discards the unread rows left by the failed fetch.
    ct_cancel(nullptr, cmd, CS_CANCEL_ALL);
}

}  // namespace

namespace {

// The login record names the protocol: 5.0 unless CS_TDS_VERSION says 4.2 (DB-Library's) before ct_connect. To a
// 5.0 client the server lists sysname's row of sp_datatype_info under the name varchar and varchar's under
// sysname (each with its own length and local name); a 4.2 client reads both under their own names.
TEST_F(CtlibTest, TheLoginsProtocolDecidesHowSysnameAndVarcharAreListed) {
    const char* query = "exec sp_datatype_info 12";
    // "type_name precision local_type_name" of each row: the row result's columns 1, 3 and 13
    auto typeRows = [&](CS_COMMAND* c) {
        std::vector<std::string> rows;
        EXPECT_EQ(ct_command(c, CS_LANG_CMD, const_cast<char*>(query), CS_NULLTERM, CS_UNUSED), CS_SUCCEED);
        EXPECT_EQ(ct_send(c), CS_SUCCEED);
        CS_INT type = 0;
        while (ct_results(c, &type) == CS_SUCCEED) {
            if (type != CS_ROW_RESULT) continue;
            char v[3][64] = {};
            CS_SMALLINT nulls[3] = {};
            const CS_INT items[3] = {1, 3, 13};
            for (int k = 0; k < 3; ++k) {
                CS_DATAFMT fmt{};
                fmt.datatype = CS_CHAR_TYPE, fmt.maxlength = 64, fmt.format = CS_FMT_NULLTERM, fmt.count = 1;
                ct_bind(c, items[k], &fmt, v[k], nullptr, &nulls[k]);
            }
            while (ct_fetch(c, CS_UNUSED, CS_UNUSED, CS_UNUSED, nullptr) == CS_SUCCEED)
                rows.push_back(std::string(v[0]) + " " + v[1] + " " + v[2]);
        }
        return rows;
    };
    CS_INT version = 0;
    ASSERT_EQ(ct_con_props(con, CS_GET, CS_TDS_VERSION, &version, CS_UNUSED, nullptr), CS_SUCCEED);
    // A connection with no version set logs in with 5.0.
    EXPECT_EQ(version, CS_TDS_50);
    // Under 5.0 the row named sysname has length 255 and local name varchar, and the row named
    // varchar has length 30 and local name sysname.
    EXPECT_EQ(typeRows(cmd), (std::vector<std::string>{"sysname 255 varchar", "varchar 30 sysname"}));
    CS_INT older = CS_TDS_42;
    // The connection has already sent its login, so changing the version now fails.
    EXPECT_EQ(ct_con_props(con, CS_SET, CS_TDS_VERSION, &older, CS_UNUSED, nullptr), CS_FAIL)
        << "the login record is sent: too late";

    CS_CONNECTION* second = nullptr;
    ASSERT_EQ(ct_con_alloc(ctx, &second), CS_SUCCEED);
    CS_INT unknown = 46;
    // An unsupported version value is refused even before connecting.
    EXPECT_EQ(ct_con_props(second, CS_SET, CS_TDS_VERSION, &unknown, CS_UNUSED, nullptr), CS_FAIL);
    // Setting 4.2 on a connection that has not logged in yet succeeds.
    ASSERT_EQ(ct_con_props(second, CS_SET, CS_TDS_VERSION, &older, CS_UNUSED, nullptr), CS_SUCCEED);
    ct_con_props(second, CS_SET, CS_USERNAME, const_cast<char*>("pubs"), CS_NULLTERM, nullptr);
    ct_con_props(second, CS_SET, CS_PASSWORD, const_cast<char*>("secret"), CS_NULLTERM, nullptr);
    ASSERT_EQ(ct_connect(second, dir.data(), CS_NULLTERM), CS_SUCCEED);
    CS_COMMAND* c2 = nullptr;
    ASSERT_EQ(ct_cmd_alloc(second, &c2), CS_SUCCEED);
    EXPECT_EQ(typeRows(c2), (std::vector<std::string>{"sysname 30 sysname", "varchar 255 varchar"}));
    // The second command and connection are released here in reverse order, since TearDown only
    // frees the fixture's own handles.
    ct_cmd_drop(c2);
    ct_close(second, CS_UNUSED);
    ct_con_drop(second);
}

}  // namespace
