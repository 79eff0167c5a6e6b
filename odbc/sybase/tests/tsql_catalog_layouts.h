// Catalog checks through a Transact-SQL driver, shared by the Sybase and SQL Server drivers' tests: the table
// types, catalog names, and the older catalog layouts of a server set to answer them (setting catalog_layout old) against one
// that answers ODBC's layout.
#pragma once

#include <dbserver/dbserver.h>

#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace tsql_test {

// Columns `cols` of every row of the statement's result as text joined by "|" (NULL as "NULL").
inline std::vector<std::string> readCells(SQLHSTMT s, const std::vector<int>& cols) {
    std::vector<std::string> rows;
    while (SQL_SUCCEEDED(SQLFetch(s))) {
        std::string row;
        for (int col : cols) {
            char text[64] = {};
            SQLLEN len = 0;
            SQLGetData(s, static_cast<SQLUSMALLINT>(col), SQL_C_CHAR, text, sizeof text, &len);
            row += std::string(row.empty() ? "" : "|") + (len == SQL_NULL_DATA ? "NULL" : text);
        }
        rows.push_back(row);
    }
    return rows;
}

// The table types SQLTables enumerates (an empty catalog, owner and name, the types "%").
inline std::vector<std::string> tableTypes(SQLHSTMT s) {
    std::string empty, all = "%";
    SQLCHAR* none = reinterpret_cast<SQLCHAR*>(empty.data());
    if (!SQL_SUCCEEDED(SQLTables(s, none, 0, none, 0, none, 0, reinterpret_cast<SQLCHAR*>(all.data()), SQL_NTS)))
        return {"error"};
    return readCells(s, {4});
}

// On connection `c`, for table `table`: SQLTables' owner and name, then SQLStatistics' owners, as "owner|name"
// and one entry per statistics row.
inline std::vector<std::string> catalogNames(SQLHDBC c, std::string table) {
    std::vector<std::string> out;
    SQLHSTMT s = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, c, &s);
    SQLCHAR* name = reinterpret_cast<SQLCHAR*>(table.data());
    if (SQL_SUCCEEDED(SQLTables(s, nullptr, 0, nullptr, 0, name, SQL_NTS, nullptr, 0))) out = readCells(s, {2, 3});
    SQLCloseCursor(s);
    if (SQL_SUCCEEDED(SQLStatistics(s, nullptr, 0, nullptr, 0, name, SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)))
        for (const std::string& owner : readCells(s, {2})) out.push_back(owner);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
    return out;
}

// On connection `c` (user pubs) with the user "other" on the server: the procedure columns and the table
// privileges in both layouts. The older procedure-column layout has the name fifth and the kind fifteenth (no
// SQL_DATA_TYPE); the older privilege layout's flags become a row per privilege, IS_GRANTABLE NULL.
inline void checkOlderCatalogLayouts(dbserver::Server& server, SQLHDBC c) {
    auto run = [&](std::string sql) {
        SQLHSTMT s = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, c, &s);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS))) << sql;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    };
    run("create table old_t (n int)");
    run("grant select on old_t to other");
    run("grant update on old_t to other");
    run("create procedure old_p @a int, @b varchar(10) output as select @b = 'x' return 0");
    dbserver::ServerError err;
    for (const char* layout : {"", "old"}) {
        ASSERT_TRUE(server.setSetting("catalog_layout", layout, err)) << err.text;
        SQLHSTMT s = nullptr;
        SQLAllocHandle(SQL_HANDLE_STMT, c, &s);
        std::string proc = "old_p";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLProcedureColumns(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(proc.data()),
                                                      SQL_NTS, nullptr, 0)));
        // name, kind (5 return value, 1 input, 2 input/output), type, SQL_DATA_TYPE
        std::vector<std::string> expected = {"@RETURN_VALUE|5|4|4", "@a|1|4|4", "@b|2|12|12"};
        if (*layout) expected = {"@RETURN_VALUE|5|4|NULL", "@a|1|4|NULL", "@b|2|12|NULL"};
        EXPECT_EQ(readCells(s, {4, 5, 6, 15}), expected) << layout;
        SQLFreeHandle(SQL_HANDLE_STMT, s);
        SQLAllocHandle(SQL_HANDLE_STMT, c, &s);
        std::string table = "old_t";
        ASSERT_TRUE(SQL_SUCCEEDED(SQLTablePrivileges(s, nullptr, 0, nullptr, 0, reinterpret_cast<SQLCHAR*>(table.data()),
                                                     SQL_NTS)));
        std::vector<std::string> rows = readCells(s, {3, 5, 6, 7}), other;
        for (const std::string& r : rows)
            if (r.find("|other|") != std::string::npos) other.push_back(r);
        if (*layout) {
            EXPECT_EQ(other, (std::vector<std::string>{"old_t|other|SELECT|NULL", "old_t|other|UPDATE|NULL"}));
            EXPECT_EQ(rows.size(), 6u) << "the owner's four and the grantee's two";
        } else {
            EXPECT_EQ(other.size(), 2u);
            EXPECT_EQ(rows.size(), 7u) << "the owner's five (with REFERENCES) and the grantee's two";
        }
        SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
    ASSERT_TRUE(server.setSetting("catalog_layout", "", err)) << err.text;
}

}  // namespace tsql_test
