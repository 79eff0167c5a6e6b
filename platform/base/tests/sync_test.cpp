#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <base/sync.h>

namespace zv::base {
namespace {

using namespace std::chrono_literals;

// Waits for a condition another thread brings about. The minute is only a safety net for a hang, which fails the
// test; the wait ends as soon as the condition holds.
template <class F>
bool eventually(F f) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (!f()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Returns once the one thread waiting on `clock` has looked at its time twice since the call (so at least once
// after it), or has stopped waiting when `may_end`: a wait still going then saw the time as it stands and
// decided to go on, so a test may check that it has not ended.
bool looked_again(const FakeClock& clock, bool may_end) {
    const std::uint64_t from = clock.looks();
    return eventually([&] { return clock.looks() >= from + 2 || (may_end && clock.waiters() == 0); });
}

TEST(Clock, FakeClockMovesOnlyWhenTold) {
    FakeClock clock(100ms);
    EXPECT_EQ(clock.now(), 100ms);
    clock.advance(50ms);
    EXPECT_EQ(clock.now(), 150ms);
    clock.sleep_for(1000ms);  // a sleep on fake time takes no real time
    EXPECT_EQ(clock.now(), 1150ms);
    EXPECT_EQ(clock.deadline_after(kInfinite), Millis::max());
    EXPECT_EQ(clock.deadline_after(10ms), 1160ms);
}

TEST(Clock, ScopedDefaultClockIsRestored) {
    Clock* before = &default_clock();
    {
        FakeClock fake;
        ScopedDefaultClock scope(fake);
        EXPECT_EQ(&default_clock(), &fake);
        Event e(Event::Reset::Manual);  // takes the fake clock
        std::future<bool> r = std::async(std::launch::async, [&] { return e.wait(120000ms); });
        ASSERT_TRUE(eventually([&] { return fake.waiters() == 1; }));
        fake.advance(120000ms);
        EXPECT_FALSE(r.get());
    }
    EXPECT_EQ(&default_clock(), before);
}

TEST(Event, StateTable) {
    struct Case {
        Event::Reset reset;
        bool initial;
        bool first_wait, second_wait;
    };
    const Case cases[] = {
        {Event::Reset::Manual, true, true, true},  // stays signalled
        {Event::Reset::Auto, true, true, false},   // consumed by the first wait
        {Event::Reset::Manual, false, false, false},
        {Event::Reset::Auto, false, false, false},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        Event e(c.reset, c.initial, clock);
        EXPECT_EQ(e.wait(0ms), c.first_wait);
        EXPECT_EQ(e.wait(0ms), c.second_wait);
    }
}

TEST(Event, ResetClearsAManualEvent) {
    FakeClock clock;
    Event e(Event::Reset::Manual, true, clock);
    e.reset();
    EXPECT_FALSE(e.is_set());
    EXPECT_FALSE(e.wait(0ms));
}

TEST(EventThreads, TimedWaitEndsWhenFakeTimePasses) {
    FakeClock clock;
    Event e(Event::Reset::Manual, false, clock);
    std::atomic<bool> done{false};
    bool result = true;
    std::thread waiter([&] {
        result = e.wait(120000ms);
        done = true;
    });
    ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
    clock.advance(119999ms);
    EXPECT_TRUE(looked_again(clock, true));
    EXPECT_EQ(clock.waiters(), 1) << "the wait ended before its time-out";
    EXPECT_FALSE(done.load()) << "the wait ended before its time-out";
    clock.advance(1ms);
    EXPECT_TRUE(eventually([&] { return done.load(); }));
    waiter.join();
    EXPECT_FALSE(result);
}

TEST(EventThreads, SetReleasesAllManualWaitersButOneAutoWaiter) {
    for (auto reset : {Event::Reset::Manual, Event::Reset::Auto}) {
        FakeClock clock;
        Event e(reset, false, clock);
        std::atomic<int> released{0}, finished{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                if (e.wait(1000ms)) ++released;
                ++finished;
            });
        ASSERT_TRUE(eventually([&] { return clock.waiters() == 3; }));
        e.set();
        const int want = reset == Event::Reset::Manual ? 3 : 1;
        EXPECT_TRUE(eventually([&] { return released.load() == want; }));
        clock.advance(1000ms);  // let the others time out
        EXPECT_TRUE(eventually([&] { return finished.load() == 3; }));
        for (auto& t : waiters) t.join();
        EXPECT_EQ(released.load(), want);
    }
}

TEST(TimedMutex, OwnerMayTakeItAgainAndOnlyTheOwnerReleases) {
    FakeClock clock;
    TimedMutex m(clock);
    ASSERT_TRUE(m.try_lock_for(5000ms));
    ASSERT_TRUE(m.try_lock());
    std::thread other([&] { EXPECT_FALSE(m.release()) << "a non-owner released the mutex"; });
    other.join();
    EXPECT_TRUE(m.release());
    EXPECT_TRUE(m.release());
    EXPECT_FALSE(m.release()) << "released more often than taken";
}

TEST(TimedMutexThreads, TimedAcquireGivesUpAfterItsTimeOut) {
    FakeClock clock;
    TimedMutex m(clock);
    m.lock();
    std::promise<bool> got;
    std::thread contender([&] { got.set_value(m.try_lock_for(5000ms)); });
    ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
    clock.advance(4999ms);
    EXPECT_TRUE(looked_again(clock, true));
    EXPECT_EQ(clock.waiters(), 1) << "gave up before the time-out";
    clock.advance(1ms);
    EXPECT_FALSE(got.get_future().get());
    contender.join();
    m.unlock();
}

TEST(TimedMutexThreads, WaiterGetsTheMutexWhenReleased) {
    FakeClock clock;
    TimedMutex m(clock);
    m.lock();
    std::promise<bool> got;
    std::thread contender([&] {
        bool ok = m.try_lock_for(5000ms);
        got.set_value(ok);
        if (ok) m.unlock();
    });
    ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
    m.unlock();
    EXPECT_TRUE(got.get_future().get());
    contender.join();
}

TEST(Timers, PolledTimersFireWhenDueWithoutBursts) {
    FakeClock clock;
    TimerService timers(TimerService::Mode::Polled, clock);
    int periodic = 0, once = 0;
    EXPECT_EQ(timers.start(0ms, [] {}), 0u) << "a zero interval is refused";
    const auto p = timers.start(10ms, [&] { ++periodic; });
    timers.start(
        25ms, [&] { ++once; }, false);
    EXPECT_EQ(timers.poll(), 0u);
    clock.advance(10ms);
    EXPECT_EQ(timers.poll(), 1u);
    EXPECT_EQ(periodic, 1);
    clock.advance(100ms);  // far behind: one call, not ten
    EXPECT_EQ(timers.poll(), 2u);
    EXPECT_EQ(periodic, 2);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(timers.active(), 1u) << "a one-shot timer ends after it fired";
    clock.advance(10ms);
    EXPECT_EQ(timers.poll(), 1u);
    EXPECT_TRUE(timers.stop(p));
    EXPECT_FALSE(timers.stop(p));
    clock.advance(10ms);
    EXPECT_EQ(timers.poll(), 0u);
    EXPECT_EQ(periodic, 3);
}

TEST(Timers, ACallbackMayStopItsOwnTimer) {
    FakeClock clock;
    TimerService timers(TimerService::Mode::Polled, clock);
    int calls = 0;
    TimerService::TimerId id = 0;
    id = timers.start(10ms, [&] {
        ++calls;
        EXPECT_TRUE(timers.stop(id));
    });
    clock.advance(30ms);
    timers.poll();
    clock.advance(30ms);
    timers.poll();
    EXPECT_EQ(calls, 1);
}

TEST(TimersThreads, ThreadedTimerFiresOnFakeTimeAndStopWaitsForTheCallback) {
    FakeClock clock;
    std::atomic<int> calls{0};
    {
        TimerService timers(TimerService::Mode::Threaded, clock);
        auto id = timers.start(10ms, [&] { ++calls; });
        ASSERT_TRUE(eventually([&] { return clock.waiters() == 1; }));
        EXPECT_EQ(calls.load(), 0);
        clock.advance(10ms);
        EXPECT_TRUE(eventually([&] { return calls.load() == 1; }));
        clock.advance(10ms);
        EXPECT_TRUE(eventually([&] { return calls.load() == 2; }));
        EXPECT_TRUE(timers.stop(id));
        const int after_stop = calls.load();
        clock.advance(50ms);
        // A timer that fired would be called before its thread waited again, so by now the call would be made.
        EXPECT_TRUE(looked_again(clock, false));
        EXPECT_EQ(calls.load(), after_stop) << "a stopped timer fired";
        timers.start(1ms, [&] { ++calls; });
    }  // the destructor joins the thread even with a timer left
    SUCCEED();
}

}  // namespace
}  // namespace zv::base
