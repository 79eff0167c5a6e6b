// CBinStr and CRecord.
#include "recordkit/cbinstr.h"

#include <algorithm>
#include <cstring>

#include "base/byteorder.h"
#include "langrt/langrt.h"
#include "recordkit/cdatafile.h"
#include "runtime.h"

namespace zv::recordkit {

namespace {
// GetRef hands back this one byte for any index outside the buffer. It is shared by every CBinStr,
// so a write through such a reference changes no string, and a later read may see another caller's
// write.
std::uint8_t g_scratch = 0;  // GetRef's answer for a position outside the buffer

// The CODESET routine is looked up in UTILS.LBR once per object. When the lookup yields null,
// Codeset and the ToASCII/ToEBCDIC calls built on it return false.
void* bind_codeset() { return BindRoutine("CODESET", {"UTILS.LBR"}); }
}  // namespace

CBinStr::CBinStr() : codeset_(bind_codeset()) {}

// A negative capacity becomes 0. The length is set to the whole capacity, and make_unique
// value-initializes the array, so CBinStr(10) holds ten zero bytes with length 10.
CBinStr::CBinStr(int capacity) : codeset_(bind_codeset()) {
    Reallocate(std::max(capacity, 0), 0);
    len_ = capacity_;
}

CBinStr::CBinStr(const void* bytes, int n) : codeset_(bind_codeset()) { Init(bytes, n); }

// The copy takes the other object's code-set routine as well as its bytes. Clone copies the whole
// capacity, including any bytes past the length.
CBinStr::CBinStr(const CBinStr& other) : codeset_(other.codeset_) { Clone(other); }

CBinStr::CBinStr(const std::string& text) : codeset_(bind_codeset()) {
    Init(text.data(), static_cast<int>(text.size()));
}

CBinStr::~CBinStr() = default;

// Allocates one byte more than the capacity (zeroed), which GetRef can reach at index capacity. At
// most keep bytes move, capped by both the old and new capacity: capacity 8, keep 20, old capacity
// 5 copies 5. The length is left alone, so callers that shrink must fix len_ themselves.
void CBinStr::Reallocate(int capacity, int keep) {
    auto fresh = std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(capacity) + 1);
    keep = std::min({keep, capacity, capacity_});
    if (keep > 0 && buffer_) std::memcpy(fresh.get(), buffer_.get(), static_cast<std::size_t>(keep));
    buffer_ = std::move(fresh);
    capacity_ = capacity;
}

// start may equal the capacity only with count 0. Writing the test as count <= capacity_ - start
// keeps start + count from overflowing.
bool CBinStr::InRange(int start, int count) const {
    return buffer_ && start >= 0 && count >= 0 && start <= capacity_ && count <= capacity_ - start;
}

void CBinStr::Clone(const CBinStr& other) {
    Reallocate(other.capacity_, 0);
    len_ = other.len_;
    if (other.buffer_ && capacity_ > 0) std::memcpy(buffer_.get(), other.buffer_.get(), static_cast<std::size_t>(capacity_));
    codeset_ = other.codeset_;
}

// SetBufferLen never shrinks, so capacity_ can end up above the requested capacity. The length is
// clamped against the real capacity_.
void CBinStr::SetBufferAndStrLen(int capacity, int n, std::uint8_t fill) {
    SetBufferLen(capacity, fill);
    len_ = std::clamp(n, 0, capacity_);
}

void CBinStr::SetBufferAndStrLen(int n, std::uint8_t fill) { SetBufferAndStrLen(n, n, fill); }

// Grows only; a smaller n leaves the capacity as it is. Old bytes are kept, and the bytes from the
// current length up to n get fill: length 3, n 10 fills bytes 3 to 9. The length itself does not
// change.
void CBinStr::SetBufferLen(int n, std::uint8_t fill) {
    if (n > capacity_) {
        // With no buffer there is no content to keep, so the length restarts at 0 and the fill
        // covers the new buffer from its start.
        if (!buffer_) len_ = 0;
        Reallocate(n, capacity_);
    }
    if (n > GetLength() && buffer_) std::memset(buffer_.get() + GetLength(), fill, static_cast<std::size_t>(n - GetLength()));
}

// Reallocates only when the buffer is missing or too small, so the capacity can stay larger than
// n. Bytes past n keep what they held before.
void CBinStr::Init(const void* bytes, int n) {
    n = std::max(n, 0);
    if (n > capacity_ || !buffer_) Reallocate(n, 0);
    if (n > 0) std::memcpy(buffer_.get(), bytes, static_cast<std::size_t>(n));
    len_ = n;
}

