// The callers' record queues, the locks of traced calls, and the one writer that merges the queues in time
// order, numbers the records and writes them to the trace and data files.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "trace_context.h"

namespace zv::wirelog {
namespace {

// The thread queues of the library, newest first. Queues are only added while the library is loaded (a queue
// whose thread has ended is handed to the next new thread), so the writer walks the list without a lock.
struct Registry {
    std::mutex lock;  // adding or handing over a queue; AllCallsLock
    std::atomic<ThreadQueue*> first{nullptr};
    std::atomic<std::size_t> count{0};  // queues in the list
    pthread_key_t key{};  // its value is the thread's queue; its destructor frees the queue for another thread
    bool key_made = false;
};

Registry& registry() {
    // Trivially destructible, so it is still intact when detach runs from the library's destructor.
    static Registry r;
    return r;
}

thread_local ThreadQueue* own_queue = nullptr;

inline void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// The time that orders records: a monotonic clock, in nanoseconds.
uint64_t now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000000000u + static_cast<uint64_t>(t.tv_nsec);
}

// The writer's look at the clock, done before it looks at any queue (the processor may otherwise read a
// queue's size before the clock).
uint64_t now_before_loads() {
    const uint64_t t = now();
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_lfence();
#else
    std::atomic_thread_fence(std::memory_order_seq_cst);
#endif
    return t;
}

// A thread's queue lock is held only to append a record or to swap the queue: a thread that finds it taken
// tries again for a while before it sleeps, so that neither the caller nor the writer sleeps (and has to be
// woken by a system call) for the other's few instructions.
std::unique_lock<std::mutex> lock_queue(ThreadQueue& q) {
    for (int i = 0; i < 200; ++i) {
        if (q.queue_lock.try_lock()) return std::unique_lock<std::mutex>(q.queue_lock, std::adopt_lock);
        cpu_relax();
    }
    return std::unique_lock<std::mutex>(q.queue_lock);
}

// A writer that finds nothing queued looks again for this long before it sleeps, and a call waiting for room in
// the backlog looks again for kRoomSpin (giving its processor away now and then) before it sleeps: on a busy
// machine a sleep and a wake-up cost far more than a write of 50 records (eight callers that slept at once got a
// quarter of the records through that they get waiting this way), and records come in bursts.
constexpr auto kWriterSpin = std::chrono::microseconds(100);
constexpr auto kRoomSpin = std::chrono::microseconds(2000);

void release_queue(void* queue) {
    static_cast<ThreadQueue*>(queue)->owned.store(false);
}

// The calling thread's queue, made (or handed over from an ended thread) on its first call.
ThreadQueue& thread_queue() {
    if (own_queue != nullptr) return *own_queue;
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (!r.key_made) {
        if (pthread_key_create(&r.key, release_queue) != 0) throw std::bad_alloc();
        r.key_made = true;
    }
    ThreadQueue* q = nullptr;
    for (ThreadQueue* p = r.first.load(); p != nullptr && q == nullptr; p = p->next) {
        bool free = false;
        if (p->owned.compare_exchange_strong(free, true)) q = p;
    }
    if (q == nullptr) {
        q = new (std::nothrow) ThreadQueue;
        if (q == nullptr) {
            report(__LINE__, 20006, {static_cast<int32_t>(sizeof(ThreadQueue))});
            throw std::bad_alloc();
        }
        q->next = r.first.load();
        r.first.store(q);
        ++r.count;
    }
    if (pthread_setspecific(r.key, q) != 0) {
        q->owned.store(false);
        throw std::bad_alloc();
    }
    own_queue = q;
    return *q;
}

ThreadQueue* first_queue() {
    return registry().first.load();
}

// The bytes one thread's queue may hold: its share of kQueueBytes, so that all of them together stay near that
// however many threads trace.
std::size_t queue_room() {
    const std::size_t queues = std::max<std::size_t>(registry().count.load(std::memory_order_relaxed), 1);
    return std::clamp(kQueueBytes / queues, kThreadQueueFloor, kThreadQueueBytes);
}

// Wakes a writer that sleeps for want of work.
void wake_writer(TraceContext& ctx) {
    {
        std::lock_guard<std::mutex> g(ctx.wake_lock);
        ctx.writer_sleeping.store(false);
    }
    ctx.writer_event.notify_one();
}

// Wakes the calls that wait for the backlog to fall.
void wake_room_waiters(TraceContext& ctx) {
    { std::lock_guard<std::mutex> g(ctx.room_lock); }
    ctx.room_event.notify_all();
}

// Lets callers that wait for room look again (the writer will no longer take their queues).
void release_waiters(TraceContext& ctx) {
    for (ThreadQueue* q = first_queue(); q != nullptr; q = q->next) {
        { std::lock_guard<std::mutex> g(q->queue_lock); }
        q->space_event.notify_all();
    }
    wake_room_waiters(ctx);
}

bool writer_drains(const TraceContext& ctx);

// Takes `n` records out of the backlog (written, or lost) and wakes the calls that wait for it to fall.
void release_backlog(TraceContext& ctx, uint32_t n) {
    if (n == 0) return;
    ctx.backlog.fetch_sub(n);
    // A waiting call counts itself in room_waiters before it looks at the backlog, and this looks at
    // room_waiters after lowering it: one of the two sees the other (both are sequentially consistent).
    if (ctx.room_waiters.load() != 0) wake_room_waiters(ctx);
}

std::size_t write_round_locked(TraceContext& ctx, uint64_t before);

// Counts a call's `n` records in the backlog. While a writer takes the records, a call whose records would take
// the backlog past kBacklogRecords waits until enough are written: it writes them itself when no round is under
// way, else it waits for the round to end. With no writer to wait for, the records are counted all the same (the
// queue's byte bound holds them then) and wait for the next writer.
void reserve_backlog(TraceContext& ctx, uint32_t n) {
    bool counted = false;
    uint32_t current = ctx.backlog.load();
    for (;;) {
        if (current + n > kBacklogRecords && writer_drains(ctx)) {
            if (!counted) ++ctx.queue_waits;
            counted = true;
            if (ctx.round_lock.try_lock()) {
                // The caller holds its call lock, so no one stops the writer or closes the files meanwhile.
                const std::size_t bytes = writer_drains(ctx) ? write_round_locked(ctx, now_before_loads()) : 0;
                ctx.round_lock.unlock();
                // Records stamped after this round's look wait in the carry: a sleeping writer takes them.
                if (ctx.carried.load() != 0 && ctx.writer_sleeping.load()) wake_writer(ctx);
                current = ctx.backlog.load();
                if (bytes != 0) continue;
                // Nothing was in hand: the backlog is other calls' records on their way into their queues.
            }
            // A round is under way (or the records are on their way): look again for a few microseconds before
            // sleeping.
            const auto until = std::chrono::steady_clock::now() + kRoomSpin;
            for (int i = 1; current + n > kBacklogRecords; ++i) {
                cpu_relax();
                if (i % 64 == 0) {
                    if (std::chrono::steady_clock::now() > until) break;
                    // On a machine with more threads than processors, the round's thread may be waiting for one.
                    std::this_thread::yield();
                }
                current = ctx.backlog.load(std::memory_order_relaxed);
            }
            if (current + n <= kBacklogRecords) {
                current = ctx.backlog.load();
                continue;
            }
            std::unique_lock<std::mutex> lk(ctx.room_lock);
            ++ctx.room_waiters;
            wake_writer(ctx);  // a writer pausing between rounds writes at once
            ctx.room_event.wait(lk, [&] { return ctx.backlog.load() + n <= kBacklogRecords || !writer_drains(ctx); });
            --ctx.room_waiters;
            current = ctx.backlog.load();
            continue;
        }
        if (ctx.backlog.compare_exchange_weak(current, current + n)) return;
    }
}

bool writer_drains(const TraceContext& ctx) {
    return ctx.writer_running && ctx.active && !ctx.stop;
}

// Puts the records of `sources` (each in time order) into `out` in time order, keeping each source's order.
void merge(const std::vector<RecordQueue*>& sources, std::vector<RecordRef>& heap, std::vector<RecordRef>& out) {
    out.clear();
    heap.clear();
    const auto later = [](const RecordRef& a, const RecordRef& b) { return a.entry().time > b.entry().time; };
    for (RecordQueue* q : sources)
        if (!q->empty()) heap.push_back({q, 0});
    std::make_heap(heap.begin(), heap.end(), later);
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), later);
        RecordRef& r = heap.back();
        // A call's records (a trace record and its data record) share a time and lie next to each other.
        const uint64_t time = r.entry().time;
        do {
            out.push_back(r);
            ++r.index;
        } while (r.index < r.queue->records.size() && r.queue->records[r.index].time == time);
        if (r.index < r.queue->records.size())
            std::push_heap(heap.begin(), heap.end(), later);
        else
            heap.pop_back();
    }
}

