// The trace context of the process: options, the trace and data files, the callers' record queues and the one
// writer.
//
// Ownership and locks:
// - The library owns at most one TraceContext (`get_trace_context`). `lifecycle_lock` serialises init, deinit,
//   the exit procedure and detach against one another; the context must not be freed while a traced call runs,
//   so deinit is the caller's (or the process's) last word.
// - Each thread that makes a traced call gets a ThreadQueue of its own (kept by the library and handed to another
//   thread once its thread has ended). A front or network record is built in its caller's own buffer, then the
//   call holds its own queue's `call_lock` (`CallLock`) while it reads the context (flags, active, handles, the
//   revisions) and numbers and queues its records: a traced call takes no lock that another calling thread
//   takes (it counts its records in the shared `backlog`, and takes `room_lock` only when it must wait).
// - Whatever changes what a traced call reads (init, deinit, '#' and '$', a revision, opening the files,
//   starting or stopping the writer) holds `AllCallsLock`: the registry lock and every thread's call lock.
// - A call stamps its records with the time (a monotonic clock) while it holds its queue's `queue_lock`. The
//   writer reads the clock before it takes the queues (each under its queue_lock), so it has every record
//   stamped before that time; it merges those from all queues in time order, numbers them in that order and
//   writes them (records stamped later wait for its next round). Numbers are therefore unique, without gaps and
//   in file order; each thread's records keep their order; and a call that follows another (in another thread)
//   is numbered after it. The number is the writer's to give, so no call writes a field that other calls write.
// - At most kBacklogRecords records wait for the file while a writer takes them (`backlog` counts the records
//   queued and not yet handed to the file handler): a call whose records would go past that waits until enough
//   of them are written. So a process killed just after its calls loses at most that many, and stopping ('$',
//   the exit procedure) writes at most that many. Such a call writes the backlog itself when no round of writing
//   is under way (a hand-over to the writer thread and back costs two wake-ups, far more than the write);
//   otherwise it waits on `room_event` under `room_lock` for the round to end.
// - One round of writing runs at a time, under `round_lock`: the writer thread's, a call's at the bound, or the
//   drain before the files close. The lock guards `sequence`, `carry`, `round` and the file handler's writes.
// - A queue holds at most its share of kQueueBytes (between kThreadQueueFloor and kThreadQueueBytes): a caller
//   whose records do not fit waits until the writer takes the queue (no record is lost). This bound is the one
//   that holds while no writer takes the records (after '$' and '#', until the next init), when the record bound
//   cannot. `wake_lock` guards the writer's wake-ups and the stop handshake.
// - `active`, `stop` and `writer_running` are atomics: the writer and callers read them without the locks that
//   guard their changes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "first_failure.h"
#include "wirelog/record_format.h"

namespace zv::wirelog {

inline constexpr const char* kComponent = "WIRELOG";
inline constexpr const char* kWhatString = "@(#)wirelog.c  $Revision:   3.14  $";

// Option flags (letters in docs/wirelog.md).
enum OptionFlag : uint16_t {
    kTraceNet = 0x01,     // P
    kDataFile = 0x02,     // D
    kFlagC = 0x04,        // C
    kNoData = 0x08,       // N (cancels D)
    kFlagR = 0x10,        // R
    kRequests = 0x20,     // B: odd verbs
    kReplies = 0x40,      // A: even verbs
    kDefaultName = 0x80,  // no file name was given
};

inline constexpr const char* kDefaultTraceFile = "wlktrc1.trc";
inline constexpr std::size_t kOptionCopy = 256;  // option string: 255 characters and a terminator
inline constexpr std::size_t kFileNameSize = 257;
// A thread's records beyond its queue's room wait for the writer. The queues share kQueueBytes, each holding
// between kThreadQueueFloor and kThreadQueueBytes.
inline constexpr std::size_t kQueueBytes = 64u << 20;
inline constexpr std::size_t kThreadQueueBytes = 8u << 20;
inline constexpr std::size_t kThreadQueueFloor = 256u << 10;
inline constexpr std::size_t kBatchBytes = 1u << 20;  // records handed to the file handler in one call
// Records that may wait for the file while a writer takes them; the call that would queue the next one waits.
inline constexpr uint32_t kBacklogRecords = 50;
inline constexpr int kStopPasses = 60;                // waits of kStopWaitMs for the writer to end
inline constexpr int kStopWaitMs = 1000;

// The once-per-process memory of the option parser.
struct OptionParser {
    bool parsed = false;  // a string (mode other than 2) was parsed; later parses are skipped
    char copy[kOptionCopy] = {};
    // What that parse gave, for a context made after a failed initialisation (its own flags start at 0).
    uint16_t parsed_flags = 0;
    bool parsed_activate = false;

