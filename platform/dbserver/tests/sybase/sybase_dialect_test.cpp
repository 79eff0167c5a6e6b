// The Sybase dialect: statements rewritten for the engine and run on a scratch data folder (functions, @@
// variables, qualifiers, CONVERT, binary literals, refused statements), the client front's commands, the
// catalog procedures, datetime texts, and the server's message numbers.
#include <dbserver/sybase.h>

#include "../dialect_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace syb = dbserver::sybase;

namespace {

// Opens a Sybase-dialect server with the users pubs and other, then fills authors with two rows:
// Ada, born 1815 with a pay of 12.5, and Grace, born 1906-12-09 at 13:30 with no pay. Most
// expectations below count on exactly these two rows and their order by id.
class SybaseFixture : public DialectFixture {
protected:
    void SetUp() override {
        Open("sybase", {{"pubs", "secret", false}, {"other", "other", false}});
        // A failed ASSERT inside Open returns only from Open. Stopping here keeps the inserts
        // below from running against a server that never opened.
        if (HasFatalFailure()) return;
        run("create table authors (id int primary key, name varchar(40) not null, born datetime null, "
            "pay money null)");
        run("insert into authors values (1, 'Ada', '1815-12-10 00:00:00.000', 12.5)");
        run("insert into authors values (2, 'Grace', '1906-12-09 13:30:00.000', null)");
    }
};

// Each case runs one Transact-SQL statement through rows(). As the expectations read, a row's
// columns are joined by "," and its rows by "|".
TEST_F(SybaseFixture, TransactSqlRunsOnTheEngine) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    // Worked values. Thirty days after 1906-12-09 is 22 days to December 31 plus 8 more, so
    // 1907-01-08. A month after 1998-01-31 clamps to February 28, since 1998 has no February 29.
    // The literal 0x0a0B0 has five hex digits of mixed case yet counts three bytes. In the last
    // case, the "?" sits inside a comment and is no parameter marker.
    const Case cases[] = {
        {"select isnull(pay, 0) from authors order by id", "12.5|0"},
        {"select datalength(name), char_length(name), substring(name, 2, 2) from authors where id = 2", "5,5,ra"},
        {"select datepart(yy, born), datepart(hh, born), datename(month, born) from authors where id = 2",
         "1906,13,December"},
        {"select dateadd(dd, 30, born) from authors where id = 2", "1907-01-08 13:30:00.000"},
        {"select dateadd(mm, 1, '1998-01-31')", "1998-02-28 00:00:00.000"},
        {"select datediff(day, '1998-06-29', '1998-07-02')", "3"},
        {"select datename(weekday, '1998-06-29')", "Monday"},
        {"select convert(int, '12') + 1, convert(varchar(10), 5), convert(datetime, 'Jun 29 1998 12:30PM')",
         "13,5,1998-06-29 12:30:00.000"},
        {"select name from dbo.authors where id = 1", "Ada"},
        {"select name from pubs..authors where id = 1", "Ada"},
        {"select name from pubs.dbo.authors where id = 1", "Ada"},
        {"select db_name(), user_name(), suser_name()", "pubs,pubs,pubs"},
        {"select @@trancount, @@textsize", "0,2147483647"},
        {"select length(0x0a0B0)", "3"},
        {"select 1 where 2 !< 1 and 1 !> 2", "1"},
        {"select 'it''s' -- a comment ?\n", "it's"},
    };
    // Streaming the statement names the failing case among the sixteen.
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
    // Only this part of @@version is pinned, so any text around it may change.
    EXPECT_NE(rows("select @@version").find("SQL Server/11.0.3/"), std::string::npos);
}

// "+" joins when a side is character (literals or the name column) and adds when both sides are
// numbers. REPLICATE repeats a text a given number of times.
TEST_F(SybaseFixture, PlusJoinsCharacterValuesAndReplicateRepeats) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    // A count of 0 gives an empty text, while a negative count or a NULL text gives NULL. The last
    // case asks for 300000000 characters and gets 16384, so the result is capped.
    const Case cases[] = {
        {"select 'a'+'b'", "ab"},
        {"select 'a' + name + '!' from authors where id = 1", "aAda!"},
        {"select name + ' ' + name from authors where id = 2", "Grace Grace"},
        {"select 'x' + 'y' + name + name from authors where id = 1", "xyAdaAda"},
        {"select 'it''s' + '+'", "it's+"},
        {"select id + 1, 2 + 3 from authors where id = 1", "2,5"},
        {"select replicate('ab', 3), replicate(name, 2) from authors where id = 1", "ababab,AdaAda"},
        {"select replicate('ab', 0), replicate('ab', -1), replicate(null, 2)", ",NULL,NULL"},
        {"select length(replicate('abc', 100000000))", "16384"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
}

TEST_F(SybaseFixture, NamedParametersBind) {
    // The statement names its parameter @id, but parameterIndex takes the name without the "@" and
    // gives the 1-based position used by bind.
    auto c = session->prepare("select name from authors where id = @id");
    int index = c->parameterIndex("id");
    ASSERT_EQ(index, 1);
    dbserver::ServerError err;
    ASSERT_TRUE(c->bind(index, dbserver::Value::ofInt(2), err)) << err.text;
    ASSERT_TRUE(c->execute(err)) << err.text;
    ASSERT_TRUE(c->fetch(err));
    EXPECT_EQ(c->column(0).asText(), "Grace");
}

// Each failing statement must come back as "ERR" plus the Sybase number the server reports for it.
// This covers an unknown table and column, a duplicate key, a missing NOT NULL value, an existing
// table, bad syntax, an open quote, an unknown procedure, statements of the engine's own language
// the dialect refuses, and an unknown datepart.
TEST_F(SybaseFixture, ServerMessagesCarrySybaseNumbers) {
    struct Case {
        const char* sql;
        int code;
    };
    const Case cases[] = {
        {"select * from nosuch", 208},
        {"select nosuch from authors", 207},
        {"insert into authors values (1, 'dup', null, null)", 2601},
        {"insert into authors (id) values (3)", 515},
        {"create table authors (x int)", 2714},
        {"selec 1", 102},
        {"select 'open", 105},
        {"exec sp_nosuch", 2812},
        {"pragma table_info(authors)", 7713},
        {"attach database '/tmp/x' as x", 7713},
        {"begin select 1 end", 7713},
        {"select datepart(fortnight, born) from authors", 102},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), "ERR " + std::to_string(c.code)) << c.sql;
    // messageText puts its argument, here "t", into the message's text at the front.
    EXPECT_EQ(syb::messageText(208, "t"), "t not found. Specify owner.objectname or use sp_help to check whether "
                                          "the object exists (sp_help may produce lots of output).");
    // 4002 is the logon failure number of the next test; its severity is looked up without any
    // statement running.
    EXPECT_EQ(syb::messageSeverity(4002), 14);
}

// A wrong password yields no session, and the error carries both the number and the exact text a
// client would show.
TEST_F(SybaseFixture, LogonFailureIs4002) {
    dbserver::ServerError err;
    EXPECT_FALSE(server->logon("pubs", "wrong", err));
    EXPECT_EQ(err.code, 4002);
    EXPECT_EQ(err.text, "Login failed.");
}

// classify and isProcedureCall read only the text, so this test needs no server or fixture.
TEST(SybaseCommands, ClientFrontCommands) {
    struct Case {
        const char* sql;
        syb::Command command;
        const char* argument;
    };
    // A transaction's name (t1) is never handed back as the argument; only USE gives one, and a
    // double-quoted name comes back without its quotes. A USE with another statement after it, a
    // BEGIN block and a keyword inside a string are all no command.
    const Case cases[] = {
        {"BEGIN TRANSACTION", syb::Command::begin, ""},
        {"begin tran t1", syb::Command::begin, ""},
        {"commit", syb::Command::commit, ""},
        {"COMMIT TRANSACTION", syb::Command::commit, ""},
        {"commit work;", syb::Command::commit, ""},
        {"rollback tran t1", syb::Command::rollback, ""},
        {"use pubs", syb::Command::use, "pubs"},
        {"use \"odd name\"", syb::Command::use, "odd name"},
        {"use pubs select 1", syb::Command::none, ""},
        {"begin select 1 end", syb::Command::none, ""},
        {"select 'commit'", syb::Command::none, ""},
        // what the first word alone does not tell: blanks and comments before it, a word that only starts alike
        {"\n\t commit", syb::Command::commit, ""},
        {"/* done */ commit tran", syb::Command::commit, ""},
        {"-- switch\nuse pubs", syb::Command::use, "pubs"},
        {"committed", syb::Command::none, ""},
        {"insert t values (1) commit", syb::Command::none, ""},
    };
    for (const Case& c : cases) {
        std::string arg;
        EXPECT_EQ(syb::classify(c.sql, &arg), c.command) << c.sql;
        // The argument is compared even for Command::none, so classify must leave it empty when
        // nothing matches.
        EXPECT_EQ(arg, c.argument) << c.sql;
    }
    std::string name;
    // The return-status variable "@s =" and the owner and database qualifiers are read past, so
    // only the procedure's own name comes back.
    EXPECT_TRUE(syb::isProcedureCall("exec @s = pubs.dbo.sp_help 'x'", &name));
    EXPECT_EQ(name, "sp_help");
    EXPECT_FALSE(syb::isProcedureCall("select 1"));
    EXPECT_TRUE(syb::isProcedureCall("\n  execute sp_who", &name));
    EXPECT_EQ(name, "sp_who");
    EXPECT_TRUE(syb::isProcedureCall("/* who */ exec sp_help", &name));
    EXPECT_EQ(name, "sp_help");
    // A word that only starts like EXEC is no call, and neither is an EXEC that is not the
    // statement's first word.
    EXPECT_FALSE(syb::isProcedureCall("executes sp_who"));
    EXPECT_FALSE(syb::isProcedureCall("insert t exec sp_who"));
}

