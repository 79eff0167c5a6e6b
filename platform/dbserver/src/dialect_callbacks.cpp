// The guarded registrations: one trampoline per kind of callback, each calling the registered callback inside a
// try block and answering the engine with its error when the callback throws.
#include "dialect_callbacks.h"

#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace dbserver::callbacks {
namespace {

// What a registration wraps: the callback, its data and the data's destructor.
struct Wrapped {
    std::string name;
    void* data = nullptr;
    void (*destroy)(void*) = nullptr;
    Scalar scalar = nullptr;  // a function's, or an aggregate's step
    Final final = nullptr;
    Compare compare = nullptr;
};

void release(void* p) {
    auto* w = static_cast<Wrapped*>(p);
    if (w->destroy) w->destroy(w->data);
    delete w;
}

// The test fault: armed is read on every call, the rest only once it is set.
std::atomic<bool> armed{false};
std::mutex faultLock;
std::string faultName;
int faultCountdown = 0;
Fault faultKind = Fault::outOfMemory;

void injectedFault(const std::string& name) {
    if (!armed.load(std::memory_order_acquire)) return;
    Fault kind;
    {
        std::lock_guard g(faultLock);
        if (!armed.load(std::memory_order_relaxed) || name != faultName || --faultCountdown > 0) return;
        armed.store(false, std::memory_order_release);
        kind = faultKind;
    }
    if (kind == Fault::outOfMemory) throw std::bad_alloc();
    throw std::runtime_error("a fault injected for a test");
}

// Runs `call` for the function of `ctx`; an exception becomes the engine's error for the call.
template <class Call>
void guarded(sqlite3_context* ctx, Call&& call) noexcept {
    const auto* w = static_cast<const Wrapped*>(sqlite3_user_data(ctx));
    try {
        injectedFault(w->name);
        call(*w);
    } catch (const std::bad_alloc&) {
        sqlite3_result_error_nomem(ctx);
    } catch (const std::exception& e) {
        // the engine copies the message (a negative length: up to its terminating zero)
        try {
            sqlite3_result_error(ctx, (w->name + ": " + e.what()).c_str(), -1);
        } catch (...) {
            sqlite3_result_error_nomem(ctx);
        }
    } catch (...) {
        try {
            sqlite3_result_error(ctx, (w->name + ": an unknown failure").c_str(), -1);
        } catch (...) {
            sqlite3_result_error_nomem(ctx);
        }
    }
}

void callScalar(sqlite3_context* ctx, int argc, sqlite3_value** argv) noexcept {
    guarded(ctx, [&](const Wrapped& w) { w.scalar(ctx, argc, argv); });
}

void callFinal(sqlite3_context* ctx) noexcept {
    guarded(ctx, [&](const Wrapped& w) { w.final(ctx); });
}

int callCompare(void* p, int na, const void* a, int nb, const void* b) noexcept {
    const auto* w = static_cast<const Wrapped*>(p);
    try {
        injectedFault(w->name);
        return w->compare(w->data, na, a, nb, b);
    } catch (...) {
        int c = std::memcmp(a, b, static_cast<std::size_t>(na < nb ? na : nb));
        return c != 0 ? c : (na < nb ? -1 : na > nb ? 1 : 0);
    }
}

// A new wrapper, or nullptr when there is no memory for one (the registration then fails as the engine's would).
Wrapped* wrap(const char* name, void* data, void (*destroy)(void*)) noexcept {
    try {
        auto* w = new Wrapped;
        w->name = name;
        w->data = data;
        w->destroy = destroy;
        return w;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

int function(sqlite3* db, const char* name, int args, int flags, void* data, Scalar fn, void (*destroy)(void*)) {
    Wrapped* w = wrap(name, data, destroy);
    if (!w) {
        if (destroy) destroy(data);
        return SQLITE_NOMEM;
    }
    w->scalar = fn;
    // The engine calls release when the registration fails too.
    return sqlite3_create_function_v2(db, name, args, flags, w, callScalar, nullptr, nullptr, release);
}

int aggregate(sqlite3* db, const char* name, int args, int flags, void* data, Scalar step, Final final) {
    Wrapped* w = wrap(name, data, nullptr);
    if (!w) return SQLITE_NOMEM;
    w->scalar = step;
    w->final = final;
    return sqlite3_create_function_v2(db, name, args, flags, w, nullptr, callScalar, callFinal, release);
}

int collation(sqlite3* db, const char* name, void* data, Compare compare) {
    Wrapped* w = wrap(name, data, nullptr);
    if (!w) return SQLITE_NOMEM;
    w->compare = compare;
    int rc = sqlite3_create_collation_v2(db, name, SQLITE_UTF8, w, callCompare, release);
    // Unlike a function's, a collation's failed registration leaves its data to the caller.
    if (rc != SQLITE_OK) release(w);
    return rc;
}

void* data(sqlite3_context* ctx) { return static_cast<const Wrapped*>(sqlite3_user_data(ctx))->data; }

void throwInCallback(std::string_view name, int nth, Fault kind) {
    std::lock_guard g(faultLock);
    faultName = name;
    faultCountdown = nth;
    faultKind = kind;
    armed.store(true, std::memory_order_release);
}

bool callbackFaultArmed() { return armed.load(std::memory_order_acquire); }

void clearCallbackFault() {
    std::lock_guard g(faultLock);
    armed.store(false, std::memory_order_release);
}

}  // namespace dbserver::callbacks
