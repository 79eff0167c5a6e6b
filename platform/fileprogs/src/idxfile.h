// Indexed files: a data file (the header with the key definition block, then one slot per record) and an index
// file in SQLite (its name from index_name_of) with one table per key.
//
// Slot: 01 00 len(BE16), then the maximum record length of bytes; the first byte is 0 once the record is
// deleted. The key tables (one per key, idxtables.h) map each key value to its record's slot address; a row
// is found from its record by that record's key and addr. Indexes of the first layout (kLayout) are read and
// written as they are.
//
// Crash safety. A new record's slot is stored in the data file before the write returns (through a shared
// writable map, so it is in the system's page cache at once, or with one pwrite), past the committed end of the
// data (meta 'data_end'); its key rows join the open index transaction, which commits many records at once: at
// close, every kBatchRecords records, and at the first operation after the batch is kBatchMillis old; another
// open of the file in this process that needs the index lock commits it first (Opens). A killed process therefore leaves whole slots past
// the committed end whose keys never committed, and zero bytes the file grew by ahead of the writes: the next
// open that may write (or the next batch) indexes those slots again from the data file (index_tail) and cuts
// off what follows the last live one. A rewrite or delete commits the open batch together with its key changes
// and the slot's new bytes in table redo, then writes the slot in place and clears redo; an open replays redo.
// So an interrupted write never leaves keys without their record, nor an acknowledged record without its keys
// once the file is opened again. An input open writes nothing: it reads the slots that redo still holds from
// redo instead, and sees the records whose keys have committed.
//
// A record read through a key must carry that key: an index row that points at another record is a damaged
// index (9/041), never a wrong record handed back.
#pragma once

#include <pthread.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>

#include "base/file_identity.h"
#include "sqlitekit/statement.h"
#include "internal.h"
#include "idxstream.h"
#include "idxtables.h"
#include "openfile.h"

