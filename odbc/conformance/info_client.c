/* Every information type of ODBC 3.51 asked through SQLGetInfo: each one answers, in its type's form, with a
 * value that makes sense.
 *
 * A text answer reports the length it writes, and a buffer too small for it is cut with 01004 and the whole
 * length; a number answer is written in its own width (2 bytes for an SQLUSMALLINT, 4 for an SQLUINTEGER, never
 * past it) with that width as the length; "Y"/"N" answers are exactly "Y" or "N"; enumerated answers are one of
 * the values ODBC defines; version texts have the ##.##.#### form; the database's name is never empty. Then the
 * answers that belong together agree (catalog names and their use, the default isolation among those offered).
 *
 * Usage: info_client <connection string> [dialect [integer type [character type]]] */
#include "odbc_check.h"

#include <ctype.h>

/* Main picks the check by kind: the four number kinds go to askNumber, 2 bytes wide for K_U16 and
   K_E16 and 4 for K_U32 and K_E32. The text kinds go to askText and then get a content test. K_DM
   only has to succeed. */
enum Kind {
    K_TEXT,    /* any text */
    K_YN,      /* "Y" or "N" */
    K_NAME,    /* text, never empty */
    K_VER,     /* ##.##.#### (the rest of the text is free) */
    K_ODBCVER, /* ##.## */
    K_U16,     /* SQLUSMALLINT, any value */
    K_U32,     /* SQLUINTEGER, any value (a bitmask or a limit) */
    K_E16,     /* SQLUSMALLINT, one of the listed values */
    K_E32,     /* SQLUINTEGER, one of the listed values */
    K_DM,      /* answered by the Driver Manager (unixODBC) or a handle: asked, must succeed */
};

/* One entry per information type asked. `values` matters only for K_E16 and K_E32, and allowed()
   stops at the first -1. */
struct Info {
    SQLUSMALLINT type;
    const char* name;
    enum Kind kind;
    int values[6]; /* K_E16 / K_E32: the allowed values, ended by -1 */
};

#define I(t, k) {t, #t, k, {-1}}
/* E puts -1 after the listed values, so at most five values fit in the six slots. */
#define E(t, k, ...) {t, #t, k, {__VA_ARGS__, -1}}

/* The order does not matter, since main walks the whole list. number() and text() look types up
   here through find(), so every type they are given must have an entry. */
