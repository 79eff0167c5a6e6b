// The strict HTML reader and writer (see objrt/html.h for the accepted subset and the limits).
#include "objrt/html.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zv::objrt::html {
namespace {

// parse rejects any larger input before a Reader is built, and its message gives this limit as 4
// MiB.
constexpr std::size_t kMaxInput = 4u << 20;
// Compared against the open stack, whose first entry is the document itself, so at most 255
// elements can be nested.
constexpr std::size_t kMaxDepth = 256;
// This counts loop steps in run, one per comment, doctype, start tag, end tag or text run, not
// only the nodes created.
constexpr std::size_t kMaxNodes = 100000;

// This is an ASCII case-insensitive comparison, and the lengths must match first, so "BR" equals
// "br" but "br " does not.
bool iequal(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Void elements are never pushed onto the open stack and are written without an end tag, so
// "</br>" in the input fails as a mismatched end tag.
bool is_void(std::string_view tag) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br",    "col",   "embed",  "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    return std::any_of(std::begin(kVoid), std::end(kVoid), [&](std::string_view v) { return iequal(v, tag); });
}

// The body of a raw element is kept as one undecoded text node, and write emits it unescaped.
bool is_raw(std::string_view tag) {
    return iequal(tag, "script") || iequal(tag, "style");
}

// Names start with a letter, then letters, digits, '-', '_', ':' or '.'.
bool name_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) != 0;
}
bool name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == ':' || c == '.';
}
bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Encodes a code point as 1 to 4 UTF-8 bytes. For example, 0xE9 gives 0xC3 (0xC0 | 3) then 0xA9
// (0x80 | 0x29). decode only passes values from 1 to 0x10FFFF that are not surrogates.
void append_utf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Reader is a single-pass parser: pos_ moves forward through in_, each handler consumes one
// construct or calls fail, and the open stack holds raw pointers to elements whose end tag is
// still due. The nodes themselves are owned through shared_ptr by their parents, with the document
// at the root.
class Reader {
public:
    explicit Reader(std::string_view in) : in_(in) {}

    ParseResult run() {
        auto doc = std::make_shared<Node>();
        doc->kind = Node::Kind::Document;
        // The back of this stack is the parent of each new node. The pointers stay valid because
        // every node lives in its own shared_ptr allocation.
        std::vector<Node*> open{doc.get()};
        while (pos_ < in_.size()) {
            if (!error_.empty()) break;
            if (in_[pos_] == '<') {
                // The order of these tests matters: "<!--" must be tried before "<!" so a comment
                // is not read as a doctype.
                if (starts("<!--")) comment(*open.back());
                else if (starts("<!")) doctype(*open.back());
                else if (starts("</")) end_tag(open);
                else start_tag(open);
            } else {
                text(*open.back());
            }
            if (++nodes_ > kMaxNodes) fail("too many nodes");
        }
        // At the end of input, only the innermost element that is still open is reported.
        if (error_.empty() && open.size() > 1) fail("<" + open.back()->tag + "> is not closed");
        if (!error_.empty()) return ParseResult{nullptr, error_};
        return ParseResult{doc, {}};
    }

private:
    // The size check comes before substr so the comparison never runs past the end, and the match
    // ignores case, so "<!DOCTYPE" matches "<!doctype".
    bool starts(std::string_view s) const {
        return in_.size() - pos_ >= s.size() && iequal(in_.substr(pos_, s.size()), s);
    }
    void fail(const std::string& what) {
        if (!error_.empty()) return;
        const auto line = 1 + std::count(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(std::min(pos_, in_.size())), '\n');
        error_ = "line " + std::to_string(line) + ": " + what;
        pos_ = in_.size();
    }
    void skip_space() {
        while (pos_ < in_.size() && space(in_[pos_])) ++pos_;
    }
    // Returns an empty string and leaves pos_ unchanged when the next character is not a letter.
    std::string name() {
        const std::size_t start = pos_;
        if (pos_ < in_.size() && name_start(in_[pos_])) {
            ++pos_;
            while (pos_ < in_.size() && name_char(in_[pos_])) ++pos_;
        }
        return std::string(in_.substr(start, pos_ - start));
    }