// Gives the records that have none their numbers, in their order: a trace record the next number, a data record
// the number of the trace record before it.
void number_records(TraceContext& ctx, const std::vector<RecordRef>& records) {
    uint32_t current = ctx.sequence;
    for (const RecordRef& r : records) {
        RecordQueue::Entry& e = r.entry();
        if (e.number == 0) {
            e.number = e.data ? current : ++ctx.sequence;
            fmt::put32(r.data() + (e.data ? fmt::kDataSequence : fmt::kSequence), e.number);
        }
        if (!e.data) current = e.number;
    }
}

// Writes `records` (in number order), each file's in their order, in calls of the file handler of up to
// kBatchBytes (the trace and data files are written apart, so records that alternate between them still go in
// batches). A failed write ends tracing: the record that failed is lost; those not yet written are added to
// `unwritten` in their order. Returns false after a failure.
bool write_records(TraceContext& ctx, Round& w, const std::vector<RecordRef>& records, RecordQueue& unwritten) {
    enum : uint8_t { kWaiting, kWritten, kLost };
    const std::size_t count = records.size();
    w.state.assign(count, kWaiting);
    bool failed = false;
    for (std::size_t first = 0; first < count && !failed; ++first) {
        if (w.state[first] != kWaiting) continue;
        const uint32_t handle = records[first].entry().handle;
        for (std::size_t i = first; i < count && !failed;) {
            w.pointers.clear();
            w.lengths.clear();
            w.index.clear();
            for (std::size_t bytes = 0; i < count && (w.index.empty() || bytes < kBatchBytes); ++i) {
                const RecordQueue::Entry& e = records[i].entry();
                if (e.handle != handle || w.state[i] != kWaiting) continue;
                w.pointers.push_back(records[i].data());
                w.lengths.push_back(e.length);
                w.index.push_back(i);
                bytes += e.length;
            }
            if (w.index.empty()) break;
            uint32_t written = 0;
            failed = ctx.file_handler.write_many(handle, w.pointers.data(), w.lengths.data(),
                                                 static_cast<uint32_t>(w.index.size()), &written) != 0;
            written = std::min<uint32_t>(written, static_cast<uint32_t>(w.index.size()) - (failed ? 1 : 0));
            for (uint32_t k = 0; k < written; ++k) w.state[w.index[k]] = kWritten;
            if (failed) w.state[w.index[written]] = kLost;
        }
    }
    if (!failed) return true;
    for (std::size_t i = 0; i < count; ++i)
        if (w.state[i] == kWaiting) unwritten.append(records[i].entry(), records[i].data(), records[i].entry().length);
    return false;
}