static const struct Info kInfo[] = {
    I(SQL_MAX_DRIVER_CONNECTIONS, K_U16), I(SQL_MAX_CONCURRENT_ACTIVITIES, K_U16), I(SQL_DATA_SOURCE_NAME, K_DM),
    I(SQL_DRIVER_HDBC, K_DM), I(SQL_DRIVER_HENV, K_DM), I(SQL_DRIVER_NAME, K_NAME), I(SQL_DRIVER_VER, K_VER),
    I(SQL_FETCH_DIRECTION, K_U32), E(SQL_ODBC_API_CONFORMANCE, K_E16, 0, 1, 2), I(SQL_ODBC_VER, K_DM),
    I(SQL_ROW_UPDATES, K_YN), E(SQL_ODBC_SAG_CLI_CONFORMANCE, K_E16, 0, 1), I(SQL_SERVER_NAME, K_TEXT),
    I(SQL_SEARCH_PATTERN_ESCAPE, K_TEXT), E(SQL_ODBC_SQL_CONFORMANCE, K_E16, 0, 1, 2), I(SQL_DATABASE_NAME, K_TEXT),
    I(SQL_DBMS_NAME, K_NAME), I(SQL_DBMS_VER, K_VER), I(SQL_ACCESSIBLE_TABLES, K_YN), I(SQL_ACCESSIBLE_PROCEDURES, K_YN),
    I(SQL_PROCEDURES, K_YN), E(SQL_CONCAT_NULL_BEHAVIOR, K_E16, 0, 1), E(SQL_CURSOR_COMMIT_BEHAVIOR, K_E16, 0, 1, 2),
    E(SQL_CURSOR_ROLLBACK_BEHAVIOR, K_E16, 0, 1, 2), I(SQL_DATA_SOURCE_READ_ONLY, K_YN),
    E(SQL_DEFAULT_TXN_ISOLATION, K_E32, 0, 1, 2, 4, 8), I(SQL_EXPRESSIONS_IN_ORDERBY, K_YN),
    E(SQL_IDENTIFIER_CASE, K_E16, 1, 2, 3, 4), I(SQL_IDENTIFIER_QUOTE_CHAR, K_TEXT), I(SQL_MAX_COLUMN_NAME_LEN, K_U16),
    I(SQL_MAX_CURSOR_NAME_LEN, K_U16), I(SQL_MAX_SCHEMA_NAME_LEN, K_U16), I(SQL_MAX_PROCEDURE_NAME_LEN, K_U16),
    I(SQL_MAX_CATALOG_NAME_LEN, K_U16), I(SQL_MAX_TABLE_NAME_LEN, K_U16), I(SQL_MULT_RESULT_SETS, K_YN),
    I(SQL_MULTIPLE_ACTIVE_TXN, K_YN), I(SQL_OUTER_JOINS, K_YN), I(SQL_SCHEMA_TERM, K_TEXT), I(SQL_PROCEDURE_TERM, K_TEXT),
    I(SQL_CATALOG_NAME_SEPARATOR, K_TEXT), I(SQL_CATALOG_TERM, K_TEXT), I(SQL_SCROLL_CONCURRENCY, K_U32),
    I(SQL_SCROLL_OPTIONS, K_U32), I(SQL_TABLE_TERM, K_TEXT), E(SQL_TXN_CAPABLE, K_E16, 0, 1, 2, 3, 4),
    I(SQL_USER_NAME, K_TEXT), I(SQL_CONVERT_FUNCTIONS, K_U32), I(SQL_NUMERIC_FUNCTIONS, K_U32),
    I(SQL_STRING_FUNCTIONS, K_U32), I(SQL_SYSTEM_FUNCTIONS, K_U32), I(SQL_TIMEDATE_FUNCTIONS, K_U32),
    I(SQL_CONVERT_BIGINT, K_U32), I(SQL_CONVERT_BINARY, K_U32), I(SQL_CONVERT_BIT, K_U32), I(SQL_CONVERT_CHAR, K_U32),
    I(SQL_CONVERT_DATE, K_U32), I(SQL_CONVERT_DECIMAL, K_U32), I(SQL_CONVERT_DOUBLE, K_U32), I(SQL_CONVERT_FLOAT, K_U32),
    I(SQL_CONVERT_INTEGER, K_U32), I(SQL_CONVERT_LONGVARCHAR, K_U32), I(SQL_CONVERT_NUMERIC, K_U32),
    I(SQL_CONVERT_REAL, K_U32), I(SQL_CONVERT_SMALLINT, K_U32), I(SQL_CONVERT_TIME, K_U32), I(SQL_CONVERT_TIMESTAMP, K_U32),
    I(SQL_CONVERT_TINYINT, K_U32), I(SQL_CONVERT_VARBINARY, K_U32), I(SQL_CONVERT_VARCHAR, K_U32),
    I(SQL_CONVERT_LONGVARBINARY, K_U32), I(SQL_TXN_ISOLATION_OPTION, K_U32), I(SQL_INTEGRITY, K_YN),
    E(SQL_CORRELATION_NAME, K_E16, 0, 1, 2), E(SQL_NON_NULLABLE_COLUMNS, K_E16, 0, 1), I(SQL_DRIVER_HLIB, K_DM),
    I(SQL_DRIVER_ODBC_VER, K_ODBCVER), I(SQL_LOCK_TYPES, K_U32), I(SQL_POS_OPERATIONS, K_U32),
    I(SQL_POSITIONED_STATEMENTS, K_U32), I(SQL_GETDATA_EXTENSIONS, K_U32), I(SQL_BOOKMARK_PERSISTENCE, K_U32),
    I(SQL_STATIC_SENSITIVITY, K_U32), E(SQL_FILE_USAGE, K_E16, 0, 1, 2), E(SQL_NULL_COLLATION, K_E16, 0, 1, 2, 4),
    I(SQL_ALTER_TABLE, K_U32), I(SQL_COLUMN_ALIAS, K_YN), E(SQL_GROUP_BY, K_E16, 0, 1, 2, 3, 4), I(SQL_KEYWORDS, K_TEXT),
    I(SQL_ORDER_BY_COLUMNS_IN_SELECT, K_YN), I(SQL_SCHEMA_USAGE, K_U32), I(SQL_CATALOG_USAGE, K_U32),
    E(SQL_QUOTED_IDENTIFIER_CASE, K_E16, 1, 2, 3, 4), I(SQL_SPECIAL_CHARACTERS, K_TEXT), I(SQL_SUBQUERIES, K_U32),
    I(SQL_UNION, K_U32), I(SQL_MAX_COLUMNS_IN_GROUP_BY, K_U16), I(SQL_MAX_COLUMNS_IN_INDEX, K_U16),
    I(SQL_MAX_COLUMNS_IN_ORDER_BY, K_U16), I(SQL_MAX_COLUMNS_IN_SELECT, K_U16), I(SQL_MAX_COLUMNS_IN_TABLE, K_U16),
    I(SQL_MAX_INDEX_SIZE, K_U32), I(SQL_MAX_ROW_SIZE_INCLUDES_LONG, K_YN), I(SQL_MAX_ROW_SIZE, K_U32),
    I(SQL_MAX_STATEMENT_LEN, K_U32), I(SQL_MAX_TABLES_IN_SELECT, K_U16), I(SQL_MAX_USER_NAME_LEN, K_U16),
    I(SQL_MAX_CHAR_LITERAL_LEN, K_U32), I(SQL_TIMEDATE_ADD_INTERVALS, K_U32), I(SQL_TIMEDATE_DIFF_INTERVALS, K_U32),
    I(SQL_NEED_LONG_DATA_LEN, K_YN), I(SQL_MAX_BINARY_LITERAL_LEN, K_U32), I(SQL_LIKE_ESCAPE_CLAUSE, K_YN),
    E(SQL_CATALOG_LOCATION, K_E16, 0, 1, 2), I(SQL_OJ_CAPABILITIES, K_U32), I(SQL_ACTIVE_ENVIRONMENTS, K_U16),
    I(SQL_ALTER_DOMAIN, K_U32), E(SQL_SQL_CONFORMANCE, K_E32, 1, 2, 4, 8), I(SQL_DATETIME_LITERALS, K_U32),
    I(SQL_BATCH_ROW_COUNT, K_U32), I(SQL_BATCH_SUPPORT, K_U32), I(SQL_CONVERT_WCHAR, K_U32),
    I(SQL_CONVERT_INTERVAL_DAY_TIME, K_U32), I(SQL_CONVERT_INTERVAL_YEAR_MONTH, K_U32),
    I(SQL_CONVERT_WLONGVARCHAR, K_U32), I(SQL_CONVERT_WVARCHAR, K_U32), I(SQL_CREATE_ASSERTION, K_U32),
    I(SQL_CREATE_CHARACTER_SET, K_U32), I(SQL_CREATE_COLLATION, K_U32), I(SQL_CREATE_DOMAIN, K_U32),
    I(SQL_CREATE_SCHEMA, K_U32), I(SQL_CREATE_TABLE, K_U32), I(SQL_CREATE_TRANSLATION, K_U32), I(SQL_CREATE_VIEW, K_U32),
    I(SQL_DROP_ASSERTION, K_U32), I(SQL_DROP_CHARACTER_SET, K_U32), I(SQL_DROP_COLLATION, K_U32),
    I(SQL_DROP_DOMAIN, K_U32), I(SQL_DROP_SCHEMA, K_U32), I(SQL_DROP_TABLE, K_U32), I(SQL_DROP_TRANSLATION, K_U32),
    I(SQL_DROP_VIEW, K_U32), I(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, K_U32), I(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, K_U32),
    I(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, K_U32), I(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, K_U32),
    I(SQL_INDEX_KEYWORDS, K_U32), I(SQL_INFO_SCHEMA_VIEWS, K_U32), I(SQL_KEYSET_CURSOR_ATTRIBUTES1, K_U32),
    I(SQL_KEYSET_CURSOR_ATTRIBUTES2, K_U32), E(SQL_ODBC_INTERFACE_CONFORMANCE, K_E32, 1, 2, 3),
    E(SQL_PARAM_ARRAY_ROW_COUNTS, K_E32, 1, 2), E(SQL_PARAM_ARRAY_SELECTS, K_E32, 1, 2, 3),
    I(SQL_SQL92_DATETIME_FUNCTIONS, K_U32), I(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, K_U32),
    I(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, K_U32), I(SQL_SQL92_GRANT, K_U32), I(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, K_U32),
    I(SQL_SQL92_PREDICATES, K_U32), I(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, K_U32), I(SQL_SQL92_REVOKE, K_U32),
    I(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, K_U32), I(SQL_SQL92_STRING_FUNCTIONS, K_U32),
    I(SQL_SQL92_VALUE_EXPRESSIONS, K_U32), I(SQL_STANDARD_CLI_CONFORMANCE, K_U32),
    I(SQL_STATIC_CURSOR_ATTRIBUTES1, K_U32), I(SQL_STATIC_CURSOR_ATTRIBUTES2, K_U32), I(SQL_AGGREGATE_FUNCTIONS, K_U32),
    I(SQL_DDL_INDEX, K_U32), I(SQL_DM_VER, K_DM), I(SQL_INSERT_STATEMENT, K_U32), I(SQL_CONVERT_GUID, K_U32),
    I(SQL_XOPEN_CLI_YEAR, K_DM), E(SQL_CURSOR_SENSITIVITY, K_E32, 0, 1, 2), I(SQL_DESCRIBE_PARAMETER, K_YN),
    I(SQL_CATALOG_NAME, K_YN), I(SQL_COLLATION_SEQ, K_TEXT), I(SQL_MAX_IDENTIFIER_LEN, K_U16),
    E(SQL_ASYNC_MODE, K_E32, 0, 1, 2), I(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, K_U32),
};

