// Line-sequential and sequential (fixed and variable length) files.
//
// Line sequential: text lines ending in LF (a CR before the LF is dropped on read); trailing blanks are not
// written; a read fills the rest of the record area with blanks. A record holding an LF byte is refused, as it
// would split into two records, and so is one ending in a CR, which would not read back. Sequential fixed: records of exactly the maximum length back to back, no
// header. Sequential variable: the header, then records framed as 01 00 len(BE16) data len(BE16), so the file
// can be read in both directions. Record addresses are byte offsets of a record's first byte.
//
// Position: `next_` is where the next read-next starts and `anchor_` the record a read-previous reads before;
// a read sets both around the record it returns, a percentage start sets both to the record it finds.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <optional>

#include "internal.h"
#include "openfile.h"

namespace zv::fileprogs {

fcd::Status OpenFile::open_data(bool create, Sharing sharing) {
    const bool fresh = create || shape_.open_mode == 1;
    const bool writes = fresh || shape_.open_mode != 0;
    int flags = writes ? O_RDWR : O_RDONLY;
    if (fresh) flags |= O_CREAT;  // emptied below, once the locks allow it
    fcd::Status s = fd_.open(path_, flags);
    if (!is_ok(s)) return s;
    bool locked = true;
    if (sharing == Sharing::OneWriter && writes) {
        // The writer's lock, held until close. It is taken before the file is cut, since a writer stores its
        // records through a map of the file, and a file cut under that map would end the writer at its next record.
        locked = fd_.lock_byte(kWriterLockByte, true, false);
    } else if (sharing == Sharing::Shared) {
        // Held shared while open; an open that empties the file holds it alone until its open is done.
        locked = fd_.lock_byte(kPresenceByte, fresh, false);
    }
    if (!locked) {
        const int err = errno;
        fd_.close();
        return err == EACCES || err == EAGAIN ? fcd::kLocked : fcd::kAccessDenied;
    }
    if (fresh) s = fd_.truncate(0);
    if (is_ok(s) && fresh && !shape_.header.empty()) s = fd_.write_at(0, shape_.header.data(), shape_.header.size());
    return s;
}

fcd::Status OpenFile::get_percent(Call& c) {
    const std::uint64_t addr = c.record_address();
    const std::uint64_t total = data_bytes();
    std::uint64_t pct = 0;
    if (total > 0 && addr > shape_.data_start) pct = std::min<std::uint64_t>(100, (addr - shape_.data_start) * 100 / total);
    c.set_byte(fcd::kPercent, static_cast<std::uint8_t>(pct));
    return fcd::kOk;
}

fcd::Status OpenFile::start_at_percent(Call& c) {
    const std::uint64_t pct = std::min<std::uint8_t>(c.byte(fcd::kPercent), 100);
    const std::uint64_t target = shape_.data_start + data_bytes() * pct / 100;
    return position_near(target, c) ? fcd::kOk : fcd::kNotFound;
}

namespace {

constexpr std::uint64_t kNone = ~std::uint64_t{0};

// ---- Appending through a shared writable map --------------------------------------------------------------
//
// A record whose write returned must survive the process being killed right after, and a system call per record
// costs more than all the rest of a write. So an open that appends maps the file shared and writable and stores
// each record into the map: a store into a shared map is in the system's page cache at once, as a write's bytes
// would be. A map holds only bytes inside the file, so the file grows ahead of the records in allocated steps
// (a store then never needs room the disk lacks), and the room past the last record is cut off at close. While
// the room is there the file ends with a trailer that says where the records end:
//
//   records | zero bytes | "ZVSQTAIL" | end of the records (LE64) | size of the file (LE64)
//
// The end is stored after the record's bytes, so a record cut short by a kill lies past it. The next open of
// a file that ends in a trailer (a killed writer's, or one still writing) reads it up to that end, and an open
// that may write cuts it back there. A trailer counts only when its size field is the file's own size.
static_assert(std::endian::native == std::endian::little, "the trailer's end is stored as a host integer");

constexpr std::uint8_t kTailMagic[8] = {'Z', 'V', 'S', 'Q', 'T', 'A', 'I', 'L'};
constexpr std::size_t kTrailer = 24, kTrailerEnd = 8, kTrailerSize = 16;
constexpr std::uint64_t kMaxFile = 0xFFFFFFFFull;     // record addresses are 32 bits
constexpr std::uint64_t kMapSpan = (std::uint64_t{1} << 32) + (1u << 21);  // the largest file and its trailer
constexpr std::uint64_t kPage = 4096, kHugePage = 2 << 20, kMinStep = 1 << 20, kMaxStep = 16 << 20;

// The end of the records a trailer at the end of the file records, or nullopt when it ends in none.
std::optional<std::uint64_t> trailer_end(DataFd& fd, std::uint64_t data_start) {
    const std::uint64_t size = fd.size();
    std::uint8_t t[kTrailer];
    if (size < data_start + kTrailer || !fd.read_direct(size - kTrailer, kTrailer, t)) return std::nullopt;
    if (std::memcmp(t, kTailMagic, sizeof kTailMagic) != 0 || base::load_le64(t + kTrailerSize) != size)
        return std::nullopt;
    const std::uint64_t end = base::load_le64(t + kTrailerEnd);
    if (end < data_start || end > size - kTrailer) return std::nullopt;
    return end;
}

// At open: a file that ends in a trailer ends, for this open, where its records end; an open that may write
// cuts off the room and the trailer.
fcd::Status adopt_trailer(DataFd& fd, const FileShape& shape) {
    if (shape.open_mode == 0) {
        // A killed writer's successor may cut the room off between this open's look at the size and its read of
        // the trailer, which then is not found (or the room, grown again, holds zeros where it was): the size is
        // looked at again after the trailer, and both taken again until the size held still between them.
        for (;;) {
            const std::uint64_t size = fd.size();
            pause_at(PausePoint::SequentialInputSizeTaken);
            const auto end = trailer_end(fd, shape.data_start);
            fd.refresh_size();
            if (fd.size() != size) continue;
            if (end) fd.assume_size(*end);
            return fcd::kOk;
        }
    }
    const auto end = trailer_end(fd, shape.data_start);
    return end ? fd.truncate(*end) : fcd::kOk;
}

// The appending side of one open. Without a writable map (mmap refused) or room on the disk, records are written
// with one pwrite each, as they are stored: acknowledged only once the system has them.
class Appender {
public:
    Appender() = default;
    ~Appender() { unmap(); }
    Appender(const Appender&) = delete;
    Appender& operator=(const Appender&) = delete;

