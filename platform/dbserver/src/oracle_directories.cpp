// The Oracle dialect's directory objects (CREATE DIRECTORY, READ grants on them) and the BFILE values that
// name files through them.
#include "access.h"
#include "oracle_dialect.h"

namespace dbserver::oracle {

// ---------------------------------------------------------------------------------------------- BFILE


std::string bfileValue(std::string_view directory, std::string_view file) {
    return std::string(directory) + "/" + std::string(file);
}

bool splitBfile(std::string_view value, std::string& directory, std::string& file) {
    std::size_t slash = value.find('/');
    if (slash == std::string_view::npos || slash == 0) return false;
    directory = std::string(value.substr(0, slash));
    file = std::string(value.substr(slash + 1));
    return true;
}

namespace {

// Whether `path` (resolved) is `dir` (resolved) or inside it.
bool inside(const std::string& path, const std::string& dir) {
    if (dir == "/") return true;
    return path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 && path[dir.size()] == '/';
}

std::string resolved(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return {};
    std::string out(r);
    std::free(r);
    return out;
}

}  // namespace

int openBfile(Session& session, std::string_view value, std::string_view operation, ServerError& err, bool* missing) {
    if (missing) *missing = false;
    std::string op(operation);
    auto failed = [&](const std::string& why) {
        err = {22288, "ORA-22288: file or LOB operation " + op + " failed\n" + why};
        return -1;
    };
    std::string directory, file;
    if (!splitBfile(value, directory, file)) {
        err = {22275, errorText(22275)};
        return -1;
    }
    std::string path;
    bool found = false, granted = false;
    ServerError e;
    std::string readable = internal::ownershipRule(session).directoryReadFilter("d.directory_name");
    if (!session.engineQuery("SELECT directory_path, " + readable + " FROM zv_dict.directories d WHERE "
                             "directory_name = ?1",
                             {Value::ofText(directory)},
                             [&](const std::vector<Value>& row) {
                                 found = true;
                                 path = row[0].asText();
                                 granted = row[1].i != 0;
                             },
                             e)) {
        err = e;
        return -1;
    }
    if (!found) {
        err = {22285, errorText(22285, op)};
        return -1;
    }
    if (!granted) {
        err = {22286, errorText(22286, op)};
        return -1;
    }
    // The directory as it is now; a path that is not absolute names no place of its own.
    std::string root = path.empty() || path[0] != '/' ? std::string() : resolved(path);
    struct stat st{};
    if (root.empty() || ::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = {22285, errorText(22285, op)};
        return -1;
    }
    if (file.empty()) return failed("no file name");
    std::string full = root + "/" + file;
    int fd = ::open(full.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        int code = errno;
        // A missing file is only reported as missing inside the directory: a name whose folder lies outside
        // says no more than any other escape.
        std::string folder = full.substr(0, full.rfind('/'));
        std::string where = resolved(folder);
        if (!where.empty() && where != root && !inside(where, root)) return failed("the file is outside its directory");
        if (code == ENOENT || code == ENOTDIR) {
            if (missing) *missing = true;
            return failed("No such file or directory");
        }
        return failed(std::strerror(code));
    }
    // What was opened, symbolic links followed: it must lie inside the directory (checked on the open file, so
    // a link changed after the name was resolved cannot lead outside).
    std::string opened = resolved("/proc/self/fd/" + std::to_string(fd));
    if (opened.empty() || !inside(opened, root)) {
        ::close(fd);
        return failed("the file is outside its directory");
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return failed("not a regular file");
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// Whether the server has a directory object of that name.
bool OracleDialect::directoryExists(Session& session, const std::string& name) {
    bool found = false;
    ServerError ignored;
    session.engineQuery("SELECT 1 FROM zv_dict.directories WHERE directory_name=?1",
                        {Value::ofText(name)}, [&](const std::vector<Value>&) { found = true; }, ignored);
    return found;
}

// CREATE [OR REPLACE] DIRECTORY name AS 'path': names a folder of the machine whose files BFILE values may
// name. Only a DBA may (ORA-01031): it opens files outside the data folder to those it grants READ. The path
// is kept as written and resolved whenever a file is opened.
bool OracleDialect::createDirectory(Session& session, const std::vector<Tok>& t, std::size_t k, bool replace,
                     std::string& out, ServerError& err) const {
    if (!internal::ownershipRule(session).mayManageDirectories()) {
        err = {1031, errorText(1031)};
        return false;
    }
    std::size_t as = solid(t, k + 1), path = solid(t, as + 1), end = solid(t, path + 1);
    if (isPunct(t, end, ";")) end = solid(t, end + 1);
    if (k >= t.size() || t[k].kind != Tok::word || !isWord(t, as, "AS") || path >= t.size() ||
        t[path].kind != Tok::string || end != t.size()) {
        err = {900, errorText(900)};
        return false;
    }
    std::string name = upper(t[k].text);
    if (!replace && directoryExists(session, name)) {
        err = {955, errorText(955)};
        return false;
    }
    // OR REPLACE keeps the grants: the directory object stays the same object with another path.
    out = "INSERT OR REPLACE INTO zv_dict.directories(directory_name, directory_path) VALUES (" + literal(name) +
          ", " + t[path].text + ")";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// DROP DIRECTORY name: a DBA's (ORA-01031); ORA-04043 when there is none such. Its grants go with it.
bool OracleDialect::dropDirectory(Session& session, const std::vector<Tok>& t, std::size_t k, std::string& out,
                   ServerError& err) const {
    if (!internal::ownershipRule(session).mayManageDirectories()) {
        err = {1031, errorText(1031)};
        return false;
    }
    std::size_t end = solid(t, k + 1);
    if (isPunct(t, end, ";")) end = solid(t, end + 1);
    if (k >= t.size() || t[k].kind != Tok::word || end != t.size()) {
        err = {900, errorText(900)};
        return false;
    }
    std::string name = upper(t[k].text);
    if (!directoryExists(session, name)) {
        err = {4043, errorText(4043, name)};
        return false;
    }
    out = "DELETE FROM zv_dict.directories WHERE directory_name=" + literal(name);  // a trigger drops its grants
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

// GRANT READ ON DIRECTORY name TO user|PUBLIC, ... and REVOKE READ ON DIRECTORY name FROM ...: who may read
// files through a directory object besides the DBAs. A DBA's to give or take (ORA-01031).
bool OracleDialect::directoryGrant(Session& session, const std::vector<Tok>& t, std::size_t first, std::string& out,
                    ServerError& err) const {
    bool grant = isWord(t, first, "GRANT");
    auto bad = [&] {
        err = {900, errorText(900)};
        return false;
    };
    std::size_t what = solid(t, first + 1);
    std::size_t name = solid(t, solid(t, solid(t, what + 1) + 1) + 1);
    std::size_t to = solid(t, name + 1);
    if (!isWord(t, what, "READ") || name >= t.size() || t[name].kind != Tok::word ||
        !isWord(t, to, grant ? "TO" : "FROM"))
        return bad();
    if (!internal::ownershipRule(session).mayManageDirectories()) {
        err = {1031, errorText(1031)};
        return false;
    }
    std::string directory = upper(t[name].text);
    if (!directoryExists(session, directory)) {
        err = {4043, errorText(4043, directory)};
        return false;
    }
    std::vector<std::string> grantees;
    std::size_t k = solid(t, to + 1);
    for (;;) {
        if (k >= t.size() || t[k].kind != Tok::word) return bad();
        grantees.push_back(upper(t[k].text));
        k = solid(t, k + 1);
        if (!isPunct(t, k, ",")) break;
        k = solid(t, k + 1);
    }
    if (isPunct(t, k, ";")) k = solid(t, k + 1);
    if (k != t.size()) return bad();
    std::string list;
    for (const std::string& g : grantees)
        list += (list.empty() ? "" : ", ") +
                (grant ? "(" + literal(directory) + ", " + literal(g) + ", " + literal(session.user()) + ")" : literal(g));
    out = grant ? "INSERT OR REPLACE INTO zv_dict.directory_grants(directory_name, grantee, grantor) VALUES " + list
                : "DELETE FROM zv_dict.directory_grants WHERE directory_name=" + literal(directory) +
                      " AND grantee IN (" + list + ")";
    session.ownStatement();  // a change of the dictionary, checked above
    return true;
}

}  // namespace dbserver::oracle
