// Indexed files: the change log, a file of its own beside the index (its format, its checksums and its rule
// for a torn write laid out below, the class's functions the format's own operations).
#pragma once

#include <fcntl.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/file_identity.h"
#include "internal.h"
#include "io.h"

namespace zv::fileprogs::indexed {

// The change log (change_log_name_of the index): the rewrites and deletes of the index batch that has not
// committed, each stored before its call returns (through a shared writable map, grown in allocated steps, as the
// data file's slots are), so that a killed process, or a batch that a full disk refused, loses none of them. Only
// the open holding the index lock writes it. Its head names the file's identity and the index's commit stamp the
// batch began from: its entries count only while the index still has that stamp (a batch that committed carries
// them in the index and in redo). The next batch, in whatever process, takes them up, in their order among the
// records written past the committed end, before it does anything else.
//
// Head (32 bytes): "ZVCL", version (u32, 2), file identity (u64), stamp (u64), the head's checksum (u32,
// FNV-1a over bytes 0-23), zero. Entry, on an 8-byte boundary: checksum (u32, FNV-1a over the stamp, the entry's
// offset and the entry's bytes after the checksum), image length (u32: the slot's length), slot address (u64),
// the end the batch's writes had reached (u64), the slot's new image (first byte 0: deleted). Numbers
// little-endian. Before an entry is stored, the 8 bytes after it are made zero: the entries are always followed
// by a position whose first byte is zero, either those zeros or an entry cut short by a kill (its checksum's
// first byte is stored last). So an entry whose checksum does not match and whose first byte is not zero, or a
// head that does not check, is damage: the log refuses to be taken up (9/041) rather than drop the changes from
// there on. A log of version 1 (no head checksum, no zeros after its entries, so older entries may follow the
// last) ends at the first entry whose checksum does not match.
//
// What the log cannot tell by itself (that it was cut at an entry's boundary, cut to nothing, or removed) the data
// file's header tells: after each entry is stored, the writer records there (kOffLogMark, kOffLogEntries) the
// stamp its batch began from and how many entries the log holds, so that a log found shorter than that, or
// missing, while the index still has that stamp, is damage. A head whose stamp is ahead of the index's belongs to
// a batch the index does not know: the index lost a commit, which is damage too.
class ChangeLog {
public:
    static constexpr std::size_t kHead = 32, kEntryHead = 24;
    struct Entry {
        std::uint64_t addr = 0, end = 0;
        const std::uint8_t* image = nullptr;
    };

    bool is_open() const { return fd_.is_open(); }
    // The bytes its entries take (the head included): a batch commits once they pass a bound.
    std::uint64_t bytes() const { return end_; }
    // The entries of this open's epoch: those take_up found, then those append stored.
    std::uint64_t entries() const { return entries_; }

    // Under the index lock: follows the log file now at `path` (none, or another one since this open last looked:
    // a close removed it), and opens it when there is one.
    void sync(const std::string& path, bool writable) {
        if (fd_.is_open() && !base::same_file(path, fd_.native())) close();
        if (!fd_.is_open() && is_ok(fd_.open(path, writable ? O_RDWR : O_RDONLY))) {
            if (!(writable ? fd_.map_for_writing() : false)) fd_.map_for_reading();
        }
        epoch_ok_ = false;
        end_ = 0;
        entries_ = 0;
    }

    // The entries of the batch that began at (file_id, stamp) and did not commit, in order, each handed to
    // `apply` (which answers a status: the first that is not OK stops the walk and is answered). New entries of
    // this epoch then go after them. A damaged head or entry answers 9/041.
    // `data_stamp` is the data file's commit stamp: a head whose stamp is ahead of the index's and not behind
    // the data file's is a batch that began from a stamp the index never reached and did not commit (the index
    // lost a commit), which is damage.
    template <class Apply>
    fcd::Status take_up(std::uint64_t file_id, std::int64_t stamp, std::int64_t data_stamp, std::size_t image_len,
                        Apply&& apply) {
        if (!fd_.is_open()) return fcd::kOk;
        fd_.refresh_size();
        const std::uint8_t* head = at(0, kHead);
        if (!head || std::all_of(head, head + kHead, [](std::uint8_t b) { return b == 0; }))
            return fcd::kOk;  // made, nothing stored yet
        const std::uint32_t version = base::load_le32(head + 4);
        if (std::memcmp(head, "ZVCL", 4) != 0 || (version != 1 && version != kVersion) ||
            (version == kVersion && base::load_le32(head + 24) != fnv1a(head, 24)))
            return fcd::kCorrupt;
        if (base::load_le64(head + 8) != file_id) return fcd::kOk;  // another file's: the next entry starts it again
        const auto head_stamp = static_cast<std::int64_t>(base::load_le64(head + 16));
        // A batch begun from a stamp the index has not reached: the index lost the commit that made that stamp.
        if (version == kVersion && head_stamp > stamp && head_stamp >= data_stamp) return fcd::kCorrupt;
        if (head_stamp != stamp) return fcd::kOk;  // another batch's log, which committed: the next entry starts it again
        epoch_ok_ = true;
        stamp_ = stamp;
        end_ = kHead;
        const std::size_t n = entry_size(image_len);
        for (;;) {
            const std::uint8_t* e = at(end_, n);
            if (!e || !whole_entry(end_, e, image_len)) {
                // The end of the entries, or damage: an entry cut (by the file's end too) or changed, or whole
                // entries after a first byte damaged to zero. Version 1 cannot tell them apart.
                if (version == kVersion && (e ? e[0] != 0 || next_is_entry(end_ + n, image_len)
                                              : (e = at(end_, 1)) != nullptr && e[0] != 0))
                    return fcd::kCorrupt;
                break;
            }
            const fcd::Status s = apply(Entry{base::load_le64(e + 8), base::load_le64(e + 16), e + kEntryHead});
            if (!is_ok(s)) return s;
            end_ += n;
            ++entries_;
        }
        return fcd::kOk;
    }

