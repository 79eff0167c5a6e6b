// Indexed files: the index batch's own state (the changed slots' images, how big and how old it is), the bounds a
// batch keeps to, and its commit. The open that holds it decides when it begins and when it commits (idxbatch.cpp).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "idxdata.h"
#include "idxdb.h"
#include "openfile.h"

namespace zv::fileprogs::indexed {

// An index batch commits after this many records or once it is this old (checked at the file's next operation).
// A batch of random keys rewrites most pages of a large index at its commit, so the fewer batches the less
// is written; the age bounds how late other processes see the records.
constexpr std::uint32_t kBatchRecords = 262144;
constexpr std::chrono::milliseconds kBatchMillis{1000};
// A batch also commits once its change log holds this many bytes, so that the log stays small on a small disk.
constexpr std::uint64_t kLogBytes = 8 << 20;
// A byte of the data file an open holds (shared) while it waits for the index lock another process holds, so
// that the holder hands the lock over soon rather than keep it through batch after batch.
constexpr std::uint64_t kWaitByte = kWriterLockByte + 3;
// How often a writer looks for such a waiter while its batch is open, and how long at most it then stands
// back, before its next batch, for the waiter to take the lock.
constexpr std::chrono::milliseconds kWaiterCheck{20};
constexpr std::chrono::milliseconds kStandBack{200};

// The new images of the slots a batch changed (rewrites and deletes), by slot address. One buffer holds them
// all, image after image, and a table with open addressing finds them: after the first batch has grown them,
// a change allocates nothing, and a look-up touches the table and the image alone.
class PendingImages {
public:
    void set_image_size(std::size_t n) { size_ = n; }
    std::size_t image_size() const { return size_; }
    bool empty() const { return addrs_.empty(); }
    std::size_t size() const { return addrs_.size(); }
    // The image stored for the slot at addr (valid until the next put), or nullptr.
    const std::uint8_t* find(std::uint64_t addr) const {
        if (addrs_.empty()) return nullptr;
        for (std::size_t i = home(addr);; i = (i + 1) & mask_) {
            const std::uint32_t e = table_[i];
            if (e == 0) return nullptr;
            if (addrs_[e - 1] == addr) return image(e - 1);
        }
    }
    // Stores the image (size bytes) of the slot at addr, in place of one stored before.
    void put(std::uint64_t addr, const std::uint8_t* bytes) {
        if ((addrs_.size() + 1) * 2 > table_.size()) grow();
        std::size_t i = home(addr);
        for (; table_[i] != 0; i = (i + 1) & mask_) {
            if (addrs_[table_[i] - 1] == addr) {
                std::memcpy(images_.data() + (table_[i] - 1) * size_, bytes, size_);
                return;
            }
        }
        addrs_.push_back(addr);
        images_.insert(images_.end(), bytes, bytes + size_);
        table_[i] = static_cast<std::uint32_t>(addrs_.size());
    }
    // The stored images' numbers (for addr and image) in the order of their slots' addresses.
    std::vector<std::uint32_t> in_address_order() const {
        std::vector<std::uint32_t> order(addrs_.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return addrs_[a] < addrs_[b]; });
        return order;
    }
    std::uint64_t addr(std::uint32_t i) const { return addrs_[i]; }
    const std::uint8_t* image(std::uint32_t i) const { return images_.data() + std::size_t{i} * size_; }
    void clear() {
        if (addrs_.empty()) return;
        addrs_.clear();
        images_.clear();
        std::fill(table_.begin(), table_.end(), 0);
    }

private:
    std::size_t home(std::uint64_t addr) const {
        return static_cast<std::size_t>((addr * 0x9E3779B97F4A7C15ull) >> 32) & mask_;
    }
    void grow() {
        table_.assign(std::max<std::size_t>(1024, table_.size() * 2), 0);
        mask_ = table_.size() - 1;
        for (std::uint32_t n = 0; n < addrs_.size(); ++n) {
            std::size_t i = home(addrs_[n]);
            while (table_[i] != 0) i = (i + 1) & mask_;
            table_[i] = n + 1;
        }
    }

    std::size_t size_ = 0, mask_ = 0;
    std::vector<std::uint64_t> addrs_;
    std::vector<std::uint8_t> images_;
    std::vector<std::uint32_t> table_;  // 0: empty; n: the image numbered n - 1
};

// The index batch of one open: the write transaction it holds on the index (at most one per open) and what it
// gathered since it began. The open begins it and says when it commits (idxbatch.cpp); this is the batch's own
// state (open or not, how many records and changes it holds, when it began, the changed slots' new images, and
// the open's place in the queue for the index lock) and the steps of its commit and of its rollback.
struct Batch {
    using Clock = std::chrono::steady_clock;

    bool open = false;
    bool committing = false;      // its commit is under way (a wait for a lock inside it asks for no other)
    std::uint32_t records = 0;    // records written and changes staged
    Clock::time_point start;      // when it began
    Clock::time_point last_waiter_check;
    bool waiting = false;     // the open holds the wait byte (it waits for the index lock another process holds)
    bool no_wait = false;     // a try for the index lock that gives up at once when another connection holds it
    bool redo_clean = false;  // it began with redo empty
    // Its rewrites and deletes: each slot's new image, stored in the change log, written in place once the
    // batch commits; until then the open reads the slot from here.
    PendingImages pending;

    void begun(Clock::time_point now) {
        open = true;
        records = 0;
        start = last_waiter_check = now;
    }
    bool old(Clock::time_point now) const { return now - start >= kBatchMillis; }
    bool full() const { return records >= kBatchRecords; }
    // Whether it is time (every kWaiterCheck) to look for a writer in another process that waits for the lock.
    bool waiter_check_due(Clock::time_point now) {
        if (now - last_waiter_check < kWaiterCheck) return false;
        last_waiter_check = now;
        return true;
    }

    // Commits the batch's transaction on `db`, with the end its writes reached, its next seq and the new commit
    // stamp (stored in the data file first when the index records one: `has_stamp`). SQLITE_OK once committed;
    // otherwise SQLite's answer, the transaction left for the caller to roll back. The changed slots' images
    // are then in redo, and the update lock is held until place() puts them where they go.
    int commit(IndexDb& db, DataFile& data, std::uint64_t end, std::int64_t seq, std::int64_t stamp, bool has_stamp);
    // After a commit: each changed slot's image is written in place (`in_place`: an open that writes to the data
    // file; should that fail, redo keeps it) or kept in `unwritten` (an open that cannot, which reads it from
    // there until a writer writes it); the update lock goes. True when the batch changed any slot.
    bool place(DataFile& data, bool in_place, std::map<std::uint64_t, std::vector<std::uint8_t>>& unwritten);
    // Rolls the batch's transaction back and forgets what it gathered.
    void rollback(IndexDb& db) {
        redo_clean = false;
        db.rollback();
        open = false;
        pending.clear();
    }

private:
    std::vector<std::uint32_t> order_;  // the changed slots in address order, from redo's store to their placing
    bool ordered_ = false;              // they went into redo and the update lock is held for them
};

}  // namespace zv::fileprogs::indexed