/* Shared by askText, askNumber, number and text; main sets it before any of them runs. */
static SQLHDBC dbc;

/* Walks the form, not the text: '#' needs a digit, any other character must match exactly, and
   whatever follows the form's length is not looked at. So "03.52.0000 Build" passes "##.##.####",
   and "3.52" fails at its second character. */
static int hasForm(const char* text, const char* form) {
    for (; *form; ++form, ++text)
        if (*form == '#' ? !isdigit((unsigned char)*text) : *text != *form) return 0;
    return 1;
}

/* Linear search up to the -1 end mark; the unsigned answer arrives cast to long. */
static int allowed(const struct Info* info, long value) {
    for (const int* v = info->values; *v != -1; ++v)
        if (*v == value) return 1;
    return 0;
}

/* A text answer: its length is what it writes, a two-byte buffer cuts it with 01004 and the whole length. */
static int askText(const struct Info* info, char* out, size_t size) {
    /* -1 is not a valid length, so a driver that never writes the length fails the check. */
    SQLSMALLINT len = -1;
    /* Filling with 'Z' means a missing or misplaced terminator makes strlen disagree with the
       reported length. */
    memset(out, 'Z', size);
    SQLRETURN rc = SQLGetInfo(dbc, info->type, out, (SQLSMALLINT)size, &len);
    if (!okOn(rc, SQL_HANDLE_DBC, dbc, info->name)) return 0;
    /* The length must leave room for the terminator, and the terminator must sit exactly at that
       length. */
    int good = len >= 0 && (size_t)len < size && strlen(out) == (size_t)len;
    if (!good) fprintf(stderr, "  %s: length %d for \"%.60s\"\n", info->name, (int)len, out);
    CHECK(good, "a text answer reports the length it writes");
    /* A two-byte buffer holds one character and its terminator, so only answers of two or more
       characters get cut. "Y" (length 1) is skipped. A six-character name should come back as its
       first character and 0, with length 6 and 01004. */
    if (len > 1) {
        char two[2] = {'Z', 'Z'};
        SQLSMALLINT cut = -1;
        rc = SQLGetInfo(dbc, info->type, two, sizeof two, &cut);
        SQLCHAR state[6] = "";
        SQLINTEGER native;
        SQLCHAR msg[256];
        SQLSMALLINT msgLen;
        /* The state is read from the first diagnostic record on the connection, where the cut's
           01004 is expected. */
        SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, msg, sizeof msg, &msgLen);
        int cutWell = rc == SQL_SUCCESS_WITH_INFO && strcmp((char*)state, "01004") == 0 && cut == len &&
                      two[0] == out[0] && two[1] == 0;
        if (!cutWell) fprintf(stderr, "  %s: rc %d state %s length %d\n", info->name, (int)rc, state, (int)cut);
        CHECK(cutWell, "a text answer cut by a small buffer: 01004, the whole length, the first character");
    }
    /* The result of the cut is recorded by its own CHECK and does not change what is returned. */
    return good;
}

