// Clocks, events, the timed mutex and the timer service.
#include <base/sync.h>

#include <algorithm>

namespace zv::base {
namespace {

// How often a waiter on a fake clock looks at the fake time again.
constexpr auto kFakePoll = std::chrono::milliseconds(1);

// A null slot means default_clock falls back to system_clock(). A function-local static makes the
// slot exist on first use from any caller.
std::atomic<Clock*>& default_clock_slot() {
    static std::atomic<Clock*> slot{nullptr};
    return slot;
}

}  // namespace

// A negative timeout means no limit and yields Millis::max(). The sum saturates instead of
// overflowing: with start 100 and timeout max−50, the test timeout > max−start holds, so max is
// returned. A zero timeout gives now(), so a waiter checks its condition once.
Millis Clock::deadline_after(Millis timeout) const {
    if (timeout.count() < 0) return Millis::max();
    const Millis start = now();
    if (timeout > Millis::max() - start) return Millis::max();
    return start + timeout;
}

// The value counts from steady_clock's epoch, so it only compares with other values of this clock,
// never with calendar time.
Millis SystemClock::now() const {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch());
}

bool SystemClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis deadline,
                             const std::function<bool()>& ready) const {
    // Deadlines beyond what the steady clock can express (centuries away) are waited for without a limit.
    constexpr Millis kLatest =
        std::chrono::duration_cast<Millis>(std::chrono::steady_clock::duration::max()) - Millis{1};
    // Millis::max() from deadline_after lands here. This returns true because cv.wait with a
    // predicate comes back only once ready() holds.
    if (deadline >= kLatest) {
        cv.wait(lock, ready);
        return true;
    }
    // The deadline is a steady_clock time since its epoch, matching what now() returns.
    const auto until = std::chrono::steady_clock::time_point(deadline);
    return cv.wait_until(lock, until, ready);
}

// A zero or negative duration returns at once without a system call.
void SystemClock::sleep_for(Millis d) {
    if (d.count() > 0) std::this_thread::sleep_for(d);
}

// Fake time moves only when a test advances it, and that may notify no one. So the waiter re-reads
// the fake time every kFakePoll of real time. The lock is held while ready() and now() are
// checked, and it is released during each wait_for.
bool FakeClock::wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Millis deadline,
                           const std::function<bool()>& ready) const {
    // The guard keeps waiters_ equal to the number of callers inside this loop. The count drops
    // again even if ready() throws.
    struct Count {
        std::atomic<int>& n;
        explicit Count(std::atomic<int>& c) : n(c) { ++n; }
        ~Count() { --n; }
    } count(waiters_);
    for (;;) {
        if (ready()) return true;
        // Once the deadline is reached, a last look at ready() decides the result, so a condition
        // met at the deadline still counts as success.
        if (now() >= deadline) return ready();
        ++looks_;
        cv.wait_for(lock, kFakePoll);
    }
}

Clock& system_clock() {
    static SystemClock clock;
    return clock;
}

// The slot is read on every call, so objects that call this each time follow a ScopedDefaultClock
// installed later.
Clock& default_clock() {
    Clock* c = default_clock_slot().load();
    return c != nullptr ? *c : system_clock();
}

// The slot holds a raw pointer to the clock until the destructor restores the previous one. Nested
// scopes unwind correctly only when destroyed in reverse order.
ScopedDefaultClock::ScopedDefaultClock(Clock& clock) : previous_(default_clock_slot().exchange(&clock)) {}

ScopedDefaultClock::~ScopedDefaultClock() {
    default_clock_slot().store(previous_);
}

// ---- Event ----

Event::Event(Reset reset, bool signalled, Clock& clock) : reset_(reset), clock_(clock), signalled_(signalled) {}

// A manual event stays signalled, so every waiter may go. An auto event is cleared by the first
// waiter that returns, so waking one is enough.
void Event::set() {
    std::lock_guard lock(mutex_);
    signalled_ = true;
    if (reset_ == Reset::Manual)
        cv_.notify_all();
    else
        cv_.notify_one();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    signalled_ = false;
}

bool Event::is_set() const {
    std::lock_guard lock(mutex_);
    return signalled_;
}

// Clearing an auto event happens under the same lock as the check, so one set() releases exactly
// one waiter. The method returns false when the deadline passes first.
bool Event::wait(Millis timeout) {
    std::unique_lock lock(mutex_);
    const bool got = clock_.wait_until(cv_, lock, clock_.deadline_after(timeout), [this] { return signalled_; });
    if (got && reset_ == Reset::Auto) signalled_ = false;
    return got;
}

// ---- TimedMutex ----

TimedMutex::TimedMutex(Clock& clock) : clock_(clock) {}

// The mutex is recursive: the owning thread only deepens depth_, without waiting. Any other thread
// waits until depth_ reaches 0, then takes ownership with depth 1.
bool TimedMutex::try_lock_for(Millis timeout) {
    const auto me = std::this_thread::get_id();
    std::unique_lock lock(mutex_);
    if (depth_ > 0 && owner_ == me) {
        ++depth_;
        return true;
    }
    if (!clock_.wait_until(cv_, lock, clock_.deadline_after(timeout), [this] { return depth_ == 0; })) return false;
    owner_ = me;
    depth_ = 1;
    return true;
}

