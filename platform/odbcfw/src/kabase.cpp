// Memory, per-task and per-thread slots, object roots, node lists, semaphore and temporary file.
#include <odbcfw/kabase.h>

#include "internal.h"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

// Size zero is raised to one byte, so a successful call returns a distinct non-null block that
// ramFree can release.
void* ramAlloc(std::size_t size) { return std::malloc(size == 0 ? 1 : size); }
void* ramAllocZ(std::size_t size) { return std::calloc(1, size == 0 ? 1 : size); }
// Returns a heap copy of text including its terminator, or null when text is null or allocation
// fails; the caller releases it with ramFree.
char* ramAllocStr(const char* text) {
    if (text == nullptr) return nullptr;
    std::size_t n = std::strlen(text) + 1;
    auto* p = static_cast<char*>(ramAlloc(n));
    if (p != nullptr) std::memcpy(p, text, n);
    return p;
}
void ramFree(void* block) { std::free(block); }

namespace {
// Process-wide slots shared by all threads; each is atomic, so a get and a set from different
// threads do not race on the pointer itself.
std::array<std::atomic<void*>, kaMaxTaskSlots> g_taskSlots{};
// Four slots per thread, all starting null; slot 0 also holds the current error list through
// currentErrorListSlot.
thread_local std::array<void*, 4> t_threadSlots{};
}  // namespace

// An out-of-range slot number reads as null rather than failing.
void* mdsGetPerTaskData(int slot) {
    return slot >= 0 && slot < kaMaxTaskSlots ? g_taskSlots[static_cast<std::size_t>(slot)].load() : nullptr;
}
// A set with an out-of-range slot is silently ignored.
void mdsSetPerTaskData(int slot, void* value) {
    if (slot >= 0 && slot < kaMaxTaskSlots) g_taskSlots[static_cast<std::size_t>(slot)].store(value);
}
void* mdsGetPerThreadData(int slot) {
    return slot >= 0 && slot < 4 ? t_threadSlots[static_cast<std::size_t>(slot)] : nullptr;
}
void mdsSetPerThreadData(int slot, void* value) {
    if (slot >= 0 && slot < 4) t_threadSlots[static_cast<std::size_t>(slot)] = value;
}

namespace odbcfw {
// Returns a reference so the error keeper can swap the current list in place;
// mdsGetPerThreadData(0) reads the same slot.
void*& currentErrorListSlot() { return t_threadSlots[0]; }
}  // namespace odbcfw

KaObject::~KaObject() = default;
// Orders objects by address only, so two objects at different addresses never compare equal.
int KaObject::compare(const KaObject& other) const {
    return this < &other ? -1 : (this == &other ? 0 : 1);
}

// Null and already-present nodes are ignored, so a node appears at most once and count_ stays
// equal to the number of linked nodes; the contains check walks the whole list.
void KaNodeList::append(KaNode* node) {
    if (node == nullptr || contains(node)) return;
    node->prev_ = tail_;
    node->next_ = nullptr;
    if (tail_ != nullptr) tail_->next_ = node;
    else head_ = node;
    tail_ = node;
    ++count_;
}

// Unlinks by patching the neighbours, or head_ or tail_ when the node is at an end, then clears
// the node's own links so it can be appended again.
void KaNodeList::remove(KaNode* node) {
    if (node == nullptr || !contains(node)) return;
    if (node->prev_ != nullptr) node->prev_->next_ = node->next_;
    else head_ = node->next_;
    if (node->next_ != nullptr) node->next_->prev_ = node->prev_;
    else tail_ = node->prev_;
    node->next_ = node->prev_ = nullptr;
    --count_;
}

bool KaNodeList::contains(const KaNode* node) const {
    for (KaNode* n = head_; n != nullptr; n = n->next_)
        if (n == node) return true;
    return false;
}

// The count is raised under the lock and the waiters are woken after it is released; notify_all
// lets every waiter recheck, since n may release several.
void KaSemaphore::post(long n) {
    {
        std::lock_guard lock(m_);
        count_ += n;
    }
    cv_.notify_all();
}

// A negative timeout waits without limit; otherwise false is returned if the count stays zero for
// timeoutMs, and the count is left unchanged. Example: post(2) then three wait(0) calls give true,
// true, false.
bool KaSemaphore::wait(long timeoutMs) {
    std::unique_lock lock(m_);
    auto ready = [this] { return count_ > 0; };
    if (timeoutMs < 0) cv_.wait(lock, ready);
    else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) return false;
    --count_;
    return true;
}

// f_ is null when tmpfile fails; every method then reports failure or zero instead of touching the
// stream.
KaTmpFile::KaTmpFile() : f_(std::tmpfile()) {}
KaTmpFile::~KaTmpFile() {
    if (f_ != nullptr) std::fclose(f_);
}
bool KaTmpFile::write(const void* data, std::size_t n) {
    return f_ != nullptr && std::fwrite(data, 1, n, f_) == n;
}
std::size_t KaTmpFile::read(void* data, std::size_t n) { return f_ != nullptr ? std::fread(data, 1, n, f_) : 0; }
bool KaTmpFile::seek(long long offset) { return f_ != nullptr && std::fseek(f_, static_cast<long>(offset), SEEK_SET) == 0; }
// Flushes first so buffered data is not written back after the file is cut to zero length; the
// position is left at the start.
bool KaTmpFile::truncate() {
    if (f_ == nullptr) return false;
    std::fflush(f_);
    return ftruncate(fileno(f_), 0) == 0 && std::fseek(f_, 0, SEEK_SET) == 0;
}
// Measures by seeking to the end and then restoring the previous position, so the read/write
// position is unchanged on return.
long long KaTmpFile::size() const {
    if (f_ == nullptr) return 0;
    long cur = std::ftell(f_);
    std::fseek(f_, 0, SEEK_END);
    long end = std::ftell(f_);
    std::fseek(f_, cur, SEEK_SET);
    return end;
}

// Adds delta to a shared counter and returns the new total; pass 0 to read it. Example: +1, +1, -1
// return 1, 2, 1.
int countDBLibInits(int delta) {
    static std::atomic<int> users{0};
    return users += delta;
}

// Resolves all symbols at load time and keeps them out of the global namespace; a null name yields
// null rather than a handle to the main program.
void* bosLoadLibrary(const char* name) { return name != nullptr ? dlopen(name, RTLD_NOW | RTLD_LOCAL) : nullptr; }
