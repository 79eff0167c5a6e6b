/* The translation option of a connection: SQL_ATTR_TRANSLATE_LIB and SQL_ATTR_TRANSLATE_OPTION are accepted and
 * read back as set, a library that is no translator is refused with IM009, and a statement the translator refuses
 * fails with its reason, nothing sent. With "value", a translated value
 * round-trips too: an application that works in code page 037 (EBCDIC) sets the code page 037 translator, sends its
 * statements (a literal in them) in EBCDIC and reads its rows back in EBCDIC, byte for byte, while a second
 * connection without the translator sees the same rows in ISO-8859-1, as the data source holds them.
 *
 * Usage: translate_client <connection string> <translator library> <integer type> <character type> [value] */
#include "odbc_check.h"

static SQLHDBC dbc;

/* ISO-8859-1 text in code page 037, through the table the translator uses too (its inverse must give it back). */
static void toEbcdic(const char* latin1, SQLCHAR* out, size_t size);

/* The code page 037 table of the letters, digits, blanks and marks the statements use, and of the accented
 * letters of the value: enough to write the statements, not a second table of the whole code page. */
static const struct {
    unsigned char latin1, ebcdic;
} kPairs[] = {
    {' ', 0x40}, {'(', 0x4D}, {')', 0x5D}, {',', 0x6B}, {'\'', 0x7D}, {'*', 0x5C}, {'?', 0x6F}, {'=', 0x7E},
    {'0', 0xF0}, {'1', 0xF1}, {'2', 0xF2}, {'3', 0xF3}, {'4', 0xF4}, {'5', 0xF5}, {'6', 0xF6}, {'7', 0xF7},
    {'8', 0xF8}, {'9', 0xF9}, {'_', 0x6D}, {'.', 0x4B}, {'-', 0x60},
    {0xFC, 0xDC}, /* u umlaut */ {0xDF, 0x59}, /* sharp s */ {0xE9, 0x51}, /* e acute */
};

static void toEbcdic(const char* latin1, SQLCHAR* out, size_t size) {
    size_t n = 0;
    for (const unsigned char* p = (const unsigned char*)latin1; *p && n + 1 < size; ++p) {
        unsigned char c = *p, e = 0;
        if (c >= 'a' && c <= 'i') e = (unsigned char)(0x81 + (c - 'a'));
        else if (c >= 'j' && c <= 'r') e = (unsigned char)(0x91 + (c - 'j'));
        else if (c >= 's' && c <= 'z') e = (unsigned char)(0xA2 + (c - 's'));
        else if (c >= 'A' && c <= 'I') e = (unsigned char)(0xC1 + (c - 'A'));
        else if (c >= 'J' && c <= 'R') e = (unsigned char)(0xD1 + (c - 'J'));
        else if (c >= 'S' && c <= 'Z') e = (unsigned char)(0xE2 + (c - 'S'));
        else
            for (size_t i = 0; i < sizeof kPairs / sizeof kPairs[0]; ++i)
                if (kPairs[i].latin1 == c) e = kPairs[i].ebcdic;
        if (e == 0) {
            fprintf(stderr, "no code page 037 byte for 0x%02X in the test's table\n", c);
            exit(2);
        }
        out[n++] = e;
    }
    out[n] = 0;
}