    // Appends the n bytes `fill` puts at the address it is given, at `end`, the end of the records so far.
    template <class Fill>
    fcd::Status append(DataFd& fd, std::uint64_t end, std::size_t n, Fill&& fill) {
        if (end + n > kMaxFile) return fcd::kDiskFull;
        if (room_for(fd, end, n)) {
            fill(map_ + end);
            std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map_ + room_ - kTrailerSize))
                .store(end + n, std::memory_order_release);
            fd.assume_size(end + n);
            return fcd::kOk;
        }
        scratch_.resize(n);
        fill(scratch_.data());
        const fcd::Status s = fd.write_at(end, scratch_.data(), n);
        // A write cut short (a full disk) leaves nothing of the record: its first part would read as a record.
        if (!is_ok(s)) fd.truncate(end);
        return s;
    }

    // At close: the room past `end` and the trailer are cut off.
    fcd::Status finish(DataFd& fd, std::uint64_t end) {
        unmap();
        const bool reserved = room_ > end;
        room_ = 0;
        return reserved ? fd.truncate(end) : fcd::kOk;
    }

private:
    // True when the map holds n more bytes after `end`, growing the file when it must.
    bool room_for(DataFd& fd, std::uint64_t end, std::size_t n) {
        if (map_ && end + n + kTrailer <= room_) return true;
        if (refused_) return false;
        if (!map_ && !(map_ = map_aligned(fd.native()))) return refuse(fd, end, false);
        const std::uint64_t size = room_ ? room_ : fd.size();  // before the first growth, the file as it is
        // Steps grow with the file, so a long run of writes grows it a few dozen times.
        const std::uint64_t step = std::clamp<std::uint64_t>(size / 4, kMinStep, kMaxStep);
        const std::uint64_t grown = std::min(kMapSpan, (end + n + kTrailer + step + kPage - 1) / kPage * kPage);
        const int fdn = fd.native();
        std::uint8_t t[kTrailer];
        std::memcpy(t, kTailMagic, sizeof kTailMagic);
        base::store_le64(t + kTrailerEnd, end);
        base::store_le64(t + kTrailerSize, grown);
        // Blocks first, so that no store into the map meets a full disk; then the trailer at the new end, which
        // makes the file that long in the one call (the old trailer, now inside the room, no longer counts).
        if (grown < end + n + kTrailer || grown <= size ||
            ::fallocate(fdn, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(size), static_cast<off_t>(grown - size)) != 0 ||
            ::pwrite(fdn, t, kTrailer, static_cast<off_t>(grown - kTrailer)) != static_cast<ssize_t>(kTrailer))
            return refuse(fd, end, true);
        // The pages already written leave this process's map (they stay in the page cache, dirty, as written),
        // so that a long file does not count as this process's memory; the room's pages are made writable in
        // one call rather than by a fault each. Both are hints: a failure is harmless.
        const std::uint64_t from = end / kHugePage * kHugePage;
        if (from > dropped_) ::madvise(map_ + dropped_, from - dropped_, MADV_DONTNEED);
        dropped_ = std::max(dropped_, from);
        ::madvise(map_ + from, grown - from, MADV_POPULATE_WRITE);
        room_ = grown;
        return true;
    }

