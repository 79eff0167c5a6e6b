// Indexed files: the index's key tables, one per key of the file (kN), and the statements that read and change
// them. A row is (key BLOB, seq INTEGER, addr INTEGER); the table's primary key is (key, seq), so keys compare
// bytewise and duplicates come back in the order written; the prime key's table of layout 2 has primary key
// (key) alone, so that its insert refuses a duplicate. A record's rows all get the seq of its write; a rewrite
// that moves a record into another duplicate group gives that row a new seq, which table moved records by
// (k, addr). A sparse key whose bytes all equal its sparse character gets no row. Every value is bound as a
// parameter; table names are built from key numbers only.
//
// KeyTables holds the statements of one open's connection and works inside whatever transaction that open has
// (a batch, a rebuild); it never begins or ends one. It knows the file's key definitions and nothing of slots.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "internal.h"
#include "openfile.h"
#include "sqlitekit/statement.h"

namespace zv::fileprogs::indexed {

class KeyStream;

inline fcd::Status sql_status(int rc) {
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

// A prepared statement owned by the file (its owner the engine's statement owner); reset after each use.
class Stmt {
public:
    int prepare(sqlite3* db, const std::string& sql) { return owner_.prepare(db, sql, SQLITE_PREPARE_PERSISTENT); }
    sqlite3_stmt* get() const { return s(); }
    void finalize() { owner_.finalize(); }
    void reset() {
        if (s()) {
            sqlite3_reset(s());
            sqlite3_clear_bindings(s());
        }
    }
    // Binds a copy of `b`; with `copy` false, `b` itself, which must then stay unchanged until the reset.
    void bind_blob(int i, const std::vector<std::uint8_t>& b, bool copy = true) {
        sqlite3_bind_blob(s(), i, b.empty() ? "" : static_cast<const void*>(b.data()), static_cast<int>(b.size()),
                          copy ? SQLITE_TRANSIENT : SQLITE_STATIC);
    }
    // n bytes at p, which must stay unchanged until the reset.
    void bind_blob(int i, const std::uint8_t* p, std::size_t n) {
        sqlite3_bind_blob(s(), i, n == 0 ? "" : static_cast<const void*>(p), static_cast<int>(n), SQLITE_STATIC);
    }
    void bind_int(int i, std::int64_t v) { sqlite3_bind_int64(s(), i, v); }
    int step() { return sqlite3_step(s()); }
    std::int64_t column_int(int i) const { return sqlite3_column_int64(s(), i); }
    std::vector<std::uint8_t> column_blob(int i) const {
        std::vector<std::uint8_t> v;
        column_blob_into(i, v);
        return v;
    }
    // The same into `out`, whose memory is reused.
    void column_blob_into(int i, std::vector<std::uint8_t>& out) const {
        const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(s(), i));
        out.assign(p, p + sqlite3_column_bytes(s(), i));
    }

private:
    sqlite3_stmt* s() const { return owner_.get(); }
    zv::sqlitekit::Statement owner_;
};

struct KeyStatements {
    Stmt insert, remove, find_equal, exists, seq_of, count, rank, nth;
    Stmt first, last, after, from, before, through;  // cursor queries (prepare_cursor)
    bool key_alone = false;  // the cursor queries hand (key, addr) rows to take_row and compare the key alone
    Stmt ge, gt, lt, le;                    // starts
    // A key that allows duplicates (row_seq): one row by (key, seq), and the key's entries in table moved
    // (unprepared for an index without it).
    Stmt addr_at, remove_at, moved_get, moved_put, moved_del;
};

// Table meta of the index: named integers (data_end, next_seq, stamp, keys, layout, file_id), each read by its
// name; a commit writes the batch's three (data_end, next_seq, stamp) in one statement.
class MetaTable {
public:
    bool prepare(sqlite3* db) { return get_.prepare(db, "SELECT value FROM meta WHERE name = ?1") == SQLITE_OK; }
    bool prepared() const { return get_.get() != nullptr; }
    bool prepare_writes(sqlite3* db) {
        return set_.prepare(db, "UPDATE meta SET value = CASE name WHEN 'data_end' THEN ?1 WHEN 'next_seq' THEN ?2"
                                " ELSE ?3 END WHERE name IN ('data_end', 'next_seq', 'stamp')") == SQLITE_OK;
    }
    bool prepared_writes() const { return set_.get() != nullptr; }
    // The value named `name` into `v`: SQLITE_ROW when there is one (else `v` is left), SQLITE_DONE when there
    // is none, else the engine's error.
    int get(const char* name, std::int64_t& v) {
        sqlite3_bind_text(get_.get(), 1, name, -1, SQLITE_STATIC);
        const int rc = get_.step();
        if (rc == SQLITE_ROW) v = get_.column_int(0);
        get_.reset();
        return rc;
    }
    int set(std::int64_t end, std::int64_t seq, std::int64_t stamp) {
        set_.bind_int(1, end);
        set_.bind_int(2, seq);
        set_.bind_int(3, stamp);
        const int rc = set_.step();
        set_.reset();
        return rc;
    }
    void finalize() {
        get_.finalize();
        set_.finalize();
    }

private:
    Stmt get_, set_;
};

class KeyTables {
public:
    explicit KeyTables(const std::vector<KeyDefinition>& defs) : defs_(defs) {}
    KeyTables(const KeyTables&) = delete;
    KeyTables& operator=(const KeyTables&) = delete;

