// The Oracle driver's catalog functions and escape clauses, kept apart from the statement and connection code.
//
// Or8CatalogStatement sits between the framework's statement and Or8Statement: it holds the catalog entry
// overrides (tables, columns, keys, statistics, privileges, procedures). Each runs one query over the server's
// data dictionary (the DBA views when the session may read them, else the ALL views, over a database link when
// the catalog argument names one), converts the rows into the ODBC 3 result set of that function and serves it
// through the framework, sorted as ODBC orders it. Application arguments never become SQL text: patterns and
// names are bound as values, a database link is accepted only as a plain name, and a table named in SQL text is
// a plain name or a quoted identifier with its quotes doubled.
//
// or8ExpandEscape writes the escape clauses other than procedure calls in Oracle's words.
#pragma once

#include <shell/shell.h>

class Or8Connection;

class Or8CatalogStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;

    KaStatus executeTables(const BaseInString& tableTypes) override;
    KaStatus executeColumns() override;
    KaStatus executeStatistics(SQLUSMALLINT unique) override;
    KaStatus executeSpecial(bool& handled) override;
    KaStatus executePrimary() override;
    KaStatus executeForeign() override;
    KaStatus executeProcedures() override;
    KaStatus executeProcCols() override;
    KaStatus executeColPriv() override;
    KaStatus executeTablePriv() override;

private:
    Or8Connection& oracle() const;
};

// Expands one escape clause that is not a procedure call ({?=call ...} included); unsupported clauses post
// 42000 and return 1.
KaStatus or8ExpandEscape(Or8Connection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                         EscapeFunctionType fn);
