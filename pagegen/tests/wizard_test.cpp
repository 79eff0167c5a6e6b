// The page wizard end to end through the object run-time: the pages, meta-data, CGI programs and project file a
// run leaves, the progress it posts, the options, and bad input.
#include <mutex>
#include <set>

#include "base/atomic_file.h"
#include "langrt/langrt.h"

#include "fixture.h"

extern "C" void camelot_reset();

namespace zv::pagegen::test {
namespace {

using objrt::html::Node;

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    if (fs::exists(dir))
        for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
    return names;
}

TEST_F(WizardFixture, BothPagesTheirProgramsTheProjectAndTheProgress) {
    ProgressWindow window;
    EXPECT_EQ(run(&window), 1);  // the result of posting "Initializing..."
    std::vector<std::pair<std::string, int>> steps;
    for (const auto& s : window.steps) steps.emplace_back(s.text, s.flag);
    EXPECT_EQ(steps, (std::vector<std::pair<std::string, int>>{{"Initializing...", 0},
                                                                {"Table view - Form", 0},
                                                                {"Table view - Save", 0},
                                                                {"Single-record - Form", 0},
                                                                {"Single-record - Save", 0},
                                                                {"Complete", 1}}));
    EXPECT_EQ(files_in(out), (std::set<std::string>{"custlist.htm", "custlist.cbl", "custform.htm", "custform.cbl",
                                                    "project.web"}));

    // The list page: header and data cells, the key column's link to the form program, the link to the form.
    const Page list = page("custlist.htm");
    Node* header = list.id("DataHeader");
    Node* data = list.id("DataTable");
    ASSERT_TRUE(header && data);
    ASSERT_EQ(header->children.size(), 3u);
    EXPECT_EQ(attr(header->children[0]->children[0].get(), "id"), "CUST_IDText");
    EXPECT_EQ(header->children[1]->inner_text(), "NAME");
    ASSERT_EQ(data->children.size(), 3u);
    const Node* link = data->children[0]->children[0].get();
    EXPECT_TRUE(link->is("a"));
    EXPECT_EQ(attr(link, "href"), "/cgi/custform.exe?Action=:HB-ROW-ID&frmehState=:frmehState");
    EXPECT_EQ(attr(link->children[0].get(), "id"), "CUST_ID");
    EXPECT_TRUE(data->children[1]->children[0]->is("span"));  // no link on a column that is not the key
    EXPECT_EQ(attr(data, "data-cobol-coboloccurs"), "1");
    EXPECT_EQ(attr(data, "data-cobol-coboltabletype"), "3");
    EXPECT_EQ(attr(list.id("RecordView"), "href"), "/cgi/custform.exe?frmehState=:frmehState");
    EXPECT_EQ(num(list.db(), "_LinkToForm"), 1);
    EXPECT_EQ(txt(list.db(), "_LinkTo"), "custform.exe");
    EXPECT_EQ(num(list.db(), "_PageSize"), 10);
    EXPECT_EQ(num(list.db(), "_Paging"), 1);
    // The access flags are on the list page too: the test is on the options, not the page kind.
    EXPECT_EQ(num(list.db(), "_CanDelete"), 1);
    EXPECT_EQ(attr(list.id("frmehState"), "data-cobol-cobolpicture"), "X(15)");

    // The form page: labels and fields laid out 26 pixels apart, the body's height, the filters, the link back.
    const Page form = page("custform.htm");
    expect_form_layout(form);
    EXPECT_EQ(attr(form.id("OrderBy"), "data-cobol-coboloccurs"), "3");
    EXPECT_EQ(attr(form.id("FilterType"), "data-cobol-coboloccurs"), "6");
    EXPECT_EQ(attr(form.id("FilterBy"), "data-cobol-coboloccurs"), "5");
    EXPECT_EQ(attr(form.id("FilterBy"), "size"), "1");
    EXPECT_EQ(attr(form.id("TableView"), "href"), "/cgi/custlist.exe?frmehState=:frmehState");
    EXPECT_EQ(attr(form.id("Save"), "data-cobol-cobolvalue"), "Update record");
    EXPECT_EQ(attr(form.id("MoveRecLast"), "data-cobol-cobolpicture"), "X(32)");
    EXPECT_EQ(form.id("frmesStatus")->inner_text(), "frmesStatus");
    EXPECT_EQ(attr(form.id("frmesStatus"), "data-cobol-cobolpicture"), "X(80)");
    EXPECT_EQ(attr(objrt::html::find_by_tag(*form.doc, "body")[0], "data-positioning"), "dhtml");

    // The meta-data: the data source and user, and the password nowhere.
    auto db = form.db();
    ASSERT_TRUE(db);
    EXPECT_EQ(txt(db, "DataSourceName"), "demo");
    EXPECT_EQ(txt(db, "UserID"), "clerk");
    EXPECT_EQ(txt(db, "Password"), "");
    EXPECT_EQ(txt(db, "ConnectionString"), "DSN=demo;UID=clerk");
    EXPECT_EQ(txt(db, "QueryString"), "SELECT * FROM CUSTOMER");
    EXPECT_EQ(num(db->sublist("Tables")->sublist("CUSTOMER"), "TableSelected"), 1);
    EXPECT_EQ(txt(db->sublist("Tables")->sublist("CUSTOMER"), "Schema"), "SALES");
    EXPECT_EQ(num(db, "_NotBrowseOnly"), 1);
    for (const auto& name : files_in(out)) EXPECT_EQ(slurp(out / name).find("s3cret"), std::string::npos) << name;

    // The programs, from the generation templates of each kind.
    const std::string list_program = slurp(out / "custlist.cbl");
    EXPECT_NE(list_program.find("PROGRAM-ID. CUSTLIST."), std::string::npos);
    EXPECT_NE(list_program.find("DECLARE ROWS CURSOR"), std::string::npos);
    const std::string form_program = slurp(out / "custform.cbl");
    EXPECT_NE(form_program.find("PROGRAM-ID. CUSTFORM."), std::string::npos);
    EXPECT_NE(form_program.find("AND \"CUST_ID\" = :CUST-ID"), std::string::npos) << form_program;
    EXPECT_NE(form_program.find("\"NAME\" = :NAME,"), std::string::npos);

    // The project: both pages, both programs, and the form program as the start-up URL.
    auto project = objrt::ide::read_project(out.string());
    ASSERT_TRUE(project);
    EXPECT_EQ(project->pages, (std::vector<std::string>{"custlist.htm", "custform.htm"}));
    EXPECT_EQ(project->programs, (std::vector<std::string>{"custlist.cbl", "custform.cbl"}));
    EXPECT_EQ(project->startup, "http://web.test/cgi/custform.exe");
}

TEST_F(WizardFixture, WithoutAWindowNothingIsPostedNotEvenComplete) {
    ProgressWindow window;
    window.open();
    EXPECT_EQ(in.run(0), 0);  // the result of apiGUIm
    window.pump();
    EXPECT_TRUE(window.steps.empty());
    EXPECT_TRUE(fs::exists(out / "custform.htm"));
}

TEST_F(WizardFixture, EmptyUserAndPasswordLeaveTheirPropertiesUnset) {
    in.set_login("demo", "", "");
    in.connection = "DSN=demo";
    ASSERT_EQ(run(), 0);
    auto db = page("custform.htm").db();
    EXPECT_EQ(txt(db, "UserID"), "<unset>");
    EXPECT_EQ(txt(db, "Password"), "<unset>");
}

TEST_F(WizardFixture, PasswordsInBracesOrAnyCaseStayOutOfThePage) {
    in.connection = "DSN=demo;pwd={a;b}c;Uid=clerk;Password=x";
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(txt(page("custform.htm").db(), "ConnectionString"), "DSN=demo;Uid=clerk");
}

TEST_F(WizardFixture, OptionsDecideThePagesTheButtonsAndThePositioning) {
    struct Case {
        const char* name;
        std::int32_t list, form, link, browse_not_only, insert, update, del, project, positioning;
        std::set<std::string> files;
        std::vector<const char*> present, absent;  // ids on the form page (or the list page without one)
        const char* startup;
        const char* positioning_attr;
    };
    const std::set<std::string> both = {"custlist.htm", "custlist.cbl", "custform.htm", "custform.cbl", "project.web"};
    const Case cases[] = {
        {"list only", 1, 0, 1, 1, 1, 1, 1, 1, 0, {"custlist.htm", "custlist.cbl", "project.web"}, {}, {"RecordView"},
         "http://web.test/cgi/custlist.exe", "dhtml"},
        {"form only", 0, 1, 1, 1, 1, 1, 1, 1, 3, {"custform.htm", "custform.cbl", "project.web"},
         {"Insert", "Save", "Delete", "FORMUPDATE"}, {"TableView"}, "http://web.test/cgi/custform.exe",
         "crossplatform"},
        {"no insert", 1, 1, 1, 1, 0, 1, 1, 1, 0, both, {"Save", "Delete", "FORMUPDATE"}, {"Insert"},
         "http://web.test/cgi/custform.exe", "dhtml"},
        {"no update or delete", 1, 1, 1, 1, 1, 0, 0, 1, 0, both, {"Insert", "FORMUPDATE"}, {"Save", "Delete"},
         "http://web.test/cgi/custform.exe", "dhtml"},
        {"browse only", 1, 1, 1, 0, 0, 0, 0, 1, 0, both, {"Insert", "Save", "Delete"}, {"FORMUPDATE"},
         "http://web.test/cgi/custform.exe", "dhtml"},
        {"not in the project", 1, 1, 1, 1, 1, 1, 1, 0, 0,
         {"custlist.htm", "custlist.cbl", "custform.htm", "custform.cbl"}, {"Insert"}, {}, nullptr, "dhtml"},
        {"a list page counting 2 is made but not linked", 2, 1, 1, 1, 1, 1, 1, 1, 0, both, {"Insert"}, {"TableView"},
         "http://web.test/cgi/custform.exe", "dhtml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        using namespace wizard;
        in.options.put_i32(kListPage, c.list);
        in.options.put_i32(kFormPage, c.form);
        in.options.put_i32(kLinkListToForm, c.link);
        in.options.put_i32(kNotBrowseOnly, c.browse_not_only);
        in.options.put_i32(kCanInsert, c.insert);
        in.options.put_i32(kCanUpdate, c.update);
        in.options.put_i32(kCanDelete, c.del);
        in.options.put_i32(kAddToProject, c.project);
        in.options.put_i32(kPositioning, c.positioning);
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(files_in(out), c.files);
        const Page p = page(c.form ? "custform.htm" : "custlist.htm");
        for (const char* id : c.present) EXPECT_NE(p.id(id), nullptr) << id;
        for (const char* id : c.absent) EXPECT_EQ(p.id(id), nullptr) << id;
        EXPECT_EQ(attr(objrt::html::find_by_tag(*p.doc, "body")[0], "data-positioning"), c.positioning_attr);
        auto project = objrt::ide::read_project(out.string());
        if (c.startup) {
            ASSERT_TRUE(project);
            EXPECT_EQ(project->startup, c.startup);
        } else {
            EXPECT_FALSE(project);
        }
        // The access flags are written whenever a form page is asked for.
        EXPECT_EQ(num(p.db(), "_CanInsert"), c.form ? c.insert : -999);
    }
}

// The names a run asks the run-time for, in order: the entries it locates and the programs it calls. Before
// apiGUIm it locates four entries; for each page (the list page first) it locates two more and calls the four
// generation programs in turn.
TEST_F(WizardFixture, EntriesAndProgramsAreAskedForInOrder) {
    struct Recorder {
        std::mutex lock;
        std::vector<std::string> names;
        static void hook(void* self, const char* name) {
            auto* r = static_cast<Recorder*>(self);
            std::lock_guard g(r->lock);
            r->names.emplace_back(name);
        }
    };
    const std::vector<std::string> start = {"xyzzy", "painter", "filters", "htmlhlp", "apiGUIm"};
    const std::vector<std::string> page = {"xyzzy",        "cgigen",        "selectPage",
                                           "setCGITarget", "AddOutputPage", "generateCGI"};
    struct Case {
        int list, form;
        int pages;
    };
    ASSERT_EQ(run(), 0);  // the classes' initialisation, once a process, looks up their class programs too
    for (const Case c : {Case{1, 1, 2}, Case{0, 1, 1}, Case{1, 0, 1}, Case{0, 0, 0}}) {
        SCOPED_TRACE("list " + std::to_string(c.list) + ", form " + std::to_string(c.form));
        in.options.put_i32(wizard::kListPage, c.list);
        in.options.put_i32(wizard::kFormPage, c.form);
        Recorder r;
        langrt_set_lookup_hook(&Recorder::hook, &r);
        run();
        langrt_set_lookup_hook(nullptr, nullptr);
        std::vector<std::string> expected = start;
        for (int i = 0; i < c.pages; ++i) expected.insert(expected.end(), page.begin(), page.end());
        EXPECT_EQ(r.names, expected);
    }
}

// The start-up URL is built in 260 characters with its terminating zero: a server name too long for it ends the
// URL at 259 characters, the rest (share, stem, page, ".exe") left out; the pages are written all the same.
TEST_F(WizardFixture, AStartupURLTooLongForItsFieldIsCutAtTheFieldsLength) {
    objrt::ide::set_server(std::string(300, 'w'), "cgi");
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(objrt::ide::read_project(out.string())->startup, "http://" + std::string(252, 'w'));
    EXPECT_TRUE(fs::exists(out / "custform.htm"));
}

TEST_F(WizardFixture, NeitherPageLeavesNothingButStillCompletes) {
    in.options.put_i32(wizard::kListPage, 0);
    in.options.put_i32(wizard::kFormPage, 0);
    ProgressWindow window;
    ASSERT_EQ(run(&window), 1);
    EXPECT_TRUE(files_in(out).empty());
    ASSERT_EQ(window.steps.size(), 2u);
    EXPECT_EQ(window.steps.back().text, "Complete");
}

TEST_F(WizardFixture, AMissingWizardTemplateEndsTheRunWithoutAPage) {
    fs::remove(templates / "datawiz.cpt");
    ProgressWindow window;
    ASSERT_EQ(run(&window), 1);
    EXPECT_TRUE(files_in(out).empty());
    ASSERT_EQ(window.steps.size(), 2u);
    EXPECT_EQ(window.steps[1].text, "Complete");
    EXPECT_EQ(window.steps[1].flag, 1);
}

TEST_F(WizardFixture, AMissingSeedEndsThatPageAndLeavesAnOlderPageAlone) {
    fs::remove(templates / "iawseedb.htm");
    std::ofstream(out / "custlist.htm") << "an older page";
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(slurp(out / "custlist.htm"), "an older page");
    EXPECT_FALSE(fs::exists(out / "custlist.cbl"));
    EXPECT_TRUE(fs::exists(out / "custform.htm"));
    EXPECT_EQ(objrt::ide::read_project(out.string())->startup, "http://web.test/cgi/custform.exe");
}

TEST_F(WizardFixture, ASeedThatIsNotAPageLeavesNoCopy) {
    std::ofstream(templates / "iawseeda.htm", std::ios::trunc) << "<html><body><p></body></html>";
    std::ofstream(templates / "iawseedb.htm", std::ios::trunc) << "<html><head></head></html>";
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(files_in(out), std::set<std::string>{});
}

TEST_F(WizardFixture, AnUnwritableFolderLeavesNoHalfWrittenFile) {
    std::ofstream(root / "plain-file") << "x";
    in.folder = (root / "plain-file" / "project").string();
    const auto before = files_in(root);
    ProgressWindow window;
    ASSERT_EQ(run(&window), 1);
    EXPECT_EQ(window.steps.back().text, "Complete");
    EXPECT_EQ(files_in(root), before);
}

TEST_F(WizardFixture, ASaveFailingAtAnyStepLeavesNeitherAPageNorATemporaryFile) {
    for (auto step : {zv::base::SaveStep::Create, zv::base::SaveStep::Write, zv::base::SaveStep::Sync,
                      zv::base::SaveStep::Rename}) {
        SCOPED_TRACE(static_cast<int>(step));
        fs::remove_all(out);
        fs::create_directories(out);
        // The first save of a run is the copy of the list page's seed.
        zv::base::inject_save_failure(step);
        ASSERT_EQ(run(), 0);
        zv::base::inject_save_failure(zv::base::SaveStep{});
        const auto files = files_in(out);
        EXPECT_EQ(files.count("custlist.htm"), 0u);
        EXPECT_EQ(files.count("custform.htm"), 1u);
        for (const auto& name : files) EXPECT_NE(name[0], '.') << name;
    }
}

TEST_F(WizardFixture, ANameStemNeverLeadsOutOfTheOutputFolder) {
    in.set_stem("../../escape/x");
    ASSERT_EQ(run(), 0);
    EXPECT_EQ(files_in(out), (std::set<std::string>{"xlist.htm", "xlist.cbl", "xform.htm", "xform.cbl", "project.web"}));
    EXPECT_FALSE(fs::exists(root / "escape"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "escape"));
    EXPECT_EQ(attr(page("xform.htm").id("TableView"), "href"), "/cgi/xlist.exe?frmehState=:frmehState");
    EXPECT_EQ(objrt::ide::read_project(out.string())->startup, "http://web.test/cgi/xform.exe");
}

TEST_F(WizardFixture, AStemThatIsNotAPlainFileNameIsRefusedAndNothingIsWritten) {
    // A folder part is still cut off first: what remains must be a plain name.
    for (const char* stem : {"..", ".", "a/..", "dir/", "", "a.b", "cust.v2", "two words", "tab\tstem", "x?y"}) {
        SCOPED_TRACE(stem);
        in.set_stem(stem);
        ProgressWindow window;
        EXPECT_EQ(run(&window), -1);
        EXPECT_TRUE(files_in(root / "project").empty());
        ASSERT_EQ(window.steps.size(), 1u);
        EXPECT_EQ(window.steps[0].flag, 1);
        EXPECT_NE(window.steps[0].text, "Complete");
        EXPECT_NE(window.steps[0].text.find("name stem"), std::string::npos);
    }
    in.set_stem("Cust_2-b");
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(fs::exists(out / "Cust_2-bform.htm"));
}

TEST_F(WizardFixture, NoFormOfPasswordReachesThePage) {
    const struct {
        const char* connection;
        const char* kept;
    } cases[] = {
        {"DSN=demo;PASSWD=pw2zz", "DSN=demo"},
        {"DSN=demo;PWD={ab}}cd;efgh}", "DSN=demo"},
        {"DSN=demo; Password = pw2zz ;UID=clerk", "DSN=demo;UID=clerk"},
        {"SRVRPWD=pw2zz;DSN=demo;PasswordEncryption=1", "DSN=demo;PasswordEncryption=1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connection);
        in.connection = c.connection;
        ASSERT_EQ(run(), 0);
        EXPECT_EQ(txt(page("custform.htm").db(), "ConnectionString"), c.kept);
        for (const auto& name : files_in(out))
            for (const char* secret : {"pw2zz", "ab}cd", "efgh", "s3cret"})
                EXPECT_EQ(slurp(out / name).find(secret), std::string::npos) << name << " holds " << secret;
    }
}

TEST_F(WizardFixture, AResetLetsTheNextRunStartAfresh) {
    ASSERT_EQ(run(), 0);
    camelot_reset();
    fs::remove_all(out);
    fs::create_directories(out);
    in.set_stem("again");
    ASSERT_EQ(run(), 0);
    EXPECT_TRUE(fs::exists(out / "againform.htm"));
    EXPECT_EQ(objrt::ide::read_project(out.string())->startup, "http://web.test/cgi/againform.exe");
}

TEST_F(WizardFixture, TheRunReleasesTheObjectsItWasGivenAndItsCallSitesUseTheirCaches) {
    ASSERT_EQ(run(), 0);  // the classes are loaded and their lasting objects made
    const std::size_t before = objrt::live_instances();
    const std::uint64_t hits = objrt::cache_hits();
    ASSERT_EQ(run(), 0);
    // Most sends of the second run find their method through the call site's cache.
    EXPECT_GT(objrt::cache_hits() - hits, 200u);
    // A run without a window keeps nothing of its own past the next run: every argument and every object
    // it made is released (the managers of one run are replaced by the next's).
    EXPECT_EQ(objrt::live_instances(), before);
}

}  // namespace
}  // namespace zv::pagegen::test