    // Stores one entry of the batch that began at (file_id, stamp), creating the log or starting it again for
    // this stamp when needed. A failure (a full disk) stores nothing that counts.
    fcd::Status append(const std::string& path, std::uint64_t file_id, std::int64_t stamp, std::uint64_t addr,
                       std::uint64_t end, const std::vector<std::uint8_t>& image) {
        if (!fd_.is_open()) {
            const fcd::Status s = fd_.open(path, O_RDWR | O_CREAT);
            if (!is_ok(s)) return s;
            fd_.map_for_writing();
            epoch_ok_ = false;
        }
        if (!epoch_ok_ || stamp_ != stamp) {
            std::uint8_t head[kHead] = {'Z', 'V', 'C', 'L'};
            base::store_le32(head + 4, kVersion);
            base::store_le64(head + 8, file_id);
            base::store_le64(head + 16, static_cast<std::uint64_t>(stamp));
            base::store_le32(head + 24, fnv1a(head, 24));
            // The zeros after the head's entries come first: the entries of an earlier stamp, which follow
            // otherwise, must not read as damage.
            const std::uint8_t zeros[8] = {};
            fcd::Status s = fd_.write_record(kHead, zeros, sizeof zeros);
            if (is_ok(s)) s = fd_.write_record(0, head, sizeof head);
            if (!is_ok(s)) return s;
            epoch_ok_ = true;
            stamp_ = stamp;
            end_ = kHead;
            entries_ = 0;
        }
        const std::size_t n = entry_size(image.size());
        entry_.assign(n, 0);
        base::store_le32(entry_.data() + 4, static_cast<std::uint32_t>(image.size()));
        base::store_le64(entry_.data() + 8, addr);
        base::store_le64(entry_.data() + 16, end);
        std::memcpy(entry_.data() + kEntryHead, image.data(), image.size());
        base::store_le32(entry_.data(), checksum(end_, entry_.data(), image.size()));
        const std::uint8_t zeros[8] = {};
        fcd::Status s = fd_.write_record(end_ + n, zeros, sizeof zeros);  // what follows the entry, first
        if (is_ok(s)) s = fd_.write_record(end_, entry_.data(), n);
        if (!is_ok(s)) {
            // A write cut short (a full disk, without room reserved) may have stored the entry's first bytes:
            // its first byte goes back to zero, so that the part stored reads as the log's end, not as damage.
            fd_.write_at(end_, zeros, 1);
            return s;
        }
        end_ += n;
        ++entries_;
        return fcd::kOk;
    }

    void close() {
        fd_.close();
        epoch_ok_ = false;
        end_ = 0;
        entries_ = 0;
    }

private:
    static constexpr std::uint32_t kVersion = 2;
    static std::size_t entry_size(std::size_t image_len) { return (kEntryHead + image_len + 7) / 8 * 8; }

    // Whether the entry at off (its n bytes at e) is whole: its length is the slot's and its checksum matches.
    bool whole_entry(std::uint64_t off, const std::uint8_t* e, std::size_t image_len) const {
        return base::load_le32(e + 4) == image_len && base::load_le32(e) == checksum(off, e, image_len);
    }
    // Whether a whole entry lies at off: after a first byte damaged to zero, the entries go on.
    bool next_is_entry(std::uint64_t off, std::size_t image_len) {
        const std::uint8_t* e = at(off, entry_size(image_len));
        return e && whole_entry(off, e, image_len);
    }

    std::uint32_t checksum(std::uint64_t off, const std::uint8_t* e, std::size_t image_len) const {
        std::uint8_t pre[16];
        base::store_le64(pre, static_cast<std::uint64_t>(stamp_));
        base::store_le64(pre + 8, off);
        return fnv1a(e + 4, kEntryHead - 4 + image_len, fnv1a(pre, sizeof pre));
    }

    // n bytes of the log at off, from the map or read into a buffer; nullptr past its end.
    const std::uint8_t* at(std::uint64_t off, std::size_t n) {
        if (off + n > fd_.size()) return nullptr;
        if (fd_.mapped()) return fd_.mapped() + off;
        buf_.resize(n);
        return fd_.read_direct(off, n, buf_.data()) ? buf_.data() : nullptr;
    }

    DataFd fd_;
    bool epoch_ok_ = false;  // the head on disk is this open's epoch (stamp_), and end_ follows its last entry
    std::int64_t stamp_ = 0;
    std::uint64_t end_ = 0;
    std::uint64_t entries_ = 0;
    std::vector<std::uint8_t> entry_, buf_;
};

}  // namespace zv::fileprogs::indexed
