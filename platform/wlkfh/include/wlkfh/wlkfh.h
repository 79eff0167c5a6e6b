// wlkfh: the indexed file handler that the trace library loads by name and writes its trace and data files
// through.
//
// A file holds a 32-byte file header and then records, each stored as a 32-bit little-endian length followed by
// its bytes (the layout is in docs/wirelog.md). Each Write (one record) or WriteBatch (many) is one append, cut
// back when the system writes only part of it, so a record is either wholly in the file or not at all; the file
// needs no closing to be readable. Files are reached through 32-bit handles (1 to 64) from a process-wide table;
// every entry may be called from any thread.
//
// Beside the seven entries of the handler and its batch write, the library exports fault-injection points for
// tests: an Open or Close that fails on its n-th call from now, a record whose write fails n records from now,
// and a gate that holds every write until it is opened. The environment variables WLKFH_FAIL_OPEN and
// WLKFH_FAIL_WRITE (a call or record number) arm the same points in processes that cannot call the library,
// such as the demo.
#pragma once

#include <cstdint>

#define WLKFH_EXPORT extern "C" [[gnu::visibility("default")]]

// Results of Open besides the system's errno values.
enum : int {
    WLKFH_OK = 0,
    WLKFH_BAD_ARGUMENT = 1000,  // null handle or name, unknown kind, header length above the largest record
    WLKFH_BAD_FILE = 1001,      // the file exists but is not a handler file of this kind and header length
    WLKFH_NO_SLOT = 1002,       // all 64 handles are in use
    WLKFH_INJECTED = 1003,      // a failure armed by a test
};

// Results of Read.
enum : int { WLKFH_READ_OK = 0, WLKFH_READ_END = 10, WLKFH_READ_ERROR = -1 };

inline constexpr int kWlkfhKindTrace = 1;
inline constexpr int kWlkfhKindData = 2;

// Opens (creating when absent) the file `name` of the given kind for appending; *handle receives its handle.
WLKFH_EXPORT int hBt_WLK_ISAM_Open(uint32_t* handle, const char* name, int kind, int header_length,
                                   uint16_t max_record);
// Appends one record; 0, or -1 when it could not be written whole (nothing of it is then in the file).
WLKFH_EXPORT int hBt_WLK_ISAM_Write(uint32_t handle, const void* record, uint16_t length);
// Appends `count` records in order (records[i], lengths[i] bytes) with one system call. 0 when all are in the
// file; otherwise -1, and *written (when not null) receives how many leading records are wholly in the file:
// the record at that index failed (a bad length, or the file refused it) and nothing of it or of the records
// after it is in the file.
WLKFH_EXPORT int hBt_WLK_ISAM_WriteBatch(uint32_t handle, const void* const* records, const uint16_t* lengths,
                                         uint32_t count, uint32_t* written);
// Closes the file; its handle stays allocated until FreeHandle. 0, or an errno value.
WLKFH_EXPORT int hBt_WLK_ISAM_Close(uint32_t handle);
// Closes every file still open and releases every handle. Open works again afterwards.
WLKFH_EXPORT void hBt_WLK_ISAM_Deinit(void);
// Releases a handle (closing its file if still open); 0 and unknown handles are ignored.
WLKFH_EXPORT void hBt_WLK_ISAM_FreeHandle(uint32_t handle);
// Positions reading at the first record whose key (trace: the sequence number at offset 0; data: the number at
// offset 2) equals `key`, or at the first record when `key` is 0. 0 when found, 23 when no record has that key.
WLKFH_EXPORT int hBt_WLK_ISAM_Start(uint32_t handle, uint32_t key);
// Reads the record at the reading position into buffer (capacity bytes) and moves past it; *length receives its
// length. WLKFH_READ_END past the last record, WLKFH_READ_ERROR for a short buffer or a damaged file.
WLKFH_EXPORT int hBt_WLK_ISAM_Read(uint32_t handle, void* buffer, uint32_t capacity, uint32_t* length);

// Fault injection (tests).
WLKFH_EXPORT void wlkfh_fault_reset(void);
WLKFH_EXPORT void wlkfh_fail_open(int nth);   // the nth Open from now fails with WLKFH_INJECTED (0: never)
WLKFH_EXPORT void wlkfh_fail_write(int nth);  // the nth record written from now (Write or in a batch) fails
WLKFH_EXPORT void wlkfh_fail_close(int nth);  // the nth Close from now returns WLKFH_INJECTED (file still closed)
WLKFH_EXPORT void wlkfh_gate_close(void);     // Write and WriteBatch calls block until wlkfh_gate_open
WLKFH_EXPORT void wlkfh_gate_open(void);
WLKFH_EXPORT void wlkfh_slow_write(long microseconds);  // each record's write takes this long (0: at once)
WLKFH_EXPORT long wlkfh_write_calls(void);      // records handed to Write and WriteBatch since load or reset
WLKFH_EXPORT long wlkfh_write_entries(void);    // Write and WriteBatch calls since load or reset
WLKFH_EXPORT long wlkfh_blocked_writers(void);  // Write and WriteBatch calls waiting at the gate now
WLKFH_EXPORT int wlkfh_open_files(void);        // files open now
WLKFH_EXPORT int wlkfh_handles_in_use(void);    // handles allocated now