// One round of writing: takes every thread's queue and writes, in time order, what the carry and the queues hold
// that was stamped before `before` (what was stamped later is kept in the carry for the next round), numbering
// it as it goes. Returns the bytes of the records it had in hand (0: none). The caller holds round_lock.
std::size_t write_round_locked(TraceContext& ctx, uint64_t before) {
    Round& w = ctx.round;
    w.sources.clear();
    w.sources.push_back(&ctx.carry);
    std::size_t in_hand = ctx.carry.bytes.size();
    std::size_t in_hand_records = ctx.carry.records.size();
    for (ThreadQueue* q = first_queue(); q != nullptr; q = q->next) {
        if (q->queued.load() == 0) continue;
        bool waiting;
        {
            std::unique_lock<std::mutex> g = lock_queue(*q);
            std::swap(q->records, q->taken);
            q->queued.store(0);
            waiting = q->waiting;
        }
        if (waiting) q->space_event.notify_all();
        if (!q->taken.empty()) {
            w.sources.push_back(&q->taken);
            in_hand += q->taken.bytes.size();
            in_hand_records += q->taken.records.size();
        }
    }
    if (in_hand == 0) return 0;
    merge(w.sources, w.heap, w.ordered);
    std::size_t now_count = 0;
    while (now_count < w.ordered.size() && w.ordered[now_count].entry().time < before) ++now_count;
    RecordQueue next_carry;
    bool ok = true;
    try {
        w.later.assign(w.ordered.begin() + static_cast<std::ptrdiff_t>(now_count), w.ordered.end());
        w.ordered.resize(now_count);
        number_records(ctx, w.ordered);
        ok = write_records(ctx, w, w.ordered, next_carry);
        for (const RecordRef& r : w.later) next_carry.append(r.entry(), r.data(), r.entry().length);
    } catch (const std::bad_alloc&) {
        // No room to keep what is left: it is lost, and tracing ends as after a failed write.
        ok = false;
        report(__LINE__, 20006, {static_cast<int32_t>(kBatchBytes)});
    }
    if (!ok) {
        ctx.active = 0;
        report(__LINE__, 20000, {"ISAM_Write()", "trace_writer_thread", -1});
        release_waiters(ctx);  // callers waiting for room: no writer will take their queues now
    }
    // What is not carried to the next round has been written (or is lost): it leaves the backlog.
    release_backlog(ctx, static_cast<uint32_t>(in_hand_records - next_carry.records.size()));
    ctx.carry = std::move(next_carry);
    ctx.carried.store(static_cast<uint32_t>(ctx.carry.records.size()));
    for (std::size_t i = 1; i < w.sources.size(); ++i) {
        RecordQueue* taken = w.sources[i];
        taken->clear();
        if (taken->bytes.capacity() > 2 * kBatchBytes) *taken = RecordQueue{};  // give back what a burst took
    }
    return in_hand;
}

