// Indexed files: opening and closing, and the operations that change records (write, rewrite, delete). The
// design is described in idxfile.h.
#include "idxfile.h"

namespace zv::fileprogs {
namespace indexed {

fcd::Status IndexedFile::open(bool create) {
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
    opened_ = true;
    ref_->file = this;
    Opens::get().add(index_path_, ref_);
    if (shape_.open_mode != 0) start_committer();
    pos_ = Position{};
    return fcd::kOk;
}

fcd::Status IndexedFile::close() {
    const std::lock_guard g(ref_->lock);
    end_stream();
    // An open that failed (refused a damaged or mismatched file, say) commits and settles nothing as it closes:
    // a commit would store a new stamp in the data file and hide what the open found.
    fcd::Status s = db_ && opened_ ? commit_batch() : fcd::kOk;
    if (batch_) rollback_batch();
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
    stmts_.clear();
    for (Stmt* st : {&meta_get_, &meta_set_, &redo_put_, &redo_clear_, &redo_get_, &redo_any_, &take_prime_})
        st->finalize();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
    stop_toucher();
    fd_.close();
    return s;
}

fcd::Status IndexedFile::write(Call& c) {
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

fcd::Status IndexedFile::rewrite(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!can_update()) return fcd::kNotOpenForUpdate;
    std::vector<std::uint8_t>& rec = write_rec_;
    fcd::Status s = record_from_area(c, rec);
    if (!is_ok(s)) return s;
    std::vector<std::vector<std::uint8_t>>& keys = write_keys_;
    if (!keys_of(rec, keys)) return fcd::kBadLength;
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
    keys_of(old, old_keys);
    if (old_keys[0] != keys[0]) return fcd::kSequenceError;
    if (has_stamp_ && redo_clean_ && keys == old_keys && addr + slot_ <= committed_end_ && !pending_.find(addr)) {
        // No key changes and the slot is committed, with no change of this batch waiting: the record is
        // written in place at once (whole to any reader, under its change count), the index untouched. Inside
        // the batch no other writer stores a slot, and the batch began with redo empty, so no older image
        // can be written over this one later (clear_redo, empty_redo). The image goes to the change log
        // first: a process killed while it writes the slot leaves it half written (its count odd), and the
        // next batch writes it whole from there.
        std::vector<std::uint8_t>& slot = write_slot_;
        fill_slot(rec, slot);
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
    fill_slot(rec, write_slot_);
    s = stage_change(addr, write_slot_);
    if (!is_ok(s)) return s;
    c.set_record_address(addr);
    return duplicate ? fcd::kOkDuplicate : fcd::kOk;
}

fcd::Status IndexedFile::erase(Call& c) {
    const std::lock_guard g(ref_->lock);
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
    keys_of(old, old_keys);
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
