// Indexed files: what one open finds to put right, apart from the batch, and the steps that put it right. The
// data file is the truth: an index that does not match it is made again from its slots (rebuild), and whole
// slots past the committed end that a killed writer stored without its batch committing get their keys
// (index_tail). For an input open, which writes no slot, it also holds the images of committed changes that
// redo holds and no writer has put in place yet (the open's replay_redo and renew_unwritten fill it), read
// while the index's stamp stays.
//
// The steps work inside a transaction the open holds on the index and change only the key tables and meta; they
// begin, commit and roll back nothing, and what they found (the end of the records, the next seq) goes back to
// the caller.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "idxdb.h"
#include "idxdata.h"
#include "idxtables.h"

namespace zv::fileprogs::indexed {

class Recovery {
public:
    bool rebuild_needed = false;  // the index does not match the data file: an open that may write makes it again
    bool tail_mismatch = false;   // the slots past the committed end are not a writer's tail
    std::map<std::uint64_t, std::vector<std::uint8_t>> unwritten;  // an input open's view of redo, by slot
    std::int64_t unwritten_stamp = 0;  // the index's commit stamp when `unwritten` was read

    // The keys of the whole slots from `end` on (a file of `file_size` bytes), which a writer stored past the
    // committed end without its batch committing (a killed process, or a commit a full disk refused), under
    // `seq` and the seqs after it; `end` and `seq` follow them. It stops at the first slot that is not such a
    // record. From there on the file holds what a writer leaves behind its records: the zero bytes of its room,
    // perhaps after one slot cut short (its first byte, stored last, still zero); the next write stores over
    // them, and a close cuts them off. Anything else there (a deleted record, a record whose key the index
    // already has) is not a writer's tail: the index does not match the data file (tail_mismatch, and 9/041; an
    // open that may write then rebuilds the index). Nothing is cut here. With `limit`, it stops there (the end a
    // change-log entry names).
    fcd::Status index_tail(DataFile& data, KeyTables& tables, std::uint64_t file_size, std::uint64_t& end,
                           std::int64_t& seq, std::uint64_t limit = UINT64_MAX) {
        const std::uint64_t n = data.size();
        while (end + n <= file_size && end < limit) {
            const std::uint8_t* slot = data.at(end);
            if (!slot) return fcd::kCorrupt;
            if (!data.fresh(slot)) {
                if (data.zero(slot)) return fcd::kOk;
                if (slot[0] == 0) {
                    // A slot cut short is followed by room only (or by the file's end).
                    if (end + 2 * n > file_size) return fcd::kOk;
                    const std::uint8_t* after = data.at(end + n);
                    if (after && data.zero(after)) return fcd::kOk;
                }
                tail_mismatch = true;
                return fcd::kCorrupt;
            }
            const int rc = index_record(tables, slot, seq, end);
            if (rc == kRefused) {
                tail_mismatch = true;
                return fcd::kCorrupt;
            }
            if (rc != SQLITE_DONE) return sql_status(rc);
            ++seq;
            end += n;
        }
        return fcd::kOk;
    }

    // Makes the key tables and meta (data_end, next_seq, the data file's commit stamp `stamp`, the file's
    // identity `file_id`) again from the slots of the data file, from `first` to `file_size`, the tables
    // emptied first and redo with them: every slot holding a record gets its keys, deleted slots keep their
    // place. Records that cannot be told apart (two with one prime key, or one unique alternate key), or too
    // short for a key, are damage (9/041). `end` and `seq` get what it wrote to meta.
    fcd::Status rebuild(IndexDb& db, DataFile& data, KeyTables& tables, std::size_t key_count,
                        std::uint64_t first, std::uint64_t file_size, std::int64_t stamp, std::uint64_t file_id,
                        std::uint64_t& end, std::int64_t& seq) {
        std::string clear = tables.has_moved_table() ? "DELETE FROM redo; DELETE FROM moved;" : "DELETE FROM redo;";
        for (std::size_t k = 0; k < key_count; ++k) clear += " DELETE FROM " + KeyTables::table(k) + ";";
        if (const fcd::Status s = db.exec(clear.c_str()); !is_ok(s)) return s;
        unwritten.clear();
        end = first;
        seq = 1;
        for (std::uint64_t at = first; at + data.size() <= file_size; at += data.size()) {
            const std::uint8_t* slot = data.at(at);
            if (!slot) return fcd::kCorrupt;
            if (slot[0] != 1) {
                if (!data.zero(slot)) end = at + data.size();  // a deleted record keeps its place
                continue;
            }
            if (!data.length_fits(base::load_be16(slot + 2))) return fcd::kCorrupt;
            const int rc = index_record(tables, slot, seq, at);
            if (rc == kRefused) return fcd::kCorrupt;
            if (rc != SQLITE_DONE) return sql_status(rc);
            ++seq;
            end = at + data.size();
        }
        Stmt q;
        if (q.prepare(db.get(), "INSERT OR REPLACE INTO meta (name, value) VALUES ('data_end', ?1), ('next_seq', ?2),"
                                " ('stamp', ?3), ('file_id', ?4)") != SQLITE_OK)
            return fcd::kCorrupt;
        q.bind_int(1, static_cast<std::int64_t>(end));
        q.bind_int(2, seq);
        q.bind_int(3, stamp);
        q.bind_int(4, static_cast<std::int64_t>(file_id));
        const int rc = q.step();
        return rc == SQLITE_DONE ? fcd::kOk : sql_status(rc);
    }

private:
    static constexpr int kRefused = -1;  // index_record's answer for a record the tables cannot take (no engine code)

    // The keys of the record in `slot` (its length already checked), at addr, join their tables under seq: the
    // engine's answer to the first insert that failed (SQLITE_DONE: all in), or kRefused, with nothing inserted,
    // when a key cannot be taken from it or the tables hold one that must be unique already.
    int index_record(KeyTables& tables, const std::uint8_t* slot, std::int64_t seq, std::uint64_t addr) {
        rec_.assign(slot + kSlotHead, slot + kSlotHead + base::load_be16(slot + 2));
        if (!tables.keys_of(rec_, keys_)) return kRefused;
        for (std::size_t k = 0; k < keys_.size(); ++k)
            if (!tables.sparse(k, keys_[k]) && !tables.in_groups(k) && tables.exists(k, keys_[k])) return kRefused;
        for (std::size_t k = 0; k < keys_.size(); ++k) {
            if (tables.sparse(k, keys_[k])) continue;
            const int rc = tables.insert(k, keys_[k], seq, addr);
            if (rc != SQLITE_DONE) return rc;
        }
        return SQLITE_DONE;
    }

    std::vector<std::uint8_t> rec_;
    std::vector<std::vector<std::uint8_t>> keys_;
};

}  // namespace zv::fileprogs::indexed