TEST_F(SybaseFixture, UseSwitchesAmongTheSessionsDatabases) {
    dbserver::ServerError err;
    // A fresh session starts in the database named after its user.
    EXPECT_EQ(syb::currentDatabase(*session), "pubs");
    // Another user's database is entered only once the user is a user there: it holds a privilege in it.
    EXPECT_FALSE(syb::useDatabase(*session, "other", err));
    // The refused switch leaves the session where it was, as the next line checks.
    EXPECT_EQ(err.code, 916);
    EXPECT_EQ(syb::currentDatabase(*session), "pubs");
    auto owner = server->logon("other", "other", err);
    ASSERT_TRUE(owner) << err.text;
    ASSERT_TRUE(owner->run("create table notes (id int)", err, true)) << err.text;
    // A single grant to pubs on a table in other's database is what makes the next switch succeed.
    ASSERT_TRUE(owner->run("grant select on notes to pubs", err, true)) << err.text;
    ASSERT_TRUE(syb::useDatabase(*session, "other", err)) << err.text;
    EXPECT_EQ(rows("select db_name()"), "other");
    // An unknown database fails with its own number, and the session stays in other, as db_name()
    // shows.
    EXPECT_FALSE(syb::useDatabase(*session, "nosuch", err));
    EXPECT_EQ(err.code, 911);
    EXPECT_EQ(rows("select db_name()"), "other");
    // Switching back to the session's own database needs no privilege.
    ASSERT_TRUE(syb::useDatabase(*session, "pubs", err));
    EXPECT_EQ(syb::currentDatabase(*session), "pubs");
}

