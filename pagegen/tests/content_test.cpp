// magicbit's content rules, seen in the saved pages: column types and pictures, names, tables, criteria, keys.
#include "fixture.h"

namespace zv::pagegen::test {
namespace {

using objrt::html::Node;

struct TypeCase {
    ColumnAnswer column;
    const char* picture;
    std::int64_t code;
    std::int64_t length;
    const char* maxlength;
    const char* size;
};

TEST_F(WizardFixture, ColumnTypesGiveCodesPicturesAndLengthsOnTheFormPage) {
    auto col = [](const char* name, std::int16_t type, std::int32_t precision, std::int16_t scale = 0,
                  std::uint16_t cobol = 0) {
        ColumnAnswer c{name, type, precision, scale};
        c.cobol_type = cobol;
        return c;
    };
    const TypeCase cases[] = {
        {col("N20_4", 2, 20, 4), "S9(14)v9(4) COMP-3", 0, 20, "20", "21"},
        {col("N5_0", 2, 5, 0, 7), "S9(5) COMP-3", 7, 6, "6", "7"},
        {col("D30_20", 3, 30, 20), "SV9(18) COMP-3", 0, 20, "20", "21"},  // no "S9(0)"
        {col("V300", 12, 300), "X(300)", 452, 300, "250", "50"},
        {col("C400", 1, 400, 0, 1), "X(400)", 453, 400, "250", "50"},
        {col("LONG", -1, 2147483647), "X(250)", 452, 250, "250", "50"},
        {col("TS", 11, 26), "X(26)", 452, 26, "26", "27"},
        {col("DT", 9, 10, 0, 3), "X(10)", 453, 10, "10", "11"},
        {col("FL", 6, 15), "S9(14)v9(4) COMP-3", 484, 20, "20", "21"},
        {col("DB", 8, 15, 0, 5), "S9(14)v9(4) COMP-3", 485, 20, "20", "21"},
        {col("BI", -5, 19), "S9(18) COMP-3", 484, 19, "19", "20"},
        {col("BT", -7, 1, 0, 1), "S9(4) COMP-5", 501, 1, "1", "2"},
        {col("TI", -6, 3), "S9(4) COMP-5", 500, 4, "4", "5"},
        {col("SI", 5, 5, 0, 9), "S9(4) COMP-5", 9, 6, "6", "7"},
        {col("IN", 4, 10), "S9(9) COMP-5", 0, 11, "11", "12"},
        {col("OTHER", -2, 16), "X(16)", 0, 16, "16", "17"},
    };
    in.columns.clear();
    for (const auto& c : cases) in.columns.push_back(c.column);
    in.options.put_i32(wizard::kListPage, 0);
    ASSERT_EQ(run(), 0);
    const Page form = page("custform.htm");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column.name);
        auto list = form.column(c.column.name.c_str());
        ASSERT_TRUE(list);
        EXPECT_EQ(txt(list, "COBOLPicture"), c.picture);
        EXPECT_EQ(num(list, "COBOLDataType"), c.code);
        EXPECT_EQ(num(list, "Length"), c.length);
        const Node* field = form.id(c.column.name.c_str());
        EXPECT_EQ(attr(field, "data-cobol-cobolpicture"), c.picture);
        EXPECT_EQ(attr(field, "maxlength"), c.maxlength);
        EXPECT_EQ(attr(field, "size"), c.size);
    }
}

TEST_F(WizardFixture, TheListPageCapsPrecisionAtFifty) {
    in.columns = {{"ID", 4, 10, 0, 1}, {"NOTE", 12, 300}};
    in.options.put_i32(wizard::kFormPage, 0);
    ASSERT_EQ(run(), 0);
    auto note = page("custlist.htm").column("NOTE");
    EXPECT_EQ(num(note, "Precision"), 50);
    EXPECT_EQ(txt(note, "COBOLPicture"), "X(50)");
    EXPECT_EQ(num(note, "Length"), 50);
}

