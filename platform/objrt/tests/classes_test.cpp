// The outside classes through messages, as the class programs send them: file names, property lists from the
// templates folder, page documents and their elements, the web project file, and the CGI generator programs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/atomic_file.h"
#include "langrt/langrt.h"
#include "objrt/html.h"
#include "objrt/ide.h"
#include "objrt/objrt.h"
#include "objrt/proplist.h"

using namespace zv::objrt;
namespace fs = std::filesystem;

namespace {

// Sends a message with arguments by reference and answers the object it gives.
template <class... A>
ObjRef send(ObjRef receiver, const char* selector, A*... args) {
    // The trailing nullptr keeps the array from being zero-sized when no arguments are given,
    // which C++ does not allow; the span's length is sizeof...(A), so the terminator is never
    // passed as an argument.
    void* argv[] = {static_cast<void*>(args)..., nullptr};
    ObjRef out = kNull;
    // The status of invoke is not looked at; because a failing call writes nothing into the
    // returning item, `out` stays kNull and send answers kNull on any failure.
    invoke(receiver, selector, &out, std::span<void* const>(argv, sizeof...(A)));
    return out;
}

std::string read(const fs::path& p) {
    std::string s;
    zv::base::read_whole_file(p.string(), s);
    return s;
}

// Each test gets a folder of its own under the temporary directory, named by process id and test
// name, so tests and parallel runs never share files.
struct ClassesTest : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("objrt-classes-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers from an earlier run with the same process id and name are removed before the
        // templates folder is made afresh.
        fs::remove_all(dir);
        fs::create_directories(dir / "templates");
        // Template names such as those given to withfilenamez and setCGITarget are looked up in
        // this folder, so the tests write their templates there.
        setenv("ZV_TEMPLATE_DIR", (dir / "templates").c_str(), 1);
        // The project folder and server set here are what the project-file test later reads back
        // through viside and ide::read_project.
        ide::set_project_folder(dir.string());
        ide::set_server("www.example.test", "cgi");
    }
    void TearDown() override { fs::remove_all(dir); }
    // The stream truncates or creates the file and is closed at the end of the statement, before
    // any call reads it.
    void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
};

TEST_F(ClassesTest, FileNamesBuildPathsFromParts) {
    char name[] = "iawseeda.htm";
    const ObjRef fn = send(class_object("filename"), "withvalue", name);
    ASSERT_NE(fn, kNull);
    char folder[] = "/srv/project/";
    // asparameter joins the path and the name as they stand, so the folder is given with its
    // trailing slash.
    invoke(fn, "setpathz", nullptr, std::array<void*, 1>{folder});
    char path[260];
    ASSERT_EQ(invoke(fn, "asparameter", path), 0);
    EXPECT_STREQ(path, "/srv/project/iawseeda.htm");
    char ext[] = "mff";
    // The extension replaces the old one after the last dot: "htm" becomes "mff" and the path is
    // otherwise kept.
    invoke(fn, "setextensionz", nullptr, std::array<void*, 1>{ext});
    invoke(fn, "asparameter", path);
    EXPECT_STREQ(path, "/srv/project/iawseeda.mff");
    char empty[] = "";
    // An empty path leaves only the name, with no leading separator.
    invoke(fn, "setpathz", nullptr, std::array<void*, 1>{empty});
    invoke(fn, "asparameter", path);
    EXPECT_STREQ(path, "iawseeda.mff");
    // setpath takes another file name's whole path as the folder; a copy is independent.
    const ObjRef other = copy_object(fn);
    // A file name whose whole text is "/srv/project/"; setpath on `other` takes that text as its
    // folder.
    ObjRef folder_obj = send(class_object("filename"), "withvalue", folder);
    invoke(other, "setpath", nullptr, std::array<void*, 1>{&folder_obj});
    invoke(other, "asparameter", path);
    EXPECT_STREQ(path, "/srv/project/iawseeda.mff");
    invoke(fn, "asparameter", path);
    // The copy's new folder did not reach `fn`, which still has the empty path set above.
    EXPECT_STREQ(path, "iawseeda.mff");
    // A path longer than the item is cut at 259 bytes and terminated.
    std::string longname(400, 'x');
    // A 400-byte name with no folder, to show how asparameter cuts a path longer than the item.
    const ObjRef big = send(class_object("filename"), "withvalue", longname.data());
    char item[261];
    // The '#' fill shows where writing stops: 259 characters land in item[0..258], the zero in
    // item[259], and item[260] is never touched.
    std::memset(item, '#', sizeof item);
    invoke(big, "asparameter", item);
    EXPECT_EQ(std::strlen(item), 259u);
    EXPECT_EQ(item[260], '#');
    for (ObjRef r : {fn, other, folder_obj, big}) finalize(r);
}