namespace zv::fileprogs::indexed {

constexpr std::size_t kSlotHead = 4;

// An index batch commits after this many records or once it is this old (checked at the file's next operation).
// A batch of random keys rewrites most pages of a large index at its commit, so the fewer batches the less
// is written; the age bounds how late other processes see the records.
constexpr std::uint32_t kBatchRecords = 262144;
constexpr std::chrono::milliseconds kBatchMillis{1000};
// A batch also commits once its change log holds this many bytes, so that the log stays small on a small disk.
constexpr std::uint64_t kLogBytes = 8 << 20;
constexpr int kBusyTries = 2000;  // waits of a millisecond for the index lock
// The function a stream of (key, addr) rows calls for each row it visits (KeyStream::take_row).
constexpr const char* kStreamRow = "zv_stream_row";
// The function a delete's statement calls for the prime key's row it is about to remove (take_prime_row).
constexpr const char* kTakePrime = "zv_take_prime";
constexpr int kStableTries = 2000;
// step_once's answer for a row another open removed meanwhile: not a file status (no status starts with 'R').
constexpr fcd::Status kRowGone{'R', 'G'};        // copies of a slot that is changing before its redo image is taken
// The index's layout, in meta 'layout' (absent: 1). Layout 1 had an index on addr in every key table and the
// prime key's table keyed on (key, seq); layout 2 has neither and 16 KiB pages. This code reads and writes both.
constexpr std::int64_t kLayout = 2;
// The write-ahead log is checkpointed once it holds this many bytes, whatever the index's page size, and cut
// back to it after a checkpoint: a log that grew to tens of MiB between checkpoints is what fills a small disk.
constexpr int kCheckpointBytes = 1 << 20;

class IndexedFile;

// One open in the process-wide list of opens. Its lock is held through each of the open's operations, so another
// open of the same file that needs the index lock takes it when free and commits the open's batch: two opens in
// one process never wait for each other's batch.
//
// A forked child inherits the list with its parent's opens in it: they are the parent's (their index
// transaction, their locks, which fcntl does not hand down), so the child never commits or ticks them (all and
// others list only the opens of the calling process); it lets go of them (IndexedFile::let_go) when it closes
// one or opens the same file itself.
struct OpenRef {
    std::recursive_mutex lock;
    IndexedFile* file = nullptr;      // null once the open has closed
    std::atomic<bool> shared{false};  // the file has had another open in this process while this one was open
    pid_t pid = ::getpid();           // the process that made the open
};

class Opens {
public:
    static Opens& get() {
        static Opens* o = new Opens;  // never destroyed: files may be closed from exit procedures
        return *o;
    }
    void add(const std::string& path, std::shared_ptr<OpenRef> ref) {
        std::lock_guard g(lock_);
        auto& v = opens_[path];
        v.push_back(std::move(ref));
        if (v.size() > 1)
            for (const auto& r : v) r->shared = true;
    }
    void remove(const std::string& path, const OpenRef* ref) {
        std::lock_guard g(lock_);
        auto it = opens_.find(path);
        if (it == opens_.end()) return;
        auto& v = it->second;
        v.erase(std::remove_if(v.begin(), v.end(), [&](const auto& r) { return r.get() == ref; }), v.end());
        if (v.empty()) opens_.erase(it);
    }
    // Every open of every file made by this process.
    std::vector<std::shared_ptr<OpenRef>> all() {
        std::lock_guard g(lock_);
        std::vector<std::shared_ptr<OpenRef>> out;
        const pid_t me = ::getpid();
        for (const auto& [path, v] : opens_)
            for (const auto& r : v)
                if (r->pid == me) out.push_back(r);
        return out;
    }
    // The other opens of `path` made by this process (their refs stay valid after they close).
    std::vector<std::shared_ptr<OpenRef>> others(const std::string& path, const OpenRef* self) {
        std::lock_guard g(lock_);
        std::vector<std::shared_ptr<OpenRef>> out;
        const pid_t me = ::getpid();
        if (auto it = opens_.find(path); it != opens_.end())
            for (const auto& r : it->second)
                if (r.get() != self && r->pid == me) out.push_back(r);
        return out;
    }
    // The opens a forked child inherited from its parent (made by another process).
    std::vector<std::shared_ptr<OpenRef>> inherited() {
        std::lock_guard g(lock_);
        std::vector<std::shared_ptr<OpenRef>> out;
        const pid_t me = ::getpid();
        for (const auto& [path, v] : opens_)
            for (const auto& r : v)
                if (r->pid != me) out.push_back(r);
        return out;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::vector<std::shared_ptr<OpenRef>>> opens_;
};

void start_committer();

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

// Orders a slot's bytes against the stores and loads of its change count (store_in_place, stable_copy). On x86
// stores are not reordered with stores nor loads with loads, so keeping the compiler from moving them suffices
// (and the thread sanitizer, which has no model of fences, accepts it); elsewhere a fence of the processor.
inline void slot_fence() {
#if defined(__x86_64__) || defined(__i386__)
    std::atomic_signal_fence(std::memory_order_seq_cst);
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
}

// A byte of the data file an open holds (shared) while it waits for the index lock another process holds, so
// that the holder hands the lock over soon rather than keep it through batch after batch.
constexpr std::uint64_t kWaitByte = kWriterLockByte + 3;
// How often a writer looks for such a waiter while its batch is open, and how long at most it then stands
// back, before its next batch, for the waiter to take the lock.
constexpr std::chrono::milliseconds kWaiterCheck{20};
constexpr std::chrono::milliseconds kStandBack{200};

// The change log (change_log_name_of the index): the rewrites and deletes of the index batch that has not
// committed, each stored before its call returns (through a shared writable map, grown in allocated steps, as the
// data file's slots are), so that a killed process, or a batch that a full disk refused, loses none of them. Only
// the open holding the index lock writes it. Its head names the file's identity and the index's commit stamp the
// batch began from: its entries count only while the index still has that stamp (a batch that committed carries
// them in the index and in redo). The next batch, in whatever process, takes them up, in their order among the
// records written past the committed end, before it does anything else.
//
// Head (32 bytes): "ZVCL", version (u32, 2), file identity (u64), stamp (u64), the head's checksum (u32,
// FNV-1a over bytes 0-23), zero. Entry, on an 8-byte boundary: checksum (u32, FNV-1a over the stamp, the entry's
// offset and the entry's bytes after the checksum), image length (u32: the slot's length), slot address (u64),
// the end the batch's writes had reached (u64), the slot's new image (first byte 0: deleted). Numbers
// little-endian. Before an entry is stored, the 8 bytes after it are made zero: the entries are always followed
// by a position whose first byte is zero, either those zeros or an entry cut short by a kill (its checksum's
// first byte is stored last). So an entry whose checksum does not match and whose first byte is not zero, or a
// head that does not check, is damage: the log refuses to be taken up (9/041) rather than drop the changes from
// there on. A log of version 1 (no head checksum, no zeros after its entries, so older entries may follow the
// last) ends at the first entry whose checksum does not match.
//
// What the log cannot tell by itself (that it was cut at an entry's boundary, cut to nothing, or removed) the data
// file's header tells: after each entry is stored, the writer records there (kOffLogMark, kOffLogEntries) the
// stamp its batch began from and how many entries the log holds, so that a log found shorter than that, or
// missing, while the index still has that stamp, is damage. A head whose stamp is ahead of the index's belongs to
// a batch the index does not know: the index lost a commit, which is damage too.
class ChangeLog {
public:
    static constexpr std::size_t kHead = 32, kEntryHead = 24;
    struct Entry {
        std::uint64_t addr = 0, end = 0;
        const std::uint8_t* image = nullptr;
    };

