// A data file's descriptor with whole reads and writes at offsets, and a read cache for sequential scans.
//
// Writes go straight to the system (one pwrite each), so a record whose write returned is in the file even when
// the process dies right after; the cache only serves reads and is dropped by every write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fileprogs/fcd.h"

namespace zv::fileprogs {

class DataFd {
public:
    DataFd() = default;
    ~DataFd();
    DataFd(const DataFd&) = delete;
    DataFd& operator=(const DataFd&) = delete;

    // Opens `path`; `flags` as for open(2). The status on failure.
    fcd::Status open(const std::string& path, int flags);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Reads exactly n bytes at off; false on a short read (end of file) or an error (errno kept).
    bool read_at(std::uint64_t off, std::size_t n, void* dst);
    // Reads exactly n bytes at off with one system call (the cache serves it only when it holds them all and is
    // left as it is); for a random read of one record.
    bool read_direct(std::uint64_t off, std::size_t n, void* dst);
    // Maps the whole range a record address can name, read only, so that reads of records known to lie inside
    // the file cost no system call; false when the map could not be made (reads then go through pread). The map
    // shows what writes through this or any descriptor put in the file. A byte past the file's end must never
    // be read through it: the caller reads only below an end it knows the file has.
    bool map_for_reading();
    // The same map made writable (the descriptor must be open for writing); false when it could not be made.
    bool map_for_writing();
    const std::uint8_t* mapped() const { return map_; }
    // Asks that the file's pages the map brings into the page cache from now on come in huge pages (a fault
    // past a dropped page reads the whole aligned step around it), so that the map covers them with one entry
    // each. Only a hint: pages already cached stay as they are, and a system without it ignores it.
    void advise_huge_pages();
    // The map when it is writable, else nullptr: bytes stored into it are the file's.
    std::uint8_t* writable() const { return writable_map_; }
    // Writes a record's bytes at off through the writable map when there is one (else as write_at): stores into
    // the shared map are in the system's page cache at once, so they survive the process as a write would. The
    // file grows in allocated steps ahead of the writes (so a store never meets a full disk), which leaves
    // zero bytes past the last record until the owner cuts them off. The first byte is stored last: a record
    // interrupted half way keeps a zero first byte.
    fcd::Status write_record(std::uint64_t off, const std::uint8_t* src, std::size_t n);
    // Reads exactly n bytes at off from the file as it is now (never from the cache, which is left as it is).
    bool read_fresh(std::uint64_t off, std::size_t n, void* dst);
    // Reads exactly n bytes at off as one state of the file, for a file whose writers change records in place
    // under a write lock on `byte`: all from one fill of the read cache (filled again from off when it does not
    // hold them all), made while a read lock on that byte is held. A record read so is one version of it, as
    // the file held it at the fill, never two mixed.
    bool read_whole(std::uint64_t off, std::size_t n, void* dst, std::uint64_t byte);
    // Reads up to n bytes at off; the count read, or -1.
    long read_some(std::uint64_t off, std::size_t n, void* dst);
    fcd::Status write_at(std::uint64_t off, const void* src, std::size_t n);
    fcd::Status truncate(std::uint64_t size);
    std::uint64_t size() const { return size_; }
    void refresh_size();
    // Makes `size` the end this descriptor reads to, and drops the read cache: for an owner that keeps room
    // reserved past its last record (stores into a map of its own) or reads a file another writer grows so.
    void assume_size(std::uint64_t size) {
        size_ = size;
        cache_len_ = 0;
    }
    int native() const { return fd_; }

    // Locks on one byte of the file far past any record (record addresses are 32 bits), held by this descriptor's
    // own open file description: they exclude another open of the same process as they do another process's,
    // and they go with the descriptor when it closes. `exclusive` asks for a write lock, else a read lock; with
    // `wait` the call waits for it. False when another open holds a conflicting lock (or the call failed).
    bool lock_byte(std::uint64_t byte, bool exclusive, bool wait);
    void unlock_byte(std::uint64_t byte);
    // Whether another open description holds a lock on `byte` that a write lock would meet.
    bool byte_locked_elsewhere(std::uint64_t byte);

private:
    bool fill_cache(std::uint64_t off);

    int fd_ = -1;
    std::uint64_t size_ = 0;
    std::vector<std::uint8_t> cache_;
    std::uint64_t cache_off_ = 0;
    std::size_t cache_len_ = 0;
    bool cache_whole_ = false;  // the cache was filled under read_whole's lock
    const std::uint8_t* map_ = nullptr;
    std::uint8_t* writable_map_ = nullptr;  // map_ itself when it is writable
};

}  // namespace zv::fileprogs
