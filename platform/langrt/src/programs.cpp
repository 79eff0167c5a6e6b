// The program registry, the life-cycle entries around load, run and cancel, and calls by name.
//
// Entries of intermediate-code programs are registered in two steps: the loader collects them in a pending
// table (rtEntry740, rtEntry738), and the load's outcome publishes or discards the table as a whole
// (rtEntry739), so a load that fails leaves nothing registered. One mutex guards the registry; it is never held
// while a program runs or a loader call-back runs.
//
// A program name that is not registered becomes a file name only after it is checked (no path separator, no
// control byte, no leading dot, at most kRtNameMax bytes) and it is searched only in the folders of
// ZV_PROGRAM_PATH. The file is handed to the interpreter library of the same build (libzolvm_mt.so or
// libzolvm_st.so: the one already loaded, else the one beside this library).
#include "internal.h"
#include "langrt/langrt.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// Keeps one process-wide registry of program entries, loaded-program records and native-routine
// handles behind a single mutex, and resolves calls by name or by handle through it. A name is
// looked up among registered entries first, then among native routines, and only then searched for
// as a file and loaded, under one loader mutex so that concurrent callers load it once. Life-cycle
// calls keyed by load record set state bits and a shared-area size. Runs are counted in each
// entry's active_runs so rtEntry846 can tell when a program is idle. RtEntryTable holds the
// entries collected between rtEntry740 and rtEntry739.
struct RtEntryTable {
    std::vector<RtEntryHead*> entries;
};