TEST_F(SybaseFixture, CatalogProcedures) {
    struct Case {
        const char* sql;
        const char* expected;
    };
    // @table_type is one double-quoted text holding single-quoted type names: VIEW alone finds
    // nothing, and TABLE,VIEW finds authors. A name full of quotes is only a pattern that matches
    // nothing. An empty name, owner "%" and empty qualifier give the owner list; a "%" name or the
    // owner dbo with empty name and qualifier give no rows.
    const Case cases[] = {
        {"exec sp_tables 'auth%'", "pubs,dbo,authors,TABLE,NULL"},
        {"exec sp_tables @table_name = 'authors', @table_type = \"'VIEW'\"", ""},
        {"exec sp_tables @table_name = 'authors', @table_type = \"'TABLE','VIEW'\"", "pubs,dbo,authors,TABLE,NULL"},
        {"exec sp_tables @table_name = 'x'' or ''1''=''1'", ""},
        // the owner list: each owner once, qualifier, name and type NULL; other patterns list tables as before
        {"exec sp_tables '', '%', ''", "NULL,dbo,NULL,NULL,NULL"},
        {"exec sp_tables @table_name = '', @table_owner = '%', @table_qualifier = ''", "NULL,dbo,NULL,NULL,NULL"},
        {"exec sp_tables '', 'dbo', ''", ""},
        {"exec sp_tables '%', '%', '' ", ""},
        {"exec sp_tables 'authors', '%'", "pubs,dbo,authors,TABLE,NULL"},
        {"exec sp_columns @table_name = 'authors', @column_name = 'born'",
         "pubs,dbo,authors,born,11,datetime,23,16,3,NULL,1,NULL,NULL,11,NULL,NULL,3,YES"},
        {"exec sp_pkeys authors", "pubs,dbo,authors,id,1,authors_pk"},
        {"exec sp_server_info 16", "16,IDENTIFIER_CASE,MIXED"},
        {"exec Sp_SeRvEr_InFo 500", "500,SYS_SPROC_VERSION,11.0.3"},
        {"exec sp_databases", "other,2048,NULL|pubs,2048,NULL"},
        {"exec sp_datatype_info 11",
         "datetime,11,23,',',NULL,1,0,3,NULL,0,0,datetime,3,3|smalldatetime,11,16,',',NULL,1,0,3,NULL,0,0,"
         "smalldatetime,0,0"},
        {"exec sp_special_columns authors", "2,id,4,int,10,4,0,1"},
        {"exec sp_stored_procedures", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
    // a bound argument is a value, never SQL
    auto c = session->prepare("exec sp_tables ?, @table_owner = ?");
    dbserver::ServerError err;
    ASSERT_TRUE(c->bind(1, dbserver::Value::ofText("auth%"), err)) << err.text;
    ASSERT_TRUE(c->bind(2, dbserver::Value::ofText("dbo"), err)) << err.text;
    ASSERT_TRUE(c->execute(err)) << err.text;
    ASSERT_TRUE(c->fetch(err));
    // Column 2 of sp_tables' result is the table name, as the catalog rows above show.
    EXPECT_EQ(c->column(2).asText(), "authors");
    // A positional argument after a named one is a syntax error.
    EXPECT_EQ(rows("exec sp_tables @nosuch_arg = 1 2"), "ERR 102");
    // a case-sensitive server knows its system procedures only by their own names
    ASSERT_TRUE(server->setSetting("case_sensitive", "1", err)) << err.text;
    EXPECT_EQ(rows("exec Sp_SeRvEr_InFo 500"), "ERR 2812");
    EXPECT_EQ(rows("exec sp_server_info 500"), "500,SYS_SPROC_VERSION,11.0.3");
}

// A gateway's sp_special_columns: the identifier type as an integer (2 a row version), then the scope and the
// nullable flag unnamed; the letters of the server's own procedure are refused (257). Its catalog pads owner and
// table names.
TEST_F(SybaseFixture, CatalogProceduresAsAGateway) {
    dbserver::ServerError err;
    ASSERT_TRUE(server->setSetting("gateway", "1", err)) << err.text;
    // @col_type 1 with the unnamed scope 2 and nullable 1 gives the id column, and an explicit
    // NULL owner changes nothing. Type 2 gives no rows; the letter 'R' and type 3 are refused.
    const std::pair<const char*, const char*> cases[] = {
        {"exec sp_special_columns @table_name = 'authors', @col_type = 1, 2, 1", "2,id,4,int,10,4,0,1"},
        {"exec sp_special_columns @table_name = 'authors', @table_owner = NULL, @col_type = 1, 2, 1",
         "2,id,4,int,10,4,0,1"},
        {"exec sp_special_columns @table_name = 'authors', @col_type = 2, 2, 1", ""},
        {"exec sp_special_columns @table_name = 'authors', @col_type = 'R'", "ERR 257"},
        {"exec sp_special_columns @table_name = 'authors', @col_type = 3, 2, 1", "ERR 257"},
    };
    for (const auto& [sql, expected] : cases) EXPECT_EQ(rows(sql), expected) << sql;
    // its catalog keeps owner and table names padded to 18 characters
    const std::string owner = "dbo" + std::string(15, ' '), table = "authors" + std::string(11, ' ');
    EXPECT_EQ(rows("exec sp_tables 'authors'"), "pubs," + owner + "," + table + ",TABLE,NULL");
    EXPECT_EQ(rows("exec sp_tables '', '%', ''"), "NULL," + owner + ",NULL,NULL,NULL");
    // 43 is "pubs," (5) plus the padded owner (18) plus "," (1) plus the padded table (18) plus
    // "," (1). Only the prefix of sp_statistics' first row is compared.
    EXPECT_EQ(rows("exec sp_statistics 'authors'").substr(0, 43), "pubs," + owner + "," + table + ",");
    // An empty setting turns the gateway behaviour off: names are unpadded again, and 'R' is
    // accepted and gives the id column.
    ASSERT_TRUE(server->setSetting("gateway", "", err)) << err.text;
    EXPECT_EQ(rows("exec sp_tables 'authors'"), "pubs,dbo,authors,TABLE,NULL");
    EXPECT_EQ(rows("exec sp_special_columns @table_name = 'authors', @col_type = 'R'"), "2,id,4,int,10,4,0,1");
}

// A procedure with an input, an OUTPUT parameter with a default, two result sets, DML and a return status.
class SybaseProcedureFixture : public SybaseFixture {
protected:
    void SetUp() override {
        SybaseFixture::SetUp();
        if (HasFatalFailure()) return;
        // pay_raise counts authors with a pay, adds @amount (default 1) to each from @id up, and
        // recounts into @total and @who. It then returns the rows from @id up, and a 'more' set
        // with status 7 when the count grew, otherwise a 'same' set with status 3.
        run("create procedure pay_raise @id int, @amount money = 1, @total int = null output, @who varchar(40) out "
            "as\n"
            "declare @before int\n"
            "select @before = count(*) from authors where pay is not null\n"
            "update authors set pay = isnull(pay, 0) + @amount where id >= @id\n"
            "select @total = count(*), @who = max(name) from authors where pay is not null\n"
            "select id, name from authors where id >= @id order by id\n"
            "if @total > @before begin select 'more' as what; return 7 end\n"
            "else select 'same' as what\n"
            "return 3");
    }
    // Runs a call on the fixture's session with the given bound arguments and hands back whatever
    // it gathered, even on failure, so callers can still inspect its messages.
    syb::ProcedureRun call(const std::string& sql, const std::vector<syb::ProcedureArgument>& bound,
                           dbserver::ServerError& err) {
        syb::ProcedureRun r;
        // runProcedure returns false with no error when the text is no call to a user procedure.
        // Such a text is flagged here, while a call that failed with an error is left to the
        // caller to check.
        EXPECT_TRUE(syb::runProcedure(*session, sql, bound, r, err) || err) << sql << ": not taken as a call";
        return r;
    }
    // Joins a result set's rows as rows() does: "," between values, "|" between rows, NULL spelled
    // out. A set with no rows gives "".
    static std::string text(const syb::ProcedureRun::ResultSet& r) {
        std::string out;
        for (const auto& row : r.rows) {
            if (!out.empty()) out += "|";
            for (std::size_t k = 0; k < row.size(); ++k)
                out += (k ? "," : "") + (row[k].isNull() ? std::string("NULL") : row[k].asText());
        }
        return out;
    }
};

TEST_F(SybaseProcedureFixture, RunsTheBodyWithResultSetsOutputsAndStatus) {
    dbserver::ServerError err;
    // The markers bind in text order, so the NULL goes to @who and the 99 to @total. Trace:
    // @before is 1 (Ada only); Grace's NULL pay becomes 0 + 1; @total is then 2 and max(name) is
    // Grace. Since 2 > 1, the body takes the 'more' branch.
    syb::ProcedureRun r = call("exec pay_raise 2, @who = ? output, @total = ? output",
                               {{"", dbserver::Value::ofNull(), true}, {"", dbserver::Value::ofInt(99), true}}, err);
    ASSERT_FALSE(err) << err.text;
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(r.results[0].columns, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(text(r.results[0]), "2,Grace");
    EXPECT_EQ(text(r.results[1]), "more");
    EXPECT_EQ(r.status, 7);  // the RETURN inside the IF's block ends the procedure
    // The call names @who before @total, yet outputs follow the procedure's declaration order.
    ASSERT_EQ(r.outputs.size(), 2u);  // in the order of the declaration
    EXPECT_EQ(r.outputs[0].first, "total");
    EXPECT_EQ(r.outputs[0].second.kind, dbserver::Value::integer);
    // The 99 bound to @total is overwritten by the body's count, and the value comes back as an
    // integer kind.
    EXPECT_EQ(r.outputs[0].second.i, 2);
    EXPECT_EQ(r.outputs[1].first, "who");
    EXPECT_EQ(r.outputs[1].second.asText(), "Grace");
    EXPECT_EQ(rows("select pay from authors order by id"), "12.5|1");  // the default amount was added

    // the ELSE branch, a positional call, a bound value that is no output, and a second run of the same body
    r = call("execute pay_raise @id = 3, @who = 'x'", {}, err);
    ASSERT_FALSE(err) << err.text;
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(text(r.results[0]), "");
    EXPECT_EQ(text(r.results[1]), "same");
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.outputs.empty());  // nothing was asked back

    // an RPC: the arguments come bound by name
    syb::ProcedureRun rpc;
    // Arguments come by name in any order, and "2" as text serves the money parameter. Every
    // author from id 1 gains 2: 12.5 becomes 14.5 and Grace's 1 becomes 3. Only @who is marked as
    // output.
    ASSERT_TRUE(syb::runProcedure(*session, "exec pay_raise",
                                  {{"amount", dbserver::Value::ofText("2"), false},
                                   {"id", dbserver::Value::ofInt(1), false},
                                   {"who", dbserver::Value::ofNull(), true}},
                                  rpc, err))
        << err.text;
    EXPECT_EQ(rows("select pay from authors order by id"), "14.5|3");
    ASSERT_EQ(rpc.outputs.size(), 1u);
    EXPECT_EQ(rpc.outputs[0].second.asText(), "Grace");
}

TEST_F(SybaseProcedureFixture, CallErrorsAndWhatIsNoProcedure) {
    struct Case {
        const char* sql;
        int code;
    };
    // pay_raise declares four parameters, so five positional arguments are too many.
    const Case cases[] = {
        {"exec pay_raise", 201},                        // @id has no default
        {"exec pay_raise 1, 2, 3, 'x', 5", 8009},       // one argument too many
        {"exec pay_raise @nosuch = 1", 8004},
        {"exec pay_raise 1, @who = ?", 201},             // a marker with nothing bound
    };
    for (const Case& c : cases) {
        dbserver::ServerError err;
        syb::ProcedureRun r;
        EXPECT_FALSE(syb::runProcedure(*session, c.sql, {}, r, err)) << c.sql;
        EXPECT_EQ(err.code, c.code) << c.sql << ": " << err.text;
    }
    dbserver::ServerError err;
    syb::ProcedureRun r;
    // runProcedure declines system procedures and statements that are not calls, both without an
    // error; the caller must run those another way.
    EXPECT_FALSE(syb::runProcedure(*session, "exec sp_tables", {}, r, err));  // a system procedure: the caller's
    EXPECT_FALSE(err);
    EXPECT_FALSE(syb::runProcedure(*session, "select 1", {}, r, err));
    EXPECT_FALSE(err);
    // a failing statement of the body stops it with its error
    run("create proc broken as select 1 as one select * from nosuch");
    EXPECT_FALSE(syb::runProcedure(*session, "exec broken", {}, r, err));
    EXPECT_EQ(err.code, 208);
}

TEST_F(SybaseProcedureFixture, MessagesAndNestedCallsJoinTheRun) {
    // inner_one prints, looks up the author, returns the id as a result set, and for a missing
    // author raises 17001 and returns -5.
    run("create procedure inner_one @id int, @name varchar(40) output as\n"
        "print 'looking for %1!', @id\n"
        "select @name = name from authors where id = @id\n"
        "select id from authors where id = @id\n"
        "if @name is null begin raiserror 17001 'no author %1!', @id return -5 end\n"
        "return 1");
    // outer_one gathers its own set, the inner procedure's set, a catalog procedure's set and its
    // final set into one run. Its RAISERROR uses the printf-like form with @who and the inner
    // status.
    run("create procedure outer_one @id int as\n"
        "declare @who varchar(40), @rc int\n"
        "select 'before' as step\n"
        "exec @rc = inner_one @id, @name = @who output\n"
        "raiserror ('got %s, status %d', 10, 2, @who, @rc)\n"
        "exec sp_pkeys authors\n"
        "select @rc as rc, @who as who");
    dbserver::ServerError err;
    // Four result sets come back: 'before', the inner procedure's id, sp_pkeys' row, and @rc 1
    // with @who Grace.
    syb::ProcedureRun r = call("exec outer_one 2", {}, err);
    ASSERT_FALSE(err) << err.text;
    ASSERT_EQ(r.results.size(), 4u);
    EXPECT_EQ(text(r.results[0]), "before");
    EXPECT_EQ(text(r.results[1]), "2");  // the inner procedure's result set
    EXPECT_EQ(text(r.results[2]), "pubs,dbo,authors,id,1,authors_pk");
    EXPECT_EQ(text(r.results[3]), "1,Grace");
    ASSERT_EQ(r.messages.size(), 2u);
    // afterResults counts the result sets already produced when a message was sent. The PRINT
    // follows 'before' (1), and the outer RAISERROR follows the inner id set (2).
    EXPECT_EQ(r.messages[0].afterResults, 1u);
    EXPECT_EQ(r.messages[0].message.text, "looking for 2");
    EXPECT_EQ(r.messages[0].message.procedure, "inner_one");
    EXPECT_EQ(r.messages[1].afterResults, 2u);
    // The text form of RAISERROR, with no number given, is reported as message 50000.
    EXPECT_EQ(r.messages[1].message.number, 50000);
    EXPECT_EQ(r.messages[1].message.severity, 10);
    EXPECT_EQ(r.messages[1].message.text, "got Grace, status 1");
    EXPECT_EQ(r.messages[1].message.procedure, "outer_one");
    EXPECT_FALSE(r.raisedError());
    EXPECT_EQ(r.status, 0);

    // a RAISERROR of severity 16 does not stop the procedure, but the run reports it
    r = call("exec outer_one 9", {}, err);
    ASSERT_FALSE(err) << err.text;
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[1].message.number, 17001);
    EXPECT_EQ(r.messages[1].message.severity, 16);
    EXPECT_EQ(r.messages[1].message.text, "no author 9");
    EXPECT_EQ(r.messages[2].message.text, "got (null), status -5");
    EXPECT_TRUE(r.raisedError());

    // an unknown procedure is 2812, inside a body as outside; messages sent before a failure are kept
    run("create procedure calls_nothing as print 'first' exec no_such_proc 1");
    r = call("exec calls_nothing", {}, err);
    EXPECT_EQ(err.code, 2812);
    EXPECT_EQ(err.text, "Stored procedure 'no_such_proc' not found. Specify owner.objectname or use sp_help to check "
                        "whether the object exists (sp_help may produce lots of output).");
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].message.text, "first");
    EXPECT_EQ(rows("exec no_such_proc"), "ERR 2812");

    // a procedure that calls itself stops at the nesting limit
    run("create procedure again @n int as select @n = @n + 1 exec again @n");
    r = call("exec again 0", {}, err);
    EXPECT_EQ(err.code, 217);
    // a variable no DECLARE made
    run("create procedure undeclared as exec inner_one 1, @name = @nosuch output");
    r = call("exec undeclared", {}, err);
    EXPECT_EQ(err.code, 137);
}

