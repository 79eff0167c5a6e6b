// objrt: the object run-time. Classes by name, objects behind 32-bit handles, messages sent by name.
//
// Every object (a class object or an instance) is reached through a 32-bit handle of platform/base's process
// handle table (kind kObjectKind), so an object reference fits the 4-byte slots of the byte records that class
// programs pass around; a handle released by `finalize` no longer resolves (a stale handle answers
// kObjrtBadObject, it never reaches freed memory). 0 is the null object.
//
// A class has a name (matched without regard to case), a table of class methods (sent to the class object) and a
// table of instance methods (sent to its instances). Method names are matched without regard to case too:
// "withValue" and "withvalue" are one selector. Every instance also understands `finalize` and `deepfinalize`
// unless its class defines them.
//
// A method receives the receiver, the address of the returning item (null when the caller wants none) and its
// arguments, each by reference (an address). What a method writes through the returning item is its own:
// an object method writes a 4-byte handle, `size` writes a 32-bit count, `getvalue` copies the object's bytes.
// The caller provides room for what the method writes (as in the run-time this stands in for).
//
// Threads: the class and object registry is guarded by one lock, which is never held while a method runs, so
// methods may send messages freely. One object is used by one thread at a time; its contents have no lock.
//
// C entries (the run-time's own, reachable by name through langrt's cobcall / cobgetfuncaddr once this library
// is loaded): oops, oopsgetmodulehandle, oopsgetclassobject, oopsnewclass, oopsresolve, oopsresolveself,
// cobinvoke, and objrt_module_symbol (the platform's GetProcAddress on the module handle).
//
// ---- Registering a class from another library (C++) ---------------------------------------------------------
//
//     using namespace zv::objrt;
//     ClassSpec def{"fwcblgen"};
//     def.class_methods.push_back({"FragmentEntry", 1, true, [](Call& call) {
//         const auto* params = static_cast<const unsigned char*>(call.arg(0));   // argument 1, by reference
//         std::optional<std::string> name = text_of(ref_at(params, 0));          // a chararry in the record
//         ...
//         return 0;                                                              // the method's return code
//     }});
//     ObjRef cls = register_class(std::move(def));     // the class object; oopsgetclassobject finds it too
//
// `MethodSpec::arity` is the number of arguments after the returning item (-1: any number); a call with another
// count answers kObjrtBadArgCount. `MethodSpec::returns` tells cobinvoke whether its first argument is the
// returning item: cobinvoke(obj, "at", 2, &element, &index) reaches a method {"at", 1, true}; a method with
// returns == false takes every cobinvoke argument as an argument (cobinvoke(el, "setValue", 1, buffer)).
// Instance state other than text, number and items lives in a Native object (see make_native / native_of).
//
// ---- Values ---------------------------------------------------------------------------------------------------
//
//   chararry  text (bytes, not zero-terminated): make_text(s) / text_of(ref); methods withvalue (from a zero-
//             terminated text), withlengthvalue (&int32 length, area), getvalue, getvaluez, setvalue, size,
//             concat, replaceall, equals.
//   comp5 and scomp5  a 32-bit binary number (scomp5 signed): make_number(n) / number_of(ref); methods withvalue
//             (&int32), getvalue (into a 4-byte item), ascharacterarray (a chararry of its decimal text).
//   ordrdcll  an ordered collection of object references: make_collection({...}) / items_of(ref) / add_item;
//             class methods new, ofreferences; instance methods size, at (1-based), addlast, includes, first,
//             children, deepfinalize (finalizes the elements, then the collection).
//   base      the root class; its instances answer only finalize and deepfinalize.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#define OBJRT_API [[gnu::visibility("default")]]

