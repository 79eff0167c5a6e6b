// The interpreter's records: the load record the loader builds for a program and the entry records of its
// entries, with the program header field offsets they are filled from.
//
// A load record lives from a successful load until the program is cancelled. Its program area (one arena block)
// holds the entry-record table, the parameter table, the names and every section read from the file, so all of
// a program's addresses lie below 4 GiB. Entry records start with the run-time's RtEntryHead; in zolvm_mt each
// has a lock created at load and destroyed at unload (never at cancel time, which would race with set-up).
// Entries are shared by threads and by nested runs of one program, so a run keeps its state (run and error
// frames, exit value, perform stack) in a frame of its own (Frame in execute.h); the frame fields of the entry
// record are not used by runs.
#pragma once

#include "langrt/runtime.h"

#include <cstddef>
#include <cstdint>

namespace zolvm {

// Offsets inside the program header (block 2), by the field numbers the header is described with.
namespace hdr {
inline constexpr size_t kPackedWorkingOffset = 0;  // BE32
inline constexpr size_t kMainImageOffset = 8;      // BE32
inline constexpr size_t kEntryPointOffset = 12;    // BE32
inline constexpr size_t kDataRefOffset = 16;       // BE32
inline constexpr size_t kSegmentTableOffset = 20;  // BE32
inline constexpr size_t kDirectoryOffset = 24;     // BE32
inline constexpr size_t kExtraAreaOffset = 28;     // BE32
inline constexpr size_t kStored40 = 40;            // BE32
inline constexpr size_t kPackedWorkingSize = 44;   // BE32
inline constexpr size_t kMainImageSize = 48;       // BE32
inline constexpr size_t kOverlayAreaSize = 56;     // BE32
inline constexpr size_t kDirectoryLength = 60;     // BE32
inline constexpr size_t kStored64 = 64;            // BE32
inline constexpr size_t kExtraAreaSize = 68;       // BE32
inline constexpr size_t kValue80 = 80;             // BE16
inline constexpr size_t kEntryCount = 82;          // BE16
inline constexpr size_t kValue84 = 84;             // BE16
inline constexpr size_t kEntryPointCount = 86;     // BE16
inline constexpr size_t kDataRefCount = 88;        // BE16
inline constexpr size_t kValue90 = 90;             // BE16
inline constexpr size_t kIndirectFirst = 92;       // BE16
inline constexpr size_t kIndirectEnd = 94;         // BE16
inline constexpr size_t kValue96 = 96;             // BE16
inline constexpr size_t kValue98 = 98;             // BE16
inline constexpr size_t kValue100 = 100;           // BE16
inline constexpr size_t kByte104 = 104;            // 0 stands for 8
inline constexpr size_t kByte105 = 105;
inline constexpr size_t kValue112 = 112;    // BE16
inline constexpr size_t kStartEntry = 116;  // BE16, 0xFFFF none
inline constexpr size_t kValue118 = 118;    // BE16
inline constexpr size_t kValue120 = 120;    // BE16
inline constexpr size_t kSecondReturnCode = 122;  // BE16: with byte 188 bit 3, the second return-code area
inline constexpr size_t kByte134 = 134;
inline constexpr size_t kByte135 = 135;  // bit 0: refused (165)
inline constexpr size_t kEntryPointWidth = 136;
inline constexpr size_t kDataRefWidth = 137;
inline constexpr size_t kByte139 = 139;
inline constexpr size_t kByte140 = 140;
inline constexpr size_t kByte141 = 141;
inline constexpr size_t kByte142 = 142;
inline constexpr size_t kLevel = 143;
inline constexpr size_t kByte144 = 144;
inline constexpr size_t kByte145 = 145;
inline constexpr size_t kByte146 = 146;
inline constexpr size_t kCharset = 147;         // bit 7 EBCDIC, bit 5 hand-off after loading
inline constexpr size_t kOwnAreaFirst = 152;    // BE16
inline constexpr size_t kStored154 = 154;       // BE32
inline constexpr size_t kOwnAreaEnd = 158;      // BE16
inline constexpr size_t kBaseEntryIndex = 170;  // BE16: with byte 188 bit 1, the code area's origin entry
inline constexpr size_t kCodeAreaEnd = 172;     // BE32: with byte 188 bit 1, references from here on lie past it
inline constexpr size_t kByte188 = 188;
inline constexpr size_t kSharedFirst = 190;         // BE16
inline constexpr size_t kSharedEnd = 192;           // BE16
inline constexpr size_t kPackedSharedOffset = 194;  // BE32
inline constexpr size_t kPackedSharedSize = 198;    // BE32
inline constexpr size_t kSharedAreaSize = 202;      // BE32
inline constexpr size_t kOptionWord = 208;          // BE16
inline constexpr size_t kByte210 = 210;
inline constexpr size_t kExtensionOffset = 212;  // BE32
inline constexpr size_t kValue216 = 216;         // BE16
inline constexpr size_t kCollatingOffset = 224;  // BE32: the program collating sequence (256 weights), 0 none
inline constexpr size_t kSymbolOptions = 228;    // bit 0 decimal point is comma; bit 1 currency sign at 229
inline constexpr size_t kCurrencySign = 229;
}  // namespace hdr
inline constexpr size_t kCollatingSize = 256;

inline constexpr size_t kBlockSize = 256;
inline constexpr size_t kRecordTypeOffset = 152;  // in block 1 (and in a segment file's first block)
inline constexpr size_t kFillByteOffset = 253;    // in block 1
inline constexpr uint8_t kKindIntermediate = 2;
inline constexpr int kFirstOverlaySegment = 50;
inline constexpr int kLastOverlaySegment = 99;
inline constexpr int kOverlaySegments = 50;

struct LoadRecord;
struct EntryRecord;

// The code of a debugger query, read from its virtual file a window at a time. The loop asks `fetch` for another
// window only where it needs code outside this one (see "A debugger query's code window" in execute.cpp).
struct CodeWindow {
    // Makes the window hold the code from offset `at` (inside the code) on, at least `length` bytes of it or up
    // to the code's end: 0, 114 when the virtual file does not hold them, 105 when no memory holds the window.
    // Nothing is raised; the caller does. What the window held before may be gone or have moved.
    int (*fetch)(CodeWindow* window, uint32_t at, uint32_t length);
    const uint8_t* bytes;  // the code from `origin` on
    uint32_t origin;
    uint32_t length;
    uint32_t size;  // the whole code
};
// An instruction whose length the code format bounds is shorter than this: two operands of up to 8 KiB of
// literal each, with their descriptors. The loop moves a window before an instruction that starts this close to
// its end, so that the instruction lies wholly inside and the literals its operands use in place stay put.
inline constexpr uint32_t kCodeWindowMargin = 32 * 1024;
// The debugger query's window: its size, and the step on which it is placed.
inline constexpr uint32_t kQueryCodeWindow = 256 * 1024;
inline constexpr uint32_t kQueryCodeStep = 64 * 1024;

// The resolver a load record carries: (context, load record, reference, operand offset, kind, flags).
using Resolver = void* (*)(RtContext* ctx, void* load_record, uint32_t reference, uint32_t offset, int kind, int flags);

// One decoded parameter of an entry.
struct ParamInfo {
    uint32_t word;    // data kind and flags: 0x4000 list item, 0x8000 by value, 0x80/0x81 4/8-byte value
    int32_t length;   // bytes, -1 when it is the caller's
    uint16_t value1;  // the two values of the parameter description
    uint16_t value2;
    uint32_t digits;
    uint32_t scale;
};

// Load-record flags word.
inline constexpr uint32_t kFlagDebug = 0x04;
inline constexpr uint32_t kFlagEntryOption40 = 0x40;    // an entry with option byte bit 3
inline constexpr uint32_t kFlagRequestOption80 = 0x80;  // header byte 188 bit 2
inline constexpr uint32_t kFlagEntryCodeArea = 0x20;    // header byte 188 bit 1: an entry-relative code area
// Header byte 188 bit 3: frame flags above a byte (an 0xE4 open step's low four bits) and a second return-code area
// (field 122). Files without it read as before: one-byte frame flags, one return-code area.
inline constexpr uint32_t kFlagFrameFlagsWord = 0x100;

// Program option flags (entry area).
inline constexpr uint32_t kOptCallersArea = 0x2000;  // ordinary references lie in the calling program's data
inline constexpr uint32_t kOptStartEntry = 0x800000;
inline constexpr uint32_t kOptLevel4 = 0x10000000;

struct LoadRecord {
    uint8_t kind;              // kKindIntermediate
    EntryRecord* start_entry;  // from header field 116
    uint8_t option134, option139, option140, option144, option145, option146;
    uint32_t option_word;  // from header bytes 105, 141, 147
    uint32_t flags;
    uint8_t tag[4];  // "CRDB", in EBCDIC for an EBCDIC program
    uint32_t value100, value216, value64, value104, value208;

