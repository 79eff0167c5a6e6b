// The Oracle 7 entries against a scratch data folder: logon, cursors, binds by name, defines, array fetch, long
// pieces, ROWID parts, non-blocking answers, procedure describe and cursor variables.
#include <oci7/oci7.h>
#include <oci8/oci.h>

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

namespace {

// Looks up the entry at the given ordinal in oci7_entries and reinterprets it as the
// function-pointer type F. The cast checks nothing, so F must match that entry's real signature.
template <class F>
F at(int ordinal) {
    return reinterpret_cast<F>(oci7_entries[ordinal]);
}

// Every test gets a fresh server folder under /tmp, a user SCOTT/tiger, a login area lda and a
// cursor area cda opened on it. TearDown undoes these in reverse order.
class Oci7Test : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so tmpl itself becomes the folder name
        // that is copied into dir.
        char tmpl[] = "/tmp/oci7-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        dbserver::ServerError err;
        // The folder must be created before it is opened; the error text is streamed only when the
        // assertion fails.
        ASSERT_TRUE(dbserver::Server::create(dir, "oracle", err)) << err.text;
        server = dbserver::Server::open(dir, err);
        // The short-circuit keeps addUser from running on a null server. The user must exist
        // before the logon below, whose connect string names it.
        ASSERT_TRUE(server && server->addUser("SCOTT", "tiger", false, err)) << err.text;
        // The connect string is user/password@folder, so the client reaches the server through the
        // scratch folder's path.
        std::string connect = "SCOTT/tiger@" + dir;
        // A length of -1 passes the text as null-terminated. Zero is the success code every entry
        // is checked against here.
        ASSERT_EQ(at<Oci7Logon>(21)(&lda, connect.c_str(), -1), 0);
        ASSERT_EQ(at<Oci7Open>(26)(&cda, &lda), 0);
    }
    void TearDown() override {
        // The cursor is closed before the login, and the server is released before its folder is
        // removed. remove_all with an error_code does not throw when removal fails.
        at<Oci7Close>(6)(&cda);
        at<Oci7Logoff>(22)(&lda);
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    // Parses and then executes on cda, returning the first nonzero code, so a failed parse never
    // reaches execute.
    int run(const char* sql) {
        if (int rc = at<Oci7Parse>(28)(&cda, sql, -1, 1, 1)) return rc;
        return at<Oci7Execute>(15)(&cda);
    }
    // Asks the login area for the text of a code, into a 256-byte buffer, and returns it as a
    // string.
    std::string message(int code) {
        char buf[256];
        at<Oci7ErrorMessage>(13)(&lda, code, buf, sizeof buf);
        return buf;
    }

    std::string dir;
    std::shared_ptr<dbserver::Server> server;
    // The {} zeroes every field before logon and open fill them in.
    Oci7Area lda{}, cda{};
};

TEST_F(Oci7Test, WrongPasswordIsDeniedWithTheServersText) {
    Oci7Area other{};
    std::string connect = "SCOTT/wrong@" + dir;
    // A refused logon returns 1017 and also leaves it in the area's returnCode; the text for that
    // code must carry ORA-01017.
    EXPECT_EQ(at<Oci7Logon>(33)(&other, connect.c_str(), -1), 1017);
    EXPECT_EQ(other.returnCode, 1017);
    char buf[256];
    at<Oci7ErrorMessage>(13)(&other, 1017, buf, sizeof buf);
    EXPECT_NE(std::string(buf).find("ORA-01017"), std::string::npos) << buf;
}

