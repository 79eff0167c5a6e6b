// CRecLayouts (reclayouts.h).
#include <algorithm>
#include <cstring>

#include "base/byteorder.h"
#include "base/handle_lease.h"
#include "base/handles.h"
#include "fileprogs/fcd.h"
#include "fileprogs/layout.h"
#include "langrt/langrt.h"
#include "recordkit/reclayouts.h"
#include "runtime.h"

namespace zv::recordkit {
namespace {

namespace L = zv::layout;
using BlockFn = int (*)(std::uint8_t* block);

// The layout file's numbers are little-endian, unlike the big-endian blocks used for the file-name
// routines.
std::uint32_t u32(const std::uint8_t* b, std::size_t at) { return base::load_le32(b + at); }
std::uint16_t u16(const std::uint8_t* b, std::size_t at) { return base::load_le16(b + at); }

// The most layouts or conditions a walk visits (a file holds at most 255 layouts of 64 conditions).
constexpr int kMaxSteps = 4096;

}  // namespace

// Opens a virtual file to hold the loaded layouts. If the open fails or the identifier does not
// fit in 16 bits, vfile_ is 0 and openStatus_ is 1. The layout cursor starts at position 0 of that
// heap.
CRecLayouts::CRecLayouts() {
    std::uint32_t status = 0;
    if (CBL_OPEN_VFILE(&vfile_, &status) != 0 || vfile_ > 0xFFFF) {
        // A heap identifier is 16 bits: a virtual file it cannot name is given back rather than used.
        if (vfile_ > 0xFFFF) CBL_CLOSE_VFILE(vfile_);
        vfile_ = 0;
        status = 1;
    }
    openStatus_ = static_cast<short>(status);
    heapCurrent_ = static_cast<short>(vfile_ & 0xFFFF);
    layout_ = RLPTR{heapCurrent_, 0};
    SetHeapID(heapCurrent_);
    whatstr_ = BindRoutine("WHATSTR", {"UTILS.LBR", "RECORDKIT.LBR"});
    dfstrcnv_ = BindRoutine("DFSTRCNV");
}

// Closed only when an open succeeded, since a failed open leaves vfile_ at 0.
CRecLayouts::~CRecLayouts() {
    if (vfile_ != 0) CBL_CLOSE_VFILE(vfile_);
}

// A null header only tests that the position can be read. The output is untouched when the read
// fails.
bool CRecLayouts::ReadHeaderRaw(RLPTR rl, LAYOUTHEADER* header) const {
    LAYOUTHEADER h;
    if (CBL_READ_VFILE(static_cast<std::uint16_t>(rl.heap), rl.position, sizeof h.bytes, h.bytes) != 0) return false;
    if (header) *header = h;
    return true;
}

// Conditions are always read from heapCurrent_, which ReadFirstCondition and SelectLayout set.
bool CRecLayouts::ReadConditionRaw(unsigned position, CONDITION* condition) const {
    CONDITION c;
    if (CBL_READ_VFILE(static_cast<std::uint16_t>(heapCurrent_), position, sizeof c.bytes, c.bytes) != 0) return false;
    if (condition) *condition = c;
    return true;
}

// The load routine and an open virtual file are both needed. Function '3', the heap identifier and
// the name go in the block; status and message come back in it. Only on success is the file header
// read and the layout cursor reset to position 0.
CFStatus CRecLayouts::Open(const CFilename& file) {
    CFStatus status;
    loadMessage_.clear();
    if (!dfstrcnv_ || vfile_ == 0) {
        status = fcd::status_value(fcd::kNotAvailable);
        return status;
    }
    std::uint8_t block[L::kLoadBlockSize] = {};
    block[L::kLbFunction] = '3';
    base::store_le16(block + L::kLbHeapId, static_cast<std::uint16_t>(vfile_));
    char external[260];
    int length = 0;
    // A name longer than the block's 255 bytes is refused: cut short it would name another file.
    if (!file.GetExternal(external, sizeof external, length) || length > static_cast<int>(L::kLbNameSize) || length == 0) {
        status = fcd::status_value(fcd::kBadName);
        return status;
    }
    // Copying the block's full name width is safe: GetExternal blank-padded the buffer, so every
    // byte past the name's length is a space.
    std::memcpy(block + L::kLbName, external, L::kLbNameSize);
    reinterpret_cast<BlockFn>(dfstrcnv_)(block);
    status = CFStatus::FromBytes(block + L::kLbStatus);
    loadMessage_.assign(reinterpret_cast<const char*>(block + L::kLbMessage), L::kLbMessageSize);
    // An all-blank message makes find_last_not_of return npos, and npos + 1 wraps to 0, so the
    // message becomes empty.
    loadMessage_.erase(loadMessage_.find_last_not_of(' ') + 1);
    if (status.IsOK()) {
        if (CBL_READ_VFILE(vfile_, L::kFileHeaderPos, sizeof fileHeader_, fileHeader_) != 0)
            std::memset(fileHeader_, 0, sizeof fileHeader_);
        layout_ = RLPTR{static_cast<std::int32_t>(vfile_ & 0xFFFF), 0};
    }
    return status;
}

// The count is a single header byte, so it lies between 0 and 255.
int CRecLayouts::GetNumLayouts() { return fileHeader_[L::kFhNumLayouts]; }

short CRecLayouts::GetHeapID() { return heapCurrent_; }

// Moves the cursor to the first layout. If the header cannot be read it is zeroed, but rl is still
// set.
void CRecLayouts::ReadFirstLayoutHeader(RLPTR* rl, LAYOUTHEADER* header) {
    layout_ = RLPTR{static_cast<std::int32_t>(vfile_ & 0xFFFF), u32(fileHeader_, L::kFhFirstLayout)};
    if (!ReadHeaderRaw(layout_, header) && header) std::memset(header->bytes, 0, sizeof header->bytes);
    if (rl) *rl = layout_;
}

// The forward offset is relative to the current layout; 0 ends the chain. For example, position
// 400 and step 120 reach 520. The cursor moves only if the next header can be read.
bool CRecLayouts::ReadNextLayoutHeader(RLPTR* rl, LAYOUTHEADER* header) {
    LAYOUTHEADER here, next;
    if (!ReadHeaderRaw(layout_, &here)) return false;
    const std::uint32_t step = u32(here.bytes, L::kLhForward);
    if (step == 0 || step > UINT32_MAX - layout_.position) return false;
    const RLPTR to{layout_.heap, layout_.position + step};
    if (!ReadHeaderRaw(to, &next)) return false;
    layout_ = to;
    if (rl) *rl = layout_;
    if (header) *header = next;
    return true;
}

// The back offset is subtracted from the current position. A step larger than the position is
// refused, so the position never goes below 0.
bool CRecLayouts::ReadPreviousLayoutHeader(RLPTR* rl, LAYOUTHEADER* header) {
    LAYOUTHEADER here, previous;
    if (!ReadHeaderRaw(layout_, &here)) return false;
    const std::uint32_t step = u32(here.bytes, L::kLhBack);
    if (step == 0 || step > layout_.position) return false;
    const RLPTR to{layout_.heap, layout_.position - step};
    if (!ReadHeaderRaw(to, &previous)) return false;
    layout_ = to;
    if (rl) *rl = layout_;
    if (header) *header = previous;
    return true;
}

// Reads without moving the cursor; the header is zeroed when the read fails.
void CRecLayouts::ReadLayoutHeaderAt(RLPTR rl, LAYOUTHEADER* header) {
    if (!ReadHeaderRaw(rl, header) && header) std::memset(header->bytes, 0, sizeof header->bytes);
}

// Walks forward from the first layout n times, so each lookup costs n reads. It also leaves the
// cursor on layout n; n 0 gives the first layout.
bool CRecLayouts::GetRLPtrFromLayoutNum(int n, RLPTR* rl) {
    if (n < 0 || n >= GetNumLayouts()) return false;
    RLPTR at;
    ReadFirstLayoutHeader(&at, nullptr);
    for (int i = 0; i < n; ++i)
        if (!ReadNextLayoutHeader(&at, nullptr)) return false;
    if (rl) *rl = at;
    return true;
}

bool CRecLayouts::ReadLayoutHeaderNumber(int n, LAYOUTHEADER* header) {
    RLPTR rl;
    if (!GetRLPtrFromLayoutNum(n, &rl)) return false;
    return ReadHeaderRaw(rl, header);
}

std::string CRecLayouts::GetLayoutName(RLPTR rl) {
    LAYOUTHEADER h;
    if (!ReadHeaderRaw(rl, &h)) return {};
    std::string name(reinterpret_cast<const char*>(h.bytes + L::kLhName), L::kLhNameSize);
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

// cx is the longest field name; cy is the number of fields. Example: a last field two field sizes
// after the first gives 2 + 1 = 3. If last lies before first, cy is 0.
CSize CRecLayouts::GetMaxFieldNameSize(RLPTR rl) {
    LAYOUTHEADER h;
    if (!ReadHeaderRaw(rl, &h)) return {};
    const std::uint32_t first = u32(h.bytes, L::kLhFirstField), last = u32(h.bytes, L::kLhLastField);
    return CSize{u16(h.bytes, L::kLhMaxNameLength), last >= first ? static_cast<long>((last - first) / L::kFieldSize + 1) : 0};
}

unsigned short CRecLayouts::GetLayoutRecLen(RLPTR rl) {
    LAYOUTHEADER h;
    return ReadHeaderRaw(rl, &h) ? u16(h.bytes, L::kLhRecordLength) : 0;
}

int CRecLayouts::GetLayoutHandle(RLPTR rl) {
    LAYOUTHEADER h;
    return ReadHeaderRaw(rl, &h) ? static_cast<int>(u32(h.bytes, L::kLhHandle)) : 0;
}

// The character set of the first layout; 0 when its header cannot be read.
int CRecLayouts::GetCharSet() {
    LAYOUTHEADER h;
    const RLPTR first{static_cast<std::int32_t>(vfile_ & 0xFFFF), u32(fileHeader_, L::kFhFirstLayout)};
    return ReadHeaderRaw(first, &h) ? u16(h.bytes, L::kLhCharSet) : 0;
}

// A file with a single layout of kind '*' accepts any character set.
bool CRecLayouts::IsCharSetOK(int charSet) {
    if (GetNumLayouts() == 1) {
        LAYOUTHEADER h;
        const RLPTR first{static_cast<std::int32_t>(vfile_ & 0xFFFF), u32(fileHeader_, L::kFhFirstLayout)};
        if (ReadHeaderRaw(first, &h) && h.bytes[L::kLhKind] == '*') return true;
    }
    return charSet == GetCharSet();
}

// The record is lent through a handle for as long as the lease lives, which covers the WHATSTR
// call; an empty record still gets one byte. Result 0 moves the cursor and heap to the chosen
// layout. Result 3 stores the failing layout's name. Other results are returned as they are, and 9
// means bad arguments.
int CRecLayouts::SelectLayout(const unsigned char* record, short length, RLPTR* rl, unsigned* /*reserved*/, int* changed) {
    if (!rl || !whatstr_ || length < 0) return 9;
    const int handleBefore = GetLayoutHandle(*rl);
    std::uint8_t block[L::kSelectBlockSize] = {};
    const auto n = static_cast<std::size_t>(length);
    const base::HandleLease lent(const_cast<unsigned char*>(record), n ? n : 1, fcd::kBufferKind);
    base::store_le32(block + L::kSbRecord, lent.get());
    base::store_le16(block + L::kSbHeapId, static_cast<std::uint16_t>(vfile_));
    base::store_le16(block + L::kSbLength, static_cast<std::uint16_t>(length));
    std::memset(block + 18, ' ', 8);
    reinterpret_cast<BlockFn>(whatstr_)(block);
    const int result = u16(block, L::kSbResult);
    if (result == 0) {
        heapCurrent_ = static_cast<short>(u16(block, L::kSbChosenHeap));
        *rl = RLPTR{heapCurrent_, u32(block, L::kSbChosenPos)};
        LAYOUTHEADER h;
        // An unreadable header is zeroed, so its handle reads 0 and the first-field offset counts
        // from the layout itself.
        if (!ReadHeaderRaw(*rl, &h)) std::memset(h.bytes, 0, sizeof h.bytes);
        if (changed) *changed = static_cast<int>(u32(h.bytes, L::kLhHandle)) != handleBefore;
        SetFirstField(rl->position + u32(h.bytes, L::kLhFirstField));
        SetHeapID(heapCurrent_);
        return 0;
    }
    if (result == 3) {
        failedName_ = GetLayoutName(RLPTR{static_cast<std::int32_t>(vfile_ & 0xFFFF), u32(block, L::kSbFailedPos)});
        return 3;
    }
    return result;
}

int CRecLayouts::SelectLayout(const CRecord* record, short length, RLPTR* rl, unsigned* reserved, int* changed) {
    if (!record) return 9;
    // Never more bytes than the record's buffer holds.
    const short n = static_cast<short>(std::min<int>(length, record->GetBufferLen()));
    return SelectLayout(record->data(), n, rl, reserved, changed);
}

// Convenience form that ignores the reserved and changed outputs.
int CRecLayouts::SelectLayout(RLPTR* rl, short length, const CRecord* record) {
    unsigned reserved = 0;
    int changed = 0;
    return SelectLayout(record, length, rl, &reserved, &changed);
}

std::string CRecLayouts::GetFailedLayoutName() { return failedName_; }

// The condition offset is relative to the layout's position. heapCurrent_ switches to the layout's
// heap so that later condition reads use it.
bool CRecLayouts::ReadFirstCondition(RLPTR rl, unsigned* position, CONDITION* condition) {
    LAYOUTHEADER h;
    if (!ReadHeaderRaw(rl, &h)) return false;
    const std::uint32_t offset = u32(h.bytes, L::kLhFirstCondition);
    if (offset == 0 || offset > UINT32_MAX - rl.position) return false;
    heapCurrent_ = static_cast<short>(rl.heap);
    return ReadConditionAt(rl.position + offset, condition) && (position ? (*position = conditionPos_, true) : true);
}

// The forward step is relative to conditionPos_, and 0 ends the chain. The overflow test keeps the
// sum within 32 bits.
bool CRecLayouts::ReadNextCondition(unsigned* position, CONDITION* condition) {
    CONDITION here;
    if (!ReadConditionRaw(conditionPos_, &here)) return false;
    const std::uint32_t step = u32(here.bytes, L::kCForward);
    if (step == 0 || step > UINT32_MAX - conditionPos_) return false;
    if (!ReadConditionAt(conditionPos_ + step, condition)) return false;
    if (position) *position = conditionPos_;
    return true;
}

// conditionPos_ moves only after a successful read, so a failed step leaves the walk where it was.
bool CRecLayouts::ReadConditionAt(unsigned position, CONDITION* condition) {
    CONDITION c;
    if (!ReadConditionRaw(position, &c)) return false;
    conditionPos_ = position;
    if (condition) *condition = c;
    return true;
}

// The value is sized to the condition's length and blanked. It is read from the layout's value
// image at position - 1. Example: layout at 1000, image offset 200 and position 5 read from 1204.
void CRecLayouts::GetLoConditionValue(RLPTR rl, const CONDITION& condition, CBinStr* value) {
    if (!value) return;
    const int length = u16(condition.bytes, L::kCLength);
    const int position = u16(condition.bytes, L::kCPosition);
    value->SetBufferAndStrLen(length, length, ' ');
    value->Fill(' ');
    LAYOUTHEADER h;
    // Position 0 names no byte of the record: the value stays blank.
    if (length == 0 || position == 0 || !ReadHeaderRaw(rl, &h)) return;
    // The sum is formed in 64 bits so that a total past 32 bits can be refused.
    const std::uint64_t at = std::uint64_t{rl.position} + u32(h.bytes, L::kLhValueImage) + static_cast<unsigned>(position - 1);
    if (at > UINT32_MAX) return;
    CBL_READ_VFILE(static_cast<std::uint16_t>(rl.heap), static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(length),
                   value->data());
}

// Walks at most kMaxSteps conditions. Each value is written at its 1-based position, and the
// record's length grows to cover it. Example: position 10 and length 3 need a buffer of at least
// 12.
void CRecLayouts::AddConditions(RLPTR rl, CRecord* record) {
    if (!record) return;
    unsigned at = 0;
    CONDITION c;
    CBinStr value;
    int steps = 0;
    for (bool ok = ReadFirstCondition(rl, &at, &c); ok && steps < kMaxSteps; ok = ReadNextCondition(&at, &c), ++steps) {
        GetLoConditionValue(rl, c, &value);
        const int position = u16(c.bytes, L::kCPosition);
        const int length = value.GetLength();
        // Values go only where they lie inside the record's buffer.
        if (position < 1 || length == 0 || position - 1 + length > record->GetBufferLen()) continue;
        if (record->GetLength() < position - 1 + length) record->SetStrLen(position - 1 + length, ' ');
        std::memcpy(record->data() + position - 1, value.data(), static_cast<std::size_t>(length));
    }
}

// Sizes the buffer to the layout's record length and never shortens the current string. InitRecord
// is then called and the condition values are written after it. Finally the length is cut to
// min(recLen, maxLength).
void CRecLayouts::InitRecordAddConditions(RLPTR rl, CRecord* record, int maxLength, int mode) {
    if (!record) return;
    LAYOUTHEADER h;
    if (!ReadHeaderRaw(rl, &h)) return;
    const int recLen = u16(h.bytes, L::kLhRecordLength);
    SetFirstField(rl.position + u32(h.bytes, L::kLhFirstField));
    SetHeapID(static_cast<short>(vfile_ & 0xFFFF));
    record->SetBufferLen(recLen, ' ');
    record->SetStrLen(std::max(record->GetLength(), recLen), ' ');
    InitRecord(record, mode);
    AddConditions(rl, record);
    record->SetLength(std::min(recLen, maxLength));
}

// A layout number out of range leaves the record untouched.
void CRecLayouts::InitRecordAddConditions(int layoutNumber, CRecord* record, int maxLength, int mode) {
    RLPTR rl;
    if (!GetRLPtrFromLayoutNum(layoutNumber, &rl)) return;
    InitRecordAddConditions(rl, record, maxLength, mode);
}

}  // namespace zv::recordkit
