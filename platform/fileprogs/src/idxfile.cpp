// Indexed files: a data file (the header with the key definition block, then one slot per record) and an index
// file in SQLite (its name from index_name_of) with one table per key.
//
// Slot: 01 00 len(BE16), then the maximum record length of bytes; the first byte is 0 once the record is
// deleted. Key table kN: (key BLOB, seq INTEGER, addr INTEGER), primary key (key, seq), so keys compare
// bytewise and duplicates come back in the order written (seq grows with every write); the prime key's table
// k0 has primary key (key) alone, so that its insert refuses a duplicate (kLayout; indexes of the first
// layout are read and written as they are). A row is found from its record by that record's key and addr. A
// sparse key whose bytes all equal its sparse character gets no row. Every value is bound as a parameter;
// table names are built from key numbers only.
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
#include <pthread.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "base/file_identity.h"
#include "internal.h"
#include "openfile.h"

namespace zv::fileprogs {
namespace {

fcd::Status sql_status(int rc) {
    switch (rc & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return fcd::kLocked;
        case SQLITE_FULL:
        case SQLITE_IOERR: return fcd::kDiskFull;
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_CANTOPEN: return fcd::kAccessDenied;
        default: return fcd::kCorrupt;
    }
}

// A prepared statement owned by the file; reset after each use.
class Stmt {
public:
    Stmt() = default;
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;

    int prepare(sqlite3* db, const std::string& sql) {
        sqlite3_finalize(s_);
        s_ = nullptr;
        return sqlite3_prepare_v3(db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s_, nullptr);
    }
    sqlite3_stmt* get() const { return s_; }
    void finalize() {
        sqlite3_finalize(s_);
        s_ = nullptr;
    }
    void reset() {
        if (s_) {
            sqlite3_reset(s_);
            sqlite3_clear_bindings(s_);
        }
    }
    // Binds a copy of `b`; with `copy` false, `b` itself, which must then stay unchanged until the reset.
    void bind_blob(int i, const std::vector<std::uint8_t>& b, bool copy = true) {
        sqlite3_bind_blob(s_, i, b.empty() ? "" : static_cast<const void*>(b.data()), static_cast<int>(b.size()),
                          copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    }
    void bind_int(int i, std::int64_t v) { sqlite3_bind_int64(s_, i, v); }
    int step() { return sqlite3_step(s_); }
    std::int64_t column_int(int i) const { return sqlite3_column_int64(s_, i); }
    std::vector<std::uint8_t> column_blob(int i) const {
        std::vector<std::uint8_t> v;
        column_blob_into(i, v);
        return v;
    }
    // The same into `out`, whose memory is reused.
    void column_blob_into(int i, std::vector<std::uint8_t>& out) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s_, i));
        out.assign(p, p + sqlite3_column_bytes(s_, i));
    }

private:
    sqlite3_stmt* s_ = nullptr;
};

struct KeyStatements {
    Stmt insert, remove, find_equal, exists, seq_of, count, rank, nth;
    Stmt first, last, after, from, before;  // cursor queries
    Stmt ge, gt, lt, le;                    // starts
};

struct Position {
    enum State { BeforeFirst, AfterLast, At } state = BeforeFirst;
    std::size_t key = 0;
    std::vector<std::uint8_t> value;
    std::int64_t seq = 0;
    bool inclusive = false;  // the next read in either direction returns this record itself
};

constexpr std::size_t kSlotHead = 4;

// An index batch commits after this many records or once it is this old (checked at the file's next operation).
// A batch of random keys rewrites most pages of a large index at its commit, so the fewer batches the less
// is written; the age bounds how late other processes see the records.
constexpr std::uint32_t kBatchRecords = 262144;
constexpr std::chrono::milliseconds kBatchMillis{1000};
// A batch also commits once its change log holds this many bytes, so that the log stays small on a small disk.
constexpr std::uint64_t kLogBytes = 8 << 20;
constexpr int kBusyTries = 2000;  // waits of a millisecond for the index lock
constexpr std::size_t kReadAhead = 16;  // rows a read in key order steps ahead, to fetch their slots early
constexpr std::size_t kLongStream = 256;  // reads in key order in a row that make a long read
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
struct OpenRef {
    std::recursive_mutex lock;
    IndexedFile* file = nullptr;      // null once the open has closed
    std::atomic<bool> shared{false};  // the file has had another open in this process while this one was open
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
    // Every open of every file.
    std::vector<std::shared_ptr<OpenRef>> all() {
        std::lock_guard g(lock_);
        std::vector<std::shared_ptr<OpenRef>> out;
        for (const auto& [path, v] : opens_) out.insert(out.end(), v.begin(), v.end());
        return out;
    }
    // The other opens of `path` (their refs stay valid after they close).
    std::vector<std::shared_ptr<OpenRef>> others(const std::string& path, const OpenRef* self) {
        std::lock_guard g(lock_);
        std::vector<std::shared_ptr<OpenRef>> out;
        if (auto it = opens_.find(path); it != opens_.end())
            for (const auto& r : it->second)
                if (r.get() != self) out.push_back(r);
        return out;
    }

private:
    std::mutex lock_;
    std::map<std::string, std::vector<std::shared_ptr<OpenRef>>> opens_;
};

void start_committer();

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
// Head (32 bytes): "ZVCL", version (u32, 1), file identity (u64), stamp (u64), zero. Entry, on an 8-byte
// boundary: checksum (u32, FNV-1a over the stamp, the entry's offset and the entry's bytes after the checksum),
// image length (u32: the slot's length), slot address (u64), the end the batch's writes had reached (u64), the
// slot's new image (first byte 0: deleted). Numbers little-endian. An entry counts when its checksum
// matches: one cut short by a kill (its checksum's first byte is stored last), or left from another stamp, ends
// the log.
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

    // Under the index lock: follows the log file now at `path` (none, or another one since this open last looked:
    // a close removed it), and opens it when there is one.
    void sync(const std::string& path, bool writable) {
        if (fd_.is_open() && !base::same_file(path, fd_.native())) close();
        if (!fd_.is_open() && is_ok(fd_.open(path, writable ? O_RDWR : O_RDONLY))) {
            if (!(writable ? fd_.map_for_writing() : false)) fd_.map_for_reading();
        }
        epoch_ok_ = false;
        end_ = 0;
    }

    // The entries of the batch that began at (file_id, stamp) and did not commit, in order, each handed to
    // `apply` (which answers a status: the first that is not OK stops the walk and is answered). New entries of
    // this epoch then go after them.
    template <class Apply>
    fcd::Status take_up(std::uint64_t file_id, std::int64_t stamp, std::size_t image_len, Apply&& apply) {
        if (!fd_.is_open()) return fcd::kOk;
        fd_.refresh_size();
        const std::uint8_t* head = at(0, kHead);
        if (!head || std::memcmp(head, "ZVCL", 4) != 0 || base::load_le32(head + 4) != 1 ||
            base::load_le64(head + 8) != file_id || static_cast<std::int64_t>(base::load_le64(head + 16)) != stamp)
            return fcd::kOk;  // another batch's log, which committed: the next entry starts it again
        epoch_ok_ = true;
        stamp_ = stamp;
        end_ = kHead;
        for (;;) {
            const std::uint8_t* e = at(end_, kEntryHead);
            if (!e || base::load_le32(e + 4) != image_len) break;
            const std::size_t n = entry_size(image_len);
            e = at(end_, n);
            if (!e || base::load_le32(e) != checksum(end_, e, image_len)) break;
            const fcd::Status s = apply(Entry{base::load_le64(e + 8), base::load_le64(e + 16), e + kEntryHead});
            if (!is_ok(s)) return s;
            end_ += n;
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
            base::store_le32(head + 4, 1);
            base::store_le64(head + 8, file_id);
            base::store_le64(head + 16, static_cast<std::uint64_t>(stamp));
            const fcd::Status s = fd_.write_record(0, head, sizeof head);
            if (!is_ok(s)) return s;
            epoch_ok_ = true;
            stamp_ = stamp;
            end_ = kHead;
        }
        const std::size_t n = entry_size(image.size());
        entry_.assign(n, 0);
        base::store_le32(entry_.data() + 4, static_cast<std::uint32_t>(image.size()));
        base::store_le64(entry_.data() + 8, addr);
        base::store_le64(entry_.data() + 16, end);
        std::memcpy(entry_.data() + kEntryHead, image.data(), image.size());
        base::store_le32(entry_.data(), checksum(end_, entry_.data(), image.size()));
        const fcd::Status s = fd_.write_record(end_, entry_.data(), n);
        if (!is_ok(s)) return s;
        end_ += n;
        return fcd::kOk;
    }

    void close() {
        fd_.close();
        epoch_ok_ = false;
        end_ = 0;
    }

private:
    static std::size_t entry_size(std::size_t image_len) { return (kEntryHead + image_len + 7) / 8 * 8; }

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
    std::vector<std::uint8_t> entry_, buf_;
};

class IndexedFile final : public OpenFile {
public:
    IndexedFile(std::string path, FileShape shape) : OpenFile(std::move(path), std::move(shape)) {
        slot_ = kSlotHead + shape_.max_length;
        index_path_ = index_name_of(path_);
        log_path_ = change_log_name_of(index_path_);
    }

    ~IndexedFile() override { close(); }

    fcd::Status open(bool create) override {
        const std::lock_guard g(ref_->lock);
        const bool fresh = create || shape_.open_mode == 1;
        fcd::Status s = open_data(create, Sharing::Shared);
        if (!is_ok(s)) return s;
        s = fresh ? create_index() : open_index();
        if (!is_ok(s)) {
            close();
            return s;
        }
        s = prepare_all();
        if (shape_.open_mode == 0 || !fd_.map_for_writing()) fd_.map_for_reading();
        if (is_ok(s) && rebuild_needed_) s = rebuild();
        if (is_ok(s) && !fresh && shape_.open_mode == 0) s = catch_up();
        if (is_ok(s) && !fresh && shape_.open_mode != 0 && (fd_.size() > data_end_ || log_pending())) {
            // Records and changes a killed writer left unindexed. While another open holds the index lock the
            // bytes past the committed end are its batch, not a crash's; its commit, or this open's first
            // write, settles them.
            s = settle_tail(true);
            if (s == fcd::kLocked) s = fcd::kOk;
            // Slots past the end that no writer leaves there: the index does not match the data file.
            if (tail_mismatch_) s = rebuild();
        }
        if (!is_ok(s)) {
            close();
            return s;
        }
        share_file();
        ref_->file = this;
        Opens::get().add(index_path_, ref_);
        if (shape_.open_mode != 0) start_committer();
        pos_ = Position{};
        return fcd::kOk;
    }

    fcd::Status close() override {
        const std::lock_guard g(ref_->lock);
        end_stream();
        fcd::Status s = db_ ? commit_batch() : fcd::kOk;
        if (batch_) rollback_batch();
        if (db_ && shape_.open_mode != 0 && (fd_.refresh_size(), fd_.size() > data_end_)) {
            // The room the writes grew the file by: cut off under the index lock, which no other writer holds
            // then (one that does will cut it itself). Records of a batch that could not commit (a full disk)
            // are indexed now; if that fails too, close says so rather than leave them unseen by readers.
            const fcd::Status tail = settle_tail(true);
            if (is_ok(s) && !is_ok(tail) && tail != fcd::kLocked) s = tail;
        }
        if (db_ && shape_.open_mode != 0 && is_ok(s)) drop_spent_log();
        log_.close();
        if (ref_->file) Opens::get().remove(index_path_, ref_.get());
        ref_->file = nullptr;
        stmts_.clear();
        for (Stmt* st : {&meta_get_, &meta_set_, &redo_put_, &redo_clear_, &redo_get_, &redo_any_}) st->finalize();
        if (db_) sqlite3_close_v2(db_);
        db_ = nullptr;
        fd_.close();
        return s;
    }