    // A map of the whole span at an address aligned to a huge page, so that the system may map the file's
    // large pages whole (a fault per 2 MiB instead of per 4 KiB); nullptr when it cannot be made.
    static std::uint8_t* map_aligned(int fdn) {
        void* reserved =
            ::mmap(nullptr, kMapSpan + kHugePage, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (reserved == MAP_FAILED) return nullptr;
        auto* base = static_cast<std::uint8_t*>(reserved);
        auto* aligned = reinterpret_cast<std::uint8_t*>(
            (reinterpret_cast<std::uintptr_t>(base) + kHugePage - 1) & ~std::uintptr_t{kHugePage - 1});
        void* m = ::mmap(aligned, kMapSpan, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fdn, 0);
        if (m == MAP_FAILED) {
            ::munmap(reserved, kMapSpan + kHugePage);
            return nullptr;
        }
        // What the reservation holds before and after the map goes back.
        if (aligned > base) ::munmap(base, static_cast<std::size_t>(aligned - base));
        std::uint8_t* tail = aligned + kMapSpan;
        const std::size_t after = static_cast<std::size_t>(base + kMapSpan + kHugePage - tail);
        if (after) ::munmap(tail, after);
        ::madvise(aligned, kMapSpan, MADV_HUGEPAGE);
        return aligned;
    }

    // From now on records go through pwrite; what a growth left past the records (`cut`) is cut off first.
    bool refuse(DataFd& fd, std::uint64_t end, bool cut) {
        refused_ = true;
        unmap();
        if (cut) fd.truncate(end);
        room_ = 0;
        return false;
    }

    void unmap() {
        if (map_) ::munmap(map_, kMapSpan);
        map_ = nullptr;
    }

    std::uint8_t* map_ = nullptr;
    std::uint64_t room_ = 0;     // once grown, the file's size: the end of the room, trailer included
    std::uint64_t dropped_ = 0;  // the pages below are no longer in the map
    bool refused_ = false;
    std::vector<std::uint8_t> scratch_;  // a record's bytes on their way to pwrite
};

// ---- Line sequential ---------------------------------------------------------------------------------------

class LineSequentialFile final : public OpenFile {
public:
    using OpenFile::OpenFile;

    fcd::Status open(bool create) override {
        fcd::Status s = open_data(create, Sharing::OneWriter);
        if (is_ok(s)) s = adopt_trailer(fd_, shape_);
        next_ = anchor_ = 0;
        return s;
    }

    fcd::Status close() override {
        const fcd::Status s = appender_.finish(fd_, fd_.size());
        fd_.close();
        return s;
    }

    fcd::Status read_next(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        if (next_ >= fd_.size()) {
            anchor_ = next_ = fd_.size();
            c.set_record_address(next_);  // the end: a read at this address answers end of file too
            return fcd::kEndOfFile;
        }
        std::uint64_t end = 0;
        if (!find_forward(next_, end)) return fcd::kDiskFull;
        return deliver(c, next_, end);
    }