    struct DataArea {
        int32_t run_unit;            // -1 until an entry names one
        uint32_t main_size;          // 48
        uint32_t working_size;       // 154: the first data area
        uint32_t shared_size;        // 202, kept only when the shared range is not empty
        uint32_t entry_point_count;  // 86
        uint32_t value90;
        uint32_t indirect_first, indirect_end;  // 92, 94
        uint32_t value112;
        uint32_t own_first, own_end;  // 152, 158 (92 stands in for a 0)
        uint32_t value80, value84, value120;
        uint32_t shared_first, shared_end;  // 190, 192
    } data;

    struct EntryArea {
        const char* program_name;  // upper-cased unless the run-time keeps case
        const char* directory;
        const char* extension;
        EntryRecord* matching;  // the entry with the requested name
        LoadRecord* back;
        uint8_t* program_area;    // arena block; its release call-back is the unload routine
        void* runtime_data_slot;  // header byte 141 bit 5 chooses it
        Resolver resolver;
        EntryRecord* entries;
        uint32_t entry_count;   // entry records, the implicit one included
        uint8_t* pending_init;  // packed initial values of the working data
        uint32_t pending_init_size;
        uint32_t options;
        uint32_t second_area_size;   // 56
        int32_t resident_segment;    // 0 none
        uint8_t fill;                // block 1 byte 253
        uint32_t directory_entries;  // 82
        uint32_t value40, value118, value96, value98;
    } entry_area;

