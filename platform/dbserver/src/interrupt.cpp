// The per-session clock that stops a running statement, and each dialect's error for a stopped one.
#include "interrupt.h"

#include <dbserver/sqlbase.h>
#include <dbserver/statement_timeout.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <strings.h>
#include <unistd.h>

namespace dbserver {
namespace internal {

namespace {

// How many of the engine's steps run between two looks at the clock: often enough that a stop takes effect
// within a fraction of a millisecond, seldom enough to cost nothing measurable.
constexpr int kStepsBetweenLooks = 1000;

}  // namespace

StatementClock::StatementClock(sqlite3* db, int limitSeconds) : db_(db), limitSeconds_(limitSeconds < 0 ? 0 : limitSeconds) {
    sqlite3_progress_handler(db_, kStepsBetweenLooks, &StatementClock::onProgress, this);
}

StatementClock::~StatementClock() { sqlite3_progress_handler(db_, 0, nullptr, nullptr); }

void StatementClock::reset() {
    holdsCancels_.store(true, std::memory_order_release);
    cancelled_.store(false, std::memory_order_release);
}

StatementClock::Running::Running(StatementClock& c) : c_(c) {
    if (c_.depth_++ > 0) return;
    if (!c_.holdsCancels_.load(std::memory_order_acquire)) c_.cancelled_.store(false, std::memory_order_release);
    c_.stopped_ = StopReason::none;
    int timeout = c_.timeout();
    int limit = c_.limitSeconds_;
    // The nearer of the two; the client's own time-out when they are equal, as that is what it asked for.
    int seconds = 0;
    if (timeout > 0 && (limit == 0 || timeout <= limit)) seconds = timeout, c_.atDeadline_ = StopReason::timedOut;
    else if (limit > 0) seconds = limit, c_.atDeadline_ = StopReason::timeLimit;
    c_.armed_ = seconds > 0;
    if (c_.armed_) c_.deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
}

StatementClock::Running::~Running() {
    if (--c_.depth_ > 0) return;
    c_.armed_ = false;
}

int StatementClock::onProgress(void* self) {
    auto* c = static_cast<StatementClock*>(self);
    if (c->depth_ == 0) return 0;  // the server's own statements outside a user's
    if (c->cancelled_.load(std::memory_order_acquire)) {
        c->stopped_ = StopReason::cancelled;
        return 1;
    }
    if (c->armed_ && std::chrono::steady_clock::now() >= c->deadline_) {
        c->stopped_ = c->atDeadline_;
        return 1;
    }
    return 0;
}

namespace {

struct StartGate {
    int reached = -1;
    int release = -1;
    std::string text;
    std::atomic<bool> open{false};  // armed and not yet passed
};

StartGate& startGate() {
    static StartGate* gate = [] {
        auto* g = new StartGate;
        const char* setting = std::getenv("ZV_DBSERVER_TEST_START_GATE");
        int used = 0;
        if (setting && std::sscanf(setting, "%d,%d,%n", &g->reached, &g->release, &used) == 2 && used > 0 &&
            setting[used] != 0 && g->reached >= 0 && g->release >= 0) {
            g->text = setting + used;
            g->open.store(true);
        }
        return g;
    }();
    return *gate;
}

bool holdsText(const char* sql, const std::string& text) {
    for (const char* p = sql; *p; ++p)
        if (strncasecmp(p, text.c_str(), text.size()) == 0) return true;
    return false;
}

}  // namespace

std::atomic<bool> startGateMayWait{true};

void passStartGateSlowly(const char* sql) {
    StartGate& g = startGate();
    if (!g.open.load(std::memory_order_acquire)) {
        startGateMayWait.store(false, std::memory_order_release);
        return;
    }
    if (!sql || !holdsText(sql, g.text)) return;
    if (g.open.exchange(false)) {
        startGateMayWait.store(false, std::memory_order_release);
        char byte = 1;
        while (write(g.reached, &byte, 1) < 0 && errno == EINTR) {
        }
        while (read(g.release, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

StatementClock* findClock(const Session& s) { return s.clock_.get(); }

void addClock(const Session& s, sqlite3* db, int limitSeconds) {
    s.clock_ = std::make_unique<StatementClock>(db, limitSeconds);
}

void dropClock(const Session& s) { s.clock_.reset(); }

namespace {

// A dialect's errors for a statement stopped by the client's time-out and by the server's time limit ("%d": the
// limit's seconds); the cancel is the dialect's own "cancelled" error, but where noted here.
struct StopWords {
    const char* dialect;
    int cancelCode;  // 0: the dialect's error for ErrorKind::cancelled
    const char* cancelText;
    int timeoutCode;
    const char* timeoutText;
    int limitCode;
    const char* limitText;
};

constexpr StopWords kStopWords[] = {
    {"oracle", 0, nullptr, 3156, "ORA-03156: OCI call timed out", 40,
     "ORA-00040: active time limit exceeded - call aborted (statement_time_limit %d s)"},
    {"sybase", 0, nullptr, 6002, "The command ran past its time-out and was cancelled.", 6003,
     "The command ran past the server's statement time limit of %d seconds and was cancelled."},
    {"ingres", 0, nullptr, -33006, "The query ran past its time-out and was interrupted.", -33007,
     "The query ran past the server's statement time limit of %d seconds and was interrupted."},
    {"sqlbase", 0, nullptr, sqlbase::kTimedOut, "Statement ran past its time-out and was cancelled", sqlbase::kTimeLimit,
     "Statement ran past the server's statement time limit of %d seconds and was cancelled"},
    {"progress", 1480, "The statement was cancelled. (1480)", 1481,
     "The statement ran past its time-out and was cancelled. (1481)", 1482,
     "The statement ran past the server's statement time limit of %d seconds and was cancelled. (1482)"},
};

std::string withSeconds(const char* text, int seconds) {
    std::string t = text;
    std::size_t at = t.find("%d");
    if (at != std::string::npos) t.replace(at, 2, std::to_string(seconds));
    return t;
}

}  // namespace

ServerError stopError(const Dialect& d, StopReason why, int seconds) {
    const StopWords* w = nullptr;
    for (const StopWords& r : kStopWords)
        if (std::strcmp(r.dialect, d.name()) == 0) w = &r;
    if (why == StopReason::cancelled || !w) {
        if (w && w->cancelCode) return {w->cancelCode, w->cancelText};
        return d.error(ErrorKind::cancelled);
    }
    if (why == StopReason::timedOut) return {w->timeoutCode, w->timeoutText};
    return {w->limitCode, withSeconds(w->limitText, seconds)};
}

}  // namespace internal

void setStatementTimeout(Session& session, int seconds) {
    if (internal::StatementClock* c = internal::findClock(session)) c->setTimeout(seconds);
}

void resetCancel(Session& session) {
    if (internal::StatementClock* c = internal::findClock(session)) c->reset();
}

}  // namespace dbserver