namespace {

#if LANGRT_MULTI_THREADED
constexpr const char* kInterpreterLibrary = "libzolvm_mt.so";
#else
constexpr const char* kInterpreterLibrary = "libzolvm_st.so";
#endif
// Tried after the bare name: for each folder the candidates are the name as given, the name plus
// this extension, and the lower-cased name plus this extension.
constexpr const char* kProgramExtension = ".int";

// What the run-time knows of one loaded program (see langrt_program_state for the bits).
struct ProgramState {
    // An OR of the flags below, each set by one life-cycle entry; bits are never cleared one by
    // one, only the whole record is erased by rtEntry809.
    uint32_t bits;
    // Recorded by rtEntry834 and read by rtEntry833 to size a fresh shared area; zero means
    // rtEntry833 allocates nothing.
    uint32_t shared_size;
};
// kLoaded is set by rtEntry2071, kGoing by rtEntry847, kLocale by rtEntry2021 and kDataSetUp by
// rtEntry2092.
enum : uint32_t { kLoaded = 1, kGoing = 2, kLocale = 4, kDataSetUp = 8 };

struct Registry {
    // Guards every member below; the handler list is swapped out under it and the handlers run
    // only after it is released.
    std::mutex lock;
    std::unordered_map<std::string, RtEntryHead*> by_name;  // named entries, by their registered name
    std::unordered_set<RtEntryHead*> entries;               // every registered entry, named or not
    // Each handler appears at most once (rtRegisterHandler skips duplicates);
    // run_unit_handlers_run takes and empties the whole list.
    std::vector<RtRunUnitHandler> run_unit_handlers;
    // A record is created with zero bits and size the first time a setter touches its load record
    // through operator[].
    std::unordered_map<const void*, ProgramState> programs;  // by load record
    // Bits OR-ed in by rtEntry2046; rtEntry809 drops the marks of any entry no longer in
    // `entries`.
    std::unordered_map<const RtEntryHead*, uint32_t> marks;  // rtEntry2046
    // Native routines' handles by name, kept for the process (a call may hold one); the set answers claims.
    std::unordered_map<std::string, std::unique_ptr<RtEntryHead>> natives;
    // Lets rtEntry835 tell a native handle from a program entry by address alone, before anything
    // is read through the pointer.
    std::unordered_set<const RtEntryHead*> native_handles;
};

// The Registry is built on first call in static storage and its destructor never runs, so it stays
// usable by calls made while the process exits.
Registry& registry() {
    alignas(Registry) static unsigned char storage[sizeof(Registry)];
    static Registry* r = new (storage) Registry;
    return *r;
}

// The name field need not be terminated: strnlen stops at name_length, and an earlier NUL shortens
// the result, so "ABC" padded with NULs to a length of 8 yields "ABC".
std::string entry_name(const RtEntryHead* e) {
    return std::string(e->name, strnlen(e->name, e->name_length));
}

// Caller holds r.lock. The name is tried exactly, then, unless case is kept, upper-cased as a key,
// then against every registered name upper-cased; asked "prog1" with "Prog1" registered, the first
// two fail and the scan matches.
RtEntryHead* find_locked(Registry& r, const std::string& name) {
    if (auto it = r.by_name.find(name); it != r.by_name.end()) return it->second;
    if (rtGlobalState.keep_case) return nullptr;
    const std::string key = langrt::ascii_upper(name);
    if (auto it = r.by_name.find(key); it != r.by_name.end()) return it->second;
    for (const auto& [n, e] : r.by_name)
        if (langrt::ascii_upper(n) == key) return e;
    return nullptr;
}

RtContext* current_context() {
    return static_cast<RtContext*>(rtGetThreadData(rtThreadContextKey, nullptr, 0));
}

using LoadFn = int (*)(RtContext*, RtLoadRequest*);

// Runs the start-up initialisers the interpreter library lists in its `_hBdllinfo`, once per process.
void run_initialisers(void* handle) {
    // The flag is per process, not per handle: only the first handle that reaches here has its
    // initialisers run.
    static std::once_flag once;
    std::call_once(once, [handle] {
        const auto* info = static_cast<const RtDllInfo*>(dlsym(handle, "_hBdllinfo"));
        if (!info || !info->initialisers) return;
        // The initialiser list ends at the first null function pointer.
        for (auto* const* init = info->initialisers; *init; ++init) (*init)();
    });
}

// Reuses an interpreter library already in the process (RTLD_NOLOAD loads nothing), else loads the
// copy beside this library; null when neither opens or the load symbol is missing. The handle is
// never closed, so the returned function stays valid.
LoadFn interpreter_loader() {
    void* handle = dlopen(kInterpreterLibrary, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) {
        const std::string path = langrt::self_folder() + "/" + kInterpreterLibrary;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    }
    if (!handle) return nullptr;
    run_initialisers(handle);
    return reinterpret_cast<LoadFn>(dlsym(handle, "hBt_ld_int_load"));
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted while directories and
    // devices are not.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Rejects "../x" by its leading dot, "a/b" and "a\b" by their separators, and any name with a
// control byte or longer than kRtNameMax; "PAYROLL" passes.
bool acceptable_program_name(std::string_view name) {
    if (name.empty() || name.size() > kRtNameMax || name.front() == '.') return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return c == '/' || c == '\\' || b < 0x20 || b == 0x7F;
    });
}

// Calls a native routine with the arguments as pointer parameters, as a by-reference call passes them.
int call_native(void* entry, int argc, void** argv) {
    using F0 = int (*)();
    using F1 = int (*)(void*);
    using F2 = int (*)(void*, void*);
    using F3 = int (*)(void*, void*, void*);
    using F4 = int (*)(void*, void*, void*, void*);
    using F5 = int (*)(void*, void*, void*, void*, void*);
    using F6 = int (*)(void*, void*, void*, void*, void*, void*);
    // Only the first six arguments are copied; unused slots stay null.
    void* a[6] = {};
    for (int i = 0; i < argc && i < 6; ++i) a[i] = argv[i];
    // The function-pointer type matches argc exactly, so argc 2 calls the routine as F2 with a[0]
    // and a[1]; any count outside 0 to 6 reaches the default.
    switch (argc) {
        case 0:
            return reinterpret_cast<F0>(entry)();
        case 1:
            return reinterpret_cast<F1>(entry)(a[0]);
        case 2:
            return reinterpret_cast<F2>(entry)(a[0], a[1]);
        case 3:
            return reinterpret_cast<F3>(entry)(a[0], a[1], a[2]);
        case 4:
            return reinterpret_cast<F4>(entry)(a[0], a[1], a[2], a[3]);
        case 5:
            return reinterpret_cast<F5>(entry)(a[0], a[1], a[2], a[3], a[4]);
        case 6:
            return reinterpret_cast<F6>(entry)(a[0], a[1], a[2], a[3], a[4], a[5]);
        default:
            return hBt_execerr(103);  // more parameters than a native routine can be given here
    }
}

}  // namespace

