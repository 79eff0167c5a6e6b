// The project's own templates: every seed page holds the elements the wizard fills in and reads as a page, and
// the wizard template holds the meta-data and the models.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "objrt/html.h"
#include "objrt/proplist.h"

namespace {

namespace fs = std::filesystem;
using namespace zv::objrt;

std::string read(const char* name) {
    std::ifstream in(fs::path(PAGEGEN_TEMPLATE_SOURCE) / name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Templates, EverySeedHoldsTheElementsTheWizardFillsIn) {
    const std::vector<const char*> every = {"FORMBODY",    "frmesStatus", "MoveRecFirst", "MoveRecPrev",
                                            "MoveRecNext", "MoveRecLast", "frmehState"};
    const struct {
        const char* seed;
        std::vector<const char*> own;
    } seeds[] = {
        {"iawseeda.htm",
         {"Query", "Insert", "Save", "Delete", "Clear", "TableView", "OrderBy", "FilterType", "FilterBy", "FORMUPDATE"}},
        {"iawseedb.htm", {"DataHeader", "DataTable", "RecordView"}},
        {"iawseedc.htm", {}},
    };
    for (const auto& s : seeds) {
        SCOPED_TRACE(s.seed);
        auto page = html::parse(read(s.seed));
        ASSERT_TRUE(page.document) << page.error;
        EXPECT_EQ(html::find_by_tag(*page.document, "form").size(), 1u);
        EXPECT_EQ(html::find_by_tag(*page.document, "body").size(), 1u);
        for (const char* id : every) EXPECT_NE(html::find_by_id(*page.document, id), nullptr) << id;
        for (const char* id : s.own) EXPECT_NE(html::find_by_id(*page.document, id), nullptr) << id;
        // The update buttons stay when FORMUPDATE goes: they are not inside it.
        if (html::Node* update = html::find_by_id(*page.document, "FORMUPDATE")) {
            EXPECT_TRUE(update->children.empty());
        }
    }
}

TEST(Templates, TheWizardTemplateHoldsTheMetaDataAndTheModels) {
    auto wiz = proplist::parse(read("datawiz.cpt"));
    ASSERT_TRUE(wiz.list) << wiz.error;
    auto db = wiz.list->sublist("_MetaData") ? wiz.list->sublist("_MetaData")->sublist("DataBase") : nullptr;
    ASSERT_TRUE(db);
    for (const char* name : {"Tables", "Columns", "Criteria"}) EXPECT_TRUE(db->sublist(name)) << name;
    for (const char* name : {"DBTable", "DBColumn", "DBCriteria"}) EXPECT_TRUE(wiz.list->sublist(name)) << name;
    for (const char* name : {"Nullable", "SpacesasNull", "ColumnRequired", "Searchable", "Displayable", "Updateable"})
        EXPECT_TRUE(wiz.list->sublist("DBColumn")->find(name)) << name;
    EXPECT_EQ(db->find("Password"), nullptr);  // no secret has a place in the template
}

}  // namespace
