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
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "openfile.h"

namespace zv::fileprogs {

fcd::Status OpenFile::open_data(bool create) {
    const bool fresh = create || shape_.open_mode == 1;
    int flags = shape_.open_mode == 0 && !fresh ? O_RDONLY : O_RDWR;
    if (fresh) flags |= O_CREAT | O_TRUNC;
    fcd::Status s = fd_.open(path_, flags);
    if (!is_ok(s)) return s;
    if (fresh && !shape_.header.empty()) s = fd_.write_at(0, shape_.header.data(), shape_.header.size());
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

// ---- Line sequential ---------------------------------------------------------------------------------------

class LineSequentialFile final : public OpenFile {
public:
    using OpenFile::OpenFile;

    fcd::Status open(bool create) override {
        fcd::Status s = open_data(create);
        next_ = anchor_ = 0;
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
        std::vector<std::uint8_t> line;
        line.reserve(n + 2);
        if (fd_.size() > 0 && !ends_with_newline_checked()) line.push_back('\n');
        const std::uint64_t addr = fd_.size() + line.size();
        line.insert(line.end(), area, area + n);
        line.push_back('\n');
        fcd::Status s = fd_.write_at(fd_.size(), line.data(), line.size());
        if (!is_ok(s)) return s;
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
        while (at < fd_.size()) {
            const long n = fd_.read_some(at, sizeof chunk, chunk);
            if (n < 0) return false;
            if (n == 0) break;
            if (const void* lf = std::memchr(chunk, '\n', static_cast<std::size_t>(n))) {
                end = at + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(lf) - chunk);
                return true;
            }
            at += static_cast<std::uint64_t>(n);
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
};

// ---- Sequential, fixed and variable ---------------------------------------------------------------------------

constexpr std::size_t kVarHead = 4, kVarTail = 2;
constexpr std::uint8_t kLive = 1;

class SequentialFile final : public OpenFile {
public:
    using OpenFile::OpenFile;

    fcd::Status open(bool create) override {
        fcd::Status s = open_data(create);
        if (!is_ok(s)) return s;
        next_ = anchor_ = shape_.data_start;
        current_ = kNone;
        return find_end();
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
        std::vector<std::uint8_t> bytes;
        fcd::Status s = frame(c, bytes);
        if (!is_ok(s)) return s;
        s = fd_.write_at(end_, bytes.data(), bytes.size());
        if (!is_ok(s)) return s;
        c.set_record_address(end_);
        end_ += bytes.size();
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
        std::vector<std::uint8_t> bytes;
        fcd::Status s = frame(c, bytes);
        if (!is_ok(s)) return s;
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

    // A variable record's frame at `addr`: its length when the head is sound.
    bool frame_at(std::uint64_t addr, std::uint32_t& len) {
        std::uint8_t head[kVarHead];
        if (addr + kVarHead + kVarTail > end_ || !fd_.read_at(addr, kVarHead, head)) return false;
        len = base::load_be16(head + 2);
        return head[0] == kLive && len <= shape_.max_length && addr + kVarHead + len + kVarTail <= end_;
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

    // The bytes to store for the record in the caller's area.
    fcd::Status frame(Call& c, std::vector<std::uint8_t>& out) {
        const std::size_t n = c.cur_len();
        if (n > shape_.max_length || (variable() && n < shape_.min_length)) return fcd::kBadLength;
        const std::uint8_t* area = c.record_area(n);
        if (!area) return fcd::kBadReference;
        if (!variable()) {
            out.assign(shape_.max_length, ' ');
            std::memcpy(out.data(), area, n);
            return fcd::kOk;
        }
        out.resize(kVarHead + n + kVarTail);
        out[0] = kLive;
        out[1] = 0;
        base::store_be16(out.data() + 2, static_cast<std::uint16_t>(n));
        std::memcpy(out.data() + kVarHead, area, n);
        base::store_be16(out.data() + kVarHead + n, static_cast<std::uint16_t>(n));
        return fcd::kOk;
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
};

}  // namespace

std::unique_ptr<OpenFile> make_line_sequential(std::string path, FileShape shape) {
    return std::make_unique<LineSequentialFile>(std::move(path), std::move(shape));
}

std::unique_ptr<OpenFile> make_sequential(std::string path, FileShape shape) {
    return std::make_unique<SequentialFile>(std::move(path), std::move(shape));
}

}  // namespace zv::fileprogs