    fcd::Status read_next(Call& c) override {
        const std::lock_guard g(ref_->lock);
        return step_cursor(c, true);
    }
    fcd::Status read_previous(Call& c) override {
        const std::lock_guard g(ref_->lock);
        return step_cursor(c, false);
    }

    fcd::Status read_at(Call& c) override {
        const std::lock_guard g(ref_->lock);
        if (!readable()) return fcd::kNotOpenForRead;
        if (fcd::Status s = commit_if_old(); !is_ok(s)) return s;
        const std::uint64_t addr = c.record_address();
        if (addr >= data_end_) return fcd::kEndOfFile;
        if (addr < shape_.data_start || (addr - shape_.data_start) % slot_ != 0) return fcd::kNotFound;
        std::size_t k = c.key_of_ref();
        if (k >= shape_.keys.size()) return fcd::kMismatch;
        std::vector<std::uint8_t> rec;
        fcd::Status s = load(addr, rec);
        if (!is_ok(s)) return s;
        std::vector<std::vector<std::uint8_t>> keys;
        if (!keys_of(rec, keys)) return fcd::kNotFound;
        for (std::size_t key : {k, std::size_t{0}}) {
            std::int64_t seq = 0;
            if (sparse(key, keys[key]) || !seq_of(key, keys[key], addr, seq)) continue;
            set_position(key, std::move(keys[key]), seq, false);
            return deliver(c, addr, rec.data(), rec.size());
        }
        return fcd::kNotFound;  // a slot no key refers to is not a record
    }

    fcd::Status read_random(Call& c) override {
        const std::lock_guard g(ref_->lock);
        if (!readable()) return fcd::kNotOpenForRead;
        if (fcd::Status s = commit_if_old(); !is_ok(s)) return s;
        const std::size_t k = c.key_of_ref();
        if (k >= shape_.keys.size()) return fcd::kMismatch;
        std::vector<std::uint8_t> value;
        if (!key_from_area(c, k, value)) return fcd::kBadReference;
        Stmt& q = stmts_[k].find_equal;
        q.bind_blob(1, value);
        const int rc = q.step();
        if (rc != SQLITE_ROW) {
            q.reset();
            return rc == SQLITE_DONE ? absent(k, value) : sql_status(rc);
        }
        const std::int64_t seq = q.column_int(0);
        const std::uint64_t addr = static_cast<std::uint64_t>(q.column_int(1));
        q.reset();
        const std::uint8_t* rec = nullptr;
        std::size_t len = 0;
        const fcd::Status s = resolve_row(k, value, addr, rec, len);
        if (!is_ok(s)) return s;
        set_position(k, std::move(value), seq, false);
        return deliver(c, addr, rec, len);
    }

    fcd::Status start(Call& c, fcd::Op op) override {
        const std::lock_guard g(ref_->lock);
        if (!readable()) return fcd::kNotOpenForRead;
        if (fcd::Status s = commit_if_old(); !is_ok(s)) return s;
        const std::size_t k = c.key_of_ref();
        if (k >= shape_.keys.size()) return fcd::kMismatch;
        std::vector<std::uint8_t> value;
        if (!key_from_area(c, k, value)) return fcd::kBadReference;
        const std::size_t full = value.size();
        std::size_t n = c.be16(fcd::kEffKeyLen);
        if (n == 0 || n > full) n = full;
        value.resize(n);
        std::vector<std::uint8_t> high = value;  // the prefix followed by the highest bytes
        high.resize(full, 0xFF);
        KeyStatements& ks = stmts_[k];
        Stmt* q = nullptr;
        const std::vector<std::uint8_t>* bound = &value;
        switch (op) {
            case fcd::Op::StartEqual:
            case fcd::Op::StartNotLess: q = &ks.ge; break;
            case fcd::Op::StartGreater: q = &ks.gt; bound = &high; break;
            case fcd::Op::StartLess: q = &ks.lt; break;
            case fcd::Op::StartNotGreater: q = &ks.le; bound = &high; break;
            default: return fcd::kBadOperation;
        }
        end_stream();
        q->bind_blob(1, *bound);
        const int rc = q->step();
        if (rc != SQLITE_ROW) {
            q->reset();
            return rc == SQLITE_DONE ? fcd::kNotFound : sql_status(rc);
        }
        std::vector<std::uint8_t> found = q->column_blob(0);
        const std::int64_t seq = q->column_int(1);
        q->reset();
        if (op == fcd::Op::StartEqual && (found.size() < n || !std::equal(value.begin(), value.end(), found.begin())))
            return fcd::kNotFound;
        set_position(k, std::move(found), seq, true);
        return fcd::kOk;
    }

    fcd::Status write(Call& c) override {
        const std::lock_guard g(ref_->lock);
        if (shape_.open_mode == 0) return fcd::kNotOpenForWrite;
        std::vector<std::uint8_t>& rec = write_rec_;
        fcd::Status s = record_from_area(c, rec);
        if (!is_ok(s)) return s;
        std::vector<std::vector<std::uint8_t>>& keys = write_keys_;
        if (!keys_of(rec, keys)) return fcd::kBadLength;
        end_stream();
        s = commit_if_due();
        if (!is_ok(s)) return s;
        s = begin_batch();
        if (!is_ok(s)) return s;
        const std::uint64_t addr = data_end_;
        if (unique_prime_) {
            // The prime key's table refuses a key it holds: the insert is the duplicate check.
            const int rc = insert_key(0, keys[0], next_seq_, addr);
            if (rc == SQLITE_CONSTRAINT) {
                c.set_be16(fcd::kKeyOfRef, 0);
                return fcd::kDuplicateKey;
            }
            if (rc != SQLITE_DONE) return fail_batch(rc);
        }
        // Until the slot is written, a refused write takes the prime key's row out again (or, should that fail,
        // drops the batch, whose earlier records the next batch indexes again).
        auto refuse = [&](fcd::Status status) {
            if (unique_prime_ && remove_key(0, keys[0], addr) != SQLITE_DONE) fail_batch(SQLITE_IOERR);
            return status;
        };
        bool duplicate = false;
        for (std::size_t k = unique_prime_ ? 1 : 0; k < keys.size(); ++k) {
            if (sparse(k, keys[k])) continue;
            if (exists(k, keys[k])) {
                if (k == 0 || !shape_.keys[k].allows_duplicates()) {
                    c.set_be16(fcd::kKeyOfRef, static_cast<std::uint16_t>(k));
                    return refuse(fcd::kDuplicateKey);
                }
                duplicate = true;
            }
        }
        std::vector<std::uint8_t>& slot = write_slot_;
        fill_slot(rec, slot);
        const std::uint64_t room = fd_.size();
        s = fd_.write_record(addr, slot.data(), slot.size());
        if (is_ok(s) && fd_.size() > room) prefault(room);
        if (!is_ok(s)) {
            fd_.truncate(addr);
            return refuse(s);
        }
        for (std::size_t k = unique_prime_ ? 1 : 0; k < keys.size(); ++k) {
            if (sparse(k, keys[k])) continue;
            const int rc = insert_key(k, keys[k], next_seq_, addr);
            if (rc != SQLITE_DONE) {
                // The batch now holds part of this record's keys: drop the record and the batch, then index
                // the batch's earlier records again from the data file.
                fd_.truncate(addr);
                return fail_batch(rc);
            }
        }
        data_end_ = addr + slot_;
        ++next_seq_;
        ++batch_records_;
        c.set_record_address(addr);
        return duplicate ? fcd::kOkDuplicate : fcd::kOk;
    }

    fcd::Status rewrite(Call& c) override {
        const std::lock_guard g(ref_->lock);
        if (!can_update()) return fcd::kNotOpenForUpdate;
        std::vector<std::uint8_t> rec;
        fcd::Status s = record_from_area(c, rec);
        if (!is_ok(s)) return s;
        std::vector<std::vector<std::uint8_t>> keys;
        if (!keys_of(rec, keys)) return fcd::kBadLength;
        std::uint64_t addr = 0;
        std::vector<std::uint8_t> old;
        s = locate(c, keys[0], addr, old);
        if (!is_ok(s)) return s;
        std::vector<std::vector<std::uint8_t>> old_keys;
        keys_of(old, old_keys);
        if (old_keys[0] != keys[0]) return fcd::kSequenceError;
        end_stream();
        s = commit_if_due();
        if (is_ok(s)) s = begin_batch();
        if (!is_ok(s)) return s;
        if (has_stamp_ && redo_clean_ && keys == old_keys && addr + slot_ <= committed_end_ && !pending_.count(addr)) {
            // No key changes and the slot is committed, with no change of this batch waiting: the record is
            // written in place at once (whole to any reader, under its change count), the index untouched. Inside
            // the batch no other writer stores a slot, and the batch began with redo empty, so no older image
            // can be written over this one later (clear_redo, empty_redo). The image goes to the change log
            // first: a process killed while it writes the slot leaves it half written (its count odd), and the
            // next batch writes it whole from there.
            std::vector<std::uint8_t> slot = slot_bytes(rec);
            s = log_.append(log_path_, shape_.file_id, stamp_, addr, data_end_, slot);
            if (is_ok(s)) s = store_in_place(addr, slot);
            if (is_ok(s)) c.set_record_address(addr);
            return s;
        }
        bool duplicate = false;
        for (std::size_t k = 1; k < keys.size(); ++k) {
            if (keys[k] == old_keys[k] || sparse(k, keys[k])) continue;
            if (exists(k, keys[k])) {
                if (!shape_.keys[k].allows_duplicates()) {
                    c.set_be16(fcd::kKeyOfRef, static_cast<std::uint16_t>(k));
                    return fcd::kDuplicateKey;
                }
                duplicate = true;
            }
        }
        if (const int rc = move_keys(addr, old_keys, &keys); rc != SQLITE_DONE) return fail_batch(rc);
        s = stage_change(addr, slot_bytes(rec));
        if (!is_ok(s)) return s;
        c.set_record_address(addr);
        return duplicate ? fcd::kOkDuplicate : fcd::kOk;
    }

    fcd::Status erase(Call& c) override {
        const std::lock_guard g(ref_->lock);
        if (!can_update()) return fcd::kNotOpenForUpdate;
        std::vector<std::uint8_t> prime;
        if (!c.by_address() && !key_from_area(c, 0, prime)) return fcd::kBadReference;
        std::uint64_t addr = 0;
        std::vector<std::uint8_t> old;
        fcd::Status s = locate(c, prime, addr, old);
        if (!is_ok(s)) return s;
        std::vector<std::vector<std::uint8_t>> old_keys;
        keys_of(old, old_keys);
        end_stream();
        s = commit_if_due();
        if (is_ok(s)) s = begin_batch();
        if (!is_ok(s)) return s;
        if (const int rc = move_keys(addr, old_keys, nullptr); rc != SQLITE_DONE) return fail_batch(rc);
        s = stage_change(addr, std::vector<std::uint8_t>(slot_, 0));
        if (is_ok(s)) c.set_record_address(addr);
        return s;
    }

