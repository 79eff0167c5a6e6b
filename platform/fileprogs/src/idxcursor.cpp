// Indexed files: reads by key, starts and the cursor along a key, and how a read gets one whole record.
#include "idxfile.h"

#include <system_error>

#include "sqlitekit/checksum_vfs.h"

namespace zv::fileprogs::indexed {

fcd::Status IndexedFile::read_next(Call& c) {
    const std::lock_guard g(ref_->lock);
    return step_cursor(c, true);
}

fcd::Status IndexedFile::read_previous(Call& c) {
    const std::lock_guard g(ref_->lock);
    return step_cursor(c, false);
}

fcd::Status IndexedFile::read_at(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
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
    if (!tables_.keys_of(rec, keys)) return fcd::kNotFound;
    for (std::size_t key : {k, std::size_t{0}}) {
        std::int64_t seq = 0;
        if (tables_.sparse(key, keys[key]) || !tables_.seq_of(key, keys[key], addr, seq, &keys[0])) continue;
        set_position(key, std::move(keys[key]), seq, false);
        return deliver(c, addr, rec.data(), rec.size());
    }
    return fcd::kNotFound;  // a slot no key refers to is not a record
}

fcd::Status IndexedFile::read_random(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
    if (!readable()) return fcd::kNotOpenForRead;
    if (fcd::Status s = commit_if_old(); !is_ok(s)) return s;
    const std::size_t k = c.key_of_ref();
    if (k >= shape_.keys.size()) return fcd::kMismatch;
    std::vector<std::uint8_t> value;
    if (!key_from_area(c, k, value)) return fcd::kBadReference;
    Stmt& q = tables_[k].find_equal;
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

fcd::Status IndexedFile::start(Call& c, fcd::Op op) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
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
    KeyStatements& ks = tables_[k];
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

fcd::Status IndexedFile::get_percent(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
    const std::size_t k = c.key_of_ref() < shape_.keys.size() ? c.key_of_ref() : 0;
    KeyStatements& ks = tables_[k];
    std::vector<std::uint8_t> rec;
    std::vector<std::vector<std::uint8_t>> keys;
    std::int64_t seq = 0;
    if (!is_ok(load(c.record_address(), rec)) || !tables_.keys_of(rec, keys) || tables_.sparse(k, keys[k]) ||
        !tables_.seq_of(k, keys[k], c.record_address(), seq, &keys[0]))
        return fcd::kNotFound;
    const std::vector<std::uint8_t>& key = keys[k];
    const std::int64_t total = tables_.count(k);
    ks.rank.bind_blob(1, key);
    ks.rank.bind_int(2, seq);
    const std::int64_t before = ks.rank.step() == SQLITE_ROW ? ks.rank.column_int(0) : 0;
    ks.rank.reset();
    c.set_byte(fcd::kPercent, static_cast<std::uint8_t>(total > 0 ? before * 100 / total : 0));
    return fcd::kOk;
}

fcd::Status IndexedFile::start_at_percent(Call& c) {
    const std::lock_guard g(ref_->lock);
    if (!opened_) return fcd::kNotOpen;
    const std::size_t k = c.key_of_ref() < shape_.keys.size() ? c.key_of_ref() : 0;
    const std::int64_t total = tables_.count(k);
    if (total <= 0) return fcd::kNotFound;
    const std::int64_t pct = std::min<int>(c.byte(fcd::kPercent), 100);
    const std::int64_t index = std::min(total - 1, pct * total / 100);
    end_stream();
    Stmt& q = tables_[k].nth;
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

// The live record at addr.
fcd::Status IndexedFile::load(std::uint64_t addr, std::vector<std::uint8_t>& rec) {
    const std::uint8_t* data = nullptr;
    std::size_t len = 0;
    const fcd::Status s = view(addr, data, len);
    if (is_ok(s)) rec.assign(data, data + len);
    return s;
}

// The same without a copy: `data` points into the map, redo's images or this open's slot buffer, valid
// until the open's next operation.
fcd::Status IndexedFile::view(std::uint64_t addr, const std::uint8_t*& data, std::size_t& len) {
    if (addr + slot_ > data_end_ && !batch_.open) follow_committed_end();
    if (addr < shape_.data_start || addr + slot_ > data_end_ || (addr - shape_.data_start) % slot_ != 0)
        return fcd::kNotFound;
    const std::uint8_t* slot = nullptr;
    // (The maps are looked into only when they hold anything: a read in key order passes here for every record.)
    if (const std::uint8_t* p = batch_.pending.find(addr)) {
        slot = p;  // this open's batch changed it
    } else if (const auto it = recovery_.unwritten.empty() ? recovery_.unwritten.end() : (renew_unwritten(), recovery_.unwritten.find(addr));
               it != recovery_.unwritten.end()) {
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

// An input open's copies of committed images (recovery_.unwritten) hold only while the index's commit stamp stays where
// it was when they were read: a commit of another open since may have written them in place, and changed the
// slots again after. Once the stamp moves they are read again from redo (which holds only what is still
// not in place).
void IndexedFile::renew_unwritten() {
    if (recovery_.unwritten.empty() || batch_.open || !has_stamp_) return;
    std::int64_t now = 0;
    const bool ok = db_.meta().get("stamp", now) == SQLITE_ROW;
    if (!ok || now == recovery_.unwritten_stamp) return;
    recovery_.unwritten.clear();
    replay_redo(false);  // a failure leaves none: the slots are then read as they are, under their counts
    recovery_.unwritten_stamp = now;
}

// A copy of the slot at `m` (in the map) as one version of it: a slot changed in place (rewrite, delete) is
// written under its change count (byte 1, odd while its bytes change: store_in_place), so a copy made while
// the count was even and the same after it is whole. A count that stays odd (a writer killed mid-way; its
// image is in redo until the next writable open writes it) gives the slot's committed image from redo.
// nullptr when neither can be had.
const std::uint8_t* IndexedFile::stable_copy(const std::uint8_t* m) {
    if (view_buf_.size() != slot_) view_buf_.resize(slot_);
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
    return db_.redo_image(addr, slot_, view_buf_) ? view_buf_.data() : nullptr;
}

// Another open (of this process or another) may have committed records past the end this open knows, whose
// key rows a read now finds: the end follows the index's committed end. It only grows, and the file holds
// the bytes below it.
void IndexedFile::follow_committed_end() {
    std::int64_t end = 0;
    const bool ok = db_.meta().get("data_end", end) == SQLITE_ROW;
    if (!ok || end <= static_cast<std::int64_t>(data_end_) ||
        (static_cast<std::uint64_t>(end) - shape_.data_start) % slot_ != 0)
        return;
    data_end_ = committed_end_ = static_cast<std::uint64_t>(end);
}

// The answer to a look-up that found no row for key k's `value`: "no record" (23), unless the index cannot be
// trusted there. The rows on either side of the value must name records that carry their keys; a row whose
// key bytes were damaged sits where the value would be and names a record with another key, so the look-up
// says the index is damaged (9/041) rather than that the record does not exist.
fcd::Status IndexedFile::absent(std::size_t k, const std::vector<std::uint8_t>& value) {
    for (Stmt* q : {&tables_[k].ge, &tables_[k].lt}) {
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
    // A row lost from a damaged page leaves its neighbours sound: the key's table is checked once.
    return tables_.sound(db_.get(), k) ? fcd::kNotFound : fcd::kCorrupt;
}

// The record a rewrite or delete acts on: at the record address (by-address flag) or by its prime key; a
// copy of it in `old`.
fcd::Status IndexedFile::locate(Call& c, const std::vector<std::uint8_t>& prime, std::uint64_t& addr,
                   std::vector<std::uint8_t>& old) {
    if (c.by_address()) {
        addr = c.record_address();
        return load(addr, old);
    }
    Stmt& q = tables_[0].find_equal;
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

// A delete's look-up by prime key and the removal of the key's row, in one statement, so in one descent of the
// table: the engine hands the row's addr to take_prime_row, which lets the row go only when the record there is
// whole and carries the key (copied into `old`), as locate finds it. `taken` false with OK: no row went, as the
// record needs locate's care (a redo image, a change being written, damage); kNotFound: no row holds the key.
fcd::Status IndexedFile::take_prime(const std::vector<std::uint8_t>& prime, std::uint64_t& addr,
                                    std::vector<std::uint8_t>& old, bool& taken) {
    taken = false;
    if (!take_prime_.get()) return fcd::kOk;
    take_ = Take{Take::NoRow, &prime, &old, 0, -1};
    take_prime_.bind_blob(1, prime, false);
    const int rc = take_prime_.step();
    take_prime_.reset();
    const Take found = std::exchange(take_, Take{});
    if (rc != SQLITE_DONE) return fail_batch(rc);  // as a failed removal of a key's row does
    if (found.state == Take::NoRow) return fcd::kNotFound;
    taken = found.state == Take::Taken;
    addr = found.addr;
    taken_seq_ = taken ? found.seq : -1;
    return fcd::kOk;
}

// The engine's call (with the row's addr and seq) for the prime key's row take_prime's statement is about to
// remove: 1 (remove it) when the
// record at its addr is whole and carries the key. The key is unique in its table: a second row (which
// only a damaged table could give) is kept and changes nothing of what the first call found.
void IndexedFile::take_prime_row(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* self = static_cast<IndexedFile*>(sqlite3_user_data(ctx));
    Take& t = self->take_;
    if (!t.prime || t.state != Take::NoRow) {
        sqlite3_result_int(ctx, 0);
        return;
    }
    const auto addr = static_cast<std::uint64_t>(sqlite3_value_int64(args[0]));
    const std::uint8_t* rec = nullptr;
    std::size_t len = 0;
    const bool whole = is_ok(self->view(addr, rec, len)) && self->tables_.carries_key(0, rec, len, *t.prime);
    if (whole) {
        t.old->assign(rec, rec + len);
        t.addr = addr;
        t.seq = sqlite3_value_int64(args[1]);
    }
    t.state = whole ? Take::Taken : Take::Kept;
    sqlite3_result_int(ctx, whole);
}

fcd::Status IndexedFile::deliver(Call& c, std::uint64_t addr, const std::uint8_t* rec, std::size_t len) {
    std::uint8_t* area = c.record_area(shape_.max_length);
    if (!area) return fcd::kBadReference;
    std::memcpy(area, rec, len);
    c.set_cur_len(len);
    c.set_record_address(addr);
    return fcd::kOk;
}

// A read's common case in one copy: the record at addr, whole in the map and carrying key k's `value`, copied
// from the map straight into the caller's record area, under its change count as stable_copy copies it (even
// before the key is compared and the bytes copied, and the same after). False, and the read goes the long way
// (view and resolve_row, which copy the slot once more and deliver it again), whenever the slot may need
// their care: this open's batch or an unwritten committed image holds it, it lies past the end this open
// knows, it is deleted, being changed, longer than the file allows, or carries another key.
bool IndexedFile::deliver_mapped(Call& c, std::size_t k, const std::vector<std::uint8_t>& value, std::uint64_t addr) {
    const std::uint8_t* map = fd_.mapped();
    if (!map || !batch_.pending.empty() || !recovery_.unwritten.empty() || addr < shape_.data_start ||
        addr + slot_ > data_end_ || (addr - shape_.data_start) % slot_ != 0)
        return false;
    const std::uint8_t* m = map + addr;
    const std::uint8_t before = std::atomic_ref<const std::uint8_t>(m[1]).load(std::memory_order_acquire);
    if ((before & 1) != 0 || m[0] != 1) return false;
    const std::size_t len = base::load_be16(m + 2);
    if (len > shape_.max_length || !tables_.carries_key(k, m + kSlotHead, len, value)) return false;
    std::uint8_t* area = c.record_area(shape_.max_length);
    if (!area) return false;  // the long way answers it
    std::memcpy(area, m + kSlotHead, len);
    slot_fence();
    if (std::atomic_ref<const std::uint8_t>(m[1]).load(std::memory_order_relaxed) != before) return false;
    c.set_cur_len(len);
    c.set_record_address(addr);
    return true;
}

void IndexedFile::set_position(std::size_t k, std::vector<std::uint8_t> value, std::int64_t seq, bool inclusive) {
    end_stream();
    pos_.state = Position::At;
    pos_.key = k;
    pos_.value = std::move(value);
    pos_.seq = seq;
    pos_.inclusive = inclusive;
}

// Keeps want_ rows of the stream stepped ahead of the reads, each record's slot asked of the memory as it is
// stepped, so that it has arrived by the time its read copies it. After a start the window grows from one row,
// so that a start and a read or two step no further than they need. The rows come from the statement's own
// snapshot, as they would one by one. A stream of (key, addr) rows hands them over from inside the engine
// (take_row), and a step returns once the window is full; such a stream is stepped again once half the window
// has been read: one step and no column calls per half window rather than per row.
bool KeyStream::fill(const std::uint8_t* map, std::uint64_t end, std::uint64_t slot) {
    map_ = map;
    map_end_ = end;
    slot_ = slot;
    if (ahead_.size() < kReadAhead) ahead_.resize(kReadAhead);
    const std::size_t low = key_alone_ ? want_ / 2 : want_ - 1;
    while (count_ <= low && count_ < want_ && rc_ == SQLITE_ROW) {
        // (once ended, a step would restart the stream)
        rc_ = stmt_->step();
        if (rc_ != SQLITE_ROW || key_alone_) continue;
        push_row(static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_->get(), 0)),
                 static_cast<std::size_t>(sqlite3_column_bytes(stmt_->get(), 0)), stmt_->column_int(1),
                 static_cast<std::uint64_t>(stmt_->column_int(2)));
    }
    want_ = std::min(want_ * 2, kReadAhead);
    return ++rows_ >= kLongStream;
}

void KeyStream::begin(Stmt* q, bool forward, bool key_alone) {
    if (stmt_ && stmt_ != q) stmt_->reset();
    end_rows();
    stmt_ = q;
    forward_ = forward;
    key_alone_ = key_alone;
}

void KeyStream::end() {
    if (stmt_) stmt_->reset();
    stmt_ = nullptr;
    end_rows();
}

void KeyStream::end_rows() {
    head_ = count_ = 0;
    want_ = 1;
    rows_ = 0;
    rc_ = SQLITE_ROW;
}

AheadRow& KeyStream::pop() {
    AheadRow& r = ahead_[head_];
    head_ = (head_ + 1) % kReadAhead;
    --count_;
    return r;
}

// One row of the stream into the read-ahead ring, its record's slot asked for.
void KeyStream::push_row(const std::uint8_t* key, std::size_t n, std::int64_t seq, std::uint64_t addr) {
    AheadRow& r = ahead_[(head_ + count_++) % kReadAhead];
    r.key.assign(key, key + n);
    r.seq = seq;
    r.addr = addr;
    if (map_ && addr + slot_ <= map_end_) {
        // Each cache line the slot's head lies on, once (a long record's head only).
        const std::uint8_t* p = map_ + addr;
        const std::uintptr_t last = reinterpret_cast<std::uintptr_t>(p + std::min<std::uint64_t>(slot_, 512) - 1);
        for (std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) & ~std::uintptr_t{63}; at <= last; at += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(at));
    }
}

// The engine's call for each row a (key, addr) stream visits (the function kStreamRow in its condition): the row
// joins the read-ahead, and the condition holds, so that the step returns, once the window is full. A step
// that would take more rows than the ring holds (a plan that visits rows before it returns any) fails.
void KeyStream::take_row(sqlite3_context* ctx, int, sqlite3_value** args) {
    auto* self = static_cast<KeyStream*>(sqlite3_user_data(ctx));
    if (self->count_ >= self->ahead_.size()) {
        sqlite3_result_error(ctx, "read-ahead ring full", -1);
        return;
    }
    self->push_row(static_cast<const std::uint8_t*>(sqlite3_value_blob(args[0])),
                   static_cast<std::size_t>(sqlite3_value_bytes(args[0])), 0,
                   static_cast<std::uint64_t>(sqlite3_value_int64(args[1])));
    sqlite3_result_int(ctx, self->count_ >= self->want_);
}

// Every row of a key's table is ordered by (key, seq), by key alone in a table whose key is unique, and a read
// in key order only ever moves on. The position's own row may come again only right after a start (inclusive).
bool KeyStream::in_order(const AheadRow& r, const Position& pos) const {
    const std::vector<std::uint8_t>& a = r.key;
    const std::vector<std::uint8_t>& b = pos.value;
    // (an empty key has no bytes to compare, nor a pointer: compare_bytes reads none)
    const int bytes = compare_bytes(a.data(), b.data(), std::min(a.size(), b.size()));
    int order = bytes != 0 ? bytes : (a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0);
    if (order == 0 && !key_alone_) order = r.seq < pos.seq ? -1 : r.seq > pos.seq ? 1 : 0;
    if (!forward_) order = -order;
    return order > 0 || (order == 0 && pos.inclusive);
}

void PageToucher::start(const std::uint8_t* from, std::size_t len, std::size_t page) {
    start([from, len, page](const std::atomic<bool>& stop) {
        for (std::size_t at = 0; at < len && !stop.load(std::memory_order_relaxed); at += page)
            static_cast<void>(*static_cast<volatile const std::uint8_t*>(from + at));
    });
}

void PageToucher::start(std::function<void(const std::atomic<bool>& stop)> job) {
    if (thread_.joinable() || !job) return;
    stop_.store(false, std::memory_order_relaxed);
    try {
        thread_ = std::thread([job = std::move(job), stop = &stop_] { job(*stop); });
        pid_ = ::getpid();
    } catch (const std::system_error&) {
    }
}

void PageToucher::stop() {
    if (!thread_.joinable()) return;
    if (pid_ != ::getpid()) {
        thread_.detach();
        return;
    }
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
}

// A long read in key order touches most of the data file's pages: when all of them are in the system's page
// cache, their page table entries are made at once, so that a slot asked for early is not dropped for want
// of one and no read faults. (A file not all in memory is left to fault: filling the table would read it.)
// Where the system runs under a hypervisor that maps each page for a process only at the process's first
// touch of it (several microseconds a 4 KiB page, so most of a new process's read of a large file), an input
// open's long read also starts a thread that touches each page once, in file order, while the read goes on:
// the read then finds most pages mapped already. The toucher only reads bytes below the committed end, which
// no other open cuts while this one is open; it ends after the last page, or as the open closes, and it is
// joined before the map goes. (Without a thread to be had the read goes on alone.)
void IndexedFile::populate_map() {
    populated_ = true;
    // The index's pages likewise, each checked against its checksum as the read's own first fetch of it would.
    if (shape_.open_mode == 0) index_checker_.start(sqlitekit::map_checker(db_.get()));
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
    if (shape_.open_mode == 0) toucher_.start(from, len, page);
}

// Read next (forward) or previous along the current key, streaming rows while the direction holds. A row
// whose record another open deleted or moved to other keys since the stream began is passed over.
fcd::Status IndexedFile::step_cursor(Call& c, bool forward) {
    if (!opened_) return fcd::kNotOpen;
    if (!readable()) return fcd::kNotOpenForRead;
    if (fcd::Status s = commit_if_old(); !is_ok(s)) return s;
    for (;;) {
        const fcd::Status s = step_once(c, forward);
        if (s != kRowGone) return s;
    }
}

// One step of step_cursor: the next row's record delivered, or kRowGone.
fcd::Status IndexedFile::step_once(Call& c, bool forward) {
    if (!stream_.active() && pos_.state != Position::At) {
        // Not positioned on a record yet: the reads follow the key of reference.
        if (c.key_of_ref() >= shape_.keys.size()) return fcd::kMismatch;
        pos_.key = c.key_of_ref();
    }
    KeyStatements& ks = tables_[pos_.key];
    if (!stream_.active() || stream_.forward() != forward) {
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
                // Inclusive: the position's own row first, then those after (before) it.
                q = forward ? (pos_.inclusive ? &ks.from : &ks.after) : (pos_.inclusive ? &ks.through : &ks.before);
                q->bind_blob(1, pos_.value);
                if (!ks.key_alone) q->bind_int(2, pos_.seq);
                break;
        }
        stream_.begin(q, forward, ks.key_alone);
    }
    if (stream_.fill(fd_.mapped(), data_end_, slot_) && !populated_) populate_map();
    if (stream_.empty()) {
        const int rc = stream_.last_rc();
        end_stream();
        if (rc != SQLITE_DONE) return sql_status(rc);
        pos_.state = forward ? Position::AfterLast : Position::BeforeFirst;
        pos_.inclusive = false;
        if (forward) c.set_record_address(data_end_);  // a read at this address answers end of file too
        return fcd::kEndOfFile;
    }
    AheadRow& r = stream_.pop();
    if (pos_.state == Position::At && !stream_.in_order(r, pos_)) {
        // A damaged table (a page whose pointers lead back, or to another table's rows) would hand back
        // rows out of their order, and a read along it could go round for ever: it is damage.
        end_stream();
        return fcd::kCorrupt;
    }
    pos_.state = Position::At;
    pos_.value.swap(r.key);  // the row's memory goes back to the read-ahead
    pos_.seq = r.seq;
    pos_.inclusive = false;
    const std::uint64_t addr = r.addr;
    if (deliver_mapped(c, pos_.key, pos_.value, addr)) return fcd::kOk;
    const std::uint8_t* rec = nullptr;
    std::size_t len = 0;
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
fcd::Status IndexedFile::resolve_row(std::size_t k, const std::vector<std::uint8_t>& value, std::uint64_t addr,
                        const std::uint8_t*& rec, std::size_t& len) {
    std::vector<std::vector<std::uint8_t>> keys;
    for (int attempt = 0;; ++attempt) {
        fcd::Status s = view(addr, rec, len);
        if (is_ok(s) && tables_.carries_key(k, rec, len, value)) return fcd::kOk;
        if (!is_ok(s) && s != fcd::kNotFound) return s;
        const bool deleted = !is_ok(s);
        if (!deleted) tables_.keys_of(std::vector<std::uint8_t>(rec, rec + len), keys);
        end_stream();
        if (db_.redo_image(addr, slot_, redo_buf_) && redo_buf_[0] == 1) {
            const std::size_t n = base::load_be16(redo_buf_.data() + 2);
            if (n <= shape_.max_length && tables_.carries_key(k, redo_buf_.data() + kSlotHead, n, value)) {
                rec = redo_buf_.data() + kSlotHead;
                len = n;
                return fcd::kOk;
            }
        }
        std::int64_t seq = 0;
        if (deleted && !tables_.seq_of(k, value, addr, seq)) return fcd::kNotFound;
        if (!deleted && k != 0 && k < keys.size() && !tables_.sparse(k, keys[k]) && tables_.seq_of(k, keys[k], addr, seq, &keys[0]))
            return fcd::kNotFound;
        if (attempt == 2) return fcd::kCorrupt;
        ::usleep(1000);  // a change that committed a moment ago is being written
    }
}

}  // namespace zv::fileprogs::indexed