static void execEbcdic(const char* latin1) {
    SQLCHAR text[512];
    toEbcdic(latin1, text, sizeof text);
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    CHECK(ok(SQLExecDirect(st, text, SQL_NTS), st, latin1), latin1);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* The character column of the rows in id order, compared with the expected values (already encoded). */
static void expectRows(SQLHDBC on, const SQLCHAR* query, const SQLCHAR* const* want, int count, const char* what) {
    SQLHSTMT st;
    SQLAllocHandle(SQL_HANDLE_STMT, on, &st);
    CHECK(ok(SQLExecDirect(st, (SQLCHAR*)query, SQL_NTS), st, what), what);
    SQLCHAR got[256];
    SQLLEN ind;
    int rows = 0;
    while (SQL_SUCCEEDED(SQLFetch(st))) {
        SQLRETURN rc = SQLGetData(st, 1, SQL_C_CHAR, got, sizeof got, &ind);
        CHECK(ok(rc, st, "SQLGetData"), "the value of a row");
        if (rows < count) {
            int same = ind == (SQLLEN)strlen((const char*)want[rows]) && memcmp(got, want[rows], (size_t)ind) == 0;
            if (!same) fprintf(stderr, "%s: row %d differs\n", what, rows + 1);
            CHECK(same, what);
        }
        ++rows;
    }
    CHECK(rows == count, "the number of rows read back");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
}

/* Statements and a literal in EBCDIC; the rows back in EBCDIC, and in ISO-8859-1 on a connection without it. */
static void roundTrip(SQLHENV env, const char* connect, const char* intType, const char* charType) {
    char sql[256];
    snprintf(sql, sizeof sql, "create table xl1 (id %s, txt %s)", intType, charType);
    execEbcdic(sql);
    execEbcdic("insert into xl1 values (1, 'Gr\xFC\xDF" "e 037')");
    execEbcdic("insert into xl1 values (2, 'caf\xE9 (2)')");
    SQLCHAR select[128], one[64], two[64];
    toEbcdic("select txt from xl1 order by id", select, sizeof select);
    toEbcdic("Gr\xFC\xDF" "e 037", one, sizeof one);
    toEbcdic("caf\xE9 (2)", two, sizeof two);
    const SQLCHAR* ebcdic[2] = {one, two};
    expectRows(dbc, select, ebcdic, 2, "the rows come back in EBCDIC");

    SQLHDBC plain = connectTo(env, connect);
    const SQLCHAR* latin1[2] = {(const SQLCHAR*)"Gr\xFC\xDF" "e 037", (const SQLCHAR*)"caf\xE9 (2)"};
    expectRows(plain, (const SQLCHAR*)"select txt from xl1 order by id", latin1, 2, "the data source holds ISO-8859-1");
    exec(plain, "drop table xl1");
    SQLDisconnect(plain);
    SQLFreeHandle(SQL_HANDLE_DBC, plain);
}

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        fprintf(stderr, "usage: translate_client <connection string> <translator library> <integer type> "
                        "<character type> [value]\n");
        return 2;
    }
    const int value = argc == 6 && strcmp(argv[5], "value") == 0;
    const char* lib = argv[2];
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);

    /* A library that is no translator: IM009, and nothing changes. */
    SQLRETURN rc = SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER) "/nonexistent/libnone.so", SQL_NTS);
    SQLCHAR state[6] = "", msg[256];
    SQLINTEGER native;
    SQLSMALLINT len;
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, msg, sizeof msg, &len);
    CHECK(rc == SQL_ERROR && strcmp((char*)state, "IM009") == 0, "a missing translator library is IM009");

    /* Set and read back. */
    rc = SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, (SQLPOINTER)lib, SQL_NTS);
    CHECK(okOn(rc, SQL_HANDLE_DBC, dbc, "SQL_ATTR_TRANSLATE_LIB"), "SQL_ATTR_TRANSLATE_LIB is accepted");
    rc = SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_OPTION, (SQLPOINTER)0, 0);
    CHECK(okOn(rc, SQL_HANDLE_DBC, dbc, "SQL_ATTR_TRANSLATE_OPTION"), "SQL_ATTR_TRANSLATE_OPTION is accepted");
    SQLCHAR back[1024] = "";
    SQLINTEGER backLen = 0;
    rc = SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_LIB, back, sizeof back, &backLen);
    CHECK(SQL_SUCCEEDED(rc) && strcmp((char*)back, lib) == 0, "SQL_ATTR_TRANSLATE_LIB reads back");
    SQLUINTEGER option = 99;
    rc = SQLGetConnectAttr(dbc, SQL_ATTR_TRANSLATE_OPTION, &option, 0, NULL);
    CHECK(SQL_SUCCEEDED(rc) && option == 0, "SQL_ATTR_TRANSLATE_OPTION reads back");

    /* A translator that refuses the statement's text (the code page 037 translator takes only options 0 and 1): the
     * statement fails with the translator's reason before anything reaches the data source, whose own error would
     * name the missing table; the statement's text is not sent untranslated either. */
    rc = SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_OPTION, (SQLPOINTER)2, 0);
    CHECK(okOn(rc, SQL_HANDLE_DBC, dbc, "SQL_ATTR_TRANSLATE_OPTION 2"), "an option the translator refuses is set");
    SQLHSTMT refused;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &refused);
    rc = SQLExecDirect(refused, (SQLCHAR*)"drop table xl_never_there", SQL_NTS);
    state[0] = msg[0] = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, refused, 1, state, &native, msg, sizeof msg, &len);
    if (rc != SQL_ERROR || !strstr((char*)msg, "translation failed") || !strstr((char*)msg, "0 or 1"))
        fprintf(stderr, "refused translation: rc %d, %s %s\n", (int)rc, (char*)state, (char*)msg);
    CHECK(rc == SQL_ERROR && strstr((char*)msg, "translation failed") && strstr((char*)msg, "0 or 1"),
          "a statement the translator refuses fails with the translator's reason");
    SQLFreeHandle(SQL_HANDLE_STMT, refused);
    rc = SQLSetConnectAttr(dbc, SQL_ATTR_TRANSLATE_OPTION, (SQLPOINTER)0, 0);
    CHECK(okOn(rc, SQL_HANDLE_DBC, dbc, "SQL_ATTR_TRANSLATE_OPTION 0"), "the option is set back");

    if (value) roundTrip(env, argv[1], argv[3], argv[4]);

    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}