    fcd::Status get_percent(Call& c) override {
        const std::lock_guard g(ref_->lock);
        const std::size_t k = c.key_of_ref() < shape_.keys.size() ? c.key_of_ref() : 0;
        KeyStatements& ks = stmts_[k];
        std::vector<std::uint8_t> rec;
        std::vector<std::vector<std::uint8_t>> keys;
        std::int64_t seq = 0;
        if (!is_ok(load(c.record_address(), rec)) || !keys_of(rec, keys) || sparse(k, keys[k]) ||
            !seq_of(k, keys[k], c.record_address(), seq))
            return fcd::kNotFound;
        const std::vector<std::uint8_t>& key = keys[k];
        const std::int64_t total = count(k);
        ks.rank.bind_blob(1, key);
        ks.rank.bind_int(2, seq);
        const std::int64_t before = ks.rank.step() == SQLITE_ROW ? ks.rank.column_int(0) : 0;
        ks.rank.reset();
        c.set_byte(fcd::kPercent, static_cast<std::uint8_t>(total > 0 ? before * 100 / total : 0));
        return fcd::kOk;
    }

    fcd::Status start_at_percent(Call& c) override {
        const std::lock_guard g(ref_->lock);
        const std::size_t k = c.key_of_ref() < shape_.keys.size() ? c.key_of_ref() : 0;
        const std::int64_t total = count(k);
        if (total <= 0) return fcd::kNotFound;
        const std::int64_t pct = std::min<int>(c.byte(fcd::kPercent), 100);
        const std::int64_t index = std::min(total - 1, pct * total / 100);
        end_stream();
        Stmt& q = stmts_[k].nth;
        q.bind_int(1, index);
        if (q.step() != SQLITE_ROW) {
            q.reset();
            return fcd::kNotFound;
        }
        std::vector<std::uint8_t> key = q.column_blob(0);
        const std::int64_t seq = q.column_int(1);
        const std::uint64_t addr = static_cast<std::uint64_t>(q.column_int(2));
        q.reset();
        set_position(k, std::move(key), seq, true);
        c.set_record_address(addr);
        return fcd::kOk;
    }

protected:
    bool position_near(std::uint64_t, Call&) override { return false; }

private:
    using Clock = std::chrono::steady_clock;

    // Opens the index batch (a write transaction) unless one is open. The committed end and sequence are read
    // again, as another open may have moved them; whole slots past that end, which no live batch can own while
    // this one holds the lock, are a killed writer's records and are indexed first.
    fcd::Status begin_batch() {
        if (batch_) return fcd::kOk;
        commit_other_opens();
        // A writer in another process waiting for the lock this open just gave up gets it first.
        for (const auto until = Clock::now() + kStandBack; waiter_elsewhere() && Clock::now() < until;) ::usleep(500);
        const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (waiting_) {
            fd_.unlock_byte(kWaitByte);
            waiting_ = false;
        }
        if (rc != SQLITE_OK) return sql_status(rc);
        batch_ = true;
        batch_records_ = 0;
        batch_start_ = last_waiter_check_ = Clock::now();
        std::int64_t end = 0, seq = 0;
        fcd::Status s = read_meta(end, seq);
        if (is_ok(s) && has_stamp_) s = read_stamp();
        if (is_ok(s)) {
            data_end_ = committed_end_ = static_cast<std::uint64_t>(end);
            next_seq_ = seq;
            fd_.refresh_size();
            if (has_stamp_) s = take_up_log();
            if (is_ok(s) && fd_.size() > data_end_) s = index_tail();
            if (is_ok(s) && has_stamp_ && shape_.open_mode != 0) s = clear_redo();
        }
        if (!is_ok(s)) rollback_batch();
        return s;
    }

    // Inside the batch, before anything else: the changes that a batch begun from the index's present stamp
    // stored in the change log and did not commit (a killed process, a commit a full disk refused) are made
    // again, each after the records written before it, so that the keys come out as they did then.
    fcd::Status take_up_log() {
        log_.sync(log_path_, shape_.open_mode != 0);
        return log_.take_up(shape_.file_id, stamp_, slot_, [this](const ChangeLog::Entry& e) {
            if (e.end > data_end_ && fd_.size() > data_end_) {
                if (const fcd::Status s = index_tail(e.end); !is_ok(s)) return s;
            }
            if (e.end != data_end_ && e.end > committed_end_) return fcd::kCorrupt;  // its records are not there
            const std::vector<std::uint8_t> image(e.image, e.image + slot_);
            const bool kept = image[0] == 1;
            std::vector<std::uint8_t> old;
            if (const fcd::Status s = load(e.addr, old); !is_ok(s)) {
                // A slot left half written (a rewrite in place that changed no key, killed in the middle): its
                // keys are the image's.
                if (s != fcd::kCorrupt || !kept) return fcd::kCorrupt;
                old.assign(e.image + kSlotHead, e.image + kSlotHead + std::min<std::size_t>(base::load_be16(e.image + 2), shape_.max_length));
            }
            std::vector<std::vector<std::uint8_t>> old_keys, keys;
            keys_of(old, old_keys);
            if (kept) {
                const std::size_t len = base::load_be16(e.image + 2);
                if (len > shape_.max_length || len < shape_.min_length || len == 0 ||
                    !keys_of(std::vector<std::uint8_t>(e.image + kSlotHead, e.image + kSlotHead + len), keys) ||
                    keys[0] != old_keys[0])
                    return fcd::kCorrupt;
            }
            if (move_keys(e.addr, old_keys, kept ? &keys : nullptr) != SQLITE_DONE) return fcd::kCorrupt;
            pending_[e.addr] = image;
            ++batch_records_;
            return fcd::kOk;
        });
    }

    // Whether the change log holds changes that the index has not committed (looked at by an open).
    bool log_pending() {
        if (!has_stamp_ || ::access(log_path_.c_str(), F_OK) != 0) return false;
        bool any = false;
        ChangeLog probe;
        probe.sync(log_path_, false);
        probe.take_up(shape_.file_id, stamp_, slot_, [&any](const ChangeLog::Entry&) {
            any = true;
            return fcd::kCorrupt;  // one is enough
        });
        return any;
    }

