// CFrmtdIO and CField (fields.h).
#include <algorithm>
#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "base/byteorder.h"
#include "base/handles.h"
#include "fileprogs/fcd.h"
#include "fileprogs/layout.h"
#include "langrt/langrt.h"
#include "recordkit/fields.h"
#include "runtime.h"

namespace zv::recordkit {
namespace {

namespace L = zv::layout;
using FrmtdioFn = int (*)(const std::int32_t* code, std::uint8_t* params);

// A caller's buffer registered in the handle table for one call.
class Lent {
public:
    // Registers the buffer only when both the pointer and the size are nonzero; otherwise it holds
    // the null handle, so a routine receiving that handle sees no buffer.
    Lent(void* p, std::size_t n)
        : handle_(p && n ? base::HandleTable::process().add(p, n, fcd::kBufferKind) : base::kNullHandle) {}
    // Releases the handle when the object goes out of scope, after the routine has returned;
    // copying is deleted so each handle is released exactly once.
    ~Lent() {
        if (handle_ != base::kNullHandle) base::HandleTable::process().release(handle_);
    }
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    base::Handle handle() const { return handle_; }

private:
    base::Handle handle_;
};

// Reads a little-endian 16-bit word from the field record at the given byte offset.
std::uint16_t u16(const FIELD& f, std::size_t at) { return base::load_le16(f.bytes + at); }
// Only the low 16 bits of v are stored, little-endian; higher bits are dropped.
void put16(FRMTDIO_PARAMS& p, std::size_t at, unsigned v) { base::store_le16(p.bytes + at, static_cast<std::uint16_t>(v)); }

// Uppercases ASCII a-z only; every other byte is left unchanged.
std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

// The length byte is clamped to kFNameMax, so a corrupt length can never read past the name area;
// the name is taken by count, not up to a terminator.
std::string FieldName(const FIELD& f) {
    const std::size_t n = std::min<std::size_t>(f.bytes[L::kFNameLength], L::kFNameMax);
    return std::string(reinterpret_cast<const char*>(f.bytes + L::kFName), n);
}
// The length is read little-endian here because ReadRaw converts the big-endian value stored on
// file before any caller sees the record.
std::uint32_t FieldLength(const FIELD& f) { return base::load_le32(f.bytes + L::kFLength); }
// The stored position is one-based; callers subtract 1 to get a byte offset into the record
// buffer.
int FieldPosition(const FIELD& f) { return u16(f, L::kFPosition); }
int FieldDisplayWidth(const FIELD& f) { return u16(f, L::kFDisplayWidth); }
int FieldCategory(const FIELD& f) { return f.bytes[L::kFCategory]; }
bool FieldIsGroup(const FIELD& f) { return f.bytes[L::kFGroup] != 0; }

// ---- CFrmtdIO ---------------------------------------------------------------------------------------------------

CFrmtdIO::CFrmtdIO() { frmtdio_ = BindRoutine("FRMTDIO", {"RECORDKIT.LBR"}); }

// The data_ pointer is shared with the source, not duplicated; both objects then write into the
// same caller buffer.
CFrmtdIO::CFrmtdIO(const CFrmtdIO& other) : field_(other.field_), frmtdio_(other.frmtdio_), data_(other.data_) {}

CFrmtdIO& CFrmtdIO::operator=(const CFrmtdIO& other) {
    field_ = other.field_;
    frmtdio_ = other.frmtdio_;
    data_ = other.data_;
    return *this;
}

// The 32-bit field length is cut to its low 16 bits, so a length of 0x10005 is sent as 5. It fills
// both length slots, and Call later uses the kPFieldLength slot to size the data and hex buffers
// it lends.
void CFrmtdIO::FillFromField(FRMTDIO_PARAMS& p, const FIELD& f) {
    const auto length = static_cast<std::uint16_t>(FieldLength(f) & 0xFFFF);
    put16(p, L::kPDisplayWidth, u16(f, L::kFDisplayWidth));
    put16(p, L::kPFieldLength16, length);
    put16(p, L::kPFieldLength, length);
    put16(p, L::kPOne, 1);
    put16(p, L::kPCategory, f.bytes[L::kFCategory]);
    put16(p, L::kPIntDigits, u16(f, L::kFIntDigits));
    put16(p, L::kPEdit150, f.bytes[L::kFEdit150]);
    put16(p, L::kPDecDigits, u16(f, L::kFDecDigits));
    put16(p, L::kPEdit266, u16(f, L::kFEdit266));
    put16(p, L::kPSigned, u16(f, L::kFSigned));
    put16(p, L::kPEdit146, u16(f, L::kFEdit146));
    put16(p, L::kPEdit148, u16(f, L::kFEdit148));
    p.bytes[L::kPEdit231] = f.bytes[L::kFEdit231];
    put16(p, L::kPEdit232, u16(f, L::kFEdit232));
    put16(p, L::kPEdit234, u16(f, L::kFEdit234));
    std::memcpy(p.bytes + L::kPPicture, f.bytes + L::kFPicture, L::kFPictureSize);
}

// Returns kResultNotNumeric without touching any buffer when the routine was never bound. Data and
// hex buffers are lent with the 16-bit field length, the display buffer with displaySize, and all
// four handles stay registered until this method returns.
int CFrmtdIO::Call(std::int32_t code, FRMTDIO_PARAMS& p, unsigned char* data, unsigned char* display,
                   unsigned char* hex1, unsigned char* hex2, std::size_t displaySize) const {
    if (!frmtdio_) return L::kResultNotNumeric;
    const std::size_t length = base::load_le16(p.bytes + L::kPFieldLength);
    const Lent d(data, length), s(display, displaySize), h1(hex1, length), h2(hex2, length);
    base::store_le32(p.bytes + L::kPData, d.handle());
    base::store_le32(p.bytes + L::kPDisplay, s.handle());
    base::store_le32(p.bytes + L::kPHex1, h1.handle());
    base::store_le32(p.bytes + L::kPHex2, h2.handle());
    // The routine takes the request code by address and reads and writes the parameter block in
    // place; its result is then read from kPResult.
    reinterpret_cast<FrmtdioFn>(frmtdio_)(&code, p.bytes);
    return static_cast<int>(base::load_le32(p.bytes + L::kPResult));
}

// The column is zero-based for callers and one-based in the parameter block: column 0 is sent as
// 1, and a returned 4 gives *newColumn 3. newColumn is set only when the result is 0.
int CFrmtdIO::OpenField(const FIELD& field, unsigned char* data, unsigned char* display, int mode, int column,
                        long* newColumn) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field);
    put16(p, L::kPColumn, static_cast<unsigned>(column + 1));
    put16(p, L::kPWidth, u16(field, L::kFDisplayWidth));
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    put16(p, L::kPHexRow, 1);
    const int r = Call(L::kOpenField, p, data, display, nullptr, nullptr, u16(field, L::kFDisplayWidth));
    // The field and data pointer are kept even when the open fails, so later InitField and
    // AcceptKey calls work on this field and buffer.
    field_ = field;
    data_ = data;
    if (r == 0 && newColumn) *newColumn = base::load_le16(p.bytes + L::kPColumn) - 1;
    return r;
}

