// The page-checksum layer: a VFS whose files wrap the default VFS's files. Only a main database file that
// carries the room (its header's reserved-bytes count is kChecksumBytes) is checked; every other file, and every
// call but whole-page reads and writes of such a file, goes through unchanged.
#include "sqlitekit/checksum_vfs.h"

#include <sqlite3.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace zv::sqlitekit {
namespace {

constexpr char kName[] = "zv-checksum";

std::uint32_t load_be16(const std::uint8_t* p) { return (std::uint32_t{p[0]} << 8) | p[1]; }

std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// One open file of the layer. The default VFS's file follows it in the same allocation (szOsFile covers both).
struct File {
    sqlite3_file base;  // first: the engine sees a File as a sqlite3_file
    sqlite3_file* real = nullptr;
    bool main_db = false;
    // What the database header says, once a valid header has been seen (it never changes afterwards: the
    // page size and the reserve are fixed when the first page is written).
    bool known = false;
    bool checked = false;  // the database carries checksums
    std::uint32_t page = 0;
    std::vector<std::uint8_t> scratch;  // a page on its way to the file with its checksum
    // The pages this file has checked as the engine took them from the memory map, by number - 1: each is
    // checked once. (A page a checkpoint writes afterwards gets its checksum from that write.)
    std::vector<bool> mapped_ok;
    // A checker thread (map_checker) of the process `checker_pid` checks pages of the map beside the engine.
    // While it runs, every call that may move or drop the lower layer's map holds map_lock, which the checker
    // holds while it reads a page, and mapped_ok is under ok_lock; the engine's fetches from a map already known
    // (which never maps the file again) take only ok_lock, so that they never wait for the checker's reads. (A
    // forked child, which has no such thread, takes neither: the pid is its parent's.)
    std::atomic<pid_t> checker_pid{0};
    std::mutex map_lock, ok_lock;
    const std::uint8_t* map = nullptr;  // the lower layer's map as its last fetch showed it (null: not known)
    bool huge_pages = false;  // each new map asks for huge pages (ask_huge_pages)
};

// Whether a checker of this process runs beside the engine on the file.
bool checker_here(File* f) {
    const pid_t checker = f->checker_pid.load(std::memory_order_acquire);
    return checker != 0 && checker == ::getpid();
}

// map_lock, held while a checker of this process runs.
class MapGuard {
public:
    explicit MapGuard(File* f) {
        if (checker_here(f)) lock_ = std::unique_lock(f->map_lock);
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// Whether the page numbered index + 1 has been checked (under ok_lock when `shared`: a checker runs).
bool is_checked(File* f, std::size_t index, bool shared) {
    std::unique_lock<std::mutex> g;
    if (shared) g = std::unique_lock(f->ok_lock);
    return index < f->mapped_ok.size() && f->mapped_ok[index];
}

sqlite3_vfs* lower() { return static_cast<sqlite3_vfs*>(sqlite3_vfs_find(nullptr)); }

File* as_file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

// Learns the page size and whether the database is checksummed from its first bytes (at least the 21 the
// header's fields need); a header that is not there yet (a database being made) teaches nothing.
void learn(File* f, const std::uint8_t* head, std::size_t n) {
    if (f->known || n < 21 || std::memcmp(head, "SQLite format 3", 16) != 0) return;
    const std::uint32_t size = load_be16(head + 16);
    const std::uint32_t page = size == 1 ? 65536 : size;
    if (page < 512 || (page & (page - 1)) != 0) return;
    f->page = page;
    f->checked = head[20] == kChecksumBytes;
    f->known = true;
}

// Reads the header from the file itself when it has not been seen yet.
void learn_from_file(File* f) {
    if (f->known || !f->main_db) return;
    std::uint8_t head[100];
    if (f->real->pMethods->xRead(f->real, head, sizeof head, 0) == SQLITE_OK) learn(f, head, sizeof head);
}

bool whole_page(const File* f, int amount, sqlite3_int64 offset) {
    return f->checked && static_cast<std::uint32_t>(amount) == f->page && offset % f->page == 0;
}

int x_close(sqlite3_file* file) {
    File* f = as_file(file);
    // (A checker of this process has ended: its caller joins it before the connection closes.)
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    f->~File();
    return rc;
}

int x_read(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset) {
    File* f = as_file(file);
    if (!f->main_db) return f->real->pMethods->xRead(f->real, buf, amount, offset);
    learn_from_file(f);
    const int rc = f->real->pMethods->xRead(f->real, buf, amount, offset);
    const auto* bytes = static_cast<const std::uint8_t*>(buf);
    if (offset == 0 && rc == SQLITE_OK) learn(f, bytes, static_cast<std::size_t>(amount));
    if (!whole_page(f, amount, offset)) return rc;
    // A page the file does not hold whole: the engine would read the missing bytes as zeros.
    if (rc == SQLITE_IOERR_SHORT_READ) return SQLITE_CORRUPT;
    if (rc != SQLITE_OK) return rc;
    const auto number = static_cast<std::uint32_t>(offset / f->page + 1);
    const std::span<const std::uint8_t> page(bytes, f->page);
    return page_checksum(page, number) == load_le64(bytes + f->page - kChecksumBytes) ? SQLITE_OK : SQLITE_CORRUPT;
}

int x_write(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset) {
    File* f = as_file(file);
    if (f->main_db && offset == 0) learn(f, static_cast<const std::uint8_t*>(buf), static_cast<std::size_t>(amount));
    if (f->main_db) learn_from_file(f);
    if (!f->main_db || !whole_page(f, amount, offset)) return f->real->pMethods->xWrite(f->real, buf, amount, offset);
    // The engine's buffer is its own (a page of its cache, or a page copied from the log): the checksum goes
    // into a copy.
    try {
        f->scratch.resize(f->page);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    std::memcpy(f->scratch.data(), buf, f->page);
    const auto number = static_cast<std::uint32_t>(offset / f->page + 1);
    store_le64(f->scratch.data() + f->page - kChecksumBytes, page_checksum(f->scratch, number));
    return f->real->pMethods->xWrite(f->real, f->scratch.data(), amount, offset);
}

int x_truncate(sqlite3_file* file, sqlite3_int64 size) {
    File* f = as_file(file);
    const MapGuard g(f);
    f->map = nullptr;  // the map may reach past the new end: a checker stops
    return f->real->pMethods->xTruncate(f->real, size);
}
int x_sync(sqlite3_file* f, int flags) { return as_file(f)->real->pMethods->xSync(as_file(f)->real, flags); }
int x_file_size(sqlite3_file* f, sqlite3_int64* size) {
    return as_file(f)->real->pMethods->xFileSize(as_file(f)->real, size);
}
int x_lock(sqlite3_file* f, int level) { return as_file(f)->real->pMethods->xLock(as_file(f)->real, level); }
int x_unlock(sqlite3_file* f, int level) { return as_file(f)->real->pMethods->xUnlock(as_file(f)->real, level); }
int x_check_reserved(sqlite3_file* f, int* out) {
    return as_file(f)->real->pMethods->xCheckReservedLock(as_file(f)->real, out);
}
int x_file_control(sqlite3_file* file, int op, void* arg) {
    File* f = as_file(file);
    if (op == SQLITE_FCNTL_VFSNAME) {
        // Our name before the lower layer's, as the engine expects of a layer.
        const int rc = f->real->pMethods->xFileControl(f->real, op, arg);
        char** name = static_cast<char**>(arg);
        char* ours = sqlite3_mprintf("%s/%z", kName, rc == SQLITE_OK ? *name : sqlite3_mprintf("%s", ""));
        *name = ours;
        return ours ? SQLITE_OK : SQLITE_NOMEM;
    }
    const MapGuard g(f);
    if (op == SQLITE_FCNTL_MMAP_SIZE || op == SQLITE_FCNTL_SIZE_HINT) f->map = nullptr;  // either may map the file again
    return f->real->pMethods->xFileControl(f->real, op, arg);
}
int x_sector_size(sqlite3_file* f) { return as_file(f)->real->pMethods->xSectorSize(as_file(f)->real); }
int x_device(sqlite3_file* f) { return as_file(f)->real->pMethods->xDeviceCharacteristics(as_file(f)->real); }
int x_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return as_file(f)->real->pMethods->xShmMap(as_file(f)->real, page, size, extend, out);
}
int x_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
    return as_file(f)->real->pMethods->xShmLock(as_file(f)->real, offset, n, flags);
}
void x_shm_barrier(sqlite3_file* f) { as_file(f)->real->pMethods->xShmBarrier(as_file(f)->real); }
int x_shm_unmap(sqlite3_file* f, int del) { return as_file(f)->real->pMethods->xShmUnmap(as_file(f)->real, del); }
// Whether the page numbered index + 1 at `bytes` matches its checksum; if so it is marked checked (under
// ok_lock when `shared`).
bool check_mapped(File* f, std::size_t index, const std::uint8_t* bytes, bool shared) {
    const std::span<const std::uint8_t> page(bytes, f->page);
    if (page_checksum(page, static_cast<std::uint32_t>(index + 1)) != load_le64(bytes + f->page - kChecksumBytes))
        return false;
    std::unique_lock<std::mutex> g;
    if (shared) g = std::unique_lock(f->ok_lock);
    try {
        if (index >= f->mapped_ok.size()) f->mapped_ok.resize(index + 1 + index / 2);
        f->mapped_ok[index] = true;
    } catch (const std::bad_alloc&) {
    }
    return true;
}

// The extent of this process's mapping that begins at `at`, from the system's list of the process's maps; 0
// when there is none.
std::uint64_t mapping_length(const std::uint8_t* at) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return 0;
    std::uint64_t len = 0;
    char line[4096 + 128];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0;
        if (std::sscanf(line, "%lx-%lx", &from, &to) == 2 && from == reinterpret_cast<std::uintptr_t>(at)) {
            len = to - from;
            break;
        }
    }
    std::fclose(maps);
    return len;
}

