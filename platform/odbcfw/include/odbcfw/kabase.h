// Base services of the ODBC driver framework: status, memory, per-task and per-thread slots, the object root
// classes, locks and the small containers that drivers use.
//
// Every framework call and every driver override returns a KaStatus: 0 success, 1 failure whose error has
// already been posted on the current error list. Nothing is thrown across the framework's interface.
// Handle objects (environment, connection, statement, descriptor, record) derive from KaObject, whose class
// allocation takes zeroed memory from ramAllocZ and gives it back with ramFree, so `new Driver...` in a driver
// yields a zero-filled object and the virtual (deleting) destructor frees it the framework's way.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define KA_EXPORT [[gnu::visibility("default")]]

using KaStatus = int;
inline constexpr KaStatus KA_OK = 0;
inline constexpr KaStatus KA_FAIL = 1;

// Memory: zero-filled, text copy and release. A failed allocation returns nullptr; ramFree accepts nullptr.
KA_EXPORT void* ramAlloc(std::size_t size);
KA_EXPORT void* ramAllocZ(std::size_t size);
KA_EXPORT char* ramAllocStr(const char* text);
KA_EXPORT void ramFree(void* block);

// Process-wide ("per-task") slots and the calling thread's slots. Slot numbers the framework gives meaning:
// per task 6 the shared connection, 7 the module that registered it; per thread 0 the current error list.
inline constexpr int kaMaxTaskSlots = 16;
KA_EXPORT void* mdsGetPerTaskData(int slot);
KA_EXPORT void mdsSetPerTaskData(int slot, void* value);
KA_EXPORT void* mdsGetPerThreadData(int slot);
KA_EXPORT void mdsSetPerThreadData(int slot, void* value);

// A process-wide count of the users of a client library: adds `delta` and returns the new count.
KA_EXPORT int countDBLibInits(int delta);
// Loads a library by name (dlopen, symbols kept local); nullptr when it cannot be loaded.
KA_EXPORT void* bosLoadLibrary(const char* name);

// Root of every framework object: allocation through ramAllocZ/ramFree, a virtual destructor and compare.
class KA_EXPORT KaObject {
public:
    KaObject() = default;
    KaObject(const KaObject&) = delete;
    KaObject& operator=(const KaObject&) = delete;
    virtual ~KaObject();
    // Orders two objects; the base compares addresses.
    virtual int compare(const KaObject& other) const;

    static void* operator new(std::size_t size) noexcept { return ramAllocZ(size); }
    static void operator delete(void* block) noexcept { ramFree(block); }
};

// A node that links an object into one of the framework's lists (connections of an environment, statements and
// descriptors of a connection).
class KA_EXPORT KaNode : public KaObject {
public:
    KaNode* nextNode() const { return next_; }
    KaNode* prevNode() const { return prev_; }

private:
    friend class KaNodeList;
    KaNode* next_ = nullptr;
    KaNode* prev_ = nullptr;
};

// An intrusive list of KaNodes; it never owns its nodes.
class KA_EXPORT KaNodeList {
public:
    void append(KaNode* node);
    void remove(KaNode* node);
    bool contains(const KaNode* node) const;
    KaNode* first() const { return head_; }
    std::size_t size() const { return count_; }

private:
    KaNode* head_ = nullptr;
    KaNode* tail_ = nullptr;
    std::size_t count_ = 0;
};

// A Windows-style critical section: re-entrant on the owning thread.
class KA_EXPORT KaCriticalSection {
public:
    void enter() { m_.lock(); }
    void leave() { m_.unlock(); }
    bool tryEnter() { return m_.try_lock(); }
    void lock() { enter(); }
    void unlock() { leave(); }

private:
    std::recursive_mutex m_;
};

// A counting semaphore; wait() with a time-out in milliseconds (-1 forever) returns false on time-out.
class KA_EXPORT KaSemaphore {
public:
    explicit KaSemaphore(long initial = 0) : count_(initial) {}
    void post(long n = 1);
    bool wait(long timeoutMs = -1);

private:
    std::mutex m_;
    std::condition_variable cv_;
    long count_;
};

// Growable array, doubly linked list and dictionary: thin forms over the standard containers with the
// operations the drivers use.
template <class T>
class KaArray {
public:
    std::size_t count() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    void add(T v) { items_.push_back(std::move(v)); }
    T& operator[](std::size_t i) { return items_[i]; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    // Bounds-checked access: nullptr outside the array.
    T* at(std::size_t i) { return i < items_.size() ? &items_[i] : nullptr; }
    void removeAt(std::size_t i) {
        if (i < items_.size()) items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    void setCount(std::size_t n) { items_.resize(n); }
    void clear() { items_.clear(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::vector<T> items_;
};
using KaArrayPVoid = KaArray<void*>;

template <class T>
class KaList {
public:
    void append(T v) { items_.push_back(std::move(v)); }
    void prepend(T v) { items_.push_front(std::move(v)); }
    std::size_t count() const { return items_.size(); }
    bool isEmpty() const { return items_.empty(); }
    void clear() { items_.clear(); }
    auto begin() { return items_.begin(); }
    auto end() { return items_.end(); }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

private:
    std::list<T> items_;
};

template <class K, class V>
class KaDictionary {
public:
    void set(const K& k, V v) { map_[k] = std::move(v); }
    const V* find(const K& k) const {
        auto it = map_.find(k);
        return it == map_.end() ? nullptr : &it->second;
    }
    bool remove(const K& k) { return map_.erase(k) != 0; }
    std::size_t count() const { return map_.size(); }
    void clear() { map_.clear(); }
    auto begin() const { return map_.begin(); }
    auto end() const { return map_.end(); }

private:
    std::map<K, V> map_;
};

// Stable sort of an array with a caller's ordering.
template <class T, class Less>
void KaSort(KaArray<T>& a, Less less) {
    std::stable_sort(a.begin(), a.end(), less);
}

// A private temporary file: created unlinked (so no other user can open it by name) and removed on close.
class KA_EXPORT KaTmpFile {
public:
    KaTmpFile();
    ~KaTmpFile();
    KaTmpFile(const KaTmpFile&) = delete;
    KaTmpFile& operator=(const KaTmpFile&) = delete;
    bool isOpen() const { return f_ != nullptr; }
    bool write(const void* data, std::size_t n);
    std::size_t read(void* data, std::size_t n);
    bool seek(long long offset);
    bool truncate();
    long long size() const;

private:
    std::FILE* f_ = nullptr;
};
