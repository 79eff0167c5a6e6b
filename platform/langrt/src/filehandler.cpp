// EXTFH: the run-time's file service for programs.
//
// A program describes its file with a file control description in its own memory, as the file handler FHREDIR
// (of the UTILS.LBR group) reads it, except that the three reference slots (record area, file name, key block)
// hold addresses of the program's items: 4-byte native addresses, as program data holds them. The service checks
// that each lies in the run-time's program memory with the bytes the handler will use, registers it in the
// process's handle table for the one call, hands the handler a copy of the description with the handles in the
// slots, and copies the handler's answer back into the program's description (every byte but the slots).
//
// A failed operation (a status whose first character is not "0") is then raised as a file-status error
// (hBt_execerr_file) with its extended file status, so that it reaches the interpreter's error hook and the
// program's error frame, unless the program tests its statuses itself (bit 0 of the description's status-handling
// byte). The extended file status is the status in the top 16 bits and, for an invalid-key status ("2x"), the
// description's key of reference in the low 16 (after a write refused with "22", the key that was duplicated).
#include "internal.h"
#include "langrt/langrt.h"

#include "base/byteorder.h"
#include "base/handles.h"
#include "fileprogs/fcd.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace {

namespace fcd = zv::fcd;

using Handler = int (*)(const uint8_t* code, uint8_t* description);

// The file handler, from the UTILS.LBR group (loaded on first use); null when it cannot be had.
Handler file_handler() {
    if (!cobgetfuncaddr(0, "UTILS.LBR")) return nullptr;
    return reinterpret_cast<Handler>(langrt::find_routine("FHREDIR"));
}

// Whether [address, address + size) lies in one mapping of the run-time's program memory.
bool in_program_memory(const uint8_t* address, size_t size) {
    const uint8_t* end = address ? langrt_arena_extent(address) : nullptr;
    return end && size <= static_cast<size_t>(end - address);
}

// The program's buffers registered for one call; released when the call ends.
class Leases {
public:
    Leases() = default;
    Leases(const Leases&) = delete;
    Leases& operator=(const Leases&) = delete;
    ~Leases() {
        for (zv::base::Handle h : handles_)
            if (h) zv::base::release_handle(h);
    }
    // Puts into slot `offset` of `copy` the handle of the program's item whose address is in that slot of
    // `program` and which holds `size` bytes (a slot holding 0 names nothing when `optional`). False when the
    // address is not one of program memory with that many bytes, or the table is full.
    bool lease(const uint8_t* program, uint8_t* copy, size_t offset, size_t size, bool optional) {
        const uint32_t cell = zv::base::load_le32(program + offset);
        zv::base::Handle h = zv::base::kNullHandle;
        if (cell != 0 || !optional) {
            auto* item = static_cast<uint8_t*>(rt_ptr(cell));
            if (!in_program_memory(item, size)) return false;
            h = zv::base::register_handle(item, size, fcd::kBufferKind);
            if (h == zv::base::kNullHandle) return false;
            handles_[count_++] = h;
        }
        zv::base::store_le32(copy + offset, h);
        return true;
    }

private:
    std::array<zv::base::Handle, 3> handles_{};
    size_t count_ = 0;
};

// The bytes of the key block at `cell` that the handler reads: its length word says how many.
size_t key_block_size(uint32_t cell) {
    const auto* block = static_cast<const uint8_t*>(rt_ptr(cell));
    if (!cell || !in_program_memory(block, 2)) return 2;
    const size_t size = zv::base::load_be16(block);
    return size < 2 ? 2 : size;
}

// Carries out the operation for the program's description (already checked to lie in program memory) and
// leaves the status in it.
void perform(const uint8_t* code, uint8_t* program) {
    std::array<uint8_t, fcd::kSize> copy;
    std::memcpy(copy.data(), program, copy.size());
    fcd::Status refused = fcd::kOk;
    const Handler handler = file_handler();
    if (!handler) refused = fcd::kNotAvailable;
    {
        Leases leases;
        const size_t name = zv::base::load_be16(program + fcd::kNameLength);
        const size_t record = zv::base::load_be16(program + fcd::kMaxRecLen);
        if (refused == fcd::kOk &&
            !(leases.lease(program, copy.data(), fcd::kFileName, name ? name : 1, false) &&
              leases.lease(program, copy.data(), fcd::kRecordArea, record ? record : 1, true) &&
              leases.lease(program, copy.data(), fcd::kKeyDefBlock,
                           key_block_size(zv::base::load_le32(program + fcd::kKeyDefBlock)), true)))
            refused = fcd::kBadReference;
        if (refused == fcd::kOk) handler(code, copy.data());
    }
    if (refused != fcd::kOk) {
        program[fcd::kStatus] = static_cast<uint8_t>(refused.first);
        program[fcd::kStatus + 1] = static_cast<uint8_t>(refused.second);
        return;
    }
    // The handler's answer, but the program's own addresses stay in its slots.
    for (size_t i = 0; i < copy.size(); ++i) {
        const bool slot = (i >= fcd::kRecordArea && i < fcd::kRecordArea + 4) ||
                          (i >= fcd::kFileName && i < fcd::kFileName + 4) ||
                          (i >= fcd::kKeyDefBlock && i < fcd::kKeyDefBlock + 4);
        if (!slot) program[i] = copy[i];
    }
}

}  // namespace

extern "C" {

LANGRT_API int EXTFH(const uint8_t* code, uint8_t* description) {
    if (!description || !in_program_memory(description, fcd::kSize)) return hBt_execerr(114);
    if (!code || !in_program_memory(code, 2)) {
        description[fcd::kStatus] = static_cast<uint8_t>(fcd::kBadOperation.first);
        description[fcd::kStatus + 1] = static_cast<uint8_t>(fcd::kBadOperation.second);
    } else {
        perform(code, description);
    }
    // Nothing of the operation is alive here: an error frame may take the error and leave this call.
    const int status = (description[fcd::kStatus] << 8) | description[fcd::kStatus + 1];
    if (description[fcd::kStatus] == '0') return 0;
    if (description[fcd::kStatusHandling] & fcd::kProgramTakesStatuses) return status;
    int32_t extended = status << 16;
    if (description[fcd::kStatus] == '2') extended |= zv::base::load_be16(description + fcd::kKeyOfRef);
    hBt_execerr_file(status, extended);
    return status;
}

}  // extern "C"