    fcd::Status read_previous(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        if (anchor_ == 0) return fcd::kEndOfFile;
        std::uint64_t content_end = anchor_;
        std::uint8_t last = 0;
        if (!fd_.read_at(anchor_ - 1, 1, &last)) return fcd::kDiskFull;
        if (last == '\n') --content_end;
        std::uint64_t start = 0;
        if (!find_backward(content_end, start)) return fcd::kDiskFull;
        return deliver(c, start, content_end);
    }

    fcd::Status read_at(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        const std::uint64_t addr = c.record_address();
        if (addr >= fd_.size()) return fcd::kEndOfFile;
        if (addr > 0) {
            std::uint8_t before = 0;
            if (!fd_.read_at(addr - 1, 1, &before)) return fcd::kDiskFull;
            if (before != '\n') return fcd::kNotFound;  // not the start of a line
        }
        std::uint64_t end = 0;
        if (!find_forward(addr, end)) return fcd::kDiskFull;
        return deliver(c, addr, end);
    }

    fcd::Status write(Call& c) override {
        if (shape_.open_mode != 1 && shape_.open_mode != 3) return fcd::kNotOpenForWrite;
        std::size_t n = c.cur_len();
        if (n > shape_.max_length) return fcd::kBadLength;
        const std::uint8_t* area = c.record_area(n);
        if (!area) return fcd::kBadReference;
        while (n > 0 && area[n - 1] == ' ') --n;
        // An LF would split the record in two, and a CR before the line's end would be taken for a CRLF ending.
        if (std::memchr(area, '\n', n) || (n > 0 && area[n - 1] == '\r')) return fcd::kMismatch;
        // A file that does not end in an LF (written elsewhere) gets one before the first new line.
        if (!ends_in_newline_) ends_in_newline_ = fd_.size() == 0 || ends_with_newline_checked();
        const std::size_t lead = ends_in_newline_ ? 0 : 1;
        const std::uint64_t addr = fd_.size() + lead;
        fcd::Status s = appender_.append(fd_, fd_.size(), lead + n + 1, [&](std::uint8_t* out) {
            if (lead) *out++ = '\n';
            if (n) std::memcpy(out, area, n);
            out[n] = '\n';
        });
        if (!is_ok(s)) return s;
        ends_in_newline_ = true;
        c.set_record_address(addr);
        return fcd::kOk;
    }

protected:
    bool position_near(std::uint64_t target, Call& c) override {
        if (fd_.size() == 0) return false;
        std::uint64_t start = 0;
        if (target >= fd_.size()) {
            // The last line: the one before the end.
            std::uint64_t content_end = fd_.size();
            std::uint8_t last = 0;
            if (!fd_.read_at(content_end - 1, 1, &last)) return false;
            if (last == '\n') --content_end;
            if (!find_backward(content_end, start)) return false;
        } else if (target > 0) {
            // The line holding byte target-1 ends at or after it; the next line starts after its LF.
            std::uint64_t end = 0;
            if (!find_forward(target - 1, end)) return false;
            std::uint8_t b = 0;
            start = fd_.read_at(end, 1, &b) && b == '\n' ? end + 1 : end;
            if (start >= fd_.size()) return position_near(fd_.size(), c);
        }
        next_ = anchor_ = start;
        c.set_record_address(start);
        return true;
    }

private:
    bool ends_with_newline_checked() {
        std::uint8_t last = 0;
        return fd_.read_at(fd_.size() - 1, 1, &last) && last == '\n';
    }

    // The offset of the LF ending the line at `from` (or the file's end).
    bool find_forward(std::uint64_t from, std::uint64_t& end) {
        std::uint8_t chunk[4096];
        std::uint64_t at = from;
        // The first look takes a typical line's worth, later ones more: a short line costs no 4 KiB copy.
        std::size_t want = 256;
        while (at < fd_.size()) {
            // Only the bytes before the end: a trailer (and the room before it) may follow.
            const long n = fd_.read_some(at, std::min<std::uint64_t>(want, fd_.size() - at), chunk);
            if (n < 0) return false;
            if (n == 0) break;
            if (const void* lf = std::memchr(chunk, '\n', static_cast<std::size_t>(n))) {
                end = at + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(lf) - chunk);
                return true;
            }
            at += static_cast<std::uint64_t>(n);
            want = sizeof chunk;
        }
        end = fd_.size();
        return true;
    }