    // The sections, as placed in the program area.
    uint32_t* entry_points;  // 32-bit words
    uint32_t entry_point_count;
    uint32_t* data_refs;  // 32-bit words
    uint32_t data_ref_count;
    uint32_t segment_sizes[kOverlaySegments];
    uint32_t segment_second[kOverlaySegments];
    uint32_t segment_third[kOverlaySegments];
    uint8_t* extra_area;  // behind its 32-bit length word
    uint32_t extra_area_size;
    uint8_t* main_image;
    uint8_t* overlay_area;  // the second data area, just behind the main image
    uint8_t* packed_shared;
    uint32_t packed_shared_size;
    uint8_t* externals;  // the program's external table: 8 bytes per bound item (address, two bytes)
    uint32_t external_count;
    RtExternalGroup* created_group;  // the group this load created (removed again if the load fails)
    uint8_t* working_data;           // first data area, created on first use
    uint8_t* shared_area;            // shared data area, created on first use
    ParamInfo* params;
    uint32_t param_count;
    // The program's locale for the numeric library: its collating sequence (null: byte order) and its editing
    // symbols (credit, debit, decimal point, grouping, currency sign), in the program's character set.
    const uint8_t* collating;
    uint8_t symbols[7];  // in the library's order: credit (2 bytes), debit (2), point, grouping, currency
    uint8_t collating_table[kCollatingSize];
    // An entry-relative code area (flag kFlagEntryCodeArea): the main-image offset of its origin entry, and the
    // reference value (field 172) from which ordinary references lie past the code area, in the second area.
    uint32_t code_origin;
    uint32_t code_area_end;
    uint32_t second_return_code;  // field 122 with flag kFlagFrameFlagsWord, else 0xFFFF (none)
    uint8_t level;               // header byte 143
    uint8_t header[kBlockSize];  // block 2 as read, for the interpreter's later reads
    const char* path_directory;  // the program file's name parts in their own case (segment files are named
    const char* path_name;       // from them)
    const char* path_extension;
    uint32_t file_size;
    bool announced;   // load notice 512 was given
    bool pointers_set;  // the pointer table (extra area 1) has been applied to the first data area
    // A debugger query's record only: references 0xFFFF and 0xF000 and above are the debugger's, answered by its
    // routine with the query's key (null: such a reference has no base).
    void* (*query_item)(uint32_t key, uint32_t reference, uint32_t offset);
    uint32_t query_key;
    CodeWindow* query_window;  // its code when read a window at a time (segment 100), or null
    bool query;
    RtLockSlot lock;  // zolvm_mt: guards resident-segment changes and cancel
};

// One entry of a loaded program.
struct EntryRecord {
    RtEntryHead head;  // first: what the run-time reads
    LoadRecord::EntryArea* owner;
    LoadRecord* load_record;
    uint32_t code_offset;   // directory +14
    uint16_t value20;       // directory +20
    uint8_t segment;        // directory +13
    uint8_t entry_options;  // directory +12
    uint32_t param_first;   // index into the load record's parameter table
    uint32_t param_count;
    void* hard_error_frame;
    void* soft_error_frame;
    void* run_frame;
    int32_t exit_value;
    uint32_t option_flags;  // bit 1 unwind without asking the user handler
    int32_t nesting;
    int32_t nesting_limit;
    RtLockSlot lock;  // zolvm_mt only
    bool implicit;    // added under the requested name
    bool primary;     // the unnamed entry, registered under the requested name
};

// The pointer table (extra area 1): items of 12 bytes, each a BE16 data reference, a width byte (1-4: that
// many bytes big-endian; 0x84, 0x88: 4 or 8 bytes native), a reserved byte 0, a BE32 offset added to the
// reference's address and the BE32 offset of the pointer cell in the first data area.
inline constexpr uint32_t kPointerItem = 12;
// References of a debugger query from this number on (and 0xFFFF) are the debugger's own.
inline constexpr uint32_t kQueryDebuggerRefs = 0xF000;

// The interpreter's way into an entry (the record call-back): runs the entry with the caller's arguments and
// returns the run's exit value.
extern "C" int xe_record_callback(RtContext* ctx, RtEntryHead* entry, int argc, void** argv);

}  // namespace zolvm