    void comment(Node& parent) {
        // The search starts after "<!--", so "<!-->" does not close itself. The comment text is
        // kept raw, without entity decoding.
        const std::size_t end = in_.find("-->", pos_ + 4);
        if (end == std::string_view::npos) return fail("comment is not closed");
        auto node = std::make_shared<Node>();
        node->kind = Node::Kind::Comment;
        node->text = std::string(in_.substr(pos_ + 4, end - pos_ - 4));
        parent.append(node);
        pos_ = end + 3;
    }

    void doctype(Node& parent) {
        // A doctype is accepted only while no element is open. Its text is whatever follows the
        // nine characters of "<!doctype", up to the first '>', with leading blanks trimmed.
        if (!starts("<!doctype") || parent.kind != Node::Kind::Document) return fail("unexpected \"<!\"");
        const std::size_t end = in_.find('>', pos_);
        if (end == std::string_view::npos) return fail("doctype is not closed");
        auto node = std::make_shared<Node>();
        node->kind = Node::Kind::Doctype;
        node->text = std::string(in_.substr(pos_ + 9, end - pos_ - 9));
        const auto first = node->text.find_first_not_of(" \t\r\n");
        node->text = first == std::string::npos ? std::string() : node->text.substr(first);
        parent.append(node);
        pos_ = end + 1;
    }

    // An end tag must match the innermost open element, ignoring case, and nothing is closed
    // implicitly, so "<p><b></p>" fails. A size below 2 means only the document is open.
    void end_tag(std::vector<Node*>& open) {
        pos_ += 2;
        const std::string tag = name();
        skip_space();
        if (tag.empty() || pos_ >= in_.size() || in_[pos_] != '>') return fail("malformed end tag");
        ++pos_;
        if (open.size() < 2 || !iequal(open.back()->tag, tag))
            return fail("</" + tag + "> does not close the open element");
        open.pop_back();
    }

    // A quoted value runs to the next matching quote, since there is no escape inside it, and is
    // then entity-decoded. An unquoted value stops at a blank, '>', a quote, '=', '<' or '`', and
    // must not be empty.
    bool attribute_value(std::string& value) {
        if (pos_ >= in_.size()) return false;
        const char q = in_[pos_];
        if (q == '"' || q == '\'') {
            const std::size_t end = in_.find(q, pos_ + 1);
            if (end == std::string_view::npos) return false;
            if (!decode(in_.substr(pos_ + 1, end - pos_ - 1), value)) return false;
            pos_ = end + 1;
            return true;
        }
        const std::size_t start = pos_;
        while (pos_ < in_.size() && !space(in_[pos_]) && in_[pos_] != '>' && in_[pos_] != '"' &&
               in_[pos_] != '\'' && in_[pos_] != '=' && in_[pos_] != '<' && in_[pos_] != '`')
            ++pos_;
        if (pos_ == start) return false;
        // Stepping back leaves the '/' out of the value, so the tag loop then sees "/>". For
        // example, <a href=x/> gives href "x" and a self-closed element.
        if (in_[pos_ - 1] == '/' && pos_ < in_.size() && in_[pos_] == '>') --pos_;  // "a=b/>" closes the tag
        return decode(in_.substr(start, pos_ - start), value);
    }

