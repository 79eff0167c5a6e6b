// The object run-time's core: the class registry, objects behind handles of the process handle table, message
// dispatch by name with the call-site cache, and the C entries.
//
// Ownership: the registry owns every object (std::unique_ptr in `objects`), the handle table only maps handles to
// them. Classes are never removed, so a ClassRec pointer stays valid for the life of the process. `lock` guards
// the registry and every object's fields; it is never held while a method runs.
#include "objrt/objrt.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

#include "base/handles.h"
#include "langrt/langrt.h"

namespace zv::objrt {

// Out-of-line virtual destructor, so that objects holding derived native state through
// std::unique_ptr<Native> destroy that state fully.
Native::~Native() = default;

namespace {

// One method of a class table. The name is lowered once here, so every lookup in resolve compares
// it against a lowered selector with a plain equality test.
struct MethodEntry {
    std::string name;  // lower case
    int arity;
    bool returns;
    Method fn;
};

// Per-class record. A class is found by name in the registry, and its instances and class object
// point here through Object::cls.
struct ClassRec {
    std::string name;   // as registered
    std::uint32_t id;   // small number for the call-site cache, from 1
    ObjRef handle = kNull;
    std::vector<MethodEntry> class_methods;
    std::vector<MethodEntry> instance_methods;
    // Counts every register_class call for this class, including calls that only add or replace
    // methods.
    int descriptions = 0;  // registrations of the class (tests see class programs register once)
};

// One run-time object, either an instance or a class's own class object (is_class). Only instances
// carry data: the setters refuse class objects.
struct Object {
    ClassRec* cls = nullptr;
    bool is_class = false;
    std::string text;
    std::int64_t number = 0;
    // Handles of other objects, held as plain handles with no ownership. deep_finalize walks them.
    std::vector<ObjRef> items;
    std::unique_ptr<Native> native;
};

// Both maps sit behind `lock`. `instances` counts only non-class objects, so live_instances is
// unaffected by class registration.
struct Registry {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<ClassRec>> classes;  // by lower-case name
    std::map<ObjRef, std::unique_ptr<Object>> objects;
    std::size_t instances = 0;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: objects may be finalized from exit procedures
    return *r;
}

std::atomic<std::uint64_t> g_cache_hits{0};

// Casting to unsigned char keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Caller holds the lock. The object of a live handle, or null.
Object* find(Registry& r, ObjRef ref) {
    // Resolving with kObjectKind means a handle of another kind, such as a module handle, yields
    // null instead of a foreign pointer.
    if (ref == kNull) return nullptr;
    return static_cast<Object*>(base::HandleTable::process().resolve(ref, kObjectKind));
}

// Caller holds the lock. Adds an object; kNull when the handle table is full.
ObjRef adopt(Registry& r, std::unique_ptr<Object> object) {
    // The object's address goes into the handle table before the map takes ownership. The
    // unique_ptr keeps the address stable when it moves into `objects`.
    const ObjRef ref = base::HandleTable::process().add(object.get(), sizeof(Object), kObjectKind);
    if (ref == kNull) return kNull;
    // Class objects are not counted, which matches finalize, since it only removes non-class
    // objects.
    if (!object->is_class) ++r.instances;
    r.objects.emplace(ref, std::move(object));
    return ref;
}

ClassRec* class_rec(Registry& r, std::string_view name) {
    // Lowering the name makes class lookup case-insensitive: "FileName" and "filename" find the
    // same record.
    auto it = r.classes.find(lower(name));
    return it == r.classes.end() ? nullptr : it->second.get();
}

void add_methods(std::vector<MethodEntry>& table, std::vector<MethodSpec>&& specs) {
    for (MethodSpec& m : specs) {
        MethodEntry entry{lower(m.name), m.arity, m.returns, std::move(m.fn)};
        auto same = std::find_if(table.begin(), table.end(), [&](const MethodEntry& e) { return e.name == entry.name; });
        // A method redefined replaces the earlier one in place, so cached indexes stay right.
        if (same != table.end()) *same = std::move(entry);
        else table.push_back(std::move(entry));
    }
}

// The call-site cache: the receiver's class id and whether it is a class method, then the method's index + 1.
struct CacheSlot {
    // Class id shifted left once, with the low bit set for class methods. Ids start at 1, so a
    // real key is never 0.
    std::uint32_t class_key;
    // Holds the index + 1, so a zero-filled cache (method 0) fails the `>= 1` test and falls
    // through to the search.
    std::uint32_t method;
};
// The caller's cache area is read and written as exactly these 8 bytes with memcpy, so it needs no
// alignment.
static_assert(sizeof(CacheSlot) == 8);

struct Resolved {
    Method fn;
    int arity = 0;
    bool returns = true;
    int error = kObjrtOk;
    bool builtin_finalize = false;
    bool builtin_deep = false;
    bool builtin_copy = false;
};

// Finds the method for one send. A cached index is used only if the class key matches, the index
// is in range and the name at that index still matches. Otherwise the table is searched linearly
// and the cache is refreshed. Example: an instance of class id 3 has key 6, and its class object
// has key 7. A hit on "show" at index 2 stores {6, 3}.
Resolved resolve(ObjRef object, std::string_view selector, void* cache) {
    Registry& r = registry();
    const std::string name = lower(selector);
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    // Dead handles and kNull are reported as kObjrtBadObject. Every object made here has cls set,
    // so `!o->cls` only guards the check.
    if (!o || !o->cls) return Resolved{.error = kObjrtBadObject};
    const auto& table = o->is_class ? o->cls->class_methods : o->cls->instance_methods;
    const std::uint32_t key = (o->cls->id << 1) | (o->is_class ? 1u : 0u);
    CacheSlot slot{};
    if (cache) std::memcpy(&slot, cache, sizeof slot);
    std::size_t index = table.size();
    if (cache && slot.class_key == key && slot.method >= 1 && slot.method <= table.size() &&
        table[slot.method - 1].name == name) {
        index = slot.method - 1;
        g_cache_hits.fetch_add(1, std::memory_order_relaxed);
    } else {
        for (std::size_t i = 0; i < table.size(); ++i) {
            if (table[i].name == name) {
                index = i;
                break;
            }
        }
        // A miss is not written to the cache, so the cache always names an existing method.
        if (index < table.size() && cache) {
            slot = CacheSlot{key, static_cast<std::uint32_t>(index + 1)};
            std::memcpy(cache, &slot, sizeof slot);
        }
    }
    if (index < table.size()) {
        const MethodEntry& m = table[index];
        return Resolved{.fn = m.fn, .arity = m.arity, .returns = m.returns};
    }
    // Methods every object understands unless its class says otherwise.
    if (name == "finalize") return Resolved{.arity = 0, .returns = false, .builtin_finalize = true};
    if (name == "deepfinalize") return Resolved{.arity = 0, .returns = false, .builtin_deep = true};
    // Class objects get no built-in copy, because copy_object refuses them.
    if (name == "copy" && !o->is_class) return Resolved{.arity = 0, .returns = true, .builtin_copy = true};
    return Resolved{.error = kObjrtNoMethod};
}

// Checks the argument count and then runs either a built-in or the method. A negative arity
// accepts any count. Built-in finalize on a class object succeeds without doing anything.
int run(ObjRef object, const Resolved& m, void* returning, std::span<void* const> args) {
    if (m.error != kObjrtOk) return m.error;
    if (m.arity >= 0 && static_cast<std::size_t>(m.arity) != args.size()) return kObjrtBadArgCount;
    if (m.builtin_finalize) {
        if (!is_class(object)) finalize(object);
        return kObjrtOk;
    }
    if (m.builtin_deep) {
        if (!is_class(object)) deep_finalize(object);
        return kObjrtOk;
    }
    if (m.builtin_copy) {
        const ObjRef copy = copy_object(object);
        if (returning) std::memcpy(returning, &copy, sizeof copy);
        // A copy of kNull (a failed copy) is still written to `returning` before the error is
        // returned.
        return copy == kNull ? kObjrtBadObject : kObjrtOk;
    }
    Call call(object, returning, args);
    return m.fn(call);
}

// Variadic arguments of the C entries, as a vector of addresses.
std::vector<void*> take_args(int argc, va_list ap) {
    std::vector<void*> args;
    // Every variadic argument is read as a pointer, so C callers pass addresses of their items,
    // never values.
    for (int i = 0; i < argc; ++i) args.push_back(va_arg(ap, void*));
    return args;
}

int send_resolved(const char* selector, std::uint32_t object, std::uint32_t hash, void* cache, void* returning,
                  int argc, va_list ap) {
    // argc is capped at 64 before any va_arg read, which bounds the vector and the reads from the
    // caller's argument list.
    if (!selector || argc < 0 || argc > 64) return kObjrtBadArgument;
    std::vector<void*> args = take_args(argc, ap);
    // The caller's hash must equal selector_hash of the selector, or the send fails with
    // kObjrtBadHash before any lookup.
    if (hash != objrt_selector_hash(selector)) return kObjrtBadHash;
    return run(object, resolve(object, selector, cache), returning, args);
}

}  // namespace

// ---- Call ---------------------------------------------------------------------------------------------------

ObjRef Call::ref(std::size_t i) const {
    // A null argument gives kNull. memcpy reads a handle from an item that may be unaligned.
    ObjRef ref = kNull;
    if (const void* p = arg(i)) std::memcpy(&ref, p, sizeof ref);
    return ref;
}

std::int32_t Call::int32(std::size_t i) const {
    // A null argument reads as 0.
    std::int32_t v = 0;
    if (const void* p = arg(i)) std::memcpy(&v, p, sizeof v);
    return v;
}

std::string Call::text(std::size_t i, std::size_t limit) const {
    const char* p = static_cast<const char*>(arg(i));
    if (!p) return {};
    // strnlen stops at `limit`, so text without a terminator yields at most `limit` bytes.
    return std::string(p, strnlen(p, limit));
}

void Call::give(ObjRef ref) const {
    // A method called without a returning area just drops its result.
    if (returning_) std::memcpy(returning_, &ref, sizeof ref);
}

void Call::give_int32(std::int32_t value) const {
    if (returning_) std::memcpy(returning_, &value, sizeof value);
}

// ---- Classes and objects -------------------------------------------------------------------------------------

ObjRef register_class(ClassSpec def) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Re-registering an existing name, in any case, keeps the same record, id and handle and only
    // adds or replaces methods.
    ClassRec* rec = class_rec(r, def.name);
    if (!rec) {
        // An empty name never enters `classes`, so it always fails here.
        if (def.name.empty()) return kNull;
        auto owned = std::make_unique<ClassRec>();
        owned->name = def.name;
        // Ids follow registration order (1, 2, 3 …). They stay unique because classes are never
        // removed.
        owned->id = static_cast<std::uint32_t>(r.classes.size() + 1);
        auto object = std::make_unique<Object>();
        object->cls = owned.get();
        object->is_class = true;
        owned->handle = adopt(r, std::move(object));
        // If the handle table is full, nothing is inserted, so a later call can try again.
        if (owned->handle == kNull) return kNull;
        rec = owned.get();
        r.classes.emplace(lower(def.name), std::move(owned));
    }
    // Counted only after the record exists, so a failed first registration counts nothing.
    ++rec->descriptions;
    add_methods(rec->class_methods, std::move(def.class_methods));
    add_methods(rec->instance_methods, std::move(def.instance_methods));
    return rec->handle;
}

