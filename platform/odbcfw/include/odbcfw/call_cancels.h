// SQLCancel for a driver whose client calls each run on a handle known only while the call runs (a cursor, a link
// of a pool), with a client that holds a cancel from when it is made until it is reset.
#pragma once

#include <mutex>

namespace odbcfw {

// One statement's client calls. A cancel reaches the handle of the call running; one made while none runs waits
// for the function's next call and reaches its handle as it begins, before its statement can start. Each call
// that a cancel reached resets its handle at its end, under the same lock as the cancel, so a cancel stops
// nothing after its call; the function's end forgets one that no call took.
//
// Cancel and Reset are the client's: Cancel(h) stops what runs on h (from any thread), Reset(h) ends a cancel.
template <class Handle, auto Cancel, auto Reset>
class CallCancels {
public:
    // From the cancelling thread, while a function of the statement runs.
    void cancel() {
        std::lock_guard g(m_);
        pending_ = true;
        if (running_) reach();
    }

    // A client call on `h` runs from begin to end.
    void begin(Handle h) {
        std::lock_guard g(m_);
        running_ = h;
        reached_ = false;
        if (pending_ && running_) reach();
    }
    void end() {
        std::lock_guard g(m_);
        if (reached_) Reset(running_);
        running_ = Handle{};
        reached_ = false;
    }

    // The function is over: a cancel that no call took is forgotten.
    void endFunction() {
        std::lock_guard g(m_);
        pending_ = false;
    }

    // begin(h) ... end() for one scope.
    class Call {
    public:
        Call(CallCancels& c, Handle h) : c_(c) { c_.begin(h); }
        ~Call() { c_.end(); }
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        CallCancels& c_;
    };

private:
    void reach() {
        if (reached_) return;
        Cancel(running_);
        reached_ = true;
    }

    std::mutex m_;
    Handle running_{};
    bool pending_ = false;
    bool reached_ = false;
};

}  // namespace odbcfw
