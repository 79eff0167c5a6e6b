// The indexed file handler stand-in: a table of up to 64 open files, each a 32-byte header followed by
// length-prefixed records (see wlkfh.h and docs/wirelog.md).
//
// All state lives in objects that are never destroyed, so a caller whose own shutdown runs after this library's
// (the trace library closes its files from its destructor at process exit) still finds the table intact.
// `state().lock` guards the table; a write holds only the slot's file descriptor while it writes, so writes to
// different files do not wait for one another.
#include "wlkfh/wlkfh.h"

#include <base/byteorder.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {

// Records begin at this offset, and Start and Read measure every position from the start of the
// file, so the first record's length prefix is at byte 32.
constexpr std::size_t kFileHeaderSize = 32;
constexpr char kMagic[8] = {'W', 'L', 'K', 'F', 'H', 0, 0, 0};
constexpr uint16_t kVersion = 1;
constexpr int kSlots = 64;

// One entry of the handle table; handle n is slots[n - 1]. in_use marks the handle as allocated,
// while fd is -1 once Close has run, so a closed slot still counts as a handle but no longer as an
// open file.
struct Slot {
    bool in_use = false;
    int fd = -1;
    int kind = 0;
    uint16_t header_length = 0;
    uint16_t max_record = 0;
    // The file offset of the length prefix of the record Read returns next; a new slot starts at
    // the first record and Start moves it.
    off_t read_pos = kFileHeaderSize;
};

// A fault armed for the nth call from now; 0 when disarmed.
struct Fault {
    std::atomic<int> countdown{0};
    // Counts down by one per call while the countdown is positive and answers true only on the
    // call that takes it from 1 to 0. Armed with 3, calls answer false, false, true, then false
    // until it is armed again. A failed compare-exchange reloads n, so two racing callers never
    // take the same step.
    bool fires() {
        int n = countdown.load();
        while (n > 0) {
            if (countdown.compare_exchange_weak(n, n - 1)) return n == 1;
        }
        return false;
    }
};

struct State {
    std::mutex lock;
    std::array<Slot, kSlots> slots{};
    Fault open_fault, write_fault, close_fault;
    // One WriteBatch of five records adds 5 here and 1 to write_entries.
    std::atomic<long> write_calls{0};  // records
    std::atomic<long> write_entries{0};
    std::atomic<long> blocked{0};
    std::mutex gate_lock;
    std::condition_variable gate_cv;
    bool gate_closed = false;
    std::atomic<long> slow_us{0};  // microseconds each record's write takes on purpose
};

// A missing variable, or text atoi cannot read, gives 0, which leaves the fault disarmed.
int env_number(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : 0;
}

State& state() {
    // Built in static storage and never destroyed: see the file comment.
    alignas(State) static unsigned char storage[sizeof(State)];
    // Runs once, on first use, so the environment variables are read once per process;
    // wlkfh_fault_reset disarms what they armed.
    static State* s = [] {
        auto* st = new (storage) State;
        st->open_fault.countdown = env_number("WLKFH_FAIL_OPEN");
        st->write_fault.countdown = env_number("WLKFH_FAIL_WRITE");
        return st;
    }();
    return *s;
}

using zv::base::load_le16;
using zv::base::load_le32;
using zv::base::store_le16;
using zv::base::store_le32;

// Reads exactly n bytes at offset `at` without moving the descriptor's position, retrying on
// EINTR. End of file (pread returning 0) or an error gives false, and Start and Read take that as
// the end of the records.
bool read_all(int fd, void* buf, std::size_t n, off_t at) {
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
        ssize_t r = pread(fd, p, n, at);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
        at += r;
    }
    return true;
}

