// The trace context of the process: options, the trace and data files, the record queue and its one writer.
//
// Ownership and locks:
// - The library owns at most one TraceContext (`get_trace_context`). `lifecycle_lock` serialises init, deinit,
//   the exit procedure and detach against one another; the context must not be freed while a traced call runs,
//   so deinit is the caller's (or the process's) last word.
// - A front or network record is built in its caller's own buffer without a lock. `record_lock` serialises what
//   a traced call reads and changes in the context (flags, sequence, handles, active, the revisions), the
//   numbering and queueing of each record (so numbers follow queue order) and the building of data records in
//   `data_buffer`; whoever stops or starts the writer holds it too.
// - `queue_lock` guards the queue, `writer_running`, `queue_waits` and the wake-ups. Lock order: record_lock,
//   then queue_lock; the writer takes only queue_lock, and never while it writes, so a caller waits for file
//   output only when the queue is full (then it waits for the writer to take the queue: no record is lost).
// - The queue keeps its records' copies back to back in one growing buffer, and the writer swaps it for the
//   buffer it has just written: in steady state no record allocates. The writer hands the file handler each run
//   of records for one file in one batch call (one system call).
// - `active` and `stop` are atomics: the writer reads them without record_lock.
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
inline constexpr std::size_t kQueueByteLimit = 64u << 20;  // a record beyond this waits for the writer
inline constexpr std::size_t kBatchBytes = 1u << 20;       // records handed to the file handler in one call
inline constexpr int kStopPasses = 60;                     // waits of kStopWaitMs for the writer to end
inline constexpr int kStopWaitMs = 1000;

// The once-per-process memory of the option parser.
struct OptionParser {
    bool parsed = false;  // a string (mode other than 2) was parsed; later parses are skipped
    char copy[kOptionCopy] = {};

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
};

// Records waiting for the writer, oldest first: each one's file handle and place in `bytes`.
struct RecordQueue {
    struct Entry {
        uint32_t handle;
        uint16_t length;
        std::size_t offset;
    };
    std::vector<uint8_t> bytes;
    std::vector<Entry> records;

    bool empty() const { return records.empty(); }
    void clear() {
        bytes.clear();
        records.clear();
    }
    const uint8_t* data(const Entry& e) const { return bytes.data() + e.offset; }
    // Adds a copy of a record (std::bad_alloc when there is no room, with the queue unchanged).
    void append(uint32_t handle, const uint8_t* record, uint16_t length) {
        records.push_back({handle, length, bytes.size()});
        try {
            bytes.insert(bytes.end(), record, record + length);
        } catch (...) {
            records.pop_back();
            throw;
        }
    }
};

struct TraceContext {
    uint16_t flags = 0;
    int32_t status = 0;              // 5 once a writer has been started
    std::atomic<uint8_t> active{0};  // tracing is on
    std::atomic<uint8_t> stop{0};    // asks the writer to end (after writing what is queued)
    uint16_t record_length = 0;
    uint16_t data_length = 0;
    uint32_t sequence = 0;  // last sequence number given; 0 when the trace file is opened
    uint32_t trace_handle = 0;
    std::vector<uint8_t> record_buffer;  // fmt::kRecordBufferSize while the trace file is open
    uint32_t data_handle = 0;
    std::vector<uint8_t> data_buffer;  // fmt::kDataBufferSize while the data file is open
    uint16_t format = fmt::kRecordFormat;
    char data_file_name[kFileNameSize] = {};
    char trace_file_name[kFileNameSize] = {};
    uint32_t process_id = 0;
    FileHandler file_handler;

    std::thread writer_thread;
    bool writer_running = false;  // guarded by queue_lock; cleared by the writer as it ends
    bool writer_stuck = false;    // the writer did not end when asked: the context is never freed

    RecordQueue queue;
    std::mutex queue_lock;
    std::condition_variable writer_event;
    std::condition_variable space_event;  // the writer took the queue, or can no longer take it
    uint64_t queue_waits = 0;             // records that waited for room in the queue
    std::condition_variable stop_ack_event;
    std::mutex record_lock;

    char module_revisions[fmt::kTransports][fmt::kRevisionSlot] = {};
};

// The process's context, or nullptr.
TraceContext* get_trace_context();

// Switches tracing on or off and wakes the writer; the caller holds record_lock.
void set_active(TraceContext& ctx, bool on);

// Opens the trace file and, with flag D, the data file (only those not open yet). Without D returns the trace
// file's handle, with it the data file's; 0 on failure, with nothing left half-open.
uint32_t open_trace_file(TraceContext& ctx);

// Stops the writer (it writes what is queued first) and closes both files. -1 without a context or when the
// writer could not be stopped (the files then stay open under it); else the last Close result, 1 when none.
// The caller holds record_lock.
int close_trace_files(TraceContext* ctx);

// Queues a copy of a record for the file of `handle`; the caller holds record_lock. When the queue is full the
// call waits until the writer has taken it. 0, or -1 when the record is lost (as write_record).
int queue_record(TraceContext& ctx, uint32_t handle, const uint8_t* record, uint16_t length);

// Queues a copy of the trace record (kind 1) or data record (kind 2); the caller holds record_lock. When the
// queue is full the call waits until the writer has taken it. 0, or -1 when the record is lost (no memory, or a
// full queue that no running writer will take: tracing off after a failed write, or stopped).
int write_record(TraceContext& ctx, int kind);

// Reports a failure of this library through the first-failure log.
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
