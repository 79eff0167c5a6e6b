// Fuzz target: statements through the Transact-SQL, OpenIngres, SQLBase and PROGRESS dialects' rewriters (the
// first byte chooses the dialect, the rest is the statement), then through the engine's compiler; nothing is
// executed. Properties of a rewrite that succeeds:
//   - its quotes are balanced: every '...' and "..." it writes is closed, so no literal of the statement can
//     run on into the SQL after it;
//   - a plain character literal of the statement (letters, digits and blanks) comes out unchanged, unless the
//     statement runs nothing at all;
//   - its length is bounded by the statement's: at most 16 times it plus 64 KiB (procedure calls become queries).
#include <dbserver/dbserver.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../scratch_folder.h"

namespace {

constexpr const char* kDialects[] = {"sybase", "ingres", "sqlbase", "progress"};

struct Open {
    std::shared_ptr<dbserver::Server> server;
    std::unique_ptr<dbserver::Session> session;
};

dbserver::Session* session(const char* dialect) {
    static ScratchFolder folder;
    static std::map<std::string, Open> open;
    Open& o = open[dialect];
    if (!o.session) {
        std::string dir = folder.path + "/" + dialect;
        dbserver::ServerError err;
        if (!dbserver::Server::create(dir, dialect, err)) std::abort();
        o.server = dbserver::Server::open(dir, err);
        if (!o.server || !o.server->addUser("FUZZ", "fuzz", true, err)) std::abort();
        o.session = o.server->logon("FUZZ", "fuzz", err);
        if (!o.session) std::abort();
        o.session->run("create table t (a integer, b varchar(20))", err, true);
    }
    return o.session.get();
}

// Whether every quote the text opens is closed ('' and "" inside are the quote itself).
bool quotesBalanced(std::string_view s) {
    char open = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (open == 0) {
            if (c == '\'' || c == '"') open = c;
        } else if (c == open) {
            if (i + 1 < s.size() && s[i + 1] == open) ++i;
            else open = 0;
        }
    }
    return open == 0;
}

// The plain literals of a statement whose text leaves no doubt where they are: no comment, name quote or
// dialect escape character anywhere in it.
std::vector<std::string> plainLiterals(std::string_view s) {
    std::vector<std::string> out;
    if (s.find_first_of("-/\"`[\\{}#") != std::string_view::npos) return out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\'') continue;
        std::size_t j = i + 1;
        bool plain = true;
        while (j < s.size() && s[j] != '\'') {
            unsigned char c = static_cast<unsigned char>(s[j]);
            plain = plain && (std::isalnum(c) || c == ' ');
            ++j;
        }
        if (j >= s.size()) break;
        if (j + 1 < s.size() && s[j + 1] == '\'') {  // a doubled quote: not plain; skip the whole literal
            for (j += 2; j < s.size(); ++j) {
                if (s[j] != '\'') continue;
                if (j + 1 < s.size() && s[j + 1] == '\'') ++j;
                else break;
            }
            i = j;
            continue;
        }
        if (plain && j > i + 1) out.emplace_back(s.substr(i, j - i + 1));
        i = j;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const char* dialect = kDialects[data[0] % std::size(kDialects)];
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (text.find('\0') != std::string::npos) return 0;  // statements are C strings at the client interface
    dbserver::Session* s = session(dialect);
    std::string out;
    dbserver::ServerError err;
    if (!s->server().dialect().rewrite(*s, text, out, err)) return 0;
    if (!quotesBalanced(out)) std::abort();
    if (out.size() > 16 * text.size() + 65536) std::abort();
    // (a statement the server accepts without running anything, such as a session option, writes nothing)
    if (!out.empty())
        for (const std::string& literal : plainLiterals(text))
            if (out.find(literal) == std::string::npos) std::abort();
    auto c = s->prepare(text);
    c->compile(err);
    return 0;
}
