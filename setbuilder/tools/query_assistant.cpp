// The SQL assistant for hosts without one (see query_assistant.h).
#include "query_assistant.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace zv::setbuilder {

// ClearQuery zeroes every handle after releasing it, so running it again here after an explicit
// ClearQuery (as the tour does) releases nothing twice.
QueryAssistant::~QueryAssistant() {
    ClearQuery();
}

void QueryAssistant::ClearQuery() {
    // The collection goes through deep_finalize and the other handles through plain finalize; the
    // item texts built in SetQuery are held only by the collection.
    if (collection) objrt::deep_finalize(collection);
    for (objrt::ObjRef r : {table, kind4, kind5})
        if (r) objrt::finalize(r);
    table = collection = kind4 = kind5 = 0;
}

workbench::HRESULT QueryAssistant::QueryInterface(workbench::REFIID iid, void** out) {
    // Only IID_IIdeSqlAssistant is answered; a hit takes a reference, and a miss nulls *out before
    // returning E_NOINTERFACE.
    if (iid == IID_IIdeSqlAssistant) {
        AddRef();
        *out = static_cast<IIdeSqlAssistant*>(this);
        return workbench::S_OK;
    }
    *out = nullptr;
    return workbench::E_NOINTERFACE;
}

workbench::HRESULT QueryAssistant::CreateAssistantWindow(ui::CWnd* parent, ui::HWND* window) {
    // Each call is counted and creates the static control again with the same text and control id.
    ++windows;
    window_.CreateControl("static", "SQL assistant", 0, parent, 6698);
    *window = window_.m_hWnd;
    return workbench::S_OK;
}

// Kinds 2 to 5 hand back the object handles set by SetQuery (collection, table, kind4, kind5); any
// other kind yields 0 with E_INVALIDARG.
workbench::HRESULT QueryAssistant::GetQueryValue(long kind, std::uint32_t* value) {
    switch (kind) {
        case 2:
            *value = collection;
            break;
        case 3:
            *value = table;
            break;
        case 4:
            *value = kind4;
            break;
        case 5:
            *value = kind5;
            break;
        default:
            *value = 0;
            return workbench::E_INVALIDARG;
    }
    return workbench::S_OK;
}

// RunQuery, NewQuery and PrepareAssistant only count their calls, so a host can check how often
// the wizard made them.
workbench::HRESULT QueryAssistant::RunQuery() {
    ++runs;
    return workbench::S_OK;
}

workbench::HRESULT QueryAssistant::NewQuery() {
    ++newQueries;
    return workbench::S_OK;
}

workbench::HRESULT QueryAssistant::PrepareAssistant(char*) {
    ++prepares;
    return workbench::S_OK;
}

workbench::HRESULT QueryAssistant::GetConnectString(long size, char* text) {
    if (size <= 0 || !text) return workbench::E_INVALIDARG;
    // At most size - 1 bytes are copied so the terminator always fits; with size 5 and a
    // 30-character string, 4 bytes and a zero are written.
    const std::size_t n = std::min(connect.size(), static_cast<std::size_t>(size - 1));
    std::memcpy(text, connect.data(), n);
    text[n] = 0;
    return workbench::S_OK;
}

// Each column is packed by MakeQueryColumn into bytes kept as a text object; Columns reverses this
// with ParseQueryColumn.
void QueryAssistant::SetQuery(const std::string& tableName, const std::vector<QueryColumn>& columns) {
    ClearQuery();
    table = objrt::make_text(tableName);
    std::vector<objrt::ObjRef> items;
    for (const QueryColumn& c : columns) {
        const auto record = MakeQueryColumn(c);
        items.push_back(
            objrt::make_text(std::string_view(reinterpret_cast<const char*>(record.data()), record.size())));
    }
    collection = objrt::make_collection(items);
    kind4 = objrt::make_number(4);
    kind5 = objrt::make_number(5);
}

std::vector<QueryColumn> QueryAssistant::Columns() const {
    std::vector<QueryColumn> out;
    for (objrt::ObjRef item : objrt::items_of(collection)) {
        // An item without text is parsed as an empty record.
        const std::string r = objrt::text_of(item).value_or("");
        out.push_back(ParseQueryColumn(std::span(reinterpret_cast<const std::uint8_t*>(r.data()), r.size())));
    }
    return out;
}

