// The FS_ file routines: existence with size and time, copy, rename, split and join names, the index file's
// name, and the remote-support switch.
//
// Names arrive as blank-filled 260-byte buffers. A copy is written to a temporary file beside the target and
// renamed over it, so a failed copy never leaves a half-written target; a rename never replaces an existing
// file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "base/byteorder.h"
#include "fileprogs/fileprogs.h"
#include "fileprogs/header.h"
#include "internal.h"
#include "io.h"
#include "openfile.h"
#include "sqlitekit/checksum_vfs.h"

namespace zv::fileprogs {

std::optional<std::string> name_from_buffer(const char* buffer, std::size_t size) {
    if (!buffer) return std::nullopt;
    std::size_t n = 0;
    while (n < size && buffer[n] != '\0') ++n;
    while (n > 0 && buffer[n - 1] == ' ') --n;
    if (n == 0) return std::nullopt;
    return std::string(buffer, n);
}

bool valid_name(std::string_view name) {
    return !name.empty() && name.size() < static_cast<std::size_t>(kNameBufferSize) &&
           name.find('\0') == std::string_view::npos;
}

bool put_name(char* buffer, std::size_t size, std::string_view name) {
    if (name.size() > size) return false;
    std::memset(buffer, ' ', size);
    std::memcpy(buffer, name.data(), name.size());
    return true;
}

NameParts split_name(std::string_view name) {
    NameParts p;
    const std::size_t sep = name.find_last_of("/\\");
    p.path_len = sep == std::string_view::npos ? 0 : sep + 1;
    p.base_pos = p.path_len;
    const std::string_view rest = name.substr(p.path_len);
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0) {
        p.base_len = rest.size();
        p.ext_pos = name.size();
        p.ext_len = 0;
    } else {
        p.base_len = dot;
        p.ext_pos = p.path_len + dot + 1;
        p.ext_len = rest.size() - dot - 1;
    }
    return p;
}

std::string index_name_of(std::string_view name) {
    const NameParts p = split_name(name);
    std::string_view ext = name.substr(p.ext_pos, p.ext_len);
    const bool is_idx = ext.size() == 3 && (ext[0] | 0x20) == 'i' && (ext[1] | 0x20) == 'd' && (ext[2] | 0x20) == 'x';
    if (p.ext_len == 0 || is_idx) return std::string(name) + ".idx";
    return std::string(name.substr(0, p.ext_pos)) + "idx";
}

std::string change_log_name_of(std::string_view index_name) { return std::string(index_name) + "-log"; }

void remove_index_files(const std::string& index_name) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal", "-log"}) ::unlink((index_name + suffix).c_str());
}

fcd::Status status_from_errno(int err) {
    switch (err) {
        case ENOENT:
        case ENOTDIR: return fcd::kFileNotFound;
        case EACCES:
        case EPERM:
        case EROFS: return fcd::kAccessDenied;
        case ENAMETOOLONG:
        case EINVAL: return fcd::kBadName;
        case EEXIST: return fcd::kExists;
        case EISDIR: return fcd::kAccessDenied;
        default: return fcd::kDiskFull;
    }
}

namespace {

int status_result(fcd::Status s) { return fcd::status_value(s); }

// Copies what the descriptor `in` (a regular file, `st` its status) holds to `to`: into a temporary file beside
// it, renamed over it once whole, so that `to` is never left half written.
int copy_fd_to(int in, const struct stat& st, const std::string& to) {
    std::string tmp = to + ".XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) return status_result(status_from_errno(errno));
    std::vector<char> buf(1 << 16);
    int result = 0;
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(in, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = status_result(status_from_errno(errno));
            break;
        }
        if (n == 0) break;
        at += n;
        ssize_t done = 0;
        while (done < n) {
            const ssize_t w = ::write(out, buf.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) {
                result = status_result(status_from_errno(errno));
                break;
            }
            done += w;
        }
        if (result != 0) break;
    }
    if (result == 0) ::fchmod(out, st.st_mode & 07777);
    if (::close(out) != 0 && result == 0) result = status_result(fcd::kDiskFull);
    if (result == 0 && ::rename(tmpl.data(), to.c_str()) != 0) result = status_result(status_from_errno(errno));
    if (result != 0) ::unlink(tmpl.data());
    return result;
}