TEST_F(Oci7Test, BindExecuteArrayFetchAndRowsProcessed) {
    ASSERT_EQ(run("CREATE TABLE emp(id NUMBER(4), name VARCHAR2(10))"), 0);
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "INSERT INTO emp VALUES(:1, :2)", -1, 1, 1), 0);
    char id[16], name[16];
    // On the second row ind[1] becomes -1, which binds name as null; 0 means a value is present.
    int16_t ind[2] = {0, 0};
    uint16_t len[2];
    for (int i = 1; i <= 3; ++i) {
        std::snprintf(id, sizeof id, "%d", i);
        std::snprintf(name, sizeof name, "N%d", i);
        // The lengths come from strlen, so the bound text excludes the terminator: "1", not "1\0".
        len[0] = static_cast<uint16_t>(std::strlen(id)), len[1] = static_cast<uint16_t>(std::strlen(name));
        ind[1] = i == 2 ? -1 : 0;
        // The binds are redone on each pass over the same buffers; execute reads whatever id and
        // name hold at that moment.
        ASSERT_EQ(at<Oci7BindByName>(1)(&cda, ":1", -1, id, len[0], SQLT_CHR, -1, &ind[0], nullptr, 0, 0, nullptr,
                                         nullptr, 0, nullptr), 0);
        ASSERT_EQ(at<Oci7BindByName>(1)(&cda, ":2", -1, name, len[1], SQLT_CHR, -1, &ind[1], nullptr, 0, 0, nullptr,
                                         nullptr, 0, nullptr), 0);
        ASSERT_EQ(at<Oci7Execute>(15)(&cda), 0);
        EXPECT_EQ(cda.rowsProcessed, 1u);
        // The ROWID parts of the row just inserted: its row number in block and row.
        EXPECT_EQ((static_cast<uint64_t>(cda.rowidBlock) << 16) | cda.rowidRow, static_cast<uint64_t>(i));
        EXPECT_EQ(cda.rowidFile, 1);
    }
    // The update matches ids 2 and 3, so two rows are counted, including row 2, whose name was
    // null.
    ASSERT_EQ(run("UPDATE emp SET name = 'X' WHERE id >= 2"), 0);
    EXPECT_EQ(cda.rowsProcessed, 2u);

    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "SELECT id, name FROM emp ORDER BY id", -1, 0, 1), 0);
    int32_t size = 0, nameLen = 32, disp = 0;
    int16_t type = 0, prec = 0, scale = 0, nullable = 0;
    char colName[32];
    // Position 2 is the name column, reported as SQLT_CHR and named NAME. nameLen goes in as the
    // buffer size (32) and comes back as the name's length.
    ASSERT_EQ(at<Oci7Describe>(11)(&cda, 2, &size, &type, colName, &nameLen, &disp, &prec, &scale, &nullable), 0);
    EXPECT_EQ(type, SQLT_CHR);
    EXPECT_EQ(std::string(colName, static_cast<std::size_t>(nameLen)), "NAME");
    // Position 3 lies past the two-column select list, so describe answers 1007.
    EXPECT_EQ(at<Oci7Describe>(11)(&cda, 3, &size, &type, colName, &nameLen, &disp, &prec, &scale, &nullable), 1007);
    char names[2][11];
    int16_t nind[2];
    uint16_t nlen[2];
    // Column 2 is defined into two 11-byte rows, each with its own indicator and length. The id
    // column is selected but never defined.
    ASSERT_EQ(at<Oci7Define>(10)(&cda, 2, names, 11, SQLT_CHR, -1, nind, nullptr, 0, 0, nlen, nullptr), 0);
    // Executes and fetches two rows at once: N1, then X. Row 2's null name was set to X by the
    // update.
    ASSERT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 2, 0, 0), 0);
    EXPECT_EQ(cda.rowsProcessed, 2u);
    EXPECT_EQ(std::string(names[0], nlen[0]), "N1");
    EXPECT_EQ(std::string(names[1], nlen[1]), "X");
    // The last batch is short: the rows come with 1403.
    EXPECT_EQ(at<Oci7Fetch>(18)(&cda, 2), OCI7_NO_DATA);
    EXPECT_EQ(cda.rowsProcessed, 3u);
    EXPECT_EQ(std::string(names[0], nlen[0]), "X");
}