    bool is_open() const { return fd_.is_open(); }
    // The bytes its entries take (the head included): a batch commits once they pass a bound.
    std::uint64_t bytes() const { return end_; }
    // The entries of this open's epoch: those take_up found, then those append stored.
    std::uint64_t entries() const { return entries_; }

    // Under the index lock: follows the log file now at `path` (none, or another one since this open last looked:
    // a close removed it), and opens it when there is one.
    void sync(const std::string& path, bool writable) {
        if (fd_.is_open() && !base::same_file(path, fd_.native())) close();
        if (!fd_.is_open() && is_ok(fd_.open(path, writable ? O_RDWR : O_RDONLY))) {
            if (!(writable ? fd_.map_for_writing() : false)) fd_.map_for_reading();
        }
        epoch_ok_ = false;
        end_ = 0;
        entries_ = 0;
    }

    // The entries of the batch that began at (file_id, stamp) and did not commit, in order, each handed to
    // `apply` (which answers a status: the first that is not OK stops the walk and is answered). New entries of
    // this epoch then go after them. A damaged head or entry answers 9/041.
    // `data_stamp` is the data file's commit stamp: a head whose stamp is ahead of the index's and not behind
    // the data file's is a batch that began from a stamp the index never reached and did not commit (the index
    // lost a commit), which is damage.
    template <class Apply>
    fcd::Status take_up(std::uint64_t file_id, std::int64_t stamp, std::int64_t data_stamp, std::size_t image_len,
                        Apply&& apply) {
        if (!fd_.is_open()) return fcd::kOk;
        fd_.refresh_size();
        const std::uint8_t* head = at(0, kHead);
        if (!head || std::all_of(head, head + kHead, [](std::uint8_t b) { return b == 0; }))
            return fcd::kOk;  // made, nothing stored yet
        const std::uint32_t version = base::load_le32(head + 4);
        if (std::memcmp(head, "ZVCL", 4) != 0 || (version != 1 && version != kVersion) ||
            (version == kVersion && base::load_le32(head + 24) != fnv1a(head, 24)))
            return fcd::kCorrupt;
        if (base::load_le64(head + 8) != file_id) return fcd::kOk;  // another file's: the next entry starts it again
        const auto head_stamp = static_cast<std::int64_t>(base::load_le64(head + 16));
        // A batch begun from a stamp the index has not reached: the index lost the commit that made that stamp.
        if (version == kVersion && head_stamp > stamp && head_stamp >= data_stamp) return fcd::kCorrupt;
        if (head_stamp != stamp) return fcd::kOk;  // another batch's log, which committed: the next entry starts it again
        epoch_ok_ = true;
        stamp_ = stamp;
        end_ = kHead;
        const std::size_t n = entry_size(image_len);
        for (;;) {
            const std::uint8_t* e = at(end_, n);
            if (!e || !whole_entry(end_, e, image_len)) {
                // The end of the entries, or damage: an entry cut (by the file's end too) or changed, or whole
                // entries after a first byte damaged to zero. Version 1 cannot tell them apart.
                if (version == kVersion && (e ? e[0] != 0 || next_is_entry(end_ + n, image_len)
                                              : (e = at(end_, 1)) != nullptr && e[0] != 0))
                    return fcd::kCorrupt;
                break;
            }
            const fcd::Status s = apply(Entry{base::load_le64(e + 8), base::load_le64(e + 16), e + kEntryHead});
            if (!is_ok(s)) return s;
            end_ += n;
            ++entries_;
        }
        return fcd::kOk;
    }

