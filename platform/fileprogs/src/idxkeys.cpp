// Indexed files: the index database and its key tables; making the index, opening it, rebuilding it.
#include "idxfile.h"

#include <cstdio>
#include <filesystem>

#include "sqlitekit/checksum_vfs.h"

namespace zv::fileprogs::indexed {

// Moves the record at addr from the rows of `old_keys` to those of `keys` (nullptr: a delete, every row goes),
// inside the batch. A rewrite keeps its prime key's row; `prime_gone`: a delete that removed it already.
// A row that leaves a duplicate group is found by the record's seq (row_seq): the prime key's, looked up
// before anything moves, or the one take_prime found as it removed the prime key's row.
int IndexedFile::move_keys(std::uint64_t addr, const std::vector<std::vector<std::uint8_t>>& old_keys,
              const std::vector<std::vector<std::uint8_t>>* keys, bool prime_gone) {
    std::int64_t prime_seq = -1;
    for (std::size_t k = 1; k < old_keys.size(); ++k) {
        if (!in_groups(k) || (keys && (*keys)[k] == old_keys[k])) continue;
        prime_seq = prime_gone ? taken_seq_ : prime_seq_of(old_keys[0], addr);
        break;
    }
    for (std::size_t k = keys || prime_gone ? 1 : 0; k < old_keys.size(); ++k) {
        if (keys && (*keys)[k] == old_keys[k]) continue;
        int rc = remove_key(k, old_keys[k], addr, prime_seq);
        if (rc == SQLITE_DONE && keys && !sparse(k, (*keys)[k])) {
            rc = insert_key(k, (*keys)[k], next_seq_, addr);
            if (Stmt& put = stmts_[k].moved_put; rc == SQLITE_DONE && put.get()) {
                // The row's seq is now another than the record's prime key's: table moved says which.
                put.bind_int(1, static_cast<std::int64_t>(addr));
                put.bind_int(2, next_seq_);
                rc = put.step();
                put.reset();
            }
        }
        if (rc != SQLITE_DONE) return rc;
    }
    if (keys) ++next_seq_;
    return SQLITE_DONE;
}

// The index does not belong to the data file as it is (an earlier copy of it, another file's, or one that
// names records the file does not hold): it is made again from the data file, which is the truth. Every
// slot holding a record gets its keys, deleted slots keep their place, and nothing of the data file is
// changed. Records that cannot be told apart (two with one prime key, or one unique alternate key), or
// too short for a key, refuse the open (9/041) and leave the index as it was.
fcd::Status IndexedFile::rebuild() {
    rebuild_needed_ = tail_mismatch_ = false;
    if (batch_) rollback_batch();
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return sql_status(rc);
    batch_ = true;
    auto fail = [this](fcd::Status st) {
        rollback_batch();
        return st;
    };
    // Changes in the change log (of a batch begun from the index's stamp) are acknowledged and not yet in the
    // data file: an index made from the data file would drop them, so the open is refused instead; so it is
    // when the log is damaged.
    if (has_stamp_ && is_ok(read_stamp()) && log_pending()) return fail(fcd::kCorrupt);
    const bool has_moved = std::any_of(stmts_.begin(), stmts_.end(), [](const KeyStatements& ks) { return ks.moved_get.get() != nullptr; });
    std::string clear = has_moved ? "DELETE FROM redo; DELETE FROM moved;" : "DELETE FROM redo;";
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

// Whether the record carries key k's value `value`.
bool IndexedFile::carries_key(std::size_t k, const std::uint8_t* rec, std::size_t len,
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

fcd::Status IndexedFile::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? fcd::kOk : sql_status(rc);
}

// The connection is used only under this open's lock (its own operations, and another open's commit of its
// batch, which takes that lock first), so it runs without SQLite's own connection mutex: with it, two opens
// each committing the other's batch from a busy wait would take the two mutexes in both orders.
// `immutable`: the index is read as a file nobody changes, without the shared-memory and log files beside
// it (for an input open in a folder it may not write to, where those files cannot be made).
fcd::Status IndexedFile::open_db(int flags, bool immutable) {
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
    // Through the page-checksum layer: an index made here carries a checksum on every page, and a page that
    // does not match it (a flipped byte, a file cut short) is damage (9/041), never rows read from it.
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX, sqlitekit::checksum_vfs());
    if (rc != SQLITE_OK) {
        const fcd::Status s = (flags & SQLITE_OPEN_CREATE) ? sql_status(rc) : fcd::kCorrupt;
        sqlite3_close_v2(db_);
        db_ = nullptr;
        return s;
    }
    struct stat st {};
    if (::stat(index_path_.c_str(), &st) == 0) {
        index_dev_ = st.st_dev;
        index_ino_ = st.st_ino;
    }
    sqlite3_busy_handler(db_, &IndexedFile::on_busy, this);
    sqlite3_extended_result_codes(db_, 0);
    // Lookaside slots for SQLite's small objects and a page cache that holds a large index, so that a batch
    // neither allocates per row nor rereads its pages.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 512, 512);
    return exec("PRAGMA cache_size=-65536; PRAGMA mmap_size=1073741824");
}

fcd::Status IndexedFile::set_checkpoint() {
    Stmt q;
    if (q.prepare(db_, "PRAGMA page_size") != SQLITE_OK || q.step() != SQLITE_ROW) return fcd::kCorrupt;
    const std::int64_t page = q.column_int(0);
    if (page <= 0) return fcd::kCorrupt;
    sqlite3_wal_autocheckpoint(db_, static_cast<int>(kCheckpointBytes / page));
    return exec(("PRAGMA journal_size_limit=" + std::to_string(kCheckpointBytes)).c_str());
}

fcd::Status IndexedFile::create_index() {
    remove_index_files(index_path_);
    fcd::Status s = open_db(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if (!is_ok(s)) return s;
    // Room for the page checksums, before the first page is written.
    if (const int rc = sqlitekit::reserve_checksums(db_); rc != SQLITE_OK) return sql_status(rc);
    // synchronous=OFF before the switch to WAL: made under the default, the switch flushed the new index and
    // its journal to the disk (four flushes per create), which nothing here asks for and which waits on every
    // other process's writes to the disk.
    s = exec("PRAGMA page_size=16384; PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL;");
    if (!is_ok(s)) return s;
    std::string sql = "BEGIN; CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
                      " CREATE TABLE redo (addr INTEGER PRIMARY KEY, data BLOB NOT NULL);"
                      " CREATE TABLE moved (k INTEGER NOT NULL, addr INTEGER NOT NULL, seq INTEGER NOT NULL,"
                      " PRIMARY KEY (k, addr)) WITHOUT ROWID;";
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

fcd::Status IndexedFile::open_index() {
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
    // Each commit stores its stamp in the data file before the index: an index whose stamp is ahead of the
    // data file's, read after it, describes another state than the file's (the index of a copy of the file
    // that went on without it, or a data file put back from an earlier copy under its newer index).
    if (has_stamp_ && !fd_.read_direct(kOffCommitStamp, sizeof stamp_bytes, stamp_bytes)) return fcd::kCorrupt;
    const bool ahead = has_stamp_ && stamp > static_cast<std::int64_t>(base::load_be64(stamp_bytes));
    if (!foreign && !ahead && fd_.size() < data_end_) return fcd::kCorrupt;
    if (foreign || lagging || ahead) {
        if (shape_.open_mode == 0) return fcd::kCorrupt;
        rebuild_needed_ = true;
        return fcd::kOk;
    }
    unwritten_stamp_ = stamp;
    return replay_redo(shape_.open_mode != 0);
}

fcd::Status IndexedFile::prepare_all() {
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
            prepare_cursor(ks, k == 0 && unique_prime_, t) &&
            prep(ks.ge, cols + t + " WHERE key >= ?1 ORDER BY key, seq LIMIT 1") &&
            prep(ks.gt, cols + t + " WHERE key > ?1 ORDER BY key, seq LIMIT 1") &&
            prep(ks.lt, cols + t + " WHERE key < ?1 ORDER BY key DESC, seq DESC LIMIT 1") &&
            prep(ks.le, cols + t + " WHERE key <= ?1 ORDER BY key DESC, seq DESC LIMIT 1") &&
            (!in_groups(k) || (prep(ks.addr_at, "SELECT addr FROM " + t + " WHERE key = ?1 AND seq = ?2") &&
                               prep(ks.remove_at, "DELETE FROM " + t + " WHERE key = ?1 AND seq = ?2")));
        if (!ok) return fcd::kCorrupt;
        // Indexes made before table moved have none: their rows in duplicate groups are found by a walk of
        // the group.
        if (in_groups(k) && !prep(ks.moved_get, "SELECT seq FROM moved WHERE k = " + std::to_string(k) + " AND addr = ?1"))
            ks.moved_get.finalize();
    }
    if (!prep(meta_get_, "SELECT value FROM meta WHERE name = ?1") ||
        !prep(redo_clear_, "DELETE FROM redo WHERE addr = ?1 AND data = ?2"))
        return fcd::kCorrupt;
    return shape_.open_mode == 0 || prepare_writes() ? fcd::kOk : fcd::kAccessDenied;
}

// The statements that stream a key's rows in order. A table whose key is unique by itself (the prime key's, from
// layout 2 on) compares keys alone (a row's seq orders nothing there), and its statements hand each row visited,
// (key, addr), to take_row from their condition, which holds once the read-ahead window is full: the engine then
// does no comparison of seq, no result row and no column call per row, and one step fills the window. The
// function is this connection's own, called only from statements made here. Other tables stream
// (key, seq, addr) rows one step at a time.
bool IndexedFile::prepare_cursor(KeyStatements& ks, bool key_alone, const std::string& t) {
    auto prep = [this](Stmt& st, const std::string& sql) { return st.prepare(db_, sql) == SQLITE_OK; };
    ks.key_alone = key_alone;
    if (key_alone) {
        if (sqlite3_create_function_v2(db_, kStreamRow, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, take_row, nullptr,
                                       nullptr, nullptr) != SQLITE_OK)
            return false;
        const std::string rows = "SELECT 0 FROM " + t + " WHERE ", take = std::string(kStreamRow) + "(key, addr)";
        return prep(ks.first, rows + take + " ORDER BY key") && prep(ks.last, rows + take + " ORDER BY key DESC") &&
               prep(ks.after, rows + "key > ?1 AND " + take + " ORDER BY key") &&
               prep(ks.from, rows + "key >= ?1 AND " + take + " ORDER BY key") &&
               prep(ks.before, rows + "key < ?1 AND " + take + " ORDER BY key DESC") &&
               prep(ks.through, rows + "key <= ?1 AND " + take + " ORDER BY key DESC");
    }
    const std::string cols = "SELECT key, seq, addr FROM " + t;
    return prep(ks.first, cols + " ORDER BY key, seq") && prep(ks.last, cols + " ORDER BY key DESC, seq DESC") &&
           prep(ks.after, cols + " WHERE (key, seq) > (?1, ?2) ORDER BY key, seq") &&
           prep(ks.from, cols + " WHERE (key, seq) >= (?1, ?2) ORDER BY key, seq") &&
           prep(ks.before, cols + " WHERE (key, seq) < (?1, ?2) ORDER BY key DESC, seq DESC") &&
           prep(ks.through, cols + " WHERE (key, seq) <= (?1, ?2) ORDER BY key DESC, seq DESC");
}

// The statements a batch's commit needs (an input open prepares them only to bring the index up to date).
// The statements of an open that writes. A prime key unique in its table (layout 2) also gets a delete's
// look-up and removal in one statement (take_prime).
bool IndexedFile::prepare_writes() {
    if (meta_set_.get()) return true;
    for (std::size_t k = 0; k < stmts_.size(); ++k) {
        KeyStatements& ks = stmts_[k];
        const std::string n = std::to_string(k);
        if (ks.moved_get.get() &&
            (ks.moved_put.prepare(db_, "INSERT OR REPLACE INTO moved (k, addr, seq) VALUES (" + n + ", ?1, ?2)") !=
                 SQLITE_OK ||
             ks.moved_del.prepare(db_, "DELETE FROM moved WHERE k = " + n + " AND addr = ?1") != SQLITE_OK))
            return false;
    }
    return meta_set_.prepare(db_, "UPDATE meta SET value = CASE name WHEN 'data_end' THEN ?1 WHEN 'next_seq' THEN"
                                  " ?2 ELSE ?3 END WHERE name IN ('data_end', 'next_seq', 'stamp')") == SQLITE_OK &&
           redo_put_.prepare(db_, "INSERT OR REPLACE INTO redo (addr, data) VALUES (?1, ?2)") == SQLITE_OK &&
           (!unique_prime_ ||
            (sqlite3_create_function_v2(db_, kTakePrime, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, take_prime_row,
                                        nullptr, nullptr, nullptr) == SQLITE_OK &&
             take_prime_.prepare(db_, "DELETE FROM " + table(0) + " WHERE key = ?1 AND " + kTakePrime + "(addr, seq)") ==
                 SQLITE_OK));
}

int IndexedFile::insert_key(std::size_t k, const std::vector<std::uint8_t>& key, std::int64_t seq, std::uint64_t addr) {
    Stmt& q = stmts_[k].insert;
    q.bind_blob(1, key, false);
    q.bind_int(2, seq);
    q.bind_int(3, static_cast<std::int64_t>(addr));
    const int rc = q.step();
    q.reset();
    return rc;
}

// Removes key k's row for the record at addr, whose value for that key is `key` (no row: nothing to do);
// `prime_seq` is the seq of the record's prime key's row (-1: unknown).
int IndexedFile::remove_key(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr,
                            std::int64_t prime_seq) {
    std::int64_t seq = 0;
    bool moved = false;
    if (in_groups(k) && row_seq(k, key, addr, prime_seq, seq, moved)) {
        Stmt& q = stmts_[k].remove_at;
        q.bind_blob(1, key, false);
        q.bind_int(2, seq);
        int rc = q.step();
        q.reset();
        if (Stmt& del = stmts_[k].moved_del; rc == SQLITE_DONE && moved && del.get()) {
            del.bind_int(1, static_cast<std::int64_t>(addr));
            rc = del.step();
            del.reset();
        }
        return rc;
    }
    Stmt& q = stmts_[k].remove;
    q.bind_blob(1, key, false);
    q.bind_int(2, static_cast<std::int64_t>(addr));
    const int rc = q.step();
    q.reset();
    return rc;
}

// The sequence number of key k's row for the record at addr whose value for that key is `key`; `prime` (when
// given) is the record's prime key.
bool IndexedFile::seq_of(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr, std::int64_t& seq,
                         const std::vector<std::uint8_t>* prime) {
    bool moved = false;
    if (in_groups(k) && row_seq(k, key, addr, prime ? prime_seq_of(*prime, addr) : -1, seq, moved)) return true;
    Stmt& q = stmts_[k].seq_of;
    q.bind_blob(1, key, false);
    q.bind_int(2, static_cast<std::int64_t>(addr));
    const bool found = q.step() == SQLITE_ROW;
    if (found) seq = q.column_int(0);
    q.reset();
    return found;
}

// A row of a duplicate group, found without a walk of the group. A record's rows all get the seq of its
// write, so the row is (key, the prime key's seq), unless a rewrite moved the record into this group later,
// under a new seq that table moved holds by (k, addr). Either row counts only when it names addr: a row of
// another record (a stale entry of moved, a slot written again) is never taken for it. false: neither holds;
// the caller walks the group (an index without table moved, or no row at all).
bool IndexedFile::row_seq(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr,
                          std::int64_t prime_seq, std::int64_t& seq, bool& moved) {
    Stmt& at = stmts_[k].addr_at;
    auto names_addr = [&](std::int64_t s) {
        at.bind_blob(1, key, false);
        at.bind_int(2, s);
        const bool found = at.step() == SQLITE_ROW && static_cast<std::uint64_t>(at.column_int(0)) == addr;
        at.reset();
        return found;
    };
    if (prime_seq >= 0 && names_addr(prime_seq)) {
        seq = prime_seq;
        moved = false;
        return true;
    }
    Stmt& get = stmts_[k].moved_get;
    if (!get.get()) return false;
    get.bind_int(1, static_cast<std::int64_t>(addr));
    const bool listed = get.step() == SQLITE_ROW;
    const std::int64_t s = listed ? get.column_int(0) : 0;
    get.reset();
    if (!listed || !names_addr(s)) return false;
    seq = s;
    moved = true;
    return true;
}

// The seq of the prime key's row of the record at addr (-1: no such row).
std::int64_t IndexedFile::prime_seq_of(const std::vector<std::uint8_t>& prime, std::uint64_t addr) {
    Stmt& q = stmts_[0].find_equal;
    q.bind_blob(1, prime);
    const bool found = q.step() == SQLITE_ROW && static_cast<std::uint64_t>(q.column_int(1)) == addr;
    const std::int64_t seq = found ? q.column_int(0) : -1;
    q.reset();
    return seq;
}

bool IndexedFile::exists(std::size_t k, const std::vector<std::uint8_t>& key) {
    Stmt& q = stmts_[k].exists;
    q.bind_blob(1, key, false);
    const bool found = q.step() == SQLITE_ROW;
    q.reset();
    return found;
}

std::int64_t IndexedFile::count(std::size_t k) {
    Stmt& q = stmts_[k].count;
    const std::int64_t n = q.step() == SQLITE_ROW ? q.column_int(0) : 0;
    q.reset();
    return n;
}

bool IndexedFile::sparse(std::size_t k, const std::vector<std::uint8_t>& key) const {
    const KeyDefinition& def = shape_.keys[k];
    return k != 0 && def.is_sparse() &&
           std::all_of(key.begin(), key.end(), [&](std::uint8_t b) { return b == def.sparse_char; });
}

// The key values of a record; false when the record is shorter than a key's last byte.
bool IndexedFile::keys_of(const std::vector<std::uint8_t>& rec, std::vector<std::vector<std::uint8_t>>& out) const {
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
bool IndexedFile::key_from_area(Call& c, std::size_t k, std::vector<std::uint8_t>& value) const {
    std::size_t need = 0;
    for (const KeyComponent& comp : shape_.keys[k].components) need = std::max<std::size_t>(need, comp.offset + comp.length);
    const std::uint8_t* area = c.record_area(need);
    if (!area) return false;
    value.clear();
    for (const KeyComponent& comp : shape_.keys[k].components)
        value.insert(value.end(), area + comp.offset, area + comp.offset + comp.length);
    return true;
}

fcd::Status IndexedFile::record_from_area(Call& c, std::vector<std::uint8_t>& rec) const {
    const std::size_t n = c.cur_len();
    if (n > shape_.max_length || n < shape_.min_length || n == 0) return fcd::kBadLength;
    const std::uint8_t* area = c.record_area(n);
    if (!area) return fcd::kBadReference;
    rec.assign(area, area + n);
    return fcd::kOk;
}

void IndexedFile::fill_slot(const std::vector<std::uint8_t>& rec, std::vector<std::uint8_t>& slot) const {
    slot.assign(slot_, 0);
    slot[0] = 1;
    base::store_be16(slot.data() + 2, static_cast<std::uint16_t>(rec.size()));
    std::memcpy(slot.data() + kSlotHead, rec.data(), rec.size());
}

}  // namespace zv::fileprogs::indexed