// Returns false when the mutex is not held or another thread holds it. Only the last matching
// release frees it and wakes a single waiter.
bool TimedMutex::release() {
    std::lock_guard lock(mutex_);
    if (depth_ == 0 || owner_ != std::this_thread::get_id()) return false;
    if (--depth_ == 0) {
        owner_ = std::thread::id{};
        cv_.notify_one();
    }
    return true;
}

// ---- TimerService ----

TimerService::TimerService(Mode mode, Clock& clock) : mode_(mode), clock_(clock) {
    // Without a thread, timers fire only when the owner calls poll().
    if (mode_ == Mode::Threaded) thread_ = std::thread([this] { thread_main(); });
}

// Clearing the timers under the lock means the thread finds nothing more to run. A callback
// already running finishes before join() returns.
TimerService::~TimerService() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        timers_.clear();
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// A zero or negative interval, or an empty callback, gets id 0, which is never handed out for a
// live timer. The callback is held by shared_ptr so that a run in progress survives stop() erasing
// the entry. The first run is due one interval after now.
TimerService::TimerId TimerService::start(Millis interval, Callback callback, bool periodic) {
    if (interval.count() <= 0 || !callback) return 0;
    std::lock_guard lock(mutex_);
    TimerId id = next_id_++;
    // When the counter wraps, it skips 0. The loop below also skips ids still in use.
    if (next_id_ == 0) next_id_ = 1;
    while (id == 0 || timers_.count(id) != 0) id = next_id_++;
    timers_[id] = Timer{interval, clock_.now() + interval, periodic, std::make_shared<Callback>(std::move(callback))};
    cv_.notify_all();
    return id;
}

// Stopping from inside the timer's own callback, on the running thread, does not wait; waiting
// there would never end. The wait on cv_ releases the lock while blocked.
bool TimerService::stop(TimerId id) {
    std::unique_lock lock(mutex_);
    if (timers_.erase(id) == 0) return false;
    // A callback that is running now must finish before the caller may free what it uses.
    if (running_ == id && running_thread_ != std::this_thread::get_id()) cv_.wait(lock, [&] { return running_ != id; });
    // Wakes thread_main so that it recomputes its next deadline without the erased timer.
    cv_.notify_all();
    return true;
}

// Of the timers due now, the earliest is run; ties go to the first in map order. A periodic timer
// is rescheduled before its callback runs, so stop() or start() made from the callback see the new
// state.
bool TimerService::run_one_due(std::unique_lock<std::mutex>& lock) {
    const Millis now = clock_.now();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
        if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due)) due = it;
    if (due == timers_.end()) return false;

    const TimerId id = due->first;
    std::shared_ptr<Callback> callback = due->second.callback;
    if (due->second.periodic) {
        Timer& t = due->second;
        t.due += t.interval;
        // Missed ticks are skipped, not run in a burst. With interval 10, due 100 and now 135, the
        // next due becomes 110, which is still ≤ 135, so it is reset to 145.
        if (t.due <= now) t.due = now + t.interval;
    } else {
        timers_.erase(due);
    }
    // running_ and running_thread_ let stop() know whether to wait for this callback.
    running_ = id;
    running_thread_ = std::this_thread::get_id();
    // The callback runs unlocked, so it may call start() or stop() on this service.
    lock.unlock();
    (*callback)();
    lock.lock();
    running_ = 0;
    running_thread_ = std::thread::id{};
    cv_.notify_all();
    return true;
}

std::size_t TimerService::poll() {
    std::unique_lock lock(mutex_);
    // Run what is due at this moment; a periodic timer runs at most once per poll.
    std::size_t ran = 0;
    // The number of runs is capped at the count of timers present on entry, so callbacks that
    // start new due timers cannot keep one poll running.
    const std::size_t limit = timers_.size();
    while (ran < limit && run_one_due(lock)) ++ran;
    return ran;
}

std::size_t TimerService::active() const {
    std::lock_guard lock(mutex_);
    return timers_.size();
}

// The thread runs due callbacks back to back. When none is due, it sleeps until the earliest due
// time. With no timers, next is Millis::max(), which SystemClock waits on without limit.
void TimerService::thread_main() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (run_one_due(lock)) continue;
        Millis next = Millis::max();
        for (const auto& [id, t] : timers_) next = std::min(next, t.due);
        // A change in timer count (start or stop) or in next_id_ (a start) ends the wait early, so
        // the deadline is recomputed.
        const std::size_t generation = timers_.size();
        const TimerId last = next_id_;
        // Wake for the earliest timer, a new or stopped timer, or shutdown.
        clock_.wait_until(cv_, lock, next,
                          [&] { return stopping_ || timers_.size() != generation || next_id_ != last; });
    }
}

}  // namespace zv::base