    // Stores one entry of the batch that began at (file_id, stamp), creating the log or starting it again for
    // this stamp when needed. A failure (a full disk) stores nothing that counts.
    fcd::Status append(const std::string& path, std::uint64_t file_id, std::int64_t stamp, std::uint64_t addr,
                       std::uint64_t end, const std::vector<std::uint8_t>& image) {
        if (!fd_.is_open()) {
            const fcd::Status s = fd_.open(path, O_RDWR | O_CREAT);
            if (!is_ok(s)) return s;
            fd_.map_for_writing();
            epoch_ok_ = false;
        }
        if (!epoch_ok_ || stamp_ != stamp) {
            std::uint8_t head[kHead] = {'Z', 'V', 'C', 'L'};
            base::store_le32(head + 4, kVersion);
            base::store_le64(head + 8, file_id);
            base::store_le64(head + 16, static_cast<std::uint64_t>(stamp));
            base::store_le32(head + 24, fnv1a(head, 24));
            // The zeros after the head's entries come first: the entries of an earlier stamp, which follow
            // otherwise, must not read as damage.
            const std::uint8_t zeros[8] = {};
            fcd::Status s = fd_.write_record(kHead, zeros, sizeof zeros);
            if (is_ok(s)) s = fd_.write_record(0, head, sizeof head);
            if (!is_ok(s)) return s;
            epoch_ok_ = true;
            stamp_ = stamp;
            end_ = kHead;
            entries_ = 0;
        }
        const std::size_t n = entry_size(image.size());
        entry_.assign(n, 0);
        base::store_le32(entry_.data() + 4, static_cast<std::uint32_t>(image.size()));
        base::store_le64(entry_.data() + 8, addr);
        base::store_le64(entry_.data() + 16, end);
        std::memcpy(entry_.data() + kEntryHead, image.data(), image.size());
        base::store_le32(entry_.data(), checksum(end_, entry_.data(), image.size()));
        const std::uint8_t zeros[8] = {};
        fcd::Status s = fd_.write_record(end_ + n, zeros, sizeof zeros);  // what follows the entry, first
        if (is_ok(s)) s = fd_.write_record(end_, entry_.data(), n);
        if (!is_ok(s)) {
            // A write cut short (a full disk, without room reserved) may have stored the entry's first bytes:
            // its first byte goes back to zero, so that the part stored reads as the log's end, not as damage.
            fd_.write_at(end_, zeros, 1);
            return s;
        }
        end_ += n;
        ++entries_;
        return fcd::kOk;
    }

    void close() {
        fd_.close();
        epoch_ok_ = false;
        end_ = 0;
        entries_ = 0;
    }

private:
    static constexpr std::uint32_t kVersion = 2;
    static std::size_t entry_size(std::size_t image_len) { return (kEntryHead + image_len + 7) / 8 * 8; }

    // Whether the entry at off (its n bytes at e) is whole: its length is the slot's and its checksum matches.
    bool whole_entry(std::uint64_t off, const std::uint8_t* e, std::size_t image_len) const {
        return base::load_le32(e + 4) == image_len && base::load_le32(e) == checksum(off, e, image_len);
    }
    // Whether a whole entry lies at off: after a first byte damaged to zero, the entries go on.
    bool next_is_entry(std::uint64_t off, std::size_t image_len) {
        const std::uint8_t* e = at(off, entry_size(image_len));
        return e && whole_entry(off, e, image_len);
    }