    // The start of the line whose content ends at `content_end` (exclusive).
    bool find_backward(std::uint64_t content_end, std::uint64_t& start) {
        std::uint8_t chunk[4096];
        std::uint64_t at = content_end;
        while (at > 0) {
            const std::uint64_t from = at > sizeof chunk ? at - sizeof chunk : 0;
            const std::size_t n = static_cast<std::size_t>(at - from);
            if (!fd_.read_at(from, n, chunk)) return false;
            for (std::size_t i = n; i-- > 0;) {
                if (chunk[i] == '\n') {
                    start = from + i + 1;
                    return true;
                }
            }
            at = from;
        }
        start = 0;
        return true;
    }

    // Copies the line [start, content_end) into the record area; `content_end` is its LF or the file's end.
    fcd::Status deliver(Call& c, std::uint64_t start, std::uint64_t content_end) {
        std::uint8_t* area = c.record_area(shape_.max_length);
        if (!area) return fcd::kBadReference;
        std::uint64_t len = content_end - start;
        if (len > 0) {
            std::uint8_t last = 0;
            if (fd_.read_at(content_end - 1, 1, &last) && last == '\r') --len;
        }
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(len, shape_.max_length));
        if (take && !fd_.read_at(start, take, area)) return fcd::kDiskFull;
        std::memset(area + take, ' ', shape_.max_length - take);
        anchor_ = start;
        next_ = content_end < fd_.size() ? content_end + 1 : content_end;
        c.set_cur_len(take);
        c.set_record_address(start);
        return take < len ? fcd::kIncomplete : fcd::kOk;  // a longer line is cut, and says so
    }

    std::uint64_t next_ = 0;
    std::uint64_t anchor_ = 0;
    bool ends_in_newline_ = false;  // known once a write has found the file ending in an LF, or made it so
    Appender appender_;
};

// ---- Sequential, fixed and variable ---------------------------------------------------------------------------

constexpr std::size_t kVarHead = 4, kVarTail = 2;
constexpr std::uint8_t kLive = 1;

class SequentialFile final : public OpenFile {
public:
    using OpenFile::OpenFile;

    fcd::Status open(bool create) override {
        fcd::Status s = open_data(create, Sharing::OneWriter);
        if (is_ok(s)) s = adopt_trailer(fd_, shape_);
        if (!is_ok(s)) return s;
        next_ = anchor_ = shape_.data_start;
        current_ = kNone;
        return find_end();
    }

    fcd::Status close() override {
        const fcd::Status s = appender_.finish(fd_, end_);
        fd_.close();
        return s;
    }

    fcd::Status read_next(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        if (next_ == end_ && end_ < fd_.size()) return deliver_torn(c);
        if (next_ >= end_) {
            next_ = anchor_ = end_;
            current_ = kNone;
            c.set_record_address(end_);  // the end: a read at this address answers end of file too
            return fcd::kEndOfFile;
        }
        return deliver(c, next_);
    }

    fcd::Status read_previous(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        if (anchor_ <= shape_.data_start) return fcd::kEndOfFile;
        if (!variable()) return deliver(c, anchor_ - shape_.max_length);
        std::uint8_t tail[kVarTail];
        if (anchor_ < shape_.data_start + kVarHead + kVarTail || !fd_.read_at(anchor_ - kVarTail, kVarTail, tail))
            return fcd::kCorrupt;
        const std::uint64_t len = base::load_be16(tail);
        if (anchor_ < shape_.data_start + kVarHead + kVarTail + len) return fcd::kCorrupt;
        return deliver(c, anchor_ - kVarTail - len - kVarHead);
    }

    fcd::Status read_at(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        const std::uint64_t addr = c.record_address();
        if (addr >= end_) return fcd::kEndOfFile;
        if (addr < shape_.data_start) return fcd::kNotFound;
        if (!variable() && (addr - shape_.data_start) % shape_.max_length != 0) return fcd::kNotFound;
        std::uint32_t len = 0;
        if (variable() && !frame_at(addr, len)) return fcd::kNotFound;
        return deliver(c, addr);
    }

