// The Transact-SQL dialect's system procedures that the catalog calls (sp_server_info, sp_databases, sp_tables,
// sp_columns, sp_datatype_info, sp_pkeys, sp_fkeys, sp_statistics, sp_special_columns, sp_stored_procedures,
// sp_sproc_columns, sp_table_privileges, sp_column_privileges), each served as one query over the engine's own
// catalog. The arguments of a system procedure are literals or "?" markers; a literal is re-quoted (quotes
// doubled) before it reaches the engine, so an argument never becomes SQL.
#include "sybase_dialect.h"
#include "access.h"

namespace dbserver::sybase {

// ---------------------------------------------------------------------------------------------- procedures

// The databases a session sees: its own (schema "main") and the attached ones, with their names.
std::vector<std::pair<std::string, std::string>> databases(const Session& s) {
    // The session's own database is listed under the user's name in schema "main" and comes first;
    // each attached owner follows, named the same as its schema.
    std::vector<std::pair<std::string, std::string>> out{{s.user(), "main"}};
    for (const std::string& o : s.otherOwners()) out.emplace_back(o, o);
    return out;
}

// A condition on a column for a catalog argument: "" (no condition) when the argument is NULL. A pattern argument
// is a search pattern whose "\" makes the next character plain ("\_" is "_" alone), as the catalog calls of ODBC
// take it; another is compared as it stands.
std::string likeCond(const char* column, const ProcArg* a, bool pattern = true) {
    // A missing argument (neither named nor at its position) and an explicit NULL both add no
    // condition, so each caller can append the result after its " WHERE 1=1" unconditionally.
    // `a->sql` is the argument as it goes to the engine, either the re-quoted literal or its "?"
    // marker.
    if (!a || a->isNull) return "";
    if (pattern) return std::string(" AND ") + column + " LIKE " + a->sql + " ESCAPE '\\'";
    return std::string(" AND ") + column + " = " + a->sql;
}

// A gateway's catalog keeps owner and table names in fixed-width columns: the value padded with blanks to 18
// characters, under its own name.
std::string gatewayPadded(const char* column) {
    // printf's "%-18s" left-aligns the value and pads it with blanks to 18 characters. A longer
    // value is not cut.
    return std::string("printf('%-18s', ") + column + ") AS " + column;
}

// Named arguments win first, whatever their order. Failing a name, `position` counts only unnamed
// arguments: for (@table_name='t', 'x'), asking for table_owner at position 1 finds no name, sees
// 'x' as unnamed argument 0, and returns nullptr.
const ProcArg* findArg(const std::vector<ProcArg>& args, const char* name, std::size_t position) {
    for (const ProcArg& a : args)
        if (!a.name.empty() && ieq(a.name, name)) return &a;
    std::size_t n = 0;
    for (const ProcArg& a : args)
        if (a.name.empty() && n++ == position) return &a;
    return nullptr;
}

// All tables and views of every database as rows (qualifier, owner, name, type, schema), and with `synonyms`
// their synonyms as well.
std::string objectsQuery(const Session& s, bool synonyms = false) {
    // Builds one SELECT per database joined by UNION ALL, so the result spans the session's own
    // and attached databases. Every row has the owner 'dbo'.
    std::string q;
    for (const auto& [db, schema] : databases(s)) {
        if (!q.empty()) q += " UNION ALL ";
        // Only the first SELECT needs its aliases, since a UNION takes its column names from the
        // first SELECT. The "\_" with ESCAPE makes the underscore plain, so only names beginning
        // "sqlite_" are left out, not, for example, "sqliteX".
        q += "SELECT " + literal(db) + " AS table_qualifier, 'dbo' AS table_owner, name AS table_name, "
             "CASE type WHEN 'view' THEN 'VIEW' ELSE 'TABLE' END AS table_type, " + literal(schema) +
             " AS zv_schema FROM " + quoteName(schema) + ".sqlite_master WHERE type IN ('table','view') "
             "AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
        if (synonyms)
            q += " UNION ALL SELECT " + literal(db) + ", 'dbo', synonym_name, 'SYNONYM', " + literal(schema) +
                 " FROM zv_dict.synonyms WHERE owner = " + literal(db);
    }
    // The three fixed 'SYSTEM TABLE' rows under 'master' are added once, after the loop, whatever
    // databases the session has.
    q += " UNION ALL SELECT 'master', 'dbo', name, 'SYSTEM TABLE', 'master' FROM (SELECT 'sysobjects' AS name "
         "UNION ALL SELECT 'syscolumns' UNION ALL SELECT 'sysusers')";
    // The parentheses let callers put the query straight after FROM as a subquery.
    return "(" + q + ")";
}

// Columns of every table as rows of (qualifier, owner, table, column, declared type, not null, default, position,
// primary-key position, schema).
std::string columnsQuery(const Session& s) {
    std::string q;
    for (const auto& [db, schema] : databases(s)) {
        if (!q.empty()) q += " UNION ALL ";
        q += "SELECT " + literal(db) + " AS table_qualifier, 'dbo' AS table_owner, m.name AS table_name, "
             "c.name AS column_name, c.type AS decl, c.\"notnull\" AS nn, c.dflt_value AS dflt, c.cid + 1 AS "
             "ordinal, c.pk AS pk FROM " + quoteName(schema) + ".sqlite_master AS m, pragma_table_info(m.name, " +
             literal(schema) + ") AS c WHERE m.type IN ('table','view') AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'";
    }
    return "(" + q + ")";
}

// The rows of sp_sproc_columns for every procedure of the session's databases: (qualifier, name, column, kind,
// declared type, position).
std::string procedureColumnsQuery(Session& session) {
    // The rows are built as literal SELECTs from the procedure dictionary, because a procedure's
    // parameters exist only as the text of its argument list.
    std::string q;
    // Errors of the dictionary query are dropped. A failed query leaves `q` empty and falls
    // through to the empty relation below, as when there are no procedures.
    ServerError ignored;
    std::string dbs;
    // A comma-separated list of the databases as quoted literals, for the IN filter. It is never
    // empty, since `databases` always yields the session's own.
    for (const auto& [db, schema] : databases(session)) dbs += (dbs.empty() ? "" : ", ") + literal(db);
    auto row = [&](const std::string& db, const std::string& name, const std::string& column, int kind,
                   const std::string& type, int position) {
        bool first = q.empty();
        // Only the first row carries aliases; later rows inherit the column names through UNION
        // ALL.
        q += std::string(first ? "SELECT " : " UNION ALL SELECT ") + literal(db) + (first ? " AS db, " : ", ") +
             literal(name) + (first ? " AS name, " : ", ") + literal(column) + (first ? " AS col, " : ", ") +
             std::to_string(kind) + (first ? " AS kind, " : ", ") + literal(type) + (first ? " AS decl, " : ", ") +
             std::to_string(position) + (first ? " AS pos" : "");
    };
    session.engineQuery("SELECT owner, name, args FROM zv_dict.procedures WHERE owner IN (" + dbs + ")", {},
                        [&](const std::vector<Value>& r) {
                            std::vector<Tok> t;
                            std::string unclosed;
                            std::vector<ProcedureParameter> params;
                            ServerError e;
                            // A procedure whose stored argument text does not tokenize or parse
                            // contributes no rows at all, not even its return value.
                            if (!tokenize(r[2].s, t, unclosed) || !parseParameters(t, 0, t.size(), params, e)) return;
                            // Every parsed procedure gets a return-value row at position 0 with
                            // kind 5. Its parameters follow at positions 1..n with kind 2 for
                            // output and 1 otherwise, so a procedure with two parameters yields
                            // three rows.
                            row(r[0].s, r[1].s, "@RETURN_VALUE", 5, "int", 0);
                            int n = 0;
                            for (const ProcedureParameter& p : params) row(r[0].s, r[1].s, "@" + p.name, p.output ? 2 : 1, p.type, ++n);
                        },
                        ignored);
    // With no rows, an always-empty SELECT still supplies the six column names that the outer
    // queries select and filter on.
    if (q.empty()) q = "SELECT NULL AS db, NULL AS name, NULL AS col, NULL AS kind, NULL AS decl, NULL AS pos WHERE 0";
    return "(" + q + ")";
}

// The SELECT that serves a system procedure; false with err (2812) for an unknown one.
bool systemProcedure(Session& s, const std::string& name, const std::vector<ProcArg>& args, std::string& out,
                     ServerError& err) {
    // Names are matched in lower case, so by default "SP_TABLES" and "sp_tables" are the same
    // procedure.
    std::string n = lower(name);
    // A server set up case-sensitive (setting "case_sensitive" 1) knows its system procedures only as they are
    // named, in lower case: "exec Sp_SeRvEr_InFo" is then 2812, as clients probe for.
    if (n != name && s.server().setting("case_sensitive") == "1") return err = message(2812, name), false;
    // Every procedure below looks up its arguments through this lambda: by name, else by position
    // among the unnamed ones.
    auto arg = [&](const char* key, std::size_t pos) { return findArg(args, key, pos); };
    if (n == "sp_server_info") {
        // attribute_id is compared exactly, not as a pattern; without it, every attribute is
        // listed.
        const ProcArg* id = arg("attribute_id", 0);
        // A fixed table of attributes. Only DBMS_VER is read at run time, through
        // zv_syb_var('version'). "WHERE 1=1" lets the optional condition begin with AND.
        out = "SELECT attribute_id, attribute_name, attribute_value FROM (SELECT 1 AS attribute_id, 'DBMS_NAME' AS "
              "attribute_name, 'SQL Server' AS attribute_value UNION ALL SELECT 2, 'DBMS_VER', zv_syb_var('version') "
              "UNION ALL SELECT 10, 'OWNER_TERM', 'owner' UNION ALL SELECT 11, 'TABLE_TERM', 'table' UNION ALL "
              "SELECT 12, 'MAX_OWNER_NAME_LENGTH', '30' UNION ALL SELECT 13, 'TABLE_LENGTH', '30' UNION ALL "
              "SELECT 14, 'MAX_QUAL_LENGTH', '30' UNION ALL SELECT 15, 'COLUMN_LENGTH', '30' UNION ALL "
              "SELECT 16, 'IDENTIFIER_CASE', 'MIXED' UNION ALL SELECT 17, 'TX_ISOLATION', '2' UNION ALL "
              "SELECT 18, 'COLLATION_SEQ', 'charset=iso_1 sort_order=binary' UNION ALL SELECT 19, "
              "'SAVEPOINT_SUPPORT', 'Y' UNION ALL SELECT 20, 'MULTI_RESULT_SETS', 'Y' UNION ALL SELECT 22, "
              "'ACCESSIBLE_TABLES', 'Y' UNION ALL SELECT 100, 'USERID_LENGTH', '30' UNION ALL SELECT 101, "
              "'QUALIFIER_TERM', 'database' UNION ALL SELECT 102, 'NAMED_TRANSACTIONS', 'Y' UNION ALL SELECT 103, "
              "'SPROC_AS_LANGUAGE', 'Y' UNION ALL SELECT 104, 'ACCESSIBLE_SPROC', 'Y' UNION ALL SELECT 105, "
              "'MAX_INDEX_COLS', '16' UNION ALL SELECT 106, 'RENAME_TABLE', 'Y' UNION ALL SELECT 107, "
              "'RENAME_COLUMN', 'Y' UNION ALL SELECT 108, 'DROP_COLUMN', 'N' UNION ALL SELECT 109, "
              "'INCREASE_COLUMN_LENGTH', 'N' UNION ALL SELECT 110, 'DDL_IN_TRANSACTION', 'N' UNION ALL SELECT 111, "
              "'DESCENDING_INDEXES', 'N' UNION ALL SELECT 112, 'SP_RENAME', 'Y' UNION ALL SELECT 113, "
              "'REMOTE_SPROC', 'Y' UNION ALL SELECT 500, 'SYS_SPROC_VERSION', '11.0.3') WHERE 1=1" +
              likeCond("attribute_id", id, false) + " ORDER BY attribute_id";
        return true;
    }
    if (n == "sp_databases") {
        // sp_databases takes no arguments; every database the session sees is listed with the same
        // size.
        std::string q;
        for (const auto& [db, schema] : databases(s))
            q += (q.empty() ? "" : " UNION ALL ") + std::string("SELECT ") + literal(db) +
                 " AS database_name, 2048 AS database_size, NULL AS remarks";
        // `q` is never empty here, because `databases` always yields the session's own database.
        out = "SELECT database_name, database_size, remarks FROM (" + q + ") ORDER BY database_name";
        return true;
    }
    if (n == "sp_tables") {
        // sp_tables takes name, owner, qualifier and type in that order when unnamed.
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        const ProcArg* types = arg("table_type", 3);
        std::string typeCond;
        // Only a literal type list is parsed here. A "?" marker's value is not known when the
        // query is built, so a marker gives no type filter, as does NULL.
        if (types && !types->isNull && types->sql[0] != '?') {
            // "'TABLE','VIEW'": a list of quoted type names (the quotes are optional)
            std::string list;
            // Traced for "'TABLE', VIEW": the quote at 0 closes at 6, giving TABLE and i = 7; the
            // comma and blank are skipped to 9; no comma follows, so VIEW is taken up to the end.
            std::string t = types->text;
            std::size_t i = 0;
            while (i < t.size()) {
                while (i < t.size() && (t[i] == ' ' || t[i] == ',')) ++i;
                if (i >= t.size()) break;
                std::string item;
                if (t[i] == '\'') {
                    // An unclosed quote takes the rest of the text as its item.
                    std::size_t e = t.find('\'', i + 1);
                    if (e == std::string::npos) e = t.size();
                    item = t.substr(i + 1, e - i - 1);
                    // The index steps past the closing quote; past the end, the loop simply stops.
                    i = e + 1;
                } else {
                    // An unquoted item runs to the next comma, and its trailing blanks are dropped
                    // below.
                    std::size_t e = t.find(',', i);
                    if (e == std::string::npos) e = t.size();
                    item = t.substr(i, e - i);
                    while (!item.empty() && item.back() == ' ') item.pop_back();
                    i = e;
                }
                // Each item is re-quoted through `literal`, so the type names reach the engine
                // only as string literals.
                list += (list.empty() ? "" : ",") + literal(item);
            }
            // A text of only blanks and commas yields no items and therefore no filter.
            if (!list.empty()) typeCond = " AND table_type IN (" + list + ")";
        }
        // The "gateway" setting changes only the layout of owner and name columns here, padding
        // them as the gateway's catalog does.
        bool gateway = s.server().setting("gateway") == "1";
        // ('', '%', ''): the owner list, one row per owner of the tables the session sees, the rest NULL
        auto given = [](const ProcArg* a, const char* text) {
            // True only for a literal argument (neither NULL nor a marker) whose text is exactly
            // `text`.
            return a && !a->isNull && a->sql[0] != '?' && a->text == text;
        };
        // The call ('', '%', '') asks for owners rather than tables. DISTINCT collapses the rows,
        // and since every object row carries 'dbo', the answer is that one owner.
        if (given(table, "") && given(owner, "%") && given(qual, "")) {
            out = "SELECT DISTINCT NULL AS table_qualifier, " +
                  (gateway ? gatewayPadded("table_owner") : std::string("table_owner")) +
                  ", NULL AS table_name, NULL AS table_type, NULL AS remarks FROM " + objectsQuery(s, true) +
                  " ORDER BY table_owner";
            return true;
        }
        // Name, owner and qualifier are search patterns here. The result is ordered by type first,
        // so tables, synonyms, system tables and views come in groups.
        out = "SELECT table_qualifier, " + (gateway ? gatewayPadded("table_owner") : "table_owner") + ", " +
              (gateway ? gatewayPadded("table_name") : "table_name") + ", table_type, NULL AS remarks FROM " +
              objectsQuery(s, true) +
              " WHERE 1=1" + likeCond("table_name", table) + likeCond("table_owner", owner) +
              likeCond("table_qualifier", qual) + typeCond + " ORDER BY table_type, table_qualifier, table_owner, "
              "table_name";
        return true;
    }
    if (n == "sp_columns") {
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        const ProcArg* column = arg("column_name", 3);
        // zv_syb_type is asked for a different attribute of the declared type by its second
        // argument (0 to 5), each named by its alias. A column counts as not nullable when
        // declared NOT NULL or part of the primary key. char_octet_length is filled only for the
        // data types listed in the IN.
        out = "SELECT table_qualifier, table_owner, table_name, column_name, zv_syb_type(decl, 0) AS data_type, "
              "zv_syb_type(decl, 1) AS type_name, zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS "
              "length, zv_syb_type(decl, 4) AS scale, zv_syb_type(decl, 5) AS radix, CASE WHEN nn OR pk > 0 "
              "THEN 0 ELSE 1 END AS nullable, NULL AS remarks, dflt AS column_def, zv_syb_type(decl, 0) AS "
              "sql_data_type, NULL AS sql_datetime_sub, CASE WHEN zv_syb_type(decl, 0) IN (1, 12, -1, -2, -3, -4) "
              "THEN zv_syb_type(decl, 3) END AS char_octet_length, ordinal AS ordinal_position, CASE WHEN nn "
              "OR pk > 0 THEN 'NO' ELSE 'YES' END AS is_nullable FROM " + columnsQuery(s) + " WHERE 1=1" +
              likeCond("table_name", table) + likeCond("table_owner", owner) + likeCond("table_qualifier", qual) +
              likeCond("column_name", column) + " ORDER BY table_qualifier, table_owner, table_name, ordinal";
        return true;
    }
    if (n == "sp_pkeys") {
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        // Arguments are compared exactly, not as patterns. The key's name is made up as
        // "<table>_pk", and key_seq is the column's place in the primary key.
        out = "SELECT table_qualifier, table_owner, table_name, column_name, pk AS key_seq, table_name || '_pk' AS "
              "pk_name FROM " + columnsQuery(s) + " WHERE pk > 0" + likeCond("table_name", table, false) +
              likeCond("table_owner", owner, false) + likeCond("table_qualifier", qual, false) +
              " ORDER BY table_qualifier, table_owner, table_name, key_seq";
        return true;
    }
    if (n == "sp_special_columns") {
        // A gateway's procedure takes the identifier type as an integer (1 best row, 2 row version): by name,
        // followed by the scope and the nullable flag as unnamed integers, or first in a positional list before
        // the table's name, owner and qualifier. A character type is refused as the gateway's server would.
        bool gateway = s.server().setting("gateway") == "1";
        // Under a gateway the identifier type comes first among unnamed arguments, so table, owner
        // and qualifier shift up by one.
        const ProcArg* table = arg("table_name", gateway ? 1 : 0);
        const ProcArg* owner = arg("table_owner", gateway ? 2 : 1);
        const ProcArg* qual = arg("table_qualifier", gateway ? 3 : 2);
        const ProcArg* type = arg("col_type", gateway ? 0 : 3);
        // Outside a gateway, a col_type of "V" asks for row-version columns; anything else, or
        // none, asks for the best row identifier.
        bool rowVersion = type && !type->isNull && type->text == "V";
        if (gateway && type && !type->isNull) {
            // A gateway takes only "1" or "2"; any other text is refused with error 257 naming
            // varchar.
            if (type->text != "1" && type->text != "2") return err = message(257, "varchar"), false;
            rowVersion = type->text == "2";
        }
        if (rowVersion) {  // row versions: none on this server
            // "WHERE 0" returns no rows but still describes the columns a client expects.
            out = "SELECT 2 AS scope, 'x' AS column_name, 1 AS data_type, 'char' AS type_name, 1 AS \"precision\", "
                  "1 AS length, 0 AS scale, 1 AS pseudo_column WHERE 0";
            return true;
        }
        // The best row identifier is the primary key's columns in key order; a table without a
        // primary key yields no rows. Scope is always 2.
        out = "SELECT 2 AS scope, column_name, zv_syb_type(decl, 0) AS data_type, zv_syb_type(decl, 1) AS "
              "type_name, zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS length, "
              "zv_syb_type(decl, 4) AS scale, 1 AS pseudo_column FROM " + columnsQuery(s) + " WHERE pk > 0" +
              likeCond("table_name", table, false) + likeCond("table_owner", owner, false) +
              likeCond("table_qualifier", qual, false) + " ORDER BY pk";
        return true;
    }
    if (n == "sp_statistics") {
        // The table's SQL_TABLE_STAT row (type 0, its rows as cardinality) and a row per column of each index; the
        // engine's own names of the indexes behind PRIMARY KEY and UNIQUE become <table>_pk and <table>_uq<n>,
        // and a primary key the engine keeps as the row id is listed as the index <table>_pk as well.
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        // a gateway's procedure takes the flag fourth: "0" unique indexes only, "1" all
        bool gateway = s.server().setting("gateway") == "1";
        // Outside a gateway the flag is the fifth unnamed argument (position 4), after one
        // position this code does not read.
        const ProcArg* unique = arg("is_unique", gateway ? 3 : 4);
        std::string q;
        for (const auto& [db, schema] : databases(s)) {
            // All three parts below read the table list under the alias m, so one FROM and WHERE
            // serve them all.
            std::string from = quoteName(schema) + ".sqlite_master AS m";
            // Owner and qualifier are compared against constants ('dbo' and this database's name),
            // so a qualifier naming another database removes all of this database's rows.
            std::string where = " WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'" +
                                likeCond("m.name", table, false) + likeCond("'dbo'", owner, false) +
                                likeCond(literal(db).c_str(), qual, false);
            std::string sch = literal(schema);
            if (!q.empty()) q += " UNION ALL ";
            q += "SELECT " + literal(db) + " AS table_qualifier, 'dbo' AS table_owner, m.name AS table_name, NULL AS "
                 "non_unique, NULL AS index_qualifier, NULL AS index_name, 0 AS type, NULL AS seq_in_index, NULL AS "
                 "column_name, NULL AS collation, zv_syb_rowcount(" + sch + ", m.name) AS cardinality, NULL AS pages "
                 "FROM " + from + where +
                 " UNION ALL SELECT " + literal(db) + ", 'dbo', m.name, CASE WHEN l.\"unique\" THEN 0 ELSE 1 END, " +
                 literal(db) + ", CASE l.origin WHEN 'pk' THEN m.name || '_pk' WHEN 'u' THEN m.name || '_uq' || "
                 "substr(l.name, length(m.name) + 19) ELSE l.name END, 3, i.seqno + 1, i.name, 'A', NULL, NULL FROM " +
                 from + ", pragma_index_list(m.name, " + sch + ") AS l, pragma_index_info(l.name, " + sch + ") AS i" +
                 where +
                 " UNION ALL SELECT " + literal(db) + ", 'dbo', m.name, 0, " + literal(db) + ", m.name || '_pk', 3, "
                 "c.pk, c.name, 'A', NULL, NULL FROM " + from + ", pragma_table_info(m.name, " + sch + ") AS c" +
                 where + " AND c.pk > 0 AND NOT EXISTS (SELECT 1 FROM pragma_index_list(m.name, " + sch +
                 ") AS x WHERE x.origin = 'pk')";
        }
        // The unique-only request is "Y" or "y" normally and "0" under a gateway. It keeps
        // unique-index rows and the statistics row (type 0), which has a NULL non_unique.
        std::string uniq = unique && !unique->isNull &&
                                   (gateway ? unique->text == "0" : unique->text == "Y" || unique->text == "y")
                               ? " AND (non_unique = 0 OR type = 0)" : "";
        // Outside a gateway "*" takes the union's own columns and names; a gateway gets the same
        // columns with owner and table padded.
        out = "SELECT " + std::string(gateway
                                          ? "table_qualifier, " + gatewayPadded("table_owner") + ", " +
                                                gatewayPadded("table_name") + ", non_unique, index_qualifier, "
                                                "index_name, type, seq_in_index, column_name, collation, "
                                                "cardinality, pages"
                                          : "*") +
              " FROM (" + q + ") WHERE 1=1" + uniq +
              " ORDER BY table_qualifier, table_name, non_unique, type, index_name, seq_in_index";
        return true;
    }
    if (n == "sp_fkeys") {
        const ProcArg* pkTable = arg("pktable_name", 0);
        // The primary-key side takes positions 0 to 2 and the foreign-key side 3 to 5, each as
        // name, owner, qualifier.
        const ProcArg* fkTable = arg("fktable_name", 3);
        std::string q;
        for (const auto& [db, schema] : databases(s)) {
            if (!q.empty()) q += " UNION ALL ";
            q += "SELECT " + literal(db) + " AS pktable_qualifier, 'dbo' AS pktable_owner, f.\"table\" AS "
                 "pktable_name, f.\"to\" AS pkcolumn_name, " + literal(db) + " AS fktable_qualifier, 'dbo' AS "
                 "fktable_owner, m.name AS fktable_name, f.\"from\" AS fkcolumn_name, f.seq + 1 AS key_seq, 1 AS "
                 "update_rule, 1 AS delete_rule, m.name || '_fk' || f.id AS fk_name, f.\"table\" || '_pk' AS pk_name "
                 "FROM " + quoteName(schema) + ".sqlite_master AS m, pragma_foreign_key_list(m.name, " +
                 literal(schema) + ") AS f WHERE m.type = 'table'";
        }
        // All six arguments are compared exactly. Filtering is done on the outer SELECT so the
        // aliases can be used.
        out = "SELECT * FROM (" + q + ") WHERE 1=1" + likeCond("pktable_name", pkTable, false) +
              likeCond("pktable_owner", arg("pktable_owner", 1), false) +
              likeCond("pktable_qualifier", arg("pktable_qualifier", 2), false) +
              likeCond("fktable_name", fkTable, false) + likeCond("fktable_owner", arg("fktable_owner", 4), false) +
              likeCond("fktable_qualifier", arg("fktable_qualifier", 5), false) +
              " ORDER BY fktable_qualifier, fktable_name, key_seq";
        return true;
    }
    if (n == "sp_stored_procedures") {
        std::string dbs;
        for (const auto& [db, schema] : databases(s)) dbs += (dbs.empty() ? "" : ", ") + literal(db);
        // Procedure names are shown with ";1" appended, but the sp_name pattern is matched against
        // the stored name without it. Owner filters compare against the constant 'dbo', and the
        // qualifier against the owning database.
        out = "SELECT owner AS procedure_qualifier, 'dbo' AS procedure_owner, name || ';1' AS procedure_name, -1 AS "
              "num_input_params, -1 AS num_output_params, -1 AS num_result_sets, NULL AS remarks, 2 AS "
              "procedure_type FROM zv_dict.procedures WHERE owner IN (" + dbs + ")" +
              likeCond("name", arg("sp_name", 0)) + likeCond("'dbo'", arg("sp_owner", 1)) +
              likeCond("owner", arg("sp_qualifier", 2)) + " ORDER BY 1, 2, 3";
        return true;
    }
    if (n == "sp_sproc_columns") {
        // a group suffix ";1" names the procedure too
        const ProcArg* name = arg("procedure_name", 0);
        // `bare` lives as long as `where` is built, so pointing `name` at it stays valid.
        ProcArg bare;
        // A literal "p;1" becomes "p": the text is cut at the first ';' and re-quoted through
        // `literal`, so it matches the stored name. A marker is left as it is.
        if (name && !name->isNull && name->sql[0] != '?' && name->text.find(';') != std::string::npos) {
            bare = *name;
            bare.text = name->text.substr(0, name->text.find(';'));
            bare.sql = literal(bare.text);
            name = &bare;
        }
        // The filters and ordering apply to the columns of procedureColumnsQuery (db, name, col,
        // pos), shared by both layouts below.
        std::string where = " WHERE 1=1" + likeCond("name", name) + likeCond("'dbo'", arg("procedure_owner", 1)) +
                            likeCond("db", arg("procedure_qualifier", 2)) + likeCond("col", arg("column_name", 3)) +
                            " ORDER BY db, name, pos";
        // The "catalog_layout" setting "old" selects the older column order for clients that
        // expect it.
        if (s.server().setting("catalog_layout") == "old") {
            // the older layout: the column's number fourth, its name fifth, its kind last (fifteenth)
            out = "SELECT db AS procedure_qualifier, 'dbo' AS procedure_owner, name || ';1' AS procedure_name, pos AS "
                  "colid, col AS column_name, zv_syb_type(decl, 0) AS data_type, zv_syb_type(decl, 1) AS type_name, "
                  "zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS length, zv_syb_type(decl, 4) AS "
                  "scale, zv_syb_type(decl, 5) AS radix, 1 AS nullable, NULL AS remarks, NULL AS status, kind AS "
                  "column_type FROM " + procedureColumnsQuery(s) + where;
            return true;
        }
        // The current layout adds the ODBC-style trailing columns; every parameter is reported as
        // nullable.
        out = "SELECT db AS procedure_qualifier, 'dbo' AS procedure_owner, name || ';1' AS procedure_name, col AS "
              "column_name, kind AS column_type, zv_syb_type(decl, 0) AS data_type, zv_syb_type(decl, 1) AS "
              "type_name, zv_syb_type(decl, 2) AS \"precision\", zv_syb_type(decl, 3) AS length, "
              "zv_syb_type(decl, 4) AS scale, zv_syb_type(decl, 5) AS radix, 1 AS nullable, NULL AS remarks, "
              "NULL AS column_def, zv_syb_type(decl, 0) AS sql_data_type, NULL AS sql_datetime_sub, CASE WHEN "
              "zv_syb_type(decl, 0) IN (1, 12, -1, -2, -3, -4) THEN zv_syb_type(decl, 3) END AS char_octet_length, "
              "pos AS ordinal_position, 'YES' AS is_nullable FROM " + procedureColumnsQuery(s) + where;
        return true;
    }
    if (n == "sp_table_privileges" || n == "sp_column_privileges") {
        bool cols = n == "sp_column_privileges";
        const ProcArg* table = arg("table_name", 0);
        const ProcArg* owner = arg("table_owner", 1);
        const ProcArg* qual = arg("table_qualifier", 2);
        const ProcArg* column = cols ? arg("column_name", 3) : nullptr;
        // Column privileges are joined against every column, table privileges against every table
        // and view, without synonyms.
        std::string src = cols ? columnsQuery(s) : objectsQuery(s);
        // Who holds what, from the access rule: the owner every privilege on its tables; others what the
        // dictionary's grants give them, on the table, or (UPDATE and REFERENCES, SELECT) on some of its columns.
        // A column's privileges leave out those only a table has (INSERT, DELETE).
        std::string grants = "(SELECT owner AS q, table_name AS t, column_name AS col, grantor, grantee, privilege, "
                             "grantable AS is_grantable, own FROM (" + internal::Access::holdersRelation() + "))";
        // A holder row with `own` set joins every object, and grantor and grantee are then shown
        // as the object's database. Other rows must match qualifier and table case-insensitively,
        // and for a column either a table-wide grant (NULL col) or that column.
        out = "SELECT table_qualifier, table_owner, table_name, " + std::string(cols ? "column_name, " : "") +
              "CASE WHEN g.own THEN table_qualifier ELSE g.grantor END AS grantor, CASE WHEN g.own THEN "
              "table_qualifier ELSE g.grantee END AS grantee, privilege, is_grantable FROM " + src + " AS o JOIN " +
              grants + " AS g ON g.own OR (lower(g.q) = lower(o.table_qualifier) AND lower(g.t) = lower(o.table_name)" +
              (cols ? " AND (g.col IS NULL OR lower(g.col) = lower(o.column_name))" : " AND g.col IS NULL") +
              ") WHERE 1=1" + (cols ? " AND privilege NOT IN ('INSERT', 'DELETE')" : "") +
              likeCond("table_name", table, !cols) + likeCond("table_owner", owner, !cols) +
              likeCond("table_qualifier", qual, false) + likeCond("column_name", column) +
              " ORDER BY table_qualifier, table_name" + std::string(cols ? ", column_name" : "") +
              ", privilege, grantee";
        // The older layout folds the rows of a grantor and grantee into one. max() over each
        // comparison gives 1 when any of their rows holds that privilege and 0 otherwise.
        if (!cols && s.server().setting("catalog_layout") == "old") {
            // the older layout: a row per grantee, a flag column per privilege
            out = "SELECT table_qualifier, table_owner, table_name, grantor, grantee, max(privilege = 'SELECT') AS "
                  "select_priv, max(privilege = 'INSERT') AS insert_priv, max(privilege = 'UPDATE') AS update_priv, "
                  "max(privilege = 'DELETE') AS delete_priv FROM (" + out + ") GROUP BY table_qualifier, table_owner, "
                  "table_name, grantor, grantee ORDER BY table_qualifier, table_name, grantee";
        }
        return true;
    }
    if (n == "sp_datatype_info") {
        const ProcArg* type = arg("data_type", 0);
        std::string rows;
        // A negative unsignedAttr, minScale or maxScale stands for NULL in the result (see `num`).
        // A null prefix or params stands for NULL as well.
        struct T {
            const char* name;
            int type;
            int precision;
            const char* prefix;
            const char* params;
            int unsignedAttr;
            int money;
            int minScale, maxScale;
        };
        static const T kTypes[] = {
            {"bit", -7, 1, nullptr, nullptr, -1, 0, 0, 0},
            {"tinyint", -6, 3, nullptr, nullptr, 1, 0, 0, 0},
            {"image", -4, 2147483647, "0x", nullptr, -1, 0, -1, -1},
            {"varbinary", -3, 255, "0x", "max length", -1, 0, -1, -1},
            {"binary", -2, 255, "0x", "length", -1, 0, -1, -1},
            {"text", -1, 2147483647, "'", nullptr, -1, 0, -1, -1},
            {"char", 1, 255, "'", "length", -1, 0, -1, -1},
            {"numeric", 2, 38, nullptr, "precision,scale", 0, 0, 0, 38},
            {"decimal", 3, 38, nullptr, "precision,scale", 0, 0, 0, 38},
            {"money", 3, 19, "$", nullptr, 0, 1, 4, 4},
            {"smallmoney", 3, 10, "$", nullptr, 0, 1, 4, 4},
            {"int", 4, 10, nullptr, nullptr, 0, 0, 0, 0},
            {"smallint", 5, 5, nullptr, nullptr, 0, 0, 0, 0},
            {"real", 7, 7, nullptr, nullptr, 0, 0, -1, -1},
            {"float", 8, 15, nullptr, nullptr, 0, 0, -1, -1},
            {"datetime", 11, 23, "'", nullptr, -1, 0, 3, 3},
            {"smalldatetime", 11, 16, "'", nullptr, -1, 0, 0, 0},
            {"varchar", 12, 255, "'", "max length", -1, 0, -1, -1},
            {"sysname", 12, 30, "'", "max length", -1, 0, -1, -1},
        };
        // `opt` and `num` turn the table's absent values into SQL NULL.
        auto opt = [](const char* s) { return s ? literal(s) : std::string("NULL"); };
        auto num = [](int v) { return v < 0 ? std::string("NULL") : std::to_string(v); };
        // To a client of protocol 5.0 the server lists sysname's row under the name "varchar" and varchar's
        // under "sysname" (each keeps its own values and local name); its driver exchanges them back.
        int protocol = 0;
        // The protocol is read from the dialect's session state through withState and copied out
        // for the lambda below.
        withState(s, [&](State& st) { protocol = st.protocol; });
        // Only the shown name is exchanged; local_type_name below keeps each type's own name.
        auto shownName = [&](std::string_view name) -> std::string {
            if (protocol == 50 && name == "varchar") return "sysname";
            if (protocol == 50 && name == "sysname") return "varchar";
            return std::string(name);
        };
        for (const T& t : kTypes) {
            // The character types get case_sensitive 1 and all others 0.
            bool textual = t.type == 1 || t.type == 12 || t.type == -1;  // case-sensitive character types
            // Values follow column1..column15 in order. literal_suffix is "'" only when the prefix
            // is "'", so "0x" and "$" get none. Searchable is 1 for the types -4 and -1 and 3
            // otherwise.
            rows += (rows.empty() ? "" : " UNION ALL ") + std::string("SELECT ") + literal(shownName(t.name)) + ", " +
                    std::to_string(t.type) + ", " + std::to_string(t.precision) + ", " + opt(t.prefix) + ", " +
                    opt(t.prefix && std::string_view(t.prefix) == "'" ? "'" : nullptr) + ", " + opt(t.params) +
                    ", 1, " + (textual ? "1" : "0") + ", " + (t.type == -4 || t.type == -1 ? "1" : "3") + ", " +
                    num(t.unsignedAttr) + ", " + std::to_string(t.money) + ", 0, " + literal(t.name) + ", " +
                    num(t.minScale) + ", " + num(t.maxScale);
        }
        // The always-empty first SELECT over one VALUES row names the fifteen columns, and the
        // UNION ALL rows take those names. A literal data_type other than "0" filters exactly. A
        // marker becomes "(? IN (0, data_type))", so a bound 0 lists all. NULL or "0" lists every
        // type, and asking for 12 gives varchar and sysname.
        out = "SELECT * FROM (SELECT column1 AS type_name, column2 AS data_type, column3 AS \"precision\", column4 AS "
              "literal_prefix, column5 AS literal_suffix, column6 AS create_params, column7 AS nullable, column8 AS "
              "case_sensitive, column9 AS searchable, column10 AS unsigned_attribute, column11 AS money, column12 "
              "AS auto_increment, column13 AS local_type_name, column14 AS minimum_scale, column15 AS "
              "maximum_scale FROM (VALUES (NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,NULL,"
              "NULL)) WHERE 0 UNION ALL " + rows + ") WHERE 1=1" +
              (type && !type->isNull && type->text != "0" && type->sql[0] != '?' ? " AND data_type = " + type->sql
               : type && type->sql[0] == '?' ? " AND (" + type->sql + " IN (0, data_type))" : std::string()) +
              " ORDER BY data_type, type_name";
        return true;
    }
    // Any name not matched above is unknown: error 2812, naming the procedure as it was called.
    err = message(2812, name);
    return false;
}

}  // namespace dbserver::sybase