// One round of writing under round_lock; `everything` writes what is queued whatever its time (the caller has
// stopped the calls) and waits for a round under way to end. Otherwise, while a call at the bound writes a
// round, this returns 0 at once (that call takes what is queued). The clock is read once the lock is held, so
// the rounds' times rise from round to round.
std::size_t write_round(TraceContext& ctx, bool everything) {
    std::unique_lock<std::mutex> g(ctx.round_lock, std::defer_lock);
    if (everything)
        g.lock();
    else if (!g.try_lock()) {
        cpu_relax();
        return 0;
    }
    return write_round_locked(ctx, everything ? UINT64_MAX : now_before_loads());
}

bool anything_queued() {
    for (ThreadQueue* q = first_queue(); q != nullptr; q = q->next)
        if (q->queued.load() != 0) return true;
    return false;
}

// Sleeps until a caller queues a record, tracing is switched on or off, or the writer is asked to stop (after
// looking for records for kWriterSpin).
void wait_for_work(TraceContext& ctx) {
    const auto until = std::chrono::steady_clock::now() + kWriterSpin;
    for (int i = 1; !ctx.stop && !(ctx.active && anything_queued()); ++i) {
        cpu_relax();
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    ctx.writer_sleeping.store(true);
    // A caller says its queue holds records before it looks whether the writer sleeps; the writer says it
    // sleeps before it looks at the queues: one of the two sees the other (all four are sequentially consistent).
    if (ctx.stop || (ctx.active && (anything_queued() || ctx.carried.load() != 0))) {
        ctx.writer_sleeping.store(false);
        return;
    }
    std::unique_lock<std::mutex> lk(ctx.wake_lock);
    ctx.writer_event.wait(lk, [&] { return !ctx.writer_sleeping.load(); });
}

void trace_writer_thread(TraceContext* ctx) {
    for (;;) {
        // Asked to stop, the writer writes everything: whoever stops it holds AllCallsLock, so no call is
        // between stamping its records and queueing them.
        const bool stopping = ctx->stop;
        if (ctx->active) {
            const std::size_t bytes = write_round(*ctx, stopping);
            if (bytes != 0 && !stopping) continue;
        }
        if (stopping) break;
        wait_for_work(*ctx);
    }
    {
        std::lock_guard<std::mutex> g(ctx->wake_lock);
        ctx->writer_running = false;
    }
    release_waiters(*ctx);
    ctx->stop_ack_event.notify_all();
}

}  // namespace

CallLock::CallLock() : queue_(&thread_queue()) {
    lock();
}

void CallLock::lock() {
    if (held_) return;
    queue_->call_lock.lock();
    held_ = true;
}

void CallLock::unlock() {
    if (!held_) return;
    held_ = false;
    queue_->call_lock.unlock();
}

AllCallsLock::AllCallsLock() {
    Registry& r = registry();
    r.lock.lock();
    for (ThreadQueue* q = r.first.load(); q != nullptr; q = q->next) q->call_lock.lock();
    held_ = true;
}

void AllCallsLock::unlock() {
    if (!held_) return;
    held_ = false;
    Registry& r = registry();
    for (ThreadQueue* q = r.first.load(); q != nullptr; q = q->next) q->call_lock.unlock();
    r.lock.unlock();
}

void free_thread_queues() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    if (r.key_made) pthread_key_delete(r.key);  // threads that end later call nothing of this library
    r.key_made = false;
    r.count = 0;
    for (ThreadQueue* q = r.first.exchange(nullptr); q != nullptr;) {
        ThreadQueue* next = q->next;
        delete q;
        q = next;
    }
    own_queue = nullptr;
}