// Every byte up to the capacity gets fill, not only those inside the new length.
void CBinStr::InitStr(int n, std::uint8_t fill) {
    if (buffer_) std::memset(buffer_.get(), fill, static_cast<std::size_t>(capacity_));
    len_ = std::clamp(n, 0, capacity_);
}

// The bytes between the old and new length are filled either way. Growing from 4 to 10 fills bytes
// 4 to 9, and shrinking from 10 to 4 blanks those same bytes.
void CBinStr::SetStrLen(int n, std::uint8_t fill) {
    n = std::clamp(n, 0, capacity_);
    const int old = GetLength();
    if (buffer_ && n > old) std::memset(buffer_.get() + old, fill, static_cast<std::size_t>(n - old));
    if (buffer_ && n < old) std::memset(buffer_.get() + n, fill, static_cast<std::size_t>(old - n));
    len_ = n;
}

bool CBinStr::IsEmpty() const { return GetLength() == 0; }

// The range is checked first because CBL_TOUPPER writes count bytes from the given address.
bool CBinStr::ToUpper(int start, int count) {
    if (!InRange(start, count)) return false;
    CBL_TOUPPER(reinterpret_cast<char*>(buffer_.get() + start), count);
    return true;
}
bool CBinStr::ToUpper() { return ToUpper(0, GetLength()); }

// The count goes to the routine as a 4-byte big-endian number and the direction by address. Only a
// return of 0 counts as success.
bool CBinStr::Codeset(std::uint8_t direction, int start, int count) {
    if (!codeset_ || !InRange(start, count)) return false;
    std::uint8_t n[4];
    base::store_be32(n, static_cast<std::uint32_t>(count));
    return reinterpret_cast<CodesetFn>(codeset_)(&direction, n, buffer_.get() + start) == 0;
}

bool CBinStr::ToASCII(int start, int count) { return Codeset(kEbcdicToAscii, start, count); }
bool CBinStr::ToASCII() { return ToASCII(0, GetLength()); }
bool CBinStr::ToEBCDIC(int start, int count) { return Codeset(kAsciiToEbcdic, start, count); }
bool CBinStr::ToEBCDIC() { return ToEBCDIC(0, GetLength()); }
// The OEM code page is not distinct from the ANSI one here: text is already ISO-8859-1.
bool CBinStr::ToOEM(int start, int count) { return InRange(start, count); }
bool CBinStr::ToOEM() { return ToOEM(0, GetLength()); }

// NUL bytes become spaces, so c_str() of the result reads to the full length rather than stopping
// early.
std::string CBinStr::ToCString() const {
    std::string out(view());
    std::replace(out.begin(), out.end(), '\0', ' ');
    return out;
}

// The fill is clipped at the capacity, not at the length, and the length does not change. A start
// at or past the capacity, or a non-positive count, does nothing.
void CBinStr::Fill(int start, int count, std::uint8_t byte) {
    if (!buffer_ || start < 0 || start >= capacity_ || count <= 0) return;
    count = std::min(count, capacity_ - start);
    std::memset(buffer_.get() + start, byte, static_cast<std::size_t>(count));
}
void CBinStr::Fill(std::uint8_t byte) { Fill(0, capacity_, byte); }
// Fills the unused tail from the length up to the capacity.
void CBinStr::Pad(std::uint8_t byte) { Fill(GetLength(), capacity_ - GetLength(), byte); }

// The count is cut to the room left after position. When position lies past the length, the gap is
// filled. For example, with capacity 10 and length 4, inserting 3 bytes at 6 fills bytes 4 and 5,
// writes bytes 6 to 8 and sets the length to 9.
void CBinStr::Insert(const void* bytes, int count, int position, std::uint8_t fill) {
    if (!buffer_ || position < 0 || position >= capacity_ || count <= 0) return;
    count = std::min(count, capacity_ - position);
    const int len = GetLength();
    if (position >= len) {
        std::memset(buffer_.get() + len, fill, static_cast<std::size_t>(position - len));
        std::memcpy(buffer_.get() + position, bytes, static_cast<std::size_t>(count));
        len_ = position + count;
        return;
    }
    // The bytes after the position move up within the capacity; those pushed past it are dropped.
    const int moved = std::min(len - position, capacity_ - position - count);
    // With capacity 10, length 8, position 2 and count 3, moved is min(6, 5) = 5. The last old
    // byte is lost and the length becomes min(11, 10) = 10.
    if (moved > 0) std::memmove(buffer_.get() + position + count, buffer_.get() + position, static_cast<std::size_t>(moved));
    std::memcpy(buffer_.get() + position, bytes, static_cast<std::size_t>(count));
    len_ = std::min(len + count, capacity_);
}