TEST_F(ClassesTest, PropertyListsFromTheTemplatesFolder) {
    // A well-formed list with nested blocks; bad.cpt below leaves a brace open so its parse fails.
    write(dir / "templates" / "wiz.cpt",
          "_MetaData {\n    DataBase {\n        Tables {\n        }\n    }\n}\nDBTable {\n    TableSelected = 0\n}\n");
    write(dir / "templates" / "bad.cpt", "A {\n");
    const ObjRef system = invoke_ref(class_object("proplist"), "startupsystem");
    ASSERT_NE(system, kNull);
    // startupsystem answers the same object on each call rather than a new system.
    EXPECT_EQ(invoke_ref(class_object("proplist"), "startupsystem"), system);
    char bad[] = "bad.cpt", missing[] = "none.cpt", escape[] = "../x.cpt", good[] = "wiz.cpt";
    // A file that does not parse, one that does not exist, and a name that leaves the templates
    // folder all answer kNull.
    EXPECT_EQ(send(system, "withfilenamez", bad), kNull);
    EXPECT_EQ(send(system, "withfilenamez", missing), kNull);
    EXPECT_EQ(send(system, "withfilenamez", escape), kNull);
    const ObjRef wiz = send(system, "withfilenamez", good);
    ASSERT_NE(wiz, kNull);

    char meta_name[] = "_MetaData", db_name[] = "DataBase", tables_name[] = "Tables", model_name[] = "DBTable";
    // The meta-data list is copied, so setting properties on db and tables below changes only the
    // copy and not the template held by `wiz`.
    const ObjRef meta = copy_object(send(wiz, "getproperty", meta_name));
    const ObjRef db = send(meta, "getproperty", db_name);
    const ObjRef tables = send(db, "getproperty", tables_name);
    const ObjRef model = send(wiz, "withname", model_name);
    ASSERT_NE(model, kNull);
    char table[] = "CUSTOMER";
    std::int32_t zero = 0;
    ObjRef copy = kNull;
    // copyproplist takes the target list, the new name and a zero; the copy of the model is placed
    // under Tables as CUSTOMER, as the lookups further on show.
    void* copy_args[] = {const_cast<ObjRef*>(&tables), table, &zero};
    ASSERT_EQ(invoke(model, "copyproplist", &copy, copy_args), 0);
    // Values set through the nested list are seen in the outer one; setproperty takes the value over.
    char selected[] = "TableSelected";
    std::int32_t one = 1;
    ObjRef value = send(class_object("comp5"), "withvalue", &one);
    void* set_args[] = {selected, &value};
    ASSERT_EQ(invoke(copy, "setproperty", nullptr, set_args), 0);
    // setproperty takes ownership of the value object, so the caller's handle is no longer live
    // afterwards and must not be finalized again.
    EXPECT_FALSE(is_live(value));
    char cs[] = "ConnectionString";
    ObjRef conn = make_text("DSN=demo");
    void* conn_args[] = {cs, &conn};
    ASSERT_EQ(invoke(db, "setproperty", nullptr, conn_args), 0);
    // The template itself is untouched: the meta-data list was a copy, the model was copied.
    ObjRef again = send(wiz, "getproperty", meta_name);
    ObjRef again_db = send(again, "getproperty", db_name);
    EXPECT_EQ(send(again_db, "getproperty", cs), kNull);
    // The connection string lives only in the copied meta data, while the template's own DataBase
    // list, read again at 337, has none.
    EXPECT_EQ(text_of(send(db, "getproperty", cs)), "DSN=demo");
    char customer[] = "CUSTOMER";
    const ObjRef customer_list = send(tables, "getproperty", customer);
    const ObjRef flag = send(customer_list, "getproperty", selected);
    // The flag set on `copy` is seen through tables → CUSTOMER, so the copy itself was placed in
    // the tree, while the model keeps its original 0.
    EXPECT_EQ(number_of(flag), 1);
    char model_flag[] = "TableSelected";
    EXPECT_EQ(number_of(send(model, "getproperty", model_flag)), 0);
}

// The page has one element for each check: a form body to insert into, a status span with a bold
// child and a text, a submit input to delete, and a table row to add a cell to.
constexpr const char* kPage =
    "<!DOCTYPE html>\n<html><body><form id=\"F\"><div id=\"FORMBODY\"></div>"
    "<span id=\"frmesStatus\"><b>old</b> text</span><input id=\"Insert\" type=\"submit\">"
    "<table><tr id=\"DataTable\"></tr></table></form></body></html>\n";