// The query that reads an insert's row id is kept on the login and run after each insert: read to its end each
// time, it leaves no read of the database open, so the login sees what another login committed since.
TEST_F(Oci7Test, TheRowIdReadAfterEachInsertLeavesNoReadOpen) {
    ASSERT_EQ(run("CREATE TABLE emp(id NUMBER(4))"), 0);
    // From here on, statements on this login run with autocommit on.
    ASSERT_EQ(at<Oci7AutoCommitOn>(9)(&lda), 0);
    Oci7Area otherLogin{}, otherCursor{};
    std::string connect = "SCOTT/tiger@" + dir;
    ASSERT_EQ(at<Oci7Logon>(21)(&otherLogin, connect.c_str(), -1), 0);
    ASSERT_EQ(at<Oci7Open>(26)(&otherCursor, &otherLogin), 0);
    // A second cursor on the same login keeps the count query apart from cda's inserts.
    Oci7Area count{};
    ASSERT_EQ(at<Oci7Open>(26)(&count, &lda), 0);
    for (int i = 1; i <= 3; ++i) {
        std::string insert = "INSERT INTO emp VALUES(" + std::to_string(i) + ")";
        ASSERT_EQ(run(insert.c_str()), 0);
        // This login's rows interleave with the other login's. For i=1 the row is 1; for i=2 it is
        // 3, after 1 and 101; for i=3 it is 5.
        EXPECT_EQ((static_cast<uint64_t>(cda.rowidBlock) << 16) | cda.rowidRow, static_cast<uint64_t>(2 * i - 1));
        // another login adds a row and commits it
        std::string other = "INSERT INTO emp VALUES(" + std::to_string(100 + i) + ")";
        ASSERT_EQ(at<Oci7Parse>(28)(&otherCursor, other.c_str(), -1, 1, 1), 0);
        ASSERT_EQ(at<Oci7Execute>(15)(&otherCursor), 0);
        ASSERT_EQ(at<Oci7Commit>(8)(&otherLogin), 0);
        // this login sees both
        char n[16] = {};
        int16_t ind = 0;
        uint16_t len = 0;
        // The query is parsed again on each pass and fetched to its one row. For i=2 it counts 1,
        // 101, 2 and 102, giving 4.
        ASSERT_EQ(at<Oci7Parse>(28)(&count, "SELECT COUNT(*) FROM emp", -1, 0, 1), 0);
        ASSERT_EQ(at<Oci7Define>(10)(&count, 1, n, sizeof n, SQLT_CHR, -1, &ind, nullptr, 0, 0, &len, nullptr), 0);
        ASSERT_EQ(at<Oci7ExecuteFetch>(16)(&count, 1, 0, 0), 0);
        // The count arrives as text through SQLT_CHR, with len holding its number of digits.
        EXPECT_EQ(std::string(n, len), std::to_string(2 * i));
    }
    // Only the areas made in this test are closed here; the fixture closes cda and lda.
    at<Oci7Close>(6)(&count);
    at<Oci7Close>(6)(&otherCursor);
    at<Oci7Logoff>(22)(&otherLogin);
}

// A code that came without text (1403 ends the rows with none) has the server's words, as every other one.
TEST_F(Oci7Test, ACodeWithoutTextHasTheServersWords) {
    // 1403 must match exactly. The other two need only the given prefix: rfind(..., 0) == 0 checks
    // a prefix, and even the unknown 99999 gets an ORA-99999 heading.
    EXPECT_EQ(message(1403), "ORA-01403: no data found");
    EXPECT_EQ(message(942).rfind("ORA-00942: table or view does not exist", 0), 0u) << message(942);
    EXPECT_EQ(message(99999).rfind("ORA-99999: ", 0), 0u) << message(99999);
}