// The position is clamped into [0, length], so a position past the end appends. The joined copy is
// assigned back, and that assignment reallocates only when the joined capacity exceeds the current
// one.
void CBinStr::Insert(int position, const CBinStr& other) {
    position = std::clamp(position, 0, GetLength());
    CBinStr joined = Left(position) + other + Right(GetLength() - position);
    *this = joined;
}

// A position at or past the length, or a non-positive count, does nothing. A count that reaches
// the end truncates at position: length 10, position 7, count 5 gives length 7.
void CBinStr::Delete(int position, int count) {
    const int len = GetLength();
    if (position < 0 || position >= len || count <= 0) return;
    if (position + count >= len) {
        len_ = position;
        return;
    }
    std::memmove(buffer_.get() + position, buffer_.get() + position + count, static_cast<std::size_t>(len - position - count));
    len_ = len - count;
}

// When position is at or past the length, Delete does nothing and Insert clamps position to the
// length, so other is appended.
void CBinStr::Replace(int position, int count, const CBinStr& other) {
    Delete(position, count);
    Insert(position, other);
}

// n is clamped to [0, length]; Left(-1) is empty and Left(99) is the whole string.
CBinStr CBinStr::Left(int n) const {
    n = std::clamp(n, 0, GetLength());
    return CBinStr(buffer_.get(), n);
}

// Takes the last n bytes of the current length, not of the capacity.
CBinStr CBinStr::Right(int n) const {
    n = std::clamp(n, 0, GetLength());
    return CBinStr(buffer_ ? buffer_.get() + GetLength() - n : nullptr, n);
}

int CBinStr::GetBufferLen() const { return capacity_; }

// Scans back from the capacity rather than the length, so spaces left past the length by a padding
// fill are trimmed as well.
int CBinStr::SpaceDelimLen() const {
    int n = capacity_;
    while (n > 0 && buffer_[n - 1] == ' ') --n;
    return n;
}

// Returns the first match that lies wholly inside [start, start + count). An empty pattern matches
// at start, and a pattern longer than count fails at once.
bool CBinStr::Find(const CBinStr& pattern, int start, int count, int& position) const {
    const int plen = pattern.GetLength();
    if (plen > count || !InRange(start, count)) return false;
    for (int p = start; p <= start + count - plen; ++p) {
        if (plen == 0 || std::memcmp(buffer_.get() + p, pattern.data(), static_cast<std::size_t>(plen)) == 0) {
            position = p;
            return true;
        }
    }
    return false;
}

// from is the last start position tried, and the scan runs back to start. The pattern placed at
// from must still end inside the range, or the call fails.
bool CBinStr::ReverseFind(const CBinStr& pattern, int start, int count, int from, int& position) const {
    const int plen = pattern.GetLength();
    if (from + plen > start + count || !InRange(start, count) || from < start) return false;
    for (int p = from; p >= start; --p) {
        if (plen == 0 || std::memcmp(buffer_.get() + p, pattern.data(), static_cast<std::size_t>(plen)) == 0) {
            position = p;
            return true;
        }
    }
    return false;
}

// The test needs position + pattern length to fit the capacity, not the length. With code set 2
// the pattern is turned into EBCDIC. In the case-blind form, the buffer bytes go to ASCII, are
// uppercased and go back to EBCDIC, so case is folded in ASCII on both sides. The result is 1 on a
// match and 0 otherwise.
int CBinStr::Cmp(const std::string& pattern, int codeSet, int exact, int position) const {
    const int plen = static_cast<int>(pattern.size());
    if (position < 0 || !buffer_ || position + plen > capacity_) return 0;
    CBinStr want(pattern);
    if (exact) {
        if (codeSet == 2) want.ToEBCDIC();
        return std::memcmp(buffer_.get() + position, want.data(), static_cast<std::size_t>(plen)) == 0 ? 1 : 0;
    }
    want.ToUpper();
    if (codeSet == 2) want.ToEBCDIC();
    CBinStr have(buffer_.get() + position, plen);
    if (codeSet == 2) {
        have.ToASCII();
        have.ToUpper();
        have.ToEBCDIC();
    } else {
        have.ToUpper();
    }
    return std::memcmp(have.data(), want.data(), static_cast<std::size_t>(plen)) == 0 ? 1 : 0;
}

