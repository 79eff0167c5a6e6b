// The page classes: hidsite (newfromfile opens an HTML page), the page document and its main document, the
// element classes hlp* and the element helpers hlphlp, hlpbase and hlptr.
//
// A page document, its main document and every element object share one PageDoc (the parsed tree and the file
// it came from); an element object holds a weak reference to its node, so an element removed from the page
// simply stops answering (kObjrtBadObject) instead of reaching freed memory. Properties are kept in the page as
// attributes: HTML properties under their own (lower-case) name, style properties in "style", COBOL properties as
// data-cobol-<name> (a property list as its text in the property-list format). `save` replaces the file
// atomically, so a failed save leaves the previous page whole.
#include <algorithm>
#include <cctype>

#include "base/atomic_file.h"
#include "internal.h"
#include "objrt/html.h"
#include "objrt/objrt.h"

namespace zv::objrt {
namespace {

using html::Node;

struct PageDoc {
    std::string path;
    std::shared_ptr<Node> root;
};

// The page document (class hidsite) and its main document (class hiddocument).
struct PageState final : Native {
    std::shared_ptr<PageDoc> doc;
    explicit PageState(std::shared_ptr<PageDoc> d) : doc(std::move(d)) {}
    std::unique_ptr<Native> clone() const override { return std::make_unique<PageState>(doc); }
};

struct ElementState final : Native {
    std::shared_ptr<PageDoc> doc;
    std::weak_ptr<Node> node;
    ElementState(std::shared_ptr<PageDoc> d, std::weak_ptr<Node> n) : doc(std::move(d)), node(std::move(n)) {}
    std::unique_ptr<Native> clone() const override { return std::make_unique<ElementState>(doc, node); }
};

// The element classes and the tag each creates.
struct ElementClass {
    const char* name;
    const char* tag;
    const char* css_class;  // a class attribute for the kinds that share a tag
};
constexpr ElementClass kElementClasses[] = {
    {"hlpbase", "span", nullptr},          {"hlpinput", "input", nullptr},
    {"hlpimage", "img", nullptr},          {"hlpspan", "span", nullptr},
    {"hlpspanwithpara", "span", "label"},  {"hlpdtxtwithpara", "span", "dtxt"},
    {"hlphr", "hr", nullptr},              {"hlpslect", "select", nullptr},
    {"hlptable", "table", nullptr},        {"hlptr", "tr", nullptr},
    {"hlpa", "a", nullptr},                {"hlptd", "td", nullptr},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::shared_ptr<Node> shared_of(Node* node) {
    if (!node || !node->parent) return nullptr;
    for (const auto& c : node->parent->children)
        if (c.get() == node) return c;
    return nullptr;
}

// The element class for a node: the one whose tag it has, else hlpbase.
const char* class_for(const Node& node) {
    for (const auto& ec : kElementClasses)
        if (!ec.css_class && node.is(ec.tag)) return ec.name;
    return "hlpbase";
}

ObjRef element_object(const std::shared_ptr<PageDoc>& doc, const std::shared_ptr<Node>& node,
                      const char* cls = nullptr) {
    if (!node) return kNull;
    return make_native(class_object(cls ? cls : class_for(*node)), std::make_unique<ElementState>(doc, node));
}

// The live node and document of an element object, or nulls.
std::pair<std::shared_ptr<PageDoc>, std::shared_ptr<Node>> element_of(ObjRef object) {
    auto* s = native_of<ElementState>(object);
    if (!s) return {};
    auto node = s->node.lock();
    if (!node || (!node->parent && node.get() != s->doc->root.get())) return {};
    return {s->doc, node};
}

// The text of a property value object: a list in the list format, a number in decimal, else its text.
std::string property_text(ObjRef value) {
    if (auto list = proplist_of(value)) return proplist::serialize(*list);
    const std::string cls = class_name_of(value);
    if (cls == "comp5" || cls == "scomp5") return std::to_string(number_of(value).value_or(0));
    return detail::text_value(value);
}

int set_attribute(Call& call, std::string prefix) {
    auto [doc, node] = element_of(call.ref(0));
    const std::string name = lower(call.text(1, 256));
    call.give_int32(1);
    if (!node || node->kind != Node::Kind::Element) return kObjrtBadObject;
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        }))
        return kObjrtBadArgument;
    node->set_attr(prefix + name, property_text(call.ref(2)));
    call.give_int32(0);
    return kObjrtOk;
}

