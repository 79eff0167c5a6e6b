// Indexed files: the cursor's state apart from the file's. A read in key order streams a key's rows from one
// statement of the index and keeps them stepped ahead of the reads (KeyStream); a long read of an input open
// has a thread touch the data file's pages ahead of it (PageToucher); the cursor's place between reads is a
// Position. Each is owned by one open and used under that open's lock.
//
// KeyStream's rows come from the statement's own snapshot, in the key's order. It knows nothing of records: the
// open hands it, for each fill, where the data file's map is so that each row's slot is asked of the memory as
// the row is stepped. A KeyStream is the user data of the engine's function kStreamRow of its open's connection,
// so it never moves while that connection is open.
#pragma once

#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

namespace zv::fileprogs::indexed {

class Stmt;

// Where the reads in key order stand: before the first row, after the last, or at a row (key k's value, seq).
struct Position {
    enum State { BeforeFirst, AfterLast, At } state = BeforeFirst;
    std::size_t key = 0;
    std::vector<std::uint8_t> value;
    std::int64_t seq = 0;
    bool inclusive = false;  // the next read in either direction returns this record itself
};

// One row stepped ahead of the reads: a key value, its seq (0 in a table whose key is unique) and the record's
// address.
struct AheadRow {
    std::vector<std::uint8_t> key;
    std::int64_t seq = 0;
    std::uint64_t addr = 0;
};

constexpr std::size_t kReadAhead = 16;    // rows a read in key order steps ahead, to fetch their slots early
constexpr std::size_t kLongStream = 256;  // reads in key order in a row that make a long read

class KeyStream {
public:
    bool active() const { return stmt_ != nullptr; }
    bool forward() const { return forward_; }
    bool key_alone() const { return key_alone_; }
    // The stream's last step: SQLITE_ROW while it may have more rows, else how it ended.
    int last_rc() const { return rc_; }
    bool empty() const { return count_ == 0; }

    // Streams the rows of `q` (its parameters bound; the stream it replaces is reset), which hands its rows to
    // take_row when `key_alone`.
    void begin(Stmt* q, bool forward, bool key_alone);
    // Ends the stream (its statement reset) and empties the ring; an ended stream is inactive.
    void end();
    // Keeps the window of rows stepped ahead (see idxcursor.cpp); each row's slot in `map` (slots of `slot`
    // bytes, those below `end` readable; map null: none) is asked for. True once the stream has made a long read.
    bool fill(const std::uint8_t* map, std::uint64_t end, std::uint64_t slot);
    // The next row; the caller swaps its memory out and the ring reuses what it leaves.
    AheadRow& pop();
    // Whether `r` comes after `pos` in the stream's direction (before, reading backwards), or is the
    // position's own row right after an inclusive start.
    bool in_order(const AheadRow& r, const Position& pos) const;

    // The engine's function kStreamRow, its user data the KeyStream.
    static void take_row(sqlite3_context* ctx, int argc, sqlite3_value** args);

private:
    void push_row(const std::uint8_t* key, std::size_t n, std::int64_t seq, std::uint64_t addr);
    void end_rows();

    Stmt* stmt_ = nullptr;
    bool forward_ = true;
    bool key_alone_ = false;  // the stream hands its rows to take_row
    int rc_ = SQLITE_ROW;
    // A ring: count_ rows from head_ on are still to be delivered, and the stream is kept want_ rows ahead.
    std::vector<AheadRow> ahead_;
    std::size_t head_ = 0, count_ = 0, want_ = 1;
    std::size_t rows_ = 0;  // reads along the stream so far
    // The map the current fill prefetches from.
    const std::uint8_t* map_ = nullptr;
    std::uint64_t map_end_ = 0, slot_ = 0;
};

// A thread that touches each page of a range once, in order, ahead of a long read (see populate_map), or runs
// another such job (the index's map_checker). It only reads; it ends after the last page or when stopped, and
// is joined by the process that started it before the range goes. A forked child, which has no such thread,
// lets go of its copy of the handle.
class PageToucher {
public:
    PageToucher() = default;
    PageToucher(const PageToucher&) = delete;
    PageToucher& operator=(const PageToucher&) = delete;
    ~PageToucher() { stop(); }

    bool running() const { return thread_.joinable(); }
    // Starts touching `len` bytes from `from`, a page of `page` bytes at a time (without a thread to be had,
    // nothing is started).
    void start(const std::uint8_t* from, std::size_t len, std::size_t page);
    // Starts `job`, which ends once `stop` is set (an empty job, or without a thread to be had: nothing).
    void start(std::function<void(const std::atomic<bool>& stop)> job);
    void stop();

private:
    std::thread thread_;
    pid_t pid_ = 0;
    std::atomic<bool> stop_{false};
};

}  // namespace zv::fileprogs::indexed