ObjRef class_object(std::string_view name) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    ClassRec* rec = class_rec(r, name);
    return rec ? rec->handle : kNull;
}

int class_descriptions(ObjRef cls) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, cls);
    return o && o->is_class ? o->cls->descriptions : 0;
}

std::string class_name_of(ObjRef object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    return o && o->cls ? o->cls->name : std::string();
}

bool is_class(ObjRef object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    return o && o->is_class;
}

bool is_live(ObjRef object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return find(r, object) != nullptr;
}

ObjRef new_instance(ObjRef cls) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* c = find(r, cls);
    // Only class objects make instances. An instance handle or a dead handle gives kNull.
    if (!c || !c->is_class) return kNull;
    auto object = std::make_unique<Object>();
    object->cls = c->cls;
    return adopt(r, std::move(object));
}

ObjRef new_instance(std::string_view class_name) {
    return new_instance(class_object(class_name));
}

ObjRef make_text(std::string_view bytes) {
    // If the class is not registered, ref is kNull, set_text then fails on it, and kNull is
    // returned.
    const ObjRef ref = new_instance("chararry");
    set_text(ref, bytes);
    return ref;
}

ObjRef make_number(std::int64_t value, bool sign) {
    // The sign flag only picks the class. The value is stored as given either way.
    const ObjRef ref = new_instance(sign ? "scomp5" : "comp5");
    set_number(ref, value);
    return ref;
}

