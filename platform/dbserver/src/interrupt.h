// Stopping a running statement: the client's cancel (from any thread), the client's time-out for each statement,
// and the administrator's statement time limit for every user's statement ("statement_time_limit", seconds).
// Each session has one clock; the engine's progress handler asks it, while a user's statement runs, whether to
// stop, and the statement then fails with the dialect's error for the reason.
#pragma once

#include <dbserver/dbserver.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>


namespace dbserver::internal {

enum class StopReason { none, cancelled, timedOut, timeLimit };

class StatementClock {
public:
    // limitSeconds: the server's statement time limit (0: none).
    StatementClock(sqlite3* db, int limitSeconds);
    ~StatementClock();
    StatementClock(const StatementClock&) = delete;
    StatementClock& operator=(const StatementClock&) = delete;

    // From any thread: the statement running now stops. With none running, nothing changes, unless the client
    // holds its cancels (below): then the next statement to start stops too, until the client resets.
    void cancel() { cancelled_.store(true, std::memory_order_release); }
    // The client's call is over: a cancel that came in it stops nothing after. From the first reset on, the
    // session holds cancels: a statement no longer forgets a cancel that came before it started, since a client
    // that resets sends a cancel only while a call of its runs, and that call may not have reached its statement.
    void reset();
    // The client's time-out for each of the session's statements from now on (0: none).
    void setTimeout(int seconds) { timeoutSeconds_.store(seconds < 0 ? 0 : seconds, std::memory_order_relaxed); }
    int timeout() const { return timeoutSeconds_.load(std::memory_order_relaxed); }
    int limit() const { return limitSeconds_; }
    // Why the engine last stopped a statement of this session.
    StopReason lastStop() const { return stopped_; }

    // A user's statement runs (the engine steps it) within a Running; the outermost one sets the deadline and,
    // unless the session holds cancels, forgets a cancel that came before it.
    class Running {
    public:
        explicit Running(StatementClock& c);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        StatementClock& c_;
    };

private:
    static int onProgress(void* self);

    sqlite3* db_;
    int limitSeconds_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> holdsCancels_{false};
    std::atomic<int> timeoutSeconds_{0};
    int depth_ = 0;  // nested Runnings (the session's thread only)
    bool armed_ = false;
    std::chrono::steady_clock::time_point deadline_{};
    StopReason atDeadline_ = StopReason::none;  // which limit the deadline is
    StopReason stopped_ = StopReason::none;
};

// The clock of a session (made at logon, gone with the session, kept on the session); nullptr for none.
StatementClock* findClock(const Session& s);
void addClock(const Session& s, sqlite3* db, int limitSeconds);
void dropClock(const Session& s);

// Test only: a user's statement whose text holds the gate's text (any case) waits here, before it starts, while
// a test cancels it. The environment setting ZV_DBSERVER_TEST_START_GATE="<reached fd>,<release fd>,<text>",
// read once, names two pipe ends of the test's process: the first such statement writes a byte to the first and
// reads one from the second, and the gate is then gone. Without the setting nothing waits. Every statement of
// every user passes here: once the gate is gone (or was never set), passing costs one load.
extern std::atomic<bool> startGateMayWait;  // false once no statement can wait at the gate any more
void passStartGateSlowly(const char* sql);
inline void passStartGate(sqlite3_stmt* st) {
    if (startGateMayWait.load(std::memory_order_acquire)) passStartGateSlowly(sqlite3_sql(st));
}

// The dialect's error for a statement stopped for that reason; timeLimit names the limit in seconds.
ServerError stopError(const Dialect& d, StopReason why, int seconds);

}  // namespace dbserver::internal