// A double stored in a column comes back as the same double, read as a double and as text: the text is the
// shortest that converts back to it (1/3 needs 17 significant digits, 0.1 + 0.2 too).
TEST_F(Oci7Test, DoublesComeBackExactlyAsDoublesAndAsText) {
    // volatile keeps the divisions and the sum from being folded at compile time, so the values
    // are the doubles computed here.
    volatile double three = 3, point1 = 0.1, point2 = 0.2;
    const double values[] = {1 / three,          2 / three, point1 + point2, 0.1,  -1 / (three + 4),
                             1e-300,             1e125,     9007199254740993.0, 1e22, 123456789.123456789,
                             1e15 + 0.5,         -2.5e-7,   42,              0};
    ASSERT_EQ(run("CREATE TABLE dbl(id NUMBER(4), v FLOAT)"), 0);
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "INSERT INTO dbl VALUES(:1, :2)", -1, 1, 1), 0);
    int32_t id = 0;
    double v = 0;
    // SQLT_INT takes 4 bytes for the int32_t and SQLT_FLT takes 8 for the double. With no
    // indicators there are no nulls. Bound once by address, each execute reads the current id and
    // v.
    ASSERT_EQ(at<Oci7BindByName>(1)(&cda, ":1", -1, &id, 4, SQLT_INT, -1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0,
                                     nullptr), 0);
    ASSERT_EQ(at<Oci7BindByName>(1)(&cda, ":2", -1, &v, 8, SQLT_FLT, -1, nullptr, nullptr, 0, 0, nullptr, nullptr, 0,
                                     nullptr), 0);
    for (std::size_t k = 0; k < std::size(values); ++k) {
        id = static_cast<int32_t>(k), v = values[k];
        ASSERT_EQ(at<Oci7Execute>(15)(&cda), 0) << values[k];
    }
    // The same column is selected twice: one define reads it as text, the other as a double.
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "SELECT v, v FROM dbl ORDER BY id", -1, 0, 1), 0);
    char text[48];
    uint16_t textLen = 0;
    double back = 0;
    ASSERT_EQ(at<Oci7Define>(10)(&cda, 1, text, sizeof text, SQLT_CHR, -1, nullptr, nullptr, 0, 0, &textLen, nullptr), 0);
    ASSERT_EQ(at<Oci7Define>(10)(&cda, 2, &back, 8, SQLT_FLT, -1, nullptr, nullptr, 0, 0, nullptr, nullptr), 0);
    // ExecuteFetch already brings the first row, so the loop fetches only from k = 1 on.
    ASSERT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), 0);
    for (std::size_t k = 0; k < std::size(values); ++k) {
        if (k > 0) {
            ASSERT_EQ(at<Oci7Fetch>(18)(&cda, 1), 0);
        }
        std::string t(text, textLen);
        // The text must convert back through strtod to exactly the stored double, not just to a
        // close one.
        EXPECT_EQ(std::strtod(t.c_str(), nullptr), values[k]) << t;
        EXPECT_EQ(back, values[k]) << t;
    }
}

// The description number moves when, and only when, a parse or an execution of a query finds its select list
// other than the time before: a table made again with another type, another length or one more column.
TEST_F(Oci7Test, TheDescriptionNumberMovesWhenTheSelectListChanges) {
    // DDL goes through a separate cursor, so cda keeps its parsed query across drops and
    // re-creates.
    Oci7Area other{};
    ASSERT_EQ(at<Oci7Open>(26)(&other, &lda), 0);
    auto ddl = [&](const char* sql) {
        ASSERT_EQ(at<Oci7Parse>(28)(&other, sql, -1, 1, 1), 0) << sql;
        ASSERT_EQ(at<Oci7Execute>(15)(&other), 0) << sql;
    };
    ddl("CREATE TABLE t(id NUMBER(4), note VARCHAR2(20))");
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "SELECT * FROM t", -1, 0, 1), 0);
    // The number is taken right after the parse, before any execution.
    const uint32_t parsed = cda.describeNumber;
    EXPECT_NE(parsed, 0u) << "a query's first parse finds its select list";
    for (int i = 0; i < 3; ++i) {
        // The table is empty, so each fetch answers NO_DATA; the repeated runs must not move the
        // number.
        EXPECT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), OCI7_NO_DATA);
        EXPECT_EQ(cda.describeNumber, parsed) << "the same select list again";
    }
    uint32_t before = parsed;
    // Each new table differs from the last one: the note's type, then its length (9 to 5), then
    // one more column, then a column renamed.
    for (const char* remade : {"CREATE TABLE t(id NUMBER(4), note NUMBER(9))",
                               "CREATE TABLE t(id NUMBER(4), note NUMBER(5))",
                               "CREATE TABLE t(id NUMBER(4), note NUMBER(5), more NUMBER(3))",
                               "CREATE TABLE t(id NUMBER(4), renamed NUMBER(5), more NUMBER(3))"}) {
        ddl("DROP TABLE t");
        ddl(remade);
        // cda is not parsed again: executing the same query text meets the new table, and that
        // alone must move the number.
        EXPECT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), OCI7_NO_DATA) << remade;
        EXPECT_NE(cda.describeNumber, before) << remade;
        before = cda.describeNumber;
        EXPECT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), OCI7_NO_DATA) << remade;
        EXPECT_EQ(cda.describeNumber, before) << remade << ": run again unchanged";
    }
    // a statement that is no query leaves the number as it was
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "DELETE FROM t", -1, 1, 1), 0);
    ASSERT_EQ(at<Oci7Execute>(15)(&cda), 0);
    EXPECT_EQ(cda.describeNumber, before);
    at<Oci7Close>(6)(&other);
}

