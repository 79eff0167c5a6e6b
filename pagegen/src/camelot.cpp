// camelot: the page wizard's driver class. fragmententry takes the wizard's answers and, for each page asked
// for (the list page, then the form page), copies the seed template into the project folder, opens it, writes
// the data source into the page's meta-data, has magicbit fill in the page, saves it, generates its CGI program
// and adds both to the project; at the end it sets the project's start-up URL and posts "Complete".
//
// State: one class storage per process (Storage below); two wizard runs in one process at a time are not
// supported (the caller's side runs the wizard modally). Class initialisation happens once, under the program
// lock. Every message to another object goes through objrt from its own call site.
//
// Choices where the sound behaviour departs from a literal reading (docs/pagegen.md):
//  - the login's password never reaches the page: "Password" is written as an empty text (the program takes
//    the password from the server's data-source settings) and every attribute holding a secret (PWD=,
//    PASSWORD=, PASSWD=, braced or not) is taken out of "ConnectionString";
//  - a seed template that cannot be copied ends that page: an older page of the same name is not reopened; a
//    copy that cannot be opened as a page is removed;
//  - each progress message carries its own copy of its text;
//  - the login record is cleared once the run is over.
#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <vector>

#include "base/secrets.h"
#include "classprog.h"
#include "langrt/langrt.h"
#include "pagegen.h"
#include "records.h"