// Writes at the descriptor's position, which O_APPEND keeps at the end of the file; only a new
// file's header goes through here.
bool write_all(int fd, const void* buf, std::size_t n) {
    auto* p = static_cast<const unsigned char*>(buf);
    while (n > 0) {
        ssize_t r = write(fd, p, n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Checks an existing file's header, or writes one into an empty file. 0 or an error code.
int prepare_file(int fd, int kind, uint16_t header_length, uint16_t max_record) {
    // Size 0 means the file was just created or is empty, so it gets a fresh header; any other
    // file must already carry a matching one.
    off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0) return errno;
    unsigned char h[kFileHeaderSize] = {};
    if (size == 0) {
        std::memcpy(h, kMagic, sizeof kMagic);
        store_le16(h + 8, kVersion);
        store_le16(h + 10, static_cast<uint16_t>(kind));
        store_le16(h + 12, header_length);
        store_le16(h + 14, max_record);
        // When write returned 0, errno may still be 0, which the caller would read as success, so
        // EIO is reported instead.
        return write_all(fd, h, sizeof h) ? 0 : (errno ? errno : EIO);
    }
    // max_record is not compared, so a file may be reopened with a different largest record.
    if (size < static_cast<off_t>(kFileHeaderSize) || !read_all(fd, h, sizeof h, 0)) return WLKFH_BAD_FILE;
    if (std::memcmp(h, kMagic, sizeof kMagic) != 0 || load_le16(h + 8) != kVersion || load_le16(h + 10) != kind ||
        load_le16(h + 12) != header_length)
        return WLKFH_BAD_FILE;
    return 0;
}

// Handles 1 to 64 map to slots 0 to 63; 0, values above 64 and unallocated slots give null. The
// caller holds s.lock.
Slot* slot_of(State& s, uint32_t handle) {
    if (handle == 0 || handle > kSlots) return nullptr;
    Slot& slot = s.slots[handle - 1];
    return slot.in_use ? &slot : nullptr;
}

// Leaves in_use as it is; callers that free the handle reset the whole slot afterwards.
void close_slot(Slot& slot) {
    if (slot.fd >= 0) close(slot.fd);
    slot.fd = -1;
}

}  // namespace

WLKFH_EXPORT int hBt_WLK_ISAM_Open(uint32_t* handle, const char* name, int kind, int header_length,
                                   uint16_t max_record) {
    State& s = state();
    if (handle == nullptr || name == nullptr || *name == '\0') return WLKFH_BAD_ARGUMENT;
    *handle = 0;
    // The header must fit in a record: header length 5000 with max_record 4096 is refused.
    if ((kind != kWlkfhKindTrace && kind != kWlkfhKindData) || header_length <= 0 || header_length > max_record)
        return WLKFH_BAD_ARGUMENT;
    // Only Opens that passed the argument checks count toward the armed fault.
    if (s.open_fault.fires()) return WLKFH_INJECTED;
    // With O_APPEND every write lands at the current end, so each append of a batch is contiguous;
    // O_NOFOLLOW refuses a symbolic link as the last path element.
    int fd = open(name, O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return errno;
    // The file is opened and checked before the table lock is taken; when no slot is free, it is
    // closed again.
    if (int rc = prepare_file(fd, kind, static_cast<uint16_t>(header_length), max_record); rc != 0) {
        close(fd);
        return rc;
    }
    std::lock_guard<std::mutex> g(s.lock);
    for (int i = 0; i < kSlots; ++i) {
        Slot& slot = s.slots[i];
        if (slot.in_use) continue;
        // The lowest free slot is taken, so freed handles are reused first.
        slot = Slot{true, fd, kind, static_cast<uint16_t>(header_length), max_record, kFileHeaderSize};
        *handle = static_cast<uint32_t>(i + 1);
        return 0;
    }
    close(fd);
    return WLKFH_NO_SLOT;
}

WLKFH_EXPORT int hBt_WLK_ISAM_Write(uint32_t handle, const void* record, uint16_t length) {
    return hBt_WLK_ISAM_WriteBatch(handle, &record, &length, 1, nullptr);
}

WLKFH_EXPORT int hBt_WLK_ISAM_WriteBatch(uint32_t handle, const void* const* records, const uint16_t* lengths,
                                         uint32_t count, uint32_t* written) {
    State& s = state();
    if (written != nullptr) *written = 0;
    // Both counters rise before the gate and before any argument check, so refused calls count
    // too.
    s.write_entries.fetch_add(1);
    s.write_calls.fetch_add(count);
    {
        std::unique_lock<std::mutex> g(s.gate_lock);
        if (s.gate_closed) {
            s.blocked.fetch_add(1);
            // The predicate rechecks the gate after every wakeup, so only wlkfh_gate_open releases
            // a waiting writer.
            s.gate_cv.wait(g, [&] { return !s.gate_closed; });
            s.blocked.fetch_sub(1);
        }
    }
    // The delay scales with the batch: three records at 100 microseconds sleep 300 microseconds.
    if (const long us = s.slow_us.load(); us > 0 && count > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(us * static_cast<long>(count)));
    int fd;
    uint16_t header_length, max_record;
    {
        // Only the descriptor and the limits are read under the lock; building the image and
        // writing it run without it.
        std::lock_guard<std::mutex> g(s.lock);
        Slot* slot = slot_of(s, handle);
        if (slot == nullptr || slot->fd < 0) return -1;
        fd = slot->fd;
        header_length = slot->header_length;
        max_record = slot->max_record;
    }
    if (count > 0 && (records == nullptr || lengths == nullptr)) return -1;
    // The file image of the records that may go (each behind its length), up to the first that may not. (Not a
    // thread_local buffer: its destructor at thread exit would wait for the loader lock, which a caller that
    // stops its writer thread from a library destructor holds.)
    std::size_t total = 0;
    // The reservation covers every record, including those after the first one refused.
    for (uint32_t i = 0; i < count; ++i) total += 4 + lengths[i];
    std::vector<unsigned char> image;
    image.reserve(total);
    // good ends as the index of the first record that may not go. The fault is tested last, so a
    // record already refused for its length does not use up the countdown.
    uint32_t good = 0;
    for (; good < count; ++good) {
        const uint16_t length = lengths[good];
        if (records[good] == nullptr || length < header_length || length > max_record || s.write_fault.fires())
            break;
        const std::size_t at = image.size();
        image.resize(at + 4 + length);
        store_le32(image.data() + at, length);
        std::memcpy(image.data() + at + 4, records[good], length);
    }
    if (!image.empty()) {
        // The whole image goes in one write, so the batch lands as a single append.
        ssize_t done = write(fd, image.data(), image.size());
        while (done < 0 && errno == EINTR) done = write(fd, image.data(), image.size());
        if (done != static_cast<ssize_t>(image.size())) {
            // Keep the records the system took whole; cut the part of one that it took only in part.
            std::size_t kept = 0;
            uint32_t whole = 0;
            // Keeps whole records while they fit in what was written: with records taking 50 bytes
            // in the file and done = 120, two are kept (100 bytes) and 20 bytes of the third
            // remain to cut.
            while (done > 0 && whole < good && kept + 4 + lengths[whole] <= static_cast<std::size_t>(done))
                kept += 4 + lengths[whole++];
            if (done > 0 && static_cast<std::size_t>(done) > kept) {
                const off_t partial = done - static_cast<off_t>(kept);
                // The file shrinks by the partial byte count measured from its current end; when
                // the end cannot be found or the cut fails, written reports 0.
                const off_t end = lseek(fd, 0, SEEK_END);
                if (end < partial || ftruncate(fd, end - partial) != 0) whole = 0;  // the file is in doubt
            }
            if (written != nullptr) *written = whole;
            return -1;
        }
    }
    if (written != nullptr) *written = good;
    // With lengths {46, 46, 45, 46} and header length 46, good is 2: two records are in the file
    // and the call answers -1.
    return good == count ? 0 : -1;
}

// The handle stays allocated, and fd becomes -1, so a second Close answers EBADF. The injected
// fault is checked after the real close, so the file is closed either way.
WLKFH_EXPORT int hBt_WLK_ISAM_Close(uint32_t handle) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Slot* slot = slot_of(s, handle);
    if (slot == nullptr || slot->fd < 0) return EBADF;
    int rc = close(slot->fd) == 0 ? 0 : errno;
    slot->fd = -1;
    if (s.close_fault.fires()) return WLKFH_INJECTED;
    return rc;
}

// Every slot returns to its defaults, freeing every handle, so later Opens start again from handle
// 1.
WLKFH_EXPORT void hBt_WLK_ISAM_Deinit(void) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    for (Slot& slot : s.slots) {
        close_slot(slot);
        slot = Slot{};
    }
}