TEST_F(SybaseProcedureFixture, RowcountVariableCountsTheLastStatementsRows) {
    // Trace: selecting all authors counts 2 into @a; the update matching no id over 100 counts 0
    // into @b. The single-row select makes the IF set @c to 1; the update of both rows counts 2
    // into @d. Assignment SELECTs and SET produce no result set, so only three sets come back.
    run("create procedure counted as\n"
        "declare @a int, @b int, @c int, @d int\n"
        "select id from authors\n"
        "select @a = @@rowcount\n"
        "update authors set pay = pay where id > 100\n"
        "select @b = @@rowcount\n"
        "select id from authors where id = 1\n"
        "if @@rowcount = 1 select @c = 1 else select @c = 0\n"
        "update authors set name = name\n"
        "set @d = @@rowcount\n"
        "select @a, @b, @c, @d");
    dbserver::ServerError err;
    syb::ProcedureRun r = call("exec counted", {}, err);
    ASSERT_FALSE(err) << err.text;
    ASSERT_EQ(r.results.size(), 3u);
    EXPECT_EQ(text(r.results[2]), "2,0,1,2");
    // outside a client front's report, the engine's count of the last change
    run("update authors set name = name where id = 1");
    EXPECT_EQ(rows("select @@rowcount"), "1");
}

TEST_F(SybaseProcedureFixture, RowcountAndTextsizeHoldInsideABody) {
    // The first SELECT runs under ROWCOUNT 1 and the second after it is cleared, so they give "1"
    // and "1|2".
    run("create procedure two_rows as set rowcount 1 select id from authors order by id set rowcount 0 "
        "select id from authors order by id");
    dbserver::ServerError err;
    syb::ProcedureRun r = call("exec two_rows", {}, err);
    ASSERT_FALSE(err) << err.text;
    ASSERT_EQ(r.results.size(), 2u);
    EXPECT_EQ(text(r.results[0]), "1");
    EXPECT_EQ(text(r.results[1]), "1|2");
    run("create table notes (id int, body text)");
    run("insert into notes values (1, 'long enough')");
    run("create procedure short_note @n int as set textsize @n select body, 'long enough' as plain from notes");
    // TEXTSIZE 4 cuts the text column body to "long". The same words as a literal are not of text
    // type and come back whole.
    r = call("exec short_note 4", {}, err);
    ASSERT_FALSE(err) << err.text;
    EXPECT_EQ(text(r.results.at(0)), "long,long enough");
    EXPECT_EQ(syb::textSizeLimit(*session), 0);  // a body's SET lasts until the body ends
    run("set rowcount 5");
    // two_rows sets the limit to 1 and then 0, yet the caller's 5 is in force again after the
    // call.
    r = call("exec two_rows", {}, err);  // it sets 1 and then 0 ...
    EXPECT_EQ(syb::rowCountLimit(*session), 5);  // ... and the caller's 5 comes back
    run("set rowcount 0");
    // A negative TEXTSIZE inside the body is a syntax error that fails the whole call.
    r = call("exec short_note -1", {}, err);
    EXPECT_EQ(err.code, 102);
    // divide by zero inside a body fails the call
    run("create procedure ratio @a int, @b int as select @a / @b");
    // The division by zero is reported with its own number even inside a body.
    r = call("exec ratio 1, 0", {}, err);
    EXPECT_EQ(err.code, 3607);
}

TEST_F(SybaseProcedureFixture, DictionaryKeepsCreateAndDrop) {
    // A second CREATE of an existing name, a default with no value and DROP of an unknown
    // procedure are each refused with their own number.
    EXPECT_EQ(rows("create procedure pay_raise as select 1"), "ERR 2714");
    EXPECT_EQ(rows("create procedure bad @x int = as select 1"), "ERR 102");
    EXPECT_EQ(rows("drop procedure nosuch"), "ERR 3701");
    std::vector<syb::ProcedureParameter> params;
    // findProcedure fills the declared parameters in order: @id, @amount, @total and @who, with
    // each one's type, default and OUTPUT flag.
    ASSERT_TRUE(syb::findProcedure(*session, "pay_raise", params));
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(params[1].type, "money");
    EXPECT_TRUE(params[1].hasDefault);
    EXPECT_EQ(params[1].defaultValue.i, 1);
    EXPECT_TRUE(params[2].output);
    EXPECT_TRUE(params[3].output);
    EXPECT_EQ(params[3].type, "varchar(40)");

    // The listed name carries the suffix ";1" and the last field is 2. Both a "pay%" pattern and
    // no pattern list it, and an unknown name lists nothing.
    const char* listed = "pubs,dbo,pay_raise;1,-1,-1,-1,NULL,2";
    EXPECT_EQ(rows("exec sp_stored_procedures"), listed);
    EXPECT_EQ(rows("exec sp_stored_procedures 'pay%'"), listed);
    EXPECT_EQ(rows("exec sp_stored_procedures @sp_name = 'nosuch'"), "");
    // The return value comes first, then each parameter in declaration order. The first of the two
    // numbers after the name tells input (1), output (2) or return value (5); the last number but
    // one is the position, 0 for the return value.
    EXPECT_EQ(rows("exec sp_sproc_columns pay_raise"),
              "pubs,dbo,pay_raise;1,@RETURN_VALUE,5,4,int,10,4,0,10,1,NULL,NULL,4,NULL,NULL,0,YES|"
              "pubs,dbo,pay_raise;1,@id,1,4,int,10,4,0,10,1,NULL,NULL,4,NULL,NULL,1,YES|"
              "pubs,dbo,pay_raise;1,@amount,1,3,money,19,21,4,10,1,NULL,NULL,3,NULL,NULL,2,YES|"
              "pubs,dbo,pay_raise;1,@total,2,4,int,10,4,0,10,1,NULL,NULL,4,NULL,NULL,3,YES|"
              "pubs,dbo,pay_raise;1,@who,2,12,varchar,40,160,NULL,NULL,1,NULL,NULL,12,NULL,160,4,YES");
    // The name with ";1" and a column filter finds @who alone. 27 characters reach through
    // "pubs,dbo,pay_raise;1,@who,2", so the output kind 2 is checked too.
    EXPECT_EQ(rows("exec sp_sproc_columns 'pay_raise;1', @column_name = '@who'").substr(0, 27),
              "pubs,dbo,pay_raise;1,@who,2");
    run("drop procedure pay_raise");
    EXPECT_EQ(rows("exec sp_stored_procedures"), "");
    EXPECT_FALSE(syb::findProcedure(*session, "pay_raise", params));
}

