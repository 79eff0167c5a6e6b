// A wizard run in a scratch folder: the project's templates copied into a templates folder of its own (so a test
// may remove or spoil one), the project folder, the server names, and readers of what the run leaves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../tools/progress_window.h"
#include "../tools/wizard_input.h"
#include "objrt/html.h"
#include "objrt/ide.h"
#include "objrt/proplist.h"

extern "C" int CAMELOT();

namespace zv::pagegen::test {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Page {
    std::shared_ptr<objrt::html::Node> doc;
    std::shared_ptr<objrt::proplist::List> meta;  // the _MetaData list of its form
    objrt::html::Node* id(const char* name) const { return objrt::html::find_by_id(*doc, name); }
    std::shared_ptr<objrt::proplist::List> db() const { return meta ? meta->sublist("DataBase") : nullptr; }
    std::shared_ptr<objrt::proplist::List> column(const char* name) const {
        auto cols = db() ? db()->sublist("Columns") : nullptr;
        return cols ? cols->sublist(name) : nullptr;
    }
};

struct WizardFixture : ::testing::Test {
    fs::path root, templates, out;
    WizardInput in;

    void SetUp() override {
        ASSERT_NE(reinterpret_cast<void*>(&CAMELOT), nullptr);
        root = fs::temp_directory_path() /
               ("pagegen-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        templates = root / "templates";
        out = root / "project";
        fs::create_directories(out);
        fs::copy(PAGEGEN_TEMPLATE_SOURCE, templates);
        setenv("ZV_TEMPLATE_DIR", templates.c_str(), 1);
        objrt::ide::set_project_folder(out.string());
        objrt::ide::set_server("web.test", "cgi");
        in.folder = out.string();
        in.set_stem("cust");
        in.set_login("demo", "clerk", "s3cret");
        in.connection = "DSN=demo;UID=clerk;PWD=s3cret";
        in.query = "SELECT * FROM CUSTOMER";
        in.tables = {{"CUSTOMER", "SALES", "C"}};
        in.columns = {{"CUST_ID", 4, 10, 0, 1}, {"NAME", 12, 30}, {"BALANCE", 3, 9, 2}};
    }
    void TearDown() override { fs::remove_all(root); }

    // Runs the wizard; the posted progress when `window` is set.
    int run(ProgressWindow* window = nullptr) {
        const std::uint32_t hwnd = window ? window->open() : 0;
        const int rc = in.run(hwnd);
        if (window) window->pump();
        return rc;
    }

    Page page(const char* name) const {
        Page p;
        auto parsed = objrt::html::parse(slurp(out / name));
        EXPECT_TRUE(parsed.document) << name << ": " << parsed.error;
        p.doc = parsed.document;
        if (!p.doc) return p;
        auto forms = objrt::html::find_by_tag(*p.doc, "form");
        if (forms.empty()) return p;
        if (const std::string* meta = forms[0]->attr("data-cobol-_metadata")) {
            auto list = objrt::proplist::parse(*meta);
            EXPECT_TRUE(list.list) << list.error;
            if (list.list) p.meta = list.list;
        }
        return p;
    }
};

inline std::string attr(const objrt::html::Node* n, const char* name) {
    if (!n) return "<no element>";
    const std::string* v = n->attr(name);
    return v ? *v : "<unset>";
}

inline std::int64_t num(const std::shared_ptr<objrt::proplist::List>& list, const char* name) {
    const auto* e = list ? list->find(name) : nullptr;
    return e && e->kind == objrt::proplist::Entry::Kind::Number ? e->number : -999;
}

inline std::string txt(const std::shared_ptr<objrt::proplist::List>& list, const char* name) {
    const auto* e = list ? list->find(name) : nullptr;
    return e && e->kind == objrt::proplist::Entry::Kind::Text ? e->text : "<unset>";
}

}  // namespace zv::pagegen::test
