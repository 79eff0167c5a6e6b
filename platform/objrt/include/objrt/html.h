// A small, strict HTML reader and writer for the page documents of the page classes (hidsite).
//
// The reader accepts the well-formed subset that the seed templates and saved pages use, and refuses anything
// else with a message and a line number, never guessing:
//   - elements with matching end tags (names compared without regard to case); void elements (input, br, hr,
//     img, meta, link, area, base, col, embed, param, source, track, wbr) have no end tag; "<x/>" closes at once;
//   - attributes: name="value", name='value', name=value (no blanks or quotes), or a bare name (value "");
//   - text with the entities &amp; &lt; &gt; &quot; &apos; &nbsp; and &#N; / &#xH; (a bare "&" or "<" is refused);
//   - comments, one doctype, and script/style bodies kept as written.
// Limits: 4 MiB of input, 256 levels of nesting, 100000 nodes. The writer emits what the reader accepts, so a page
// read, changed and saved reads back to the same tree.
//
// Nodes are owned by their parent (shared_ptr children); `parent` is a plain back pointer kept right by the
// editing functions below. A node that is removed keeps living while someone holds a shared_ptr to it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define OBJRT_HTML_API [[gnu::visibility("default")]]

namespace zv::objrt::html {

struct OBJRT_HTML_API Node {
    enum class Kind { Document, Element, Text, Comment, Doctype };
    Kind kind = Kind::Element;
    std::string tag;  // elements: the name as written
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;  // text (decoded), comment, doctype or raw script/style body
    std::vector<std::shared_ptr<Node>> children;
    Node* parent = nullptr;

    bool is(std::string_view name) const;  // an element of that tag (any case)
    // The attribute's value (name in any case), or null.
    const std::string* attr(std::string_view name) const;
    void set_attr(std::string_view name, std::string_view value);
    bool remove_attr(std::string_view name);
    // Appends a child (taking it from any earlier parent's list).
    Node& append(std::shared_ptr<Node> child);
    // Removes this node from its parent; the returned pointer keeps it alive.
    std::shared_ptr<Node> detach();
    // The concatenated text of the node and its descendants.
    std::string inner_text() const;
};

OBJRT_HTML_API std::shared_ptr<Node> make_element(std::string_view tag);
OBJRT_HTML_API std::shared_ptr<Node> make_text(std::string_view text);

struct ParseResult {
    std::shared_ptr<Node> document;  // null on error
    std::string error;               // "line N: what"
};

OBJRT_HTML_API ParseResult parse(std::string_view input);
OBJRT_HTML_API std::string serialize(const Node& document);

// Depth-first searches.
OBJRT_HTML_API Node* find_by_id(Node& root, std::string_view id);
OBJRT_HTML_API std::vector<Node*> find_by_tag(Node& root, std::string_view tag);

// One declaration of the style attribute ("top" in "position: absolute; top: 26px"), and its replacement.
OBJRT_HTML_API std::string style_property(const Node& element, std::string_view name);
OBJRT_HTML_API void set_style_property(Node& element, std::string_view name, std::string_view value);

}  // namespace zv::objrt::html