TEST_F(Oci7Test, ParseErrorsOfQueriesAtOnceOfOthersAtExecute) {
    // A query on a missing table fails at parse with 942. A DELETE on it parses with 0 and fails
    // only at execute, where returnCode holds 942 and v2ReturnCode holds its negation, -942.
    EXPECT_EQ(at<Oci7Parse>(28)(&cda, "SELECT id FROM nowhere", -1, 0, 1), 942);
    EXPECT_NE(message(942).find("ORA-00942"), std::string::npos);
    EXPECT_EQ(at<Oci7Parse>(28)(&cda, "DELETE FROM nowhere", -1, 1, 1), 0);
    EXPECT_EQ(at<Oci7Execute>(15)(&cda), 942);
    EXPECT_EQ(cda.returnCode, 942);
    EXPECT_EQ(cda.v2ReturnCode, -942);
}

TEST_F(Oci7Test, LongValuesComeWholeThroughPieces) {
    ASSERT_EQ(run("CREATE TABLE memo(id NUMBER, note LONG)"), 0);
    // The digit on every seventh byte, '0' + i % 10, makes a piece placed at the wrong offset show
    // up in the comparison.
    std::string note(100000, 'a');
    for (std::size_t i = 0; i < note.size(); i += 7) note[i] = static_cast<char>('0' + i % 10);
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "INSERT INTO memo VALUES(1, :N)", -1, 1, 1), 0);
    int16_t ind = 0;
    // SQLT_LNG is bound with the full 100000-byte size as its length.
    ASSERT_EQ(at<Oci7BindByName>(1)(&cda, ":N", -1, note.data(), static_cast<int32_t>(note.size()), SQLT_LNG, -1, &ind,
                                     nullptr, 0, 0, nullptr, nullptr, 0, nullptr), 0);
    ASSERT_EQ(at<Oci7Execute>(15)(&cda), 0);
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "SELECT note FROM memo", -1, 0, 1), 0);
    char head[10];
    int16_t hind = 0;
    uint16_t hlen = 0;
    // The define holds only 10 bytes, so the fetch answers OCI7_TRUNCATED and keeps the first 10
    // bytes of the value.
    ASSERT_EQ(at<Oci7Define>(10)(&cda, 1, head, sizeof head, SQLT_LNG, -1, &hind, nullptr, 0, 0, &hlen, nullptr), 0);
    EXPECT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), OCI7_TRUNCATED);
    EXPECT_EQ(std::string(head, hlen), note.substr(0, 10));
    std::string back;
    char piece[30000];
    // Each call reads from offset into the 30000-byte piece, and got = 0 ends the loop. For 100000
    // bytes that is 30000 three times, then 10000, then 0.
    for (int32_t offset = 0;;) {
        uint32_t got = 0;
        ASSERT_EQ(at<Oci7FetchLong>(20)(&cda, 1, piece, sizeof piece, SQLT_LNG, &got, offset), 0);
        if (got == 0) break;
        back.append(piece, got);
        offset += static_cast<int32_t>(got);
    }
    EXPECT_EQ(back, note);
}

