// A SQL assistant for hosts that have none of their own (the tour and the tests): it holds one query (a table,
// its column collection, two values of its own and a connection string) as objects of the object run-time, and
// counts the calls it gets. ColumnsOfTable reads the columns of a real table from an SQLite database.
#pragma once

#include "blocks.h"

#include <setbuilder/setbuilder.h>

#include <objrt/objrt.h>
#include <ui/controls.h>
#include <workbench/workbench.h>

#include <optional>
#include <string>
#include <vector>

namespace zv::setbuilder {

class QueryAssistant final : public workbench::HostObject<IIdeSqlAssistant> {
public:
    ~QueryAssistant();
    workbench::HRESULT QueryInterface(workbench::REFIID iid, void** out) override;
    workbench::HRESULT CreateAssistantWindow(ui::CWnd* parent, ui::HWND* window) override;
    workbench::HRESULT GetQueryValue(long kind, std::uint32_t* value) override;
    workbench::HRESULT RunQuery() override;
    workbench::HRESULT GetConnectString(long size, char* text) override;
    workbench::HRESULT NewQuery() override;
    workbench::HRESULT PrepareAssistant(char*) override;

    // A query over `table` with these columns (replacing any earlier one).
    void SetQuery(const std::string& table, const std::vector<QueryColumn>& columns);
    // Drops the query: no table, no collection.
    void ClearQuery();
    // The column records as the collection holds them now.
    std::vector<QueryColumn> Columns() const;

    std::string connect = "DSN=Orders;UID=clerk;PWD=s3cret;";
    objrt::ObjRef table = 0, collection = 0, kind4 = 0, kind5 = 0;
    int runs = 0, newQueries = 0, prepares = 0, windows = 0;

private:
    ui::CStatic window_;
};

// The columns of `table` in an SQLite database, with ODBC type codes, sizes and primary-key marks taken from
// the declared types; each selected when its name is in `selected` (every one when it is empty). nullopt with
// the reason when the database or the table cannot be read.
std::optional<std::vector<QueryColumn>> ColumnsOfTable(const std::string& database, const std::string& table,
                                                       const std::vector<std::string>& selected, std::string& error);

}  // namespace zv::setbuilder