namespace zv::pagegen {
namespace {

using Field260 = std::array<char, 260>;

struct Storage {
    // The class objects, in the order they are obtained.
    ObjRef awindow = kNull, chararry = kNull, comp5 = kNull, p2emgr = kNull, ordrdcll = kNull, module = kNull,
           magicbit = kNull, proplist = kNull, valueset = kNull, msgbox = kNull, viside = kNull, filename = kNull,
           hidsite = kNull, hlphlp = kNull, cgigen = kNull, base = kNull, camelot = kNull;
    ObjRef self = kNull;  // the class handle from the first oopsnewclass
    ObjRef appmgr = kNull, desktop = kNull, system = kNull;
    std::uint32_t window = 0;
    WizardOptions options;
    LoginDetails login;
    ObjRef outdir = kNull, connection = kNull, tables = kNull, columns = kNull, query = kNull, criteria = kNull;
    ObjRef wiztemplate = kNull;
    Field260 seed_path{}, target_path{}, page_file{};
    std::array<char, 32> gen_template{};
    std::array<char, 32> zero_field{};
    char gen_flag = 0;
    ObjRef proplist_path = kNull;
    std::int32_t last_result = 0;
    std::string last_page;  // the page name of the last page generated
    std::array<std::uint8_t, 6> first_entry{};  // per-method first-entry switches
};

Storage g;
ClassInit g_init;

void put_field(Field260& f, std::string_view text) {
    f.fill(' ');
    const std::size_t n = std::min(text.size(), f.size() - 1);
    std::memcpy(f.data(), text.data(), n);
    f[n] = '\0';
}

void busy() {
    SEND(g.appmgr, "setsystembusy", nullptr);
}

// A chararry of a text (withvalue takes zero-terminated text).
ObjRef text_object(std::string_view text) {
    std::string z(text);
    ObjRef out = kNull;
    SEND(g.chararry, "withvalue", &out, z.c_str());
    return out;
}

// Reads a record with getvalue, into room for the object's own length, and keeps the record's bytes.
template <std::size_t N>
void take_record(ObjRef source, Record<N>& into) {
    std::vector<std::uint8_t> buffer(std::max<std::size_t>(N, objrt::text_of(source).value_or("").size()));
    SEND(source, "getvalue", buffer.data());
    std::memcpy(into.bytes.data(), buffer.data(), N);
}

// Posts "title" + suffix with flag 0 when there is a window: the text is joined with concat and read back with
// getvaluez, as the class library joins texts.
void post_titled(const char* title, const char* suffix) {
    if (g.window == 0) return;
    ObjRef t = text_object(title);  // kept, as the class does
    ObjRef s = text_object(suffix);
    ObjRef joined = kNull;
    SEND(t, "concat", &joined, &s);
    char text[81] = {};
    std::int32_t size = sizeof text;
    SEND(joined, "getvaluez", text, &size);
    post_progress(g.window, 0, text);
    SEND(s, "finalize", nullptr);
    SEND(joined, "finalize", nullptr);
}

void set_text_property(ObjRef list, const char* name, std::string_view text) {
    ObjRef value = text_object(text);
    SEND(list, "setproperty", nullptr, name, &value);
}

void set_number_property(ObjRef list, const char* name, std::int32_t number) {
    ObjRef value = kNull;
    SEND(g.comp5, "withvalue", &value, &number);
    SEND(list, "setproperty", nullptr, name, &value);
}

// Step 10 and 11 of a page: the data source on the page's "DataBase" list.
void write_database(ObjRef db) {
    ObjRef conn = kNull;
    SEND(g.connection, "copy", &conn);
    // The password stays out of every page: every secret attribute is taken out of the connection string.
    const std::string safe = base::without_secrets(objrt::text_of(conn).value_or(""));
    objrt::set_text(conn, safe);
    SEND(db, "setproperty", nullptr, "ConnectionString", &conn);
    set_text_property(db, "DataSourceName", zero_text(g.login.field(login::kDataSource, login::kFieldSize)));
    if (g.login.ch(login::kUserId) != '\0')
        set_text_property(db, "UserID", zero_text(g.login.field(login::kUserId, login::kFieldSize)));
    if (g.login.ch(login::kPassword) != '\0') set_text_property(db, "Password", "");
    if (g.options.i32(wizard::kFormPage) != 0) {
        set_number_property(db, "_NotBrowseOnly", g.options.i32(wizard::kNotBrowseOnly));
        set_number_property(db, "_CanInsert", g.options.i32(wizard::kCanInsert));
        set_number_property(db, "_CanUpdate", g.options.i32(wizard::kCanUpdate));
        set_number_property(db, "_CanDelete", g.options.i32(wizard::kCanDelete));
    }
}

struct PageKind {
    const char* seed;
    const char* generation;
};
PageKind kind_files(std::int32_t kind) {
    switch (kind) {
        case 1: return {"iawseedb.htm", "sqlb.xkl"};
        case 2: return {"iawseedc.htm", "sqlc.xkl"};
        default: return {"iawseeda.htm", "sqla.xkl"};
    }
}

// reallygenerate (title, page name, kind)
int reallygenerate(objrt::Call& call) {
    const std::string title = call.text(0, 256);
    std::string page_name = call.text(1, 64);
    const std::int32_t kind = call.int32(2);
    int rc = 0;

    busy();
    post_titled(title.c_str(), " - Form");
    SEND(g.proplist_path, "finalize", nullptr);  // the previous page's
    SEND(g.proplist, "getpropertylistpath", &g.proplist_path);

    // The seed template's path.
    const PageKind files = kind_files(kind);
    ObjRef seed = kNull;
    SEND(g.filename, "withvalue", &seed, files.seed);
    SEND(seed, "setpath", nullptr, &g.proplist_path);
    SEND(seed, "asparameter", g.seed_path.data());
    SEND(seed, "finalize", nullptr);

    // The target: NameStem + page name, in the output folder.
    Field260 target_name;
    put_field(target_name, zero_text(g.options.field(wizard::kNameStem, 50)) + page_name);
    ObjRef target = kNull;
    SEND(g.filename, "withvalue", &target, target_name.data());
    SEND(target, "setpath", nullptr, &g.outdir);
    SEND(target, "setextensionz", nullptr, "htm");
    SEND(target, "asparameter", g.target_path.data());
    filename_convert(g.seed_path.data(), g.seed_path.size());
    rc = filename_convert(g.target_path.data(), g.target_path.size());
    const int copied = copy_file(g.seed_path.data(), g.target_path.data());

    char mff[260] = {};
    SEND(target, "setextensionz", nullptr, "mff");
    SEND(target, "asparameter", mff);
    filename_convert(mff, sizeof mff);
    delete_file(mff);

    SEND(target, "setextensionz", nullptr, "htm");
    SEND(target, "asparameter", g.page_file.data());
    auto end_page = [&] {
        busy();
        SEND(target, "finalize", nullptr);
        return rc;
    };
    if (copied != 0) return end_page();  // no seed copied: no page (an older one is left alone)

    busy();
    ObjRef page = kNull;
    SEND(g.hidsite, "newfromfile", &page, g.page_file.data());
    busy();
    // A copy that is not a page (or has no body) is not left behind as if it were one.
    if (page == kNull) {
        delete_file(g.target_path.data());
        return end_page();
    }
    ObjRef main = kNull;
    SEND(page, "getmaindocument", &main);
    if (main == kNull) {
        SEND(page, "finalize", nullptr);
        delete_file(g.target_path.data());
        return end_page();
    }

    busy();
    ObjRef model = kNull, meta = kNull, db = kNull;
    SEND(g.wiztemplate, "getproperty", &model, "_MetaData");
    SEND(model, "copy", &meta);
    SEND(model, "finalize", nullptr);
    SEND(meta, "getproperty", &db, "DataBase");
    write_database(db);

    ObjRef self = g.self;
    SEND(g.magicbit, "generateproplist", nullptr, &self, &g.wiztemplate, &main, &db, &g.tables, &g.columns,
         &g.criteria, &g.query, &kind, g.options.bytes.data());
    SEND(db, "finalize", nullptr);

    busy();
    post_titled(title.c_str(), " - Save");
    ObjRef forms = kNull, form = kNull;
    SEND(main, "getallelementswithtagz", &forms, "FORM");
    std::int32_t first = 1;
    SEND(forms, "at", &form, &first);
    SEND(g.hlphlp, "setcobolpropertyz", &g.last_result, &form, "_MetaData", &meta);
    SEND(meta, "finalize", nullptr);
    SEND(forms, "deepfinalize", nullptr);
    if (g.options.i32(wizard::kPositioning) == 3) SEND(main, "setpositioncrossplatform", nullptr);
    else SEND(main, "setpositiondhtml", nullptr);
    SEND(main, "setperformpositionconversion", nullptr);
    SEND(main, "save", &g.last_result);
    SEND(main, "finalize", nullptr);
    SEND(page, "finalize", nullptr);
    busy();

    // The page's CGI program.
    std::memcpy(g.gen_template.data(), files.generation, std::strlen(files.generation) + 1);
    std::array<char, 64> entry{};
    std::memset(entry.data(), ' ', entry.size());
    std::memcpy(entry.data(), "xyzzy", 5);
    locate_entry(std::string_view(entry.data(), entry.size()));
    std::memset(entry.data(), ' ', entry.size());
    std::memcpy(entry.data(), "cgigen", 6);
    locate_entry(std::string_view(entry.data(), entry.size()));
    busy();
    rc = call_program("selectPage", g.page_file.data(), &g.gen_flag);

    Field260 source{};
    SEND(target, "setextensionz", nullptr, "cbl");
    SEND(target, "setpathz", nullptr, "");
    SEND(target, "asparameter", source.data());
    g.zero_field.fill(0);
    busy();
    rc = call_program("setCGITarget", source.data(), g.zero_field.data(), g.gen_template.data(), &g.gen_flag);

    Field260 bare{};
    SEND(target, "setextensionz", nullptr, "htm");
    SEND(target, "asparameter", bare.data());
    busy();
    rc = call_program("AddOutputPage", bare.data(), &g.gen_flag);
    busy();
    rc = call_program("generateCGI", &g.gen_flag);
    busy();
    busy();
    g.last_page = page_name;

    if (g.options.i32(wizard::kAddToProject) == 1) {
        Field260 in_project{};
        SEND(target, "setpath", nullptr, &g.outdir);
        SEND(target, "setextensionz", nullptr, "htm");
        SEND(target, "asparameter", in_project.data());
        SEND(g.cgigen, "addpagetoproject", nullptr, in_project.data());
        busy();
        ObjRef program = kNull;
        SEND(target, "setextensionz", nullptr, "cbl");
        SEND(target, "asinternalfilename", &program);
        SEND(g.cgigen, "updateproject", nullptr, &program);
        SEND(program, "finalize", nullptr);
    }
    return end_page();
}

// The start-up URL: "http://" server "/" share "/" stem page ".exe", each part up to its zero, within 260.
void assign_startup() {
    ObjRef server = kNull, share = kNull;
    char server_text[261] = {}, share_text[261] = {};
    std::int32_t size = 261;
    SEND(g.viside, "getserverurl", &server);
    SEND(server, "getvaluez", server_text, &size);
    SEND(server, "finalize", nullptr);
    SEND(g.viside, "getcgibinsharename", &share);
    SEND(share, "getvaluez", share_text, &size);
    SEND(share, "finalize", nullptr);
    const std::string stem = zero_text(g.options.field(wizard::kNameStem, 50));
    std::string url;
    bool full = false;
    for (std::string_view part : {std::string_view("http://"), std::string_view(server_text), std::string_view("/"),
                                  std::string_view(share_text), std::string_view("/"),
                                  std::string_view(stem),
                                  std::string_view(g.last_page), std::string_view(".exe")}) {
        if (full) break;
        const std::size_t room = 259 - url.size();
        if (part.size() > room) full = true;
        url.append(part.substr(0, room));
    }
    ObjRef trigger = text_object(url);
    SEND(g.viside, "assignstartuptrigger", nullptr, &trigger);
    SEND(trigger, "finalize", nullptr);
}

int generate(objrt::Call& call) {
    SEND(g.proplist, "startupsystem", &g.system);
    SEND(g.system, "withfilenamez", &g.wiztemplate, "datawiz.cpt");
    if (g.wiztemplate == kNull) return 0;
    g.last_page.clear();
    if (g.options.i32(wizard::kListPage) != 0) {
        std::int32_t kind = 1;
        SELF(g.self, "reallygenerate", nullptr, "Table view", "list", &kind);
    }
    if (g.options.i32(wizard::kFormPage) != 0) {
        std::int32_t kind = 0;
        SELF(g.self, "reallygenerate", nullptr, "Single-record", "form", &kind);
    }
    // Without a page generated there is no program to start: the trigger is left as it was.
    if (g.options.i32(wizard::kAddToProject) == 1 && !g.last_page.empty()) assign_startup();
    SEND(g.wiztemplate, "finalize", nullptr);
    g.wiztemplate = kNull;
    return 0;
}

int initinstance(objrt::Call&) {
    SELF(g.self, "generate", nullptr);
    if (g.window != 0) post_progress(g.window, 1, "Complete");
    return 0;
}

int doit(objrt::Call&) {
    return SELF(g.self, "initinstance", nullptr);
}

// What the progress window is told when the stem is refused.
constexpr const char* kBadStem = "The name stem must be a plain file name (letters, digits, _ and -)";

// A stem becomes the start of four file names and two program names, and the filename class takes what
// follows its last dot for an extension ("..", "a.b" would make both pages one file): only the portable file-name
// characters without the dot are taken.
bool is_plain_stem(std::string_view stem) {
    return !stem.empty() && std::all_of(stem.begin(), stem.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

int fragmententry(objrt::Call& call) {
    if (!g.first_entry[1]) {
        // The method's data gets its initial values on its first entry (and after a reset).
        const Storage fresh{};
        g.window = fresh.window;
        g.last_result = fresh.last_result;
        g.first_entry[1] = 1;
    }
    forget_posted();
    for (const char* name : {"xyzzy", "painter", "filters", "htmlhlp"}) {
        Field260 field;
        field.fill(' ');
        std::memcpy(field.data(), name, std::strlen(name));
        locate_entry(std::string_view(field.data(), field.size()));
    }
    const int api = call_program("apiGUIm");

    // The application manager and desktop live until the next run replaces them.
    SEND(g.appmgr, "finalize", nullptr);
    SEND(g.desktop, "finalize", nullptr);
    SEND(g.p2emgr, "new", &g.appmgr);
    SEND(g.appmgr, "initialize", nullptr);
    SEND(g.appmgr, "initializeole", nullptr);
    SEND(g.appmgr, "getdesktop", &g.desktop);
    SEND(g.proplist, "startupsystem", &g.system);

    ObjRef outdir_arg = call.ref(1);
    SEND(outdir_arg, "copy", &g.outdir);
    SEND(outdir_arg, "finalize", nullptr);
    g.tables = call.ref(4);
    g.columns = call.ref(5);
    g.criteria = call.ref(7);
    g.query = call.ref(6);
    g.connection = call.ref(2);

    g.options.put_i32(wizard::kPositioning, 0);
    take_record(call.ref(0), g.options);
    SEND(call.ref(0), "finalize", nullptr);
    // The stem names files in the output folder and the programs in their URLs: a folder part is dropped, so
    // every name and link agree and no file lands outside the folder.
    const std::string stem = zero_text(g.options.field(wizard::kNameStem, 50));
    g.options.put_text(wizard::kNameStem, 50, stem.substr(stem.find_last_of("/\\") + 1));
    take_record(call.ref(3), g.login);
    SEND(call.ref(3), "finalize", nullptr);

    g.window = static_cast<std::uint32_t>(call.int32(8));
    int rc = api;
    if (!is_plain_stem(zero_text(g.options.field(wizard::kNameStem, 50)))) {
        // Nothing is written: the run ends at once, and says why instead of "Complete".
        if (g.window != 0) post_progress(g.window, 1, kBadStem);
        rc = -1;
    } else {
        if (g.window != 0) rc = post_progress(g.window, 0, "Initializing...");
        busy();
        SELF(g.self, "doit", nullptr);
    }

    SEND(g.tables, "deepfinalize", nullptr);
    SEND(g.columns, "deepfinalize", nullptr);
    SEND(g.query, "finalize", nullptr);
    SEND(g.criteria, "deepfinalize", nullptr);
    SEND(g.connection, "finalize", nullptr);
    SEND(g.outdir, "finalize", nullptr);
    g.login = LoginDetails{};  // the password is not kept past the run
    return rc;
}

int initializeclass(objrt::Call&) {
    return 0;
}

void initialise_camelot() {
    const ClassObject objects[] = {
        {&g.awindow, "awindow"},   {&g.chararry, "chararry"}, {&g.comp5, "comp5"},       {&g.p2emgr, "p2emgr"},
        {&g.ordrdcll, "ordrdcll"}, {&g.module, "module"},     {&g.magicbit, "magicbit"}, {&g.proplist, "proplist"},
        {&g.valueset, "valueset"}, {&g.msgbox, "msgbox"},     {&g.viside, "viside"},     {&g.filename, "filename"},
        {&g.hidsite, "hidsite"},   {&g.hlphlp, "hlphlp"},     {&g.cgigen, "cgigen"},     {&g.base, "base"},
        {&g.camelot, "camelot"}};
    const ObjRef cls = initialise_class(g_init, "camelot",
                                        {{"initializeclass", 0, true, initializeclass},
                                         {"fragmententry", 9, true, fragmententry},
                                         {"doit", 0, true, doit},
                                         {"initinstance", 0, true, initinstance},
                                         {"generate", 0, true, generate},
                                         {"reallygenerate", 3, true, reallygenerate}},
                                        objects);
    if (cls == kNull) return;
    g.self = cls;
    SELF(g.self, "initializeclass", nullptr);
}

}  // namespace

int camelot_entry() {
    initialise_camelot();
    return 0;
}

void camelot_reset() {
    g.first_entry.fill(0);
}

}  // namespace zv::pagegen