    void start_tag(std::vector<Node*>& open) {
        ++pos_;
        auto node = std::make_shared<Node>();
        node->tag = name();
        if (node->tag.empty()) return fail("a bare \"<\" in text");
        bool self_closed = false;
        for (;;) {
            // If no blank was skipped since the previous attribute, the tag fails, so <a
            // x="1"y="2"> is rejected. The '>' and "/>" tests come first, so "<a>" is still
            // accepted.
            const std::size_t before = pos_;
            skip_space();
            if (pos_ >= in_.size()) return fail("<" + node->tag + " is not closed");
            if (in_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (starts("/>")) {
                pos_ += 2;
                self_closed = true;
                break;
            }
            if (before == pos_) return fail("attributes of <" + node->tag + "> must be separated by blanks");
            std::string attr = name();
            if (attr.empty()) return fail("malformed attribute in <" + node->tag + ">");
            // Duplicate attribute names are detected without regard to case, through Node::attr.
            if (node->attr(attr)) return fail("attribute \"" + attr + "\" given twice");
            std::string value;
            skip_space();
            // An attribute without '=' keeps an empty value, and write later emits it as name="".
            if (pos_ < in_.size() && in_[pos_] == '=') {
                ++pos_;
                skip_space();
                if (!attribute_value(value)) return fail("malformed value of \"" + attr + "\"");
            }
            node->attrs.emplace_back(std::move(attr), std::move(value));
        }
        Node& parent = *open.back();
        Node& added = parent.append(node);
        // A self-closed or void element is appended but never opened, so no end tag is expected
        // for it.
        if (is_void(added.tag) || self_closed) return;
        // The body of a raw element runs to the first "</" followed by its tag name, ignoring
        // case. Any other "</" is skipped, so in <script>a="</b>"</script> the body is a="</b>".
        if (is_raw(added.tag)) {
            const std::string close = "</" + added.tag;
            std::size_t end = pos_;
            for (;;) {
                end = in_.find("</", end);
                if (end == std::string_view::npos) return fail("<" + added.tag + "> is not closed");
                // Taking the minimum keeps substr inside the input when the "</" lies near the
                // end.
                if (iequal(in_.substr(end, std::min(close.size(), in_.size() - end)), close)) break;
                end += 2;
            }
            // An empty body adds no text node.
            if (end > pos_) {
                auto body = std::make_shared<Node>();
                body->kind = Node::Kind::Text;
                body->text = std::string(in_.substr(pos_, end - pos_));
                added.append(body);
            }
            pos_ = end;
            // The element is pushed only so that end_tag can check and consume the "</script>" or
            // "</style>" with its usual rules, including the closing '>'.
            open.push_back(&added);
            return end_tag(open);
        }
        // The depth limit applies only to elements that stay open, since void, self-closed and raw
        // elements return before this point.
        if (open.size() >= kMaxDepth) return fail("elements nested too deeply");
        open.push_back(&added);
    }

    // A text run goes up to the next '<' or the end of input. Runs made only of blanks are kept as
    // text nodes too.
    void text(Node& parent) {
        const std::size_t end = std::min(in_.find('<', pos_), in_.size());
        std::string decoded;
        if (!decode(in_.substr(pos_, end - pos_), decoded)) return fail("a bad character reference in text");
        pos_ = end;
        auto node = std::make_shared<Node>();
        node->kind = Node::Kind::Text;
        node->text = std::move(decoded);
        parent.append(node);
    }

    // Every '&' must start a reference that ends with ';' within 10 characters: amp, lt, gt, quot,
    // apos, nbsp, or a decimal or hexadecimal number. Anything else fails the whole call, so a
    // bare "&" in text is an error. For example, "&#x41;" gives "A", while "&#0;" and "&#xD800;"
    // are rejected.
    static bool decode(std::string_view raw, std::string& out) {
        out.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out += raw[i];
                continue;
            }
            const std::size_t semi = raw.find(';', i);
            if (semi == std::string_view::npos || semi - i > 10) return false;
            const std::string_view ent = raw.substr(i + 1, semi - i - 1);
            if (ent == "amp") out += '&';
            else if (ent == "lt") out += '<';
            else if (ent == "gt") out += '>';
            else if (ent == "quot") out += '"';
            else if (ent == "apos") out += '\'';
            else if (ent == "nbsp") out += "\xC2\xA0";
            else if (ent.size() >= 2 && ent[0] == '#') {
                const bool hex = ent[1] == 'x' || ent[1] == 'X';
                const std::string_view digits = ent.substr(hex ? 2 : 1);
                unsigned long cp = 0;
                // The digits must all be consumed and must not overflow unsigned long, so "&#12a;"
                // and "&#x;" are rejected.
                auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                if (ec != std::errc() || p != digits.data() + digits.size() || digits.empty() || cp == 0 ||
                    cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    return false;
                append_utf8(out, cp);
            } else {
                return false;
            }
            // The loop's increment then steps past the ';'.
            i = semi;
        }
        return true;
    }

