// Indexed files: the key tables and their statements (idxtables.h).
#include "idxfile.h"

namespace zv::fileprogs::indexed {

bool KeyTables::prepare(sqlite3* db, bool unique_prime, KeyStream* stream) {
    stmts_ = std::vector<KeyStatements>(defs_.size());
    checked_.assign(defs_.size(), 0);
    auto prep = [db](Stmt& st, const std::string& sql) { return st.prepare(db, sql) == SQLITE_OK; };
    const std::string cols = "SELECT key, seq, addr FROM ";
    for (std::size_t k = 0; k < defs_.size(); ++k) {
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
            prepare_cursor(db, ks, k == 0 && unique_prime, t, stream) &&
            prep(ks.ge, cols + t + " WHERE key >= ?1 ORDER BY key, seq LIMIT 1") &&
            prep(ks.gt, cols + t + " WHERE key > ?1 ORDER BY key, seq LIMIT 1") &&
            prep(ks.lt, cols + t + " WHERE key < ?1 ORDER BY key DESC, seq DESC LIMIT 1") &&
            prep(ks.le, cols + t + " WHERE key <= ?1 ORDER BY key DESC, seq DESC LIMIT 1") &&
            (!in_groups(k) || (prep(ks.addr_at, "SELECT addr FROM " + t + " WHERE key = ?1 AND seq = ?2") &&
                               prep(ks.remove_at, "DELETE FROM " + t + " WHERE key = ?1 AND seq = ?2")));
        if (!ok) return false;
        // Indexes made before table moved have none: their rows in duplicate groups are found by a walk of
        // the group.
        if (in_groups(k) && !prep(ks.moved_get, "SELECT seq FROM moved WHERE k = " + std::to_string(k) + " AND addr = ?1"))
            ks.moved_get.finalize();
    }
    return true;
}

bool KeyTables::prepare_writes(sqlite3* db) {
    for (std::size_t k = 0; k < stmts_.size(); ++k) {
        KeyStatements& ks = stmts_[k];
        const std::string n = std::to_string(k);
        if (ks.moved_get.get() && !ks.moved_put.get() &&
            (ks.moved_put.prepare(db, "INSERT OR REPLACE INTO moved (k, addr, seq) VALUES (" + n + ", ?1, ?2)") !=
                 SQLITE_OK ||
             ks.moved_del.prepare(db, "DELETE FROM moved WHERE k = " + n + " AND addr = ?1") != SQLITE_OK))
            return false;
    }
    return true;
}

bool KeyTables::has_moved_table() const {
    return std::any_of(stmts_.begin(), stmts_.end(), [](const KeyStatements& ks) { return ks.moved_get.get() != nullptr; });
}

// A row lost from a damaged page leaves its neighbours sound: the first time a key's look-up finds nothing,
// the open checks that key's table once.
bool KeyTables::sound(sqlite3* db, std::size_t k) {
    if (k >= checked_.size()) checked_.resize(defs_.size(), 0);
    if (checked_[k] == 0) {
        Stmt q;
        const std::string sql = "PRAGMA quick_check(" + table(k) + ")";
        const bool ok = q.prepare(db, sql) == SQLITE_OK && q.step() == SQLITE_ROW &&
                        std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0)), "ok") == 0;
        checked_[k] = ok ? 1 : 2;
    }
    return checked_[k] == 1;
}

// Moves the record at addr from the rows of `old_keys` to those of `keys` (nullptr: a delete, every row goes),
// inside the open's transaction. A rewrite keeps its prime key's row; a delete may have removed it already.
// A row that leaves a duplicate group is found by the record's seq (row_seq): the prime key's, looked up
// before anything moves, or the one take_prime found as it removed the prime key's row.
int KeyTables::move(std::uint64_t addr, const std::vector<std::vector<std::uint8_t>>& old_keys,
                    const std::vector<std::vector<std::uint8_t>>* keys, std::int64_t taken_seq, std::int64_t new_seq) {
    const bool prime_gone = taken_seq >= 0;
    std::int64_t prime_seq = -1;
    for (std::size_t k = 1; k < old_keys.size(); ++k) {
        if (!in_groups(k) || (keys && (*keys)[k] == old_keys[k])) continue;
        prime_seq = prime_gone ? taken_seq : prime_seq_of(old_keys[0], addr);
        break;
    }
    for (std::size_t k = keys || prime_gone ? 1 : 0; k < old_keys.size(); ++k) {
        if (keys && (*keys)[k] == old_keys[k]) continue;
        int rc = remove(k, old_keys[k], addr, prime_seq);
        if (rc == SQLITE_DONE && keys && !sparse(k, (*keys)[k])) {
            rc = insert(k, (*keys)[k], new_seq, addr);
            if (Stmt& put = stmts_[k].moved_put; rc == SQLITE_DONE && put.get()) {
                // The row's seq is now another than the record's prime key's: table moved says which.
                put.bind_int(1, static_cast<std::int64_t>(addr));
                put.bind_int(2, new_seq);
                rc = put.step();
                put.reset();
            }
        }
        if (rc != SQLITE_DONE) return rc;
    }
    return SQLITE_DONE;
}