void set_active(TraceContext& ctx, bool on) {
    ctx.active = on ? 1 : 0;
    wake_writer(ctx);
    release_waiters(ctx);
}

int queue_call(TraceContext& ctx, CallLock& lock, CallRecords& call, bool& data_lost) {
    ThreadQueue& q = lock.queue();
    const std::size_t length = call.length + (call.data_header ? fmt::kDataHeaderSize + call.data_length : 0);
    const uint32_t records = call.data_header != nullptr ? 2 : 1;
    data_lost = call.data_header != nullptr;
    reserve_backlog(ctx, records);
    uint32_t lost = records;  // taken back out of the backlog on leaving
    int rc = -1;
    {
        std::unique_lock<std::mutex> g = lock_queue(q);
        const std::size_t room = queue_room();
        const auto full = [&] { return q.records.bytes.size() + length > room; };
        if (full()) {
            // The writer is behind: wait until it takes the queue. Only a writer that runs with tracing on will
            // take it; without one the wait would never end, and the records are lost. The records are stamped
            // after the wait, so a writer's round never waits for this call.
            if (writer_drains(ctx)) {
                ++ctx.queue_waits;
                q.waiting = true;
                wake_writer(ctx);
                q.space_event.wait(g, [&] { return !full() || !writer_drains(ctx); });
                q.waiting = false;
            }
        }
        if (!full()) {
            // Said queued before the records are stamped: a writer that has read the clock after this stamp, and
            // then found the queue empty by its size, would pass over this call's records.
            q.queued.store(q.records.bytes.size() + length);
            RecordQueue::Entry entry;
            entry.time = now();
            entry.handle = ctx.trace_handle;
            try {
                if (injected_alloc_failure()) throw std::bad_alloc();
                q.records.append(entry, call.record, call.length);
                lost = records - 1;
                rc = 0;
                if (call.data_header != nullptr) {
                    entry.handle = ctx.data_handle;
                    entry.data = true;
                    if (injected_alloc_failure()) throw std::bad_alloc();
                    q.records.append(entry, call.data_header, fmt::kDataHeaderSize, call.data, call.data_length);
                    lost = 0;
                    data_lost = false;
                }
            } catch (const std::bad_alloc&) {
                const bool trace_record = rc != 0;
                const auto size = trace_record ? call.length : fmt::kDataHeaderSize + call.data_length;
                q.queued.store(q.records.bytes.size(), std::memory_order_relaxed);
                g.unlock();
                report(__LINE__, 20006, {static_cast<int32_t>(size)});
            }
            if (g.owns_lock()) q.queued.store(q.records.bytes.size(), std::memory_order_relaxed);
        }
    }
    release_backlog(ctx, lost);
    if (rc == 0 && ctx.writer_sleeping.load()) wake_writer(ctx);
    return rc;
}

void start_writer(TraceContext& ctx) {
    if (injected_thread_failure()) throw std::system_error(EAGAIN, std::generic_category(), "thread start");
    ctx.writer_running = true;
    try {
        ctx.writer_thread = std::thread(trace_writer_thread, &ctx);
    } catch (...) {
        ctx.writer_running = false;
        throw;
    }
}

bool stop_writer(TraceContext& ctx) {
    {
        std::lock_guard<std::mutex> g(ctx.wake_lock);
        ctx.stop = 1;
        ctx.writer_sleeping.store(false);
    }
    ctx.writer_event.notify_one();
    release_waiters(ctx);
    if (!ctx.writer_thread.joinable()) return true;
    {
        std::unique_lock<std::mutex> lk(ctx.wake_lock);
        for (int pass = 0; pass < kStopPasses && ctx.writer_running; ++pass)
            ctx.stop_ack_event.wait_for(lk, std::chrono::milliseconds(kStopWaitMs));
        if (ctx.writer_running) {
            ctx.writer_stuck = true;
            return false;
        }
    }
    ctx.writer_thread.join();
    return true;
}

void drain_and_discard(TraceContext& ctx) {
    if (ctx.active) write_round(ctx, true);
    // What a failed write left behind has no file to go to now.
    {
        std::lock_guard<std::mutex> g(ctx.round_lock);
        ctx.carry = RecordQueue{};
        ctx.carried.store(0);
    }
    for (ThreadQueue* q = first_queue(); q != nullptr; q = q->next) {
        std::lock_guard<std::mutex> g(q->queue_lock);
        q->records = RecordQueue{};
        q->queued.store(0);
        q->taken = RecordQueue{};
    }
    ctx.backlog.store(0);
}

}  // namespace zv::wirelog