namespace langrt {

// Swapping empties the registered list, so each registration runs once; a handler registered while
// these run waits for the next call.
void run_unit_handlers_run() {
    std::vector<RtRunUnitHandler> handlers;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        handlers.swap(r.run_unit_handlers);
    }
    for (RtRunUnitHandler h : handlers) h(current_context());
}

}  // namespace langrt

extern "C" {

// ---- Registry ----

LANGRT_API RtEntryTable* rtEntry740(RtContext* ctx, int count, RtStatusBlock* status) {
    // Accepts counts 0 to 65536 inclusive; the count only reserves room, and rtEntry738 may still
    // add more entries.
    if (count < 0 || count > 65536) {
        if (status) status->error = 198;
        return nullptr;
    }
    // nothrow turns an allocation failure into status error 198 instead of an exception crossing
    // the C interface.
    auto* table = new (std::nothrow) RtEntryTable;
    if (!table) {
        if (status) status->error = 198;
        return nullptr;
    }
    table->entries.reserve(static_cast<size_t>(count));
    return table;
}

LANGRT_API int rtEntry738(RtEntryTable* table, RtEntryHead* entry) {
    // Returns 0 when added and 1 when refused; an unnamed entry is refused only when it is null.
    if (!table || !entry || entry->name_length > kRtNameMax) return 1;
    if (entry->name_length) {
        const std::string name = entry_name(entry);
        // Names are compared exactly here, against the table and then the registry; rtEntry739
        // checks the registry again before publishing.
        for (const RtEntryHead* e : table->entries)
            if (e->name_length && entry_name(e) == name) return 1;
        Registry& r = registry();
        // The lock covers only the registry lookup; the table is read and extended without it.
        std::lock_guard guard(r.lock);
        if (r.by_name.count(name)) return 1;
    }
    table->entries.push_back(entry);
    return 0;
}

LANGRT_API int rtEntry739(RtContext* ctx, RtEntryTable* table, int confirm, RtStatusBlock* status) {
    if (!table) return 0;
    // The table is freed here on every path, so the caller must not use it after this call,
    // whatever the outcome.
    const std::unique_ptr<RtEntryTable> owned(table);
    // Discarding returns 1, the same as a successful publish.
    if (!confirm) return 1;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Every name is checked before any is inserted, so a name registered since rtEntry738 fails
    // the whole table (0, error 198) and nothing is published.
    for (const RtEntryHead* e : table->entries)
        if (e->name_length && r.by_name.count(entry_name(e))) {
            if (status) status->error = 198;
            return 0;
        }
    for (RtEntryHead* e : table->entries) {
        if (e->name_length) r.by_name.emplace(entry_name(e), e);
        r.entries.insert(e);
    }
    return 1;
}

LANGRT_API RtEntryHead* rtEntry741(const char* name, int, int) {
    if (!name || !*name) return nullptr;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Reading at most kRtNameMax + 1 bytes lets an over-long name reach the lookup one byte longer
    // than any registered name, so it matches nothing.
    return find_locked(r, std::string(name, strnlen(name, kRtNameMax + 1)));
}

LANGRT_API RtEntryHead* langrt_claim_entry(const void* address) {
    if (!address) return nullptr;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.entries.find(static_cast<RtEntryHead*>(const_cast<void*>(address)));
    if (it == r.entries.end()) return nullptr;
    // The count rises while the lock is held, so a claim either fails or is seen by rtEntry846 as
    // a run; the caller must lower it when the run ends, as rtEntry835 does.
    __atomic_add_fetch(&(*it)->active_runs, 1, __ATOMIC_ACQ_REL);
    return *it;
}

LANGRT_API int rtEntry742(RtEntryHead* entry, int) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Returns -1 for an entry that is not registered and 0 once it is removed.
    if (!r.entries.erase(entry)) return -1;
    if (entry->name_length) {
        auto it = r.by_name.find(entry_name(entry));
        // The name is dropped only while it still maps to this entry, so another entry holding the
        // name keeps it. Marks stay until rtEntry809.
        if (it != r.by_name.end() && it->second == entry) r.by_name.erase(it);
    }
    return 0;
}

