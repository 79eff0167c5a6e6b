// Indexed files: opening and closing, and the operations that change records (write, rewrite, delete). The
// design is described in idxfile.h.
#include "idxfile.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <system_error>

namespace zv::fileprogs {
namespace indexed {

namespace {

// The maps of this process whose file is `path` (as /proc/self/maps names it, " (deleted)" once it was
// removed) or has the identity `st`, made private: each range is copied, mapped again as private anonymous
// memory at the same place, and the copy put back. What the process stores there afterwards reaches no file
// and no other process.
void privatize_maps(const std::string& path, const struct stat* st) {
    std::FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return;
    struct Range {
        std::uintptr_t from, to;
    };
    std::vector<Range> ranges;
    char line[4096 + 128];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0, major = 0, minor = 0, inode = 0;
        int name_at = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %lx:%lx %lu %n", &from, &to, &major, &minor, &inode, &name_at) < 5)
            continue;
        std::string name = line + name_at;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        const bool same_file = st && inode == st->st_ino && makedev(major, minor) == st->st_dev;
        if (same_file || name == path || name == path + " (deleted)") ranges.push_back({from, to});
    }
    std::fclose(maps);
    for (const Range& r : ranges) {
        auto* at = reinterpret_cast<std::uint8_t*>(r.from);
        const std::size_t n = r.to - r.from;
        std::vector<std::uint8_t> copy(at, at + n);
        if (::mmap(at, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) continue;
        std::memcpy(at, copy.data(), n);
    }
}

}  // namespace

void IndexedFile::let_go() {
    if (let_go_) return;
    let_go_ = true;
    if (db_) {
        // The connection's shared wal-index: a rollback of the parent's transaction cleans its entries there.
        std::error_code ec;
        const std::string shm = std::filesystem::weakly_canonical(std::filesystem::absolute(index_path_), ec).string() + "-shm";
        struct stat st {};
        privatize_maps(shm, ::stat(shm.c_str(), &st) == 0 ? &st : nullptr);
        // No checkpoint, and the write-ahead log and wal-index stay, however the close finds the locks.
        db_.keep_wal_on_close();
    }
    stream_ = KeyStream{};  // its statement goes with the connection: never reset
    index_checker_.stop();
    tables_.clear();
    take_prime_.finalize();
    db_.close();
    batch_.open = opened_ = false;
    batch_.pending.clear();
    toucher_.stop();
    log_.close();
    fd_.close();
    if (ref_->file) Opens::get().remove(index_path_, ref_.get());
    ref_->file = nullptr;
}

// In a forked child, before this open's connection to the index is made: the opens of the same index the child
// inherited are let go of, so that SQLite does not take this connection's locks as already held by theirs.
void IndexedFile::let_go_inherited() {
    struct stat mine {};
    const bool known = ::stat(index_path_.c_str(), &mine) == 0;
    for (const std::shared_ptr<OpenRef>& r : Opens::get().inherited()) {
        // A lock a thread of the parent held at the fork is never given back here: the open is let go of anyway,
        // as nothing else in this process uses it.
        std::unique_lock g(r->lock, std::try_to_lock);
        IndexedFile* f = r->file;
        if (f && (f->index_path_ == index_path_ ||
                  (known && f->db_.ino() == mine.st_ino && f->db_.dev() == mine.st_dev)))
            f->let_go();
    }
}

fcd::Status IndexedFile::open(bool create) {
    const std::lock_guard g(ref_->lock);
    const bool fresh = create || shape_.open_mode == 1;
    let_go_inherited();
    fcd::Status s = open_data(create, Sharing::Shared);
    if (!is_ok(s)) return s;
    s = fresh ? create_index() : open_index();
    if (!is_ok(s)) {
        close();
        return s;
    }
    s = prepare_all();
    if (shape_.open_mode == 0 || !fd_.map_for_writing()) fd_.map_for_reading();
    // Records lie in the data file in the order they were written, so an input open's reads along a key go all
    // over it. The pages of it that they bring back into the cache (the system drops a file's pages that nobody
    // touched for a while) come in huge pages: read back a page at a time, the file would be mapped a page at a
    // time from then on, and every later read in key order would pay the first touch of each page and a miss of
    // the processor's address cache at nearly every record (a read of a million records takes half as long
    // again). (An open that writes reads a record here and there: a huge page for each would read far more.)
    if (shape_.open_mode == 0) fd_.advise_huge_pages();
    if (is_ok(s) && recovery_.rebuild_needed) s = rebuild();
    if (is_ok(s) && !fresh && shape_.open_mode == 0) s = catch_up();
    if (is_ok(s) && !fresh && shape_.open_mode != 0 && (fd_.size() > data_end_ || log_pending())) {
        // Records and changes a killed writer left unindexed. While another open holds the index lock the
        // bytes past the committed end are its batch, not a crash's; its commit, or this open's first
        // write, settles them.
        s = settle_tail(true);
        if (s == fcd::kLocked) s = fcd::kOk;
        // Slots past the end that no writer leaves there: the index does not match the data file.
        if (recovery_.tail_mismatch) s = rebuild();
    }
    if (!is_ok(s)) {
        close();
        return s;
    }
    share_file();
    opened_ = true;
    ref_->file = this;
    ref_->writes = shape_.open_mode != 0;
    if (!ref_->writes) ref_->lock.bias_to_caller();
    Opens::get().add(index_path_, ref_);
    if (shape_.open_mode != 0) start_committer();
    pos_ = Position{};
    return fcd::kOk;
}

fcd::Status IndexedFile::close() {
    const std::lock_guard g(ref_->lock);
    if (let_go_) return fcd::kOk;
    if (opened_ && ref_->pid != ::getpid()) {
        // Closed in a forked child: the open is the parent's, which goes on with it.
        let_go();
        return fcd::kOk;
    }
    end_stream();
    // An open that failed (refused a damaged or mismatched file, say) commits and settles nothing as it closes:
    // a commit would store a new stamp in the data file and hide what the open found.
    fcd::Status s = db_ && opened_ ? commit_batch() : fcd::kOk;
    if (batch_.open) rollback_batch();
    if (db_ && opened_ && shape_.open_mode != 0 && (fd_.refresh_size(), fd_.size() > data_end_)) {
        // The room the writes grew the file by: cut off under the index lock, which no other writer holds
        // then (one that does will cut it itself). Records of a batch that could not commit (a full disk)
        // are indexed now; if that fails too, close says so rather than leave them unseen by readers.
        const fcd::Status tail = settle_tail(true);
        if (is_ok(s) && !is_ok(tail) && tail != fcd::kLocked) s = tail;
    }
    if (db_ && opened_ && shape_.open_mode != 0 && is_ok(s)) drop_spent_log();
    opened_ = false;
    log_.close();
    if (ref_->file) Opens::get().remove(index_path_, ref_.get());
    ref_->file = nullptr;
    index_checker_.stop();
    tables_.clear();
    take_prime_.finalize();
    db_.close();
    toucher_.stop();
    fd_.close();
    return s;
}

fcd::Status IndexedFile::write(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
    if (shape_.open_mode == 0) return fcd::kNotOpenForWrite;
    std::vector<std::uint8_t>& rec = write_rec_;
    fcd::Status s = record_from_area(c, rec);
    if (!is_ok(s)) return s;
    std::vector<std::vector<std::uint8_t>>& keys = write_keys_;
    if (!tables_.keys_of(rec, keys)) return fcd::kBadLength;
    end_stream();
    s = commit_if_due();
    if (!is_ok(s)) return s;
    s = begin_batch();
    if (!is_ok(s)) return s;
    const std::uint64_t addr = data_end_;
    if (unique_prime_) {
        // The prime key's table refuses a key it holds: the insert is the duplicate check.
        const int rc = tables_.insert(0, keys[0], next_seq_, addr);
        if (rc == SQLITE_CONSTRAINT) {
            c.set_be16(fcd::kKeyOfRef, 0);
            return fcd::kDuplicateKey;
        }
        if (rc != SQLITE_DONE) return fail_batch(rc);
    }
    // Until the slot is written, a refused write takes the prime key's row out again (or, should that fail,
    // drops the batch, whose earlier records the next batch indexes again).
    auto refuse = [&](fcd::Status status) {
        if (unique_prime_ && tables_.remove(0, keys[0], addr) != SQLITE_DONE) fail_batch(SQLITE_IOERR);
        return status;
    };
    bool duplicate = false;
    for (std::size_t k = unique_prime_ ? 1 : 0; k < keys.size(); ++k) {
        if (tables_.sparse(k, keys[k])) continue;
        if (tables_.exists(k, keys[k])) {
            if (k == 0 || !shape_.keys[k].allows_duplicates()) {
                c.set_be16(fcd::kKeyOfRef, static_cast<std::uint16_t>(k));
                return refuse(fcd::kDuplicateKey);
            }
            duplicate = true;
        }
    }
    std::vector<std::uint8_t>& slot = write_slot_;
    datafile_.fill(rec, slot);
    const std::uint64_t room = fd_.size();
    s = fd_.write_record(addr, slot.data(), slot.size());
    if (is_ok(s) && fd_.size() > room) datafile_.prefault(room);
    if (!is_ok(s)) {
        fd_.truncate(addr);
        return refuse(s);
    }
    for (std::size_t k = unique_prime_ ? 1 : 0; k < keys.size(); ++k) {
        if (tables_.sparse(k, keys[k])) continue;
        const int rc = tables_.insert(k, keys[k], next_seq_, addr);
        if (rc != SQLITE_DONE) {
            // The batch now holds part of this record's keys: drop the record and the batch, then index
            // the batch's earlier records again from the data file.
            fd_.truncate(addr);
            return fail_batch(rc);
        }
    }
    data_end_ = addr + slot_;
    ++next_seq_;
    ++batch_.records;
    c.set_record_address(addr);
    return duplicate ? fcd::kOkDuplicate : fcd::kOk;
}

fcd::Status IndexedFile::rewrite(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
    if (!can_update()) return fcd::kNotOpenForUpdate;
    std::vector<std::uint8_t>& rec = write_rec_;
    fcd::Status s = record_from_area(c, rec);
    if (!is_ok(s)) return s;
    std::vector<std::vector<std::uint8_t>>& keys = write_keys_;
    if (!tables_.keys_of(rec, keys)) return fcd::kBadLength;
    // The batch first: it indexes what an earlier batch of this open left unindexed (a commit a full disk
    // refused), so that the look-up finds this open's own records; a batch that cannot begin refuses the change.
    end_stream();
    s = commit_if_due();
    if (is_ok(s)) s = begin_batch();
    if (!is_ok(s)) return s;
    std::uint64_t addr = 0;
    std::vector<std::uint8_t>& old = old_rec_;
    s = locate(c, keys[0], addr, old);
    if (!is_ok(s)) return s;
    std::vector<std::vector<std::uint8_t>>& old_keys = old_keys_;
    tables_.keys_of(old, old_keys);
    if (old_keys[0] != keys[0]) return fcd::kSequenceError;
    if (has_stamp_ && batch_.redo_clean && keys == old_keys && addr + slot_ <= committed_end_ && !batch_.pending.find(addr)) {
        // No key changes and the slot is committed, with no change of this batch waiting: the record is
        // written in place at once (whole to any reader, under its change count), the index untouched. Inside
        // the batch no other writer stores a slot, and the batch began with redo empty, so no older image
        // can be written over this one later (clear_redo, empty_redo). The image goes to the change log
        // first: a process killed while it writes the slot leaves it half written (its count odd), and the
        // next batch writes it whole from there.
        std::vector<std::uint8_t>& slot = write_slot_;
        datafile_.fill(rec, slot);
        s = log_.append(log_path_, shape_.file_id, stamp_, addr, data_end_, slot);
        if (is_ok(s)) s = datafile_.mark_log(log_.entries(), stamp_);
        if (is_ok(s)) s = datafile_.store(addr, slot);
        if (is_ok(s)) c.set_record_address(addr);
        return s;
    }
    bool duplicate = false;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        if (keys[k] == old_keys[k] || tables_.sparse(k, keys[k])) continue;
        if (tables_.exists(k, keys[k])) {
            if (!shape_.keys[k].allows_duplicates()) {
                c.set_be16(fcd::kKeyOfRef, static_cast<std::uint16_t>(k));
                return fcd::kDuplicateKey;
            }
            duplicate = true;
        }
    }
    if (const int rc = move_keys(addr, old_keys, &keys); rc != SQLITE_DONE) return fail_batch(rc);
    datafile_.fill(rec, write_slot_);
    s = stage_change(addr, write_slot_);
    if (!is_ok(s)) return s;
    c.set_record_address(addr);
    return duplicate ? fcd::kOkDuplicate : fcd::kOk;
}

fcd::Status IndexedFile::erase(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
    if (!can_update()) return fcd::kNotOpenForUpdate;
    std::vector<std::uint8_t> prime;
    if (!c.by_address() && !key_from_area(c, 0, prime)) return fcd::kBadReference;
    end_stream();
    fcd::Status s = commit_if_due();  // the batch first, as for a rewrite
    if (is_ok(s)) s = begin_batch();
    if (!is_ok(s)) return s;
    std::uint64_t addr = 0;
    std::vector<std::uint8_t>& old = old_rec_;
    bool taken = false;  // the prime key's row went with the look-up
    if (!c.by_address()) s = take_prime(prime, addr, old, taken);
    if (is_ok(s) && !taken) s = locate(c, prime, addr, old);
    if (!is_ok(s)) return s;
    std::vector<std::vector<std::uint8_t>>& old_keys = old_keys_;
    tables_.keys_of(old, old_keys);
    if (const int rc = move_keys(addr, old_keys, nullptr, taken); rc != SQLITE_DONE) return fail_batch(rc);
    deleted_slot_.assign(slot_, 0);
    s = stage_change(addr, deleted_slot_);
    if (is_ok(s)) c.set_record_address(addr);
    return s;
}

}  // namespace indexed

std::unique_ptr<OpenFile> make_indexed(std::string path, FileShape shape) {
    return std::make_unique<indexed::IndexedFile>(std::move(path), std::move(shape));
}

}  // namespace zv::fileprogs
