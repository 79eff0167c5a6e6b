// Relative files: numbered slots of one size. Fixed length: no header, slots of the maximum length plus a
// two-byte marker (CR LF when the slot holds a record, two zero bytes when it is empty). Variable length: the
// header, then slots of 01 00 len(BE16) and the maximum length (the first byte 0 when empty). Slot n (from 1)
// starts at data start + (n - 1) x slot size; that offset is the record's address.
//
// A write puts the record in the slot named by the relative record number, or, when that number is 0, in the
// slot after the last one; writing past the end leaves empty slots between. Reads skip empty slots.
//
// Sharing: any number of opens, in this process or others, may read and write the file at once. Writes,
// rewrites and deletes take turns through a lock on the file (one operation at a time) and look at the file
// afresh under it, so two writers appending each get a slot of their own, and a slot another open filled
// answers 22 rather than being overwritten. Reads look at the file's size again before they answer that a
// slot lies past the end, so they see what other opens appended.
#include <algorithm>
#include <cstring>
#include <vector>

#include "internal.h"
#include "openfile.h"

namespace zv::fileprogs {
namespace {

class RelativeFile final : public OpenFile {
public:
    RelativeFile(std::string path, FileShape shape) : OpenFile(std::move(path), std::move(shape)) {
        slot_ = variable() ? 4u + shape_.max_length : shape_.max_length + 2u;
    }

    fcd::Status open(bool create) override {
        fcd::Status s = open_data(create, Sharing::Shared);
        if (!is_ok(s)) return s;
        if (fd_.size() < shape_.data_start) return fcd::kCorrupt;
        share_file();
        next_ = anchor_ = 1;
        current_ = 0;
        return fcd::kOk;
    }

    fcd::Status read_next(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        std::uint64_t n = next_;
        for (; n <= count() || (n == count() + 1 && grown()); ++n) {
            int state = present(n);
            if (state < 0) return fcd::kCorrupt;
            if (state == 0) continue;
            if (const fcd::Status d = deliver(c, n); d != fcd::kNotFound) return d;  // else emptied meanwhile
        }
        next_ = anchor_ = count() + 1;
        current_ = 0;
        c.set_record_address(offset_of(count() + 1));  // the end: a read at this address answers end of file
        return fcd::kEndOfFile;
    }

    fcd::Status read_previous(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        for (std::uint64_t n = std::min<std::uint64_t>(anchor_, count() + 1); n-- > 1;) {
            int state = present(n);
            if (state < 0) return fcd::kCorrupt;
            if (state == 0) continue;
            if (const fcd::Status d = deliver(c, n); d != fcd::kNotFound) return d;
        }
        return fcd::kEndOfFile;
    }

    fcd::Status read_at(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        const std::uint64_t addr = c.record_address();
        if (addr < shape_.data_start || (addr - shape_.data_start) % slot_ != 0) return fcd::kNotFound;
        const std::uint64_t n = (addr - shape_.data_start) / slot_ + 1;
        if (n > count() && !grown(n)) return fcd::kEndOfFile;
        return deliver_present(c, n);
    }

    fcd::Status read_random(Call& c) override {
        if (!readable()) return fcd::kNotOpenForRead;
        const std::uint64_t n = c.rel_rec_num();
        if (n == 0 || (n > count() && !grown(n))) return fcd::kNotFound;
        return deliver_present(c, n);
    }

    fcd::Status start(Call& c, fcd::Op op) override {
        if (!readable()) return fcd::kNotOpenForRead;
        const std::uint64_t want = c.rel_rec_num();
        fd_.refresh_size();
        const std::uint64_t last = count();
        std::uint64_t found = 0;
        auto scan_up = [&](std::uint64_t from) {
            for (std::uint64_t n = std::max<std::uint64_t>(from, 1); n <= last; ++n)
                if (present(n) > 0) return n;
            return std::uint64_t{0};
        };
        auto scan_down = [&](std::uint64_t from) {
            for (std::uint64_t n = std::min(from, last); n >= 1; --n)
                if (present(n) > 0) return n;
            return std::uint64_t{0};
        };
        switch (op) {
            case fcd::Op::StartEqual: found = want >= 1 && want <= last && present(want) > 0 ? want : 0; break;
            case fcd::Op::StartGreater: found = scan_up(want + 1); break;
            case fcd::Op::StartNotLess: found = scan_up(want); break;
            case fcd::Op::StartLess: found = want > 1 ? scan_down(want - 1) : 0; break;
            case fcd::Op::StartNotGreater: found = want >= 1 ? scan_down(want) : 0; break;
            default: return fcd::kBadOperation;
        }
        if (found == 0) return fcd::kNotFound;
        // The next read in either direction returns the record found.
        next_ = found;
        anchor_ = found + 1;
        current_ = 0;
        c.set_rel_rec_num(found);
        return fcd::kOk;
    }