TEST_F(Oci7Test, NonBlockingCallsAnswerStillExecuting) {
    ASSERT_EQ(run("CREATE TABLE t(n NUMBER)"), 0);
    ASSERT_EQ(at<Oci7NonBlocking>(24)(&lda), 0);
    // With this injection in place, the first two execute calls answer OCI7_STILL_EXECUTING and
    // the third completes. The caller repeats the same call without parsing again.
    server->inject({"OCIStmtExecute", 1, 0, 2});
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "INSERT INTO t VALUES(7)", -1, 1, 1), 0);
    EXPECT_EQ(at<Oci7Execute>(15)(&cda), OCI7_STILL_EXECUTING);
    EXPECT_EQ(at<Oci7Execute>(15)(&cda), OCI7_STILL_EXECUTING);
    EXPECT_EQ(at<Oci7Execute>(15)(&cda), 0);
    EXPECT_EQ(cda.rowsProcessed, 1u);
    // Back in blocking mode the client waits the server out itself.
    ASSERT_EQ(at<Oci7Blocking>(23)(&lda), 0);
    // The same injection again, but in blocking mode a single execute call returns 0.
    server->inject({"OCIStmtExecute", 1, 0, 2});
    EXPECT_EQ(at<Oci7Execute>(15)(&cda), 0);
    EXPECT_EQ(at<Oci7Commit>(8)(&lda), 0);
}

TEST_F(Oci7Test, ProcedureDescribeAndCursorVariable) {
    ASSERT_EQ(run("CREATE TABLE emp(id NUMBER, name VARCHAR2(10))"), 0);
    ASSERT_EQ(run("INSERT INTO emp VALUES(1, 'ANN')"), 0);
    ASSERT_EQ(run("INSERT INTO emp VALUES(2, 'BOB')"), 0);
    ASSERT_EQ(run("CREATE PROCEDURE staff(p_min IN NUMBER, p_rows OUT SYS_REFCURSOR) AS BEGIN "
                  "OPEN p_rows FOR SELECT name FROM emp WHERE id >= p_min ORDER BY id; END;"), 0);
    // count goes in as the capacity of every array (256) and comes back as the number of entries
    // filled.
    uint32_t count = 256;
    uint16_t overload[256], position[256], level[256], nameLengths[256], types[256];
    char names[256 * 31];
    uint8_t defaults[256], modes[256], radixes[256];
    uint32_t sizes[256];
    int16_t precisions[256], scales[256];
    ASSERT_EQ(at<Oci7DescribeProcedure>(12)(&lda, "STAFF", -1, &count, overload, position, level, names, nameLengths,
                                             types, defaults, modes, sizes, precisions, scales, radixes), 0);
    ASSERT_EQ(count, 2u);
    // Names are laid out 31 bytes apart, so names + 31 is the second argument, p_rows, a cursor at
    // level 0.
    EXPECT_EQ(std::string(names + 31), "P_ROWS");
    EXPECT_EQ(types[1], SQLT_CUR);
    EXPECT_EQ(level[1], 0);
    // count is reset to the capacity, since the first call changed it to 2. An unknown procedure
    // answers 4043.
    count = 256;
    EXPECT_EQ(at<Oci7DescribeProcedure>(12)(&lda, "NOSUCH", -1, &count, overload, position, level, names, nameLengths,
                                             types, defaults, modes, sizes, precisions, scales, radixes), 4043);

    // rows is opened but never parsed. It is bound to :C1 as SQLT_CUR with length 0, and executing
    // the block opens the procedure's query into it.
    Oci7Area rows{};
    ASSERT_EQ(at<Oci7Open>(26)(&rows, &lda), 0);
    ASSERT_EQ(at<Oci7Parse>(28)(&cda, "BEGIN staff(2, :C1); END;", -1, 1, 1), 0);
    ASSERT_EQ(at<Oci7BindByName>(1)(&cda, ":C1", -1, &rows, 0, SQLT_CUR, -1, nullptr, nullptr, 0, 0, nullptr, nullptr,
                                     0, nullptr), 0);
    ASSERT_EQ(at<Oci7Execute>(15)(&cda), 0);
    char name[11];
    uint16_t len = 0;
    int16_t ind = 0;
    // The define goes on rows after execute. With p_min at 2, only BOB comes back, and the next
    // fetch ends the rows.
    ASSERT_EQ(at<Oci7Define>(10)(&rows, 1, name, sizeof name, SQLT_CHR, -1, &ind, nullptr, 0, 0, &len, nullptr), 0);
    EXPECT_EQ(at<Oci7Fetch>(18)(&rows, 1), 0);
    EXPECT_EQ(std::string(name, len), "BOB");
    EXPECT_EQ(at<Oci7Fetch>(18)(&rows, 1), OCI7_NO_DATA);
    EXPECT_EQ(at<Oci7Close>(6)(&rows), 0);
    // A closed area is refused, not followed.
    EXPECT_EQ(at<Oci7Fetch>(18)(&rows, 1), 1001);
}

}  // namespace