namespace {
// Atomic so it can be set and read from any thread without the registry lock.
std::atomic<RtOtherLoader> g_other_loader{nullptr};
}

LANGRT_API void langrt_set_other_loader(RtOtherLoader loader) {
    g_other_loader = loader;
}

LANGRT_API int rtEntry743(RtContext* ctx, RtLoadRequest* request) {
    const RtOtherLoader loader = g_other_loader.load();
    // With no loader set the request is declined with 0.
    return loader ? loader(ctx, request) : 0;
}

LANGRT_API size_t langrt_registered_entries(void) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.entries.size();
}

LANGRT_API int rtRegisterHandler(RtContext*, int kind, RtRunUnitHandler handler, int, int) {
    // Only kind 1128 is accepted; a handler already registered still returns 1 without being added
    // twice.
    if (kind != 1128 || !handler) return 0;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (std::find(r.run_unit_handlers.begin(), r.run_unit_handlers.end(), handler) == r.run_unit_handlers.end())
        r.run_unit_handlers.push_back(handler);
    return 1;
}

// ---- Life cycle: the table of loaded programs ----

LANGRT_API void rtEntry2071(RtContext*, void* load_record) {
    if (!load_record) return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.programs[load_record].bits |= kLoaded;
}

LANGRT_API void rtEntry2021(RtContext*, void* load_record) {
    if (!load_record) return;
    static std::once_flag locale_once;
    // The locale comes from the environment once per process and outside the registry lock; every
    // later record just gets kLocale.
    std::call_once(locale_once, [] {
        std::setlocale(LC_COLLATE, "");
        std::setlocale(LC_CTYPE, "");
    });
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.programs[load_record].bits |= kLocale;
}

LANGRT_API void rtEntry834(RtContext*, void* load_record, uint32_t shared_size) {
    if (!load_record) return;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    r.programs[load_record].shared_size = shared_size;
}

// The size is read under the lock and the area allocated after releasing it; an unknown record or
// a size of 0 yields null, and each call allocates a new area.
LANGRT_API void* rtEntry833(RtContext*, void* load_record) {
    uint32_t size = 0;
    {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        const auto it = r.programs.find(load_record);
        if (it != r.programs.end()) size = it->second.shared_size;
    }
    return size ? rtAlloc(size, 0, nullptr, 0) : nullptr;
}

LANGRT_API void* rtEntry2092(RtContext*, void* load_record, uint32_t size) {
    // A size of 0 becomes 1 so a zero-byte request is never passed to rtAlloc; the bit is set only
    // when an area was obtained for a non-null record.
    void* area = rtAlloc(size ? size : 1, 0, nullptr, 0);
    if (area && load_record) {
        Registry& r = registry();
        std::lock_guard guard(r.lock);
        r.programs[load_record].bits |= kDataSetUp;
    }
    return area;
}

// Installs `entry` as the context's current program and returns the previous one for the caller to
// restore.
LANGRT_API RtEntryHead* rtEntry788(RtContext* ctx, RtEntryHead* entry) {
    if (!ctx) ctx = current_context();
    auto* previous = static_cast<RtEntryHead*>(ctx->current_program);
    ctx->current_program = entry;
    return previous;
}

LANGRT_API RtEntryHead* rtFindCallingProgram(RtContext** ctx) {
    RtContext* own = current_context();
    if (ctx) *ctx = own;
    return own ? static_cast<RtEntryHead*>(own->current_program) : nullptr;
}

LANGRT_API void rtEntry847(RtContext*, RtEntryHead* entry) {
    if (!entry || !entry->callbacks || !entry->callbacks->load_record) return;
    // The record is fetched through the entry's call-back before the lock is taken; a record not
    // already known is left absent rather than created.
    const void* record = entry->callbacks->load_record(entry);
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    if (const auto it = r.programs.find(record); it != r.programs.end()) it->second.bits |= kGoing;
}