TEST_F(WizardFixture, ColumnNamesAreCutMadeSafeAndNeverMerged) {
    in.columns = {{"T.ID", 4, 10, 0, 1},
                  {"A_VERY_LONG_COLUMN_NAME_ONE", 12, 10},
                  {"A_VERY_LONG_COLUMN_NAME_TWO", 12, 10},
                  {"FIRST NAME", 12, 10}};
    in.options.put_i32(wizard::kListPage, 0);
    ASSERT_EQ(run(), 0);
    const Page form = page("custform.htm");
    EXPECT_TRUE(form.column("T_ID"));
    EXPECT_EQ(txt(form.column("T_ID"), "OriginalName"), "T.ID");
    auto one = form.column("A_VERY_LONG_COLUMN_NAM");
    auto two = form.column("A_VERY_LONG_COLUMN_N_2");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(txt(two, "OriginalName"), "A_VERY_LONG_COLUMN_NAM");
    EXPECT_EQ(num(one, "ColumnSelected"), 1);
    EXPECT_EQ(num(two, "ColumnSelected"), 1);
    EXPECT_NE(form.id("A_VERY_LONG_COLUMN_N_2"), nullptr);  // both placed on the page
    EXPECT_TRUE(form.column("FIRST_NAME"));
    EXPECT_NE(form.id("FIRST_NAMEText"), nullptr);
    EXPECT_EQ(attr(form.id("OrderBy"), "data-cobol-coboloccurs"), "4");
}

TEST_F(WizardFixture, TablesCriteriaAndKeys) {
    in.tables = {{"CUSTOMER", " X", "CUSTOMER_CORRELATION_NAME"}, {"SKIPPED", "S", "K", false}, {"ORDERS", "SAL ES", "O"}};
    in.criteria.clear();
    for (int i = 1; i <= 11; ++i)
        in.criteria.push_back({"AND", "LEFT_OPERAND_OF_MORE_THAN_20 X", "=", "R" + std::to_string(i) + " rest"});
    in.columns = {{"ID", 4, 10}, {"KEYED", 12, 10}, {"HIDDEN", 12, 10, 0, 2, false}};
    in.options.put_ch(wizard::kKeyColumns + 1, 'Y');  // the user chose column 2 as a key
    in.options.put_i32(wizard::kListPage, 0);
    // The model table's own schema, which a schema starting with a blank leaves in place.
    const std::string model = slurp(templates / "datawiz.cpt");
    const std::size_t at = model.find("    Schema = \"\"");
    ASSERT_NE(at, std::string::npos);
    std::ofstream(templates / "datawiz.cpt", std::ios::binary)
        << model.substr(0, at) << "    Schema = \"MODEL\"" << model.substr(at + 15);
    ASSERT_EQ(run(), 0);
    const Page form = page("custform.htm");
    auto tables = form.db()->sublist("Tables");
    EXPECT_TRUE(tables->sublist("CUSTOMER"));
    EXPECT_FALSE(tables->sublist("SKIPPED"));
    EXPECT_EQ(txt(tables->sublist("CUSTOMER"), "Schema"), "MODEL");  // the model's: a schema starting with a blank
    EXPECT_EQ(txt(tables->sublist("CUSTOMER"), "Correlation"), "CUSTOMER_CORRELATI");
    EXPECT_EQ(txt(tables->sublist("ORDERS"), "Schema"), "SAL");
    EXPECT_EQ(num(tables->sublist("ORDERS"), "TableIndex"), 3);

    auto criteria = form.db()->sublist("Criteria");
    ASSERT_EQ(criteria->entries.size(), 11u);
    EXPECT_EQ(criteria->entries[10].name, "Criteria11");
    EXPECT_EQ(txt(criteria->sublist("Criteria9"), "LeftParm"), "LEFT_OPERAND_OF_MORE");
    EXPECT_EQ(txt(criteria->sublist("Criteria11"), "RightParm"), "R11");
    EXPECT_EQ(txt(criteria->sublist("Criteria1"), "Operator"), "=");

    EXPECT_EQ(num(form.column("ID"), "PrimaryKey"), 0);
    EXPECT_EQ(num(form.column("KEYED"), "PrimaryKey"), 1);  // counted from 1 on the page
    EXPECT_EQ(num(form.column("HIDDEN"), "PrimaryKey"), 2);
    EXPECT_EQ(num(form.column("HIDDEN"), "ColumnSelected"), 0);  // marked selected, not placed
    EXPECT_EQ(form.id("HIDDEN"), nullptr);
    EXPECT_EQ(attr(form.id("OrderBy"), "data-cobol-coboloccurs"), "2");
    // The criteria reach the list program through host variables only.
    const std::string program = slurp(out / "custform.cbl");
    EXPECT_EQ(program.find("R11"), std::string::npos);
}

TEST_F(WizardFixture, CriteriaGoIntoTheListProgramAsHostVariables) {
    in.criteria = {{"", "NAME", "LIKE", "'; DROP TABLE X"}, {"OR", "BALANCE", ">", "100"}};
    in.options.put_i32(wizard::kFormPage, 0);
    ASSERT_EQ(run(), 0);
    const std::string program = slurp(out / "custlist.cbl");
    EXPECT_NE(program.find("WHERE 1 = 1\n                 AND \"NAME\" LIKE :CRIT-1-VALUE"), std::string::npos) << program;
    EXPECT_NE(program.find("OR \"BALANCE\" > :CRIT-2-VALUE"), std::string::npos) << program;
    EXPECT_EQ(program.find("DROP"), std::string::npos);
}