// Starts at column 0 and throws the resulting column away.
int CFrmtdIO::OpenField(const FIELD& field, unsigned char* data, unsigned char* display, int mode) {
    long ignored = 0;
    return OpenField(field, data, display, mode, 0, &ignored);
}

// Unlike the plain open, the width is the field's byte length rather than its display width, and
// the option word is set to 1; the display buffer is still lent with the display width.
int CFrmtdIO::OpenFieldWithHex(const FIELD& field, unsigned char* data, unsigned char* display, unsigned char* hex1,
                               unsigned char* hex2, int mode) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field);
    put16(p, L::kPColumn, 1);
    put16(p, L::kPWidth, FieldLength(field) & 0xFFFF);
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    put16(p, L::kPOption, 1);
    put16(p, L::kPHexRow, 1);
    const int r = Call(L::kOpenField, p, data, display, hex1, hex2, u16(field, L::kFDisplayWidth));
    field_ = field;
    data_ = data;
    return r;
}

// Works on the field and data buffer kept by the last OpenField or OpenFieldWithHex, so one of
// those must have been called first.
int CFrmtdIO::InitField(unsigned char* display, int mode, long* newColumn) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field_);
    put16(p, L::kPColumn, 1);
    put16(p, L::kPWidth, u16(field_, L::kFDisplayWidth));
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    put16(p, L::kPHexRow, 1);
    const int r = Call(L::kInitField, p, data_, display, nullptr, nullptr, u16(field_, L::kFDisplayWidth));
    if (r == 0 && newColumn) *newColumn = base::load_le16(p.bytes + L::kPColumn) - 1;
    return r;
}

