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
#include <vector>

#include "base/byteorder.h"
#include "fileprogs/fileprogs.h"
#include "internal.h"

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

int copy_file(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return status_result(status_from_errno(errno));
    struct stat st{};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        return status_result(fcd::kAccessDenied);
    }
    std::string tmp = to + ".XXXXXX";
    std::vector<char> tmpl(tmp.begin(), tmp.end());
    tmpl.push_back('\0');
    const int out = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (out < 0) {
        const int err = errno;
        ::close(in);
        return status_result(status_from_errno(err));
    }
    std::vector<char> buf(1 << 16);
    int result = 0;
    for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = status_result(status_from_errno(errno));
            break;
        }
        if (n == 0) break;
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
    ::close(in);
    if (result == 0) ::fchmod(out, st.st_mode & 07777);
    if (::close(out) != 0 && result == 0) result = status_result(fcd::kDiskFull);
    if (result == 0 && ::rename(tmpl.data(), to.c_str()) != 0) result = status_result(status_from_errno(errno));
    if (result != 0) ::unlink(tmpl.data());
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