ObjRef make_collection(std::span<const ObjRef> items) {
    const ObjRef ref = new_instance("ordrdcll");
    // Items are copied by handle, so the collection shares its elements with the caller.
    set_items(ref, std::vector<ObjRef>(items.begin(), items.end()));
    return ref;
}

ObjRef make_native(ObjRef cls, std::unique_ptr<Native> state) {
    const ObjRef ref = new_instance(cls);
    if (ref == kNull) return kNull;
    Registry& r = registry();
    // The lock is taken again after new_instance has dropped it, so the native state is attached
    // in a second step.
    std::lock_guard guard(r.lock);
    find(r, ref)->native = std::move(state);
    return ref;
}

std::optional<std::string> text_of(ObjRef object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    if (!o) return std::nullopt;
    return o->text;
}

std::optional<std::int64_t> number_of(ObjRef object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    if (!o) return std::nullopt;
    return o->number;
}

std::vector<ObjRef> items_of(ObjRef object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    // Returns a copy, so callers can walk the items without holding the lock.
    return o ? o->items : std::vector<ObjRef>{};
}

bool set_text(ObjRef object, std::string_view bytes) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    // Every setter refuses class objects, so class objects never carry text, numbers or items.
    if (!o || o->is_class) return false;
    o->text.assign(bytes);
    return true;
}