    std::uint32_t checksum(std::uint64_t off, const std::uint8_t* e, std::size_t image_len) const {
        std::uint8_t pre[16];
        base::store_le64(pre, static_cast<std::uint64_t>(stamp_));
        base::store_le64(pre + 8, off);
        return fnv1a(e + 4, kEntryHead - 4 + image_len, fnv1a(pre, sizeof pre));
    }

    // n bytes of the log at off, from the map or read into a buffer; nullptr past its end.
    const std::uint8_t* at(std::uint64_t off, std::size_t n) {
        if (off + n > fd_.size()) return nullptr;
        if (fd_.mapped()) return fd_.mapped() + off;
        buf_.resize(n);
        return fd_.read_direct(off, n, buf_.data()) ? buf_.data() : nullptr;
    }

    DataFd fd_;
    bool epoch_ok_ = false;  // the head on disk is this open's epoch (stamp_), and end_ follows its last entry
    std::int64_t stamp_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t entries_ = 0;
    std::vector<std::uint8_t> entry_, buf_;
};

// The new images of the slots a batch changed (rewrites and deletes), by slot address. One buffer holds them
// all, image after image, and a table with open addressing finds them: after the first batch has grown them,
// a change allocates nothing, and a look-up touches the table and the image alone.
class PendingImages {
public:
    void set_image_size(std::size_t n) { size_ = n; }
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

// What one open found to put right, apart from the batch: an index that does not match the data file, and
// slots past the committed end that are not a writer's tail (idxbatch.cpp's index_tail, idxkeys.cpp's
// rebuild); and, for an input open, which writes no slot, the images of committed changes that redo holds
// and no writer has put in place yet (replay_redo, renew_unwritten), read while the index's stamp stays.
struct Recovery {
    bool rebuild_needed = false;  // the index does not match the data file: an open that may write makes it again
    bool tail_mismatch = false;   // the slots past the committed end are not a writer's tail
    std::map<std::uint64_t, std::vector<std::uint8_t>> unwritten;  // an input open's view of redo, by slot
    std::int64_t unwritten_stamp = 0;  // the index's commit stamp when `unwritten` was read
};

// The index batch of one open: the write transaction it holds on the index (at most one per open) and what it
// gathered since it began. The open begins and commits it (idxbatch.cpp); this is the batch's own state: open
// or not, how many records and changes it holds, when it began, the changed slots' new images, and the open's
// place in the queue for the index lock.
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
};

// One open of an indexed file. Its operations are defined by concern: opening, closing and the changes of
// records in idxfile.cpp, the batch and its commit in idxbatch.cpp, the change log and redo in idxlog.cpp, the
// index (made, opened, rebuilt) in idxkeys.cpp, reads and cursors in idxcursor.cpp. The parts with state of
// their own are apart: the key tables (KeyTables, idxtables.h), the stream of a read in key order and the
// page toucher (KeyStream, PageToucher, idxstream.h), the change log (ChangeLog) and the batch's changed
// slots (PendingImages).
class IndexedFile final : public OpenFile {
public:
    IndexedFile(std::string path, FileShape shape) : OpenFile(std::move(path), std::move(shape)) {
        slot_ = kSlotHead + shape_.max_length;
        batch_.pending.set_image_size(slot_);
        index_path_ = index_name_of(path_);
        log_path_ = change_log_name_of(index_path_);
    }

    ~IndexedFile() override { close(); }

    // In a forked child, for an open it inherited: lets go of the parent's open without touching what the
    // parent owns. Its index transaction is neither committed nor checkpointed, nothing of the index's
    // companions is removed, and what SQLite's rollback writes to the shared wal-index goes to a private copy;
    // so the parent's batch goes on as if the child never was, and the child's own opens of the file take their
    // locks for real (while the inherited connection is there, SQLite counts its locks, which the child does not
    // hold, as the process's). Every later operation on it answers "file not open".
    void let_go();
    bool released() const override { return let_go_; }

