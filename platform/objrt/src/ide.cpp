// The IDE classes: p2emgr (the application manager), viside (the IDE's web settings and start-up trigger),
// cgigen (the web project), and the classes the class programs only look up (msgbox, module, valueset,
// awindow). See objrt/ide.h for the project file.
#include "objrt/ide.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "base/atomic_file.h"
#include "internal.h"
#include "objrt/objrt.h"

namespace zv::objrt::ide {
namespace {

// Each of these is empty until set through set_project_folder or set_server; while empty, the
// environment variable and then the built-in default are used instead.
std::mutex g_lock;  // guards the settings below and every read-modify-write of a project file
std::string g_folder, g_server, g_share;
// Counts setsystembusy calls; it is atomic so those calls and busy_calls need no lock.
std::atomic<unsigned long> g_busy{0};

// Precedence: a value set in code, then a non-empty environment variable, then the fallback. For
// example, with g_server empty and ZV_WEB_SERVER unset or empty, the result is "localhost".
std::string setting(const std::string& set, const char* env, const char* fallback) {
    if (!set.empty()) return set;
    if (const char* v = std::getenv(env); v && *v) return v;
    return fallback;
}

// The caller must hold g_lock. The order is the set folder, then ZV_PROJECT_DIR, then the working
// directory. If the working directory can't be read, current_path(ec) gives an empty path, so the
// result is "".
std::string folder_locked() {
    if (!g_folder.empty()) return g_folder;
    if (const char* v = std::getenv("ZV_PROJECT_DIR"); v && *v) return v;
    std::error_code ec;
    return std::filesystem::current_path(ec).string();
}

// Keeps names inside the project folder relative to it and leaves any other path as given. This is
// purely textual, with no symlink resolution. For folder "/w/p": "/w/p/pages/a.html" gives
// "pages/a.html", but "/w/x.html" gives "../x.html", which starts with "..", so "/w/x.html" is
// kept.
std::string relative_name(const std::string& folder, const std::string& path) {
    std::error_code ec;
    const auto rel = std::filesystem::path(path).lexically_relative(folder);
    if (rel.empty() || rel.string().starts_with("..")) return path;
    return rel.string();
}

// Each line is "key value", split at its first space. Blank lines and lines starting with '#' are
// skipped. A line with no space, or with an unknown key, rejects the whole file. A repeated
// "startup" keeps the last one.
std::optional<Project> parse(const std::string& text) {
    Project p;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto nl = text.find('\n', start);
        const std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // A last line without a newline is still read, and the loop then ends.
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == '#') continue;
        const auto space = line.find(' ');
        if (space == std::string::npos) return std::nullopt;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "page") p.pages.push_back(value);
        else if (key == "program") p.programs.push_back(value);
        else if (key == "startup") p.startup = value;
        else return std::nullopt;
    }
    return p;
}

// The output holds pages, then programs, then startup. Comments and the original line order are
// not kept. Values pass one_line before they reach here, so parse reads this text back as the same
// Project.
std::string serialize(const Project& p) {
    std::string out = "# web project\n";
    for (const auto& n : p.pages) out += "page " + n + "\n";
    for (const auto& n : p.programs) out += "program " + n + "\n";
    if (!p.startup.empty()) out += "startup " + p.startup + "\n";
    return out;
}

// Changes the project file of the current project folder; 0, or the error number (nothing changed then).
template <class Change>
int change_project(Change change) {
    // The lock is held across read, change and write, so two concurrent changes can't both start
    // from the same old file and lose one update.
    std::lock_guard guard(g_lock);
    const std::string folder = folder_locked();
    const std::string file = folder + "/project.web";
    std::string text;
    Project p;
    // A file that can't be read, for example one that doesn't exist yet, starts as an empty
    // project.
    if (!base::read_whole_file(file, text)) {
        auto parsed = parse(text);
        // A malformed file is left untouched.
        if (!parsed) return EINVAL;
        p = *parsed;
    }
    change(p, folder);
    // An error code of 0 means success; any other value is the system's error number.
    return base::write_file_atomically(file, serialize(p)).value();
}

// Empty names are ignored. Matching is exact, so "a.html" and "./a.html" are both kept. Insertion
// order is preserved.
void add_unique(std::vector<std::string>& list, const std::string& name) {
    if (name.empty()) return;
    for (const auto& n : list)
        if (n == name) return;
    list.push_back(name);
}