TEST_F(ClassesTest, PageDocumentsAndElements) {
    const fs::path page = dir / "p.htm";
    write(page, kPage);
    std::string path = page.string();
    // newfromfile takes the path of the page as a zero-terminated text.
    const ObjRef doc = send(class_object("hidsite"), "newfromfile", path.data());
    ASSERT_NE(doc, kNull);
    const ObjRef main = invoke_ref(doc, "getmaindocument");
    ASSERT_NE(main, kNull);
    char status_id[] = "frmesStatus", body_id[] = "FORMBODY", insert_id[] = "Insert", row_id[] = "DataTable",
         missing_id[] = "nothere";
    const ObjRef status = send(main, "elementfromid", status_id);
    ASSERT_NE(status, kNull);
    // An id that is not on the page answers kNull rather than an error object.
    EXPECT_EQ(send(main, "elementfromid", missing_id), kNull);

    // COBOL and HTML properties, a style, and a property list as a COBOL property.
    const ObjRef hlphlp = class_object("hlphlp"), hlpbase = class_object("hlpbase");
    char picture[] = "COBOLPicture", size[] = "SIZE", top[] = "Top";
    ObjRef x80 = make_text("X(80)"), fifty = make_number(50), px = make_text("26px");
    std::int32_t rc = -1;
    // Arguments are the element, the property name and the value; rc receives 0 on success, and
    // the saved page shows the value as a data-cobol- attribute with the name in lower case.
    void* a1[] = {const_cast<ObjRef*>(&status), picture, &x80};
    ASSERT_EQ(invoke(hlphlp, "setcobolpropertyz", &rc, a1), 0);
    EXPECT_EQ(rc, 0);
    void* a2[] = {const_cast<ObjRef*>(&status), size, &fifty};
    // An HTML property becomes a plain attribute; the number 50 is written as the text "50".
    invoke(hlphlp, "sethtmlpropertyz", &rc, a2);
    void* a3[] = {const_cast<ObjRef*>(&status), top, &px};
    // A style property is written into the element's style attribute, where html::style_property
    // reads it back.
    invoke(hlpbase, "setstylepropertyz", &rc, a3);
    // Children removed one by one through deepfinalize, then the inner text set.
    for (;;) {
        void* c[] = {const_cast<ObjRef*>(&status)};
        ObjRef children = kNull;
        invoke(hlpbase, "children", &children, c);
        const ObjRef first = invoke_ref(children, "first");
        finalize(children);
        if (first == kNull) break;
        ASSERT_EQ(invoke(first, "deepfinalize", nullptr), 0);
    }
    char inner[] = "frmesStatus";
    void* a4[] = {const_cast<ObjRef*>(&status), inner};
    // After the children are gone, the inner text leaves exactly one text child, checked after the
    // save.
    invoke(hlpbase, "setinnertextz", nullptr, a4);

    // New elements: a label inside FORMBODY, a cell in a row; an element deleted from the page.
    ObjRef body = send(main, "elementfromid", body_id);
    ObjRef label_class = class_object("hlpspanwithpara");
    ObjRef label = kNull;
    // insertelementinto takes the class to make and the parent, and answers the new element; it is
    // saved as a span with class "label", the only child of FORMBODY.
    void* a5[] = {&label_class, &body};
    ASSERT_EQ(invoke(hlphlp, "insertelementinto", &label, a5), 0);
    ASSERT_NE(label, kNull);
    ObjRef row = send(main, "elementfromid", row_id);
    // addcell is a class method of hlptr taking the row; after the save the row has one child.
    ObjRef cell = send(class_object("hlptr"), "addcell", &row);
    ASSERT_NE(cell, kNull);
    ObjRef insert = send(main, "elementfromid", insert_id);
    ASSERT_EQ(invoke(hlphlp, "deleteelement", nullptr, std::array<void*, 1>{&insert}), 0);
    // deleteelement both takes the element off the page and releases its handle.
    EXPECT_FALSE(is_live(insert));
    // A null element receives nothing and nothing breaks.
    ObjRef null_el = kNull;
    // With a null element the call answers kObjrtBadObject and still sets rc to 1 instead of
    // leaving it untouched.
    void* a6[] = {&null_el, picture, &x80};
    EXPECT_EQ(invoke(hlphlp, "setcobolpropertyz", &rc, a6), kObjrtBadObject);
    EXPECT_EQ(rc, 1);

    // setpositiondhtml marks the body with data-positioning="dhtml", which the saved page shows.
    ASSERT_EQ(invoke(main, "setpositiondhtml", nullptr), 0);
    ASSERT_EQ(invoke(main, "save", nullptr), 0);
    // The document is released after save and before the file is read back, so the checks see only
    // what was written to disk.
    finalize(doc);
    auto saved = html::parse(read(page));
    ASSERT_TRUE(saved.document) << saved.error;
    html::Node* st = html::find_by_id(*saved.document, "frmesStatus");
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(*st->attr("data-cobol-cobolpicture"), "X(80)");
    EXPECT_EQ(*st->attr("size"), "50");
    EXPECT_EQ(html::style_property(*st, "top"), "26px");
    EXPECT_EQ(st->children.size(), 1u);
    EXPECT_EQ(st->inner_text(), "frmesStatus");
    EXPECT_EQ(html::find_by_id(*saved.document, "Insert"), nullptr);
    html::Node* fb = html::find_by_id(*saved.document, "FORMBODY");
    ASSERT_EQ(fb->children.size(), 1u);
    EXPECT_TRUE(fb->children[0]->is("span"));
    EXPECT_EQ(*fb->children[0]->attr("class"), "label");
    EXPECT_EQ(html::find_by_id(*saved.document, "DataTable")->children.size(), 1u);
    EXPECT_EQ(*html::find_by_tag(*saved.document, "body")[0]->attr("data-positioning"), "dhtml");
    for (ObjRef r : {x80, fifty, px}) finalize(r);
}

