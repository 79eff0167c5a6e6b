// The property-list classes: proplist (lists, and the class methods startupsystem and getpropertylistpath) and
// the property system (propsystem) that opens a list file of the templates folder by name.
//
// A list object stands for a List of the model (objrt/proplist.h), shared: getproperty, withname and
// copyproplist answer objects that stand for nested lists, so changes through them are seen by the outer list.
// setproperty takes the value object over (its contents are stored and the object is finalized); copy makes a
// deep copy.
#include "objrt/proplist.h"

#include <mutex>

#include "base/atomic_file.h"
#include "internal.h"
#include "objrt/objrt.h"

namespace zv::objrt {

namespace {

struct ListState final : Native {
    std::shared_ptr<proplist::List> list;
    explicit ListState(std::shared_ptr<proplist::List> l) : list(std::move(l)) {}
    std::unique_ptr<Native> clone() const override { return std::make_unique<ListState>(list->clone()); }
};

ObjRef list_object(std::shared_ptr<proplist::List> list) {
    if (!list) return kNull;
    return make_native(class_object("proplist"), std::make_unique<ListState>(std::move(list)));
}

std::shared_ptr<proplist::List> list_of(ObjRef object) {
    auto* s = native_of<ListState>(object);
    return s ? s->list : nullptr;
}

// An object for one entry's value: a nested list, a signed number or a text.
ObjRef value_object(const proplist::Entry& e) {
    switch (e.kind) {
        case proplist::Entry::Kind::List: return list_object(e.list);
        case proplist::Entry::Kind::Number: return make_number(e.number, true);
        case proplist::Entry::Kind::Text: return make_text(e.text);
    }
    return kNull;
}

bool is_number_class(ObjRef object) {
    const std::string cls = class_name_of(object);
    return cls == "comp5" || cls == "scomp5";
}

}  // namespace

// Stores an object's value under `name` (a list by reference, a number, or a text).
bool store_value(proplist::List& list, std::string_view name, ObjRef value) {
    if (!is_live(value)) return false;
    if (auto sub = list_of(value)) list.set_list(name, sub);
    else if (is_number_class(value)) list.set_number(name, number_of(value).value_or(0));
    else list.set_text(name, detail::text_value(value));
    return true;
}

std::shared_ptr<proplist::List> proplist_of(ObjRef object) {
    return list_of(object);
}

ObjRef make_proplist(std::shared_ptr<proplist::List> list) {
    return list_object(std::move(list));
}

namespace {

std::mutex g_system_lock;  // guards g_system
ObjRef g_system = kNull;

void register_proplist() {
    ClassSpec def{"proplist", {}, {}};
    def.class_methods = {
        {"startupsystem", 0, true,
         [](Call& call) {
             std::lock_guard guard(g_system_lock);
             if (!is_live(g_system)) g_system = new_instance("propsystem");
             return detail::give_new(call, g_system);
         }},
        {"getpropertylistpath", 0, true,
         [](Call& call) {
             ObjRef fn = kNull;
             const std::string dir = detail::template_dir() + "/";
             void* args[] = {const_cast<char*>(dir.c_str())};
             invoke(class_object("filename"), "withvalue", &fn, args);
             return detail::give_new(call, fn);
         }},
    };
    def.instance_methods = {
        {"getproperty", 1, true,
         [](Call& call) {
             auto list = list_of(call.self());
             if (!list) return kObjrtBadObject;
             const proplist::Entry* e = list->find(call.text(0, 256));
             call.give(e ? value_object(*e) : kNull);
             return kObjrtOk;
         }},
        {"setproperty", 2, true,
         [](Call& call) {
             auto list = list_of(call.self());
             const std::string name = call.text(0, 256);
             if (!list || !proplist::valid_name(name)) return kObjrtBadArgument;
             const ObjRef value = call.ref(1);
             if (!store_value(*list, name, value)) return kObjrtBadObject;
             if (value != call.self()) finalize(value);
             return kObjrtOk;
         }},
        {"withname", 1, true,
         [](Call& call) {
             auto list = list_of(call.self());
             if (!list) return kObjrtBadObject;
             call.give(list_object(list->sublist(call.text(0, 256))));
             return kObjrtOk;
         }},
        // copyproplist (&target list, name, &flag): a deep copy of this list, named, put into the target.
        {"copyproplist", 3, true,
         [](Call& call) {
             auto model = list_of(call.self());
             auto target = list_of(call.ref(0));
             const std::string name = call.text(1, 256);
             if (!model || !target || !proplist::valid_name(name)) return kObjrtBadArgument;
             auto copy = model->clone();
             target->set_list(name, copy);
             return detail::give_new(call, list_object(copy));
         }},
        {"getpropertylistnameref", 0, true,
         [](Call& call) { return detail::give_new(call, list_object(list_of(call.self()))); }},
    };
    register_class(std::move(def));

    ClassSpec system{"propsystem", {}, {}};
    system.instance_methods = {
        // withfilenamez (name): the list file of that name in the templates folder; 0 when it cannot be read.
        {"withfilenamez", 1, true,
         [](Call& call) {
             const std::string name = call.text(0, 260);
             call.give(kNull);
             if (!detail::plain_file_name(name)) return kObjrtBadArgument;
             std::string text;
             if (base::read_whole_file(detail::template_dir() + "/" + name, text)) return kObjrtOk;
             auto parsed = proplist::parse(text);
             if (!parsed.list) return kObjrtOk;
             parsed.list->name = name;
             call.give(list_object(parsed.list));
             return kObjrtOk;
         }},
    };
    register_class(std::move(system));
}

[[gnu::constructor]] void register_proplist_classes() {
    register_proplist();
}

}  // namespace
}  // namespace zv::objrt