    fcd::Status write(Call& c) override {
        if (shape_.open_mode == 0) return fcd::kNotOpenForWrite;
        std::vector<std::uint8_t> bytes;
        fcd::Status s = slot_bytes(c, bytes);
        if (!is_ok(s)) return s;
        const UpdateTurn turn(fd_);
        if (!turn) return status_from_errno(errno);
        std::uint64_t n = c.rel_rec_num();
        if (n == 0) n = count() + 1;
        if (n <= count()) {
            const int state = present(n);
            if (state < 0) return fcd::kCorrupt;
            if (state) return fcd::kDuplicateKey;
        }
        s = store(n, bytes);
        if (!is_ok(s)) return s;
        c.set_rel_rec_num(n);
        c.set_record_address(offset_of(n));
        return fcd::kOk;
    }

    fcd::Status rewrite(Call& c) override {
        if (!can_update()) return fcd::kNotOpenForUpdate;
        std::vector<std::uint8_t> bytes;
        fcd::Status s = slot_bytes(c, bytes);
        if (!is_ok(s)) return s;
        const UpdateTurn turn(fd_);
        if (!turn) return status_from_errno(errno);
        std::uint64_t n = 0;
        s = target(c, n);
        if (!is_ok(s)) return s;
        s = fd_.write_at(offset_of(n), bytes.data(), bytes.size());
        if (is_ok(s)) {
            c.set_rel_rec_num(n);
            c.set_record_address(offset_of(n));
        }
        return s;
    }

    fcd::Status erase(Call& c) override {
        if (!can_update()) return fcd::kNotOpenForUpdate;
        const UpdateTurn turn(fd_);
        if (!turn) return status_from_errno(errno);
        std::uint64_t n = 0;
        fcd::Status s = target(c, n);
        if (!is_ok(s)) return s;
        std::vector<std::uint8_t> empty(slot_, 0);
        s = fd_.write_at(offset_of(n), empty.data(), empty.size());
        if (is_ok(s)) {
            c.set_rel_rec_num(n);
            if (current_ == n) current_ = 0;
        }
        return s;
    }

protected:
    bool position_near(std::uint64_t target_byte, Call& c) override {
        const std::uint64_t last = count();
        std::uint64_t n = target_byte > shape_.data_start ? (target_byte - shape_.data_start + slot_ - 1) / slot_ + 1 : 1;
        std::uint64_t found = 0;
        for (std::uint64_t i = n; i <= last && !found; ++i)
            if (present(i) > 0) found = i;
        for (std::uint64_t i = std::min(n, last); i >= 1 && !found; --i)
            if (present(i) > 0) found = i;
        if (!found) return false;
        next_ = anchor_ = found;
        current_ = 0;
        c.set_record_address(offset_of(found));
        c.set_rel_rec_num(found);
        return true;
    }

private:
    // One write, rewrite or delete's turn at the file: the update lock, waited for, and the file's size as it
    // is under it. False when the lock could not be taken (errno says why).
    class UpdateTurn {
    public:
        explicit UpdateTurn(DataFd& fd) : fd_(fd), held_(fd.lock_byte(kUpdateByte, true, true)) {
            if (held_) fd_.refresh_size();
        }
        ~UpdateTurn() {
            if (held_) fd_.unlock_byte(kUpdateByte);
        }
        UpdateTurn(const UpdateTurn&) = delete;
        UpdateTurn& operator=(const UpdateTurn&) = delete;
        explicit operator bool() const { return held_; }

    private:
        DataFd& fd_;
        bool held_;
    };

    // Stores a new record's slot n. A slot past the end is written whole and, should the write fail (a full
    // disk), the file is cut back to its size before it, so no part of the record stays. A slot inside the file
    // (empty, perhaps a hole that needs room) gets its record's bytes first and the bytes that mark it used last;
    // a failure clears those marks, so a part written never reads as a record.
    fcd::Status store(std::uint64_t n, const std::vector<std::uint8_t>& bytes) {
        const std::uint64_t at = offset_of(n);
        const std::uint64_t size = fd_.size();
        if (at >= size) {
            const fcd::Status s = fd_.write_at(at, bytes.data(), bytes.size());
            if (!is_ok(s)) fd_.truncate(size);
            return s;
        }
        // The marks: the CR LF at the end of a fixed slot, the state byte at the start of a variable one.
        const std::size_t mark_at = variable() ? 0 : shape_.max_length;
        const std::size_t mark_len = variable() ? 1 : 2;
        const std::size_t body_at = variable() ? 1 : 0;
        fcd::Status s = fd_.write_at(at + body_at, bytes.data() + body_at, bytes.size() - mark_len);
        if (is_ok(s)) s = fd_.write_at(at + mark_at, bytes.data() + mark_at, mark_len);
        if (!is_ok(s)) {
            const std::uint8_t zeros[2] = {0, 0};
            fd_.write_at(at + mark_at, zeros, mark_len);
        }
        return s;
    }

