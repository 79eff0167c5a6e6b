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

// The form layout of the fixture's three columns (a form page or a page of the third kind): each label and field
// inside the body, placed absolutely 26 pixels apart from 45, labels at 50 and as wide as the widest name (7) times
// 12, fields at 144; the body as high as the last row plus 26.
inline void expect_form_layout(const Page& page) {
    objrt::html::Node* body = page.id("FORMBODY");
    ASSERT_TRUE(body);
    const struct {
        const char* label;
        const char* field;
        const char* top;
    } rows[] = {{"CUST_IDText", "CUST_ID", "45px"}, {"NAMEText", "NAME", "71px"}, {"BALANCEText", "BALANCE", "97px"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.field);
        objrt::html::Node* label = objrt::html::find_by_id(*body, r.label);
        objrt::html::Node* field = objrt::html::find_by_id(*body, r.field);
        ASSERT_TRUE(label && field);
        EXPECT_EQ(objrt::html::style_property(*label, "position"), "absolute");
        EXPECT_EQ(objrt::html::style_property(*label, "top"), r.top);
        EXPECT_EQ(objrt::html::style_property(*label, "left"), "50px");
        EXPECT_EQ(objrt::html::style_property(*label, "width"), "84px");
        EXPECT_EQ(objrt::html::style_property(*field, "position"), "absolute");
        EXPECT_EQ(objrt::html::style_property(*field, "top"), r.top);
        EXPECT_EQ(objrt::html::style_property(*field, "left"), "144px");
        EXPECT_EQ(attr(field, "type"), "TEXT");
    }
    EXPECT_EQ(objrt::html::style_property(*body, "height"), "123px");
}

}  // namespace zv::pagegen::test