bool set_number(ObjRef object, std::int64_t value) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    if (!o || o->is_class) return false;
    o->number = value;
    return true;
}

bool add_item(ObjRef collection, ObjRef item) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, collection);
    if (!o || o->is_class) return false;
    o->items.push_back(item);
    return true;
}

bool set_items(ObjRef collection, std::vector<ObjRef> items) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, collection);
    if (!o || o->is_class) return false;
    o->items = std::move(items);
    return true;
}

Native* native_state(ObjRef object) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    Object* o = find(r, object);
    // The pointer stays owned by the object. It dangles once the object is finalized.
    return o ? o->native.get() : nullptr;
}

ObjRef copy_object(ObjRef object) {
    // The copy is shallow for items: the twin holds the same element handles. Native state is
    // deep-copied through clone().
    auto twin = std::make_unique<Object>();
    const Native* native = nullptr;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        Object* o = find(r, object);
        // A class object cannot be copied.
        if (!o || o->is_class) return kNull;
        twin->cls = o->cls;
        twin->text = o->text;
        twin->number = o->number;
        twin->items = o->items;
        native = o->native.get();
    }
    // Cloned without the lock: a clone may make objects of its own (the object is used by this thread only).
    if (native) twin->native = native->clone();
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // The twin counts as a new instance through adopt. It gets kNull if the table is full.
    return adopt(r, std::move(twin));
}

int invoke(ObjRef object, std::string_view selector, void* returning, std::span<void* const> args) {
    // No call-site cache, so each invoke searches the method table.
    return run(object, resolve(object, selector, nullptr), returning, args);
}

ObjRef invoke_ref(ObjRef object, std::string_view selector, std::span<void* const> args) {
    ObjRef result = kNull;
    // Any failure code collapses to kNull, so the caller cannot tell a missing method from a
    // method that returned kNull.
    if (invoke(object, selector, &result, args) != kObjrtOk) return kNull;
    return result;
}

bool finalize(ObjRef object) {
    std::unique_ptr<Object> gone;  // destroyed after the lock is dropped: native state may finalize others
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        Object* o = find(r, object);
        // Class objects and dead handles give false. A handle is finalized at most once, because a
        // released handle no longer resolves.
        if (!o || o->is_class) return false;
        auto it = r.objects.find(object);
        gone = std::move(it->second);
        r.objects.erase(it);
        // Releasing the handle inside the lock means no other thread can resolve it to the object
        // being destroyed.
        base::HandleTable::process().release(object);
        --r.instances;
    }
    return true;
}