TEST_F(ClassesTest, PagesThatCannotBeReadGiveNoDocument) {
    // An unclosed <p> makes the parse fail; the second file parses but has no body element.
    write(dir / "bad.htm", "<html><body><p></body></html>");
    write(dir / "nobody.htm", "<html><head></head></html>");
    std::string bad = (dir / "bad.htm").string(), none = (dir / "none.htm").string(),
                nobody = (dir / "nobody.htm").string();
    EXPECT_EQ(send(class_object("hidsite"), "newfromfile", bad.data()), kNull);
    EXPECT_EQ(send(class_object("hidsite"), "newfromfile", none.data()), kNull);
    const ObjRef doc = send(class_object("hidsite"), "newfromfile", nobody.data());
    ASSERT_NE(doc, kNull);
    // A page that parses without a body still gives a document, but no main document.
    EXPECT_EQ(invoke_ref(doc, "getmaindocument"), kNull);
    finalize(doc);
}

TEST_F(ClassesTest, ProjectFileCollectsPagesProgramsAndTheStartUrl) {
    std::string page = (dir / "custlist.htm").string();
    std::int32_t rc = -1;
    ASSERT_EQ(invoke(class_object("cgigen"), "addpagetoproject", &rc, std::array<void*, 1>{page.data()}), 0);
    // Adding the same page twice is accepted, and the project still lists it once.
    invoke(class_object("cgigen"), "addpagetoproject", &rc, std::array<void*, 1>{page.data()});
    ObjRef source = make_text((dir / "custlist.cbl").string());
    // Pages and programs are given as full paths but stored relative to the project folder, as the
    // lists read back show.
    ASSERT_EQ(invoke(class_object("cgigen"), "updateproject", &rc, std::array<void*, 1>{&source}), 0);
    const ObjRef server = invoke_ref(class_object("viside"), "getserverurl");
    const ObjRef share = invoke_ref(class_object("viside"), "getcgibinsharename");
    EXPECT_EQ(text_of(server), "www.example.test");
    EXPECT_EQ(text_of(share), "cgi");
    ObjRef url = make_text("http://www.example.test/cgi/custlist.exe");
    ASSERT_EQ(invoke(class_object("viside"), "assignstartuptrigger", &rc, std::array<void*, 1>{&url}), 0);
    // A URL containing a line break is refused with kObjrtBadArgument and leaves the start URL set
    // just before unchanged.
    ObjRef evil = make_text("http://x/\nprogram /etc/passwd");
    EXPECT_EQ(invoke(class_object("viside"), "assignstartuptrigger", &rc, std::array<void*, 1>{&evil}),
              kObjrtBadArgument);
    auto project = ide::read_project(dir.string());
    ASSERT_TRUE(project);
    EXPECT_EQ(project->pages, std::vector<std::string>{"custlist.htm"});
    EXPECT_EQ(project->programs, std::vector<std::string>{"custlist.cbl"});
    EXPECT_EQ(project->startup, "http://www.example.test/cgi/custlist.exe");
    for (ObjRef r : {source, server, share, url, evil}) finalize(r);
}