TEST_F(SybaseFixture, PrintAndRaiserrorSendMessagesWithTheirSeverity) {
    struct Case {
        const char* sql;
        int number, severity, state;
        const char* text;
    };
    // PRINT's %1! and %2! take the arguments by position. The parenthesised RAISERROR takes
    // printf-like %s and %d, with %% giving "%". A missing argument prints "(null)", and %x prints
    // 255 as ff. A number with no text gives "Server message N.", and blanks or a comment before
    // the word are read past.
    const Case cases[] = {
        {"print 'hello'", 0, 0, 1, "hello"},
        {"PRINT 'author %1! of %2!', 2, 'pubs'", 0, 0, 1, "author 2 of pubs"},
        {"raiserror 17001 'no author %1!', 7", 17001, 16, 1, "no author 7"},
        {"raiserror 17002", 17002, 16, 1, "Server message 17002."},
        {"RAISERROR ('low %s, %d%%', 10, 3, 'fuel', 5)", 50000, 10, 3, "low fuel, 5%"},
        {"raiserror (50005, 16, 2) with log", 50005, 16, 2, "Server message 50005."},
        {"raiserror ('x %s %x', 1, 1)", 50000, 1, 1, "x (null) (null)"},
        {"raiserror ('%x', 1, 1, 255)", 50000, 1, 1, "ff"},
        {"\n  print 'after blanks'", 0, 0, 1, "after blanks"},
        {"/* first */ print 'after a comment'", 0, 0, 1, "after a comment"},
    };
    for (const Case& c : cases) {
        syb::Message m;
        dbserver::ServerError err;
        bool ran = syb::runMessage(*session, c.sql, m, err);
        ASSERT_TRUE(ran) << c.sql << ": " << err.text;
        EXPECT_EQ(m.number, c.number) << c.sql;
        EXPECT_EQ(m.severity, c.severity) << c.sql;
        EXPECT_EQ(m.state, c.state) << c.sql;
        EXPECT_EQ(m.text, c.text) << c.sql;
        EXPECT_EQ(m.procedure, "") << c.sql;
    }
    // refused: a number below the users' range, a severity only a DBA may give or none at all
    const std::pair<const char*, int> refused[] = {
        {"raiserror 16999 'x'", 2732},
        {"raiserror ('x', 19, 1)", 2754},
        {"raiserror ('x', 26, 1)", 2754},
        {"raiserror ('x', 16)", 102},
        {"print @nosuch", 137},
        {"print 'a' select 1", 102},
    };
    // Refused: a number below the users' range, severities 19 and 26 for a user who is not a DBA,
    // a missing state, an undeclared variable, and a second statement after PRINT.
    for (const auto& [sql, code] : refused) {
        syb::Message m;
        dbserver::ServerError err;
        EXPECT_FALSE(syb::runMessage(*session, sql, m, err)) << sql;
        EXPECT_EQ(err.code, code) << sql << ": " << err.text;
    }
    // statements that are no message
    syb::Message m;
    dbserver::ServerError err;
    // A SELECT whose string holds the word print is no message, so runMessage returns false and
    // sets no error.
    EXPECT_FALSE(syb::runMessage(*session, "select 'print'", m, err));
    EXPECT_FALSE(err);
    // a DBA may raise the severe ones
    ASSERT_TRUE(server->addUser("boss", "boss", true, err)) << err.text;
    auto boss = server->logon("boss", "boss", err);
    ASSERT_TRUE(boss) << err.text;
    ASSERT_TRUE(syb::runMessage(*boss, "raiserror ('down', 20, 1)", m, err)) << err.text;
    EXPECT_EQ(m.severity, 20);
}

// #name is a temporary table of the session, as the historic server kept them: it takes the checks of any table,
// no other session sees it (not even one of the same user, which may have its own of that name), and it goes with
// its session.
TEST_F(SybaseFixture, HashTablesAreTheSessionsOwn) {
    run("create table #work (id int, amount numeric(6,2) null, note varchar(5) null)");
    // amount is numeric(6,2), so 1.005 is stored as 1.01, as the select below shows.
    run("insert into #work values (1, 1.005, 'a')");
    run("insert into #work (id, note) select id + 1, 'b' from authors where id = 1");
    EXPECT_EQ(rows("select #work.id, amount, note from #work order by id"), "1,1.01,a|2,NULL,b");
    EXPECT_EQ(rows("select w.note from #work w, authors a where a.id = w.id and a.name = 'Ada'"), "a");
    // 'too long' exceeds varchar(5), and 10000 exceeds numeric(6,2), whose largest value is
    // 9999.99.
    EXPECT_EQ(rows("insert into #work values (3, 0, 'too long')"), "ERR 8152");
    EXPECT_EQ(rows("insert into #work values (3, 10000, 'x')"), "ERR 3606");
    EXPECT_EQ(rows("select count(*) from authors"), "2");  // the user's own tables are where they were

    dbserver::ServerError err;
    auto twin = server->logon("pubs", "secret", err);  // the same user, another session
    ASSERT_TRUE(twin) << err.text;
    auto other = server->logon("other", "other", err);
    ASSERT_TRUE(other) << err.text;
    // Neither the same user in another session nor another user can read or drop #work. The 208
    // text begins with the table's own name.
    for (dbserver::Session* s : {twin.get(), other.get()}) {
        auto c = s->prepare("select count(*) from #work");
        EXPECT_FALSE(c->execute(err));
        EXPECT_EQ(err.code, 208) << err.text;
        EXPECT_EQ(err.text.rfind("#work not found.", 0), 0u) << err.text;
        // err is cleared so that each check reads only the error of its own call.
        err = {};
        EXPECT_FALSE(s->run("drop table #work", err, true));
        err = {};
    }
    ASSERT_TRUE(twin->run("create table #work (id int)", err, true)) << err.text;
    ASSERT_TRUE(twin->run("insert into #work values (7)", err, true)) << err.text;
    // twin's #work of the same name holds one row, yet this session still counts its own two.
    EXPECT_EQ(rows("select count(*) from #work"), "2");
    // Dropping this session's #work leaves twin's untouched: twin still reads its 7.
    run("drop table #work");
    EXPECT_EQ(rows("select count(*) from #work"), "ERR 208");
    auto c = twin->prepare("select id from #work");
    ASSERT_TRUE(c->execute(err)) << err.text;
    ASSERT_TRUE(c->fetch(err)) << err.text;
    EXPECT_EQ(c->column(0).asText(), "7");
    c.reset();
    // The cursor is released before twin ends. A new logon of the same user then finds no #work.
    twin.reset();  // its temporary table goes with it
    auto again = server->logon("pubs", "secret", err);
    ASSERT_TRUE(again) << err.text;
    c = again->prepare("select count(*) from #work");
    EXPECT_FALSE(c->execute(err));
    EXPECT_EQ(err.code, 208);
    // ##name, a table every session would share, is not kept.
    EXPECT_EQ(rows("create table ##shared (id int)").rfind("ERR", 0), 0u);
}

// A statement nested deeper than the server reads is the server's error 191, whether the server's own limit or the
// engine's stops it.
TEST_F(SybaseFixture, NestingTooDeepIsError191) {
    // 300 nested parentheses and a chain of 1200 additions must both give 191, whichever limit
    // stops each.
    std::string deep = "select " + std::string(300, '(') + "1" + std::string(300, ')');
    EXPECT_EQ(rows(deep), "ERR 191");
    std::string chain = "select 1";
    for (int i = 0; i < 1200; ++i) chain += " + 1";
    EXPECT_EQ(rows(chain), "ERR 191");
}

