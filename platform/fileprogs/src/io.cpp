#include "io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

#include "internal.h"

namespace zv::fileprogs {

namespace {
std::atomic<PauseHook> pause_hook{nullptr};
}  // namespace

void set_pause_hook(PauseHook hook) { pause_hook.store(hook); }

void pause_at(PausePoint point) {
    if (const PauseHook hook = pause_hook.load(std::memory_order_acquire)) hook(point);
}

namespace {
constexpr std::size_t kCacheSize = 1 << 16;
constexpr std::uint64_t kMaxFileSize = 0xFFFFFFFFull;
// The file grows ahead of mapped writes to the next multiple of this, one huge page: see zero_fill.
constexpr std::uint64_t kGrowStep = 2 << 20;

// Writes zeros over [from, to) of the file, the room just allocated ahead of the records. The bytes are zero
// already; writing them puts the room in the page cache in pieces as large as each write (a fault of the
// map would bring it in a page at a time), so that a map of the file can cover each aligned step with one huge
// page: reads of records scattered through a large file then miss the processor's address cache far less
// (reads in key order of a file written in random order run about a third faster). A failed write changes
// nothing: the room stays allocated and zero, only in small pages.
void zero_fill(int fd, std::uint64_t from, std::uint64_t to) {
    static const std::vector<std::uint8_t> zeros(kGrowStep);  // untouched: its pages are the shared zero page
    while (from < to) {
        const std::uint64_t piece = std::min(to - from, kGrowStep - from % kGrowStep);
        const ssize_t w = ::pwrite(fd, zeros.data(), piece, static_cast<off_t>(from));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        from += static_cast<std::uint64_t>(w);
    }
}
}

DataFd::~DataFd() { close(); }

fcd::Status DataFd::open(const std::string& path, int flags) {
    close();
    fd_ = ::open(path.c_str(), flags | O_CLOEXEC, 0644);
    if (fd_ < 0) return status_from_errno(errno);
    struct stat st{};
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close();
        return fcd::kAccessDenied;
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
    cache_len_ = 0;
    return fcd::kOk;
}

void DataFd::close() {
    if (map_) ::munmap(const_cast<std::uint8_t*>(map_), kMaxFileSize);
    map_ = nullptr;
    writable_map_ = nullptr;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    cache_len_ = 0;
}

void DataFd::refresh_size() {
    struct stat st{};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) size_ = static_cast<std::uint64_t>(st.st_size);
}

long DataFd::read_some(std::uint64_t off, std::size_t n, void* dst) {
    std::size_t done = 0;
    auto* out = static_cast<std::uint8_t*>(dst);
    while (done < n) {
        if (off + done >= cache_off_ && off + done < cache_off_ + cache_len_) {
            const std::size_t at = static_cast<std::size_t>(off + done - cache_off_);
            const std::size_t take = std::min(n - done, cache_len_ - at);
            std::memcpy(out + done, cache_.data() + at, take);
            done += take;
            continue;
        }
        if (n - done >= kCacheSize) {
            const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(off + done));
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return -1;
            if (r == 0) break;
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (!fill_cache(off + done)) return -1;
        if (cache_len_ == 0) break;
    }
    return static_cast<long>(done);
}

bool DataFd::fill_cache(std::uint64_t off) {
    cache_whole_ = false;
    cache_.resize(kCacheSize);
    cache_off_ = off;
    cache_len_ = 0;
    for (;;) {
        const ssize_t r = ::pread(fd_, cache_.data(), kCacheSize, static_cast<off_t>(off));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        cache_len_ = static_cast<std::size_t>(r);
        return true;
    }
}

bool DataFd::read_at(std::uint64_t off, std::size_t n, void* dst) {
    return read_some(off, n, dst) == static_cast<long>(n);
}