    // Whether the file has grown (to hold slot n, or at all) since this open last looked at its size.
    bool grown(std::uint64_t n = 0) {
        const std::uint64_t before = count();
        fd_.refresh_size();
        return n ? n <= count() : count() > before;
    }

    bool variable() const { return shape_.recording_mode == 1; }
    std::uint64_t count() const { return data_bytes() / slot_; }
    std::uint64_t offset_of(std::uint64_t n) const { return shape_.data_start + (n - 1) * slot_; }

    // 1 when slot n holds a record, 0 when it is empty, -1 when it cannot be read or is damaged.
    int present(std::uint64_t n) {
        if (!variable()) {
            std::uint8_t marker[2];
            if (!fd_.read_at(offset_of(n) + shape_.max_length, 2, marker)) return -1;
            if (marker[0] == '\r' && marker[1] == '\n') return 1;
            return marker[0] == 0 && marker[1] == 0 ? 0 : -1;
        }
        std::uint8_t head[4];
        if (!fd_.read_at(offset_of(n), 4, head)) return -1;
        if (head[0] == 0) return 0;
        return head[0] == 1 && base::load_be16(head + 2) <= shape_.max_length ? 1 : -1;
    }

    fcd::Status target(Call& c, std::uint64_t& n) {
        if (c.by_address()) {
            const std::uint64_t addr = c.record_address();
            if (addr < shape_.data_start || (addr - shape_.data_start) % slot_ != 0) return fcd::kNotFound;
            n = (addr - shape_.data_start) / slot_ + 1;
        } else {
            n = c.rel_rec_num();
        }
        if (n == 0 || n > count()) return fcd::kNotFound;
        const int state = present(n);
        if (state < 0) return fcd::kCorrupt;
        return state ? fcd::kOk : fcd::kNotFound;
    }

    fcd::Status slot_bytes(Call& c, std::vector<std::uint8_t>& out) {
        const std::size_t n = c.cur_len();
        if (n > shape_.max_length || (variable() && n < shape_.min_length)) return fcd::kBadLength;
        const std::uint8_t* area = c.record_area(n);
        if (!area) return fcd::kBadReference;
        if (!variable()) {
            out.assign(slot_, ' ');
            std::memcpy(out.data(), area, n);
            out[shape_.max_length] = '\r';
            out[shape_.max_length + 1] = '\n';
            return fcd::kOk;
        }
        out.assign(slot_, 0);
        out[0] = 1;
        base::store_be16(out.data() + 2, static_cast<std::uint16_t>(n));
        std::memcpy(out.data() + 4, area, n);
        return fcd::kOk;
    }

    fcd::Status deliver_present(Call& c, std::uint64_t n) {
        const int state = present(n);
        if (state < 0) return fcd::kCorrupt;
        return state ? deliver(c, n) : fcd::kNotFound;
    }

    // Delivers slot n's record as one version of the slot, never two mixed nor a slot half emptied: the slot is
    // read whole from one fill of the read cache, made while the update lock, under which writers change slots,
    // is held shared (one lock for many slots). kNotFound when the slot was found empty.
    fcd::Status deliver(Call& c, std::uint64_t n) {
        std::uint8_t* area = c.record_area(shape_.max_length);
        if (!area) return fcd::kBadReference;
        slot_buf_.resize(slot_);
        if (!fd_.read_whole(offset_of(n), slot_, slot_buf_.data(), kUpdateByte)) return fcd::kCorrupt;
        const std::uint8_t* slot = slot_buf_.data();
        std::size_t len = shape_.max_length;
        const std::uint8_t* data = slot;
        if (variable()) {
            if (slot[0] == 0) return fcd::kNotFound;
            len = base::load_be16(slot + 2);
            if (slot[0] != 1 || len > shape_.max_length) return fcd::kCorrupt;
            data = slot + 4;
        } else {
            const std::uint8_t* mark = slot + shape_.max_length;
            if (mark[0] == 0 && mark[1] == 0) return fcd::kNotFound;
            if (mark[0] != '\r' || mark[1] != '\n') return fcd::kCorrupt;
        }
        std::memcpy(area, data, len);
        next_ = n + 1;
        anchor_ = current_ = n;
        c.set_cur_len(len);
        c.set_record_address(offset_of(n));
        c.set_rel_rec_num(n);
        return fcd::kOk;
    }

    std::uint64_t slot_ = 1;
    std::vector<std::uint8_t> slot_buf_;  // the slot a read delivers from
    std::uint64_t next_ = 1, anchor_ = 1, current_ = 0;
};

}  // namespace

std::unique_ptr<OpenFile> make_relative(std::string path, FileShape shape) {
    return std::make_unique<RelativeFile>(std::move(path), std::move(shape));
}

}  // namespace zv::fileprogs
