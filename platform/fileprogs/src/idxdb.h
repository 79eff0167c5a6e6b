// Indexed files: one open's connection to its index. It owns the engine's handle, the table of named integers
// (meta) and the statements of table redo, and it begins and ends the connection's transactions; the key tables'
// statements (KeyTables) and a delete's statement run on the same handle and are let go of before it closes.
// It knows nothing of the data file but what the caller hands it (a slot's size, where the slots start, how long
// the file is), and nothing of batches: the open decides when a transaction begins and what goes into it.
//
// Table redo holds (addr, data): the image of a slot that a committed change recorded and that the data file
// may not hold yet (idxfile.h).
#pragma once

#include <sqlite3.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "idxtables.h"
#include "internal.h"

namespace zv::fileprogs::indexed {

class IndexDb {
public:
    IndexDb() = default;
    IndexDb(const IndexDb&) = delete;
    IndexDb& operator=(const IndexDb&) = delete;
    ~IndexDb() { close(); }

    sqlite3* get() const { return db_; }
    explicit operator bool() const { return db_ != nullptr; }
    // The index file's identity (device, inode) as the last open of it found it (0, 0: unknown); it stays
    // after the connection closes.
    dev_t dev() const { return dev_; }
    ino_t ino() const { return ino_; }

    // Opens the index at `path` through the page-checksum layer, with `busy` called (with `arg`) while another
    // connection holds a lock this one needs. `immutable`: read as a file nobody changes, without the
    // shared-memory and log files beside it. A failure leaves no connection.
    fcd::Status open(const std::string& path, int flags, bool immutable, int (*busy)(void*, int), void* arg);
    // The write-ahead log's checkpoint and size bound, from the index's page size.
    fcd::Status set_checkpoint();
    // A forked child's close of a connection it inherited: no checkpoint, and the log and shared memory stay.
    void keep_wal_on_close();
    // Lets go of the statements it owns and of the connection (the caller's statements on it went first).
    void close();

    fcd::Status exec(const char* sql);
    // The connection's write transaction (the index lock): SQLite's answer, its busy handler asked meanwhile.
    int begin() { return sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr); }
    int commit() { return sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); }
    void rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

    MetaTable& meta() { return meta_; }

    // The statements of redo: a removal of one image (every open) and a store (an open that writes).
    bool prepare_redo() { return clear_.prepare(db_, "DELETE FROM redo WHERE addr = ?1 AND data = ?2") == SQLITE_OK; }
    bool prepare_redo_writes() {
        return put_.prepare(db_, "INSERT OR REPLACE INTO redo (addr, data) VALUES (?1, ?2)") == SQLITE_OK;
    }
    // Stores the n bytes at image as the slot at addr's image (SQLITE_DONE when stored).
    int put_redo(std::uint64_t addr, const std::uint8_t* image, std::size_t n);
    // Removes the slot at addr's image if it is still `image` (another process may have stored a newer one).
    void drop_redo(std::uint64_t addr, const std::vector<std::uint8_t>& image);
    // The image stored for the slot at addr, which must be `slot` bytes long.
    bool redo_image(std::uint64_t addr, std::size_t slot, std::vector<std::uint8_t>& out);
    // Whether redo holds no image; false when that cannot be read either.
    bool redo_empty();
    // Each image in redo, in address order, handed to `visit(addr, image)` (the image's memory is reused from
    // row to row), until one answers a status that is not OK, which is answered. An image that cannot be a
    // slot of the file (not `slot` bytes, not on a slot's boundary from `data_start`, past `file_size`) is
    // damage: 9/041.
    template <class Visit>
    fcd::Status each_redo(std::size_t slot, std::uint64_t data_start, std::uint64_t file_size, Visit&& visit) {
        if (!prepare_any()) return fcd::kCorrupt;
        fcd::Status s = fcd::kOk;
        while (is_ok(s) && any_.step() == SQLITE_ROW) {
            const auto addr = static_cast<std::uint64_t>(any_.column_int(0));
            any_.column_blob_into(1, row_);
            if (row_.size() != slot || addr < data_start || (addr - data_start) % slot != 0 || addr + slot > file_size)
                s = fcd::kCorrupt;
            else
                s = visit(addr, row_);
        }
        any_.reset();
        return s;
    }

private:
    bool prepare_any() {
        return any_.get() || any_.prepare(db_, "SELECT addr, data FROM redo") == SQLITE_OK;
    }

    sqlite3* db_ = nullptr;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
    MetaTable meta_;
    Stmt put_, clear_, get_, any_;
    std::vector<std::uint8_t> row_;
};

}  // namespace zv::fileprogs::indexed