// ---- Copies of an indexed file set ---------------------------------------------------------------------------
//
// An indexed file is a data file and an index that the handler changes together (docs/data-file-format.md): a
// copy of each made apart, while a writer goes on, is a pair that does not match (records the index lacks, keys of
// records the data copy does not hold yet, a write-ahead log left out). So the copy of an indexed data file is
// made under the index's write lock (the writer, seeing a waiter, commits its batch and stands back): the data
// file as it is then, and beside it a snapshot of the index taken under the same lock, kept (an unlinked
// temporary file) for the copy of that index that a backup makes next, which then gets that snapshot rather than
// the index as it is by then. An index copied on its own is a snapshot of one commit (its write-ahead log
// included). A file set with changes a killed writer left in its change log (no open has taken them up yet) is
// not copied (9/065): an open of the file takes them up first.

// The snapshot of an index taken with its data file's copy, waiting for the index's own copy.
struct IndexSnapshot {
    dev_t dev = 0;
    ino_t ino = 0;
    int fd = -1;
};
std::mutex g_snapshot_lock;
IndexSnapshot g_snapshot;

void keep_snapshot(const struct stat& index, int fd) {
    const std::lock_guard g(g_snapshot_lock);
    if (g_snapshot.fd >= 0) ::close(g_snapshot.fd);
    g_snapshot = {index.st_dev, index.st_ino, fd};
}

// The snapshot kept for the index with status `st`, handed over (the caller closes it), or -1.
int take_snapshot(const struct stat& st) {
    const std::lock_guard g(g_snapshot_lock);
    if (g_snapshot.fd < 0 || g_snapshot.dev != st.st_dev || g_snapshot.ino != st.st_ino) return -1;
    return std::exchange(g_snapshot.fd, -1);
}

bool is_index_file(int fd) {
    static constexpr char kIndexMagic[16] = "SQLite format 3";  // with its terminating zero: the engine's 16 bytes
    char head[16];
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kIndexMagic, sizeof head) == 0;
}

bool is_indexed_data_file(int fd) {
    std::uint8_t head[kHeaderSize];
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kMagic, sizeof kMagic) == 0 && head[8] == fcd::kOrgIndexed;
}

