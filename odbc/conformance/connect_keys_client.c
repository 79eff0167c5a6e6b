/* Keywords of a connection string given to SQLDriverConnect: one the driver does not know (misspelt, or of
 * another driver) is reported with 01S00 naming it, SQL_SUCCESS_WITH_INFO, and the connection is made and works;
 * the data source's own keywords, in any case, connect with SQL_SUCCESS and no 01S00.
 *
 * Usage: connect_keys_client <connection string> [dialect [integer type [character type]]] */
#include "odbc_check.h"

/* Connects with `text`; the return code, and in `states`/`messages` the diagnostics' states and texts joined. */
static SQLRETURN connectWith(SQLHENV env, SQLHDBC* dbc, const char* text, char* states, size_t statesSize,
                             char* messages, size_t messagesSize) {
    SQLAllocHandle(SQL_HANDLE_DBC, env, dbc);
    SQLCHAR out[1024];
    SQLSMALLINT outLen = 0;
    SQLRETURN rc = SQLDriverConnect(*dbc, NULL, (SQLCHAR*)text, SQL_NTS, out, sizeof out, &outLen,
                                    SQL_DRIVER_NOPROMPT);
    states[0] = messages[0] = 0;
    SQLCHAR state[6], msg[512];
    SQLINTEGER native;
    SQLSMALLINT len;
    for (SQLSMALLINT i = 1; SQLGetDiagRec(SQL_HANDLE_DBC, *dbc, i, state, &native, msg, sizeof msg, &len) == SQL_SUCCESS;
         ++i) {
        snprintf(states + strlen(states), statesSize - strlen(states), "%s ", (const char*)state);
        snprintf(messages + strlen(messages), messagesSize - strlen(messages), "%s | ", (const char*)msg);
    }
    return rc;
}

/* Whether the connection answers a query. */
static int works(SQLHDBC dbc) {
    SQLHSTMT st;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st))) return 0;
    SQLHSTMT tables = st;
    int answered = ok(SQLTables(tables, NULL, 0, NULL, 0, (SQLCHAR*)"%", SQL_NTS, NULL, 0), st, "SQLTables");
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return answered;
}

static void closeDbc(SQLHDBC dbc, SQLRETURN rc) {
    if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
}

/* The connection string's keywords with the first letter of each one's name in the other case. */
static void otherCase(const char* in, char* out, size_t size) {
    size_t n = 0;
    int atKey = 1;
    for (; *in && n + 1 < size; ++in) {
        char c = *in;
        if (atKey && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            c = (char)(c >= 'a' ? c - 32 : c + 32);
            atKey = 0;
        }
        if (c == ';') atKey = 1;
        out[n++] = c;
    }
    out[n] = 0;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: connect_keys_client <connection string> [dialect [integer type [character type]]]\n");
        return 2;
    }
    SQLHENV env = newEnv();
    char text[1024], states[256], messages[2048], what[2300];
    SQLHDBC dbc;

    /* the data source's own keywords, as written and in the other case */
    const char* known[2] = {argv[1], text};
    otherCase(argv[1], text, sizeof text);
    for (int i = 0; i < 2; ++i) {
        SQLRETURN rc = connectWith(env, &dbc, known[i], states, sizeof states, messages, sizeof messages);
        snprintf(what, sizeof what, "'%s' connects with SQL_SUCCESS and no 01S00 (rc %d, %s%s)", known[i], (int)rc,
                 states, messages);
        CHECK(rc == SQL_SUCCESS && strstr(states, "01S00") == NULL, what);
        closeDbc(dbc, rc);
    }

    /* unknown keywords: misspelt ones, one of no driver, one with an empty value and one in braces */
    static const char* unknown[] = {"UserID=someone", "Server=elsewhere", "ZvNoSuchKeyword=1", "Colour=",
                                    "Remark={a;b}"};
    for (size_t i = 0; i < sizeof unknown / sizeof unknown[0]; ++i) {
        snprintf(text, sizeof text, "%s;%s", argv[1], unknown[i]);
        SQLRETURN rc = connectWith(env, &dbc, text, states, sizeof states, messages, sizeof messages);
        char key[64];
        snprintf(key, sizeof key, "%.*s", (int)(strchr(unknown[i], '=') - unknown[i]), unknown[i]);
        snprintf(what, sizeof what, "'%s' connects with SQL_SUCCESS_WITH_INFO and 01S00 (rc %d, %s%s)", unknown[i],
                 (int)rc, states, messages);
        CHECK(rc == SQL_SUCCESS_WITH_INFO && strstr(states, "01S00") != NULL, what);
        snprintf(what, sizeof what, "the 01S00 for '%s' names the keyword (%s)", unknown[i], messages);
        CHECK(strstr(messages, key) != NULL, what);
        snprintf(what, sizeof what, "the connection made despite '%s' works", unknown[i]);
        CHECK(SQL_SUCCEEDED(rc) && works(dbc), what);
        closeDbc(dbc, rc);
    }

    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return summary();
}
