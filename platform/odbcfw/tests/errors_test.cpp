// The SQLSTATE table, the ODBC 2 translation, error inserts, list ranking and the current-list keeper.
// platform/ui first (its scripted driver answers the error window): the ODBC headers define BOOL and HWND.
#include <ui/script.h>

#include <gtest/gtest.h>

#include <odbcfw/odbcfw.h>

#include <cstring>
#include <set>
#include <string>

namespace {

// Each index maps to one row. kaErrPrecision and kaErrScale share HY104, and an index with no row
// of its own, such as 12345, falls back to the HY000 row.
TEST(SqlStateTable, IndexesTheDriversUsePickTheirStates) {
    struct Case { int index; const char* state; };
    const Case cases[] = {
        {kaErrWarning, "01000"}, {kaErrTruncated, "01004"}, {kaErrOptionChanged, "01S02"},
        {kaErrLinkFailure, "08S01"}, {kaErrRightTruncation, "22001"}, {kaErrOutOfRange, "22003"},
        {kaErrDivisionByZero, "22012"}, {kaErrInvalidCast, "22018"}, {kaErrIntegrity, "23000"},
        {kaErrAuthorization, "28000"}, {kaErrSyntax, "42000"}, {kaErrNoSuchTable, "42S02"},
        {kaErrGeneral, "HY000"}, {kaErrCancelled, "HY008"}, {kaErrPrecision, "HY104"}, {kaErrScale, "HY104"},
        {kaErrNotImplemented, "HYC00"}, {kaErrDialogFailed, "IM008"}, {12345, "HY000"},
    };
    for (const Case& c : cases) EXPECT_STREQ(kaSqlStateOf(c.index).state, c.state) << c.index;
}

TEST(SqlStateTable, EveryRowIsAWellFormedState) {
    std::set<int> seen;
    // kaSqlStateOf returns a fallback row for indexes it doesn't know, so only a row whose own
    // index equals i counts. The set also catches any index that appears twice.
    for (int i = 0; i <= 10000; ++i) {
        const KaSqlStateRow& r = kaSqlStateOf(i);
        if (r.index != i) continue;
        EXPECT_TRUE(seen.insert(i).second);
        EXPECT_EQ(std::strlen(r.state), 5u) << i;
        EXPECT_GT(std::strlen(r.text), 0u) << i;
    }
    // Requires more than 60 distinct rows in the range 0 to 10000.
    EXPECT_GT(seen.size(), 60u);
}

TEST(SqlStateTable, Odbc2Translation) {
    struct Case { const char* v3; const char* v2; };
    const Case cases[] = {{"42S02", "S0002"}, {"HY000", "S1000"}, {"42000", "37000"}, {"07009", "S1002"},
                          {"22018", "22005"}, {"HYC00", "S1C00"}, {"01004", "01004"}, {"28000", "28000"},
                          {"HYT00", "S1T00"}};
    for (const Case& c : cases) {
        char s[6];
        // Copies all six bytes, including the terminating NUL, because the translation rewrites
        // the five-character state in place.
        std::memcpy(s, c.v3, 6);
        translate3SQLStateTo2SQLState(s);
        EXPECT_STREQ(s, c.v2) << c.v3;
    }
}

TEST(ErrorList, InsertsFillPlacesAndRankingPutsErrorsFirst) {
    BaseErrorList list;
    list.setPrefix("[zv][t]");
    KaErrorScope scope(&list);
    addOdbcWarning(kaErrTruncated);
    // The streamed 99 fills the place in the message, giving "Invalid application buffer type 99".
    addOdbcError(kaErrBufferType, 6086) << 99;
    addNativeError(kaErrSyntax, 942, "table or view does not exist") << "EMP";
    // The list holds two errors and one warning, and the mix reports 2.
    EXPECT_EQ(list.getErrorsMix(), 2);
    SQLCHAR state[6];
    SQLINTEGER native = 0;
    SQLCHAR text[128];
    SQLSMALLINT len = 0;
    // Ranking puts errors ahead of warnings, so the warning posted first comes back as record 3.
    // Errors keep the order they were posted in, and each text starts with the prefix.
    ASSERT_EQ(list.SQLGetDiagRecA(1, state, &native, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "HY003");
    EXPECT_STREQ(reinterpret_cast<char*>(text), "[zv][t]Invalid application buffer type 99");
    ASSERT_EQ(list.SQLGetDiagRecA(2, state, &native, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_EQ(native, 942);
    // A native message gets its insert appended after ": ".
    EXPECT_STREQ(reinterpret_cast<char*>(text), "[zv][t]table or view does not exist: EMP");
    ASSERT_EQ(list.SQLGetDiagRecA(3, state, &native, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "01004");
    // Record 4 is past the three records and gives SQL_NO_DATA. Record 0 is not a valid record
    // number and gives SQL_ERROR.
    EXPECT_EQ(list.SQLGetDiagRecA(4, state, &native, text, sizeof text, &len), SQL_NO_DATA);
    EXPECT_EQ(list.SQLGetDiagRecA(0, state, &native, text, sizeof text, &len), SQL_ERROR);
    // A text buffer of 8 keeps 7 characters plus the NUL, and the cut is reported as
    // SQL_SUCCESS_WITH_INFO.
    ASSERT_EQ(list.SQLGetDiagRecA(1, state, &native, text, 8, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::strlen(reinterpret_cast<char*>(text)), 7u);
    // Position 2 leaves the mix at 2. Position 1 lowers it to 1.
    list.setWarningAfterPos(2);
    EXPECT_EQ(list.getErrorsMix(), 2);
    list.setWarningAfterPos(1);
    EXPECT_EQ(list.getErrorsMix(), 1);
    // Clearing the last error takes the list from three records to two.
    KaErrorKeeper::clearLastError();
    EXPECT_EQ(list.count(), 2u);
    EXPECT_TRUE(list.removeNative(0));
}

// Password values are masked as ***, whether the key is written with spaces around '=' or the
// value is braced with a doubled '}'. No prefix is set on this list.
TEST(ErrorList, NoDiagnosticCarriesASecret) {
    BaseErrorList list;
    KaErrorScope scope(&list);
    addNativeError(kaErrAuthorization, 1017, "logon refused for DSN=a; PWD = hunter1");
    addOdbcError(kaErrBadConnectAttribute) << "SRVR=x;Password={a;b}}c}";
    SQLCHAR text[128];
    SQLSMALLINT len = 0;
    // Null state and native pointers are accepted.
    ASSERT_EQ(list.SQLGetDiagRecA(1, nullptr, nullptr, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "logon refused for DSN=a; PWD = ***");
    ASSERT_EQ(list.SQLGetDiagFieldA(2, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "Invalid connection string attribute: SRVR=x;Password=***");
}

// Scopes nest: while b is alive, posts go to inner. After b ends, outer is current again.
TEST(ErrorKeeper, NestedListsAndPostsOutsideAnyEntry) {
    BaseErrorList outer, inner;
    {
        KaErrorScope a(&outer);
        {
            KaErrorScope b(&inner);
            addOdbcError(kaErrGeneral);
        }
        addOdbcError(kaErrMemory);
    }
    EXPECT_EQ(inner.count(), 1u);
    EXPECT_EQ(outer.count(), 1u);
    // kaErrMemory maps to HY001.
    EXPECT_STREQ(outer.at(0)->sqlState(), "HY001");
    // With no list current a post still lands somewhere and is not lost in a crash.
    BaseError& e = addOdbcError(kaErrGeneral);
    EXPECT_STREQ(e.sqlState(), "HY000");
}

}  // namespace

namespace {

TEST(ErrorList, DisplayErrorWinShowsEveryRecordInAMessageBox) {
    BaseErrorList list;
    // An empty list shows no window and returns 0.
    EXPECT_EQ(list.displayErrorWin(nullptr), 0);  // nothing to show
    {
        KaErrorScope scope(&list);
        addOdbcWarning(kaErrTruncated);
        addNativeError(kaErrNoSuchTable, 942, "table or view does not exist");
    }
    zv::ui::ScriptedDriver d;
    // The scripted window expects one line per record in ranked order, each written as "state:
    // text", so the error comes before the warning that was posted first.
    d.Answer(zv::ui::IDOK, "42S02: table or view does not exist\n01004: String data, right truncated");
    // While this scope lives, modal windows go to the scripted driver. The driver's answer is what
    // displayErrorWin returns.
    zv::ui::ModalDriverScope scope(d);
    EXPECT_EQ(list.displayErrorWin(nullptr), zv::ui::IDOK);
    // Report explains any answer that was not used as scripted.
    EXPECT_TRUE(d.Finish()) << d.Report();
}

}  // namespace