// A snapshot of the index at `index` as its last commit left it (its write-ahead log included), written to a new
// file in `folder` and returned as a descriptor of that file, already unlinked; -1 with `status`. (The engine
// copies from a connection of its own in a read transaction: a connection holding the write lock cannot be
// copied from.)
int snapshot_index(const std::string& index, const std::string& folder, int& status) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READONLY, sqlitekit::checksum_vfs()) != SQLITE_OK) {
        sqlite3_close_v2(db);
        status = status_result(fcd::kAccessDenied);
        return -1;
    }
    sqlite3_busy_timeout(db, 5000);
    std::string name = folder + "/.zvsnapXXXXXX";
    std::vector<char> tmpl(name.begin(), name.end());
    tmpl.push_back('\0');
    const int made = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (made < 0) {
        status = status_result(status_from_errno(errno));
        return -1;
    }
    ::close(made);
    const std::string path(tmpl.data());
    sqlite3* out = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &out, SQLITE_OPEN_READWRITE, sqlitekit::checksum_vfs());
    if (rc == SQLITE_OK) {
        sqlite3_backup* b = sqlite3_backup_init(out, "main", db, "main");
        rc = b ? sqlite3_backup_step(b, -1) : sqlite3_errcode(out);
        if (b) sqlite3_backup_finish(b);
        if (rc == SQLITE_DONE) rc = SQLITE_OK;
    }
    sqlite3_close_v2(out);
    sqlite3_close_v2(db);
    const int fd = rc == SQLITE_OK ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC) : -1;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path + suffix).c_str());
    if (fd < 0) status = status_result(rc == SQLITE_FULL || rc == SQLITE_IOERR ? fcd::kDiskFull : fcd::kLocked);
    return fd;
}

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The copy of an indexed data file (open as `in`) to `to`, and the snapshot of its index, under the index lock.
int copy_indexed(const std::string& from, int in, const struct stat& st, const std::string& to) {
    const std::string index = index_name_of(from);
    struct stat ist {};
    if (::stat(index.c_str(), &ist) != 0) return copy_fd_to(in, st, to);  // no index to keep in step with
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(index.c_str(), &db, SQLITE_OPEN_READWRITE, sqlitekit::checksum_vfs()) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return status_result(fcd::kAccessDenied);
    }
    sqlite3_busy_timeout(db, 5000);
    int result = 0;
    {
        // A writer holding the lock commits its batch and stands back once it sees a waiter on this byte.
        DataFd waiter;
        const bool waits = is_ok(waiter.open(from, O_RDONLY)) && waiter.lock_byte(kWriterLockByte + 3, false, false);
        const int rc = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (waits) waiter.unlock_byte(kWriterLockByte + 3);
        if (rc != SQLITE_OK) result = status_result(rc == SQLITE_READONLY ? fcd::kAccessDenied : fcd::kLocked);
    }
    if (result == 0) {
        // The change log's mark (docs/data-file-format.md): changes of a batch that never committed, which an
        // open takes up before anything else; a copy now would leave them out.
        std::uint8_t b[24];
        if (::pread(in, b, sizeof b, kOffCommitStamp) != static_cast<ssize_t>(sizeof b)) result = status_result(fcd::kCorrupt);
        const std::uint64_t data_stamp = base::load_be64(b), mark = base::load_be64(b + 8), entries = base::load_be64(b + 16);
        if (result == 0 && mark != 0 && entries > 0 && mark - 1 >= data_stamp) result = status_result(fcd::kLocked);
    }
    if (result == 0) result = copy_fd_to(in, st, to);
    if (result == 0) {
        // Nothing commits while this connection holds the write lock: the snapshot is of the commit the data
        // file's copy holds.
        const int snap = snapshot_index(index, folder_of(to), result);
        if (snap >= 0) keep_snapshot(ist, snap);
        else ::unlink(to.c_str());
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    return result;
}

// The copy of an index on its own: the snapshot taken with its data file's copy, else one of its last commit.
int copy_index(const std::string& from, int in, const struct stat& st, const std::string& to) {
    const int snap = take_snapshot(st);
    if (snap >= 0) {
        const int result = copy_fd_to(snap, st, to);
        ::close(snap);
        return result;
    }
    int result = 0;
    const int fd = snapshot_index(from, folder_of(to), result);
    if (fd < 0) return result;
    result = copy_fd_to(fd, st, to);
    ::close(fd);
    return result;
}

int copy_file(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return status_result(status_from_errno(errno));
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return status_result(fcd::kAccessDenied);
    }
    const int result = is_indexed_data_file(in) ? copy_indexed(from, in, st, to)
                       : is_index_file(in)      ? copy_index(from, in, st, to)
                                                : copy_fd_to(in, st, to);
    ::close(in);
    return result;
}

}  // namespace
}  // namespace zv::fileprogs

using namespace zv::fileprogs;
namespace fcd = zv::fcd;

FILEPROGS_C_API int FS_SET_REMOTE_SUPPORT(const std::uint8_t* flag) {
    // Remote file access does not exist here; the switch is accepted and has no effect.
    (void)flag;
    return 0;
}

FILEPROGS_C_API int FS_CHECK_FILE_EXIST(const char* name, std::uint8_t* details) {
    const auto path = name_from_buffer(name, kNameBufferSize);
    if (!path || !valid_name(*path)) return fcd::status_value(fcd::kBadName);
    struct stat st{};
    if (::stat(path->c_str(), &st) != 0) return fcd::status_value(status_from_errno(errno));
    if (!S_ISREG(st.st_mode)) return fcd::status_value(fcd::kFileNotFound);
    if (details) {
        std::memset(details, 0, kDetailsSize);
        zv::base::store_be64(details, static_cast<std::uint64_t>(st.st_size));
        struct tm t{};
        const time_t when = st.st_mtime;
        localtime_r(&when, &t);
        details[8] = static_cast<std::uint8_t>(t.tm_mday);
        details[9] = static_cast<std::uint8_t>(t.tm_mon + 1);
        zv::base::store_be16(details + 10, static_cast<std::uint16_t>(t.tm_year + 1900));
        details[12] = static_cast<std::uint8_t>(t.tm_hour);
        details[13] = static_cast<std::uint8_t>(t.tm_min);
        details[14] = static_cast<std::uint8_t>(t.tm_sec);
    }
    return 0;
}

