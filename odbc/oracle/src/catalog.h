// The Oracle driver's catalog functions and escape clauses, kept apart from the statement and connection code.
//
// Or8CatalogStatement sits between the framework's statement and Or8Statement: it holds the catalog entry
// overrides (tables, columns, keys, statistics, privileges, procedures), which run their dictionary queries
// through the Or8Statement they belong to. or8ExpandEscape writes the escape clauses other than procedure calls
// in Oracle's words.
#pragma once

#include <shell/shell.h>

class Or8Connection;

class Or8CatalogStatement : public BaseStatement {
public:
    using BaseStatement::BaseStatement;
};

// Expands one escape clause that is not a procedure call; falls back to the framework's expansion for those it
// leaves alone.
KaStatus or8ExpandEscape(Or8Connection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                         EscapeFunctionType fn);
