// Indexed files: the index database and its key tables; making the index, opening it, rebuilding it.
#include "idxfile.h"

#include <cstdio>
#include <filesystem>

#include "sqlitekit/checksum_vfs.h"

namespace zv::fileprogs::indexed {

// The index does not belong to the data file as it is (an earlier copy of it, another file's, or one that
// names records the file does not hold): it is made again from the data file, which is the truth. Every
// slot holding a record gets its keys, deleted slots keep their place, and nothing of the data file is
// changed. Records that cannot be told apart (two with one prime key, or one unique alternate key), or
// too short for a key, refuse the open (9/041) and leave the index as it was.
fcd::Status IndexedFile::rebuild() {
    recovery_.rebuild_needed = recovery_.tail_mismatch = false;
    if (batch_.open) rollback_batch();
    const int rc = db_.begin();
    if (rc != SQLITE_OK) return sql_status(rc);
    batch_.open = true;
    auto fail = [this](fcd::Status st) {
        rollback_batch();
        return st;
    };
    // Changes in the change log (of a batch begun from the index's stamp) are acknowledged and not yet in the
    // data file: an index made from the data file would drop them, so the open is refused instead; so it is
    // when the log is damaged.
    if (has_stamp_ && is_ok(read_stamp()) && log_pending()) return fail(fcd::kCorrupt);
    batch_.pending.clear();
    fd_.refresh_size();
    std::int64_t data_stamp = 0, seq = 0;
    std::uint64_t end = 0;
    if (!datafile_.read_stamp(data_stamp)) return fail(fcd::kCorrupt);
    const fcd::Status s = recovery_.rebuild(db_, datafile_, tables_, shape_.keys.size(), shape_.data_start, fd_.size(),
                                            data_stamp, shape_.file_id, end, seq);
    if (!is_ok(s)) return fail(s);
    if (const int done = db_.commit(); done != SQLITE_OK) return fail(sql_status(done));
    batch_.open = false;
    has_stamp_ = true;
    stamp_ = data_stamp;
    data_end_ = committed_end_ = end;
    next_seq_ = seq;
    pos_ = Position{};
    return fcd::kOk;
}

fcd::Status IndexDb::exec(const char* sql) {
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? fcd::kOk : sql_status(rc);
}

// The connection is used only under its open's lock (the open's own operations, and another open's commit of its
// batch, which takes that lock first), so it runs without SQLite's own connection mutex: with it, two opens
// each committing the other's batch from a busy wait would take the two mutexes in both orders.
// `immutable`: the index is read as a file nobody changes, without the shared-memory and log files beside
// it (for an input open in a folder it may not write to, where those files cannot be made).
fcd::Status IndexDb::open(const std::string& path, int flags, bool immutable, int (*busy)(void*, int), void* arg) {
    std::string name = path;
    if (immutable) {
        name = "file:";
        for (const char c : path) {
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
    if (::stat(path.c_str(), &st) == 0) {
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    sqlite3_busy_handler(db_, busy, arg);
    sqlite3_extended_result_codes(db_, 0);
    // Lookaside slots for SQLite's small objects and a page cache that holds a large index, so that a batch
    // neither allocates per row nor rereads its pages.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_LOOKASIDE, nullptr, 512, 512);
    return exec("PRAGMA cache_size=-65536; PRAGMA mmap_size=1073741824");
}

fcd::Status IndexDb::set_checkpoint() {
    Stmt q;
    if (q.prepare(db_, "PRAGMA page_size") != SQLITE_OK || q.step() != SQLITE_ROW) return fcd::kCorrupt;
    const std::int64_t page = q.column_int(0);
    if (page <= 0) return fcd::kCorrupt;
    sqlite3_wal_autocheckpoint(db_, static_cast<int>(kCheckpointBytes / page));
    return exec(("PRAGMA journal_size_limit=" + std::to_string(kCheckpointBytes)).c_str());
}

void IndexDb::keep_wal_on_close() {
    if (!db_) return;
    int persist = 1;
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &persist);
}

void IndexDb::close() {
    meta_.finalize();
    for (Stmt* st : {&put_, &clear_, &get_, &any_}) st->finalize();
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

int IndexDb::put_redo(std::uint64_t addr, const std::uint8_t* image, std::size_t n) {
    put_.bind_int(1, static_cast<std::int64_t>(addr));
    put_.bind_blob(2, image, n);
    const int rc = put_.step();
    put_.reset();
    return rc;
}

void IndexDb::drop_redo(std::uint64_t addr, const std::vector<std::uint8_t>& image) {
    clear_.bind_int(1, static_cast<std::int64_t>(addr));
    clear_.bind_blob(2, image, false);
    clear_.step();
    clear_.reset();
}

bool IndexDb::redo_image(std::uint64_t addr, std::size_t slot, std::vector<std::uint8_t>& out) {
    if (!get_.get() && get_.prepare(db_, "SELECT data FROM redo WHERE addr = ?1") != SQLITE_OK) return false;
    get_.bind_int(1, static_cast<std::int64_t>(addr));
    const bool found = get_.step() == SQLITE_ROW;
    if (found) get_.column_blob_into(0, out);
    get_.reset();
    return found && out.size() == slot;
}

bool IndexDb::redo_empty() {
    if (!prepare_any()) return false;
    const bool empty = any_.step() != SQLITE_ROW;
    any_.reset();
    return empty;
}

fcd::Status IndexedFile::create_index() {
    remove_index_files(index_path_);
    fcd::Status s = db_.open(index_path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, false, &IndexedFile::on_busy, this);
    if (!is_ok(s)) return s;
    // Room for the page checksums, before the first page is written.
    if (const int rc = sqlitekit::reserve_checksums(db_.get()); rc != SQLITE_OK) return sql_status(rc);
    // synchronous=OFF before the switch to WAL: made under the default, the switch flushed the new index and
    // its journal to the disk (four flushes per create), which nothing here asks for and which waits on every
    // other process's writes to the disk.
    s = db_.exec("PRAGMA page_size=16384; PRAGMA synchronous=OFF; PRAGMA journal_mode=WAL;");
    if (!is_ok(s)) return s;
    std::string sql = "BEGIN; CREATE TABLE meta (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
                      " CREATE TABLE redo (addr INTEGER PRIMARY KEY, data BLOB NOT NULL);"
                      " CREATE TABLE moved (k INTEGER NOT NULL, addr INTEGER NOT NULL, seq INTEGER NOT NULL,"
                      " PRIMARY KEY (k, addr)) WITHOUT ROWID;";
    for (std::size_t k = 0; k < shape_.keys.size(); ++k) {
        // The prime key is unique in its table's primary key, so that its insert checks it.
        sql += " CREATE TABLE " + KeyTables::table(k) + " (key BLOB NOT NULL, seq INTEGER NOT NULL, addr INTEGER NOT NULL," +
               (k == 0 ? " PRIMARY KEY (key))" : " PRIMARY KEY (key, seq))") + " WITHOUT ROWID;";
    }
    sql += " INSERT INTO meta VALUES ('data_end', " + std::to_string(shape_.data_start) + "), ('next_seq', 1),"
           " ('keys', " + std::to_string(shape_.keys.size()) + "), ('layout', " + std::to_string(kLayout) +
           "), ('stamp', 0), ('file_id', " + std::to_string(static_cast<std::int64_t>(shape_.file_id)) +
           "); COMMIT;";
    s = db_.exec(sql.c_str());
    data_end_ = committed_end_ = shape_.data_start;
    unique_prime_ = true;
    has_stamp_ = true;
    stamp_ = 0;
    return is_ok(s) ? db_.set_checkpoint() : s;
}

fcd::Status IndexedFile::open_index() {
    if (::access(index_path_.c_str(), F_OK) != 0) return fcd::kCorrupt;  // an indexed file without its index
    // The data file's stamp before the index's: the index's can only have grown since, so an index whose
    // stamp is more than one behind the one read here lags the data file.
    std::int64_t data_stamp = 0;
    if (!datafile_.read_stamp(data_stamp)) return fcd::kCorrupt;
    // An input open reads the index read-only when it may not write it. In a folder it may not write to,
    // the index's shared-memory file cannot be made: unless a writer has it open (its file is there), the
    // index is read as it stands, so that reading a file needs no right to write anywhere.
    const bool input = shape_.open_mode == 0;
    const std::string folder = std::filesystem::path(index_path_).parent_path().string();
    const bool immutable = input && ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0 &&
                           ::access((index_path_ + "-shm").c_str(), F_OK) != 0;
    fcd::Status s = db_.open(index_path_,
                             input && (immutable || ::access(index_path_.c_str(), W_OK) != 0) ? SQLITE_OPEN_READONLY
                                                                                              : SQLITE_OPEN_READWRITE,
                             immutable, &IndexedFile::on_busy, this);
    if (!is_ok(s)) return s;
    // An input open's reads along a key go all over the index (its pages lie in the order they were made): the
    // pages they bring back into the cache come in huge pages (ask_huge_pages).
    if (input) sqlitekit::ask_huge_pages(db_.get());
    // The first statement reads the index, which needs its shared memory: on a full disk that has no room
    // and the open answers 9/007 (9/065 when locked), not that the index is damaged.
    s = db_.exec("PRAGMA synchronous=OFF;");
    if (is_ok(s)) s = db_.set_checkpoint();
    if (!is_ok(s)) return s == fcd::kDiskFull || s == fcd::kLocked || s == fcd::kAccessDenied ? s : fcd::kCorrupt;
    if (!db_.meta().prepared() && !db_.meta().prepare(db_.get())) return fcd::kCorrupt;
    auto meta = [this](const char* name, std::int64_t& v) { return db_.meta().get(name, v) == SQLITE_ROW; };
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
    std::int64_t data_stamp_now = 0;
    if (has_stamp_ && !datafile_.read_stamp(data_stamp_now)) return fcd::kCorrupt;
    const bool ahead = has_stamp_ && stamp > data_stamp_now;
    if (!foreign && !ahead && fd_.size() < data_end_) return fcd::kCorrupt;
    if (foreign || lagging || ahead) {
        if (shape_.open_mode == 0) return fcd::kCorrupt;
        recovery_.rebuild_needed = true;
        return fcd::kOk;
    }
    recovery_.unwritten_stamp = stamp;
    return replay_redo(shape_.open_mode != 0);
}

fcd::Status IndexedFile::prepare_all() {
    if (!tables_.prepare(db_.get(), unique_prime_, &stream_) || !db_.meta().prepare(db_.get()) || !db_.prepare_redo())
        return fcd::kCorrupt;
    return shape_.open_mode == 0 || prepare_writes() ? fcd::kOk : fcd::kAccessDenied;
}

// The statements a batch's commit needs (an input open prepares them only to bring the index up to date).
// The statements of an open that writes. A prime key unique in its table (layout 2) also gets a delete's
// look-up and removal in one statement (take_prime).
bool IndexedFile::prepare_writes() {
    if (db_.meta().prepared_writes()) return true;
    if (!tables_.prepare_writes(db_.get())) return false;
    return db_.meta().prepare_writes(db_.get()) && db_.prepare_redo_writes() &&
           (!unique_prime_ ||
            (sqlite3_create_function_v2(db_.get(), kTakePrime, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, this, take_prime_row,
                                        nullptr, nullptr, nullptr) == SQLITE_OK &&
             take_prime_.prepare(db_.get(), "DELETE FROM " + KeyTables::table(0) + " WHERE key = ?1 AND " + kTakePrime + "(addr, seq)") ==
                 SQLITE_OK));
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

}  // namespace zv::fileprogs::indexed