namespace {

// An ODBC type, size and scale for a declared SQLite type such as "NUMERIC(9,2)" or "VARCHAR(30)".
void TypeOf(std::string declared, QueryColumn& c) {
    // Upper-casing first lets "numeric(9,2)" match the same prefixes as "NUMERIC(9,2)".
    std::transform(declared.begin(), declared.end(), declared.begin(),
                   [](unsigned char ch) { return std::toupper(ch); });
    long a = 0, b = 0;
    if (const std::size_t open = declared.find('('); open != std::string::npos) {
        a = std::strtol(declared.c_str() + open + 1, nullptr, 10);
        // The scale is the number after the first comma following the parenthesis; "NUMERIC(9,2)"
        // gives a = 9 and b = 2.
        if (const std::size_t comma = declared.find(',', open); comma != std::string::npos)
            b = std::strtol(declared.c_str() + comma + 1, nullptr, 10);
    }
    auto starts = [&](const char* p) { return declared.rfind(p, 0) == 0; };
    // Negative sizes become 0 and scales are clamped to 0..255; the integer, real and timestamp
    // branches below overwrite the parsed size.
    c.columnSize = static_cast<std::uint32_t>(std::max(a, 0L));
    c.scale = static_cast<std::int16_t>(std::clamp(b, 0L, 255L));
    // Order matters: "INTEGER" matches "INT" and gets type 4, size 10, while "VARCHAR(30)" passes
    // "CHAR" and lands on type 12, size 30.
    if (starts("NUMERIC"))
        c.sqlType = 2;
    else if (starts("DECIMAL"))
        c.sqlType = 3;
    else if (starts("INT"))
        c.sqlType = 4, c.columnSize = 10;
    else if (starts("SMALLINT"))
        c.sqlType = 5, c.columnSize = 5;
    else if (starts("BIGINT"))
        c.sqlType = -5, c.columnSize = 19;
    else if (starts("REAL") || starts("FLOAT") || starts("DOUBLE"))
        c.sqlType = 8, c.columnSize = 15;
    else if (starts("TIMESTAMP") || starts("DATETIME"))
        c.sqlType = 11, c.columnSize = 26;
    else if (starts("CHAR"))
        c.sqlType = 1;
    else if (starts("VARCHAR"))
        c.sqlType = 12;
    else
        c.sqlType = -1, c.columnSize = 0x7FFFFFFF;  // TEXT and the rest: long text
}

}  // namespace

std::optional<std::vector<QueryColumn>> ColumnsOfTable(const std::string& database, const std::string& table,
                                                       const std::vector<std::string>& selected, std::string& error) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // sqlite3_open_v2 can hand back a handle even on failure, which carries the message and
        // still has to be closed; no handle means it ran out of memory.
        error = "cannot open " + database + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return std::nullopt;
    }
    // The table's name goes in as a parameter of the table-valued pragma, never into the SQL text.
    sqlite3_stmt* st = nullptr;
    std::vector<QueryColumn> columns;
    if (sqlite3_prepare_v2(db, "SELECT name, type, pk FROM pragma_table_info(?1)", -1, &st, nullptr) == SQLITE_OK) {
        // SQLITE_TRANSIENT makes SQLite keep its own copy of the name.
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
            QueryColumn c;
            c.name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            TypeOf(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), c);
            // pk is nonzero for each column that belongs to the primary key.
            c.key = sqlite3_column_int(st, 2) != 0;
            c.selected = selected.empty() || std::find(selected.begin(), selected.end(), c.name) != selected.end();
            columns.push_back(c);
        }
    } else {
        error = sqlite3_errmsg(db);
    }
    // Finalize and close run on both paths; finalizing a null statement after a failed prepare
    // does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (columns.empty()) {
        if (error.empty()) error = "no table " + table + " in " + database;
        return std::nullopt;
    }
    return columns;
}

}  // namespace zv::setbuilder