bool DataFd::map_for_reading() {
    if (map_) return true;
    void* m = ::mmap(nullptr, kMaxFileSize, PROT_READ, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return false;
    map_ = static_cast<const std::uint8_t*>(m);
    return true;
}

void DataFd::advise_huge_pages() {
    // The whole map at once: advice on part of it would split it in two.
    if (map_) ::madvise(const_cast<std::uint8_t*>(map_), kMaxFileSize, MADV_HUGEPAGE);
}

bool DataFd::map_for_writing() {
    if (writable_map_) return true;
    void* m = ::mmap(nullptr, kMaxFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return false;
    if (map_) ::munmap(const_cast<std::uint8_t*>(map_), kMaxFileSize);
    writable_map_ = static_cast<std::uint8_t*>(m);
    map_ = writable_map_;
    return true;
}

fcd::Status DataFd::write_record(std::uint64_t off, const std::uint8_t* src, std::size_t n) {
    if (!writable_map_ || n == 0) return write_at(off, src, n);
    if (off + n > kMaxFileSize) return fcd::kDiskFull;
    if (off + n > size_) {
        // The room ends on a multiple of the step, so that the file grows in whole aligned steps.
        const std::uint64_t grown = std::min(kMaxFileSize, (off + n + kGrowStep - 1) / kGrowStep * kGrowStep);
        // Allocated blocks: a store into the map then never needs space the disk may not have.
        if (::fallocate(fd_, 0, static_cast<off_t>(size_), static_cast<off_t>(grown - size_)) != 0) {
            writable_map_ = nullptr;  // no room, or a file system without fallocate: writes go through pwrite
            return write_at(off, src, n);
        }
        zero_fill(fd_, size_, grown);
        size_ = grown;
    }
    cache_len_ = 0;
    std::memcpy(writable_map_ + off + 1, src + 1, n - 1);
    std::atomic_ref<std::uint8_t>(writable_map_[off]).store(src[0], std::memory_order_release);
    return fcd::kOk;
}

bool DataFd::read_direct(std::uint64_t off, std::size_t n, void* dst) {
    if (off >= cache_off_ && off + n <= cache_off_ + cache_len_) {
        std::memcpy(dst, cache_.data() + (off - cache_off_), n);
        return true;
    }
    return read_fresh(off, n, dst);
}

bool DataFd::read_whole(std::uint64_t off, std::size_t n, void* dst, std::uint64_t byte) {
    // Only a fill made under the lock serves: another read may have filled the cache without it.
    if (!cache_whole_ || off < cache_off_ || off + n > cache_off_ + cache_len_) {
        if (!lock_byte(byte, false, true)) return false;
        const bool read = n > kCacheSize ? read_fresh(off, n, dst) : fill_cache(off);
        unlock_byte(byte);
        if (n > kCacheSize || !read) return read;
        cache_whole_ = true;
        if (cache_len_ < n) return false;
    }
    std::memcpy(dst, cache_.data() + (off - cache_off_), n);
    return true;
}

bool DataFd::read_fresh(std::uint64_t off, std::size_t n, void* dst) {
    auto* out = static_cast<std::uint8_t*>(dst);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(off + done));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        done += static_cast<std::size_t>(r);
    }
    return true;
}

fcd::Status DataFd::write_at(std::uint64_t off, const void* src, std::size_t n) {
    // Record addresses are 32 bits: a file may not grow past 4 GiB, or addresses would name other records.
    if (off + n > kMaxFileSize) return fcd::kDiskFull;
    cache_len_ = 0;
    const auto* in = static_cast<const std::uint8_t*>(src);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t w = ::pwrite(fd_, in + done, n - done, static_cast<off_t>(off + done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return fcd::kDiskFull;
        done += static_cast<std::size_t>(w);
    }
    if (off + n > size_) size_ = off + n;
    return fcd::kOk;
}

namespace {
// A lock of `type` on the one byte at `byte`.
struct flock byte_lock(short type, std::uint64_t byte) {
    struct flock lock{};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = static_cast<off_t>(byte);
    lock.l_len = 1;
    return lock;
}
}  // namespace

bool DataFd::lock_byte(std::uint64_t byte, bool exclusive, bool wait) {
    struct flock lock = byte_lock(exclusive ? F_WRLCK : F_RDLCK, byte);
    for (;;) {
        if (::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
        if (errno != EINTR) return false;
    }
}

void DataFd::unlock_byte(std::uint64_t byte) {
    struct flock lock = byte_lock(F_UNLCK, byte);
    ::fcntl(fd_, F_OFD_SETLK, &lock);
}

bool DataFd::byte_locked_elsewhere(std::uint64_t byte) {
    struct flock lock = byte_lock(F_WRLCK, byte);
    return ::fcntl(fd_, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

fcd::Status DataFd::truncate(std::uint64_t size) {
    cache_len_ = 0;
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return status_from_errno(errno);
    size_ = size;
    return fcd::kOk;
}

}  // namespace zv::fileprogs
