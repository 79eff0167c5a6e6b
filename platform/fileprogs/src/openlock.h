// The lock of one open of an indexed file: a recursive mutex that the thread which made an input open holds
// without an atomic read-modify-write of its own, for as long as no other thread has asked for it.
//
// A program usually reads along an input open from the one thread that opened it, and nothing else in the
// process needs that open (it has no batch for the committer or another open to commit). Two atomic operations
// per read (the mutex taken and given back) are then a tenth of the read. So the open is "biased" to its
// opener: the owner marks itself inside an operation with a plain store (in_op_) and checks that nobody has
// asked for the lock (ending_). Any other thread takes the mutex, then ends the bias for good: it sets
// ending_, makes every thread of the process pass a full memory barrier (membarrier), and waits until the
// owner is between operations. From then on the owner takes the mutex too.
//
// Why the barrier suffices: the owner stores in_op_ before it loads ending_, the other thread stores ending_
// before it loads in_op_. Without a barrier on both sides both loads could see the old values and both threads
// run at once. The process-wide barrier gives the owner's side its barrier without costing the owner anything:
// after it, either the owner's in_op_ is visible (and the other thread waits for it to drop) or the owner's
// load of ending_ sees true (and the owner takes the mutex). The owner's operation ends with a release store of
// in_op_, which the other thread loads with acquire, so the owner's changes happen before the other thread's.
//
// Where the system lacks membarrier, nothing is biased: every operation takes the mutex.
//
// A forked child inherits the lock as it was: its one thread is the owner if the fork came from the owner's
// thread, and otherwise ends the bias like any other thread (try_lock gives up, as with a mutex held at the
// fork, when the owner was inside an operation as another thread forked).
#pragma once

#include <pthread.h>

#include <atomic>
#include <mutex>

namespace zv::fileprogs::indexed {

class OpenLock {
public:
    OpenLock() = default;
    OpenLock(const OpenLock&) = delete;
    OpenLock& operator=(const OpenLock&) = delete;

    // Biases the lock to the calling thread, which holds the mutex (the open being made); before the open is
    // reachable by any other thread. Does nothing where the process barrier is not available.
    void bias_to_caller();

    void lock() {
        if (owned_by_caller()) {
            if (depth_ > 0 || enter()) {
                ++depth_;
                return;
            }
        }
        mutex_.lock();
        end_bias(true);
    }

    bool try_lock() {
        if (owned_by_caller()) {
            if (depth_ > 0 || enter()) {
                ++depth_;
                return true;
            }
        }
        if (!mutex_.try_lock()) return false;
        if (end_bias(false)) return true;
        mutex_.unlock();  // the owner is inside an operation
        return false;
    }

    void unlock() {
        if (owned_by_caller() && depth_ > 0) {
            if (--depth_ == 0) leave();
            return;
        }
        mutex_.unlock();
    }

    // Whether the calling thread would take the lock without the mutex (for tests of the bias).
    bool biased_to_caller() const { return owned_by_caller() && !ending_.load(std::memory_order_relaxed); }

private:
    bool owned_by_caller() const { return biased_ && pthread_equal(owner_, pthread_self()); }

    // The owner, between operations: marks itself inside one unless the bias is ending.
    bool enter() {
        if (ending_.load(std::memory_order_relaxed)) return false;
        in_op_.store(true, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);  // the process barrier orders it for other threads
        if (!ending_.load(std::memory_order_relaxed)) return true;
        leave();
        return false;
    }
    void leave() {
        in_op_.store(false, std::memory_order_release);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        if (ending_.load(std::memory_order_relaxed)) in_op_.notify_all();
    }

    // With the mutex held: ends the bias, waiting for the owner's operation to end if `wait`; false when it
    // did not wait and the owner is inside one.
    bool end_bias(bool wait);

    std::recursive_mutex mutex_;
    // Set by bias_to_caller before the open is published, never changed after.
    bool biased_ = false;
    pthread_t owner_{};
    int depth_ = 0;                     // the owner's nesting without the mutex; only the owner touches it
    std::atomic<bool> in_op_{false};    // the owner is inside an operation taken without the mutex
    std::atomic<bool> ending_{false};   // another thread has asked for the lock: the owner takes the mutex
    bool ended_ = true;                 // with the mutex held: the owner is out of its last biased operation
};

}  // namespace zv::fileprogs::indexed