    fcd::Status write(Call& c) override {
        if (shape_.open_mode != 1 && shape_.open_mode != 3) return fcd::kNotOpenForWrite;
        const std::uint8_t* area = nullptr;
        std::size_t n = 0;
        fcd::Status s = record_of(c, area, n);
        if (!is_ok(s)) return s;
        const std::size_t size = framed_size(n);
        s = appender_.append(fd_, end_, size, [&](std::uint8_t* out) { frame(area, n, out); });
        if (!is_ok(s)) return s;
        c.set_record_address(end_);
        end_ += size;
        return fcd::kOk;
    }

    fcd::Status rewrite(Call& c) override {
        if (!can_update()) return fcd::kNotOpenForUpdate;
        const std::uint64_t addr = c.by_address() ? c.record_address() : current_;
        if (addr == kNone) return fcd::kNoCurrentRecord;
        if (addr < shape_.data_start || addr >= end_) return fcd::kNotFound;
        std::uint32_t old_len = shape_.max_length;
        if (variable() && !frame_at(addr, old_len)) return fcd::kNotFound;
        if (!variable() && (addr - shape_.data_start) % shape_.max_length != 0) return fcd::kNotFound;
        if (variable() && c.cur_len() != old_len) return fcd::kBadLength;
        const std::uint8_t* area = nullptr;
        std::size_t n = 0;
        fcd::Status s = record_of(c, area, n);
        if (!is_ok(s)) return s;
        std::vector<std::uint8_t> bytes(framed_size(n));
        frame(area, n, bytes.data());
        s = fd_.write_at(addr, bytes.data(), bytes.size());
        if (is_ok(s)) c.set_record_address(addr);
        return s;
    }

protected:
    bool position_near(std::uint64_t target, Call& c) override {
        if (end_ <= shape_.data_start) return false;
        std::uint64_t at = shape_.data_start;
        if (!variable()) {
            const std::uint64_t count = (end_ - shape_.data_start) / shape_.max_length;
            std::uint64_t index = target > shape_.data_start ? (target - shape_.data_start + shape_.max_length - 1) / shape_.max_length : 0;
            if (index >= count) index = count - 1;
            at = shape_.data_start + index * shape_.max_length;
        } else {
            std::uint64_t last = at;
            while (at < end_ && at < target) {
                std::uint32_t len = 0;
                if (!frame_at(at, len)) return false;
                last = at;
                at += kVarHead + len + kVarTail;
            }
            if (at >= end_) at = last;
        }
        next_ = anchor_ = at;
        current_ = kNone;
        c.set_record_address(at);
        return true;
    }

private:
    bool variable() const { return shape_.recording_mode == 1; }

    // A variable record's frame at `addr`: its length when the frame is sound, that is its head is live and the
    // length in its head and the copy after its bytes agree. A length damaged in either place (made smaller,
    // the record would come back cut short; larger, it would run into the next frame) is no frame.
    bool frame_at(std::uint64_t addr, std::uint32_t& len) {
        std::uint8_t head[kVarHead], tail[kVarTail];
        if (addr + kVarHead + kVarTail > end_ || !fd_.read_at(addr, kVarHead, head)) return false;
        len = base::load_be16(head + 2);
        return head[0] == kLive && len <= shape_.max_length && addr + kVarHead + len + kVarTail <= end_ &&
               fd_.read_at(addr + kVarHead + len, kVarTail, tail) && base::load_be16(tail) == len;
    }

    // The end of the last complete record. A fixed file ignores a partial record at its end; a variable file
    // whose last frame is incomplete (a write cut short) is scanned and, when open for writing, cut back to its
    // last complete record.
    fcd::Status find_end() {
        const std::uint64_t size = fd_.size();
        if (size < shape_.data_start) return fcd::kCorrupt;
        if (!variable()) {
            end_ = shape_.data_start + (size - shape_.data_start) / shape_.max_length * shape_.max_length;
            return fcd::kOk;
        }
        end_ = size;
        if (size == shape_.data_start) return fcd::kOk;
        std::uint8_t tail[kVarTail];
        if (size >= shape_.data_start + kVarHead + kVarTail && fd_.read_at(size - kVarTail, kVarTail, tail)) {
            const std::uint64_t len = base::load_be16(tail);
            std::uint32_t check = 0;
            if (size >= shape_.data_start + kVarHead + kVarTail + len &&
                frame_at(size - kVarTail - len - kVarHead, check) && check == len)
                return fcd::kOk;
        }
        std::uint64_t at = shape_.data_start;
        std::uint32_t len = 0;
        while (frame_at(at, len)) at += kVarHead + len + kVarTail;
        end_ = at;
        if (shape_.open_mode != 0) return fd_.truncate(end_);
        return fcd::kOk;
    }