    static std::string table(std::size_t k) { return "k" + std::to_string(k); }

    // Prepares every key's statements on `db` (its rows streamed to `stream` where a key is unique in its table,
    // the prime key's of layout 2: `unique_prime`). False when a statement cannot be made (a damaged index).
    bool prepare(sqlite3* db, bool unique_prime, KeyStream* stream);
    // The statements that change table moved (an open that writes).
    bool prepare_writes(sqlite3* db);
    // Lets go of every statement (before the connection closes).
    void clear() { stmts_.clear(); }
    bool has_moved_table() const;

    KeyStatements& operator[](std::size_t k) { return stmts_[k]; }

    int insert(std::size_t k, const std::vector<std::uint8_t>& key, std::int64_t seq, std::uint64_t addr);
    int remove(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr, std::int64_t prime_seq = -1);
    // Moves the record at addr from the rows of `old_keys` to those of `keys` (nullptr: a delete, every row
    // goes); a moved row gets `new_seq`. A rewrite keeps its prime key's row; a delete whose prime key's row
    // went already says so with `taken_seq`, that row's seq (-1: it is still there).
    int move(std::uint64_t addr, const std::vector<std::vector<std::uint8_t>>& old_keys,
             const std::vector<std::vector<std::uint8_t>>* keys, std::int64_t taken_seq, std::int64_t new_seq);
    bool seq_of(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr, std::int64_t& seq,
                const std::vector<std::uint8_t>* prime = nullptr);
    bool exists(std::size_t k, const std::vector<std::uint8_t>& key);
    std::int64_t count(std::size_t k);
    // Whether key k's table is sound (its pages and their order), asked of the engine once per open.
    bool sound(sqlite3* db, std::size_t k);

    // What the key definitions say of a record, with no look at the tables.
    bool sparse(std::size_t k, const std::vector<std::uint8_t>& key) const;
    bool keys_of(const std::vector<std::uint8_t>& rec, std::vector<std::vector<std::uint8_t>>& out) const;
    bool carries_key(std::size_t k, const std::uint8_t* rec, std::size_t len,
                     const std::vector<std::uint8_t>& value) const;
    // Key k's rows form duplicate groups (an alternate key that allows duplicates).
    bool in_groups(std::size_t k) const { return k != 0 && defs_[k].allows_duplicates(); }

private:
    bool prepare_cursor(sqlite3* db, KeyStatements& ks, bool key_alone, const std::string& t, KeyStream* stream);
    bool row_seq(std::size_t k, const std::vector<std::uint8_t>& key, std::uint64_t addr, std::int64_t prime_seq,
                 std::int64_t& seq, bool& moved);
    std::int64_t prime_seq_of(const std::vector<std::uint8_t>& prime, std::uint64_t addr);

    const std::vector<KeyDefinition>& defs_;
    std::vector<KeyStatements> stmts_;
    std::vector<std::uint8_t> checked_;  // per key: 0 not yet checked, 1 its table is sound, 2 it is damaged
};

}  // namespace zv::fileprogs::indexed
