// The functions, aggregates and collations the dialects and exact numbers give the engine, registered so that no
// C++ exception ever unwinds through the engine's C code that calls them.
//
// Each registration here wraps the callback: an exception it throws ends the call with the engine's own error
// (out of memory for std::bad_alloc, the function's name and the exception's words for any other), so the
// statement fails with the dialect's code and words and the session stays usable. A collation has no way to
// fail in the engine: one that throws compares the two values by their bytes, a consistent order, instead.
//
// The wrapper holds the callback's own data: a callback reads it with data(ctx), never sqlite3_user_data. The
// wrapper lives as long as the registration (the engine frees it when the function is replaced or the connection
// closes), and it calls the registration's own destructor of the data then, if one is given.
#pragma once

#include <sqlite3.h>

#include <string_view>

namespace dbserver::callbacks {

using Scalar = void (*)(sqlite3_context*, int, sqlite3_value**);
using Final = void (*)(sqlite3_context*);
using Compare = int (*)(void*, int, const void*, int, const void*);

// The engine's result code of each registration; flags are the engine's (SQLITE_UTF8, SQLITE_DETERMINISTIC, ...).
int function(sqlite3* db, const char* name, int args, int flags, void* data, Scalar fn,
             void (*destroy)(void*) = nullptr);
int aggregate(sqlite3* db, const char* name, int args, int flags, void* data, Scalar step, Final final);
int collation(sqlite3* db, const char* name, void* data, Compare compare);

// The data the running function was registered with.
void* data(sqlite3_context* ctx);

// For tests: the n-th call from now (1: the next) of the callback registered under `name`, on any connection,
// throws before it runs: std::bad_alloc (outOfMemory) or another exception. One fault at a time; a new one
// replaces it. Exported from the library so that its tests reach it.
enum class Fault { outOfMemory, exception };
[[gnu::visibility("default")]] void throwInCallback(std::string_view name, int nth, Fault kind);
[[gnu::visibility("default")]] void clearCallbackFault();
// Whether the fault is still waiting for its call.
[[gnu::visibility("default")]] bool callbackFaultArmed();

}  // namespace dbserver::callbacks