TEST_F(SybaseFixture, DivideByZeroIsError3607) {
    // Row 1 holds zeros everywhere and the text '0'; row 2 holds 4, 2.5 and the text 'x'.
    run("create table parts (id int, qty int, weight float, note varchar(10))");
    run("insert into parts values (1, 0, 0.0, '0')");
    run("insert into parts values (2, 4, 2.5, 'x')");
    struct Case {
        const char* sql;
        const char* expected;
    };
    // Every divisor that comes to zero gives 3607: a literal, a column (even qualified or through
    // -, abs or CASE), an expression, or the text '0'. 'x' fails as a conversion instead. Row 2
    // gives 10/4 = 2, 10%4 = 2 and 5/2.5*2 = 4; 2*6/3+1 = 5 and 7/2 = 3 in integers, and '1/0' is
    // only a string.
    const Case cases[] = {
        {"select 10 / 0", "ERR 3607"},
        {"select 10 % 0", "ERR 3607"},
        {"select 1.5 / 0.0", "ERR 3607"},
        {"select 10 / qty from parts where id = 1", "ERR 3607"},
        {"select 10 / weight from parts where id = 1", "ERR 3607"},
        {"select 10 / (qty - 4) from parts where id = 2", "ERR 3607"},
        {"select 10 / -qty from parts where id = 1", "ERR 3607"},
        {"select 10 / abs(qty) from parts where id = 1", "ERR 3607"},
        {"select 10 / parts.qty from parts where id = 1", "ERR 3607"},
        {"select 10 / note from parts where id = 1", "ERR 3607"},
        {"select 10 / note from parts where id = 2", "ERR 245"},
        {"select 10 / case when id = 1 then 0 else 1 end from parts where id = 1", "ERR 3607"},
        {"update parts set qty = qty / 0", "ERR 3607"},
        {"select 10 / qty, 10 % qty, 5 / weight * 2 from parts where id = 2", "2,2,4"},
        {"select 10 / null, null / 0", "NULL,ERR"},  // the second divides NULL by zero: an error all the same
        {"select 2 * 6 / 3 + 1, 7 / 2, '1/0'", "5,3,1/0"},
    };
    for (const Case& c : cases) {
        std::string got = rows(c.sql);
        // "NULL,ERR" marks the case where the whole statement must fail with 3607, since NULL / 0
        // still divides by zero.
        if (std::string(c.expected) == "NULL,ERR") {
            EXPECT_EQ(got, "ERR 3607") << c.sql;
            continue;
        }
        EXPECT_EQ(got, c.expected) << c.sql;
    }
    EXPECT_EQ(rows("select qty from parts order by id"), "0|4");  // the failed update changed nothing
    // divisors nested without end are rewritten without nesting calls; the engine refuses the depth
    std::string deep = "select 1";
    // 20000 nested "/(1" groups must come back as an error of some number, not a crash; only the
    // "ERR " prefix is checked.
    for (int k = 0; k < 20000; ++k) deep += "/(1";
    deep += std::string(20000, ')');
    EXPECT_EQ(rows(deep).substr(0, 4), "ERR ");
    // Grouping is kept: 8/(4/(2/1)) is 8/(4/2) = 4, and 1 - 6/3/2 reads left to right as 1 - 1 =
    // 0.
    EXPECT_EQ(rows("select 8 / (4 / (2 / 1)), 1 - 6 / 3 / 2"), "4,0");
    // a table's definition keeps the engine's division
    run("create table ratios (a int, b int, check (a / b >= 0))");
    run("insert into ratios values (1, 0)");
    EXPECT_EQ(rows("select count(*) from ratios"), "1");
}

TEST_F(SybaseFixture, SetRowcountLimitsRowsAndTextsizeCutsLongValues) {
    run("create table n (i int, t text null, b image null)");
    // Five rows, i from 1 to 5, each with the same text and image values.
    for (int k = 1; k <= 5; ++k) run("insert into n values (" + std::to_string(k) + ", 'abcdef', 0x0102030405)");
    run("set rowcount 2");
    EXPECT_EQ(syb::rowCountLimit(*session), 2);
    EXPECT_EQ(rows("select i from n order by i desc"), "5|4");
    // The union of 2, 3, 4, 5 and 9, ordered, is cut to its first two rows.
    EXPECT_EQ(rows("select i from n where i > 1 union select 9 order by 1"), "2|3");
    // The limit holds for catalog procedures too: sp_tables returns only two system tables.
    EXPECT_EQ(rows("exec sp_tables"), "master,dbo,syscolumns,SYSTEM TABLE,NULL|master,dbo,sysobjects,SYSTEM TABLE,NULL");
    // Under the limit only two rows with i > 2 change; the later result 5|30|40 shows they were 3
    // and 4.
    run("update n set i = i * 10 where i > 2");
    EXPECT_EQ(rows("select count(*) from n where i > 10"), "2");
    run("delete from n where i < 10");  // the first two it finds: 1 and 2
    run("set rowcount 0");
    // Left: 5, untouched, and 30 and 40 from the update.
    EXPECT_EQ(rows("select i from n order by i"), "5|30|40");
    run("set rowcount 1");
    // With ROWCOUNT 1 the INSERT ... SELECT adds one row and the DELETE removes one, so the count
    // stays 3.
    run("insert into n (i) select i + 1 from n");
    run("delete from n");
    run("set rowcount 0;");
    EXPECT_EQ(rows("select count(*) from n"), "3");
    // A negative or non-numeric ROWCOUNT is a syntax error.
    EXPECT_EQ(rows("set rowcount -1"), "ERR 102");
    EXPECT_EQ(rows("set rowcount many"), "ERR 102");

    // Before any SET TEXTSIZE, @@textsize reads 2147483647.
    EXPECT_EQ(rows("select @@textsize"), "2147483647");
    run("set textsize 3");
    EXPECT_EQ(syb::textSizeLimit(*session), 3);
    EXPECT_EQ(rows("select @@textsize"), "3");
    // Only the text and image types are cut, whatever the type name's case; varchar and an empty
    // type name pass whole. A TEXTSIZE of 0 means no cut.
    EXPECT_EQ(syb::cutToTextSize(*session, "text", dbserver::Value::ofText("abcdef")).s, "abc");
    EXPECT_EQ(syb::cutToTextSize(*session, "IMAGE", dbserver::Value::ofBlob("\x01\x02\x03\x04")).s, "\x01\x02\x03");
    EXPECT_EQ(syb::cutToTextSize(*session, "varchar(10)", dbserver::Value::ofText("abcdef")).s, "abcdef");
    EXPECT_EQ(syb::cutToTextSize(*session, "", dbserver::Value::ofText("abcdef")).s, "abcdef");
    run("set textsize 0");
    EXPECT_EQ(syb::cutToTextSize(*session, "text", dbserver::Value::ofText("abcdef")).s, "abcdef");
}

TEST_F(SybaseFixture, StatisticsGiveTheTableRowAndTheServersIndexNames) {
    run("create table orders (id int primary key, code char(4) not null unique, author int references authors(id))");
    run("create index orders_author on orders (author)");
    run("insert into orders values (1, 'a', 1)");
    run("insert into orders values (2, 'b', 2)");
    run("insert into orders values (3, 'c', 2)");
    run("create table tags (id integer primary key, tag varchar(10))");
    // The first row describes the table itself, with its row count 3 in the eleventh field. Then
    // come the primary key, the UNIQUE constraint and the created index, named as the server names
    // them. The fourth field, 0 or 1, marks the last as not unique.
    EXPECT_EQ(rows("exec sp_statistics orders"),
              "pubs,dbo,orders,NULL,NULL,NULL,0,NULL,NULL,NULL,3,NULL|"
              "pubs,dbo,orders,0,pubs,orders_pk,3,1,id,A,NULL,NULL|"
              "pubs,dbo,orders,0,pubs,orders_uq2,3,1,code,A,NULL,NULL|"
              "pubs,dbo,orders,1,pubs,orders_author,3,1,author,A,NULL,NULL");
    // @is_unique 'Y' drops the non-unique orders_author.
    EXPECT_EQ(rows("exec sp_statistics @table_name = 'orders', @is_unique = 'Y'").find("orders_author"),
              std::string::npos);
    // tags has no rows, so its table row counts 0.
    EXPECT_EQ(rows("exec sp_statistics tags"),
              "pubs,dbo,tags,NULL,NULL,NULL,0,NULL,NULL,NULL,0,NULL|pubs,dbo,tags,0,pubs,tags_pk,3,1,id,A,NULL,NULL");
    // A qualifier or owner that is not the table's own gives no rows at all.
    EXPECT_EQ(rows("exec sp_statistics orders, @table_qualifier = 'other'"), "");
    EXPECT_EQ(rows("exec sp_statistics orders, @table_owner = 'someone'"), "");
    // 17 characters reach "pubs,dbo,orders,N", the start of the table row's NULL. The positional
    // owner and qualifier dbo and pubs match.
    EXPECT_EQ(rows("exec sp_statistics orders, dbo, pubs").substr(0, 17), "pubs,dbo,orders,N");

    // sp_fkeys keeps to the owner and qualifier it is given
    const char* fk = "pubs,dbo,authors,id,pubs,dbo,orders,author,1,1,1,orders_fk0,authors_pk";
    EXPECT_EQ(rows("exec sp_fkeys authors"), fk);
    EXPECT_EQ(rows("exec sp_fkeys authors, dbo, pubs"), fk);
    EXPECT_EQ(rows("exec sp_fkeys @fktable_name = 'orders', @fktable_qualifier = 'pubs'"), fk);
    EXPECT_EQ(rows("exec sp_fkeys authors, @pktable_qualifier = 'other'"), "");
    EXPECT_EQ(rows("exec sp_fkeys authors, @pktable_owner = 'guest'"), "");
    EXPECT_EQ(rows("exec sp_fkeys @fktable_name = 'orders', @fktable_owner = 'guest'"), "");
}