// Asks that the pages reads through the engine's new map `base` bring into the cache come in huge pages
// (ask_huge_pages). Only a hint: pages already cached stay as they are, and a system without it ignores it.
void advise_huge_pages(const std::uint8_t* base) {
    if (const std::uint64_t len = mapping_length(base))
        ::madvise(const_cast<std::uint8_t*>(base), len, MADV_HUGEPAGE);
}

// A page of a checksummed database taken from the memory map is checked the first time this file hands it
// out; one that does not match is not handed out, so that the engine reads it (x_read), which answers the damage.
int x_fetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** out) {
    File* f = as_file(file);
    *out = nullptr;
    learn_from_file(f);
    if (f->real->pMethods->iVersion < 3 || (f->main_db && !f->known)) return SQLITE_OK;
    // Beside a checker, a fetch that may map the file (no map known) holds map_lock.
    const bool shared = checker_here(f);
    std::unique_lock<std::mutex> mapping;
    if (shared && !f->map) mapping = std::unique_lock(f->map_lock);
    const int rc = f->real->pMethods->xFetch(f->real, offset, amount, out);
    if (rc != SQLITE_OK || !*out || !f->main_db || !f->checked) return rc;
    if (!whole_page(f, amount, offset)) {
        f->real->pMethods->xUnfetch(f->real, offset, *out);
        *out = nullptr;
        return SQLITE_OK;
    }
    if (const auto* base = static_cast<const std::uint8_t*>(*out) - offset; base != f->map) {
        if (shared && !mapping.owns_lock()) mapping = std::unique_lock(f->map_lock);
        f->map = base;
        if (f->huge_pages) advise_huge_pages(base);
    }
    if (mapping.owns_lock()) mapping.unlock();
    const auto index = static_cast<std::size_t>(offset / f->page);
    if (is_checked(f, index, shared)) return SQLITE_OK;
    if (!check_mapped(f, index, static_cast<const std::uint8_t*>(*out), shared)) {
        f->real->pMethods->xUnfetch(f->real, offset, *out);
        *out = nullptr;
    }
    return SQLITE_OK;
}
int x_unfetch(sqlite3_file* file, sqlite3_int64 offset, void* p) {
    File* f = as_file(file);
    if (f->real->pMethods->iVersion < 3) return SQLITE_OK;
    // The release of one page the engine fetched only counts it back (the map stays as it is), so it never
    // waits for a checker's read; the release of the whole map (p null) drops it, under map_lock.
    if (p) return f->real->pMethods->xUnfetch(f->real, offset, p);
    const MapGuard g(f);
    f->map = nullptr;
    return f->real->pMethods->xUnfetch(f->real, offset, p);
}