// Closes the file when Close has not, then frees the slot for reuse by Open.
WLKFH_EXPORT void hBt_WLK_ISAM_FreeHandle(uint32_t handle) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    if (Slot* slot = slot_of(s, handle)) {
        close_slot(*slot);
        *slot = Slot{};
    }
}

// Scans from the first record on each call. The key is a little-endian 32-bit number at offset 0
// (trace) or 2 (data) inside the record. Reaching the end of the file, or a record too short to
// hold the key, answers 23, so even key 0 on a file with no records answers 23.
WLKFH_EXPORT int hBt_WLK_ISAM_Start(uint32_t handle, uint32_t key) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Slot* slot = slot_of(s, handle);
    if (slot == nullptr || slot->fd < 0) return WLKFH_READ_ERROR;
    off_t pos = kFileHeaderSize;
    const off_t key_at = slot->kind == kWlkfhKindTrace ? 0 : 2;
    for (;;) {
        unsigned char prefix[4];
        if (!read_all(slot->fd, prefix, sizeof prefix, pos)) return 23;
        uint32_t length = load_le32(prefix);
        unsigned char k[4];
        if (length < static_cast<uint32_t>(key_at + 4) || !read_all(slot->fd, k, sizeof k, pos + 4 + key_at)) return 23;
        if (key == 0 || load_le32(k) == key) {
            slot->read_pos = pos;
            return 0;
        }
        // Steps over the 4-byte prefix and the record it announces.
        pos += 4 + static_cast<off_t>(length);
    }
}