    fcd::Status open(bool create) override;
    fcd::Status close() override;
    fcd::Status read_next(Call& c) override;
    fcd::Status read_previous(Call& c) override;
    fcd::Status read_at(Call& c) override;
    fcd::Status read_random(Call& c) override;
    fcd::Status start(Call& c, fcd::Op op) override;
    fcd::Status write(Call& c) override;
    fcd::Status rewrite(Call& c) override;
    fcd::Status erase(Call& c) override;
    fcd::Status get_percent(Call& c) override;
    fcd::Status start_at_percent(Call& c) override;

protected:
    bool position_near(std::uint64_t, Call&) override { return false; }

private:
    using Clock = std::chrono::steady_clock;
    fcd::Status begin_batch();
    fcd::Status take_up_log();
    bool log_pending();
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
    bool read_log_mark(LogMark& out);
    fcd::Status mark_log();
    void drop_spent_log();
    fcd::Status clear_redo();
    void empty_redo();
    bool slot_holds(std::uint64_t addr, const std::vector<std::uint8_t>& image);
    fcd::Status stage_change(std::uint64_t addr, const std::vector<std::uint8_t>& slot);
    fcd::Status commit_if_due();
    // The record at addr moved from the rows of `old_keys` to those of `keys` (KeyTables::move) inside the
    // batch, under the batch's next seq; `prime_gone`: a delete whose take_prime removed the prime key's row.
    int move_keys(std::uint64_t addr, const std::vector<std::vector<std::uint8_t>>& old_keys,
                  const std::vector<std::vector<std::uint8_t>>* keys, bool prime_gone = false) {
        const int rc = tables_.move(addr, old_keys, keys, prime_gone ? taken_seq_ : -1, next_seq_);
        if (keys && rc == SQLITE_DONE) ++next_seq_;
        return rc;
    }
    fcd::Status catch_up();
    void follow_index();
    void let_go_inherited();
    void prefault(std::uint64_t from);
    void commit_other_opens();
    static int on_busy(void* self, int calls);
    // Whether this open writes to the data file: it may write, or it brings the index up to date (catch_up)
    // through a descriptor of its own.
    bool may_write() const { return shape_.open_mode != 0 || writer_fd_ != &fd_; }
    // Takes the index lock for a transaction of its own when no other connection holds it, without waiting.
    int try_begin();

    // Whether an open in another process waits for the index lock (holds the wait byte).
    bool waiter_elsewhere() { return !batch_.waiting && fd_.byte_locked_elsewhere(kWaitByte); }

public:
    void idle_tick();

private:

    fcd::Status commit_batch();
    void rollback_batch();
    fcd::Status fail_batch(int rc);
    fcd::Status settle_tail(bool cut);
    fcd::Status commit_if_old();
    bool batch_due();
    fcd::Status index_tail(std::uint64_t limit = UINT64_MAX);
    const std::uint8_t* tail_slot(std::uint64_t addr);
    bool fresh_record(const std::uint8_t* slot) const;
    bool zero_slot(const std::uint8_t* slot) const;
    fcd::Status rebuild();
    fcd::Status read_stamp();
    fcd::Status exec(const char* sql);