extern "C" {
// Loads the intermediate-code file of `request` (exported; called by the run-time). Returns 1 when the program is
// loaded (its entries registered, the matching one in request->result) or another loader took it, 0 on
// failure: the request's status then holds state 2 and the error (105, 160, 165, 189, 198), and nothing the load
// made is left allocated or registered. A file of another code-file kind returns 0 with the request untouched.
[[gnu::visibility("default")]] int hBt_ld_int_load(RtContext* ctx, RtLoadRequest* request);
}

namespace zolvm {
// Reads the file into `record`: 0, an error number, or -1 for a file of another kind. The pending entry table it
// filled (if any) goes to *table for the caller to publish or discard.
int ld_int_read(RtContext* ctx, LoadRecord* record, RtCodeFile* code_file, RtEntryTable** table,
                RtLoadRequest* request);
// Copies the program header `block2` into the load record: the option word (with `option_bits` added), the flags,
// the tag, the option bytes and the values kept for the interpreter. The start entry is the caller's to add.
void copy_header(const uint8_t block2[kBlockSize], LoadRecord* r, uint32_t option_bits);
// Releases a program that was loaded (or half-built by a failed load): unregisters its entries (telling the
// run-time with event 526 when it had been announced), frees its areas and its load record.
void release_program(LoadRecord* record);
// Frees a program whose load failed, without telling the run-time (it was never announced).
void discard_program(LoadRecord* record);
// Binds the external items of the table (`table`, `size` bytes, `count` items) into the program's external
// table: 0, or 105, 118, 119, 161, 189 or 228 (the failing item's name then goes to the request status).
int bind_externals(RtContext* ctx, LoadRecord* record, const uint8_t* table, uint32_t size, uint32_t count,
                   RtRequestStatus* status);
// The loader call-backs every entry record carries.
extern const RtLoaderCallbacks kLoaderCallbacks;
// Copies overlay segment n of the program of entry `head` to `to` (the segment's size), reading it into the
// overlay area first when another segment is resident there, all under the record's lock. False after raising
// the load error.
bool copy_segment(RtContext* ctx, RtEntryHead* head, int n, uint8_t* to);
}  // namespace zolvm
