// Indexed files: the index batch (when it begins and commits, its wait for the index lock, the records a killed
// writer left past the committed end taken up as it begins) and the committer thread that commits the batches
// of idle writers.
#include "idxfile.h"

#include <future>

namespace zv::fileprogs::indexed {

// Opens the index batch (a write transaction) unless one is open. The committed end and sequence are read
// again, as another open may have moved them; whole slots past that end, which no live batch can own while
// this one holds the lock, are a killed writer's records and are indexed first.
fcd::Status IndexedFile::begin_batch() {
    if (batch_.open) return fcd::kOk;
    commit_other_opens();
    // A writer in another process waiting for the lock this open just gave up gets it first.
    for (const auto until = Clock::now() + kStandBack; waiter_elsewhere() && Clock::now() < until;) ::usleep(500);
    const int rc = db_.begin();
    if (batch_.waiting) {
        fd_.unlock_byte(kWaitByte);
        batch_.waiting = false;
    }
    if (rc != SQLITE_OK) return sql_status(rc);
    batch_.begun(Clock::now());
    std::int64_t end = 0, seq = 0;
    fcd::Status s = read_meta(end, seq);
    if (is_ok(s) && has_stamp_) s = read_stamp();
    if (is_ok(s)) {
        data_end_ = committed_end_ = static_cast<std::uint64_t>(end);
        next_seq_ = seq;
        fd_.refresh_size();
        if (has_stamp_) s = take_up_log();
        if (is_ok(s) && fd_.size() > data_end_) s = recovery_.index_tail(datafile_, tables_, fd_.size(), data_end_, next_seq_);
        if (is_ok(s) && has_stamp_ && may_write()) s = clear_redo();
    }
    if (!is_ok(s)) rollback_batch();
    return s;
}

// Before a change: a batch that is full or old commits first, so that a failed commit (a full disk) refuses
// the change with nothing of it stored. The batch's records and changes stay in the data file and the change
// log; the next batch that commits takes them up again.
fcd::Status IndexedFile::commit_if_due() {
    if (batch_.open && (batch_.full() || batch_due())) return commit_batch();
    return fcd::kOk;
}

// Commits the batches of this file's other opens in this process that are between operations.
void IndexedFile::commit_other_opens() {
    for (const std::shared_ptr<OpenRef>& r : Opens::get().others(index_path_, ref_.get())) {
        if (!r->writes) continue;  // an input open has no batch
        std::unique_lock g(r->lock, std::try_to_lock);
        if (g.owns_lock() && r->file) r->file->commit_batch();
    }
}

// SQLite's wait for a lock another connection holds: this process's other opens of the file are asked to
// commit, then a millisecond's sleep, for at most about two seconds (then the locked status).
int IndexedFile::on_busy(void* self, int calls) {
    auto* file = static_cast<IndexedFile*>(self);
    if (calls >= kBusyTries || file->batch_.no_wait) return 0;
    file->commit_other_opens();
    if (!file->batch_.waiting && !file->batch_.open) file->batch_.waiting = file->fd_.lock_byte(kWaitByte, false, false);
    ::usleep(1000);
    return 1;
}

int IndexedFile::try_begin() {
    const ScopedValue no_wait(batch_.no_wait, true);
    return db_.begin();
}

// From the committer thread, with the open's lock held and the open between operations: a batch that has
// grown old, or that another process waits for, is committed (a writer that has gone idle keeps neither
// its records from readers nor the lock from other writers). A failed commit leaves the batch's records in
// the data file, where the next batch indexes them again.
void IndexedFile::idle_tick() {
    if (!batch_.open || batch_.committing) return;
    if (batch_.old(Clock::now()) || waiter_elsewhere()) commit_batch();
}

// Commits the open batch with the new end and sequence.
fcd::Status IndexedFile::commit_batch() {
    if (!batch_.open || batch_.committing) return fcd::kOk;  // batch_.committing: asked again from its own wait for a lock
    const int rc = batch_.commit(db_, datafile_, data_end_, next_seq_, stamp_ + 1, has_stamp_);
    if (rc != SQLITE_OK) {
        rollback_batch();  // the batch's records and changes stay in the data file and the change log,
        return sql_status(rc);  // where the next batch takes them up again
    }
    committed_end_ = data_end_;
    ++stamp_;
    if (batch_.place(datafile_, may_write(), recovery_.unwritten) && may_write()) empty_redo();
    return fcd::kOk;
}

int Batch::commit(IndexDb& db, DataFile& data, std::uint64_t end, std::int64_t seq, std::int64_t stamp, bool has_stamp) {
    committing = true;
    // The changed slots: their images join redo, and the update lock, taken before the commit and held until
    // they are written, keeps them from landing after newer ones that another process commits. In address
    // order: redo's rows then go in at its end, one page after another, where the hash order put each into a
    // page of its own choosing and split pages all over the table; the slots are then written in file order too.
    order_ = pending.in_address_order();
    int rc = SQLITE_DONE;
    for (const std::uint32_t i : order_) {
        rc = db.put_redo(pending.addr(i), pending.image(i), pending.image_size());
        if (rc != SQLITE_DONE) break;
    }
    ordered_ = rc == SQLITE_DONE && !pending.empty();
    if (ordered_ && !data.writer().lock_byte(kUpdateByte, true, true)) rc = SQLITE_IOERR;
    // The data file's stamp first: should the commit not happen, the stamp is one ahead of the index, which
    // an open accepts; an index that lags more is an earlier copy.
    if (rc == SQLITE_DONE && has_stamp && !is_ok(data.write_stamp(stamp))) rc = SQLITE_IOERR;
    if (rc == SQLITE_DONE) rc = db.meta().set(static_cast<std::int64_t>(end), seq, stamp);
    if (rc == SQLITE_DONE) rc = db.commit();
    committing = false;
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        if (ordered_) data.writer().unlock_byte(kUpdateByte);
        ordered_ = false;
        return rc;
    }
    open = false;
    return SQLITE_OK;
}