LANGRT_API void rtEntry809(RtContext*) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Erase-or-advance keeps the iterator valid while records marked going are removed.
    for (auto it = r.programs.begin(); it != r.programs.end();)
        it = (it->second.bits & kGoing) ? r.programs.erase(it) : std::next(it);
    // Marks of entries that are no longer registered go with them.
    for (auto it = r.marks.begin(); it != r.marks.end();)
        it = r.entries.count(const_cast<RtEntryHead*>(it->first)) ? std::next(it) : r.marks.erase(it);
}

// Returns the marks before the OR: with marks 1 and flag 2 it returns 1 and leaves 3, and a second
// call returns 3, so a caller can tell whether the flag was already set.
LANGRT_API uint32_t rtEntry2046(RtEntryHead* entry, uint32_t flag) {
    if (!entry) return 0;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    uint32_t& marks = r.marks[entry];
    const uint32_t before = marks;
    marks |= flag;
    return before;
}

LANGRT_API uint32_t langrt_entry_marks(const RtEntryHead* entry) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.marks.find(entry);
    return it == r.marks.end() ? 0 : it->second;
}

LANGRT_API void rtEntry2039(RtContext* ctx, RtEntryHead* entry, RtStatusBlock* status) {
    // Without a status block the given context's is used, else the thread's; an error already set
    // is kept, and the name is cut to kRtNameMax bytes and to the buffer.
    if (!status) status = (ctx ? ctx : current_context())->status;
    if (!status) return;
    if (status->error == 0) status->error = 198;
    const char* name = entry ? entry->name : "";
    std::snprintf(status->error_name, sizeof status->error_name, "%.*s", static_cast<int>(kRtNameMax), name);
}

LANGRT_API uint32_t langrt_program_state(const void* load_record, uint32_t* shared_size) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    const auto it = r.programs.find(load_record);
    // An unknown record reports bits 0 and a shared size of 0.
    if (shared_size) *shared_size = it == r.programs.end() ? 0 : it->second.shared_size;
    return it == r.programs.end() ? 0 : it->second.bits;
}

LANGRT_API size_t langrt_loaded_programs(void) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // Only records with kLoaded count; a record created by another setter alone does not.
    return static_cast<size_t>(std::count_if(r.programs.begin(), r.programs.end(),
                                             [](const auto& p) { return (p.second.bits & kLoaded) != 0; }));
}

// A program may be used (run or cancelled) while its entry is registered: an entry taken out of the registry (a
// cancel of the program's other entries) is refused until it is registered again.
LANGRT_API int rtEntry918(RtContext*, RtEntryHead* entry) {
    if (!entry) return 1;
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // 0 allows the use, 1 refuses it; a null entry is refused.
    return r.entries.count(entry) ? 0 : 1;
}

// A program is cancelled now when none of its entries is running.
LANGRT_API int rtEntry846(RtContext*, RtEntryHead* entry) {
    // A null entry gives 0, so it is never reported as cancellable.
    if (!entry) return 0;
    if (!entry->callbacks || !entry->callbacks->next_entry)
        return __atomic_load_n(&entry->active_runs, __ATOMIC_ACQUIRE) == 0;
    // next_entry is walked from null until it returns null; one running entry makes the whole
    // program not cancellable.
    for (RtEntryHead* e = entry->callbacks->next_entry(entry, nullptr); e; e = entry->callbacks->next_entry(entry, e))
        if (__atomic_load_n(&e->active_runs, __ATOMIC_ACQUIRE) != 0) return 0;
    return 1;
}

// ---- Names and programs ----

LANGRT_API int rtNameCopy(const char* text, int length, char* dest, int dest_size, int upper) {
    // Trailing spaces and NULs are dropped: "PROG  " with length 6 and dest_size 31 copies "PROG",
    // terminates it and returns 4. An all-blank name, or one with no room for its terminator,
    // gives -1; a negative dest_size means kRtNameMax + 1.
    if (!text || !dest || length <= 0) return -1;
    const size_t capacity = dest_size < 0 ? kRtNameMax + 1 : static_cast<size_t>(dest_size);
    size_t n = static_cast<size_t>(length);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) --n;
    if (n == 0 || n + 1 > capacity) return -1;
    std::memcpy(dest, text, n);
    dest[n] = '\0';
    // Only with a non-zero `upper` is the copy handed to CBL_TOUPPER, with its length.
    if (upper) CBL_TOUPPER(dest, static_cast<int32_t>(n));
    return static_cast<int>(n);
}