/* A number answer: written in its width, with that width as the length, nothing past it. */
static int askNumber(const struct Info* info, int width, unsigned long* value) {
    /* 16 bytes is wider than either width, so bytes written past the width can be seen. */
    unsigned char buf[16];
    /* 0xEE marks the bytes the driver leaves alone. */
    memset(buf, 0xEE, sizeof buf);
    SQLSMALLINT len = -1;
    SQLRETURN rc = SQLGetInfo(dbc, info->type, buf, sizeof buf, &len);
    if (!okOn(rc, SQL_HANDLE_DBC, dbc, info->name)) return 0;
    int untouched = 1;
    /* With width 2, bytes 2 to 15 must still hold 0xEE; with width 4, bytes 4 to 15. */
    for (size_t i = (size_t)width; i < sizeof buf; ++i) untouched = untouched && buf[i] == 0xEE;
    /* The reported length must equal the width exactly, not just fit in the buffer. */
    int good = len == width && untouched;
    if (!good) fprintf(stderr, "  %s: length %d, %s\n", info->name, (int)len, untouched ? "" : "written past it");
    CHECK(good, width == 2 ? "an SQLUSMALLINT answer, 2 bytes" : "an SQLUINTEGER answer, 4 bytes");
    /* The value is copied out of the byte buffer with memcpy and is handed back even when the
       checks failed. */
    if (width == 2) {
        SQLUSMALLINT v;
        memcpy(&v, buf, sizeof v);
        *value = v;
    } else {
        SQLUINTEGER v;
        memcpy(&v, buf, sizeof v);
        *value = v;
    }
    return good;
}