bool Batch::place(DataFile& data, bool in_place, std::map<std::uint64_t, std::vector<std::uint8_t>>& unwritten) {
    if (!ordered_) return false;
    for (const std::uint32_t i : order_) {
        const std::uint8_t* image = pending.image(i);
        if (!in_place) unwritten[pending.addr(i)].assign(image, image + pending.image_size());
        else data.store(pending.addr(i), image, pending.image_size());
    }
    data.writer().unlock_byte(kUpdateByte);
    pending.clear();
    ordered_ = false;
    return true;
}

void IndexedFile::rollback_batch() {
    if (!batch_.open) return;
    end_stream();
    batch_.rollback(db_);
    data_end_ = committed_end_;
}

// A key change failed part way: the batch is dropped and its earlier records indexed again.
fcd::Status IndexedFile::fail_batch(int rc) {
    rollback_batch();
    settle_tail(false);
    return sql_status(rc);
}

// Indexes the records past the committed end and commits them; with `cut`, the file is cut back to its
// records under the index lock (what a writer's room and a slot cut short leave past them).
fcd::Status IndexedFile::settle_tail(bool cut) {
    fcd::Status s = begin_batch();
    if (!is_ok(s)) return s;
    if (cut && !recovery_.tail_mismatch) {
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
fcd::Status IndexedFile::commit_if_old() {
    if (ref_->shared.load(std::memory_order_relaxed)) commit_other_opens();
    return batch_.open && batch_due() ? commit_batch() : fcd::kOk;
}

// Whether the open batch should commit now: it is old, or (looked at every kWaiterCheck) a writer in another
// process waits for the lock.
bool IndexedFile::batch_due() {
    const auto now = Clock::now();
    if (batch_.old(now)) return true;
    return batch_.waiter_check_due(now) && waiter_elsewhere();
}

// The data file's commit stamp, read under the batch's lock: the index's own stamp (meta) must be what the
// stamp was when this open's batch began, which is the one the index holds.
fcd::Status IndexedFile::read_stamp() {
    const int rc = db_.meta().get("stamp", stamp_);
    return rc == SQLITE_ROW ? fcd::kOk : rc == SQLITE_DONE ? fcd::kCorrupt : sql_status(rc);
}

fcd::Status IndexedFile::read_meta(std::int64_t& end, std::int64_t& seq) {
    for (auto [name, out] : {std::pair<const char*, std::int64_t*>{"data_end", &end}, {"next_seq", &seq}}) {
        const int rc = db_.meta().get(name, *out);
        if (rc != SQLITE_ROW) return rc == SQLITE_DONE ? fcd::kCorrupt : sql_status(rc);
    }
    if (end < static_cast<std::int64_t>(data_end_)) return fcd::kCorrupt;
    return fcd::kOk;
}

namespace {

std::atomic<bool> committer_running{false};
std::mutex committer_round;

}  // namespace

// The committer: one thread per process, started by the first open that may write, that every 100 ms commits
// the batches of opens that have gone idle (idle_tick). It takes an open's lock only when it is free, so it never
// waits for an operation. A fork waits until the committer is between its rounds (the round's lock), so that a
// child never starts with a lock or an SQLite call of that thread's half done; the child, which has no such
// thread, starts its own when it opens a file to write.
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
    // The caller waits until the thread runs: a thread still starting (its run-time setting up its stack, which
    // may allocate) is outside the round's lock, and a fork at that moment could leave the child an allocator
    // lock that no thread of it will ever release.
    std::promise<void> running;
    std::future<void> started = running.get_future();
    std::thread([running = std::move(running)]() mutable {
        running.set_value();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const std::lock_guard round(committer_round);
            for (const std::shared_ptr<OpenRef>& r : Opens::get().all()) {
                if (!r->writes) continue;  // an input open has no batch
                std::unique_lock g(r->lock, std::try_to_lock);
                if (g.owns_lock() && r->file) r->file->idle_tick();
            }
        }
    }).detach();
    started.wait();
}

}  // namespace zv::fileprogs::indexed