bool deep_finalize(ObjRef object) {
    // Elements first, iteratively, so a deep or cyclic structure cannot overflow the stack or loop: a released
    // element no longer resolves and is skipped.
    std::vector<ObjRef> pending{object};
    std::vector<ObjRef> order;
    while (!pending.empty()) {
        const ObjRef ref = pending.back();
        pending.pop_back();
        if (!is_live(ref) || is_class(ref)) continue;
        // A handle reached twice, through a shared element or a cycle, is recorded once.
        if (std::find(order.begin(), order.end(), ref) != order.end()) continue;
        order.push_back(ref);
        for (ObjRef item : items_of(ref)) pending.push_back(item);
    }
    bool any = false;
    // Finalizing in reverse discovery order releases elements before the collections that hold
    // them. The result is true if at least one object was released.
    for (auto it = order.rbegin(); it != order.rend(); ++it) any = finalize(*it) || any;
    return any;
}

std::size_t live_instances() {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.instances;
}

std::uint64_t cache_hits() {
    // Relaxed order is enough: the count is only a statistic and orders no other memory.
    return g_cache_hits.load(std::memory_order_relaxed);
}

// Each step doubles the hash and adds the byte, wrapping modulo 2^32. Example: "ab" gives 97, then
// 2·97 + 98 = 292. The hash is case-sensitive, unlike method lookup.
std::uint32_t selector_hash(std::string_view selector) {
    std::uint32_t h = 0;
    for (unsigned char c : selector) h = 2u * h + c;
    return h;
}

ObjRef ref_at(const void* record, std::size_t offset) {
    ObjRef ref = kNull;
    // The offset is in bytes from the record's start. memcpy allows unaligned handle fields in
    // caller records. A null record gives kNull.
    if (record) std::memcpy(&ref, static_cast<const unsigned char*>(record) + offset, sizeof ref);
    return ref;
}

void put_ref(void* record, std::size_t offset, ObjRef ref) {
    if (record) std::memcpy(static_cast<unsigned char*>(record) + offset, &ref, sizeof ref);
}

}  // namespace zv::objrt

// ---- C entries --------------------------------------------------------------------------------------------------

using namespace zv::objrt;