// Reads the record at read_pos and advances past it; a prefix that cannot be read whole counts as
// the end of the records.
WLKFH_EXPORT int hBt_WLK_ISAM_Read(uint32_t handle, void* buffer, uint32_t capacity, uint32_t* length) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    Slot* slot = slot_of(s, handle);
    if (slot == nullptr || slot->fd < 0 || buffer == nullptr || length == nullptr) return WLKFH_READ_ERROR;
    unsigned char prefix[4];
    if (!read_all(slot->fd, prefix, sizeof prefix, slot->read_pos)) return WLKFH_READ_END;
    uint32_t n = load_le32(prefix);
    // A refused length leaves read_pos where it was, so a retry with a larger buffer reads the
    // same record.
    if (n > slot->max_record || n > capacity) return WLKFH_READ_ERROR;
    if (!read_all(slot->fd, buffer, n, slot->read_pos + 4)) return WLKFH_READ_ERROR;
    slot->read_pos += 4 + static_cast<off_t>(n);
    *length = n;
    return WLKFH_READ_OK;
}

// Leaves the handle table and the blocked count alone; opening the gate wakes any writer still
// held.
WLKFH_EXPORT void wlkfh_fault_reset(void) {
    State& s = state();
    s.open_fault.countdown = 0;
    s.write_fault.countdown = 0;
    s.close_fault.countdown = 0;
    s.write_calls = 0;
    s.write_entries = 0;
    s.slow_us = 0;
    wlkfh_gate_open();
}
WLKFH_EXPORT void wlkfh_fail_open(int nth) {
    state().open_fault.countdown = nth;
}
WLKFH_EXPORT void wlkfh_fail_write(int nth) {
    state().write_fault.countdown = nth;
}
WLKFH_EXPORT void wlkfh_fail_close(int nth) {
    state().close_fault.countdown = nth;
}
WLKFH_EXPORT void wlkfh_slow_write(long microseconds) {
    state().slow_us = microseconds;
}
WLKFH_EXPORT void wlkfh_gate_close(void) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.gate_lock);
    s.gate_closed = true;
}
WLKFH_EXPORT void wlkfh_gate_open(void) {
    State& s = state();
    {
        std::lock_guard<std::mutex> g(s.gate_lock);
        s.gate_closed = false;
    }
    // Notifies after releasing gate_lock, so woken writers can take the lock at once.
    s.gate_cv.notify_all();
}
WLKFH_EXPORT long wlkfh_write_calls(void) {
    return state().write_calls.load();
}
WLKFH_EXPORT long wlkfh_write_entries(void) {
    return state().write_entries.load();
}
WLKFH_EXPORT long wlkfh_blocked_writers(void) {
    return state().blocked.load();
}
WLKFH_EXPORT int wlkfh_open_files(void) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int n = 0;
    // A closed but unfreed handle has fd -1 and is not counted here, though wlkfh_handles_in_use
    // still counts it.
    for (const Slot& slot : s.slots) n += slot.fd >= 0 ? 1 : 0;
    return n;
}
WLKFH_EXPORT int wlkfh_handles_in_use(void) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    int n = 0;
    for (const Slot& slot : s.slots) n += slot.in_use ? 1 : 0;
    return n;
}
