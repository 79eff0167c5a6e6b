// The value classes of the run-time: base (the root), chararry (text), comp5 and scomp5 (32-bit binary
// numbers), ordrdcll (ordered collections of object references).
//
// Every method that copies into the caller's returning item writes only what its description says (a 4-byte
// handle, a 32-bit number, or the object's own bytes); getvaluez takes an optional buffer size and then never
// writes past it.
#include <algorithm>
#include <cstring>
#include <string>

#include "objrt/objrt.h"

namespace zv::objrt {
namespace {

int give_new_text(Call& call, std::string_view text) {
    const ObjRef ref = make_text(text);
    call.give(ref);
    return ref == kNull ? kObjrtBadObject : kObjrtOk;
}

// Two elements are the same when they are one object, or both hold the same text and neither is a collection.
bool same_value(ObjRef a, ObjRef b) {
    if (a == b) return true;
    auto ta = text_of(a), tb = text_of(b);
    return ta && tb && *ta == *tb && !ta->empty() && class_name_of(a) == class_name_of(b);
}

void register_chararry() {
    ClassSpec def{"chararry", {}, {}};
    def.class_methods = {
        // withvalue (text): a chararry of the zero-terminated text.
        {"withvalue", 1, true, [](Call& call) { return give_new_text(call, call.text(0, 1u << 20)); }},
        // withlengthvalue (&length, area): a chararry of `length` bytes of the area (0 to 1 MiB).
        {"withlengthvalue", 2, true,
         [](Call& call) {
             const std::int32_t length = call.int32(0);
             const char* area = static_cast<const char*>(call.arg(1));
             if (length < 0 || length > (1 << 20) || (length > 0 && !area)) return kObjrtBadArgument;
             return give_new_text(call, std::string_view(area ? area : "", static_cast<std::size_t>(length)));
         }},
    };
    def.instance_methods = {
        // getvalue: the bytes into the returning item.
        {"getvalue", 0, true,
         [](Call& call) {
             const std::string t = text_of(call.self()).value_or("");
             if (call.returning()) std::memcpy(call.returning(), t.data(), t.size());
             return kObjrtOk;
         }},
        // getvaluez [&size]: the text up to its first zero, then a zero; with a size, at most size - 1 bytes.
        {"getvaluez", -1, true,
         [](Call& call) {
             std::string t = text_of(call.self()).value_or("");
             t.resize(strnlen(t.c_str(), t.size()));
             if (call.argc() >= 1) {
                 const std::int32_t size = call.int32(0);
                 if (size <= 0) return kObjrtBadArgument;
                 if (t.size() >= static_cast<std::size_t>(size)) t.resize(static_cast<std::size_t>(size) - 1);
             }
             if (call.returning()) std::memcpy(call.returning(), t.c_str(), t.size() + 1);
             return kObjrtOk;
         }},
        // setvalue (area): the object's own length of bytes is taken from the area.
        {"setvalue", 1, false,
         [](Call& call) {
             std::string t = text_of(call.self()).value_or("");
             if (const void* area = call.arg(0)) std::memcpy(t.data(), area, t.size());
             set_text(call.self(), t);
             return kObjrtOk;
         }},
        {"size", 0, true,
         [](Call& call) {
             call.give_int32(static_cast<std::int32_t>(text_of(call.self()).value_or("").size()));
             return kObjrtOk;
         }},
        // concat (&other): a new chararry of this text followed by the other's.
        {"concat", 1, true,
         [](Call& call) {
             return give_new_text(call, text_of(call.self()).value_or("") + text_of(call.ref(0)).value_or(""));
         }},
        // replaceall (from, to): every occurrence of the zero-terminated text `from` becomes `to`, in place.
        {"replaceall", 2, true,
         [](Call& call) {
             const std::string from = call.text(0, 256), to = call.text(1, 256);
             std::string t = text_of(call.self()).value_or("");
             std::int32_t count = 0;
             if (!from.empty()) {
                 for (std::size_t at = t.find(from); at != std::string::npos; at = t.find(from, at + to.size())) {
                     t.replace(at, from.size(), to);
                     ++count;
                 }
             }
             set_text(call.self(), t);
             call.give_int32(count);
             return kObjrtOk;
         }},
        {"equals", 1, true,
         [](Call& call) {
             call.give_int32(same_value(call.self(), call.ref(0)) ? 1 : 0);
             return kObjrtOk;
         }},
    };
    register_class(std::move(def));
}

void register_number(const char* name, bool sign) {
    ClassSpec def{name, {}, {}};
    def.class_methods = {
        {"withvalue", 1, true,
         [sign](Call& call) {
             const std::int32_t raw = call.int32(0);
             const std::int64_t v = sign ? raw : static_cast<std::int64_t>(static_cast<std::uint32_t>(raw));
             const ObjRef ref = make_number(v, sign);
             call.give(ref);
             return ref == kNull ? kObjrtBadObject : kObjrtOk;
         }},
    };
    def.instance_methods = {
        {"getvalue", 0, true,
         [](Call& call) {
             call.give_int32(static_cast<std::int32_t>(number_of(call.self()).value_or(0)));
             return kObjrtOk;
         }},
        {"setvalue", 1, false,
         [sign](Call& call) {
             const std::int32_t raw = call.int32(0);
             set_number(call.self(), sign ? raw : static_cast<std::int64_t>(static_cast<std::uint32_t>(raw)));
             return kObjrtOk;
         }},
        {"ascharacterarray", 0, true,
         [](Call& call) { return give_new_text(call, std::to_string(number_of(call.self()).value_or(0))); }},
    };
    register_class(std::move(def));
}

void register_ordrdcll() {
    ClassSpec def{"ordrdcll", {}, {}};
    auto make_empty = [](Call& call) {
        const ObjRef ref = make_collection();
        call.give(ref);
        return ref == kNull ? kObjrtBadObject : kObjrtOk;
    };
    // new [&initial size], ofreferences [&initial size]: an empty collection (the size is only a hint).
    def.class_methods = {{"new", -1, true, make_empty}, {"ofreferences", -1, true, make_empty}};
    def.instance_methods = {
        {"size", 0, true,
         [](Call& call) {
             call.give_int32(static_cast<std::int32_t>(items_of(call.self()).size()));
             return kObjrtOk;
         }},
        // at (&index): the element at a 1-based index; 0 and an error outside 1..size.
        {"at", 1, true,
         [](Call& call) {
             const auto items = items_of(call.self());
             const std::int32_t i = call.int32(0);
             if (i < 1 || static_cast<std::size_t>(i) > items.size()) {
                 call.give(kNull);
                 return kObjrtBadArgument;
             }
             call.give(items[static_cast<std::size_t>(i) - 1]);
             return kObjrtOk;
         }},
        {"first", 0, true,
         [](Call& call) {
             const auto items = items_of(call.self());
             call.give(items.empty() ? kNull : items.front());
             return kObjrtOk;
         }},
        // addlast (&element): appends; answers the element.
        {"addlast", 1, true,
         [](Call& call) {
             const ObjRef item = call.ref(0);
             if (!add_item(call.self(), item)) return kObjrtBadObject;
             call.give(item);
             return kObjrtOk;
         }},
        // includes (&element): 1 when an element is the same object or holds the same text, else 0.
        {"includes", 1, true,
         [](Call& call) {
             const ObjRef item = call.ref(0);
             const auto items = items_of(call.self());
             const bool found =
                 std::any_of(items.begin(), items.end(), [&](ObjRef e) { return same_value(e, item); });
             call.give_int32(found ? 1 : 0);
             return kObjrtOk;
         }},
        // children: a new collection of the same elements.
        {"children", 0, true,
         [](Call& call) {
             const auto items = items_of(call.self());
             const ObjRef ref = make_collection(items);
             call.give(ref);
             return ref == kNull ? kObjrtBadObject : kObjrtOk;
         }},
    };
    register_class(std::move(def));
}

[[gnu::constructor]] void register_value_classes() {
    register_class(ClassSpec{"base", {}, {}});
    register_chararry();
    register_number("comp5", false);
    register_number("scomp5", true);
    register_ordrdcll();
}

}  // namespace
}  // namespace zv::objrt