// Returns 0 with the path filled in, 105 for a rejected name or bad arguments, and 173 when no
// folder has the file. Without ZV_PROGRAM_PATH only the current folder is searched.
LANGRT_API int langrt_find_program(const char* name, char* path, size_t path_size) {
    if (!name || !path || path_size == 0) return 105;
    const std::string_view text(name, strnlen(name, kRtNameMax + 1));
    if (!acceptable_program_name(text)) return 105;
    const char* list = std::getenv("ZV_PROGRAM_PATH");
    const std::vector<std::string> folders = list ? langrt::split_path_list(list) : std::vector<std::string>{"."};
    std::string lower(text);
    // Only ASCII letters are lowered, so "Pay" yields the candidates "Pay", "Pay.int" and
    // "pay.int"; every candidate in a folder is tried before the next folder.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const std::string candidates[] = {std::string(text), std::string(text) + kProgramExtension,
                                      lower + kProgramExtension};
    for (const std::string& folder : folders)
        for (const std::string& file : candidates) {
            const std::string full = folder + "/" + file;
            // A path that does not fit the buffer is skipped rather than cut short.
            if (full.size() < path_size && is_regular_file(full)) {
                std::memcpy(path, full.c_str(), full.size() + 1);
                return 0;
            }
        }
    return 173;
}

LANGRT_API RtEntryHead* langrt_load_program(const char* path, const char* name) {
    RtContext* ctx = current_context();
    LoadFn load = interpreter_loader();
    if (!load) {
        ctx->status->error = 173;
        return nullptr;
    }
    RtStream* stream = langrt_file_stream(path);
    if (!stream) {
        ctx->status->error = 173;
        return nullptr;
    }
    RtRequestStatus status{};
    status.file_name = path;
    RtLoadRequest request{stream, &status, nullptr, name};
    // Only a result of 1 counts as loaded; the stream is released on failure but not on success,
    // and a failure without its own error code reports 173.
    if (load(ctx, &request) != 1) {
        stream->ops->release(stream);
        ctx->status->error = status.error ? status.error : 173;
        return nullptr;
    }
    return static_cast<RtEntryHead*>(request.result);
}

namespace {

// The entry `program`, loaded from its program file when it is not registered yet; null with *error set when
// there is none. One thread loads a program; a thread that asked for it meanwhile finds it registered. The lock
// is given back before the caller raises an error (the error hook may unwind past it), so it is held by hand.
RtEntryHead* find_or_load(const char* program, int* error) {
    // One lock serialises every load, not just loads of one name; looking the name up again under
    // it finds a program another thread registered after the caller's own lookup.
    static std::mutex load_lock;
    load_lock.lock();
    RtEntryHead* entry = rtEntry741(program, 0, 0);
    *error = 0;
    if (!entry) {
        char path[4096];
        const int found = langrt_find_program(program, path, sizeof path);
        if (found != 0) {
            *error = found == 105 ? 173 : found;
        } else {
            entry = langrt_load_program(path, program);
            // langrt_load_program leaves its error code in the thread's status block.
            if (!entry) *error = current_context()->status->error;
        }
    }
    load_lock.unlock();
    return entry;
}

}  // namespace

// Resolves or loads a program and returns its 32-bit address, or 0; native routines are not
// considered, and the load error is not passed on.
LANGRT_API uint32_t rtEntry731(RtContext*, const char* name, int) {
    char program[kRtNameMax + 1];
    if (!name || rtNameCopy(name, static_cast<int>(strnlen(name, kRtNameMax + 2)), program, sizeof program, 0) < 0)
        return 0;
    int error = 0;
    RtEntryHead* entry = rtEntry741(program, 0, 0);
    if (!entry) entry = find_or_load(program, &error);
    return entry ? rt_addr32(entry) : 0;
}