/* Linear search by type; returns NULL when the type has no entry. */
static const struct Info* find(SQLUSMALLINT type) {
    for (size_t i = 0; i < sizeof kInfo / sizeof kInfo[0]; ++i)
        if (kInfo[i].type == type) return &kInfo[i];
    return NULL;
}

/* Asks again in the width the entry's kind gives, so the width checks run and count again. v stays
   0 when the call fails, because askNumber returns before writing it. */
static unsigned long number(SQLUSMALLINT type) {
    const struct Info* info = find(type);
    unsigned long v = 0;
    askNumber(info, info->kind == K_U16 || info->kind == K_E16 ? 2 : 4, &v);
    return v;
}

/* Goes through askText, so a cross-check answer is held to the length and cut checks once more. */
static void text(SQLUSMALLINT type, char* out, size_t size) {
    out[0] = 0;
    askText(find(type), out, size);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: info_client <connection string> [dialect [integer type [character type]]]\n");
        return 2;
    }
    SQLHENV env = newEnv();
    dbc = connectTo(env, argv[1]);
    /* Static, so the 8192-byte buffer for long answers such as the keyword list is not on the
       stack. */
    static char out[8192];
    for (size_t i = 0; i < sizeof kInfo / sizeof kInfo[0]; ++i) {
        const struct Info* info = &kInfo[i];
        unsigned long v = 0;
        switch (info->kind) {
        case K_DM: {
            /* Four SQLULEN of room is enough for a handle; only whether the call succeeds is
               checked. */
            SQLULEN handle[4];
            SQLSMALLINT len;
            CHECK(okOn(SQLGetInfo(dbc, info->type, handle, sizeof handle, &len), SQL_HANDLE_DBC, dbc, info->name),
                  info->name);
            break;
        }
        case K_TEXT: case K_YN: case K_NAME: case K_VER: case K_ODBCVER:
            /* A failed ask is also recorded against the type's own name. */
            if (!askText(info, out, sizeof out)) {
                CHECK(0, info->name);
                break;
            }
            /* K_ODBCVER needs exactly five characters, as in "03.52". K_VER only needs the prefix,
               and K_TEXT takes anything. */
            int sane = info->kind == K_YN     ? strcmp(out, "Y") == 0 || strcmp(out, "N") == 0
                       : info->kind == K_NAME  ? out[0] != 0
                       : info->kind == K_VER   ? hasForm(out, "##.##.####")
                       : info->kind == K_ODBCVER ? hasForm(out, "##.##") && strlen(out) == 5
                                             : 1;
            if (!sane) fprintf(stderr, "  %s: \"%.60s\"\n", info->name, out);
            CHECK(sane, info->name);
            break;
        case K_U16: case K_E16: case K_U32: case K_E32:
            /* The width follows the same rule as number(): the 16-bit kinds read 2 bytes, the rest
               4. */
            if (!askNumber(info, info->kind == K_U16 || info->kind == K_E16 ? 2 : 4, &v)) {
                CHECK(0, info->name);
                break;
            }
            /* Only enumerated answers are matched against their list. SQL_TXN_CAPABLE answering 2
               passes; 5 would fail. */
            if (info->kind == K_E16 || info->kind == K_E32) {
                if (!allowed(info, (long)v)) fprintf(stderr, "  %s: %lu\n", info->name, v);
                CHECK(allowed(info, (long)v), info->name);
            }
            break;
        }
    }

    /* answers that belong together */
    char catalogName[8], catalogTerm[128];
    /* Eight bytes is plenty for "Y" or "N". */
    text(SQL_CATALOG_NAME, catalogName, sizeof catalogName);
    text(SQL_CATALOG_TERM, catalogTerm, sizeof catalogTerm);
    unsigned long catalogUsage = number(SQL_CATALOG_USAGE);
    /* "Y" with a usage mask of 0, or "N" with any bit set, fails. */
    CHECK((strcmp(catalogName, "Y") == 0) == (catalogUsage != 0),
          "SQL_CATALOG_NAME is \"Y\" exactly when catalog names are used somewhere (SQL_CATALOG_USAGE)");
    /* The catalog term must be non-empty only when catalogs are reported. */
    CHECK(strcmp(catalogName, "Y") != 0 || catalogTerm[0] != 0, "a data source with catalogs names them");
    /* SQL_TC_NONE means no transactions, so there is no isolation to compare. */
    if (number(SQL_TXN_CAPABLE) != SQL_TC_NONE) {
        /* The default must be a non-zero mask lying wholly inside the offered levels. A default of
           2 passes when the options are 0xF, and fails when they are 0x5 or when the default is 0. */
        unsigned long isolation = number(SQL_DEFAULT_TXN_ISOLATION), options = number(SQL_TXN_ISOLATION_OPTION);
        CHECK(isolation != 0 && (options & isolation) == isolation,
              "the default isolation is one of the isolation levels offered");
    }

    /* The connection, then the environment, are freed in this order, the reverse of how they were
       made. */
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    /* The program's exit status is whatever summary() makes of the checks recorded. */
    return summary();
}