// A break holds from when it is sent to the reset that ends its call: one sent before the call's statement runs
// still stops it (1013, also the next statement of the call), and after the reset the login runs whole again.
TEST(Oci7Break, ABreakStopsTheCallsStatementsEvenBeforeTheyStartUntilTheReset) {
    // This test makes its own folder and login instead of using the fixture. The inner block
    // releases server and areas before the folder is removed.
    char tmpl[] = "/tmp/oci7-break-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string dir = tmpl;
    {
        dbserver::ServerError err;
        ASSERT_TRUE(dbserver::Server::create(dir, "oracle", err)) << err.text;
        auto server = dbserver::Server::open(dir, err);
        ASSERT_TRUE(server && server->addUser("SCOTT", "tiger", false, err)) << err.text;
        Oci7Area lda{}, cda{};
        std::string connect = "SCOTT/tiger@" + dir;
        ASSERT_EQ(at<Oci7Logon>(33)(&lda, connect.c_str(), -1), 0);
        ASSERT_EQ(at<Oci7Open>(26)(&cda, &lda), 0);
        // A recursive query counts 100000 rows, so its result shows whether it ran to the end.
        const char* counting =
            "WITH c(n) AS (SELECT 1 UNION ALL SELECT n+1 FROM c WHERE n < 100000) SELECT count(*) FROM c";
        ASSERT_EQ(at<Oci7Parse>(28)(&cda, counting, -1, 1, 1), 0);
        EXPECT_EQ(at<Oci7Break>(4)(&lda), 0);  // the call has begun; its statement has not reached the server
        // Both executions answer 1013: the break holds across repeated statements until the reset.
        EXPECT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), 1013);
        EXPECT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), 1013);
        EXPECT_EQ(at<Oci7BreakReset>(43)(&lda), 0);
        char count[16] = {};
        // SQLT_STR writes a null-terminated value into the zeroed buffer, so EXPECT_STREQ can read
        // it as is.
        ASSERT_EQ(at<Oci7Define>(10)(&cda, 1, count, sizeof count, SQLT_STR, -1, nullptr, nullptr, 0, 0, nullptr,
                                     nullptr),
                  0);
        EXPECT_EQ(at<Oci7ExecuteFetch>(16)(&cda, 1, 0, 0), 0);
        EXPECT_STREQ(count, "100000");
        Oci7Area stranger{};
        EXPECT_EQ(at<Oci7BreakReset>(43)(&stranger), 1012);  // no login behind the area
        at<Oci7Close>(6)(&cda);
        at<Oci7Logoff>(22)(&lda);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}