    // The record in the caller's area and its length, checked against the file's lengths.
    fcd::Status record_of(Call& c, const std::uint8_t*& area, std::size_t& n) {
        n = c.cur_len();
        if (n > shape_.max_length || (variable() && n < shape_.min_length)) return fcd::kBadLength;
        area = c.record_area(n);
        return area ? fcd::kOk : fcd::kBadReference;
    }

    std::size_t framed_size(std::size_t n) const { return variable() ? kVarHead + n + kVarTail : shape_.max_length; }

    // Stores the bytes of a record of length n at `out` (framed_size(n) of them).
    void frame(const std::uint8_t* area, std::size_t n, std::uint8_t* out) const {
        if (!variable()) {
            std::memcpy(out, area, n);
            std::memset(out + n, ' ', shape_.max_length - n);
            return;
        }
        out[0] = kLive;
        out[1] = 0;
        base::store_be16(out + 2, static_cast<std::uint16_t>(n));
        std::memcpy(out + kVarHead, area, n);
        base::store_be16(out + kVarHead + n, static_cast<std::uint16_t>(n));
    }

    fcd::Status deliver(Call& c, std::uint64_t addr) {
        std::uint8_t* area = c.record_area(shape_.max_length);
        if (!area) return fcd::kBadReference;
        std::uint32_t len = shape_.max_length;
        std::uint64_t data = addr;
        if (variable()) {
            if (!frame_at(addr, len)) return fcd::kCorrupt;
            data = addr + kVarHead;
        }
        if (len && !fd_.read_at(data, len, area)) return fcd::kCorrupt;
        anchor_ = current_ = addr;
        next_ = variable() ? addr + kVarHead + len + kVarTail : addr + len;
        c.set_cur_len(len);
        c.set_record_address(addr);
        return fcd::kOk;
    }

    // The bytes after the last whole record of a file open for reading: a record torn off at the end is
    // delivered as far as it goes with status 04, and the next read answers end of file. Bytes that are not the
    // start of a record (a damaged frame) answer 9/041: reading never stops there as if the file ended.
    fcd::Status deliver_torn(Call& c) {
        std::uint8_t* area = c.record_area(shape_.max_length);
        if (!area) return fcd::kBadReference;
        const std::uint64_t left = fd_.size() - end_;
        std::uint64_t data = end_, len = left;
        if (variable()) {
            std::uint8_t head[kVarHead];
            if (left < kVarHead || !fd_.read_at(end_, kVarHead, head)) return fcd::kCorrupt;
            const std::uint32_t whole = base::load_be16(head + 2);
            if (head[0] != kLive || whole > shape_.max_length || left >= kVarHead + whole + kVarTail)
                return fcd::kCorrupt;
            data = end_ + kVarHead;
            len = std::min<std::uint64_t>(whole, left - kVarHead);
        }
        if (len && !fd_.read_at(data, static_cast<std::size_t>(len), area)) return fcd::kCorrupt;
        std::memset(area + len, ' ', shape_.max_length - len);
        anchor_ = current_ = end_;
        next_ = fd_.size();  // past the end: the next read answers end of file
        c.set_cur_len(static_cast<std::size_t>(len));
        c.set_record_address(end_);
        return fcd::kIncomplete;
    }

    std::uint64_t next_ = 0, anchor_ = 0, current_ = kNone, end_ = 0;
    Appender appender_;
};

}  // namespace

std::unique_ptr<OpenFile> make_line_sequential(std::string path, FileShape shape) {
    return std::make_unique<LineSequentialFile>(std::move(path), std::move(shape));
}

std::unique_ptr<OpenFile> make_sequential(std::string path, FileShape shape) {
    return std::make_unique<SequentialFile>(std::move(path), std::move(shape));
}

}  // namespace zv::fileprogs