    // At the close of an open that may write, all committed: the change log, once no batch needs it, is
    // removed under the index lock (the next batch that changes a record makes it again).
    void drop_spent_log() {
        if (!has_stamp_ || ::access(log_path_.c_str(), F_OK) != 0) return;
        no_wait_ = true;
        const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        no_wait_ = false;
        if (rc != SQLITE_OK) return;
        if (is_ok(read_stamp()) && !log_pending()) ::unlink(log_path_.c_str());
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // Inside a transaction of an open that may write: the images that committed changes left in redo are in
    // the data file (the update lock waits for a writer still storing its own), written again where a killed
    // writer did not, and redo is emptied with the transaction. redo_clean_ says whether redo was empty already.
    fcd::Status clear_redo() {
        if (!redo_any_.get() && redo_any_.prepare(db_, "SELECT addr, data FROM redo") != SQLITE_OK)
            return fcd::kCorrupt;
        redo_clean_ = redo_any_.step() != SQLITE_ROW;
        redo_any_.reset();
        if (redo_clean_) return fcd::kOk;
        if (!fd_.lock_byte(kUpdateByte, true, true)) return fcd::kDiskFull;
        fcd::Status s = fcd::kOk;
        fd_.refresh_size();
        int rc;
        while (is_ok(s) && (rc = redo_any_.step()) == SQLITE_ROW) {
            const std::uint64_t addr = static_cast<std::uint64_t>(redo_any_.column_int(0));
            redo_any_.column_blob_into(1, redo_buf_);
            if (redo_buf_.size() != slot_ || addr < shape_.data_start || (addr - shape_.data_start) % slot_ != 0 ||
                addr + slot_ > fd_.size())
                s = fcd::kCorrupt;
            else if (!slot_holds(addr, redo_buf_))
                s = store_in_place(addr, redo_buf_);
        }
        redo_any_.reset();
        fd_.unlock_byte(kUpdateByte);
        return is_ok(s) ? exec("DELETE FROM redo") : s;
    }

    // After a commit that left images in redo, once they are in place: redo is emptied in a transaction of its
    // own, so that the next batch begins with no committed image that could later be written over a slot that
    // batch writes in place. When another open has taken the index lock meanwhile, its batch does it.
    void empty_redo() {
        no_wait_ = true;
        const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        no_wait_ = false;
        if (rc != SQLITE_OK) return;
        const fcd::Status s = clear_redo();
        sqlite3_exec(db_, is_ok(s) ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
    }

    // Whether the slot at addr holds `image` (its change count aside).
    bool slot_holds(std::uint64_t addr, const std::vector<std::uint8_t>& image) {
        const std::uint8_t* slot = tail_slot(addr);
        return slot && slot[0] == image[0] && std::memcmp(slot + 2, image.data() + 2, slot_ - 2) == 0;
    }

    // A rewrite's or delete's new slot image, its keys already changed in the batch: stored in the change log
    // before the call returns, then kept with the batch, which writes it in place when it commits. An index
    // without a commit stamp (an older one) has no change log: the change commits at once.
    fcd::Status stage_change(std::uint64_t addr, std::vector<std::uint8_t> slot) {
        if (!has_stamp_) return commit_with_redo(addr, slot);
        const fcd::Status s = log_.append(log_path_, shape_.file_id, stamp_, addr, data_end_, slot);
        if (!is_ok(s)) {
            rollback_batch();  // this change's keys go; the changes before it are in the log
            settle_tail(false);
            return s;
        }
        pending_[addr] = std::move(slot);
        ++batch_records_;
        if (log_.bytes() >= kLogBytes) commit_batch();  // the change is stored: a failed commit leaves it in the log
        return fcd::kOk;
    }

    // Before a change: a batch that is full or old commits first, so that a failed commit (a full disk) refuses
    // the change with nothing of it stored. The batch's records and changes stay in the data file and the change
    // log; the next batch that commits takes them up again.
    fcd::Status commit_if_due() {
        if (batch_ && (batch_records_ >= kBatchRecords || batch_due())) return commit_batch();
        return fcd::kOk;
    }

    // Moves the record at addr from the rows of `old_keys` to those of `keys` (nullptr: a delete, every row goes),
    // inside the batch. A rewrite keeps its prime key's row.
    int move_keys(std::uint64_t addr, const std::vector<std::vector<std::uint8_t>>& old_keys,
                  const std::vector<std::vector<std::uint8_t>>* keys) {
        for (std::size_t k = keys ? 1 : 0; k < old_keys.size(); ++k) {
            if (keys && (*keys)[k] == old_keys[k]) continue;
            int rc = remove_key(k, old_keys[k], addr);
            if (rc == SQLITE_DONE && keys && !sparse(k, (*keys)[k])) rc = insert_key(k, (*keys)[k], next_seq_, addr);
            if (rc != SQLITE_DONE) return rc;
        }
        if (keys) ++next_seq_;
        return SQLITE_DONE;
    }

    // An input open that finds the index behind its data file (records past the committed end, or changes in the
    // change log, that no batch holds: a killed writer's, or a batch a full disk refused) brings it up to date,
    // as the next open that may write would: otherwise it would answer "no record" for acknowledged records. A
    // writer in another process holding the index lock owns what lies past the end (its batch commits within
    // about a second); an index this open cannot write (a full disk, no permission) refuses the open.
    fcd::Status catch_up() {
        const std::uint8_t* next = data_end_ + slot_ <= fd_.size() ? tail_slot(data_end_) : nullptr;
        if (!(next && fresh_record(next)) && !log_pending()) return fcd::kOk;
        // The commit stores its stamp in the data file's header and orders the slots' images under the update
        // lock, which a descriptor open for writing does; the records themselves are not touched.
        DataFd rw;
        if (!prepare_writes() || !is_ok(rw.open(path_, O_RDWR))) return fcd::kAccessDenied;
        writer_fd_ = &rw;
        no_wait_ = true;
        fcd::Status s = begin_batch();
        no_wait_ = false;
        if (is_ok(s) && data_end_ == committed_end_ && pending_.empty()) rollback_batch();  // settled meanwhile
        else if (is_ok(s)) s = commit_batch();
        writer_fd_ = &fd_;
        if (s == fcd::kLocked) return fcd::kOk;
        if (s == fcd::kCorrupt && tail_mismatch_) {
            // Past the end lies what no writer leaves there: not records of this file's writes. This open reads
            // the committed records; an open that may write makes the index again.
            tail_mismatch_ = false;
            return fcd::kOk;
        }
        return s;
    }

    // The file has grown ahead of the writes from `from` on: the pages of that room are mapped writable at once
    // (one call, not a fault at the first store into each page). Where the system cannot, the stores fault.
    void prefault(std::uint64_t from) {
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t start = (from + page - 1) / page * page;
        if (!fd_.mapped() || start >= fd_.size()) return;
        ::madvise(const_cast<std::uint8_t*>(fd_.mapped()) + start, fd_.size() - start, MADV_POPULATE_WRITE);
    }

    // Commits the batches of this file's other opens in this process that are between operations.
    void commit_other_opens() {
        for (const std::shared_ptr<OpenRef>& r : Opens::get().others(index_path_, ref_.get())) {
            std::unique_lock g(r->lock, std::try_to_lock);
            if (g.owns_lock() && r->file) r->file->commit_batch();
        }
    }

    // SQLite's wait for a lock another connection holds: this process's other opens of the file are asked to
    // commit, then a millisecond's sleep, for at most about two seconds (then the locked status).
    static int on_busy(void* self, int calls) {
        auto* file = static_cast<IndexedFile*>(self);
        if (calls >= kBusyTries || file->no_wait_) return 0;
        file->commit_other_opens();
        if (!file->waiting_ && !file->batch_) file->waiting_ = file->fd_.lock_byte(kWaitByte, false, false);
        ::usleep(1000);
        return 1;
    }

    // Whether an open in another process waits for the index lock (holds the wait byte).
    bool waiter_elsewhere() { return !waiting_ && fd_.byte_locked_elsewhere(kWaitByte); }

public:
    // From the committer thread, with the open's lock held and the open between operations: a batch that has
    // grown old, or that another process waits for, is committed (a writer that has gone idle keeps neither
    // its records from readers nor the lock from other writers). A failed commit leaves the batch's records in
    // the data file, where the next batch indexes them again.
    void idle_tick() {
        if (!batch_ || committing_) return;
        if (Clock::now() - batch_start_ >= kBatchMillis || waiter_elsewhere()) commit_batch();
    }

private:

    // Commits the open batch with the new end and sequence.
    fcd::Status commit_batch() {
        if (!batch_ || committing_) return fcd::kOk;  // committing_: asked again from its own wait for a lock
        committing_ = true;
        // The batch's changed slots: their images join redo, and the update lock, taken before the commit and
        // held until they are written, keeps them from landing after newer ones that another process commits.
        int rc = SQLITE_DONE;
        for (const auto& [addr, image] : pending_) {
            redo_put_.bind_int(1, static_cast<std::int64_t>(addr));
            redo_put_.bind_blob(2, image, false);
            rc = redo_put_.step();
            redo_put_.reset();
            if (rc != SQLITE_DONE) break;
        }
        const bool ordered = rc == SQLITE_DONE && !pending_.empty();
        if (ordered && !writer_fd_->lock_byte(kUpdateByte, true, true)) rc = SQLITE_IOERR;
        // The data file's stamp first: should the commit not happen, the stamp is one ahead of the index, which
        // an open accepts; an index that lags more is an earlier copy.
        if (rc == SQLITE_DONE && has_stamp_) {
            std::uint8_t b[8];
            base::store_be64(b, static_cast<std::uint64_t>(stamp_ + 1));
            if (!is_ok(writer_fd_->write_at(kOffCommitStamp, b, sizeof b))) rc = SQLITE_IOERR;
        }
        if (rc == SQLITE_DONE) rc = write_meta(static_cast<std::int64_t>(data_end_), next_seq_, stamp_ + 1);
        if (rc == SQLITE_DONE) rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        committing_ = false;
        if (rc != SQLITE_OK && rc != SQLITE_DONE) {
            if (ordered) writer_fd_->unlock_byte(kUpdateByte);
            rollback_batch();  // the batch's records and changes stay in the data file and the change log,
            return sql_status(rc);  // where the next batch takes them up again
        }
        batch_ = false;
        committed_end_ = data_end_;
        ++stamp_;
        if (ordered) {
            // Committed, with the images in redo: an input open, which writes nothing, reads them from there
            // (a later writer writes them); a writer writes them in place (should that fail, redo keeps them).
            for (auto& [addr, image] : pending_) {
                if (shape_.open_mode == 0) unwritten_[addr] = std::move(image);
                else store_in_place(addr, image);
            }
            writer_fd_->unlock_byte(kUpdateByte);
            pending_.clear();
            if (shape_.open_mode != 0) empty_redo();
        }
        return fcd::kOk;
    }

    void rollback_batch() {
        if (!batch_) return;
        end_stream();
        redo_clean_ = false;
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        batch_ = false;
        data_end_ = committed_end_;
        pending_.clear();
    }

    // A key change failed part way: the batch is dropped and its earlier records indexed again.
    fcd::Status fail_batch(int rc) {
        rollback_batch();
        settle_tail(false);
        return sql_status(rc);
    }

    // Indexes the records past the committed end and commits them; with `cut`, the file is cut back to its
    // records under the index lock (what a writer's room and a slot cut short leave past them).
    fcd::Status settle_tail(bool cut) {
        fcd::Status s = begin_batch();
        if (!is_ok(s)) return s;
        if (cut && !tail_mismatch_) {
            fd_.refresh_size();
            if (fd_.size() > data_end_) s = fd_.truncate(data_end_);
            if (!is_ok(s)) {
                rollback_batch();
                return s;
            }
        }
        return commit_batch();
    }

    // Before a read: commits this open's batch once it has grown old, so that other processes see its
    // records, and the batches of this file's other opens in this process, so that this read sees theirs.
    fcd::Status commit_if_old() {
        if (ref_->shared.load(std::memory_order_relaxed)) commit_other_opens();
        return batch_ && batch_due() ? commit_batch() : fcd::kOk;
    }

    // Whether the open batch should commit now: it is old, or (looked at every kWaiterCheck) a writer in another
    // process waits for the lock.
    bool batch_due() {
        const auto now = Clock::now();
        if (now - batch_start_ >= kBatchMillis) return true;
        if (now - last_waiter_check_ < kWaiterCheck) return false;
        last_waiter_check_ = now;
        return waiter_elsewhere();
    }

    // Inside the batch: the keys of the whole slots from data_end_ on, which a writer stored past the committed
    // end without its batch committing (a killed process, or a commit a full disk refused). It stops at the
    // first slot that is not such a record. From there on the file holds what a writer leaves behind its
    // records: the zero bytes of its room, perhaps after one slot cut short (its first byte, stored last, still
    // zero); the next write stores over them, and a close cuts them off. Anything else there (a deleted record,
    // a record whose key the index already has) is not a writer's tail: the index does not match the data file
    // (tail_mismatch_, and 9/041; an open that may write then rebuilds the index). Nothing is cut here.
    // With `limit`, it stops there (the end a change-log entry names).
    fcd::Status index_tail(std::uint64_t limit = UINT64_MAX) {
        std::vector<std::vector<std::uint8_t>> keys;
        while (data_end_ + slot_ <= fd_.size() && data_end_ < limit) {
            const std::uint8_t* slot = tail_slot(data_end_);
            if (!slot) return fcd::kCorrupt;
            const std::size_t len = base::load_be16(slot + 2);
            if (!fresh_record(slot)) {
                if (zero_slot(slot)) return fcd::kOk;
                if (slot[0] == 0) {
                    // A slot cut short is followed by room only (or by the file's end).
                    const std::uint64_t next = data_end_ + slot_;
                    if (next + slot_ > fd_.size()) return fcd::kOk;
                    const std::uint8_t* after = tail_slot(next);
                    if (after && zero_slot(after)) return fcd::kOk;
                }
                tail_mismatch_ = true;
                return fcd::kCorrupt;
            }
            const std::vector<std::uint8_t> rec(slot + kSlotHead, slot + kSlotHead + len);
            bool taken = !keys_of(rec, keys);
            for (std::size_t k = 0; k < keys.size() && !taken; ++k)
                taken = !sparse(k, keys[k]) && (k == 0 || !shape_.keys[k].allows_duplicates()) && exists(k, keys[k]);
            if (taken) {
                tail_mismatch_ = true;
                return fcd::kCorrupt;
            }
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (sparse(k, keys[k])) continue;
                const int rc = insert_key(k, keys[k], next_seq_, data_end_);
                if (rc != SQLITE_DONE) return sql_status(rc);
            }
            ++next_seq_;
            data_end_ += slot_;
        }
        return fcd::kOk;
    }

    // A slot past the committed end, read from the map where there is one (the caller knows it lies inside the
    // file), else into slot_buf_; nullptr when it cannot be read.
    const std::uint8_t* tail_slot(std::uint64_t addr) {
        if (fd_.mapped()) return fd_.mapped() + addr;
        slot_buf_.resize(slot_);
        return fd_.read_direct(addr, slot_, slot_buf_.data()) ? slot_buf_.data() : nullptr;
    }

    // A slot as a write leaves it: a record, never changed in place.
    bool fresh_record(const std::uint8_t* slot) const {
        const std::size_t len = base::load_be16(slot + 2);
        return slot[0] == 1 && slot[1] == 0 && len <= shape_.max_length && len >= shape_.min_length && len != 0;
    }

    bool zero_slot(const std::uint8_t* slot) const {
        return std::all_of(slot, slot + slot_, [](std::uint8_t b) { return b == 0; });
    }

    // The index does not belong to the data file as it is (an earlier copy of it, another file's, or one that
    // names records the file does not hold): it is made again from the data file, which is the truth. Every
    // slot holding a record gets its keys, deleted slots keep their place, and nothing of the data file is
    // changed. Records that cannot be told apart (two with one prime key, or one unique alternate key), or
    // too short for a key, refuse the open (9/041) and leave the index as it was.
    fcd::Status rebuild() {
        rebuild_needed_ = tail_mismatch_ = false;
        if (batch_) rollback_batch();
        int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return sql_status(rc);
        batch_ = true;
        auto fail = [this](fcd::Status st) {
            rollback_batch();
            return st;
        };
        std::string clear = "DELETE FROM redo;";
        for (std::size_t k = 0; k < shape_.keys.size(); ++k) clear += " DELETE FROM " + table(k) + ";";
        if (fcd::Status st = exec(clear.c_str()); !is_ok(st)) return fail(st);
        unwritten_.clear();
        pending_.clear();
        fd_.refresh_size();
        std::uint64_t end = shape_.data_start;
        std::int64_t seq = 1;
        std::vector<std::vector<std::uint8_t>> keys;
        for (std::uint64_t at = shape_.data_start; at + slot_ <= fd_.size(); at += slot_) {
            const std::uint8_t* slot = tail_slot(at);
            if (!slot) return fail(fcd::kCorrupt);
            const std::size_t len = base::load_be16(slot + 2);
            if (slot[0] != 1) {
                if (!zero_slot(slot)) end = at + slot_;  // a deleted record keeps its place
                continue;
            }
            if (len > shape_.max_length || len < shape_.min_length || len == 0) return fail(fcd::kCorrupt);
            const std::vector<std::uint8_t> rec(slot + kSlotHead, slot + kSlotHead + len);
            if (!keys_of(rec, keys)) return fail(fcd::kCorrupt);
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (sparse(k, keys[k])) continue;
                if ((k == 0 || !shape_.keys[k].allows_duplicates()) && exists(k, keys[k])) return fail(fcd::kCorrupt);
                rc = insert_key(k, keys[k], seq, at);
                if (rc != SQLITE_DONE) return fail(sql_status(rc));
            }
            ++seq;
            end = at + slot_;
        }
        std::uint8_t b[8];
        if (!fd_.read_direct(kOffCommitStamp, sizeof b, b)) return fail(fcd::kCorrupt);
        Stmt q;
        if (q.prepare(db_, "INSERT OR REPLACE INTO meta (name, value) VALUES ('data_end', ?1), ('next_seq', ?2),"
                           " ('stamp', ?3), ('file_id', ?4)") != SQLITE_OK)
            return fail(fcd::kCorrupt);
        q.bind_int(1, static_cast<std::int64_t>(end));
        q.bind_int(2, seq);
        q.bind_int(3, static_cast<std::int64_t>(base::load_be64(b)));
        q.bind_int(4, static_cast<std::int64_t>(shape_.file_id));
        rc = q.step();
        q.finalize();
        if (rc != SQLITE_DONE) return fail(sql_status(rc));
        rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) return fail(sql_status(rc));
        batch_ = false;
        has_stamp_ = true;
        stamp_ = static_cast<std::int64_t>(base::load_be64(b));
        data_end_ = committed_end_ = end;
        next_seq_ = seq;
        pos_ = Position{};
        return fcd::kOk;
    }

    // The data file's commit stamp, read under the batch's lock: the index's own stamp (meta) must be what the
    // stamp was when this open's batch began, which is the one the index holds.
    fcd::Status read_stamp() {
        sqlite3_bind_text(meta_get_.get(), 1, "stamp", -1, SQLITE_STATIC);
        const int rc = meta_get_.step();
        if (rc == SQLITE_ROW) stamp_ = meta_get_.column_int(0);
        meta_get_.reset();
        return rc == SQLITE_ROW ? fcd::kOk : rc == SQLITE_DONE ? fcd::kCorrupt : sql_status(rc);
    }

    // Whether the record carries key k's value `value`.
    bool carries_key(std::size_t k, const std::uint8_t* rec, std::size_t len,
                     const std::vector<std::uint8_t>& value) const {
        std::size_t at = 0;
        for (const KeyComponent& comp : shape_.keys[k].components) {
            if (static_cast<std::size_t>(comp.offset) + comp.length > len || at + comp.length > value.size() ||
                std::memcmp(rec + comp.offset, value.data() + at, comp.length) != 0)
                return false;
            at += comp.length;
        }
        return at == value.size();
    }

    fcd::Status exec(const char* sql) {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK ? fcd::kOk : sql_status(rc);
    }

    static std::string table(std::size_t k) { return "k" + std::to_string(k); }

    // The connection is used only under this open's lock (its own operations, and another open's commit of its
    // batch, which takes that lock first), so it runs without SQLite's own connection mutex: with it, two opens
    // each committing the other's batch from a busy wait would take the two mutexes in both orders.
    // `immutable`: the index is read as a file nobody changes, without the shared-memory and log files beside
    // it (for an input open in a folder it may not write to, where those files cannot be made).
    fcd::Status open_db(int flags, bool immutable = false) {
        std::string name = index_path_;
        if (immutable) {
            name = "file:";
            for (const char c : index_path_) {
                if (c == '%' || c == '?' || c == '#') {
                    char hex[4];
                    std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
                    name += hex;
                } else {
                    name += c;
                }
            }
            name += "?immutable=1";
            flags |= SQLITE_OPEN_URI;
        }
        const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
        if (rc != SQLITE_OK) {
            const fcd::Status s = (flags & SQLITE_OPEN_CREATE) ? sql_status(rc) : fcd::kCorrupt;
            sqlite3_close_v2(db_);
            db_ = nullptr;
            return s;
        }
        sqlite3_busy_handler(db_, &IndexedFile::on_busy, this);
        sqlite3_extended_result_codes(db_, 0);
        // Lookaside slots for SQLite's small objects and a page cache that holds a large index, so that a batch
        // neither allocates per row nor rereads its pages.
        sqlite3_db_config(db_, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 512, 512);
        return exec("PRAGMA cache_size=-65536; PRAGMA mmap_size=1073741824");
    }

    fcd::Status set_checkpoint() {
        Stmt q;
        if (q.prepare(db_, "PRAGMA page_size") != SQLITE_OK || q.step() != SQLITE_ROW) return fcd::kCorrupt;
        const std::int64_t page = q.column_int(0);
        if (page <= 0) return fcd::kCorrupt;
        sqlite3_wal_autocheckpoint(db_, static_cast<int>(kCheckpointBytes / page));
        return exec(("PRAGMA journal_size_limit=" + std::to_string(kCheckpointBytes)).c_str());
    }

    fcd::Status create_index() {
        remove_index_files(index_path_);
        fcd::Status s = open_db(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
        if (!is_ok(s)) return s;
        s = exec("PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF;");
        if (!is_ok(s)) return s;
        std::string sql = "BEGIN; CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
                          " CREATE TABLE redo (addr INTEGER PRIMARY KEY, data BLOB NOT NULL);";
        for (std::size_t k = 0; k < shape_.keys.size(); ++k) {
            // The prime key is unique in its table's primary key, so that its insert checks it.
            sql += " CREATE TABLE " + table(k) + " (key BLOB NOT NULL, seq INTEGER NOT NULL, addr INTEGER NOT NULL," +
                   (k == 0 ? " PRIMARY KEY (key))" : " PRIMARY KEY (key, seq))") + " WITHOUT ROWID;";
        }
        sql += " INSERT INTO meta VALUES ('data_end', " + std::to_string(shape_.data_start) + "), ('next_seq', 1),"
               " ('keys', " + std::to_string(shape_.keys.size()) + "), ('layout', " + std::to_string(kLayout) +
               "), ('stamp', 0), ('file_id', " + std::to_string(static_cast<std::int64_t>(shape_.file_id)) +
               "); COMMIT;";
        s = exec(sql.c_str());
        data_end_ = committed_end_ = shape_.data_start;
        unique_prime_ = true;
        has_stamp_ = true;
        stamp_ = 0;
        return is_ok(s) ? set_checkpoint() : s;
    }

    fcd::Status open_index() {
        if (::access(index_path_.c_str(), F_OK) != 0) return fcd::kCorrupt;  // an indexed file without its index
        // The data file's stamp before the index's: the index's can only have grown since, so an index whose
        // stamp is more than one behind the one read here lags the data file.
        std::uint8_t stamp_bytes[8];
        if (!fd_.read_direct(kOffCommitStamp, sizeof stamp_bytes, stamp_bytes)) return fcd::kCorrupt;
        const std::int64_t data_stamp = static_cast<std::int64_t>(base::load_be64(stamp_bytes));
        // An input open reads the index read-only when it may not write it. In a folder it may not write to,
        // the index's shared-memory file cannot be made: unless a writer has it open (its file is there), the
        // index is read as it stands, so that reading a file needs no right to write anywhere.
        const bool input = shape_.open_mode == 0;
        const std::string folder = std::filesystem::path(index_path_).parent_path().string();
        const bool immutable = input && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0 &&
                               ::access((index_path_ + "-shm").c_str(), F_OK) != 0;
        fcd::Status s = open_db(input && (immutable || ::access(index_path_.c_str(), W_OK) != 0)
                                    ? SQLITE_OPEN_READONLY
                                    : SQLITE_OPEN_READWRITE,
                                immutable);
        if (!is_ok(s)) return s;
        // The first statement reads the index, which needs its shared memory: on a full disk that has no room
        // and the open answers 9/007 (9/065 when locked), not that the index is damaged.
        s = exec("PRAGMA synchronous=OFF;");
        if (is_ok(s)) s = set_checkpoint();
        if (!is_ok(s)) return s == fcd::kDiskFull || s == fcd::kLocked || s == fcd::kAccessDenied ? s : fcd::kCorrupt;
        if (!meta_get_.get() && meta_get_.prepare(db_, "SELECT value FROM meta WHERE name = ?1") != SQLITE_OK)
            return fcd::kCorrupt;
        auto meta = [this](const char* name, std::int64_t& v) {
            sqlite3_bind_text(meta_get_.get(), 1, name, -1, SQLITE_STATIC);
            const bool ok = meta_get_.step() == SQLITE_ROW;
            if (ok) v = meta_get_.column_int(0);
            meta_get_.reset();
            return ok;
        };
        std::int64_t stamp = 0, file_id = 0;
        has_stamp_ = meta("stamp", stamp);  // both absent from indexes made before they were recorded
        const bool has_id = meta("file_id", file_id);
        std::int64_t keys = 0, end = 0, layout = 1;
        if (!meta("keys", keys) || !meta("data_end", end)) return fcd::kCorrupt;
        meta("layout", layout);  // absent from the first layout's indexes
        unique_prime_ = layout >= kLayout;
        if (keys != static_cast<std::int64_t>(shape_.keys.size())) return fcd::kMismatch;
        if (end < static_cast<std::int64_t>(shape_.data_start) || (end - static_cast<std::int64_t>(shape_.data_start)) % static_cast<std::int64_t>(slot_) != 0)
            return fcd::kCorrupt;
        data_end_ = static_cast<std::uint64_t>(end);
        committed_end_ = data_end_;
        stamp_ = stamp;
        fd_.refresh_size();  // after the index's end: a writer grows the file before it commits a larger end
        // The data file is the truth. An index made for another file, or one copied from an earlier state of
        // this one, does not describe it: an open that may write makes it again from the data file (its redo
        // images, stale too, are dropped); an input open, which writes nothing, is refused. A data file shorter
        // than its own index says has lost records (it was cut): every open is refused, as an index made from
        // what is left would hide the loss.
        const bool foreign = has_id && shape_.file_id != 0 && static_cast<std::uint64_t>(file_id) != shape_.file_id;
        const bool lagging = has_stamp_ && data_stamp > stamp + 1;
        if (!foreign && fd_.size() < data_end_) return fcd::kCorrupt;
        if (foreign || lagging) {
            if (shape_.open_mode == 0) return fcd::kCorrupt;
            rebuild_needed_ = true;
            return fcd::kOk;
        }
        return replay_redo(shape_.open_mode != 0);
    }

    // The slot images that committed rewrites and deletes recorded but may not have written: written to the
    // data file (and redo emptied) by an open that may write, kept in memory for load() by an input open.
    fcd::Status replay_redo(bool write) {
        Stmt q;
        if (q.prepare(db_, "SELECT addr, data FROM redo") != SQLITE_OK) return fcd::kCorrupt;
        if (write) {
            // Under the index lock, so that no other writer commits a newer image of a slot between this open's
            // read of redo and its write of the slot. Nothing to replay: no lock taken. The lock held elsewhere
            // for long: the images stay in redo for a later open (the slots read as they were before).
            if (q.step() != SQLITE_ROW) return fcd::kOk;
            q.reset();
            if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return fcd::kOk;
            if (!fd_.lock_byte(kUpdateByte, true, true)) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                return fcd::kOk;
            }
        }
        // Only the images not yet in their slots matter (a writer killed before it wrote them; committed batches
        // leave theirs in redo until the next batch): a writer storing its images holds the update lock, which
        // an input open therefore waits for too. An input open that kept an image already in place would hide
        // every later change of its slot from itself.
        const bool held = write || fd_.lock_byte(kUpdateByte, false, true);
        auto finish = [&](fcd::Status st) {
            q.finalize();
            if (write) sqlite3_exec(db_, is_ok(st) ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
            if (held) fd_.unlock_byte(kUpdateByte);
            return st;
        };
        bool any = false;
        fd_.refresh_size();  // a slot redo names lies inside the file (its end may have grown since meta was read)
        while (q.step() == SQLITE_ROW) {
            const std::uint64_t addr = static_cast<std::uint64_t>(q.column_int(0));
            std::vector<std::uint8_t> data = q.column_blob(1);
            if (data.size() != slot_ || addr < shape_.data_start || (addr - shape_.data_start) % slot_ != 0 ||
                addr + slot_ > fd_.size())
                return finish(fcd::kCorrupt);
            if (slot_holds(addr, data)) {
            } else if (write) {
                fcd::Status s = store_in_place(addr, data);
                if (!is_ok(s)) return finish(s);
            } else {
                unwritten_[addr] = std::move(data);
            }
            any = true;
        }
        q.reset();
        return finish(any && write ? exec("DELETE FROM redo") : fcd::kOk);
    }

    fcd::Status prepare_all() {
        stmts_ = std::vector<KeyStatements>(shape_.keys.size());
        auto prep = [this](Stmt& st, const std::string& sql) { return st.prepare(db_, sql) == SQLITE_OK; };
        const std::string cols = "SELECT key, seq, addr FROM ";
        for (std::size_t k = 0; k < shape_.keys.size(); ++k) {
            const std::string t = table(k);
            KeyStatements& ks = stmts_[k];
            const bool ok =
                prep(ks.insert, "INSERT INTO " + t + " (key, seq, addr) VALUES (?1, ?2, ?3)") &&
                prep(ks.remove, "DELETE FROM " + t + " WHERE key = ?1 AND addr = ?2") &&
                prep(ks.find_equal, "SELECT seq, addr FROM " + t + " WHERE key = ?1 ORDER BY seq LIMIT 1") &&
                prep(ks.exists, "SELECT 1 FROM " + t + " WHERE key = ?1 LIMIT 1") &&
                prep(ks.seq_of, "SELECT seq FROM " + t + " WHERE key = ?1 AND addr = ?2") &&
                prep(ks.count, "SELECT COUNT(*) FROM " + t) &&
                prep(ks.rank, "SELECT COUNT(*) FROM " + t + " WHERE (key, seq) < (?1, ?2)") &&
                prep(ks.nth, cols + t + " ORDER BY key, seq LIMIT 1 OFFSET ?1") &&
                prep(ks.first, cols + t + " ORDER BY key, seq") &&
                prep(ks.last, cols + t + " ORDER BY key DESC, seq DESC") &&
                prep(ks.after, cols + t + " WHERE (key, seq) > (?1, ?2) ORDER BY key, seq") &&
                prep(ks.from, cols + t + " WHERE (key, seq) >= (?1, ?2) ORDER BY key, seq") &&
                prep(ks.before, cols + t + " WHERE (key, seq) < (?1, ?2) ORDER BY key DESC, seq DESC") &&
                prep(ks.ge, cols + t + " WHERE key >= ?1 ORDER BY key, seq LIMIT 1") &&
                prep(ks.gt, cols + t + " WHERE key > ?1 ORDER BY key, seq LIMIT 1") &&
                prep(ks.lt, cols + t + " WHERE key < ?1 ORDER BY key DESC, seq DESC LIMIT 1") &&
                prep(ks.le, cols + t + " WHERE key <= ?1 ORDER BY key DESC, seq DESC LIMIT 1");
            if (!ok) return fcd::kCorrupt;
        }
        if (!prep(meta_get_, "SELECT value FROM meta WHERE name = ?1") ||
            !prep(redo_clear_, "DELETE FROM redo WHERE addr = ?1 AND data = ?2"))
            return fcd::kCorrupt;
        return shape_.open_mode == 0 || prepare_writes() ? fcd::kOk : fcd::kAccessDenied;
    }

    // The statements a batch's commit needs (an input open prepares them only to bring the index up to date).
    bool prepare_writes() {
        if (meta_set_.get()) return true;
        return meta_set_.prepare(db_, "UPDATE meta SET value = CASE name WHEN 'data_end' THEN ?1 WHEN 'next_seq' THEN"
                                      " ?2 ELSE ?3 END WHERE name IN ('data_end', 'next_seq', 'stamp')") == SQLITE_OK &&
               redo_put_.prepare(db_, "INSERT OR REPLACE INTO redo (addr, data) VALUES (?1, ?2)") == SQLITE_OK;
    }

    fcd::Status read_meta(std::int64_t& end, std::int64_t& seq) {
        for (auto [name, out] : {std::pair<const char*, std::int64_t*>{"data_end", &end}, {"next_seq", &seq}}) {
            sqlite3_bind_text(meta_get_.get(), 1, name, -1, SQLITE_STATIC);
            const int rc = meta_get_.step();
            if (rc == SQLITE_ROW) *out = meta_get_.column_int(0);
            meta_get_.reset();
            if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? fcd::kCorrupt : sql_status(rc);
        }
        if (end < static_cast<std::int64_t>(data_end_)) return fcd::kCorrupt;
        return fcd::kOk;
    }

    int write_meta(std::int64_t end, std::int64_t seq, std::int64_t stamp) {
        meta_set_.bind_int(1, end);
        meta_set_.bind_int(2, seq);
        meta_set_.bind_int(3, stamp);
        const int rc = meta_set_.step();
        meta_set_.reset();
        return rc;
    }

    // Commits the batch with the slot's new image in redo, then writes the slot and clears redo.
    fcd::Status commit_with_redo(std::uint64_t addr, const std::vector<std::uint8_t>& slot) {
        redo_put_.bind_int(1, static_cast<std::int64_t>(addr));
        redo_put_.bind_blob(2, slot);
        const int rc = redo_put_.step();
        redo_put_.reset();
        if (rc != SQLITE_DONE) return fail_batch(rc);
        // Slots are written in the order their images commit: the update lock, taken before the commit and held
        // until the slot is written, keeps this image from landing after a newer one another process commits
        // for the same slot as soon as the index lock is free.
        if (!fd_.lock_byte(kUpdateByte, true, true)) return fail_batch(SQLITE_IOERR);
        fcd::Status s = commit_batch();
        if (is_ok(s)) s = store_in_place(addr, slot);
        fd_.unlock_byte(kUpdateByte);
        if (!is_ok(s)) return s;  // not committed, or redo keeps the image and the next open writes it
        // Only this image leaves redo: another process may since have committed a newer one for the slot, or
        // died before writing its own.
        redo_clear_.bind_int(1, static_cast<std::int64_t>(addr));
        redo_clear_.bind_blob(2, slot, false);
        redo_clear_.step();
        redo_clear_.reset();
        return fcd::kOk;
    }

    int insert_key(std::size_t k, const std::vector<std::uint8_t>& key, std::int64_t seq, std::uint64_t addr) {
        Stmt& q = stmts_[k].insert;
        q.bind_blob(1, key, false);
        q.bind_int(2, seq);
        q.bind_int(3, static_cast<std::int64_t>(addr));
        const int rc = q.step();
        q.reset();
        return rc;
    }

    // Removes key k's row for the record at addr, whose value for that key is `key` (no row: nothing to do).
    int remove_key(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr) {
        Stmt& q = stmts_[k].remove;
        q.bind_blob(1, key, false);
        q.bind_int(2, static_cast<std::int64_t>(addr));
        const int rc = q.step();
        q.reset();
        return rc;
    }

    // The sequence number of key k's row for the record at addr whose value for that key is `key`.
    bool seq_of(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr, std::int64_t& seq) {
        Stmt& q = stmts_[k].seq_of;
        q.bind_blob(1, key, false);
        q.bind_int(2, static_cast<std::int64_t>(addr));
        const bool found = q.step() == SQLITE_ROW;
        if (found) seq = q.column_int(0);
        q.reset();
        return found;
    }

    bool exists(std::size_t k, const std::vector<std::uint8_t>& key) {
        Stmt& q = stmts_[k].exists;
        q.bind_blob(1, key, false);
        const bool found = q.step() == SQLITE_ROW;
        q.reset();
        return found;
    }

    std::int64_t count(std::size_t k) {
        Stmt& q = stmts_[k].count;
        const std::int64_t n = q.step() == SQLITE_ROW ? q.column_int(0) : 0;
        q.reset();
        return n;
    }

    bool sparse(std::size_t k, const std::vector<std::uint8_t>& key) const {
        const KeyDefinition& def = shape_.keys[k];
        return k != 0 && def.is_sparse() &&
               std::all_of(key.begin(), key.end(), [&](std::uint8_t b) { return b == def.sparse_char; });
    }

    // The key values of a record; false when the record is shorter than a key's last byte.
    bool keys_of(const std::vector<std::uint8_t>& rec, std::vector<std::vector<std::uint8_t>>& out) const {
        out.resize(shape_.keys.size());
        for (std::size_t k = 0; k < shape_.keys.size(); ++k) {
            out[k].clear();
            for (const KeyComponent& comp : shape_.keys[k].components) {
                if (static_cast<std::uint64_t>(comp.offset) + comp.length > rec.size()) return false;
                out[k].insert(out[k].end(), rec.begin() + comp.offset, rec.begin() + comp.offset + comp.length);
            }
        }
        return true;
    }

    // Key k's value taken from the caller's record area.
    bool key_from_area(Call& c, std::size_t k, std::vector<std::uint8_t>& value) const {
        std::size_t need = 0;
        for (const KeyComponent& comp : shape_.keys[k].components) need = std::max<std::size_t>(need, comp.offset + comp.length);
        const std::uint8_t* area = c.record_area(need);
        if (!area) return false;
        value.clear();
        for (const KeyComponent& comp : shape_.keys[k].components)
            value.insert(value.end(), area + comp.offset, area + comp.offset + comp.length);
        return true;
    }

    fcd::Status record_from_area(Call& c, std::vector<std::uint8_t>& rec) const {
        const std::size_t n = c.cur_len();
        if (n > shape_.max_length || n < shape_.min_length || n == 0) return fcd::kBadLength;
        const std::uint8_t* area = c.record_area(n);
        if (!area) return fcd::kBadReference;
        rec.assign(area, area + n);
        return fcd::kOk;
    }

    std::vector<std::uint8_t> slot_bytes(const std::vector<std::uint8_t>& rec) const {
        std::vector<std::uint8_t> slot;
        fill_slot(rec, slot);
        return slot;
    }
    void fill_slot(const std::vector<std::uint8_t>& rec, std::vector<std::uint8_t>& slot) const {
        slot.assign(slot_, 0);
        slot[0] = 1;
        base::store_be16(slot.data() + 2, static_cast<std::uint16_t>(rec.size()));
        std::memcpy(slot.data() + kSlotHead, rec.data(), rec.size());
    }

    // The live record at addr.
    fcd::Status load(std::uint64_t addr, std::vector<std::uint8_t>& rec) {
        const std::uint8_t* data = nullptr;
        std::size_t len = 0;
        const fcd::Status s = view(addr, data, len);
        if (is_ok(s)) rec.assign(data, data + len);
        return s;
    }

    // The same without a copy: `data` points into the map, redo's images or this open's slot buffer, valid
    // until the open's next operation.
    fcd::Status view(std::uint64_t addr, const std::uint8_t*& data, std::size_t& len) {
        if (addr + slot_ > data_end_ && !batch_) follow_committed_end();
        if (addr < shape_.data_start || addr + slot_ > data_end_ || (addr - shape_.data_start) % slot_ != 0)
            return fcd::kNotFound;
        const std::uint8_t* slot = nullptr;
        if (const auto p = pending_.find(addr); p != pending_.end()) {
            slot = p->second.data();  // this open's batch changed it
        } else if (const auto it = unwritten_.find(addr); it != unwritten_.end()) {
            slot = it->second.data();
        } else if (fd_.mapped()) {
            // Slots below data_end_ lie inside the file, so the map serves them.
            slot = stable_copy(fd_.mapped() + addr);
            if (!slot) return fcd::kCorrupt;
        } else {
            // Without a map a read fetches just its slot.
            slot_buf_.resize(slot_);
            if (!fd_.read_direct(addr, slot_, slot_buf_.data())) return fcd::kCorrupt;
            slot = slot_buf_.data();
        }
        if (slot[0] != 1) return fcd::kNotFound;
        len = base::load_be16(slot + 2);
        if (len > shape_.max_length) return fcd::kCorrupt;
        data = slot + kSlotHead;
        return fcd::kOk;
    }

    // A copy of the slot at `m` (in the map) as one version of it: a slot changed in place (rewrite, delete) is
    // written under its change count (byte 1, odd while its bytes change: store_in_place), so a copy made while
    // the count was even and the same after it is whole. A count that stays odd (a writer killed mid-way; its
    // image is in redo until the next writable open writes it) gives the slot's committed image from redo.
    // nullptr when neither can be had.
    const std::uint8_t* stable_copy(const std::uint8_t* m) {
        view_buf_.resize(slot_);
        for (int tries = 0; tries < kStableTries; ++tries) {
            const std::uint8_t before = std::atomic_ref<const std::uint8_t>(m[1]).load(std::memory_order_acquire);
            if ((before & 1) == 0) {
                std::memcpy(view_buf_.data(), m, kSlotHead);
                const std::size_t len = std::min<std::size_t>(base::load_be16(view_buf_.data() + 2), shape_.max_length);
                std::memcpy(view_buf_.data() + kSlotHead, m + kSlotHead, len);
                slot_fence();
                if (std::atomic_ref<const std::uint8_t>(m[1]).load(std::memory_order_relaxed) == before)
                    return view_buf_.data();
            }
            if (tries >= 64) ::usleep(100);
        }
        const std::uint64_t addr = static_cast<std::uint64_t>(m - fd_.mapped());
        return redo_image(addr, view_buf_) ? view_buf_.data() : nullptr;
    }

    // The committed image a rewrite or delete recorded for the slot at addr and has not yet cleared.
    bool redo_image(std::uint64_t addr, std::vector<std::uint8_t>& out) {
        if (!redo_get_.get() && redo_get_.prepare(db_, "SELECT data FROM redo WHERE addr = ?1") != SQLITE_OK) return false;
        redo_get_.bind_int(1, static_cast<std::int64_t>(addr));
        const bool found = redo_get_.step() == SQLITE_ROW;
        if (found) redo_get_.column_blob_into(0, out);
        redo_get_.reset();
        return found && out.size() == slot_;
    }

    // Writes a slot in place (a rewrite, a delete, a redo image) under its change count: byte 1 becomes odd, then
    // the slot's bytes are written, then the count becomes the next even value, so that a reader in any process
    // copying it through its map can tell a copy made while it changed (stable_copy).
    fcd::Status store_in_place(std::uint64_t addr, const std::vector<std::uint8_t>& image) {
        std::uint8_t count = 0;
        if (fd_.mapped()) count = std::atomic_ref<const std::uint8_t>(fd_.mapped()[addr + 1]).load(std::memory_order_relaxed);
        else if (!fd_.read_direct(addr + 1, 1, &count)) return fcd::kDiskFull;
        const std::uint8_t busy = static_cast<std::uint8_t>((count | 1) + (count & 1 ? 2 : 0));
        const std::uint8_t done = static_cast<std::uint8_t>(busy + 1);
        std::vector<std::uint8_t>& bytes = place_buf_;
        bytes = image;
        bytes[1] = busy;
        if (std::uint8_t* w = fd_.writable()) {
            std::atomic_ref<std::uint8_t>(w[addr + 1]).store(busy, std::memory_order_relaxed);
            slot_fence();
            std::memcpy(w + addr + 2, bytes.data() + 2, bytes.size() - 2);
            w[addr] = bytes[0];
            std::atomic_ref<std::uint8_t>(w[addr + 1]).store(done, std::memory_order_release);
            return fcd::kOk;
        }
        fcd::Status st = fd_.write_at(addr + 1, &busy, 1);
        if (is_ok(st)) st = fd_.write_at(addr, bytes.data(), bytes.size());
        if (is_ok(st)) st = fd_.write_at(addr + 1, &done, 1);
        return st;
    }

    // Another open (of this process or another) may have committed records past the end this open knows, whose
    // key rows a read now finds: the end follows the index's committed end. It only grows, and the file holds
    // the bytes below it.
    void follow_committed_end() {
        sqlite3_bind_text(meta_get_.get(), 1, "data_end", -1, SQLITE_STATIC);
        const bool ok = meta_get_.step() == SQLITE_ROW;
        const std::int64_t end = ok ? meta_get_.column_int(0) : 0;
        meta_get_.reset();
        if (!ok || end <= static_cast<std::int64_t>(data_end_) ||
            (static_cast<std::uint64_t>(end) - shape_.data_start) % slot_ != 0)
            return;
        data_end_ = committed_end_ = static_cast<std::uint64_t>(end);
    }

    // The answer to a look-up that found no row for key k's `value`: "no record" (23), unless the index cannot be
    // trusted there. The rows on either side of the value must name records that carry their keys; a row whose
    // key bytes were damaged sits where the value would be and names a record with another key, so the look-up
    // says the index is damaged (9/041) rather than that the record does not exist.
    fcd::Status absent(std::size_t k, const std::vector<std::uint8_t>& value) {
        for (Stmt* q : {&stmts_[k].ge, &stmts_[k].lt}) {
            q->bind_blob(1, value);
            const int rc = q->step();
            if (rc != SQLITE_ROW) {
                q->reset();
                if (rc != SQLITE_DONE) return sql_status(rc);
                continue;
            }
            std::vector<std::uint8_t> key = q->column_blob(0);
            const std::uint64_t addr = static_cast<std::uint64_t>(q->column_int(2));
            q->reset();
            const std::uint8_t* rec = nullptr;
            std::size_t len = 0;
            const fcd::Status s = resolve_row(k, key, addr, rec, len);
            if (!is_ok(s) && s != fcd::kNotFound) return s;
        }
        // A row lost from a damaged page leaves its neighbours sound: the first time a key's look-up finds
        // nothing, this open checks that key's table once (its pages and their order).
        if (k >= checked_.size()) checked_.resize(shape_.keys.size(), 0);
        if (checked_[k] == 0) {
            Stmt q;
            const std::string sql = "PRAGMA quick_check(" + table(k) + ")";
            const bool ok = q.prepare(db_, sql) == SQLITE_OK && q.step() == SQLITE_ROW &&
                            std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)), "ok") == 0;
            checked_[k] = ok ? 1 : 2;
        }
        return checked_[k] == 2 ? fcd::kCorrupt : fcd::kNotFound;
    }

    // The record a rewrite or delete acts on: at the record address (by-address flag) or by its prime key; a
    // copy of it in `old`.
    fcd::Status locate(Call& c, const std::vector<std::uint8_t>& prime, std::uint64_t& addr,
                       std::vector<std::uint8_t>& old) {
        if (c.by_address()) {
            addr = c.record_address();
            return load(addr, old);
        }
        Stmt& q = stmts_[0].find_equal;
        q.bind_blob(1, prime);
        const int rc = q.step();
        if (rc == SQLITE_ROW) addr = static_cast<std::uint64_t>(q.column_int(1));
        q.reset();
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? fcd::kNotFound : sql_status(rc);
        const std::uint8_t* rec = nullptr;
        std::size_t len = 0;
        const fcd::Status s = resolve_row(0, prime, addr, rec, len);
        if (is_ok(s)) old.assign(rec, rec + len);
        return s;
    }

    fcd::Status deliver(Call& c, std::uint64_t addr, const std::uint8_t* rec, std::size_t len) {
        std::uint8_t* area = c.record_area(shape_.max_length);
        if (!area) return fcd::kBadReference;
        std::memcpy(area, rec, len);
        c.set_cur_len(len);
        c.set_record_address(addr);
        return fcd::kOk;
    }

    void set_position(std::size_t k, std::vector<std::uint8_t> value, std::int64_t seq, bool inclusive) {
        end_stream();
        pos_.state = Position::At;
        pos_.key = k;
        pos_.value = std::move(value);
        pos_.seq = seq;
        pos_.inclusive = inclusive;
    }

    void end_stream() {
        if (stream_) stream_->reset();
        stream_ = nullptr;
        ahead_head_ = ahead_count_ = 0;
        ahead_want_ = 1;
        stream_rows_ = 0;
        stream_rc_ = SQLITE_ROW;
    }

    // Keeps ahead_want_ rows of the stream stepped ahead of the reads, each record's slot asked of the memory as
    // it is stepped, so that it has arrived by the time its read copies it. After a start the window grows from
    // one row, so that a start and a read or two step no further than they need. The rows come from the
    // statement's own snapshot, as they would one by one.
    void read_ahead() {
        if (ahead_.size() < kReadAhead) ahead_.resize(kReadAhead);
        while (ahead_count_ < ahead_want_ && stream_rc_ == SQLITE_ROW) {  // once ended, a step would restart it
            stream_rc_ = stream_->step();
            if (stream_rc_ != SQLITE_ROW) break;
            AheadRow& r = ahead_[(ahead_head_ + ahead_count_++) % kReadAhead];
            stream_->column_blob_into(0, r.key);
            r.seq = stream_->column_int(1);
            r.addr = static_cast<std::uint64_t>(stream_->column_int(2));
            if (fd_.mapped() && r.addr + slot_ <= data_end_) {
                const std::uint8_t* p = fd_.mapped() + r.addr;
                const std::uint64_t lines = std::min<std::uint64_t>(slot_, 512);  // a long record's head only
                for (std::uint64_t at = 0; at < lines; at += 64) __builtin_prefetch(p + at);
                __builtin_prefetch(p + lines - 1);
            }
        }
        ahead_want_ = std::min(ahead_want_ * 2, kReadAhead);
        if (++stream_rows_ == kLongStream && !populated_) populate_map();
    }

    // A long read in key order touches most of the data file's pages: when all of them are in the system's page
    // cache, their page table entries are made at once, so that a slot asked for early is not dropped for want
    // of one and no read faults. (A file not all in memory is left to fault: filling the table would read it.)
    void populate_map() {
        populated_ = true;
        if (!fd_.mapped()) return;
        const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        const std::uint64_t start = shape_.data_start / page * page;
        if (data_end_ <= start) return;
        auto* from = const_cast<std::uint8_t*>(fd_.mapped()) + start;
        const std::size_t len = data_end_ - start;
        std::vector<unsigned char> resident((len + page - 1) / page);
        if (::mincore(from, len, resident.data()) != 0 ||
            !std::all_of(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }))
            return;
        ::madvise(from, len, MADV_POPULATE_READ);
    }

    // Read next (forward) or previous along the current key, streaming rows while the direction holds. A row
    // whose record another open deleted or moved to other keys since the stream began is passed over.
    fcd::Status step_cursor(Call& c, bool forward) {
        if (!readable()) return fcd::kNotOpenForRead;
        if (fcd::Status s = commit_if_old(); !is_ok(s)) return s;
        for (;;) {
            const fcd::Status s = step_once(c, forward);
            if (s != kRowGone) return s;
        }
    }

    // One step of step_cursor: the next row's record delivered, or kRowGone.
    fcd::Status step_once(Call& c, bool forward) {
        if (!stream_ && pos_.state != Position::At) {
            // Not positioned on a record yet: the reads follow the key of reference.
            if (c.key_of_ref() >= shape_.keys.size()) return fcd::kMismatch;
            pos_.key = c.key_of_ref();
        }
        KeyStatements& ks = stmts_[pos_.key];
        if (!stream_ || stream_forward_ != forward) {
            end_stream();
            Stmt* q = nullptr;
            switch (pos_.state) {
                case Position::BeforeFirst:
                    if (!forward) return fcd::kEndOfFile;
                    q = &ks.first;
                    break;
                case Position::AfterLast:
                    if (forward) {
                        c.set_record_address(data_end_);
                        return fcd::kEndOfFile;
                    }
                    q = &ks.last;
                    break;
                case Position::At:
                    q = forward ? (pos_.inclusive ? &ks.from : &ks.after)
                                : (pos_.inclusive ? nullptr : &ks.before);
                    if (!q) {
                        // Inclusive backwards: the position's own row first, then those before it.
                        q = &ks.before;
                        q->bind_blob(1, pos_.value);
                        q->bind_int(2, pos_.seq + 1);
                    } else {
                        q->bind_blob(1, pos_.value);
                        q->bind_int(2, pos_.seq);
                    }
                    break;
            }
            stream_ = q;
            stream_forward_ = forward;
        }
        read_ahead();
        if (ahead_count_ == 0) {
            const int rc = stream_rc_;
            end_stream();
            if (rc != SQLITE_DONE) return sql_status(rc);
            pos_.state = forward ? Position::AfterLast : Position::BeforeFirst;
            pos_.inclusive = false;
            if (forward) c.set_record_address(data_end_);  // a read at this address answers end of file too
            return fcd::kEndOfFile;
        }
        AheadRow& r = ahead_[ahead_head_];
        ahead_head_ = (ahead_head_ + 1) % kReadAhead;
        --ahead_count_;
        pos_.state = Position::At;
        pos_.value.swap(r.key);  // the row's memory goes back to the read-ahead
        pos_.seq = r.seq;
        pos_.inclusive = false;
        const std::uint8_t* rec = nullptr;
        std::size_t len = 0;
        const std::uint64_t addr = r.addr;
        const fcd::Status s = resolve_row(pos_.key, pos_.value, addr, rec, len);
        if (s == fcd::kNotFound) return kRowGone;  // the stream was ended: the next step goes on after this row
        if (!is_ok(s)) {
            end_stream();
            return s;
        }
        return deliver(c, addr, rec, len);
    }

    // The record an index row (key k's `value`, at addr) names, which must carry that key. Another open may have
    // changed it after this open's view of the index was taken, or be about to write the image it committed;
    // so when the slot does not carry the key, the committed image in redo is taken, else the committed index
    // is asked again (the stream ended, as its view is the old one). The row is gone (kNotFound) when the
    // record was deleted and its row with it, or when an alternate key's record now has another value whose row
    // names it. Anything else (a row still there for a deleted record, a record whose own key has no row) is a
    // damaged index: 9/041, never another record handed back, nor a record passed over in silence.
    fcd::Status resolve_row(std::size_t k, const std::vector<std::uint8_t>& value, std::uint64_t addr,
                            const std::uint8_t*& rec, std::size_t& len) {
        std::vector<std::vector<std::uint8_t>> keys;
        for (int attempt = 0;; ++attempt) {
            fcd::Status s = view(addr, rec, len);
            if (is_ok(s) && carries_key(k, rec, len, value)) return fcd::kOk;
            if (!is_ok(s) && s != fcd::kNotFound) return s;
            const bool deleted = !is_ok(s);
            if (!deleted) keys_of(std::vector<std::uint8_t>(rec, rec + len), keys);
            end_stream();
            if (redo_image(addr, redo_buf_) && redo_buf_[0] == 1) {
                const std::size_t n = base::load_be16(redo_buf_.data() + 2);
                if (n <= shape_.max_length && carries_key(k, redo_buf_.data() + kSlotHead, n, value)) {
                    rec = redo_buf_.data() + kSlotHead;
                    len = n;
                    return fcd::kOk;
                }
            }
            std::int64_t seq = 0;
            if (deleted && !seq_of(k, value, addr, seq)) return fcd::kNotFound;
            if (!deleted && k != 0 && k < keys.size() && !sparse(k, keys[k]) && seq_of(k, keys[k], addr, seq))
                return fcd::kNotFound;
            if (attempt == 2) return fcd::kCorrupt;
            ::usleep(1000);  // a change that committed a moment ago is being written
        }
    }

    std::string index_path_, log_path_;
    std::uint64_t slot_ = 0;
    std::uint64_t data_end_ = 0;
    sqlite3* db_ = nullptr;
    std::vector<KeyStatements> stmts_;
    Stmt meta_get_, meta_set_, redo_put_, redo_clear_, redo_get_, redo_any_;
    std::vector<std::uint8_t> view_buf_, place_buf_, redo_buf_;
    std::vector<std::uint8_t> checked_;  // per key: 0 not yet checked, 1 its table is sound, 2 it is damaged  // a slot copied whole; a slot on its way in place
    Position pos_;
    std::map<std::uint64_t, std::vector<std::uint8_t>> unwritten_;  // an input open's view of redo
    Stmt* stream_ = nullptr;
    bool stream_forward_ = true;
    int stream_rc_ = SQLITE_ROW;  // the stream's last step: SQLITE_ROW while it may have more rows
    // Rows stepped ahead of the reads in key order, a ring: ahead_count_ rows from ahead_head_ on are still to
    // be delivered, and the stream is kept ahead_want_ rows ahead.
    struct AheadRow {
        std::vector<std::uint8_t> key;
        std::int64_t seq = 0;
        std::uint64_t addr = 0;
    };
    std::vector<AheadRow> ahead_;
    std::size_t ahead_head_ = 0, ahead_count_ = 0, ahead_want_ = 1;
    std::size_t stream_rows_ = 0;  // reads along the stream so far
    bool populated_ = false;       // a long read has asked for the data file's page table to be filled
    // The index batch: open, how many records it holds, when it began, and whether it may hold more than one.
    bool batch_ = false;
    bool committing_ = false;
    std::uint32_t batch_records_ = 0;
    Clock::time_point batch_start_, last_waiter_check_;
    bool waiting_ = false;  // this open holds the wait byte
    bool no_wait_ = false;  // a try for the index lock that gives up at once when another connection holds it
    bool redo_clean_ = false;  // the batch began with redo empty
    // The batch's rewrites and deletes: each slot's new image, stored in the change log, written in place once the
    // batch commits; until then this open reads the slot from here.
    std::unordered_map<std::uint64_t, std::vector<std::uint8_t>> pending_;
    ChangeLog log_;
    DataFd* writer_fd_ = &fd_;  // where a commit stores its stamp and takes the update lock
    std::int64_t next_seq_ = 0;
    std::uint64_t committed_end_ = 0;  // data_end as the index last committed it
    bool unique_prime_ = false;        // the prime key's table refuses a key twice (layout 2)
    bool has_stamp_ = false;           // the index records a commit stamp (and the data file's header carries it)
    std::int64_t stamp_ = 0;           // the index's commit stamp as this open's batch found it
    bool rebuild_needed_ = false;      // the open found an index that does not match the data file
    bool tail_mismatch_ = false;       // the slots past the committed end are not a writer's tail
    std::shared_ptr<OpenRef> ref_ = std::make_shared<OpenRef>();  // this open in Opens (file set while open)
    std::vector<std::uint8_t> slot_buf_;
    // A write's record, keys and slot, their memory reused from write to write.
    std::vector<std::uint8_t> write_rec_, write_slot_;
    std::vector<std::vector<std::uint8_t>> write_keys_;
};

