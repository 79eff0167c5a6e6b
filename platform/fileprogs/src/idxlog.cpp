// Indexed files: the change log taken up by a batch, and the slot images of committed changes in redo.
#include "idxfile.h"

namespace zv::fileprogs::indexed {

// Inside the batch, before anything else: the changes that a batch begun from the index's present stamp
// stored in the change log and did not commit (a killed process, a commit a full disk refused) are made
// again, each after the records written before it, so that the keys come out as they did then.
//
// A log this open cannot open as it needs (to write after its entries; a user with the right to read the file
// set but not that log, which another user's writer made) is not passed over: while it holds changes (or its
// mark in the data file says it does) the batch refuses (9/037) and leaves it as it is, since committing
// without them would undo them for every later open. A spent one is removed, so that a new log can be made.
// A log shorter than its mark (cut at an entry's boundary, to nothing, or removed) is damage (9/041).
fcd::Status IndexedFile::take_up_log() {
    follow_index();
    const bool writable = shape_.open_mode != 0;
    log_.sync(log_path_, writable);
    struct stat st {};
    if (!log_.is_open() && ::stat(log_path_.c_str(), &st) == 0) {
        if (log_pending()) return fcd::kAccessDenied;
        if (writable) ::unlink(log_path_.c_str());  // spent, under the index lock
    }
    LogMark mark;
    if (!datafile_.read_log_mark(mark)) return fcd::kCorrupt;
    if (mark.lost_commit(stamp_)) return fcd::kCorrupt;
    const bool marked = mark.counts_for(stamp_);
    if (marked && !log_.is_open()) return fcd::kCorrupt;  // removed, or never found where it must be
    const fcd::Status taken = log_.take_up(shape_.file_id, stamp_, mark.data_stamp, slot_, [this](const ChangeLog::Entry& e) {
        if (e.end > data_end_ && fd_.size() > data_end_) {
            const fcd::Status s = recovery_.index_tail(datafile_, tables_, fd_.size(), data_end_, next_seq_, e.end);
            if (!is_ok(s)) return s;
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
        tables_.keys_of(old, old_keys);
        if (kept) {
            const std::size_t len = base::load_be16(e.image + 2);
            if (len > shape_.max_length || len < shape_.min_length || len == 0 ||
                !tables_.keys_of(std::vector<std::uint8_t>(e.image + kSlotHead, e.image + kSlotHead + len), keys) ||
                keys[0] != old_keys[0])
                return fcd::kCorrupt;
        }
        if (move_keys(e.addr, old_keys, kept ? &keys : nullptr) != SQLITE_DONE) return fcd::kCorrupt;
        batch_.pending.put(e.addr, image.data());
        ++batch_.records;
        return fcd::kOk;
    });
    if (is_ok(taken) && marked && log_.entries() < mark.entries) return fcd::kCorrupt;  // cut short
    return taken;
}

// The change log lies beside the index file: when the file set was moved (renamed) while open, beside the
// index where it is now, which is where an open of the moved file looks for it. The index is known by its
// identity (device and inode) as the open found it; it is looked for beside the data file where that is now
// (the name its descriptor has), then at the name it was opened by. Found at neither, the log stays where it was.
void IndexedFile::follow_index() {
    if (db_.ino() == 0) return;
    auto is_index = [this](const std::string& name) {
        struct stat st {};
        return ::stat(name.c_str(), &st) == 0 && st.st_dev == db_.dev() && st.st_ino == db_.ino();
    };
    char link[64], buf[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd_.native());
    const ssize_t n = ::readlink(link, buf, sizeof buf);
    if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
        const std::string index = index_name_of(std::string(buf, static_cast<std::size_t>(n)));
        if (is_index(index)) {
            log_path_ = change_log_name_of(index);
            return;
        }
    }
    if (is_index(index_path_)) log_path_ = change_log_name_of(index_path_);
}

// Whether the change log holds changes that the index has not committed, or is damaged (looked at by an open:
// either way a batch must take it up, which answers 9/041 for damage, before anything else is done).
bool IndexedFile::log_pending() {
    if (!has_stamp_) return false;
    LogMark mark;
    if (!datafile_.read_log_mark(mark) || mark.lost_commit(stamp_) || mark.counts_for(stamp_))
        return true;  // its batch takes the log up (or finds it damaged or missing)
    if (::access(log_path_.c_str(), F_OK) != 0) return false;
    bool any = false;
    ChangeLog probe;
    probe.sync(log_path_, false);
    const fcd::Status s = probe.take_up(shape_.file_id, stamp_, mark.data_stamp, slot_, [&any](const ChangeLog::Entry&) {
        any = true;
        return fcd::kEndOfFile;  // one is enough
    });
    return any || s == fcd::kCorrupt;
}

// At the close of an open that may write, all committed: the change log, once no batch needs it, is
// removed under the index lock (the next batch that changes a record makes it again).
void IndexedFile::drop_spent_log() {
    follow_index();
    if (!has_stamp_ || ::access(log_path_.c_str(), F_OK) != 0) return;
    if (try_begin() != SQLITE_OK) return;
    if (is_ok(read_stamp()) && !log_pending()) ::unlink(log_path_.c_str());
    db_.rollback();
}

// Inside a transaction of an open that may write: the images that committed changes left in redo are in
// the data file (the update lock waits for a writer still storing its own), written again where a killed
// writer did not, and redo is emptied with the transaction. batch_.redo_clean says whether redo was empty already.
fcd::Status IndexedFile::clear_redo() {
    batch_.redo_clean = db_.redo_empty();
    if (batch_.redo_clean) return fcd::kOk;
    if (!datafile_.writer().lock_byte(kUpdateByte, true, true)) return fcd::kDiskFull;
    fd_.refresh_size();
    const fcd::Status s = db_.each_redo(slot_, shape_.data_start, fd_.size(), [this](std::uint64_t addr, const std::vector<std::uint8_t>& image) {
        return datafile_.holds(addr, image) ? fcd::kOk : datafile_.store(addr, image);
    });
    datafile_.writer().unlock_byte(kUpdateByte);
    return is_ok(s) ? db_.exec("DELETE FROM redo") : s;
}

// After a commit that left images in redo, once they are in place: redo is emptied in a transaction of its
// own, so that the next batch begins with no committed image that could later be written over a slot that
// batch writes in place. When another open has taken the index lock meanwhile, its batch does it.
void IndexedFile::empty_redo() {
    if (try_begin() != SQLITE_OK) return;
    const fcd::Status s = clear_redo();
    if (is_ok(s)) db_.commit();
    else db_.rollback();
}

// A rewrite's or delete's new slot image, its keys already changed in the batch: stored in the change log
// before the call returns, then kept with the batch, which writes it in place when it commits. An index
// without a commit stamp (an older one) has no change log: the change commits at once.
fcd::Status IndexedFile::stage_change(std::uint64_t addr, const std::vector<std::uint8_t>& slot) {
    if (!has_stamp_) return commit_with_redo(addr, slot);
    fcd::Status s = log_.append(log_path_, shape_.file_id, stamp_, addr, data_end_, slot);
    if (is_ok(s)) s = datafile_.mark_log(log_.entries(), stamp_);
    if (!is_ok(s)) {
        rollback_batch();  // this change's keys go; the changes before it are in the log
        settle_tail(false);
        return s;
    }
    batch_.pending.put(addr, slot.data());
    ++batch_.records;
    if (log_.bytes() >= kLogBytes) commit_batch();  // the change is stored: a failed commit leaves it in the log
    return fcd::kOk;
}

// An input open that finds the index behind its data file (records past the committed end, or changes in the
// change log, that no batch holds: a killed writer's, or a batch a full disk refused) brings it up to date,
// as the next open that may write would: otherwise it would answer "no record" for acknowledged records. A
// writer in another process holding the index lock owns what lies past the end (its batch commits within
// about a second); an index this open cannot write (a full disk, no permission) refuses the open.
fcd::Status IndexedFile::catch_up() {
    const std::uint8_t* next = data_end_ + slot_ <= fd_.size() ? datafile_.at(data_end_) : nullptr;
    const bool behind = (next && datafile_.fresh(next)) || log_pending();
    // Images of committed changes that no writer has put in their slots yet: written in place here, as a
    // writer's next batch would, rather than read again from redo by every input open until a writer comes.
    const bool unplaced = !recovery_.unwritten.empty();
    if (!behind && !unplaced) return fcd::kOk;
    // The commit stores its stamp in the data file's header and writes the slots' images under the update
    // lock, which a descriptor open for writing does; the records' own bytes are not touched.
    DataFd rw;
    if (!prepare_writes() || !is_ok(rw.open(path_, O_RDWR))) return behind ? fcd::kAccessDenied : fcd::kOk;
    fcd::Status s;
    {
        const auto writer = datafile_.write_through(rw);
        {
            const ScopedValue no_wait(batch_.no_wait, true);
            s = begin_batch();
        }
        if (is_ok(s) && data_end_ == committed_end_ && batch_.pending.empty() && batch_.redo_clean)
            rollback_batch();  // settled meanwhile
        else if (is_ok(s)) s = commit_batch();
        if (is_ok(s)) recovery_.unwritten.clear();  // in place now (batch_.redo_clean: already were)
    }
    if (s == fcd::kLocked) return fcd::kOk;
    if (!behind && !is_ok(s)) return fcd::kOk;  // the images stay in memory, as they were
    if (s == fcd::kCorrupt && recovery_.tail_mismatch) {
        // Past the end lies what no writer leaves there: not records of this file's writes. This open reads
        // the committed records; an open that may write makes the index again.
        recovery_.tail_mismatch = false;
        return fcd::kOk;
    }
    return s;
}

// The slot images that committed rewrites and deletes recorded but may not have written: written to the
// data file (and redo emptied) by an open that may write, kept in memory for load() by an input open.
fcd::Status IndexedFile::replay_redo(bool write) {
    if (write) {
        // Under the index lock, so that no other writer commits a newer image of a slot between this open's
        // read of redo and its write of the slot. Nothing to replay: no lock taken. The lock held elsewhere
        // for long: the images stay in redo for a later open (the slots read as they were before).
        if (db_.redo_empty()) return fcd::kOk;
        if (db_.begin() != SQLITE_OK) return fcd::kOk;
        if (!fd_.lock_byte(kUpdateByte, true, true)) {
            db_.rollback();
            return fcd::kOk;
        }
    }
    // Only the images not yet in their slots matter (a writer killed before it wrote them; committed batches
    // leave theirs in redo until the next batch): a writer storing its images holds the update lock, which
    // an input open therefore waits for too. An input open that kept an image already in place would hide
    // every later change of its slot from itself.
    const bool held = write || fd_.lock_byte(kUpdateByte, false, true);
    bool any = false;
    fd_.refresh_size();  // a slot redo names lies inside the file (its end may have grown since meta was read)
    fcd::Status s = db_.each_redo(slot_, shape_.data_start, fd_.size(), [&](std::uint64_t addr, const std::vector<std::uint8_t>& image) {
        any = true;
        if (datafile_.holds(addr, image)) return fcd::kOk;
        if (write) return datafile_.store(addr, image);
        recovery_.unwritten[addr] = image;
        return fcd::kOk;
    });
    if (is_ok(s) && any && write) s = db_.exec("DELETE FROM redo");
    if (write) {
        if (is_ok(s)) db_.commit();
        else db_.rollback();
    }
    if (held) fd_.unlock_byte(kUpdateByte);
    return s;
}

// Commits the batch with the slot's new image in redo, then writes the slot and clears redo.
fcd::Status IndexedFile::commit_with_redo(std::uint64_t addr, const std::vector<std::uint8_t>& slot) {
    const int rc = db_.put_redo(addr, slot.data(), slot.size());
    if (rc != SQLITE_DONE) return fail_batch(rc);
    // Slots are written in the order their images commit: the update lock, taken before the commit and held
    // until the slot is written, keeps this image from landing after a newer one another process commits
    // for the same slot as soon as the index lock is free.
    if (!fd_.lock_byte(kUpdateByte, true, true)) return fail_batch(SQLITE_IOERR);
    fcd::Status s = commit_batch();
    if (is_ok(s)) s = datafile_.store(addr, slot);
    fd_.unlock_byte(kUpdateByte);
    if (!is_ok(s)) return s;  // not committed, or redo keeps the image and the next open writes it
    // Only this image leaves redo: another process may since have committed a newer one for the slot, or
    // died before writing its own.
    db_.drop_redo(addr, slot);
    return fcd::kOk;
}

}  // namespace zv::fileprogs::indexed