const sqlite3_io_methods kMethods = {
    3,           x_close,       x_read,      x_write,       x_truncate,      x_sync,
    x_file_size, x_lock,        x_unlock,    x_check_reserved, x_file_control, x_sector_size,
    x_device,    x_shm_map,     x_shm_lock,  x_shm_barrier, x_shm_unmap,     x_fetch,
    x_unfetch,
};

int x_open(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    sqlite3_vfs* below = static_cast<sqlite3_vfs*>(vfs->pAppData);
    File* f = new (file) File;
    f->base.pMethods = nullptr;
    f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + sizeof(File));
    f->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
    const int rc = below->xOpen(below, name, f->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        // The engine calls no method of a file whose open failed: nothing is left to close but ourselves.
        if (f->real->pMethods) f->real->pMethods->xClose(f->real);
        f->~File();
        file->pMethods = nullptr;
        return rc;
    }
    f->base.pMethods = &kMethods;
    return SQLITE_OK;
}

sqlite3_vfs* below(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }
int x_delete(sqlite3_vfs* v, const char* name, int sync) { return below(v)->xDelete(below(v), name, sync); }
int x_access(sqlite3_vfs* v, const char* name, int flags, int* out) {
    return below(v)->xAccess(below(v), name, flags, out);
}
int x_full_pathname(sqlite3_vfs* v, const char* name, int n, char* out) {
    return below(v)->xFullPathname(below(v), name, n, out);
}
void* x_dlopen(sqlite3_vfs* v, const char* name) { return below(v)->xDlOpen(below(v), name); }
void x_dlerror(sqlite3_vfs* v, int n, char* out) { below(v)->xDlError(below(v), n, out); }
void (*x_dlsym(sqlite3_vfs* v, void* h, const char* sym))(void) { return below(v)->xDlSym(below(v), h, sym); }
void x_dlclose(sqlite3_vfs* v, void* h) { below(v)->xDlClose(below(v), h); }
int x_randomness(sqlite3_vfs* v, int n, char* out) { return below(v)->xRandomness(below(v), n, out); }
int x_sleep(sqlite3_vfs* v, int micros) { return below(v)->xSleep(below(v), micros); }
int x_current_time(sqlite3_vfs* v, double* out) { return below(v)->xCurrentTime(below(v), out); }
int x_last_error(sqlite3_vfs* v, int n, char* out) { return below(v)->xGetLastError(below(v), n, out); }
int x_current_time64(sqlite3_vfs* v, sqlite3_int64* out) { return below(v)->xCurrentTimeInt64(below(v), out); }
int x_set_syscall(sqlite3_vfs* v, const char* name, sqlite3_syscall_ptr p) {
    return below(v)->xSetSystemCall(below(v), name, p);
}
sqlite3_syscall_ptr x_get_syscall(sqlite3_vfs* v, const char* name) { return below(v)->xGetSystemCall(below(v), name); }
const char* x_next_syscall(sqlite3_vfs* v, const char* name) { return below(v)->xNextSystemCall(below(v), name); }