    // Keeps a copy of `options` (cut to 255 characters) and parses it into `flags` and `activate` (option F).
    // Returns false when the parse was skipped (a string was parsed before, or `options` is null).
    bool parse(const char* options, int mode, uint16_t& flags, bool& activate);
    // The trace file name the copy names (up to its first blank), or the default name.
    std::string file_name(uint16_t flags) const;
};

// The entries of the file handler and its module.
struct FileHandler {
    void* module = nullptr;
    int (*open)(uint32_t*, const char*, int, int, uint16_t) = nullptr;
    int (*write)(uint32_t, const void*, uint16_t) = nullptr;
    int (*write_batch)(uint32_t, const void* const*, const uint16_t*, uint32_t, uint32_t*) = nullptr;
    int (*close)(uint32_t) = nullptr;
    void (*deinit)() = nullptr;
    void (*free_handle)(uint32_t) = nullptr;
    int (*start)(uint32_t, uint32_t) = nullptr;
    int (*read)(uint32_t, void*, uint32_t, uint32_t*) = nullptr;

    // Writes `count` records to `handle`: with one WriteBatch call when the handler has that entry, else with one
    // Write call each, up to the first that fails. `written` receives how many went; returns 0, or -1 after a
    // failure.
    int write_many(uint32_t handle, const void* const* records, const uint16_t* lengths, uint32_t count,
                   uint32_t* written) const {
        if (write_batch != nullptr) return write_batch(handle, records, lengths, count, written);
        *written = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (write(handle, records[i], lengths[i]) == -1) return -1;
            ++*written;
        }
        return 0;
    }
};

// Records waiting for the writer, in the order they were queued: each one's place in `bytes`, the time it was
// queued (which orders the threads' records), its number once the writer has given it, its file handle, and
// whether it is a data record (which takes the number of the trace record queued just before it).
struct RecordQueue {
    struct Entry {
        uint64_t time = 0;
        uint32_t number = 0;  // 0 until the writer numbers it
        uint32_t handle = 0;
        uint16_t length = 0;
        bool data = false;
        std::size_t offset = 0;
    };
    std::vector<uint8_t> bytes;
    std::vector<Entry> records;

    bool empty() const { return records.empty(); }
    void clear() {
        bytes.clear();
        records.clear();
    }
    uint8_t* data(const Entry& e) { return bytes.data() + e.offset; }
    // Adds a record made of `head` and `tail` back to back, described by `entry` (its length and offset are
    // set here). std::bad_alloc when there is no room, with the queue unchanged.
    void append(Entry entry, const uint8_t* head, uint16_t head_length, const uint8_t* tail = nullptr,
                uint16_t tail_length = 0) {
        entry.offset = bytes.size();
        entry.length = static_cast<uint16_t>(head_length + tail_length);
        records.push_back(entry);
        try {
            bytes.insert(bytes.end(), head, head + head_length);
            if (tail_length != 0) bytes.insert(bytes.end(), tail, tail + tail_length);
        } catch (...) {
            bytes.resize(entry.offset);
            records.pop_back();
            throw;
        }
    }
};

// One calling thread's records. Its thread holds `call_lock` through a traced call; `queue_lock` guards
// `records` and `waiting` (the thread appends, the writer takes). `taken` is what the writer took last and is
// writing (the writer's alone, or a drainer's when no writer runs).
struct alignas(64) ThreadQueue {  // a cache line of its own: each is its thread's
    std::mutex call_lock;
    std::mutex queue_lock;
    std::condition_variable space_event;  // the writer took the records, or can no longer take them
    RecordQueue records;
    bool waiting = false;                // the thread waits for room
    std::atomic<std::size_t> queued{0};  // records.bytes.size(), for the writer's look without the lock
    RecordQueue taken;
    std::atomic<bool> owned{true};  // a live thread uses it
    ThreadQueue* next = nullptr;    // the library's list; set before the queue is published
};

// A record of one of a round's sources.
struct RecordRef {
    RecordQueue* queue;
    std::size_t index;
    RecordQueue::Entry& entry() const { return queue->records[index]; }
    uint8_t* data() const { return queue->data(entry()); }
};

// A round's working lists, kept from round to round so that a round allocates nothing in steady state.
struct Round {
    std::vector<RecordQueue*> sources;
    std::vector<RecordRef> heap;
    std::vector<RecordRef> ordered;
    std::vector<RecordRef> later;
    std::vector<uint8_t> state;
    std::vector<const void*> pointers;
    std::vector<uint16_t> lengths;
    std::vector<std::size_t> index;
};

struct TraceContext {
    uint16_t flags = 0;
    int32_t status = 0;              // 5 once a writer has been started
    std::atomic<uint8_t> active{0};  // tracing is on
    std::atomic<uint8_t> stop{0};    // asks the writer to end (after writing what is queued)
    uint32_t trace_handle = 0;
    uint32_t data_handle = 0;
    uint16_t format = fmt::kRecordFormat;
    char data_file_name[kFileNameSize] = {};
    char trace_file_name[kFileNameSize] = {};
    uint32_t process_id = 0;
    FileHandler file_handler;

    std::thread writer_thread;
    std::atomic<bool> writer_running{false};  // cleared by the writer as it ends
    bool writer_stuck = false;                // the writer did not end when asked: the context is never freed
    // Rounds of writing (the writer's, or a call's at the backlog's bound), one at a time.
    std::mutex round_lock;
    uint32_t sequence = 0;  // the last number a round gave; 0 when the trace file is opened
    RecordQueue carry;  // taken but not written yet: stamped after the last round's look, or behind a failure
    Round round;
    std::atomic<uint32_t> carried{0};  // carry.records.size(), for a look without the lock

