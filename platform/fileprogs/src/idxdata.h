// Indexed files: the data file as one open reads and writes it outside the reads of records: its slots, and the
// numbers of its header that follow the index (the commit stamp and the change log's mark). A slot is 01 00
// len(BE16), then the maximum record length of bytes; its first byte is 0 once the record is deleted, and byte 1
// is its change count, odd while a change in place is being written (idxfile.h). DataFile knows the slot's
// size and the record lengths the file allows, the descriptor the open reads through and the one it writes
// through (its own, or for a while one an input open made to bring the index up to date), and nothing of keys
// or of the index.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "base/byteorder.h"
#include "fileprogs/header.h"
#include "internal.h"
#include "io.h"

namespace zv::fileprogs::indexed {

constexpr std::size_t kSlotHead = 4;

// Gives a variable another value for the rest of a scope and its own back when the scope ends, however it ends.
template <class T>
class ScopedValue {
public:
    ScopedValue(T& where, T value) : where_(where), old_(std::exchange(where, std::move(value))) {}
    ~ScopedValue() { where_ = std::move(old_); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;

private:
    T& where_;
    T old_;
};

// Orders a slot's bytes against the stores and loads of its change count (DataFile::store, stable_copy). On
// x86 stores are not reordered with stores nor loads with loads, so keeping the compiler from moving them
// suffices (and the thread sanitizer, which has no model of fences, accepts it); elsewhere a fence of the
// processor.
inline void slot_fence() {
#if defined(__x86_64__) || defined(__i386__)
    std::atomic_signal_fence(std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// The data file's commit stamp and the change log's mark, as the header holds them (kOffLogMark).
struct LogMark {
    std::int64_t data_stamp = 0;
    bool marked = false;           // a batch stored entries in the change log
    std::int64_t batch_stamp = 0;  // the stamp that batch began from
    std::uint64_t entries = 0;     // how many it stored, at least
    // The batch never came to its commit, which stores the next stamp in the data file first (once it
    // did, its log may have been spent and removed, and an index one behind is an earlier copy).
    bool uncommitted() const { return marked && entries > 0 && batch_stamp >= data_stamp; }
    // The log's entries count for the index at `stamp`: its uncommitted batch began from that stamp.
    bool counts_for(std::int64_t stamp) const { return uncommitted() && batch_stamp == stamp; }
    // The uncommitted batch began from a stamp the index has not reached: the index lost a commit, and the
    // log's changes have no base.
    bool lost_commit(std::int64_t stamp) const { return uncommitted() && batch_stamp > stamp; }
};

class DataFile {
public:
    DataFile(DataFd& fd, std::uint16_t min_length, std::uint16_t max_length)
        : fd_(fd), writer_(&fd), size_(kSlotHead + max_length), min_length_(min_length), max_length_(max_length) {}
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;

    std::uint64_t size() const { return size_; }

    // Where the open stores its slots and the header's numbers and takes the update lock.
    DataFd& writer() { return *writer_; }
    // The writes go through `rw` until the answer goes out of scope.
    [[nodiscard]] ScopedValue<DataFd*> write_through(DataFd& rw) { return ScopedValue<DataFd*>(writer_, &rw); }
    // Whether they go through a descriptor other than the open's own (write_through).
    bool borrowed_writer() const { return writer_ != &fd_; }

    // The slot at addr, which the caller knows lies inside the file, read from the map where there is one, else
    // into a buffer of its own (valid until the next read); nullptr when it cannot be read.
    const std::uint8_t* at(std::uint64_t addr) {
        if (fd_.mapped()) return fd_.mapped() + addr;
        buf_.resize(size_);
        return fd_.read_direct(addr, size_, buf_.data()) ? buf_.data() : nullptr;
    }
    // Whether a record may be len bytes long.
    bool length_fits(std::size_t len) const { return len <= max_length_ && len >= min_length_ && len != 0; }
    // A slot as a write leaves it: a record, never changed in place.
    bool fresh(const std::uint8_t* slot) const {
        return slot[0] == 1 && slot[1] == 0 && length_fits(base::load_be16(slot + 2));
    }
    bool zero(const std::uint8_t* slot) const {
        return std::all_of(slot, slot + size_, [](std::uint8_t b) { return b == 0; });
    }
    // Whether the slot at addr holds `image` (its change count aside).
    bool holds(std::uint64_t addr, const std::vector<std::uint8_t>& image) {
        const std::uint8_t* slot = at(addr);
        return slot && slot[0] == image[0] && std::memcmp(slot + 2, image.data() + 2, size_ - 2) == 0;
    }
    // The slot a write stores for `rec`.
    void fill(const std::vector<std::uint8_t>& rec, std::vector<std::uint8_t>& slot) const {
        slot.assign(size_, 0);
        slot[0] = 1;
        base::store_be16(slot.data() + 2, static_cast<std::uint16_t>(rec.size()));
        std::memcpy(slot.data() + kSlotHead, rec.data(), rec.size());
    }

    // Writes a slot in place (a rewrite, a delete, a redo image) under its change count: byte 1 becomes odd, then
    // the slot's bytes are written, then the count becomes the next even value, so that a reader in any process
    // copying it through its map can tell a copy made while it changed (stable_copy).
    fcd::Status store(std::uint64_t addr, const std::uint8_t* image, std::size_t n) {
        std::uint8_t count = 0;
        if (fd_.mapped()) count = std::atomic_ref<const std::uint8_t>(fd_.mapped()[addr + 1]).load(std::memory_order_relaxed);
        else if (!fd_.read_direct(addr + 1, 1, &count)) return fcd::kDiskFull;
        const std::uint8_t busy = static_cast<std::uint8_t>((count | 1) + (count & 1 ? 2 : 0));
        const std::uint8_t done = static_cast<std::uint8_t>(busy + 1);
        std::vector<std::uint8_t>& bytes = place_;
        bytes.assign(image, image + n);
        bytes[1] = busy;
        if (std::uint8_t* w = writer_->writable()) {
            std::atomic_ref<std::uint8_t>(w[addr + 1]).store(busy, std::memory_order_relaxed);
            slot_fence();
            std::memcpy(w + addr + 2, bytes.data() + 2, bytes.size() - 2);
            w[addr] = bytes[0];
            std::atomic_ref<std::uint8_t>(w[addr + 1]).store(done, std::memory_order_release);
            return fcd::kOk;
        }
        fcd::Status st = writer_->write_at(addr + 1, &busy, 1);
        if (is_ok(st)) st = writer_->write_at(addr, bytes.data(), bytes.size());
        if (is_ok(st)) st = writer_->write_at(addr + 1, &done, 1);
        return st;
    }
    fcd::Status store(std::uint64_t addr, const std::vector<std::uint8_t>& image) {
        return store(addr, image.data(), image.size());
    }

    // The file has grown ahead of the writes from `from` on: the pages of that room are mapped writable at once
    // (one call, not a fault at the first store into each page). Where the system cannot, the stores fault.
    void prefault(std::uint64_t from) {
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t start = (from + page - 1) / page * page;
        if (!fd_.mapped() || start >= fd_.size()) return;
        ::madvise(const_cast<std::uint8_t*>(fd_.mapped()) + start, fd_.size() - start, MADV_POPULATE_WRITE);
    }

    // The data file's commit stamp, read from the file itself (not the map); false when it cannot be read.
    bool read_stamp(std::int64_t& out) {
        std::uint8_t b[8];
        if (!fd_.read_direct(kOffCommitStamp, sizeof b, b)) return false;
        out = static_cast<std::int64_t>(base::load_be64(b));
        return true;
    }
    fcd::Status write_stamp(std::int64_t stamp) {
        std::uint8_t b[8];
        base::store_be64(b, static_cast<std::uint64_t>(stamp));
        return writer_->write_at(kOffCommitStamp, b, sizeof b);
    }
    // The data file's commit stamp and the change log's mark in its header. False when the header cannot be read.
    bool read_log_mark(LogMark& out) {
        static_assert(kOffLogMark == kOffCommitStamp + 8);
        std::uint8_t b[24];
        if (fd_.mapped() && fd_.size() >= kOffCommitStamp + sizeof b) std::memcpy(b, fd_.mapped() + kOffCommitStamp, sizeof b);
        else if (!fd_.read_direct(kOffCommitStamp, sizeof b, b)) return false;
        out.data_stamp = static_cast<std::int64_t>(base::load_be64(b));
        const std::uint64_t mark = base::load_be64(b + 8);
        out.marked = mark != 0;
        out.batch_stamp = static_cast<std::int64_t>(mark - 1);
        out.entries = base::load_be64(b + 16);
        return true;
    }
    // After an entry is stored in the change log, before the change's call returns: the log's entry count, then
    // (when it names another batch) the stamp its batch began from, go into the header. Written in that order, a
    // kill between the two leaves a mark that names an earlier batch, which counts for nothing; an entry stored
    // without its count (a kill before the count) was not acknowledged.
    fcd::Status mark_log(std::uint64_t entries, std::int64_t batch_stamp) {
        LogMark mark;
        if (!read_log_mark(mark)) return fcd::kCorrupt;
        fcd::Status s = put_word(kOffLogEntries, entries);
        if (is_ok(s) && (!mark.marked || mark.batch_stamp != batch_stamp))
            s = put_word(kOffLogMark, static_cast<std::uint64_t>(batch_stamp) + 1);
        return s;
    }

private:
    // A number of the header in one store (through the writable map; it lies on an 8-byte boundary), so that a
    // kill never leaves it half written.
    fcd::Status put_word(std::size_t off, std::uint64_t v) {
        std::uint8_t b[8];
        base::store_be64(b, v);
        if (std::uint8_t* w = writer_->writable()) {
            std::uint64_t word;
            std::memcpy(&word, b, sizeof word);
            std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(w + off)).store(word, std::memory_order_release);
            return fcd::kOk;
        }
        return writer_->write_at(off, b, sizeof b);
    }

    DataFd& fd_;
    DataFd* writer_;
    std::uint64_t size_;
    std::uint16_t min_length_, max_length_;
    std::vector<std::uint8_t> buf_, place_;
};

}  // namespace zv::fileprogs::indexed
