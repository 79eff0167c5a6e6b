// The lock of one open of an indexed file, biased to the thread that made an input open (openlock.h).
#include "openlock.h"

#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zv::fileprogs::indexed {
namespace {

long membarrier(int cmd) { return ::syscall(SYS_membarrier, cmd, 0, 0); }

// Whether this process may use the expedited process barrier: registered once, on the first bias. A forked
// child inherits the registration with its address space.
bool barrier_ready() {
    static const bool ready = membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    return ready;
}

// Every running thread of this process passes a full memory barrier before this returns.
void process_barrier() {
    if (membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
    // A child whose registration did not come down with its address space registers itself. The bias was
    // made only once the barrier worked, so this cannot fail for want of a kernel that has it.
    (void)membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED);
    (void)membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
}

}  // namespace

void OpenLock::bias_to_caller() {
    if (biased_ || !barrier_ready()) return;
    owner_ = pthread_self();
    biased_ = true;
    ended_ = false;
}

bool OpenLock::end_bias(bool wait) {
    if (ended_) return true;
    ending_.store(true, std::memory_order_relaxed);
    process_barrier();
    while (in_op_.load(std::memory_order_acquire)) {
        if (!wait) return false;
        in_op_.wait(true, std::memory_order_acquire);
    }
    ended_ = true;
    return true;
}

}  // namespace zv::fileprogs::indexed