TEST_F(SybaseFixture, PrivilegeCatalogListsTheGrants) {
    run("grant select on authors to other");
    run("grant update (name) on authors to other");
    // The owner holds every privilege as grantable (YES). other holds SELECT not grantable (NO),
    // and the column-level UPDATE on name does not show at table level.
    const char* own = "pubs,dbo,authors,pubs,pubs,DELETE,YES|pubs,dbo,authors,pubs,pubs,INSERT,YES|"
                      "pubs,dbo,authors,pubs,pubs,REFERENCES,YES|pubs,dbo,authors,pubs,other,SELECT,NO|"
                      "pubs,dbo,authors,pubs,pubs,SELECT,YES|pubs,dbo,authors,pubs,pubs,UPDATE,YES";
    EXPECT_EQ(rows("exec sp_table_privileges authors"), own);
    EXPECT_EQ(rows("exec sp_table_privileges authors, dbo, pubs"), own);
    EXPECT_EQ(rows("exec sp_table_privileges authors, @table_qualifier = 'other'"), "");
    EXPECT_EQ(rows("exec sp_table_privileges authors, @table_owner = 'nobody'"), "");
    // For the column name, other's UPDATE appears beside its SELECT; for pay it is absent, as the
    // next check shows.
    EXPECT_EQ(rows("exec sp_column_privileges authors, @column_name = 'name'"),
              "pubs,dbo,authors,name,pubs,pubs,REFERENCES,YES|pubs,dbo,authors,name,pubs,other,SELECT,NO|"
              "pubs,dbo,authors,name,pubs,pubs,SELECT,YES|pubs,dbo,authors,name,pubs,other,UPDATE,NO|"
              "pubs,dbo,authors,name,pubs,pubs,UPDATE,YES");
    EXPECT_EQ(rows("exec sp_column_privileges authors, @column_name = 'pay'").find("other,UPDATE"), std::string::npos);
    // and the server holds the second user to them
    dbserver::ServerError err;
    auto other = server->logon("other", "other", err);
    ASSERT_TRUE(other) << err.text;
    other->setAutoCommit(true);
    // Runs a statement as other and gives 0 on success or the error number.
    auto attempt = [&](const char* sql) {
        auto c = other->prepare(sql);
        dbserver::ServerError e;
        return c->execute(e) ? 0 : e.code;
    };
    EXPECT_EQ(attempt("select name from pubs..authors"), 0);
    EXPECT_EQ(attempt("update pubs..authors set name = 'Ada L' where id = 1"), 0);
    // Updating pay, a column other was not granted, or deleting is refused with 229.
    EXPECT_EQ(attempt("update pubs..authors set pay = 1"), 229);
    EXPECT_EQ(attempt("delete from pubs..authors"), 229);
    // With SELECT revoked, other's reads fail with 229 and other drops out of the table listing,
    // though the column UPDATE on name was never revoked.
    run("revoke select on authors from other");
    EXPECT_EQ(attempt("select id from pubs..authors"), 229);
    EXPECT_EQ(rows("exec sp_table_privileges authors").find("other"), std::string::npos);
}

TEST(SybaseDates, TextsTheServerAccepts) {
    struct Case {
        const char* text;
        const char* stored;  // nullptr: refused
    };
    // Accepted forms: ISO with a date, a "T" or a blank before the time; eight-digit dates; a
    // colon before milliseconds; AM/PM, where 12AM is hour 0 and 12PM is noon; month names short
    // or long; and a time alone, dated 1900-01-01. Refused: February 29 of 1998, hour 24, 13 with
    // PM, and a word.
    const Case cases[] = {
        {"1998-06-29", "1998-06-29 00:00:00.000"},
        {"1998-06-29 13:05:07.5", "1998-06-29 13:05:07.500"},
        {"1998-06-29T13:05:07.123", "1998-06-29 13:05:07.123"},
        {"19980629", "1998-06-29 00:00:00.000"},
        {"19980629 01:05:07:124PM", "1998-06-29 13:05:07.124"},
        {"19980629 12:15:00AM", "1998-06-29 00:15:00.000"},
        {"19980629 12:15:00PM", "1998-06-29 12:15:00.000"},
        {"Jun 29 1998 12:30PM", "1998-06-29 12:30:00.000"},
        {"Jun 29 1998 12:30AM", "1998-06-29 00:30:00.000"},
        {"Jun 29 1998 12:30:15:123PM", "1998-06-29 12:30:15.123"},
        {"June 29 1998", "1998-06-29 00:00:00.000"},
        {"13:05", "1900-01-01 13:05:00.000"},
        {"1998-02-29", nullptr},
        {"1998-06-29 24:00", nullptr},
        {"19980629 13:00PM", nullptr},
        {"yesterday", nullptr},
    };
    for (const Case& c : cases) {
        syb::DateTime t;
        bool ok = syb::parseDateTime(c.text, t);
        EXPECT_EQ(ok, c.stored != nullptr) << c.text;
        // formatDateTime is checked only when the text was accepted and a stored form is expected.
        if (ok && c.stored) {
            EXPECT_EQ(syb::formatDateTime(t), c.stored) << c.text;
        }
    }
}

TEST(SybaseDates, DayNumbers) {
    // Day 0 is 1900-01-01, and earlier dates are negative: 1753-01-01 is -53690.
    EXPECT_EQ(syb::daysSince1900(1900, 1, 1), 0);
    EXPECT_EQ(syb::daysSince1900(1753, 1, 1), -53690);
    EXPECT_EQ(syb::daysSince1900(2079, 6, 6), 65535);
    EXPECT_EQ(syb::daysSince1900(9999, 12, 31), 2958463);
    // For each day number, civilFromDays and daysSince1900 must undo each other, including the
    // range ends and days at the start of March 1900.
    for (int d : {-53690, -1, 0, 59, 60, 36524, 65535, 2958463}) {
        int y, m, day;
        syb::civilFromDays(d, y, m, day);
        EXPECT_EQ(syb::daysSince1900(y, m, day), d);
    }
}

}  // namespace

// A batch is read as the server read it: statements one after another, with or without ";" between them; a
// SELECT that belongs to the statement before it (INSERT ... SELECT, UNION, a cursor's FOR SELECT) stays with it,
// as does an UPDATE's SET; a block or a definition with a body runs to the end of the batch.
TEST(SybaseBatches, SplitIntoTheirStatements) {
    struct Case {
        const char* batch;
        std::vector<std::string> statements;
    };
    // Statements split with or without ";"; the ";" itself is dropped and a trailing blank stays.
    // A ";" or keyword inside a string or comment splits nothing. Whitespace runs become one
    // blank, comments drop out and "!<" comes back as ">=", while literals stay as written. Blanks
    // and empty statements give no statement.
    const Case cases[] = {
        {"select 1 select 2", {"select 1 ", "select 2"}},
        {"select 1; select 2;", {"select 1", " select 2"}},
        {"select 1\nselect 2", {"select 1 ", "select 2"}},
        {"insert into t select a from u select 2", {"insert into t select a from u ", "select 2"}},
        {"insert t values (1) insert t values (2)", {"insert t values (1) ", "insert t values (2)"}},
        {"select 1 union all select 2", {"select 1 union all select 2"}},
        {"update t set a = 1 where b in (select c from u) delete t",
         {"update t set a = 1 where b in (select c from u) ", "delete t"}},
        {"set rowcount 5 select * from t", {"set rowcount 5 ", "select * from t"}},
        {"declare c cursor for select a from t", {"declare c cursor for select a from t"}},
        {"select ';select' select 'x'", {"select ';select' ", "select 'x'"}},
        {"create proc p as select 1 select 2", {"create proc p as select 1 select 2"}},
        {"if 1 = 1 select 1 else select 2", {"if 1 = 1 select 1 else select 2"}},
        {"begin tran insert t values (1) commit tran", {"begin tran ", "insert t values (1) ", "commit tran"}},
        {"grant select, update on t to public", {"grant select, update on t to public"}},
        {"select 'open", {"select 'open"}},
        {" ; ;", {}},
        // one statement as it stands, or its tokens joined where they write it otherwise
        {"insert into t (a, b) values (5, 'x  y;\tselect')", {"insert into t (a, b) values (5, 'x  y;\tselect')"}},
        {" select count(*) from (select a from t) x where b = 5e3", {" select count(*) from (select a from t) x where b = 5e3"}},
        {"select a from t where b = 'it''s' + 'select'", {"select a from t where b = 'it''s' + 'select'"}},
        {"insert  t values (1)", {"insert t values (1)"}},
        {"insert t\tvalues (1)", {"insert t values (1)"}},
        {"select a from t -- select", {"select a from t "}},
        {"select a from t /* select */ where a !< 2", {"select a from t where a >= 2"}},
        {"select a from t where b = 2 select 3", {"select a from t where b = 2 ", "select 3"}},
        {"select a from t where b = 'x' ;", {"select a from t where b = 'x' "}},
        {"   ", {}},
        // a statement's first word in any case, the first and last of them and the longest; words that share a
        // start word's first letter and length, or are longer than any, start nothing
        {"select a from t Alter table t add b int", {"select a from t ", "Alter table t add b int"}},
        {"select a from t wRiTeTeXt", {"select a from t ", "wRiTeTeXt"}},
        {"select a from t CHECKPOINT updatetext", {"select a from t ", "CHECKPOINT ", "updatetext"}},
        {"select setting, usefulness, alternative, sets, where_ from t where id = 1",
         {"select setting, usefulness, alternative, sets, where_ from t where id = 1"}},
    };
    // splitBatch compares the whole list, so a split missed or added fails the case.
    for (const Case& c : cases) EXPECT_EQ(dbserver::sybase::splitBatch(c.batch), c.statements) << c.batch;
}