// Resolution order: registered entry, then native routine, then a program file loaded now;
// failures go through hBt_ld_error_name.
LANGRT_API int cobcall(const char* name, int argc, void** argv) {
    char program[kRtNameMax + 1];
    if (!name || rtNameCopy(name, static_cast<int>(strnlen(name, kRtNameMax + 2)), program, sizeof program, 0) < 0)
        return hBt_ld_error_name(173, nullptr);
    if (argc < 0 || (argc > 0 && !argv)) return hBt_execerr(103);
    RtEntryHead* entry = rtEntry741(program, 0, 0);
    if (!entry) {
        // A native routine is called directly, with no handle, no run count and no change to the
        // current program.
        if (void* routine = langrt::find_routine(program)) return call_native(routine, argc, argv);
        int error = 0;
        entry = find_or_load(program, &error);
        if (error) return hBt_ld_error_name(error, program);
    }
    // An entry without a run call-back fails with 166.
    if (!entry->callback) return hBt_ld_error_name(166, program);
    RtContext* ctx = current_context();
    void* outer = ctx->current_program;
    ctx->current_program = entry;
    // The current program and the run count are set for the call's duration so nested calls and
    // rtEntry846 see this run; both are restored afterwards.
    __atomic_add_fetch(&entry->active_runs, 1, __ATOMIC_ACQ_REL);
    const int value = entry->callback(ctx, entry, argc, argv);
    __atomic_sub_fetch(&entry->active_runs, 1, __ATOMIC_ACQ_REL);
    ctx->current_program = outer;
    return value;
}

// ---- Calls by handle and by number ----

namespace {

// The handle of the native routine `routine` registered as `name`: one per name for the process, following the
// routine when the name is registered again.
RtEntryHead* native_handle(const std::string& name, void* routine) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    // One handle per name lives for the process; registering the name again updates only its
    // routine, and the release store pairs with the acquire load in call_handle.
    std::unique_ptr<RtEntryHead>& slot = r.natives[name];
    if (!slot) {
        slot = std::make_unique<RtEntryHead>();
        std::snprintf(slot->name, sizeof slot->name, "%s", name.c_str());
        slot->name_length = static_cast<uint32_t>(std::strlen(slot->name));
        slot->request_type = kRtHandleNative;
        slot->space = 0x20;
        r.native_handles.insert(slot.get());
    }
    __atomic_store_n(&slot->routine, routine, __ATOMIC_RELEASE);
    return slot.get();
}

bool is_native_handle(const void* target) {
    Registry& r = registry();
    std::lock_guard guard(r.lock);
    return r.native_handles.count(static_cast<const RtEntryHead*>(target)) != 0;
}

// Same resolution order as cobcall, but it returns a handle instead of calling; a failure is
// written to the context's status through rtEntry914 and null is returned.
RtEntryHead* lookup_callable(RtContext* ctx, const char* name) {
    if (!ctx) ctx = current_context();
    char program[kRtNameMax + 1];
    if (!name || rtNameCopy(name, static_cast<int>(strnlen(name, kRtNameMax + 2)), program, sizeof program, 0) < 0) {
        rtEntry914(ctx, name ? name : "", 173);
        return nullptr;
    }
    if (RtEntryHead* entry = rtEntry741(program, 0, 0)) return entry;
    if (void* routine = langrt::find_routine(program)) return native_handle(program, routine);
    int error = 0;
    RtEntryHead* entry = find_or_load(program, &error);
    if (!entry) rtEntry914(ctx, program, error ? error : 173);
    return entry;
}

int call_handle(RtContext* ctx, RtEntryHead* target, int count, void** params) {
    // A native handle whose routine is null fails with 198; program entries are called through
    // their call-back without counting the run, which rtEntry835 does through the claim.
    if (target->request_type == kRtHandleNative) {
        void* routine = __atomic_load_n(&target->routine, __ATOMIC_ACQUIRE);
        return routine ? call_native(routine, count, params) : hBt_execerr(198);
    }
    if (!target->callback) return hBt_ld_error_name(166, target->name);
    if (!ctx) ctx = current_context();
    return target->callback(ctx, target, count, params);
}

}  // namespace