    // This is a view of the caller's input, which must outlive the Reader. The tree copies every
    // string it keeps, so it does not depend on the input afterwards.
    std::string_view in_;
    std::size_t pos_ = 0;
    std::size_t nodes_ = 0;
    std::string error_;
};

// '"' is escaped only in attributes, because write always puts values in double quotes. Single
// quotes are left unchanged.
void escape(std::string& out, std::string_view text, bool attribute) {
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (attribute) out += "&quot;";
                else out += c;
                break;
            default: out += c;
        }
    }
}

// Rebuilds the markup from the tree. Every element that is not void gets an explicit end tag, so
// "<div/>" is written as "<div></div>", and all attribute values are double-quoted.
void write(std::string& out, const Node& node) {
    switch (node.kind) {
        case Node::Kind::Document:
            for (const auto& c : node.children) write(out, *c);
            return;
        case Node::Kind::Text:
            // This mirrors the reader, which stored raw bodies without decoding them.
            if (node.parent && is_raw(node.parent->tag)) out += node.text;
            else escape(out, node.text, false);
            return;
        case Node::Kind::Comment:
            out += "<!--" + node.text + "-->";
            return;
        case Node::Kind::Doctype:
            out += "<!DOCTYPE " + node.text + ">";
            return;
        case Node::Kind::Element:
            break;
    }
    out += '<' + node.tag;
    for (const auto& [name, value] : node.attrs) {
        out += ' ' + name + "=\"";
        escape(out, value, true);
        out += '"';
    }
    out += '>';
    if (is_void(node.tag)) return;
    for (const auto& c : node.children) write(out, *c);
    out += "</" + node.tag + '>';
}

// Searches depth-first in document order, including elements nested inside earlier matches.
void collect(Node& node, std::string_view tag, std::vector<Node*>& out) {
    for (const auto& c : node.children) {
        if (c->kind == Node::Kind::Element && c->is(tag)) out.push_back(c.get());
        collect(*c, tag, out);
    }
}

std::string trim(std::string_view s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string_view::npos) return {};
    const auto b = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(a, b - a + 1));
}

// Splits the style attribute at each ';' and at the first ':' of each piece, trimming both parts
// and dropping pieces that have no colon. For example, "color: red; ;x" gives only ("color",
// "red").
std::vector<std::pair<std::string, std::string>> declarations(const Node& el) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string* style = el.attr("style");
    if (!style) return out;
    std::string_view rest(*style);
    while (!rest.empty()) {
        const auto semi = rest.find(';');
        const std::string_view decl = rest.substr(0, semi);
        const auto colon = decl.find(':');
        if (colon != std::string_view::npos) out.emplace_back(trim(decl.substr(0, colon)), trim(decl.substr(colon + 1)));
        if (semi == std::string_view::npos) break;
        rest.remove_prefix(semi + 1);
    }
    return out;
}

}  // namespace

bool Node::is(std::string_view name) const {
    return kind == Kind::Element && iequal(tag, name);
}

// Returns the first match, ignoring case. The pointer refers into attrs, so adding an attribute
// through set_attr or calling remove_attr can invalidate it.
const std::string* Node::attr(std::string_view name) const {
    for (const auto& [n, v] : attrs)
        if (iequal(n, name)) return &v;
    return nullptr;
}

