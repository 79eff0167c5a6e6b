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
#include "idxbatch.h"
#include "idxchangelog.h"
#include "idxdb.h"
#include "idxdata.h"
#include "idxrecovery.h"
#include "idxstream.h"
#include "idxtables.h"
#include "openfile.h"
#include "openlock.h"

namespace zv::fileprogs::indexed {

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
// one process never wait for each other's batch. An input open has no batch: the committer and the other opens
// leave it alone (writes false), so its lock stays biased to the thread that made it (openlock.h) until another
// thread uses the open.
//
// A forked child inherits the list with its parent's opens in it: they are the parent's (their index
// transaction, their locks, which fcntl does not hand down), so the child never commits or ticks them (all and
// others list only the opens of the calling process); it lets go of them (IndexedFile::let_go) when it closes
// one or opens the same file itself.
struct OpenRef {
    OpenLock lock;
    IndexedFile* file = nullptr;      // null once the open has closed
    bool writes = false;              // an open that may write (set before the open is listed, never after)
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

// One open of an indexed file. Its operations are defined by concern: opening, closing and the changes of
// records in idxfile.cpp, the batch in idxbatch.cpp, the change log and redo in idxlog.cpp, the index (made,
// opened, rebuilt) in idxkeys.cpp, reads and cursors in idxcursor.cpp. The parts with state of their own are
// apart, and the open composes them: the connection to the index with its tables meta and redo (IndexDb,
// idxdb.h), the key tables (KeyTables, idxtables.h), the data file's slots and header numbers (DataFile,
// idxdata.h), the batch with its changed slots and its commit (Batch, PendingImages, idxbatch.h), what an open
// finds to put right and the steps that rebuild the index and index a writer's tail (Recovery, idxrecovery.h),
// the change log (ChangeLog, idxchangelog.h), and the stream of a read in key order and the page toucher
// (KeyStream, PageToucher, Position, idxstream.h).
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
    bool released() const override { return let_go_.load(std::memory_order_relaxed); }
    // Every operation runs under ref_->lock, which other opens of the file in this process and the committer
    // take too (of an open that may write), and answers "file not open" once the open has closed (opened_
    // false) or been let go of. An input open's lock is biased to its opener's thread (openlock.h).
    bool locks_itself() const override { return true; }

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
    void drop_spent_log();
    fcd::Status clear_redo();
    void empty_redo();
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
    void commit_other_opens();
    static int on_busy(void* self, int calls);
    // Whether this open writes to the data file: it may write, or it brings the index up to date (catch_up)
    // through a descriptor of its own.
    bool may_write() const { return shape_.open_mode != 0 || datafile_.borrowed_writer(); }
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
    fcd::Status rebuild();
    fcd::Status read_stamp();

    fcd::Status create_index();
    fcd::Status open_index();
    fcd::Status replay_redo(bool write);
    fcd::Status prepare_all();
    bool prepare_writes();
    fcd::Status read_meta(std::int64_t& end, std::int64_t& seq);
    fcd::Status commit_with_redo(std::uint64_t addr, const std::vector<std::uint8_t>& slot);
    bool key_from_area(Call& c, std::size_t k, std::vector<std::uint8_t>& value) const;
    fcd::Status record_from_area(Call& c, std::vector<std::uint8_t>& rec) const;
    fcd::Status load(std::uint64_t addr, std::vector<std::uint8_t>& rec);
    fcd::Status view(std::uint64_t addr, const std::uint8_t*& data, std::size_t& len);
    void renew_unwritten();
    const std::uint8_t* stable_copy(const std::uint8_t* m);
    void follow_committed_end();
    fcd::Status absent(std::size_t k, const std::vector<std::uint8_t>& value);
    fcd::Status locate(Call& c, const std::vector<std::uint8_t>& prime, std::uint64_t& addr,
                       std::vector<std::uint8_t>& old);
    fcd::Status take_prime(const std::vector<std::uint8_t>& prime, std::uint64_t& addr,
                           std::vector<std::uint8_t>& old, bool& taken);
    static void take_prime_row(sqlite3_context* ctx, int argc, sqlite3_value** args);
    fcd::Status deliver(Call& c, std::uint64_t addr, const std::uint8_t* rec, std::size_t len);
    bool deliver_mapped(Call& c, std::size_t k, const std::vector<std::uint8_t>& value, std::uint64_t addr);
    void set_position(std::size_t k, std::vector<std::uint8_t> value, std::int64_t seq, bool inclusive);
    void end_stream() { stream_.end(); }
    void populate_map();
    fcd::Status step_cursor(Call& c, bool forward);
    fcd::Status step_once(Call& c, bool forward);
    fcd::Status resolve_row(std::size_t k, const std::vector<std::uint8_t>& value, std::uint64_t addr,
                            const std::uint8_t*& rec, std::size_t& len);

    std::string index_path_, log_path_;
    std::uint64_t slot_ = 0;
    std::uint64_t data_end_ = 0;
    DataFile datafile_{fd_, shape_.min_length, shape_.max_length};  // its slots and header numbers, and where they are written
    IndexDb db_;  // the connection to the index, with its tables meta and redo
    KeyTables tables_{shape_.keys};  // the key tables' statements, on db_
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
    std::vector<std::uint8_t> view_buf_, redo_buf_;
    Position pos_;
    KeyStream stream_;       // the rows a read in key order streams, stepped ahead of the reads
    bool populated_ = false;  // a long read has asked for the data file's page table to be filled
    PageToucher toucher_;     // a long read's toucher of the data file's pages (populate_map)
    PageToucher index_checker_;  // and its checker of the index's mapped pages, stopped before db_ closes
    Batch batch_;  // the index batch, its state apart from the file's
    Recovery recovery_;  // what the open found to put right, and an input open's view of redo
    ChangeLog log_;
    std::int64_t next_seq_ = 0;
    std::uint64_t committed_end_ = 0;  // data_end as the index last committed it
    bool unique_prime_ = false;        // the prime key's table refuses a key twice (layout 2)
    bool has_stamp_ = false;           // the index records a commit stamp (and the data file's header carries it)
    std::int64_t stamp_ = 0;           // the index's commit stamp as this open's batch found it
    bool opened_ = false;              // open() succeeded (close() then commits and tidies up)
    std::atomic<bool> let_go_{false};  // an inherited open this child let go of (let_go)
    std::shared_ptr<OpenRef> ref_ = std::make_shared<OpenRef>();  // this open in Opens (file set while open)
    std::vector<std::uint8_t> slot_buf_;
    // A write's or rewrite's record, keys and slot, and the record a rewrite or delete replaces with its keys,
    // their memory reused from call to call.
    std::vector<std::uint8_t> write_rec_, write_slot_, old_rec_, deleted_slot_;
    std::vector<std::vector<std::uint8_t>> write_keys_, old_keys_;
};

}  // namespace zv::fileprogs::indexed
