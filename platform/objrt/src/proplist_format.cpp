// The property-list model and its text format (objrt/proplist.h).
#include <algorithm>
#include <cctype>
#include <charconv>

#include "objrt/proplist.h"

namespace zv::objrt::proplist {
namespace {

// Limits: input of 1 MiB (1,048,576 bytes), 32 nested list levels, and 64 KiB (65,536 characters)
// of decoded text per value.
constexpr std::size_t kMaxInput = 1u << 20;
constexpr std::size_t kMaxDepth = 32;
constexpr std::size_t kMaxText = 64u << 10;

// This is an ASCII case-insensitive comparison. Through find it makes "Color" and "color" the same
// entry.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Removing a trailing '\r' lets files with CRLF line ends parse.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A quoted text that makes up the whole of `s`; false when malformed.
bool unquote(std::string_view s, std::string& out) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    s = s.substr(1, s.size() - 2);
    out.clear();
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') return false;
        if (c == '\\') {
            // A backslash that ends the content, as in `"abc\"`, is rejected.
            if (++i >= s.size()) return false;
            switch (s[i]) {
                case '\\': c = '\\'; break;
                case '"': c = '"'; break;
                case 'n': c = '\n'; break;
                case 't': c = '\t'; break;
                case 'x': {
                    // 'x' needs two more characters before the closing quote.
                    if (i + 2 >= s.size()) return false;
                    const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
                    if (hi < 0 || lo < 0) return false;
                    c = static_cast<char>(hi * 16 + lo);
                    i += 2;
                    break;
                }
                default: return false;
            }
        }
        out += c;
        // The limit is checked after every decoded character, so an oversized text fails as soon
        // as it passes 65,536.
        if (out.size() > kMaxText) return false;
    }
    return true;
}

// This is the inverse of unquote. Other control characters and DEL become \x with two uppercase
// hex digits; for example '\r' (0x0D) gives 0x0D >> 4 = 0 and 0x0D & 15 = 13, so "\x0D". Bytes
// from 0x80 up pass through unchanged.
std::string quote(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7F) {
            out += "\\x";
            out += kHex[u >> 4];
            out += kHex[u & 15];
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Each nesting level indents by four spaces. A list entry with a null list is written as an empty
// block.
void write(std::string& out, const List& list, int depth) {
    const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
    for (const Entry& e : list.entries) {
        switch (e.kind) {
            case Entry::Kind::Text: out += indent + e.name + " = " + quote(e.text) + "\n"; break;
            case Entry::Kind::Number: out += indent + e.name + " = " + std::to_string(e.number) + "\n"; break;
            case Entry::Kind::List:
                out += indent + e.name + " {\n";
                if (e.list) write(out, *e.list, depth + 1);
                out += indent + "}\n";
                break;
        }
    }
}

// Finds the entry case-insensitively or appends a new one. The reference is only valid until
// entries grows again.
Entry& slot(List& list, std::string_view name) {
    if (Entry* e = list.find(name)) return *e;
    list.entries.push_back(Entry{std::string(name)});
    return list.entries.back();
}

}  // namespace

// Accepts printable ASCII except space, '=', '{', '}' and '"', the characters parse uses to end a
// name.
bool name_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && c != '=' && c != '{' && c != '}' && c != '"';
}

// Names are 1 to 64 characters. A leading '#' is refused because parse would read that line as a
// comment.
bool valid_name(std::string_view name) {
    return !name.empty() && name.size() <= 64 && name.front() != '#' && std::all_of(name.begin(), name.end(), name_char);
}

// Linear search that returns the first case-insensitive match.
const Entry* List::find(std::string_view name) const {
    for (const Entry& e : entries)
        if (iequal(e.name, name)) return &e;
    return nullptr;
}

Entry* List::find(std::string_view name) {
    for (Entry& e : entries)
        if (iequal(e.name, name)) return &e;
    return nullptr;
}

// Changes the kind and value in place, keeping the entry's position and its first spelling of the
// name.
void List::set_text(std::string_view name, std::string_view text) {
    Entry& e = slot(*this, name);
    e = Entry{e.name, Entry::Kind::Text, std::string(text)};
}

