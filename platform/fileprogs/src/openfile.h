// An open data file as the file handler sees it: one object per successful open, found again through the
// handle the handler leaves in the description (fcd.h, kFileHandle).
//
// Each organisation is a subclass; the handler (handler.cpp) opens and closes them and passes every other
// operation through. An operation gets a Call, which gives checked access to the description's fields and to
// the caller's record area, and answers a status. Operations an organisation does not have answer 9/160.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/handles.h"
#include "fileprogs/fcd.h"
#include "fileprogs/header.h"
#include "io.h"

namespace zv::fileprogs {

// The description of one call, with typed access to its fields.
class Call {
public:
    explicit Call(std::uint8_t* fcd) : fcd_(fcd) {}

    std::uint8_t byte(std::size_t off) const { return fcd_[off]; }
    void set_byte(std::size_t off, std::uint8_t v) { fcd_[off] = v; }
    std::uint16_t be16(std::size_t off) const { return base::load_be16(fcd_ + off); }
    void set_be16(std::size_t off, std::uint16_t v) { base::store_be16(fcd_ + off, v); }
    std::uint32_t be32(std::size_t off) const { return base::load_be32(fcd_ + off); }
    void set_be32(std::size_t off, std::uint32_t v) { base::store_be32(fcd_ + off, v); }
    std::uint32_t host32(std::size_t off) const { return base::load_le32(fcd_ + off); }
    void set_host32(std::size_t off, std::uint32_t v) { base::store_le32(fcd_ + off, v); }

    std::uint32_t record_address() const { return host32(fcd::kRecordAddress); }
    void set_record_address(std::uint64_t a) { set_host32(fcd::kRecordAddress, static_cast<std::uint32_t>(a)); }
    std::uint16_t cur_len() const { return be16(fcd::kCurRecLen); }
    void set_cur_len(std::size_t n) { set_be16(fcd::kCurRecLen, static_cast<std::uint16_t>(n)); }
    std::uint32_t rel_rec_num() const { return be32(fcd::kRelRecNum); }
    void set_rel_rec_num(std::uint64_t n) { set_be32(fcd::kRelRecNum, static_cast<std::uint32_t>(n)); }
    std::uint16_t key_of_ref() const { return be16(fcd::kKeyOfRef); }
    bool by_address() const { return (fcd_[fcd::kFlags93] & fcd::kByAddressFlag) != 0; }

    // The caller's record area, at least `n` bytes long; nullptr when the handle is stale or too small.
    std::uint8_t* record_area(std::size_t n) const {
        return static_cast<std::uint8_t*>(base::HandleTable::process().resolve_sized(
            base::load_le32(fcd_ + fcd::kRecordArea), n == 0 ? 1 : n, fcd::kBufferKind));
    }

    std::uint8_t* raw() { return fcd_; }

private:
    std::uint8_t* fcd_;
};

// What an open file knows about itself.
struct FileShape {
    std::uint8_t organization = 0;  // 0..3 (the physical organisation)
    std::uint8_t recording_mode = 0;
    std::uint16_t min_length = 0;
    std::uint16_t max_length = 0;
    std::uint64_t data_start = 0;
    std::uint8_t open_mode = 0;  // 0 input, 1 output, 2 i-o, 3 extend
    std::vector<KeyDefinition> keys;
    std::uint64_t file_id = 0;         // an indexed file's identity, which its index records (0: none)
    std::vector<std::uint8_t> header;  // written at the start of a new file (empty: no header)
};

// Bytes of a data file that its opens lock (fcntl, per open file description), far past any record.
inline constexpr std::uint64_t kWriterLockByte = std::uint64_t{1} << 40;  // a sequential file's one writer
inline constexpr std::uint64_t kPresenceByte = kWriterLockByte + 1;      // held shared by every open (Sharing::Shared)
inline constexpr std::uint64_t kUpdateByte = kWriterLockByte + 2;        // a relative file's writers, one operation at a time

// How the opens of one file share it.
enum class Sharing {
    // Sequential files: one open at a time may write (9/065 for another); readers take no lock.
    OneWriter,
    // Relative and indexed files: any number of opens read and write at once, but an open that makes the file
    // new (output, or create) needs it to itself: it answers 9/065 while another open has the file, and another
    // open answers 9/065 while it empties the file. A file emptied under a reader's map would end the reader with
    // SIGBUS, and a writer's acknowledged records would silently go.
    Shared,
};

class OpenFile {
public:
    OpenFile(std::string path, FileShape shape) : path_(std::move(path)), shape_(std::move(shape)) {}
    virtual ~OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    // Called once after construction: opens the data file (and index) and positions for the open mode. With
    // `create` (and for output opens) the file is made new: emptied, with its header written.
    virtual fcd::Status open(bool create) = 0;
    virtual fcd::Status close() { fd_.close(); return fcd::kOk; }

    virtual fcd::Status read_next(Call& c) = 0;
    virtual fcd::Status read_previous(Call& c) = 0;
    virtual fcd::Status read_at(Call& c) = 0;
    virtual fcd::Status read_random(Call&) { return fcd::kBadOperation; }
    virtual fcd::Status start(Call&, fcd::Op) { return fcd::kBadOperation; }
    virtual fcd::Status write(Call& c) = 0;
    virtual fcd::Status rewrite(Call&) { return fcd::kBadOperation; }
    virtual fcd::Status erase(Call&) { return fcd::kBadOperation; }
    virtual fcd::Status get_percent(Call& c);
    virtual fcd::Status start_at_percent(Call& c);

    // Whether the open is no longer usable: a forked child let go of an open it inherited (its operations
    // answer "file not open").
    virtual bool released() const { return false; }
    // Whether every operation of the open takes a lock of the open's own and answers "file not open" once the
    // open has closed, so that the handler calls it without a lock of its own.
    virtual bool locks_itself() const { return false; }

    const FileShape& shape() const { return shape_; }
    bool readable() const { return shape_.open_mode == 0 || shape_.open_mode == 2; }
    bool can_update() const { return shape_.open_mode == 2; }

protected:
    // Opens the data file for the mode; a new file is emptied and gets the header, once the locks of `sharing`
    // allow it (else 9/065).
    fcd::Status open_data(bool create, Sharing sharing);
    // An open that emptied a Sharing::Shared file lets other opens in once it is done (its lock becomes shared).
    void share_file() { fd_.lock_byte(kPresenceByte, false, false); }
    // Bytes of data after the header.
    std::uint64_t data_bytes() const { return fd_.size() > shape_.data_start ? fd_.size() - shape_.data_start : 0; }
    // Positions the next read at the first record at or after byte `target`, else at the last record; false
    // when the file has no record.
    virtual bool position_near(std::uint64_t target, Call& c) = 0;

    std::string path_;
    FileShape shape_;
    DataFd fd_;
};

std::unique_ptr<OpenFile> make_line_sequential(std::string path, FileShape shape);
std::unique_ptr<OpenFile> make_sequential(std::string path, FileShape shape);
std::unique_ptr<OpenFile> make_relative(std::string path, FileShape shape);
std::unique_ptr<OpenFile> make_indexed(std::string path, FileShape shape);

}  // namespace zv::fileprogs