// Whether the record carries key k's value `value`.
bool KeyTables::carries_key(std::size_t k, const std::uint8_t* rec, std::size_t len,
                 const std::vector<std::uint8_t>& value) const {
    std::size_t at = 0;
    for (const KeyComponent& comp : defs_[k].components) {
        if (static_cast<std::size_t>(comp.offset) + comp.length > len || at + comp.length > value.size() ||
            compare_bytes(rec + comp.offset, value.data() + at, comp.length) != 0)
            return false;
        at += comp.length;
    }
    return at == value.size();
}

// The statements that stream a key's rows in order. A table whose key is unique by itself (the prime key's, from
// layout 2 on) compares keys alone (a row's seq orders nothing there), and its statements hand each row visited,
// (key, addr), to take_row from their condition, which holds once the read-ahead window is full: the engine then
// does no comparison of seq, no result row and no column call per row, and one step fills the window. The
// function is this connection's own, called only from statements made here. Other tables stream
// (key, seq, addr) rows one step at a time.
bool KeyTables::prepare_cursor(sqlite3* db, KeyStatements& ks, bool key_alone, const std::string& t, KeyStream* stream) {
    auto prep = [db](Stmt& st, const std::string& sql) { return st.prepare(db, sql) == SQLITE_OK; };
    ks.key_alone = key_alone;
    if (key_alone) {
        if (sqlite3_create_function_v2(db, kStreamRow, 2, SQLITE_UTF8 | SQLITE_DIRECTONLY, stream, KeyStream::take_row, nullptr,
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

int KeyTables::insert(std::size_t k, const std::vector<std::uint8_t>& key, std::int64_t seq, std::uint64_t addr) {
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
int KeyTables::remove(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr,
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
bool KeyTables::seq_of(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr, std::int64_t& seq,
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
bool KeyTables::row_seq(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr,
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
std::int64_t KeyTables::prime_seq_of(const std::vector<std::uint8_t>& prime, std::uint64_t addr) {
    Stmt& q = stmts_[0].find_equal;
    q.bind_blob(1, prime);
    const bool found = q.step() == SQLITE_ROW && static_cast<std::uint64_t>(q.column_int(1)) == addr;
    const std::int64_t seq = found ? q.column_int(0) : -1;
    q.reset();
    return seq;
}

bool KeyTables::exists(std::size_t k, const std::vector<std::uint8_t>& key) {
    Stmt& q = stmts_[k].exists;
    q.bind_blob(1, key, false);
    const bool found = q.step() == SQLITE_ROW;
    q.reset();
    return found;
}

std::int64_t KeyTables::count(std::size_t k) {
    Stmt& q = stmts_[k].count;
    const std::int64_t n = q.step() == SQLITE_ROW ? q.column_int(0) : 0;
    q.reset();
    return n;
}

bool KeyTables::sparse(std::size_t k, const std::vector<std::uint8_t>& key) const {
    const KeyDefinition& def = defs_[k];
    return k != 0 && def.is_sparse() &&
           std::all_of(key.begin(), key.end(), [&](std::uint8_t b) { return b == def.sparse_char; });
}

// The key values of a record; false when the record is shorter than a key's last byte.
bool KeyTables::keys_of(const std::vector<std::uint8_t>& rec, std::vector<std::vector<std::uint8_t>>& out) const {
    out.resize(defs_.size());
    for (std::size_t k = 0; k < defs_.size(); ++k) {
        out[k].clear();
        for (const KeyComponent& comp : defs_[k].components) {
            if (static_cast<std::uint64_t>(comp.offset) + comp.length > rec.size()) return false;
            out[k].insert(out[k].end(), rec.begin() + comp.offset, rec.begin() + comp.offset + comp.length);
        }
    }
    return true;
}

}  // namespace zv::fileprogs::indexed