// insertelementinto (&element class, &parent): a new element of the class, appended to the parent.
int insert_element(Call& call) {
    const std::string cls = class_name_of(call.ref(0));
    auto [doc, parent] = element_of(call.ref(1));
    call.give(kNull);
    const auto* ec = std::find_if(std::begin(kElementClasses), std::end(kElementClasses),
                                  [&](const ElementClass& e) { return cls == e.name; });
    if (!parent || ec == std::end(kElementClasses)) return kObjrtBadArgument;
    auto node = html::make_element(ec->tag);
    if (ec->css_class) node->set_attr("class", ec->css_class);
    parent->append(node);
    return detail::give_new(call, element_object(doc, node, ec->name));
}

int set_inner_text(Call& call, const std::string& text) {
    auto [doc, node] = element_of(call.ref(0));
    if (!node) return kObjrtBadObject;
    for (auto& c : node->children) c->parent = nullptr;
    node->children.clear();
    node->append(html::make_text(text));
    return kObjrtOk;
}

std::vector<MethodSpec> element_methods() {
    return {
        // deepfinalize: the element leaves the page, and the object is released.
        {"deepfinalize", 0, false,
         [](Call& call) {
             auto [doc, node] = element_of(call.self());
             if (node) node->detach();
             finalize(call.self());
             return kObjrtOk;
         }},
    };
}