int CFrmtdIO::InitField(unsigned char* display, int mode) {
    long ignored = 0;
    return InitField(display, mode, &ignored);
}

// Same request as InitField with the hex buffers lent as well; no column is reported back.
int CFrmtdIO::InitFieldWithHex(unsigned char* display, unsigned char* hex1, unsigned char* hex2, int mode) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field_);
    put16(p, L::kPColumn, 1);
    put16(p, L::kPWidth, u16(field_, L::kFDisplayWidth));
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    put16(p, L::kPHexRow, 1);
    return Call(L::kInitField, p, data_, display, hex1, hex2, u16(field_, L::kFDisplayWidth));
}

// The key kind byte is '1' for a special key and '3' otherwise, and keyChar is cut to one byte.
// The column is converted the same way as in OpenField.
int CFrmtdIO::AcceptKey(int keyCode, int keyChar, int special, unsigned char* display, unsigned char* hex1,
                        unsigned char* hex2, int mode, int column, long* newColumn) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field_);
    p.bytes[L::kPKeyKind] = special ? '1' : '3';
    p.bytes[L::kPKeyChar] = static_cast<std::uint8_t>(keyChar);
    put16(p, L::kPKeyCode, static_cast<unsigned>(keyCode));
    put16(p, L::kPColumn, static_cast<unsigned>(column + 1));
    put16(p, L::kPWidth, u16(field_, L::kFDisplayWidth));
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    const int r = Call(L::kAcceptKey, p, data_, display, hex1, hex2, u16(field_, L::kFDisplayWidth));
    if (r == 0 && newColumn) *newColumn = base::load_le16(p.bytes + L::kPColumn) - 1;
    return r;
}

// Passes null hex pointers, which Lent turns into null handles.
int CFrmtdIO::AcceptKey(int keyCode, int keyChar, int special, unsigned char* display, int mode, int column,
                        long* newColumn) {
    return AcceptKey(keyCode, keyChar, special, display, nullptr, nullptr, mode, column, newColumn);
}

// Position is zero-based, with x the column and y the hex row; both are sent one-based. The new
// position is copied back for results 0, 3 and 6 only.
int CFrmtdIO::AcceptHexKey(int keyChar, int special, unsigned char* display, unsigned char* hex1, unsigned char* hex2,
                           int mode, CPoint position, CPoint* newPosition) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field_);
    p.bytes[L::kPKeyKind] = special ? '1' : '3';
    p.bytes[L::kPKeyChar] = static_cast<std::uint8_t>(keyChar);
    put16(p, L::kPColumn, static_cast<unsigned>(position.x + 1));
    put16(p, L::kPHexRow, static_cast<unsigned>(position.y + 1));
    put16(p, L::kPWidth, u16(field_, L::kFDisplayWidth));
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    const int r = Call(L::kAcceptKey, p, data_, display, hex1, hex2, u16(field_, L::kFDisplayWidth));
    if ((r == 0 || r == 3 || r == 6) && newPosition) {
        newPosition->x = base::load_le16(p.bytes + L::kPColumn) - 1;
        newPosition->y = base::load_le16(p.bytes + L::kPHexRow) - 1;
    }
    return r;
}

// Does not change the stored field or data pointer, so an open field used for key input is left as
// it was.
int CFrmtdIO::ToDisplay(const FIELD& field, int mode, int option, const unsigned char* data, unsigned char* display,
                        char* hex1, char* hex2, int width) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field);
    put16(p, L::kPColumn, 1);
    put16(p, L::kPWidth, static_cast<unsigned>(width));
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    put16(p, L::kPOption, static_cast<unsigned>(option));
    // FRMTDIO only reads the field's bytes when showing it.
    Call(L::kOpenField, p, const_cast<unsigned char*>(data), display, reinterpret_cast<unsigned char*>(hex1),
         reinterpret_cast<unsigned char*>(hex2), u16(field, L::kFDisplayWidth));
    // The routine's result is discarded, so 1 is returned even when the routine is unbound.
    return 1;
}

