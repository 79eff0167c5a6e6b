// Events, a timed mutex, a timer service, and the clock they all measure time-outs with.
//
// Every time-out goes through a Clock. The process default is the steady system clock; a test installs a
// FakeClock (ScopedDefaultClock, or by passing it to a constructor) and moves time on with advance(), so a wait
// of 120000 ms ends as soon as the test says that much time has passed. A sleep on a FakeClock takes no real time:
// it advances the fake time itself. Waiters on a FakeClock re-check the fake time at least every millisecond of
// real time, so advance() is seen at once without the clock knowing who waits on it.
//
// Objects keep the clock they were constructed with; the clock must outlive them. kInfinite waits forever.
// Event, TimedMutex and TimerService are thread-safe. A TimerService never leaves its thread running: the
// destructor stops and joins it, and stop() returns only once the timer's callback is not running (unless it is
// called from that very callback).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zv::base {

using Millis = std::chrono::milliseconds;

// The time-out that never expires (the platform's INFINITE).
inline constexpr Millis kInfinite{-1};

class [[gnu::visibility("default")]] Clock {
public:
    virtual ~Clock() = default;

    // Monotonic time since an arbitrary origin.
    virtual Millis now() const = 0;

    // With `lock` held on cv's mutex: waits until ready() is true (returns true) or now() reaches `deadline`
    // (returns ready()). A deadline of Millis::max() never expires.
    virtual bool wait_until(std::condition_variable & cv, std::unique_lock<std::mutex> & lock, Millis deadline,
                            const std::function<bool()>& ready) const = 0;

    virtual void sleep_for(Millis d) = 0;

    // The deadline `timeout` from now; kInfinite (or any negative time-out) gives Millis::max().
    Millis deadline_after(Millis timeout) const;
};

// The steady system clock.
class [[gnu::visibility("default")]] SystemClock final : public Clock {
public:
    Millis now() const override;
    bool wait_until(std::condition_variable & cv, std::unique_lock<std::mutex> & lock, Millis deadline,
                    const std::function<bool()>& ready) const override;
    void sleep_for(Millis d) override;
};

// A clock that moves only when told to: advance(), set(), or a sleep_for() on it.
class [[gnu::visibility("default")]] FakeClock final : public Clock {
public:
    explicit FakeClock(Millis start = Millis{0}) : now_(start.count()) {}
    Millis now() const override {
        return Millis{now_.load()};
    }
    bool wait_until(std::condition_variable & cv, std::unique_lock<std::mutex> & lock, Millis deadline,
                    const std::function<bool()>& ready) const override;
    void sleep_for(Millis d) override {
        advance(d);
    }

    void advance(Millis d) {
        now_.fetch_add(d.count());
    }
    void set(Millis t) {
        now_.store(t.count());
    }

    // The number of timed waits in progress on this clock, so a test can advance time once its waiter waits.
    int waiters() const {
        return waiters_.load();
    }
    // How often a waiter has looked at the fake time and gone on waiting. Once this has moved on twice after an
    // advance(), a lone waiter has seen the new time: a test knows that a wait that did not end will not end.
    std::uint64_t looks() const {
        return looks_.load();
    }

private:
    std::atomic<Millis::rep> now_;
    mutable std::atomic<int> waiters_{0};
    mutable std::atomic<std::uint64_t> looks_{0};
};

// The shared system clock.
[[gnu::visibility("default")]] Clock& system_clock();

// The clock objects use when given none: the system clock unless a ScopedDefaultClock is alive.
[[gnu::visibility("default")]] Clock& default_clock();

// Makes `clock` the default clock for its lifetime (tests only; not meant to nest across threads).
class [[gnu::visibility("default")]] ScopedDefaultClock {
public:
    explicit ScopedDefaultClock(Clock & clock);
    ~ScopedDefaultClock();
    ScopedDefaultClock(const ScopedDefaultClock&) = delete;
    ScopedDefaultClock& operator=(const ScopedDefaultClock&) = delete;

private:
    Clock* previous_;
};

// An event object. A manual-reset event stays signalled until reset() and releases every waiter; an
// auto-reset event releases exactly one waiter per set() and is reset by the wait that consumes it.
class [[gnu::visibility("default")]] Event {
public:
    enum class Reset { Manual, Auto };

    explicit Event(Reset reset, bool signalled = false, Clock& clock = default_clock());
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    void set();
    void reset();
    bool is_set() const;

    // True when the event was (or became) signalled within `timeout`; false on time-out.
    bool wait(Millis timeout = kInfinite);

private:
    const Reset reset_;
    Clock& clock_;
    mutable std::mutex mutex_;  // guards signalled_
    std::condition_variable cv_;
    bool signalled_;
};

// A mutex with the platform's ownership rules: the owning thread may take it again (each take needs a
// release), a timed acquire gives up after its time-out, and only the owner can release it.
class [[gnu::visibility("default")]] TimedMutex {
public:
    explicit TimedMutex(Clock& clock = default_clock());
    TimedMutex(const TimedMutex&) = delete;
    TimedMutex& operator=(const TimedMutex&) = delete;

    // True when the calling thread owns the mutex within `timeout` (kInfinite: waits as long as it takes).
    bool try_lock_for(Millis timeout);
    bool try_lock() {
        return try_lock_for(Millis{0});
    }
    void lock() {
        try_lock_for(kInfinite);
    }

    // Releases one take; false when the calling thread does not own the mutex.
    bool release();
    void unlock() {
        release();
    }

private:
    Clock& clock_;
    std::mutex mutex_;  // guards owner_ and depth_
    std::condition_variable cv_;
    std::thread::id owner_;
    unsigned depth_ = 0;
};

// Timers that call a function when their interval has passed, once or periodically. In Polled mode the
// callbacks run on the thread that calls poll() (as a message loop delivers timer messages); in Threaded mode
// on the service's own thread. A periodic timer that falls behind is not called in a burst: its next run is one
// interval after the late one.
class [[gnu::visibility("default")]] TimerService {
public:
    using TimerId = std::uint32_t;
    using Callback = std::function<void()>;
    enum class Mode { Polled, Threaded };

    explicit TimerService(Mode mode, Clock& clock = default_clock());
    ~TimerService();
    TimerService(const TimerService&) = delete;
    TimerService& operator=(const TimerService&) = delete;

    // Starts a timer; returns its id (never 0), or 0 when the interval is not positive or there is no callback.
    TimerId start(Millis interval, Callback callback, bool periodic = true);

    // Stops a timer; false when there is no such timer. Waits for a running callback of it to return, except
    // when called from that callback.
    bool stop(TimerId id);

    // Polled mode: runs every callback that is due now; returns how many ran.
    std::size_t poll();

    std::size_t active() const;

private:
    struct Timer {
        Millis interval;
        Millis due;
        bool periodic;
        std::shared_ptr<Callback> callback;
    };

    // Runs the earliest due timer, if any; the lock is released while its callback runs.
    bool run_one_due(std::unique_lock<std::mutex> & lock);
    void thread_main();

    const Mode mode_;
    Clock& clock_;
    mutable std::mutex mutex_;  // guards everything below
    std::condition_variable cv_;
    std::map<TimerId, Timer> timers_;
    TimerId next_id_ = 1;
    TimerId running_ = 0;  // the timer whose callback runs now, 0 if none
    std::thread::id running_thread_;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace zv::base