// Maps the pages of the map `map` (`len` bytes) into the process, a few MiB per call of the system, so that
// neither the checker nor the engine's reads fault on each of them (one fault maps a handful of pages; under a
// hypervisor each fault costs several microseconds). It reads what the checker would read anyway, under map_lock
// as the checker's reads are, and stops once the map is not the file's any more or `stop` is set. Only a hint:
// a system without it maps the pages at their first touch, as before.
void populate(File* f, const std::uint8_t* map, std::uint64_t len, const std::atomic<bool>& stop) {
    constexpr std::uint64_t kStep = std::uint64_t{4} << 20;  // a multiple of every page size
    for (std::uint64_t at = 0; at < len && !stop.load(std::memory_order_relaxed); at += kStep) {
        const std::lock_guard g(f->map_lock);
        if (f->map != map) return;
        if (::madvise(const_cast<std::uint8_t*>(map) + at, std::min(kStep, len - at), MADV_POPULATE_READ) != 0)
            return;
    }
}

}  // namespace

std::uint64_t page_checksum(std::span<const std::uint8_t> page, std::uint32_t page_number) {
    // Two running sums over the page's 8-byte words (its checksum room left out): the first changes with any
    // change of a word, the second with where it changed. Both start from the page number.
    std::uint64_t a = page_number, b = ~std::uint64_t{page_number};
    const std::size_t words = (page.size() - kChecksumBytes) / 8;
    for (std::size_t i = 0; i < words; ++i) {
        std::uint64_t w;
        std::memcpy(&w, page.data() + 8 * i, 8);
        a += w;
        b += a;
    }
    return a ^ ((b << 32) | (b >> 32));
}