// Display is the input and data the output here; column and width stay zero from the cleared
// block, and the result is ignored the same way.
int CFrmtdIO::ToData(const FIELD& field, int mode, const unsigned char* display, unsigned char* data) {
    FRMTDIO_PARAMS p{};
    FillFromField(p, field);
    put16(p, L::kPMode, static_cast<unsigned>(mode));
    Call(L::kToData, p, data, const_cast<unsigned char*>(display), nullptr, nullptr, u16(field, L::kFDisplayWidth));
    return 1;
}

// Tests the category byte of the field kept by the last open.
bool CFrmtdIO::IsAlphanumeric() const { return field_.bytes[L::kFCategory] == L::kText; }

// A field counts as numeric when it has any integer or decimal digits.
bool CFrmtdIO::IsNumeric() const { return u16(field_, L::kFIntDigits) != 0 || u16(field_, L::kFDecDigits) != 0; }

// ---- CField -----------------------------------------------------------------------------------------------------

CField::CField() = default;

// Reads one fixed-size record from the virtual file named by heapId_, cut to 16 bits. On failure
// neither *field nor current_ changes. The length is stored big-endian on file and swapped here;
// WriteFieldAt swaps it back.
bool CField::ReadRaw(unsigned position, FIELD* field) const {
    FIELD f;
    if (CBL_READ_VFILE(static_cast<std::uint16_t>(heapId_), position, sizeof f.bytes, f.bytes) != 0) return false;
    base::store_le32(f.bytes + L::kFLength, base::load_be32(f.bytes + L::kFLength));
    if (u16(f, L::kFWord159) != 0 || u16(f, L::kFWord161) != 0) f.bytes[L::kFNameLength2] = f.bytes[L::kFNameLength];
    // The name's terminator, at most just after the longest name the record holds.
    f.bytes[L::kFName + std::min<std::size_t>(f.bytes[L::kFNameLength], L::kFNameMax)] = 0;
    *field = f;
    return true;
}

// Opens the field on a scratch display of display width plus one spaces. Any result other than
// kResultNotNumeric counts as valid, while an unbound routine counts as invalid.
int CField::IsValidNumeric(const FIELD& field, int mode, unsigned char* data) {
    CFrmtdIO io;
    std::vector<unsigned char> display(static_cast<std::size_t>(FieldDisplayWidth(field)) + 1, ' ');
    return io.OpenField(field, data, display.data(), mode) != L::kResultNotNumeric;
}

// Records are kFieldSize bytes apart from first_, so first_ gives 1 and first_ + 2*kFieldSize
// gives 3.
int CField::GetFldNum(unsigned position) { return static_cast<int>((position - first_) / L::kFieldSize + 1); }

// current_ moves to the first record only after it has been read successfully.
int CField::ReadFirstField(unsigned* position, FIELD* field) {
    FIELD f;
    if (!ReadRaw(first_, &f)) return 0;
    current_ = first_;
    if (position) *position = current_;
    if (field) *field = f;
    return 1;
}

// The forward word is an offset relative to the current record: at 1000 with step 200 the next
// record is at 1200. A zero step ends the chain, and a step that would overflow 32 bits is
// refused.
int CField::ReadNextField(unsigned* position, FIELD* field) {
    FIELD here, next;
    if (!ReadRaw(current_, &here)) return 0;
    const std::uint32_t step = base::load_le32(here.bytes + L::kFForward);
    if (step == 0 || step > UINT32_MAX - current_) return 0;
    if (!ReadRaw(current_ + step, &next)) return 0;
    current_ += step;
    if (position) *position = current_;
    if (field) *field = next;
    return 1;
}

// The back word is subtracted, and a step larger than current_ is refused so the position cannot
// wrap below zero; current_ moves only once the earlier record has been read.
int CField::ReadPreviousField(unsigned* position, FIELD* field) {
    FIELD here, previous;
    if (!ReadRaw(current_, &here)) return 0;
    const std::uint32_t step = base::load_le32(here.bytes + L::kFBack);
    if (step == 0 || step > current_) return 0;
    if (!ReadRaw(current_ - step, &previous)) return 0;
    current_ -= step;
    if (position) *position = current_;
    if (field) *field = previous;
    return 1;
}