TEST_F(ClassesTest, GeneratorRendersTheTemplateFromThePageMetaData) {
    // Values are written as {{Name}} and repeated blocks as {{#Section}} … {{/Section}}; bad.xkl
    // uses a name the generator does not know.
    write(dir / "templates" / "t.xkl",
          "PROGRAM-ID. {{Program}}.\n"
          "* {{Page}} on {{DataSource}}\n"
          "{{#Columns}}\n"
          "01 {{HostVariable}} PIC {{Picture}}.\n"
          "{{/Columns}}\n"
          "SELECT {{ColumnList}} FROM {{SqlTable}}\n"
          "{{#Criteria}}\n"
          " {{Connect}} {{SqlName}} {{Operator}} :{{HostVariable}}\n"
          "{{/Criteria}}\n");
    write(dir / "templates" / "bad.xkl", "{{Nope}}\n");
    // One table, two columns of which only NAME is selected, and one criterion on NAME; SKIP must
    // not appear in the output.
    const std::string meta =
        "DataBase {\n DataSourceName = \"demo\"\n Tables {\n  CUST {\n  }\n }\n Columns {\n"
        "  NAME {\n   ColumnSelected = 1\n   OriginalName = \"NAME\"\n   HostVariable = \"CUST_NAME\"\n"
        "   COBOLPicture = \"X(30)\"\n  }\n  SKIP {\n   ColumnSelected = 0\n  }\n }\n"
        " Criteria {\n  Criteria1 {\n   LeftParm = \"NAME\"\n   Operator = \"like\"\n  }\n }\n}\n";
    auto doc = html::parse("<html><body><form></form></body></html>").document;
    // The meta data is stored in the form's data-cobol-_metadata attribute, the same form of
    // attribute that setcobolpropertyz writes.
    html::find_by_tag(*doc, "form")[0]->set_attr("data-cobol-_metadata", meta);
    std::ofstream(dir / "custform.htm") << html::serialize(*doc);

    // Fixed, zero-filled buffers stand for the COBOL items the calling program passes; flag is a
    // one-byte item.
    char page[260] = {}, source[260] = {}, zero[32] = {}, templ[32] = {}, flag[1] = {0};
    std::snprintf(page, sizeof page, "%s", (dir / "custform.htm").c_str());
    std::snprintf(source, sizeof source, "custform.cbl");
    std::snprintf(templ, sizeof templ, "t.xkl");
    void* select_args[] = {page, flag};
    void* target_args[] = {source, zero, templ, flag};
    void* gen_args[] = {flag};
    ASSERT_EQ(cobcall("selectPage", 2, select_args), 0);
    ASSERT_EQ(cobcall("setCGITarget", 4, target_args), 0);
    ASSERT_EQ(cobcall("generateCGI", 1, gen_args), 0);
    // Traced: CUSTFORM is custform in upper case, the host variable's '_' becomes '-', names are
    // quoted, the first criterion is joined with AND, the operator is upper-cased, and its host
    // variable is CRIT-1-VALUE.
    EXPECT_EQ(read(dir / "custform.cbl"),
              "PROGRAM-ID. CUSTFORM.\n"
              "* custform.htm on demo\n"
              "01 CUST-NAME PIC X(30).\n"
              "SELECT \"NAME\" FROM \"CUST\"\n"
              " AND \"NAME\" LIKE :CRIT-1-VALUE\n");

    // A template with an unknown value writes nothing.
    std::snprintf(templ, sizeof templ, "bad.xkl");
    std::snprintf(source, sizeof source, "other.cbl");
    cobcall("setCGITarget", 4, target_args);
    // The unknown value makes generateCGI answer 4 before any file is written.
    EXPECT_EQ(cobcall("generateCGI", 1, gen_args), 4);
    EXPECT_FALSE(fs::exists(dir / "other.cbl"));
    // A template name that leaves the templates folder is refused.
    std::snprintf(templ, sizeof templ, "../t.xkl");
    cobcall("setCGITarget", 4, target_args);
    // A template name with ".." is refused with 3.
    EXPECT_EQ(cobcall("generateCGI", 1, gen_args), 3);
    // The language run-time's lookup is expected to answer a non-null address for this name as
    // well.
    EXPECT_NE(cobgetfuncaddr(0, "xyzzy"), nullptr);
}

}  // namespace