extern "C" {

// Result codes of the run-time itself; a method's own return codes are never in this range.
inline constexpr int kObjrtOk = 0;
inline constexpr int kObjrtBadObject = -9001;    // the receiver is null, stale or not an object
inline constexpr int kObjrtNoMethod = -9002;     // the receiver's class has no method of that name
inline constexpr int kObjrtBadArgCount = -9003;  // the call's argument count is not the method's
inline constexpr int kObjrtBadHash = -9004;      // the selector hash passed with the call is not the selector's
inline constexpr int kObjrtBadArgument = -9005;  // a null selector or argument list, a bad class description

// A method of a class described in C: the receiver, the returning item (may be null), the arguments.
typedef int (*ObjrtMethodFn)(uint32_t self, void* returning, int argc, void* const* argv);
struct ObjrtMethodDesc {
    const char* name;
    int arity;    // arguments after the returning item; -1: any number
    int returns;  // non-zero: cobinvoke's first argument is the returning item
    ObjrtMethodFn fn;
};
// One description of a class: `instance` 0 describes class methods, 1 instance methods.
struct ObjrtClassDesc {
    const char* name;
    int instance;
    const ObjrtMethodDesc* methods;
    size_t count;
};

// Starts the run-time (any option value is accepted); 0.
OBJRT_API int oops(const int32_t* option);
// The run-time's module as a 32-bit handle (never 0); objrt_module_symbol finds its entries.
OBJRT_API int oopsgetmodulehandle(void);
// The named entry of a module handle (GetProcAddress), or null.
OBJRT_API void* objrt_module_symbol(uint32_t module, const char* name);
// The class object of `name` (zero-terminated, trailing spaces ignored, any case), or 0 when there is none. A
// class not registered yet whose class program is registered with langrt under that name is loaded first.
OBJRT_API uint32_t oopsgetclassobject(const char* name);
// Registers (or extends) a class from a description; the class object, or 0 for a bad description. A second
// description of the same name adds its methods to the same class and answers the same handle.
OBJRT_API uint32_t oopsnewclass(const ObjrtClassDesc* description);
// Sends `selector` (zero-terminated, lower case) to `object`. `hash` must be objrt_selector_hash(selector);
// `cache` is the call site's 8-byte slot (zero at first, filled by the run-time; may be null). `returning` is
// the returning item or null; `argc` arguments follow, each an address. The method's return code, or a kObjrt
// error.
OBJRT_API int oopsresolve(const char* selector, uint32_t object, uint32_t hash, void* cache, int zero,
                          void* returning, int argc, ...);
// The same, for a method of the calling class itself (`self`, a class object).
OBJRT_API int oopsresolveself(const char* selector, uint32_t self, uint32_t hash, void* cache, int zero,
                              void* returning, int argc, ...);
// Sends a method by name (any case): `count` addresses follow; for a method that returns, the first of them is
// the returning item (null: none).
OBJRT_API int cobinvoke(uint32_t object, const char* selector, int count, ...);
// h = 2h + c over the selector's bytes, from 0, modulo 2^32 ("new" gives 761, "at" gives 310).
OBJRT_API uint32_t objrt_selector_hash(const char* selector);

}  // extern "C"

namespace zv::objrt {

using ObjRef = std::uint32_t;
inline constexpr ObjRef kNull = 0;
// The handle-table kind of objrt's objects and of its module handle.
inline constexpr std::uint32_t kObjectKind = 0x4F4F5053u;  // "OOPS"
inline constexpr std::uint32_t kModuleKind = 0x4F4F4D44u;

// One invocation as a method sees it.
class OBJRT_API Call {
public:
    Call(ObjRef self, void* returning, std::span<void* const> args) : self_(self), returning_(returning), args_(args) {}

    ObjRef self() const { return self_; }
    // The returning item's address (null when the caller wants none).
    void* returning() const { return returning_; }
    std::size_t argc() const { return args_.size(); }
    // Argument i (0-based) by reference: its address, or null when there is no such argument.
    void* arg(std::size_t i) const { return i < args_.size() ? args_[i] : nullptr; }