    fcd::Status open_db(int flags, bool immutable = false);
    fcd::Status set_checkpoint();
    fcd::Status create_index();
    fcd::Status open_index();
    fcd::Status replay_redo(bool write);
    fcd::Status prepare_all();
    bool prepare_writes();
    fcd::Status read_meta(std::int64_t& end, std::int64_t& seq);
    int write_meta(std::int64_t end, std::int64_t seq, std::int64_t stamp);
    fcd::Status commit_with_redo(std::uint64_t addr, const std::vector<std::uint8_t>& slot);
    bool key_from_area(Call& c, std::size_t k, std::vector<std::uint8_t>& value) const;
    fcd::Status record_from_area(Call& c, std::vector<std::uint8_t>& rec) const;
    void fill_slot(const std::vector<std::uint8_t>& rec, std::vector<std::uint8_t>& slot) const;
    fcd::Status load(std::uint64_t addr, std::vector<std::uint8_t>& rec);
    fcd::Status view(std::uint64_t addr, const std::uint8_t*& data, std::size_t& len);
    void renew_unwritten();
    const std::uint8_t* stable_copy(const std::uint8_t* m);
    bool redo_image(std::uint64_t addr, std::vector<std::uint8_t>& out);
    fcd::Status store_in_place(std::uint64_t addr, const std::uint8_t* image, std::size_t n);
    fcd::Status store_in_place(std::uint64_t addr, const std::vector<std::uint8_t>& image) {
        return store_in_place(addr, image.data(), image.size());
    }
    void follow_committed_end();
    fcd::Status absent(std::size_t k, const std::vector<std::uint8_t>& value);
    fcd::Status locate(Call& c, const std::vector<std::uint8_t>& prime, std::uint64_t& addr,
                       std::vector<std::uint8_t>& old);
    fcd::Status take_prime(const std::vector<std::uint8_t>& prime, std::uint64_t& addr,
                           std::vector<std::uint8_t>& old, bool& taken);
    static void take_prime_row(sqlite3_context* ctx, int argc, sqlite3_value** args);
    fcd::Status deliver(Call& c, std::uint64_t addr, const std::uint8_t* rec, std::size_t len);
    void set_position(std::size_t k, std::vector<std::uint8_t> value, std::int64_t seq, bool inclusive);
    void end_stream() { stream_.end(); }
    void populate_map();
    fcd::Status step_cursor(Call& c, bool forward);
    fcd::Status step_once(Call& c, bool forward);
    fcd::Status resolve_row(std::size_t k, const std::vector<std::uint8_t>& value, std::uint64_t addr,
                            const std::uint8_t*& rec, std::size_t& len);

    std::string index_path_, log_path_;
    dev_t index_dev_ = 0;  // the index file's identity as this open found it (0, 0: unknown)
    ino_t index_ino_ = 0;
    std::uint64_t slot_ = 0;
    std::uint64_t data_end_ = 0;
    sqlite3* db_ = nullptr;
    KeyTables tables_{shape_.keys};  // the key tables' statements, on db_
    Stmt meta_get_, meta_set_, redo_put_, redo_clear_, redo_get_, redo_any_;
    Stmt take_prime_;  // a delete's removal of its prime key's row, when the record checks (take_prime)
    std::int64_t taken_seq_ = -1;  // the seq of the prime key's row the last take_prime removed
    // What take_prime's statement hands its row function: the key, where the record goes, and what it found.
    struct Take {
        enum State { NoRow, Taken, Kept } state = NoRow;
        const std::vector<std::uint8_t>* prime = nullptr;
        std::vector<std::uint8_t>* old = nullptr;
        std::uint64_t addr = 0;
        std::int64_t seq = -1;
    } take_;
    std::vector<std::uint8_t> view_buf_, place_buf_, redo_buf_;
    Position pos_;
    KeyStream stream_;       // the rows a read in key order streams, stepped ahead of the reads
    bool populated_ = false;  // a long read has asked for the data file's page table to be filled
    PageToucher toucher_;     // a long read's toucher of the data file's pages (populate_map)
    Batch batch_;  // the index batch, its state apart from the file's
    Recovery recovery_;  // what the open found to put right, and an input open's view of redo
    ChangeLog log_;
    DataFd* writer_fd_ = &fd_;  // where a commit stores its stamp and takes the update lock
    std::int64_t next_seq_ = 0;
    std::uint64_t committed_end_ = 0;  // data_end as the index last committed it
    bool unique_prime_ = false;        // the prime key's table refuses a key twice (layout 2)
    bool has_stamp_ = false;           // the index records a commit stamp (and the data file's header carries it)
    std::int64_t stamp_ = 0;           // the index's commit stamp as this open's batch found it
    bool opened_ = false;              // open() succeeded (close() then commits and tidies up)
    bool let_go_ = false;              // an inherited open this child let go of (let_go)
    std::shared_ptr<OpenRef> ref_ = std::make_shared<OpenRef>();  // this open in Opens (file set while open)
    std::vector<std::uint8_t> slot_buf_;
    // A write's or rewrite's record, keys and slot, and the record a rewrite or delete replaces with its keys,
    // their memory reused from call to call.
    std::vector<std::uint8_t> write_rec_, write_slot_, old_rec_, deleted_slot_;
    std::vector<std::vector<std::uint8_t>> write_keys_, old_keys_;
};

}  // namespace zv::fileprogs::indexed