void register_page_classes() {
    ClassSpec hidsite{"hidsite", {}, {}};
    hidsite.class_methods = {
        // newfromfile (path): the page read from the file; 0 when it cannot be read or is not a page.
        {"newfromfile", 1, true,
         [](Call& call) {
             call.give(kNull);
             const std::string path = call.text(0, 4096);
             std::string text;
             if (path.empty() || base::read_whole_file(path, text)) return kObjrtOk;
             auto parsed = html::parse(text);
             if (!parsed.document) return kObjrtOk;
             auto doc = std::make_shared<PageDoc>(PageDoc{path, parsed.document});
             call.give(make_native(class_object("hidsite"), std::make_unique<PageState>(doc)));
             return kObjrtOk;
         }},
    };
    hidsite.instance_methods = {
        // getmaindocument: the document of the page's body; 0 for a page without a body.
        {"getmaindocument", 0, true,
         [](Call& call) {
             auto* s = native_of<PageState>(call.self());
             call.give(kNull);
             if (!s) return kObjrtBadObject;
             if (html::find_by_tag(*s->doc->root, "body").empty()) return kObjrtOk;
             return detail::give_new(call, make_native(class_object("hiddocument"), std::make_unique<PageState>(s->doc)));
         }},
    };
    register_class(std::move(hidsite));

    auto body_attr = [](const char* name, const char* value) {
        return [name, value](Call& call) {
            auto* s = native_of<PageState>(call.self());
            if (!s) return kObjrtBadObject;
            for (Node* body : html::find_by_tag(*s->doc->root, "body")) body->set_attr(name, value);
            return kObjrtOk;
        };
    };
    ClassSpec main{"hiddocument", {}, {}};
    main.instance_methods = {
        {"getallelementswithtagz", 1, true,
         [](Call& call) {
             auto* s = native_of<PageState>(call.self());
             if (!s) return kObjrtBadObject;
             std::vector<ObjRef> items;
             for (Node* n : html::find_by_tag(*s->doc->root, call.text(0, 64)))
                 items.push_back(element_object(s->doc, shared_of(n)));
             return detail::give_new(call, make_collection(items));
         }},
        {"elementfromid", 1, true,
         [](Call& call) {
             auto* s = native_of<PageState>(call.self());
             call.give(kNull);
             if (!s) return kObjrtBadObject;
             call.give(element_object(s->doc, shared_of(html::find_by_id(*s->doc->root, call.text(0, 256)))));
             return kObjrtOk;
         }},
        {"setpositioncrossplatform", 0, true, body_attr("data-positioning", "crossplatform")},
        {"setpositiondhtml", 0, true, body_attr("data-positioning", "dhtml")},
        {"setperformpositionconversion", 0, true, body_attr("data-position-conversion", "1")},
        // save: the page replaces its file atomically; 0, or the system's error number.
        {"save", 0, true,
         [](Call& call) {
             auto* s = native_of<PageState>(call.self());
             if (!s) return kObjrtBadObject;
             const auto ec = base::write_file_atomically(s->doc->path, html::serialize(*s->doc->root));
             call.give_int32(ec.value());
             return ec ? ec.value() : kObjrtOk;
         }},
    };
    register_class(std::move(main));

    for (const auto& ec : kElementClasses) {
        ClassSpec def{ec.name, {}, element_methods()};
        register_class(std::move(def));
    }

    // The helpers' class methods take the element as their first argument.
    std::vector<MethodSpec> common = {
        {"sethtmlpropertyz", 3, true, [](Call& call) { return set_attribute(call, ""); }},
        {"setcobolpropertyz", 3, true, [](Call& call) { return set_attribute(call, "data-cobol-"); }},
        {"insertelementinto", 2, true, insert_element},
    };
    ClassSpec hlphlp{"hlphlp", common, {}};
    hlphlp.class_methods.push_back({"deleteelement", 1, true, [](Call& call) {
                                        auto [doc, node] = element_of(call.ref(0));
                                        if (!node) return kObjrtBadObject;
                                        node->detach();
                                        finalize(call.ref(0));
                                        return kObjrtOk;
                                    }});
    hlphlp.class_methods.push_back({"release", 1, true, [](Call& call) {
                                        finalize(call.ref(0));
                                        return kObjrtOk;
                                    }});
    register_class(std::move(hlphlp));

    ClassSpec hlpbase{"hlpbase", common, {}};
    hlpbase.class_methods.push_back({"children", 1, true, [](Call& call) {
                                         auto [doc, node] = element_of(call.ref(0));
                                         if (!node) return kObjrtBadObject;
                                         std::vector<ObjRef> items;
                                         for (const auto& c : node->children)
                                             if (c->kind == Node::Kind::Element || c->kind == Node::Kind::Text)
                                                 items.push_back(element_object(doc, c));
                                         return detail::give_new(call, make_collection(items));
                                     }});
    hlpbase.class_methods.push_back({"setstylepropertyz", 3, true, [](Call& call) {
                                         auto [doc, node] = element_of(call.ref(0));
                                         call.give_int32(1);
                                         if (!node || node->kind != Node::Kind::Element) return kObjrtBadObject;
                                         html::set_style_property(*node, call.text(1, 64), property_text(call.ref(2)));
                                         call.give_int32(0);
                                         return kObjrtOk;
                                     }});
    hlpbase.class_methods.push_back(
        {"setinnertext", 2, true, [](Call& call) { return set_inner_text(call, property_text(call.ref(1))); }});
    hlpbase.class_methods.push_back(
        {"setinnertextz", 2, true, [](Call& call) { return set_inner_text(call, call.text(1, 4096)); }});
    register_class(std::move(hlpbase));

    ClassSpec hlptr{"hlptr", common, {}};
    // addcell (&row): a new cell at the end of the row.
    hlptr.class_methods.push_back({"addcell", 1, true, [](Call& call) {
                                       auto [doc, row] = element_of(call.ref(0));
                                       call.give(kNull);
                                       if (!row) return kObjrtBadObject;
                                       auto cell = html::make_element("td");
                                       row->append(cell);
                                       return detail::give_new(call, element_object(doc, cell, "hlptd"));
                                   }});
    register_class(std::move(hlptr));
}

[[gnu::constructor]] void register_page() {
    register_page_classes();
}

}  // namespace
}  // namespace zv::objrt