    // Argument i read as a 4-byte object reference (0 when absent).
    ObjRef ref(std::size_t i) const;
    // Argument i read as a 32-bit binary number (0 when absent).
    std::int32_t int32(std::size_t i) const;
    // Argument i read as zero-terminated text, at most `limit` bytes ("" when absent).
    std::string text(std::size_t i, std::size_t limit = 4096) const;
    // Writes an object reference / a 32-bit number into the returning item, when there is one.
    void give(ObjRef ref) const;
    void give_int32(std::int32_t value) const;

private:
    ObjRef self_;
    void* returning_;
    std::span<void* const> args_;
};

using Method = std::function<int(Call&)>;

struct MethodSpec {
    std::string name;
    int arity = 0;        // arguments after the returning item; -1: any number
    bool returns = true;  // cobinvoke's first argument is the returning item
    Method fn;
};

struct ClassSpec {
    std::string name;
    std::vector<MethodSpec> class_methods;
    std::vector<MethodSpec> instance_methods;
};

// State of an instance beyond text, number and items. clone() serves `copy`.
class OBJRT_API Native {
public:
    virtual ~Native();
    virtual std::unique_ptr<Native> clone() const = 0;
};

// Registers a class, or adds methods to the one of that name; answers its class object.
OBJRT_API ObjRef register_class(ClassSpec def);
// The class object of a name (any case), or kNull.
OBJRT_API ObjRef class_object(std::string_view name);
// How many descriptions (register_class / oopsnewclass calls) the class has had; 0 for a non-class.
OBJRT_API int class_descriptions(ObjRef cls);
// The class name of an object (class objects answer their own name), or "" for a null or stale reference.
OBJRT_API std::string class_name_of(ObjRef object);
OBJRT_API bool is_class(ObjRef object);
OBJRT_API bool is_live(ObjRef object);

// A new instance of a class (by class object), with empty contents; kNull when `cls` is not a class object.
OBJRT_API ObjRef new_instance(ObjRef cls);
OBJRT_API ObjRef new_instance(std::string_view class_name);

// Values of the built-in classes.
OBJRT_API ObjRef make_text(std::string_view bytes);                // a chararry
OBJRT_API ObjRef make_number(std::int64_t value, bool sign = true);  // a scomp5 (sign) or comp5
OBJRT_API ObjRef make_collection(std::span<const ObjRef> items = {});  // an ordrdcll
OBJRT_API ObjRef make_native(ObjRef cls, std::unique_ptr<Native> state);

// Contents of any instance: text (its bytes), number, items. std::nullopt / empty for a null or stale object.
OBJRT_API std::optional<std::string> text_of(ObjRef object);
OBJRT_API std::optional<std::int64_t> number_of(ObjRef object);
OBJRT_API std::vector<ObjRef> items_of(ObjRef object);
OBJRT_API bool set_text(ObjRef object, std::string_view bytes);
OBJRT_API bool set_number(ObjRef object, std::int64_t value);
OBJRT_API bool add_item(ObjRef collection, ObjRef item);
OBJRT_API bool set_items(ObjRef collection, std::vector<ObjRef> items);
// The instance's native state (null when it has none or the object is gone). The pointer stays valid while the
// object lives.
OBJRT_API Native* native_state(ObjRef object);
template <class T>
T* native_of(ObjRef object) {
    return dynamic_cast<T*>(native_state(object));
}

// A new instance of the same class with a copy of the contents (native state through clone()); items are the
// same references (a shallow copy).
OBJRT_API ObjRef copy_object(ObjRef object);

// Sends a message; the method's return code or a kObjrt error. Selector any case.
OBJRT_API int invoke(ObjRef object, std::string_view selector, void* returning, std::span<void* const> args = {});
// Shorthand for a method that answers an object: its result, or kNull on any error.
OBJRT_API ObjRef invoke_ref(ObjRef object, std::string_view selector, std::span<void* const> args = {});

// Releases an instance (class objects are never released); false when it was not live.
OBJRT_API bool finalize(ObjRef object);
// Releases a collection's elements (deeply), then the collection.
OBJRT_API bool deep_finalize(ObjRef object);
// Live instances (class objects not counted): tests assert leaks with it.
OBJRT_API std::size_t live_instances();
// Call-site cache hits since start: tests see the cache working.
OBJRT_API std::uint64_t cache_hits();

// A 4-byte object reference stored at `offset` of a byte record (native byte order, as comp5), and the store.
OBJRT_API ObjRef ref_at(const void* record, std::size_t offset);
OBJRT_API void put_ref(void* record, std::size_t offset, ObjRef ref);

// The run-time's selector hash (objrt_selector_hash) for C++ callers.
OBJRT_API std::uint32_t selector_hash(std::string_view selector);

}  // namespace zv::objrt