TEST_F(WizardFixture, AnOperatorOutsideTheSqlSetGeneratesNoProgram) {
    in.criteria = {{"AND", "NAME", "=1;", "x"}};
    in.options.put_i32(wizard::kFormPage, 0);
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(fs::exists(out / "custlist.htm"));
    EXPECT_FALSE(fs::exists(out / "custlist.cbl"));
}

// magicbit's generateproplist run directly on a copy of a seed page, saved as `name` in the project folder (the
// wizard makes only the form and the list page; the third kind is reached this way). The caller's column
// collection is handed back for reading; the caller deep-finalizes it.
objrt::ObjRef generate_directly(WizardFixture& f, const char* seed, const char* name, std::int32_t kind) {
    EXPECT_EQ(cobcall("camelot", 0, nullptr), 0);  // the classes, as the wizard's first entry sets them up
    const objrt::ObjRef columns = f.in.column_list();
    fs::copy(f.templates / seed, f.out / name);
    std::string path = (f.out / name).string();
    void* doc_args[] = {path.data()};
    objrt::ObjRef doc = objrt::kNull, main = objrt::kNull;
    objrt::invoke(oopsgetclassobject("hidsite"), "newfromfile", &doc, doc_args);
    objrt::invoke(doc, "getmaindocument", &main);
    objrt::ObjRef system = objrt::invoke_ref(oopsgetclassobject("proplist"), "startupsystem");
    char wiz_name[] = "datawiz.cpt", meta_name[] = "_MetaData", db_name[] = "DataBase";
    void* wiz_args[] = {wiz_name};
    objrt::ObjRef wiz = objrt::kNull, meta = objrt::kNull, db = objrt::kNull;
    objrt::invoke(system, "withfilenamez", &wiz, wiz_args);
    void* meta_args[] = {meta_name};
    objrt::invoke(wiz, "getproperty", &meta, meta_args);
    void* db_args[] = {db_name};
    objrt::invoke(meta, "getproperty", &db, db_args);
    objrt::ObjRef tables = f.in.table_list(), criteria = f.in.criteria_list(), query = objrt::make_text("q");
    objrt::ObjRef caller = oopsgetclassobject("camelot");
    void* args[] = {&caller, &wiz, &main, &db, &tables, const_cast<objrt::ObjRef*>(&columns), &criteria, &query,
                    &kind, f.in.options.bytes.data()};
    EXPECT_EQ(objrt::invoke(oopsgetclassobject("magicbit"), "generateproplist", nullptr, args), 0);
    std::int32_t saved = -1;
    objrt::invoke(main, "save", &saved);
    EXPECT_EQ(saved, 0);
    for (objrt::ObjRef r : {doc, main, wiz, meta, db, query}) objrt::finalize(r);
    for (objrt::ObjRef r : {tables, criteria}) objrt::deep_finalize(r);
    return columns;
}

TEST_F(WizardFixture, AKeyColumnNotSelectedIsMarkedSelectedInTheCallersRecord) {
    // The caller's collection is read back after the run through its own objects. fragmententry deep-finalizes
    // the collection it was given, so this run goes through magicbit directly on a page of its own.
    in.columns = {{"ID", 4, 10, 0, 1, false}};
    const objrt::ObjRef columns = generate_directly(*this, "iawseeda.htm", "p.htm", 0);
    const objrt::ObjRef element = objrt::items_of(columns).at(0);
    EXPECT_EQ(objrt::text_of(element)->at(column::kSelected), 'Y');
    objrt::deep_finalize(columns);
}

// The third page kind is laid out as the form page is: labels and fields placed 26 pixels apart inside the body
// (not in a list's table row), the body's height after the last row; its navigation buttons get their values.
TEST_F(WizardFixture, TheThirdPageKindIsLaidOutAsAForm) {
    objrt::deep_finalize(generate_directly(*this, "iawseedc.htm", "third.htm", 2));
    const Page third = page("third.htm");
    expect_form_layout(third);
    EXPECT_EQ(attr(third.id("MoveRecFirst"), "data-cobol-cobolvalue"), "First");
    EXPECT_EQ(attr(third.id("MoveRecLast"), "data-cobol-cobolvalue"), "Last");
    EXPECT_EQ(attr(third.id("frmehState"), "data-cobol-cobolpicture"), "X(15)");
}

}  // namespace
}  // namespace zv::pagegen::test