// Numbers are one-based; the address is worked out in 64 bits and refused if it does not fit in
// 32, so number 3 reads first_ + 2*kFieldSize.
int CField::ReadAtFieldNumber(int number, FIELD* field) {
    if (number < 1) return 0;
    const std::uint64_t at = first_ + std::uint64_t{L::kFieldSize} * static_cast<std::uint64_t>(number - 1);
    if (at > UINT32_MAX) return 0;
    return ReadFieldAt(static_cast<unsigned>(at), field);
}

// current_ is set only when the read succeeds.
int CField::ReadFieldAt(unsigned position, FIELD* field) {
    FIELD f;
    if (!ReadRaw(position, &f)) return 0;
    current_ = position;
    if (field) *field = f;
    return 1;
}

// Walks the chain from the first record, skipping groups, and returns the first field whose byte
// range holds offset: position 5 with length 3 covers offsets 4 to 6. The walk is capped at
// kMaxWalk steps; on success current_ is left at the match, and on failure it is restored.
int CField::ReadFieldAtByte(int offset, unsigned* position, FIELD* field) {
    unsigned at = 0;
    FIELD f;
    const unsigned saved = current_;
    int walked = 0;
    for (int ok = ReadFirstField(&at, &f); ok && walked < kMaxWalk; ok = ReadNextField(&at, &f), ++walked) {
        if (FieldIsGroup(f)) continue;
        const long start = FieldPosition(f) - 1;
        if (offset >= start && offset < start + static_cast<long>(FieldLength(f))) {
            if (position) *position = at;
            if (field) *field = f;
            return 1;
        }
    }
    current_ = saved;
    return 0;
}

// Converts the matching record's position into its one-based field number.
int CField::ReadFieldAtByte(int offset, int* number, FIELD* field) {
    unsigned at = 0;
    if (!ReadFieldAtByte(offset, &at, field)) return 0;
    if (number) *number = GetFldNum(at);
    return 1;
}

// The field is taken by value, so the big-endian swap of its length does not affect the caller's
// copy. The write's result is not checked; the method always returns 1 and moves current_.
int CField::WriteFieldAt(unsigned position, FIELD field) {
    base::store_be32(field.bytes + L::kFLength, base::load_le32(field.bytes + L::kFLength));
    CBL_WRITE_VFILE(static_cast<std::uint16_t>(heapId_), position, sizeof field.bytes, field.bytes);
    current_ = position;
    return 1;
}

// Builds the same one-based address as ReadAtFieldNumber, with the same range checks.
int CField::WriteAtFieldNumber(int number, FIELD field) {
    if (number < 1) return 0;
    const std::uint64_t at = first_ + std::uint64_t{L::kFieldSize} * static_cast<std::uint64_t>(number - 1);
    if (at > UINT32_MAX) return 0;
    return WriteFieldAt(static_cast<unsigned>(at), field);
}

// Words are separated by runs of '-', so leading, trailing or doubled hyphens give no empty words:
// in "-CUST--NAME-", word 2 is "NAME". An n below 1 never matches and returns 0.
int CField::GetWord(int n, std::string text, std::string* word) {
    int index = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == '-') ++i;
        if (i == text.size()) break;
        const std::size_t start = i;
        while (i < text.size() && text[i] != '-') ++i;
        if (++index == n) {
            if (word) *word = text.substr(start, i - start);
            return 1;
        }
    }
    return 0;
}

// Scores by counting equal word pairs, case-sensitively; repeats count each time, so "A-A" against
// "A" scores 2.
int CField::Like(std::string a, std::string b) {
    // Room for 20 words of each name; words past the twentieth are not compared.
    std::array<std::string, 20> wa, wb;
    int na = 0, nb = 0;
    while (na < 20 && GetWord(na + 1, a, &wa[static_cast<std::size_t>(na)])) ++na;
    while (nb < 20 && GetWord(nb + 1, b, &wb[static_cast<std::size_t>(nb)])) ++nb;
    // Every word of one name is compared with every word of the other.
    int score = 0;
    for (int i = 0; i < na; ++i)
        for (int j = 0; j < nb; ++j)
            if (wa[static_cast<std::size_t>(i)] == wb[static_cast<std::size_t>(j)]) ++score;
    return score;
}