// An existing attribute is updated in place, keeping its position and the case of its stored name.
void Node::set_attr(std::string_view name, std::string_view value) {
    for (auto& [n, v] : attrs) {
        if (iequal(n, name)) {
            v.assign(value);
            return;
        }
    }
    attrs.emplace_back(std::string(name), std::string(value));
}

bool Node::remove_attr(std::string_view name) {
    auto it = std::find_if(attrs.begin(), attrs.end(), [&](const auto& a) { return iequal(a.first, name); });
    if (it == attrs.end()) return false;
    attrs.erase(it);
    return true;
}

// The child is detached from any earlier parent first, so it sits in exactly one children list.
// The reference refers to the stored node.
Node& Node::append(std::shared_ptr<Node> child) {
    if (child->parent) child->detach();
    child->parent = this;
    children.push_back(std::move(child));
    return *children.back();
}

// The returned shared_ptr may be the node's last owner, so a caller that drops it frees the node.
// A node without a parent gives nullptr.
std::shared_ptr<Node> Node::detach() {
    if (!parent) return nullptr;
    auto& siblings = parent->children;
    auto it = std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == this; });
    std::shared_ptr<Node> self = *it;
    siblings.erase(it);
    parent = nullptr;
    return self;
}

// Concatenates the text nodes below this node in document order, including script and style bodies
// but not comments.
std::string Node::inner_text() const {
    std::string out = kind == Kind::Text ? text : std::string();
    for (const auto& c : children) out += c->inner_text();
    return out;
}

std::shared_ptr<Node> make_element(std::string_view tag) {
    auto n = std::make_shared<Node>();
    n->tag = std::string(tag);
    return n;
}

std::shared_ptr<Node> make_text(std::string_view text) {
    auto n = std::make_shared<Node>();
    n->kind = Node::Kind::Text;
    n->text = std::string(text);
    return n;
}

// The early error uses the same "line N: ..." form as the errors of Reader::fail.
ParseResult parse(std::string_view input) {
    if (input.size() > kMaxInput) return ParseResult{nullptr, "line 1: the page is larger than 4 MiB"};
    return Reader(input).run();
}

std::string serialize(const Node& document) {
    std::string out;
    write(out, document);
    return out;
}

// Children are pushed in reverse, so the first match in document order wins. The id value is
// compared exactly, case included.
Node* find_by_id(Node& root, std::string_view id) {
    std::vector<Node*> stack{&root};
    while (!stack.empty()) {
        Node* n = stack.back();
        stack.pop_back();
        if (n->kind == Node::Kind::Element) {
            const std::string* v = n->attr("id");
            if (v && *v == id) return n;
        }
        for (auto it = n->children.rbegin(); it != n->children.rend(); ++it) stack.push_back(it->get());
    }
    return nullptr;
}

std::vector<Node*> find_by_tag(Node& root, std::string_view tag) {
    std::vector<Node*> out;
    collect(root, tag, out);
    return out;
}

// Gives the value of the first declaration whose name matches, ignoring case, or an empty string.
std::string style_property(const Node& element, std::string_view name) {
    for (const auto& [n, v] : declarations(element))
        if (iequal(n, name)) return v;
    return {};
}

// Rewrites the whole style attribute as "name: value; ..." from the parsed declarations, so pieces
// without a colon are lost. A name that is already present keeps its spelling, while a new one is
// added in lower case. For example, "Color:red;width:2px" with ("color", "blue") becomes "Color:
// blue; width: 2px".
void set_style_property(Node& element, std::string_view name, std::string_view value) {
    auto decls = declarations(element);
    std::string key(name);
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = std::find_if(decls.begin(), decls.end(), [&](const auto& d) { return iequal(d.first, key); });
    if (it != decls.end()) it->second = std::string(value);
    else decls.emplace_back(key, std::string(value));
    std::string style;
    for (const auto& [n, v] : decls) {
        if (!style.empty()) style += "; ";
        style += n + ": " + v;
    }
    element.set_attr("style", style);
}

}  // namespace zv::objrt::html
