// The CGI generator programs that the page wizard calls by name (apiGUIm, selectPage, setCGITarget,
// AddOutputPage, generateCGI) and the entries it locates (xyzzy, painter, filters, htmlhlp, cgigen), registered
// with langrt when this library is loaded.
//
// generateCGI renders the generation template (a .xkl file of the templates folder) for the selected page: it
// reads the page's meta-data (the property list kept in the data-cobol-_metadata attribute of its first FORM)
// and writes the program source beside the page, atomically. The template language (docs/objrt.md):
// {{Name}} inserts a value; {{#Section}} ... {{/Section}} repeats its lines for each item of Columns, KeyColumns,
// NonKeyColumns or Criteria. Every value from the request reaches the program through a host variable: the
// generated SQL holds only quoted column and table names and host-variable references.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>

#include "base/atomic_file.h"
#include "internal.h"
#include "langrt/langrt.h"
#include "objrt/html.h"
#include "objrt/proplist.h"

namespace zv::objrt {
namespace {

// Result codes of generateCGI.
enum : int {
    kGenOk = 0,
    kGenNoPage = 1,        // no page selected, or it cannot be read
    kGenNoMetaData = 2,    // the page has no meta-data
    kGenNoTemplate = 3,    // the template cannot be read
    kGenBadTemplate = 4,   // an unknown value or section, or an unclosed section
    kGenBadValue = 5,      // an operator or connective outside the allowed set, a data source name with quotes
    kGenWriteFailed = 6,
};

struct Target {
    std::string page, source, templ;
    std::vector<std::string> outputs;
};
std::mutex g_lock;
Target g_target;

std::string field(const char* p, std::size_t size) {
    if (!p) return {};
    std::string s(p, strnlen(p, size));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string quoted_identifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

std::string cobol_name(std::string_view name, std::string_view fallback) {
    std::string out;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        else if (c == '_' || c == '-' || c == ' ') out += '-';
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    while (!out.empty() && out.front() == '-') out.erase(out.begin());
    if (out.empty() || !std::isalpha(static_cast<unsigned char>(out[0]))) out = std::string(fallback) + out;
    if (out.size() > 30) out.resize(30);
    return out;
}

using Values = std::map<std::string, std::string>;

std::string text_entry(const proplist::List& list, std::string_view name) {
    const proplist::Entry* e = list.find(name);
    if (!e) return {};
    return e->kind == proplist::Entry::Kind::Number ? std::to_string(e->number) : e->text;
}

std::int64_t number_entry(const proplist::List& list, std::string_view name) {
    const proplist::Entry* e = list.find(name);
    return e && e->kind == proplist::Entry::Kind::Number ? e->number : 0;
}

struct Model {
    Values page;
    std::map<std::string, std::vector<Values>> sections;
};

// The values and sections of a page's "DataBase" list; an error code when a criterion is not allowed.
int build_model(const proplist::List& db, const std::string& page_name, const std::string& source, Model& m) {
    const auto dot = source.rfind('.');
    m.page["Program"] = cobol_name(source.substr(0, dot), "P");
    m.page["Page"] = page_name;
    m.page["DataSource"] = text_entry(db, "DataSourceName");
    // The name goes into a literal of the program: quotes or control characters would change the program.
    if (std::any_of(m.page["DataSource"].begin(), m.page["DataSource"].end(),
                    [](char ch) { return ch == '\'' || ch == '"' || static_cast<unsigned char>(ch) < 0x20; }))
        return kGenBadValue;
    m.page["PageSize"] = text_entry(db, "_PageSize");
    std::vector<std::string> tables;
    if (auto t = db.sublist("Tables"))
        for (const auto& e : t->entries)
            if (e.kind == proplist::Entry::Kind::List) tables.push_back(e.name);
    m.page["Table"] = tables.empty() ? std::string() : tables.front();
    m.page["SqlTable"] = tables.empty() ? std::string() : quoted_identifier(tables.front());
    auto& columns = m.sections["Columns"];
    auto& keys = m.sections["KeyColumns"];
    auto& others = m.sections["NonKeyColumns"];
    std::string column_list;
    if (auto c = db.sublist("Columns")) {
        for (const auto& e : c->entries) {
            if (e.kind != proplist::Entry::Kind::List || number_entry(*e.list, "ColumnSelected") != 1) continue;
            const std::string original = text_entry(*e.list, "OriginalName");
            Values v{{"Name", e.name},
                     {"OriginalName", original},
                     {"SqlName", quoted_identifier(original.empty() ? e.name : original)},
                     {"HostVariable", cobol_name(text_entry(*e.list, "HostVariable").empty()
                                                     ? e.name
                                                     : text_entry(*e.list, "HostVariable"),
                                                 "H-")},
                     {"Picture", text_entry(*e.list, "COBOLPicture")},
                     {"Length", text_entry(*e.list, "Length")},
                     {"Key", number_entry(*e.list, "PrimaryKey") != 0 ? "Y" : "N"}};
            if (!column_list.empty()) column_list += ", ";
            column_list += v["SqlName"];
            columns.push_back(v);
            (v["Key"] == "Y" ? keys : others).push_back(v);
        }
    }
    m.page["ColumnList"] = column_list;
    auto& criteria = m.sections["Criteria"];
    if (auto c = db.sublist("Criteria")) {
        static constexpr std::string_view kOperators[] = {"=", "<>", "<", ">", "<=", ">=", "LIKE"};
        for (const auto& e : c->entries) {
            if (e.kind != proplist::Entry::Kind::List) continue;
            std::string op = text_entry(*e.list, "Operator"), connect = text_entry(*e.list, "Connect");
            std::transform(op.begin(), op.end(), op.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
            std::transform(connect.begin(), connect.end(), connect.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
            if (std::find(std::begin(kOperators), std::end(kOperators), op) == std::end(kOperators)) return kGenBadValue;
            if (connect.empty()) connect = "AND";
            if (connect != "AND" && connect != "OR") return kGenBadValue;
            const std::string index = std::to_string(criteria.size() + 1);
            criteria.push_back(Values{{"Index", index},
                                      // The first joins the templates' "WHERE 1 = 1".
                                      {"Connect", criteria.empty() ? "AND" : connect},
                                      {"SqlName", quoted_identifier(text_entry(*e.list, "LeftParm"))},
                                      {"Operator", op},
                                      {"HostVariable", "CRIT-" + index + "-VALUE"}});
        }
    }
    for (auto& [name, items] : m.sections)
        for (std::size_t i = 0; i < items.size(); ++i) items[i]["Sep"] = std::string(i + 1 < items.size() ? 1 : 0, ',');
    return kGenOk;
}

// Replaces {{Name}} in a line; false when a name is unknown.
bool substitute(std::string_view line, const Values& inner, const Values& outer, std::string& out) {
    for (;;) {
        const auto open = line.find("{{");
        if (open == std::string_view::npos) break;
        const auto close = line.find("}}", open);
        if (close == std::string_view::npos) return false;
        out += line.substr(0, open);
        const std::string name(line.substr(open + 2, close - open - 2));
        auto it = inner.find(name);
        if (it == inner.end()) it = outer.find(name);
        if (it == outer.end() || name.empty()) return false;
        out += it->second;
        line.remove_prefix(close + 2);
    }
    out += line;
    out += '\n';
    return true;
}

int render(std::string_view templ, const Model& m, std::string& out) {
    std::vector<std::string_view> lines;
    while (!templ.empty()) {
        const auto nl = templ.find('\n');
        lines.push_back(templ.substr(0, nl));
        templ = nl == std::string_view::npos ? std::string_view() : templ.substr(nl + 1);
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto open = line.find("{{#");
        if (open == std::string_view::npos) {
            if (line.find("{{/") != std::string_view::npos) return kGenBadTemplate;
            if (!substitute(line, {}, m.page, out)) return kGenBadTemplate;
            continue;
        }
        const auto close = line.find("}}", open);
        if (close == std::string_view::npos) return kGenBadTemplate;
        const std::string name(line.substr(open + 3, close - open - 3));
        const auto section = m.sections.find(name);
        if (section == m.sections.end()) return kGenBadTemplate;
        const std::string end = "{{/" + name + "}}";
        std::size_t j = i + 1;
        while (j < lines.size() && lines[j].find(end) == std::string_view::npos) {
            if (lines[j].find("{{#") != std::string_view::npos) return kGenBadTemplate;
            ++j;
        }
        if (j >= lines.size()) return kGenBadTemplate;
        for (const Values& item : section->second)
            for (std::size_t k = i + 1; k < j; ++k)
                if (!substitute(lines[k], item, m.page, out)) return kGenBadTemplate;
        i = j;
    }
    return kGenOk;
}

int generate(const Target& t) {
    if (t.page.empty()) return kGenNoPage;
    std::string page_text;
    if (base::read_whole_file(t.page, page_text)) return kGenNoPage;
    auto page = html::parse(page_text);
    if (!page.document) return kGenNoPage;
    const auto forms = html::find_by_tag(*page.document, "form");
    const std::string* meta = forms.empty() ? nullptr : forms.front()->attr("data-cobol-_metadata");
    if (!meta) return kGenNoMetaData;
    auto list = proplist::parse(*meta);
    auto db = list.list ? list.list->sublist("DataBase") : nullptr;
    if (!db) return kGenNoMetaData;
    if (!detail::plain_file_name(t.templ) || !detail::plain_file_name(t.source)) return kGenNoTemplate;
    std::string templ;
    if (base::read_whole_file(detail::template_dir() + "/" + t.templ, templ)) return kGenNoTemplate;
    const auto slash = t.page.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : t.page.substr(0, slash);
    Model m;
    if (int rc = build_model(*db, t.page.substr(slash + 1), t.source, m)) return rc;
    std::string out;
    if (int rc = render(templ, m, out)) return rc;
    return base::write_file_atomically(folder + "/" + t.source, out) ? kGenWriteFailed : kGenOk;
}

// The programs take every argument by reference, as addresses (langrt calls registered routines that way).
extern "C" {
int gen_apiguim() {
    return 0;
}
int gen_select_page(void* page, void* flag) {
    std::lock_guard guard(g_lock);
    g_target = Target{field(static_cast<const char*>(page), 260)};
    return 0;
}
int gen_set_target(void* source, void* zero, void* templ, void* flag) {
    std::lock_guard guard(g_lock);
    g_target.source = field(static_cast<const char*>(source), 260);
    g_target.templ = field(static_cast<const char*>(templ), 32);
    return 0;
}
int gen_add_output_page(void* page, void* flag) {
    std::lock_guard guard(g_lock);
    g_target.outputs.push_back(field(static_cast<const char*>(page), 260));
    return 0;
}
int gen_generate(void* flag) {
    Target t;
    {
        std::lock_guard guard(g_lock);
        t = g_target;
    }
    return generate(t);
}
int gen_entry() {
    return 0;
}
}

[[gnu::constructor]] void register_generator_programs() {
    static const LangrtRoutine routines[] = {
        {"apiGUIm", reinterpret_cast<void*>(&gen_apiguim)},
        {"selectPage", reinterpret_cast<void*>(&gen_select_page)},
        {"setCGITarget", reinterpret_cast<void*>(&gen_set_target)},
        {"AddOutputPage", reinterpret_cast<void*>(&gen_add_output_page)},
        {"generateCGI", reinterpret_cast<void*>(&gen_generate)},
        {"xyzzy", reinterpret_cast<void*>(&gen_entry)},
        {"painter", reinterpret_cast<void*>(&gen_entry)},
        {"filters", reinterpret_cast<void*>(&gen_entry)},
        {"htmlhlp", reinterpret_cast<void*>(&gen_entry)},
        {"cgigen", reinterpret_cast<void*>(&gen_entry)},
    };
    langrt_register_library(nullptr, routines, sizeof routines / sizeof routines[0]);
}

}  // namespace
}  // namespace zv::objrt