// A single-line value for the project file.
bool one_line(const std::string& s) {
    // A CR or LF inside a value would split its project-file line in two, and parse would then
    // reject the file or read a different entry.
    return !s.empty() && s.find('\n') == std::string::npos && s.find('\r') == std::string::npos;
}

void register_ide_classes() {
    ClassSpec p2emgr{"p2emgr", {}, {}};
    // give_new reports kObjrtBadObject when the instance could not be made.
    p2emgr.class_methods = {{"new", 0, true, [](Call& call) { return detail::give_new(call, new_instance("p2emgr")); }}};
    // These methods are accepted and do nothing.
    auto nothing = [](Call&) { return kObjrtOk; };
    p2emgr.instance_methods = {
        {"initialize", 0, true, nothing},
        {"initializeole", 0, true, nothing},
        {"getdesktop", 0, true, [](Call& call) { return detail::give_new(call, new_instance("base")); }},
        {"setsystembusy", -1, true,
         [](Call&) {
             // Only the number of calls is recorded; the arguments are ignored.
             g_busy.fetch_add(1, std::memory_order_relaxed);
             return kObjrtOk;
         }},
    };
    register_class(std::move(p2emgr));

    ClassSpec viside{"viside", {}, {}};
    viside.class_methods = {
        {"getserverurl", 0, true,
         [](Call& call) {
             // The lock keeps a concurrent set_server from changing g_server while it is read.
             std::lock_guard guard(g_lock);
             return detail::give_new(call, make_text(setting(g_server, "ZV_WEB_SERVER", "localhost")));
         }},
        {"getcgibinsharename", 0, true,
         [](Call& call) {
             std::lock_guard guard(g_lock);
             return detail::give_new(call, make_text(setting(g_share, "ZV_CGI_SHARE", "cgi-bin")));
         }},
        // assignstartuptrigger (&url): the project starts at this URL.
        {"assignstartuptrigger", 1, true,
         [](Call& call) {
             const std::string url = detail::text_value(call.ref(0));
             // A bad URL is rejected before the project file is touched.
             if (!one_line(url)) return kObjrtBadArgument;
             const int rc = change_project([&](Project& p, const std::string&) { p.startup = url; });
             // The same number is both given back and returned as the status: 0, or the error
             // number.
             call.give_int32(rc);
             return rc;
         }},
    };
    register_class(std::move(viside));

    ClassSpec cgigen{"cgigen", {}, {}};
    cgigen.class_methods = {
        // addpagetoproject (path): the page joins the project.
        {"addpagetoproject", 1, true,
         [](Call& call) {
             // The path is read as text of at most 260 characters.
             const std::string path = call.text(0, 260);
             if (!one_line(path)) return kObjrtBadArgument;
             const int rc = change_project(
                 [&](Project& p, const std::string& folder) { add_unique(p.pages, relative_name(folder, path)); });
             call.give_int32(rc);
             return rc;
         }},
        // updateproject (&name): the CGI program's source joins the project's build.
        {"updateproject", 1, true,
         [](Call& call) {
             const std::string path = detail::text_value(call.ref(0));
             if (!one_line(path)) return kObjrtBadArgument;
             const int rc = change_project(
                 [&](Project& p, const std::string& folder) { add_unique(p.programs, relative_name(folder, path)); });
             call.give_int32(rc);
             return rc;
         }},
    };
    register_class(std::move(cgigen));

    // These classes have no methods; they are registered so that lookups of them succeed.
    for (const char* name : {"msgbox", "module", "valueset", "awindow"}) register_class(ClassSpec{name, {}, {}});
}

// It runs when the library is loaded, before main.
[[gnu::constructor]] void register_ide() {
    register_ide_classes();
}

}  // namespace

// An empty folder falls back to ZV_PROJECT_DIR and then to the working directory.
void set_project_folder(const std::string& folder) {
    std::lock_guard guard(g_lock);
    g_folder = folder;
}

std::string project_folder() {
    std::lock_guard guard(g_lock);
    return folder_locked();
}

// Empty strings fall back to the environment variables and defaults.
void set_server(const std::string& server, const std::string& cgi_share) {
    std::lock_guard guard(g_lock);
    g_server = server;
    g_share = cgi_share;
}

// An unreadable file and a malformed file both give nullopt.
std::optional<Project> read_project(const std::string& folder) {
    std::string text;
    if (base::read_whole_file(folder + "/project.web", text)) return std::nullopt;
    return parse(text);
}

unsigned long busy_calls() {
    return g_busy.load(std::memory_order_relaxed);
}

}  // namespace zv::objrt::ide