extern "C" {

OBJRT_API uint32_t objrt_selector_hash(const char* selector) {
    // A null selector hashes to 0.
    return selector ? selector_hash(selector) : 0;
}

OBJRT_API int oops(const int32_t* option) {
    (void)option;
    // Returns 0 only when a class named "base" is registered, whatever the option.
    return class_object("base") != kNull ? 0 : kObjrtBadArgument;
}

OBJRT_API int oopsgetmodulehandle(void) {
    // Computed once, on the first call. RTLD_NOLOAD only finds a library already loaded, so this
    // adds a reference to it without loading anything new.
    static const ObjRef module = [] {
        Dl_info info{};
        void* handle = nullptr;
        if (dladdr(reinterpret_cast<void*>(&oops), &info) && info.dli_fname)
            handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        // The dlopen handle is stored with size 0 under kModuleKind, so only objrt_module_symbol
        // can resolve it, and find never takes it for an object.
        return handle ? zv::base::HandleTable::process().add(handle, 0, kModuleKind) : kNull;
    }();
    return static_cast<int>(module);
}

OBJRT_API void* objrt_module_symbol(uint32_t module, const char* name) {
    // Only handles of kModuleKind resolve, so an object handle gives null here.
    void* handle = zv::base::HandleTable::process().resolve(module, kModuleKind);
    if (!handle || !name) return nullptr;
    return dlsym(handle, name);
}

OBJRT_API uint32_t oopsgetclassobject(const char* name) {
    if (!name) return kNull;
    // The name is read up to 256 bytes, and trailing blanks are dropped. Example: "filename   "
    // looks up "filename".
    std::string_view n(name, strnlen(name, 256));
    while (!n.empty() && n.back() == ' ') n.remove_suffix(1);
    if (const ObjRef cls = class_object(n); cls != kNull || n.empty()) return cls;
    // A class not registered yet is loaded as the run-time loads a class program: its entry, registered with
    // langrt under the class's name, is called once and registers the class. A class program asking for its
    // own class while it loads gets 0 instead of a second load.
    thread_local std::vector<std::string> loading;
    const std::string key(n);
    // The guard is per thread and per name, so concurrent loads on different threads are not seen
    // here.
    if (std::find(loading.begin(), loading.end(), key) != loading.end()) return kNull;
    using Entry = int (*)();
    auto entry = reinterpret_cast<Entry>(cobgetfuncaddr(0, key.c_str()));
    if (!entry) return kNull;
    loading.push_back(key);
    entry();
    loading.pop_back();
    // Looked up again after the entry has run. It is kNull if the entry did not register the
    // class.
    return class_object(n);
}

OBJRT_API uint32_t oopsnewclass(const ObjrtClassDesc* description) {
    // Fails on a missing or empty name, or on a positive count with no method array.
    if (!description || !description->name || !*description->name ||
        (description->count > 0 && !description->methods))
        return kNull;
    ClassSpec def{description->name, {}, {}};
    // One description fills a single table, chosen by `instance`. Instance and class methods need
    // separate calls, which register_class then merges.
    auto& table = description->instance ? def.instance_methods : def.class_methods;
    for (size_t i = 0; i < description->count; ++i) {
        const ObjrtMethodDesc& m = description->methods[i];
        // A method without a name or function rejects the whole description before anything is
        // registered.
        if (!m.name || !m.fn) return kNull;
        ObjrtMethodFn fn = m.fn;
        table.push_back({m.name, m.arity, m.returns != 0, [fn](Call& call) {
                             std::vector<void*> argv;
                             // Call arguments are gathered into a contiguous array, so the C
                             // function receives them as argc/argv.
                             for (std::size_t a = 0; a < call.argc(); ++a) argv.push_back(call.arg(a));
                             return fn(call.self(), call.returning(), static_cast<int>(argv.size()), argv.data());
                         }});
    }
    return register_class(std::move(def));
}

OBJRT_API int oopsresolve(const char* selector, uint32_t object, uint32_t hash, void* cache, int zero,
                          void* returning, int argc, ...) {
    (void)zero;
    va_list ap;
    va_start(ap, argc);
    const int rc = send_resolved(selector, object, hash, cache, returning, argc, ap);
    va_end(ap);
    return rc;
}

OBJRT_API int oopsresolveself(const char* selector, uint32_t self, uint32_t hash, void* cache, int zero,
                              void* returning, int argc, ...) {
    (void)zero;
    va_list ap;
    va_start(ap, argc);
    const int rc = send_resolved(selector, self, hash, cache, returning, argc, ap);
    va_end(ap);
    return rc;
}

OBJRT_API int cobinvoke(uint32_t object, const char* selector, int count, ...) {
    // Checked before va_arg reads, as in send_resolved. cobinvoke takes no hash and no cache.
    if (!selector || count < 0 || count > 64) return kObjrtBadArgument;
    va_list ap;
    va_start(ap, count);
    std::vector<void*> args = take_args(count, ap);
    va_end(ap);
    const Resolved m = resolve(object, selector, nullptr);
    if (m.error != kObjrtOk) return m.error;
    void* returning = nullptr;
    std::span<void* const> rest(args);
    // For a method that returns, the first variadic address is the returning area. Example: count
    // 3 on a returning method gives returning = args[0] and two arguments, so the arity must be 2.
    if (m.returns && !rest.empty()) {
        returning = rest.front();
        rest = rest.subspan(1);
    }
    return run(object, m, returning, rest);
}

}  // extern "C"

// The run-time's entries become callable by name through langrt as soon as this library is loaded.
namespace {
// Runs when the library loads, so C callers can find these entries by name through langrt before
// any explicit set-up.
[[gnu::constructor]] void register_with_langrt() {
    static const LangrtRoutine routines[] = {
        {"oops", reinterpret_cast<void*>(&oops)},
        {"oopsgetmodulehandle", reinterpret_cast<void*>(&oopsgetmodulehandle)},
        {"oopsgetclassobject", reinterpret_cast<void*>(&oopsgetclassobject)},
        {"oopsnewclass", reinterpret_cast<void*>(&oopsnewclass)},
        {"oopsresolve", reinterpret_cast<void*>(&oopsresolve)},
        {"oopsresolveself", reinterpret_cast<void*>(&oopsresolveself)},
        {"cobinvoke", reinterpret_cast<void*>(&cobinvoke)},
    };
    // The table is static, so it outlives this call.
    langrt_register_library(nullptr, routines, sizeof routines / sizeof routines[0]);
}
}  // namespace