// "+" joins character values: of literals, and of columns a statement's tables declare as character; beside a
// number, or between numeric columns, it adds.
TEST_F(SybaseFixture, PlusJoinsCharacterColumns) {
    // One row: a = '1', b = '300', n = 2, m = 1.5.
    run("create table codes (a varchar(10) null, b char(4) null, n int null, m numeric(10,2) null)");
    run("insert into codes values ('1', '300', 2, 1.5)");
    struct Case {
        const char* sql;
        const char* expected;
    };
    // Two character columns join: '1' and '300' give "1300". Numeric columns add: n + m = 3.5, and
    // m + m = 3.0 keeps m's scale. A character column from either table joins with name.
    const Case cases[] = {
        {"select a + b from codes", "1300"},
        {"select codes.a + codes.b from codes", "1300"},
        {"select a + '-' + b from codes", "1-300"},
        {"select n + m, n + 1, m + m from codes", "3.5,3,3.0"},
        {"select name + a from authors, codes where id = 1", "Ada1"},
        {"select 1 + n from codes", "3"},
    };
    for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.expected) << c.sql;
}

// An identity column numbers the rows an INSERT leaves it out of: from its seed by its increment, whichever form
// the INSERT takes; @@identity gives the session the last number. A number of the user's own needs IDENTITY_INSERT,
// the column is never updated, and the catalog shows "int identity", never NULL.
TEST_F(SybaseFixture, IdentityColumnsNumberTheRowsTheyAreLeftOutOf) {
    run("create table orders (id int identity, item varchar(10) not null)");
    // Before any insert, @@identity reads 0.
    EXPECT_EQ(rows("select @@identity"), "0");
    run("insert into orders (item) values ('a')");
    EXPECT_EQ(rows("select @@identity"), "1");
    // Without a column list the one value goes to item, the only column that is not the identity.
    run("insert into orders values ('b')");  // without a column list: every column but the identity
    run("insert into orders (item) select name from authors order by id");
    // The single INSERT and the INSERT ... SELECT number rows alike, 1 through 4, in the order
    // inserted.
    EXPECT_EQ(rows("select id, item from orders order by id"), "1,a|2,b|3,Ada|4,Grace");
    EXPECT_EQ(rows("select @@identity"), "4");

    struct Refusal {
        const char* sql;
        const char* expected;
    };
    // Refused: an explicit id without IDENTITY_INSERT; two values without a column list; any
    // update of the identity, qualified or not; IDENTITY_INSERT on a table without one; an
    // identity of character type, with a scale, or nullable, or one whose seed and increment make
    // no valid column here; and two identities in one table.
    const Refusal refused[] = {
        {"insert into orders (id, item) values (10, 'x')", "ERR 544"},
        {"insert into orders values (10, 'x')", "ERR 213"},
        {"update orders set id = 5 where id = 1", "ERR 8102"},
        {"update orders set item = 'c', orders.id = 5", "ERR 8102"},
        {"set identity_insert authors on", "ERR 8106"},
        {"create table bad (a varchar(5) identity)", "ERR 2749"},
        {"create table bad (a numeric(10,2) identity)", "ERR 2749"},
        {"create table bad (a int identity null)", "ERR 2749"},
        {"create table bad (a numeric(5,0) identity(10, 2))", "ERR 2749"},
        {"create table bad (a int identity, b int identity)", "ERR 2744"},
    };
    for (const Refusal& r : refused) EXPECT_EQ(rows(r.sql), r.expected) << r.sql;
    // No refused statement left a row behind.
    EXPECT_EQ(rows("select count(*) from orders where id > 4"), "0");

    run("set identity_insert orders on");
    run("insert into orders (id, item) values (10, 'x')");
    // While IDENTITY_INSERT is on, an INSERT without a column list is refused.
    EXPECT_EQ(rows("insert into orders values ('y')"), "ERR 8101");
    EXPECT_EQ(rows("set identity_insert authors on"), "ERR 8106");
    run("create table more (n int identity, v int)");
    // IDENTITY_INSERT can be on for one table only; orders still has it.
    EXPECT_EQ(rows("set identity_insert more on"), "ERR 8107");  // one table at a time
    run("set identity_insert orders off");
    run("insert into orders (item) values ('z')");
    // After the explicit 10, numbering goes on from there: 'z' gets 11.
    EXPECT_EQ(rows("select id from orders where item = 'z'"), "11");
    // Only the identity column is barred from updates; item changes freely.
    run("update orders set item = 'c' where id = 1");
    EXPECT_EQ(rows("select item from orders where id = 1"), "c");

    // a seed and an increment; a numeric identity; a temporary table's
    run("create table steps (n int identity(100, 5) not null, v int)");
    run("insert into steps (v) values (1)");
    run("insert into steps (v) values (2)");
    run("create table nums (v int, n numeric(10,0) identity)");
    run("insert into nums values (7)");
    run("create table #work (id smallint identity, v int)");
    run("insert into #work (v) values (3)");
    EXPECT_EQ(rows("select n, v from steps order by n"), "100,1|105,2");
    EXPECT_EQ(rows("select n, v from nums"), "1,7");
    EXPECT_EQ(rows("select id, v from #work"), "1,3");
    // past what the type holds: refused, nothing stored
    run("create table tiny (n tinyint identity, v int)");
    run("set identity_insert tiny on");
    run("insert into tiny (n, v) values (255, 1)");
    run("set identity_insert tiny off");
    // After an explicit 255, the next number would be 256, which no tinyint holds. The insert is
    // refused and tiny keeps only its one row.
    EXPECT_EQ(rows("insert into tiny (v) values (2)"), "ERR 3606");
    EXPECT_EQ(rows("select n, v from tiny"), "255,1");

    // the catalog: type name, nullable
    std::string columns = rows("exec sp_columns orders");
    // The type name reads "int identity" and the nullable field 0.
    EXPECT_NE(columns.find("orders,id,4,int identity,10,4,0,10,0,"), std::string::npos) << columns;
    EXPECT_NE(rows("exec sp_columns nums").find("nums,n,2,numeric identity,10,12,0,10,0,"), std::string::npos);

    // another user: an INSERT privilege is enough to number a row; a table it holds nothing on tells it nothing
    run("grant insert on orders to other");
    dbserver::ServerError err;
    auto other = server->logon("other", "other", err);
    ASSERT_TRUE(other) << err.text;
    other->setAutoCommit(true);
    ASSERT_TRUE(other->run("insert into pubs..orders (item) values ('o')", err)) << err.text;
    auto c = other->prepare("select @@identity");
    ASSERT_TRUE(c->execute(err) && c->fetch(err)) << err.text;
    // other's insert takes 12, following the 11 above.
    EXPECT_EQ(c->column(0).asText(), "12");
    // Each session keeps its own @@identity: this one's last numbered row was #work's 1, and the
    // explicit 255 and the refused insert into tiny leave it there.
    EXPECT_EQ(rows("select @@identity"), "1");  // each session its own: this one's last was #work's
    // the numbering function is the server's: a statement of the user's that names it is refused
    for (const char* sql : {"select zv_syb_identity('pubs', 'steps', 'n', 'int identity')",
                            "select \"ZV_SYB_IDENTITY\"('pubs', 'steps', 'n', 'int identity')",
                            "insert into pubs..orders (item) "
                            "select zv_syb_identity('pubs', 'steps', 'n', 'int identity')"}) {
        // Calls to the server's numbering function are refused with 16000, whether plain, quoted
        // in upper case or inside an INSERT ... SELECT.
        c = other->prepare(sql);
        err = {};
        EXPECT_FALSE(c->execute(err)) << sql;
        EXPECT_EQ(err.code, 16000) << err.text;
    }
    // Seven rows: a, b, Ada, Grace, x at 10, z at 11 and other's o at 12; none of the refused
    // statements added one.
    EXPECT_EQ(rows("select count(*) from orders"), "7");
}
