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

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The outcome of one dictionary query: whether it ran, and on failure the server's number and text, whether the
// server had accepted the text, and whether the failure is already posted.
struct DictionaryRun {
    bool ok = false;
    int code = 0;
    std::string text;
    bool parsed = false;
    bool posted = false;
};

// What the catalog needs of an Oracle connection (both drivers' connections give it over their own client).
class OracleDictionary {
public:
    virtual ~OracleDictionary() = default;
    // Runs `sql` with `binds` as the values of :B1, :B2, ... and collects `columns` columns of each row as text
    // (null for NULL); `describeOnly` parses and describes it without running it. Nothing is posted except a
    // failure to get a client statement (then `posted` is set).
    virtual DictionaryRun runDictionaryQuery(const std::string& sql, const std::vector<std::string>& binds,
                                             std::size_t columns,
                                             std::vector<std::vector<std::optional<std::string>>>& rows,
                                             bool describeOnly) = 0;
    // Posts a failed run by the driver's error table.
    virtual void postDictionaryError(const DictionaryRun& run) = 0;
    // The session the connection holds (an answer about its rights lasts as long as it) and its user.
    virtual const void* sessionIdentity() const = 0;
    virtual const std::string& sessionUser() const = 0;
    virtual bool smallProcColVarchar() const = 0;
    // IgnoreDBAPrivileges: a session that may read the DBA views lists the granted privileges as others do,
    // rather than the rights of owners, of the DBA role and of the ANY TABLE system privileges.
    virtual bool ignoreDbaPrivileges() const = 0;
    virtual BaseConnection& dictionaryConnection() = 0;
};

// The object a synonym names, owner-qualified ("SCOTT.ADD_ROW"), for a name that is one identifier (unquoted:
// upper-cased): the session's own synonym first, then a public one; a synonym over a database link is not
// followed. False when there is none (or the dictionary cannot say); nothing is posted.
bool oracleSynonymTarget(OracleDictionary& conn, const std::string& name, std::string& qualified);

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
    // The descriptors of both Oracle statements carry per-row arrays (Or8CofC, Or8IRD, Or8IPD).
    KaStatus allocIRD(BaseDescriptor** out) override;
    KaStatus allocIPD(BaseDescriptor** out) override;
    KaStatus allocCofC(BaseDescriptor** out) override;
    KaStatus unbindFlds() override { return KA_OK; }

private:
    OracleDictionary& oracle() const;
};

// Expands one escape clause that is not a procedure call ({?=call ...} included); unsupported clauses post
// 42000 and return 1.
KaStatus or8ExpandEscape(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                         EscapeFunctionType fn);
// Expands one escape clause of either Oracle driver: procedure calls become anonymous blocks, the rest goes to
// or8ExpandEscape.
KaStatus oracleExpandEscape(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                            EscapeFunctionType fn);