    // Every call reads `writer_sleeping`, which the writer changes: it has a cache line of its own, so that the
    // fields calls only read stay in their callers' caches.
    alignas(64) std::atomic<bool> writer_sleeping{false};
    std::mutex wake_lock;
    std::condition_variable writer_event;    // records, '#', '$' or stop for a sleeping writer
    std::condition_variable stop_ack_event;  // the writer ended
    std::atomic<uint64_t> queue_waits{0};    // calls that waited for room (in the backlog or their queue)

    // The backlog: records queued (in any queue or the carry) and not yet handed to the file handler. Calls add
    // to it, the writer takes away what it has written; `room_waiters` calls wait on `room_event` for it to
    // fall (the writer wakes them, and cuts its pause short for them).
    alignas(64) std::atomic<uint32_t> backlog{0};
    std::atomic<uint32_t> room_waiters{0};
    std::mutex room_lock;
    std::condition_variable room_event;

    char module_revisions[fmt::kTransports][fmt::kRevisionSlot] = {};
};

// The lock a traced call holds: its own thread's call lock (the thread's queue is made on its first call; that
// throws std::bad_alloc when there is no memory for it).
class CallLock {
public:
    CallLock();
    ~CallLock() { unlock(); }
    CallLock(const CallLock&) = delete;
    CallLock& operator=(const CallLock&) = delete;
    ThreadQueue& queue() const { return *queue_; }
    void lock();
    void unlock();

private:
    ThreadQueue* queue_;
    bool held_ = false;
};

// The lock over every traced call: the thread registry and each thread's call lock. Held, no traced call runs
// and none starts.
class AllCallsLock {
public:
    AllCallsLock();
    ~AllCallsLock() { unlock(); }
    AllCallsLock(const AllCallsLock&) = delete;
    AllCallsLock& operator=(const AllCallsLock&) = delete;
    void unlock();

private:
    bool held_ = false;
};

// Frees the thread queues once no context is left (the library is being unloaded).
void free_thread_queues();

// The process's context, or nullptr.
TraceContext* get_trace_context();

// Switches tracing on or off and wakes the writer; the caller holds AllCallsLock.
void set_active(TraceContext& ctx, bool on);

// Opens the trace file and, with flag D, the data file (only those not open yet). Without D returns the trace
// file's handle, with it the data file's; 0 on failure, with nothing left half-open.
uint32_t open_trace_file(TraceContext& ctx);

// Stops the writer (it writes what is queued first) and closes both files. -1 without a context or when the
// writer could not be stopped (the files then stay open under it); else the last Close result, 1 when none.
// The caller holds AllCallsLock.
int close_trace_files(TraceContext* ctx);

// A call's records: its trace record and, when `data` is set, its data record (a header and the user data).
struct CallRecords {
    uint8_t* record;
    uint16_t length;
    uint8_t* data_header = nullptr;  // fmt::kDataHeaderSize bytes
    const uint8_t* data = nullptr;
    uint16_t data_length = 0;
};

// Stamps a call's records and queues copies of them in the caller's queue (the trace record for the trace file,
// the data record for the data file; the writer numbers both alike); the caller holds `lock`. When the queue
// is full the call waits until the writer has taken it. 0, or -1 when the records are lost (no memory, or a full
// queue that no running writer will take: tracing off after a failed write, or stopped); `data_lost` tells
// whether the data record was.
int queue_call(TraceContext& ctx, CallLock& lock, CallRecords& records, bool& data_lost);

// Starts the writer thread (std::system_error when it cannot); the caller holds AllCallsLock.
void start_writer(TraceContext& ctx);

// Asks the writer to end and waits for it (at most kStopPasses x kStopWaitMs). False when it did not end. The
// caller holds AllCallsLock.
bool stop_writer(TraceContext& ctx);

// Writes what is queued when no writer runs (the files are about to close), then drops what could not be
// written. The caller holds AllCallsLock.
void drain_and_discard(TraceContext& ctx);

// Whether a writer runs.
inline bool writer_running(const TraceContext& ctx) {
    return ctx.writer_running.load();
}

// Fault injection for tests (wirelog_fail_alloc, wirelog_fail_thread): each is armed with n, and the n-th
// allocation of a context or a queued record (or the n-th start of a writer thread) from then on fails.
bool injected_alloc_failure();
bool injected_thread_failure();

// Reports a failure of this library through the first-failure log. The inserts follow the message text (20006,
// out of memory, takes only the size asked for: its text has no place for the call that asked).
void report(int line, unsigned message, std::initializer_list<Insert> inserts);

// Whether a named value's name says it holds a secret.
bool is_secret_name(const char* name);

// The calling thread's id as recorded in headers.
uint32_t current_thread_id();

// The exports' work.
int trace_init(const char* options, int mode);
int trace_deinit(void* context);

// Library life: the exit procedure and process attach and detach (entry.cpp calls these).
void attach_runtime();
void terminate_write_thread();
void trace_shutdown();

}  // namespace zv::wirelog