std::function<void(const std::atomic<bool>&)> map_checker(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &kMethods)
        return {};
    File* f = as_file(file);
    if (!f->main_db || !f->checked || !f->map || f->checker_pid.load() != 0) return {};
    // The map's extent and the file's size, once, here on the connection's thread (no checker runs yet): no page
    // past either is touched. A change of the map (or of the file's size by this connection) drops f->map, and the
    // checker stops. The list of checked pages is made long enough for them here, so that the checker never
    // reallocates it: a process that forks while it runs hands its child a whole list.
    sqlite3_int64 size = 0;
    if (f->real->pMethods->xFileSize(f->real, &size) != SQLITE_OK || size <= 0) return {};
    const std::uint8_t* map = f->map;
    const std::uint64_t len = std::min<std::uint64_t>(mapping_length(map), static_cast<std::uint64_t>(size));
    try {
        if (f->mapped_ok.size() < len / f->page) f->mapped_ok.resize(len / f->page);
    } catch (const std::bad_alloc&) {
        return {};
    }
    f->checker_pid.store(::getpid(), std::memory_order_release);
    return [f, map, len](const std::atomic<bool>& stop) {
        populate(f, map, len, stop);
        for (std::size_t index = 0; map && (index + 1) * f->page <= len && !stop.load(std::memory_order_relaxed);
             ++index) {
            const std::lock_guard g(f->map_lock);
            if (f->map != map) break;
            if (is_checked(f, index, true)) continue;
            // A page that does not match is left for the engine's own fetch to answer: a checkpoint may be
            // writing it now.
            check_mapped(f, index, map + index * f->page, true);
        }
        f->checker_pid.store(0, std::memory_order_release);
    };
}

bool ask_huge_pages(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file ||
        file->pMethods != &kMethods)
        return false;
    File* f = as_file(file);
    if (!f->main_db) return false;
    f->huge_pages = true;
    return true;
}

const char* checksum_vfs() {
    static std::once_flag once;
    static sqlite3_vfs vfs{};
    std::call_once(once, [] {
        sqlite3_initialize();
        sqlite3_vfs* base = lower();
        vfs.iVersion = 3;
        vfs.szOsFile = static_cast<int>(sizeof(File)) + base->szOsFile;
        vfs.mxPathname = base->mxPathname;
        vfs.zName = kName;
        vfs.pAppData = base;
        vfs.xOpen = x_open;
        vfs.xDelete = x_delete;
        vfs.xAccess = x_access;
        vfs.xFullPathname = x_full_pathname;
        vfs.xDlOpen = x_dlopen;
        vfs.xDlError = x_dlerror;
        vfs.xDlSym = x_dlsym;
        vfs.xDlClose = x_dlclose;
        vfs.xRandomness = x_randomness;
        vfs.xSleep = x_sleep;
        vfs.xCurrentTime = x_current_time;
        vfs.xGetLastError = x_last_error;
        vfs.xCurrentTimeInt64 = x_current_time64;
        vfs.xSetSystemCall = x_set_syscall;
        vfs.xGetSystemCall = x_get_syscall;
        vfs.xNextSystemCall = x_next_syscall;
        sqlite3_vfs_register(&vfs, 0);
    });
    return kName;
}

int reserve_checksums(sqlite3* db) {
    int n = kChecksumBytes;
    return sqlite3_file_control(db, "main", SQLITE_FCNTL_RESERVE_BYTES, &n);
}

}  // namespace zv::sqlitekit