// The committer: one thread per process, started by the first open that may write, that every 100 ms commits
// the batches of opens that have gone idle (idle_tick). It takes an open's lock only when it is free, so it never
// waits for an operation. A fork waits until the committer is between its rounds (the round's lock), so that a
// child never starts with a lock or an SQLite call of that thread's half done; the child, which has no such
// thread, starts its own when it opens a file to write.
std::atomic<bool> committer_running{false};
std::mutex committer_round;

void start_committer() {
    static const bool registered = [] {
        ::pthread_atfork([] { committer_round.lock(); }, [] { committer_round.unlock(); },
                         [] {
                             committer_round.unlock();
                             committer_running.store(false);
                         });
        return true;
    }();
    (void)registered;
    if (committer_running.exchange(true)) return;
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::lock_guard round(committer_round);
            for (const std::shared_ptr<OpenRef>& r : Opens::get().all()) {
                std::unique_lock g(r->lock, std::try_to_lock);
                if (g.owns_lock() && r->file) r->file->idle_tick();
            }
        }
    }).detach();
}

}  // namespace

std::unique_ptr<OpenFile> make_indexed(std::string path, FileShape shape) {
    return std::make_unique<IndexedFile>(std::move(path), std::move(shape));
}

}  // namespace zv::fileprogs