LANGRT_API RtEntryHead* rtEntry901(RtContext* ctx, const char* name) {
    return lookup_callable(ctx, name);
}

LANGRT_API RtEntryHead* rtEntry925(RtContext* ctx, const char* name) {
    return lookup_callable(ctx, name);
}

LANGRT_API int rtEntry835(void* target, int count, void** params, void*, RtContext* ctx) {
    if (count < 0 || (count > 0 && !params)) return hBt_execerr(103);
    // Native handles are recognised by address before any claim, so they are called without a run
    // count.
    if (target && is_native_handle(target)) return call_handle(ctx, static_cast<RtEntryHead*>(target), count, params);
    // A program entry only when the registry handed it out; the run is counted while it lasts.
    RtEntryHead* entry = target ? langrt_claim_entry(target) : nullptr;
    // An address the registry never handed out fails with 198 without being read.
    if (!entry) return hBt_execerr(198);
    const int value = call_handle(ctx, entry, count, params);
    __atomic_sub_fetch(&entry->active_runs, 1, __ATOMIC_ACQ_REL);
    return value;
}

LANGRT_API int rtEntry914(RtContext* ctx, const char* name, int error) {
    if (!ctx) ctx = current_context();
    // Returns the error code so callers can pass it straight on; the name is cut to kRtNameMax
    // bytes.
    ctx->status->error = error;
    std::snprintf(ctx->status->error_name, sizeof ctx->status->error_name, "%.*s", static_cast<int>(kRtNameMax),
                  name ? name : "");
    return error;
}

LANGRT_API int rtEntry937(RtContext* ctx, const char* name, int error) {
    return rtEntry914(ctx, name, error);
}

LANGRT_API int rtEntry902(const char* name, int count, void** params) {
    return cobcall(name, count, params);
}

LANGRT_API int rtEntry926(const char* name, int count, void** params) {
    return cobcall(name, count, params);
}

LANGRT_API int rtEntry952(void* item, uint32_t length, int32_t value) {
    if (!item) return 161;
    // A 4-byte item receives a float and an 8-byte item a double: value 3 with length 8 stores
    // 3.0. In the float case 16777217 is stored as 16777216; other lengths give 161.
    if (length == 4) {
        const auto v = static_cast<float>(value);
        std::memcpy(item, &v, sizeof v);
    } else if (length == 8) {
        const auto v = static_cast<double>(value);
        std::memcpy(item, &v, sizeof v);
    } else {
        return 161;
    }
    return 0;
}

LANGRT_API int rtEntry792(int error, const char* source) {
    return hBt_ld_error_name(error, source);
}

LANGRT_API int langrt_call_trapping(const char* name, int argc, void** argv, int* error) {
    RtContext* ctx = current_context();
    // The trap request is set and the trapped error cleared before the call so only an error from
    // this call is reported.
    ctx->trap_request = 1;
    ctx->trapped_error = 0;
    const int value = cobcall(name, argc, argv);
    ctx->trap_request = 0;  // not taken when no interpreted run was entered
    if (error) *error = ctx->trapped_error;
    // Cleared after copying so no later code sees this call's error.
    ctx->trapped_error = 0;
    return value;
}

LANGRT_API void rtEntry831(int32_t value) {
    // Standard output is flushed before the exit procedures so earlier display text comes before
    // anything they write; all streams are flushed again before exiting.
    std::fflush(stdout);
    langrt_run_exit_procedures();
    std::fflush(nullptr);
    std::exit(value);
}

LANGRT_API int cobcancel(const char* name) {
    char program[kRtNameMax + 1];
    if (!name || rtNameCopy(name, static_cast<int>(strnlen(name, kRtNameMax + 2)), program, sizeof program, 0) < 0)
        return 0;
    RtEntryHead* entry = rtEntry741(program, 0, 0);
    // Only registered entries with a cancel call-back are cancelled; anything else, including
    // native routines, returns 0.
    if (!entry || !entry->callbacks || !entry->callbacks->cancel) return 0;
    return entry->callbacks->cancel(current_context(), entry, 0);
}

}  // extern "C"