FILEPROGS_C_API int FS_COPY_FILE(const char* source, const char* target) {
    const auto from = name_from_buffer(source, kNameBufferSize);
    const auto to = name_from_buffer(target, kNameBufferSize);
    if (!from || !to || !valid_name(*from) || !valid_name(*to)) return fcd::status_value(fcd::kBadName);
    return copy_file(*from, *to);
}

FILEPROGS_C_API int FS_RENAME_FILE(const char* old_name, const char* new_name) {
    const auto from = name_from_buffer(old_name, kNameBufferSize);
    const auto to = name_from_buffer(new_name, kNameBufferSize);
    if (!from || !to || !valid_name(*from) || !valid_name(*to)) return fcd::status_value(fcd::kBadName);
    if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return fcd::status_value(status_from_errno(errno));
    // File systems without no-replace renames: a hard link fails when the target exists.
    if (::link(from->c_str(), to->c_str()) != 0) return fcd::status_value(status_from_errno(errno));
    ::unlink(from->c_str());
    return 0;
}

FILEPROGS_C_API int FS_SPLIT_FILENAME(std::uint8_t* block, const char* name) {
    if (!block || !name) return fcd::status_value(fcd::kBadName);
    const std::size_t len = zv::base::load_be16(block + 18);
    if (len > static_cast<std::size_t>(kNameBufferSize)) return fcd::status_value(fcd::kBadName);
    const std::string_view whole(name, len);
    const NameParts p = split_name(whole);
    auto put = [block](std::size_t off, std::size_t v) { zv::base::store_be16(block + off, static_cast<std::uint16_t>(v)); };
    put(4, 1);
    put(6, p.path_len);
    put(8, p.base_pos + 1);
    put(10, p.base_len);
    put(12, p.ext_pos + 1);
    put(14, p.ext_len);
    return 0;
}

FILEPROGS_C_API int FS_JOIN_FILENAME(std::uint8_t* block, char* result, const char* path, const char* base,
                                     const char* extension) {
    if (!block || !result) return fcd::status_value(fcd::kBadName);
    const std::size_t path_len = zv::base::load_be16(block + 6);
    const std::size_t base_len = zv::base::load_be16(block + 10);
    const std::size_t ext_len = zv::base::load_be16(block + 14);
    std::size_t size = zv::base::load_be16(block + 20);
    if (size == 0 || size > static_cast<std::size_t>(kNameBufferSize)) size = kNameBufferSize;
    if ((path_len && !path) || (base_len && !base) || (ext_len && !extension)) return fcd::status_value(fcd::kBadName);
    std::string joined(path ? std::string_view(path, path_len) : std::string_view());
    if (!joined.empty() && joined.back() != '/' && joined.back() != '\\') joined += '/';
    if (base_len) joined.append(base, base_len);
    if (ext_len) {
        joined += '.';
        joined.append(extension, ext_len);
    }
    if (joined.size() >= size || !put_name(result, size, joined)) return fcd::status_value(fcd::kBadName);
    return 0;
}

FILEPROGS_C_API int FS_RESNAME(const char* name, char* index_name) {
    const auto path = name_from_buffer(name, kNameBufferSize);
    if (!path || !valid_name(*path) || !index_name) return fcd::status_value(fcd::kBadName);
    const std::string idx = index_name_of(*path);
    if (!valid_name(idx)) return fcd::status_value(fcd::kBadName);
    put_name(index_name, kNameBufferSize, idx);
    return 0;
}