// Index capacity is allowed; it is the extra byte that Reallocate always allocates.
std::uint8_t& CBinStr::GetRef(int i) {
    if (!buffer_ || i < 0 || i > capacity_) return g_scratch;
    return buffer_[static_cast<std::size_t>(i)];
}

// The larger existing capacity is kept, and only the other's length bytes are copied, so bytes
// past them keep old content. Unlike Clone, the code-set routine is not taken from the other
// object.
CBinStr& CBinStr::operator=(const CBinStr& other) {
    if (this == &other) return *this;
    if (other.capacity_ > capacity_ || !buffer_) Reallocate(other.capacity_, 0);
    len_ = std::min(other.GetLength(), capacity_);
    if (len_ > 0) std::memcpy(buffer_.get(), other.buffer_.get(), static_cast<std::size_t>(len_));
    return *this;
}

CBinStr& CBinStr::operator=(const char* text) {
    const std::size_t n = text ? std::strlen(text) : 0;
    Init(text, static_cast<int>(n));
    return *this;
}

// An empty string equals any text, and only this object's length is compared. "AB" == "ABC" is
// true, while "ABC" == "AB" is false.
bool CBinStr::operator==(const char* text) const {
    const std::size_t n = text ? std::strlen(text) : 0;
    const auto len = static_cast<std::size_t>(GetLength());
    if (len == 0) return true;
    return n >= len && std::memcmp(buffer_.get(), text, len) == 0;
}

// Compares this object's length bytes against the other's buffer within its capacity; the other's
// length plays no part.
bool CBinStr::operator==(const CBinStr& other) const {
    const int len = GetLength();
    if (len == 0) return true;
    return other.capacity_ >= len && other.buffer_ &&
           std::memcmp(buffer_.get(), other.buffer_.get(), static_cast<std::size_t>(len)) == 0;
}

// The result is built with capacity and length both equal to the sum of the two lengths.
CBinStr CBinStr::operator+(const CBinStr& other) const {
    CBinStr out(GetLength() + other.GetLength());
    if (GetLength()) std::memcpy(out.data(), data(), static_cast<std::size_t>(GetLength()));
    if (other.GetLength()) std::memcpy(out.data() + GetLength(), other.data(), static_cast<std::size_t>(other.GetLength()));
    return out;
}

// ---- CRecord ----------------------------------------------------------------------------------------------

CRecord::CRecord(CDataFile& file) { Set(file); }

CRecord::CRecord(const CRecord& other) : CBinStr(other), min_(other.min_), max_(other.max_) {}

CRecord& CRecord::operator=(const CRecord& other) {
    CBinStr::operator=(other);
    min_ = other.min_;
    max_ = other.max_;
    return *this;
}

// The buffer grows to the file's maximum record length plus 4, with space fill, and both limits
// are copied. It is never shrunk, so a record reused for a smaller file keeps its larger buffer.
void CRecord::Set(CDataFile& file) {
    SetBufferLen(file.GetMaxRecLen() + 4, ' ');
    min_ = file.GetMinRecLen();
    max_ = file.GetMaxRecLen();
}

// With minimum 20 and length 12, the buffer grows if needed, bytes 12 to 19 get fill and the
// length becomes 20. A length already at the minimum is untouched.
void CRecord::RaiseToMinimum(std::uint8_t fill) {
    if (GetLength() < GetMinRecLen()) {
        SetBufferLen(GetMinRecLen(), fill);
        Fill(GetLength(), GetMinRecLen() - GetLength(), fill);
        len_ = GetMinRecLen();
    }
}

// A position at or past the length is ignored before the base Delete runs, so the minimum-length
// padding is then also skipped.
void CRecord::Delete(int position, int count, std::uint8_t fill) {
    if (position >= GetLength()) return;
    CBinStr::Delete(position, count);
    RaiseToMinimum(fill);
}

// After the minimum padding, the length is cut back to the maximum record length. Buffer bytes
// past it stay in place.
void CRecord::Replace(int position, int count, const CBinStr& other, std::uint8_t fill) {
    CBinStr::Replace(position, count, other);
    RaiseToMinimum(fill);
    if (GetLength() > GetMaxRecLen()) len_ = GetMaxRecLen();
}

}  // namespace zv::recordkit