// Only the query is uppercased, and the stored names must match it exactly. The walk is capped at
// kMaxWalk steps.
int CField::FindFieldName(std::string name, unsigned* position) {
    name = Upper(std::move(name));
    const unsigned saved = current_;
    unsigned at = 0;
    FIELD f;
    int found = 0, walked = 0;
    for (int ok = ReadFirstField(&at, &f); ok && walked < kMaxWalk; ok = ReadNextField(&at, &f), ++walked) {
        if (FieldName(f) == name) {
            if (position) *position = at;
            found = 1;
            break;
        }
    }
    // Rereads the record that was current before the walk; current_ is then set back even if that
    // read fails.
    ReadFieldAt(saved, nullptr);
    current_ = saved;
    return found;
}

// Keeps the ten best scores in descending order. A candidate must beat the tenth score, which
// starts at 0, so names sharing no word are never kept. The walk stops once ten insertions have
// been made.
int CField::SuggestFieldNames(std::string name, int* count, std::string (*names)[10]) {
    name = Upper(std::move(name));
    const unsigned saved = current_;
    std::array<std::pair<int, std::string>, 10> best{};
    int found = 0, walked = 0;
    unsigned at = 0;
    FIELD f;
    for (int ok = ReadFirstField(&at, &f); ok && found < 10 && walked < kMaxWalk; ok = ReadNextField(&at, &f), ++walked) {
        const std::string candidate = FieldName(f);
        const int score = Like(name, candidate);
        if (score <= best[9].first) continue;
        // Before the first entry with a lower score; ties keep the earlier field first.
        std::size_t i = 0;
        while (best[i].first >= score) ++i;
        // Shifts the lower entries down one slot, dropping the tenth.
        for (std::size_t j = 9; j > i; --j) best[j] = std::move(best[j - 1]);
        best[i] = {score, candidate};
        ++found;
    }
    ReadFieldAt(saved, nullptr);
    current_ = saved;
    if (count) *count = found;
    // *count is set before this check, so it is filled in even when 0 is returned.
    if (found == 0 || !names) return 0;
    // Slots never filled keep score 0 and come back as empty strings.
    for (std::size_t i = 0; i < 10; ++i) (*names)[i] = best[i].first > 0 ? best[i].second : std::string();
    return 1;
}

// The id is cut to 16 bits when a record is read or written.
void CField::SetHeapID(short heap) { heapId_ = heap; }

// Every read and field number is taken relative to this position, so it must be set before walking
// the chain.
void CField::SetFirstField(unsigned position) { first_ = position; }

// Skips groups and fields whose no-init word is set. Fields with integer digits are zeroed first,
// then opened and initialised through a CFrmtdIO built from *this. Results of the open and init
// calls are ignored, and 1 is returned whenever record is non-null.
int CField::InitRecord(CRecord* record, int mode) {
    if (!record) return 0;
    const unsigned saved = current_;
    unsigned at = 0;
    FIELD f;
    int walked = 0;
    for (int ok = ReadFirstField(&at, &f); ok && walked < kMaxWalk; ok = ReadNextField(&at, &f), ++walked) {
        if (FieldIsGroup(f) || base::load_le32(f.bytes + L::kFNoInit) != 0) continue;
        // A field is written only where it lies inside the record's buffer.
        const long start = FieldPosition(f) - 1;
        const std::uint32_t length = FieldLength(f);
        // Position 11 with length 4 gives start 10, so the buffer must be at least 14 bytes long.
        if (start < 0 || length == 0 || start + static_cast<long>(length) > record->GetBufferLen()) continue;
        unsigned char* bytes = record->data() + start;
        if (u16(f, L::kFIntDigits) != 0) std::memset(bytes, 0, length);
        std::vector<unsigned char> display(static_cast<std::size_t>(FieldDisplayWidth(f)) + 1, ' ');
        CFrmtdIO io(*this);
        io.OpenField(f, bytes, display.data(), mode);
        io.InitField(display.data(), mode);
    }
    ReadFieldAt(saved, nullptr);
    current_ = saved;
    return 1;
}

// Uses the same digit test as CFrmtdIO::IsNumeric, but on the given field instead of the stored
// one.
int CField::IsNumeric(const FIELD& field) { return u16(field, L::kFIntDigits) != 0 || u16(field, L::kFDecDigits) != 0; }

}  // namespace zv::recordkit