void List::set_number(std::string_view name, std::int64_t number) {
    Entry& e = slot(*this, name);
    e = Entry{e.name, Entry::Kind::Number, {}, number};
}

// The list is shared, not copied, and is renamed to the entry's name. A null list is stored as is.
void List::set_list(std::string_view name, std::shared_ptr<List> list) {
    Entry& e = slot(*this, name);
    if (list) list->name = e.name;
    e = Entry{e.name, Entry::Kind::List, {}, 0, std::move(list)};
}

// Returns the same shared list, so changes through it appear in this list. It gives null when the
// name is missing or is not a list.
std::shared_ptr<List> List::sublist(std::string_view name) const {
    const Entry* e = find(name);
    return e && e->kind == Entry::Kind::List ? e->list : nullptr;
}

// Nested lists are cloned recursively, so a list shared by two entries becomes two separate
// copies.
std::shared_ptr<List> List::clone() const {
    auto copy = std::make_shared<List>();
    copy->name = name;
    for (const Entry& e : entries) {
        Entry c = e;
        if (e.list) c.list = e.list->clone();
        copy->entries.push_back(std::move(c));
    }
    return copy;
}

// open is the stack of lists being filled, with root at the bottom. Its raw pointers stay valid
// because the parent entries hold the shared pointers. Line numbers in messages count from 1.
ParseResult parse(std::string_view text) {
    if (text.size() > kMaxInput) return ParseResult{nullptr, "line 1: the list is larger than 1 MiB"};
    auto root = std::make_shared<List>();
    std::vector<List*> open{root.get()};
    std::size_t line_no = 0;
    auto fail = [&](const std::string& what) { return ParseResult{nullptr, "line " + std::to_string(line_no) + ": " + what}; };
    while (!text.empty()) {
        ++line_no;
        const auto nl = text.find('\n');
        const std::string_view line = trim(text.substr(0, nl));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // A comment is a line whose first character after trimming is '#'.
        if (line.empty() || line.front() == '#') continue;
        if (line == "}") {
            if (open.size() < 2) return fail("\"}\" closes no list");
            open.pop_back();
            continue;
        }
        std::size_t n = 0;
        while (n < line.size() && name_char(line[n])) ++n;
        const std::string_view name = line.substr(0, n);
        if (!valid_name(name)) return fail("a property name is expected");
        // Duplicate names within one list are refused, comparing case-insensitively.
        if (open.back()->find(name)) {
            std::string what(1, '"');
            what.append(name).append("\" is given twice");
            return fail(what);
        }
        const std::string_view rest = trim(line.substr(n));
        if (rest == "{") {
            // open holds root plus the open lists, so at most 32 levels can be nested below root.
            if (open.size() > kMaxDepth) return fail("lists nested too deeply");
            auto sub = std::make_shared<List>();
            open.back()->set_list(name, sub);
            open.push_back(sub.get());
            continue;
        }
        // For example, "name value" fails here.
        if (rest.empty() || rest.front() != '=') return fail("\"=\" or \"{\" is expected after the name");
        const std::string_view value = trim(rest.substr(1));
        // A quoted value must make up the whole rest of the line; text after the closing quote is
        // an error.
        if (!value.empty() && value.front() == '"') {
            std::string decoded;
            if (!unquote(value, decoded)) return fail("a malformed text");
            open.back()->set_text(name, decoded);
            continue;
        }
        std::int64_t number = 0;
        // Counts digits without a leading '-'. Up to 18 digits always fits in int64. "-" alone,
        // "+5", an empty value and "12abc", which from_chars does not consume fully, all fail.
        const std::size_t digits = value.size() - (value.starts_with('-') ? 1 : 0);
        auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
        if (ec != std::errc() || p != value.data() + value.size() || digits < 1 || digits > 18 ||
            value.starts_with('+'))
            return fail("a malformed value");
        open.back()->set_number(name, number);
    }
    // An unclosed list is reported by name, with the number of the last line.
    if (open.size() > 1) return fail("\"" + open.back()->name + "\" is not closed");
    return ParseResult{root, {}};
}

// The root's own name is not written; only its entries are written, starting at depth 0.
std::string serialize(const List& list) {
    std::string out;
    write(out, list, 0);
    return out;
}

}  // namespace zv::objrt::proplist
