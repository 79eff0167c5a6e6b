// What the two class programs (camelot, magicbit) need of the run-times around them:
//  - message sends through objrt's oopsresolve / oopsresolveself, each from a call site with its own selector
//    hash (computed at compile time) and 8-byte call-site cache;
//  - the class-initialisation switch and program lock;
//  - the language run-time's routines that langrt does not offer (entry location, programs by name, file
//    copy, delete and name conversion), written here over langrt's cobgetfuncaddr and the file system;
//  - progress messages posted to the caller's window.
// Everything here is internal to libpagegen.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <span>
#include <type_traits>
#include <vector>

#include "objrt/objrt.h"

namespace zv::pagegen {

using objrt::ObjRef;
using objrt::kNull;

constexpr std::uint32_t hash_of(std::string_view selector) {
    std::uint32_t h = 0;
    for (char c : selector) h = 2u * h + static_cast<unsigned char>(c);
    return h;
}

// One call site: its selector, the selector's hash and its cache slot. The slot is kept atomically so that call
// sites shared by threads (class initialisation) stay race-free.
struct Site {
    const char* selector;
    std::uint32_t hash;
    std::atomic<std::uint64_t> cache{0};

    template <class... A>
    int send(bool self, ObjRef receiver, void* returning, A*... args) {
        std::uint64_t slot = cache.load(std::memory_order_relaxed);
        const int rc = (self ? oopsresolveself : oopsresolve)(selector, receiver, hash, &slot, 0, returning,
                                                              static_cast<int>(sizeof...(A)),
                                                              static_cast<void*>(const_cast<std::remove_const_t<A>*>(args))...);
        cache.store(slot, std::memory_order_relaxed);
        return rc;
    }
};

// SEND(receiver, "selector", returning, args...): a message to another object; SELF(...) to a method of self.
#define PG_SITE(sel)                                                          \
    ([]() -> ::zv::pagegen::Site& {                                          \
        static ::zv::pagegen::Site site{sel, ::zv::pagegen::hash_of(sel)}; \
        return site;                                                          \
    }())
#define SEND(receiver, sel, ...) PG_SITE(sel).send(false, receiver, __VA_ARGS__)
#define SELF(receiver, sel, ...) PG_SITE(sel).send(true, receiver, __VA_ARGS__)

// The class-initialisation switch (255 once done) and the run-time's program lock around it.
struct ClassInit {
    std::atomic<std::uint8_t> done{0};
    std::recursive_mutex lock;  // CBL_THREAD_PROG_LOCK / CBL_THREAD_PROG_UNLOCK
};

// A class object the class keeps, and the name it is looked up by.
struct ClassObject {
    ObjRef* slot;
    const char* name;
};

// Class initialisation: oops (2); unless the switch holds 255, under the program lock and after testing the
// switch again, the class is registered (two descriptions: its methods, then an empty one), its class objects
// are looked up in order, and the switch is set. The class is registered first, so that looking up its own name
// finds it instead of loading the class program again. Answers the class, or kNull when it was done before.
ObjRef initialise_class(ClassInit& init, const char* name, std::vector<objrt::MethodSpec> methods,
                        std::span<const ClassObject> objects);

// hB_eloc: the address of an entry (name in a space-padded field), or null.
void* locate_entry(std::string_view field);
// _hBfindp: the address of a program by name (a space-padded field), or null.
void* find_program(std::string_view field);
// Calls a program found by name with its arguments (each an address); 173 when there is no such program.
template <class... A>
int call_program(std::string_view name, A*... args) {
    void* entry = find_program(name);
    if (!entry) return 173;
    using Program = int (*)(decltype(static_cast<void*>(args))...);
    return reinterpret_cast<Program>(entry)(static_cast<void*>(args)...);
}

// CBL_FILENAME_CONVERT (flags, name in, name out, sizes): the name in the form of this system, in place ("\" to
// "/"); 0, or 1 for a bad name (empty, or no terminator within the field).
int filename_convert(char* name, std::size_t size);
// CBL_COPY_FILE: copies atomically (a temporary file beside the target, renamed over it); 0 or an error status.
int copy_file(const char* from, const char* to);
// CBL_DELETE_FILE: 0, or an error status (a missing file is 0: there is nothing left to delete).
int delete_file(const char* path);

// PostMessageA(window, 1030, flag, text): posts a progress text. The text is kept in storage of its own until the
// next wizard run starts (forget_posted), so each posted message reads the text it was posted with.
int post_progress(std::uint32_t window, int flag, std::string_view text);
void forget_posted();

// The first user message plus 6.
inline constexpr unsigned kProgressMessage = 0x0400 + 6;

}  // namespace zv::pagegen
