// FHREDIR, the callable file handler, and DFSREADFILEINFO, the header reader.
//
// FHREDIR takes a two-byte operation code and a file control description (fcd.h). Opens build an OpenFile of
// the file's organisation and register it under a number kept in the description; every later operation finds
// it again through that number. Descriptions of files with a header take their shape from the header (the
// header wins over the description); files without one (line sequential, fixed sequential, fixed relative) take
// it from the description. The registry is guarded by one mutex; each open file by its own, so calls on
// different files may run on different threads.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "fileprogs/fileprogs.h"
#include "internal.h"
#include "openfile.h"

namespace zv::fileprogs {
namespace {

// One per open file. The file's operations run under `lock` unless the file locks itself. Entries
// are shared so that a thread's cached pointer in dispatch stays valid after close has removed the
// entry from the registry.
struct Entry {
    std::mutex lock;
    std::unique_ptr<OpenFile> file;
    std::atomic<bool> closed{false};  // set under lock: the entry has left the registry
};

// Maps the numbers kept in descriptions to open files. A number is never 0, because 0 in the
// description means no file is open, and is never one still in use.
class Registry {
public:
    std::uint32_t add(std::unique_ptr<OpenFile> file) {
        auto e = std::make_shared<Entry>();
        e->file = std::move(file);
        std::lock_guard g(lock_);
        // Steps until a number is free. After next_ wraps from 0xFFFFFFFF to 0, the 0 is skipped
        // and 1 is taken if no open file holds it; numbers still held by open files are stepped
        // over too.
        do {
            ++next_;
        } while (next_ == 0 || files_.count(next_));
        files_[next_] = std::move(e);
        return next_;
    }
    std::shared_ptr<Entry> find(std::uint32_t id) {
        std::lock_guard g(lock_);
        auto it = files_.find(id);
        return it == files_.end() ? nullptr : it->second;
    }
    // Removes the entry so no later find returns it. Threads already holding the shared pointer
    // still reach the entry, which is why do_close also marks it closed under its lock.
    std::shared_ptr<Entry> take(std::uint32_t id) {
        std::lock_guard g(lock_);
        auto it = files_.find(id);
        if (it == files_.end()) return nullptr;
        auto e = std::move(it->second);
        files_.erase(it);
        return e;
    }

private:
    std::mutex lock_;
    std::map<std::uint32_t, std::shared_ptr<Entry>> files_;
    std::uint32_t next_ = 0;
};

Registry& registry() {
    static Registry* r = new Registry;  // never destroyed: files may be closed from exit procedures
    return *r;
}

// tm_year counts from 1900 and tm_mon from 0, so both are shifted to give the calendar year and a
// month from 1 to 12.
DateTime local_time_of(time_t t) {
    struct tm tm{};
    localtime_r(&t, &tm);
    DateTime d;
    d.year = static_cast<std::uint16_t>(tm.tm_year + 1900);
    d.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    d.day = static_cast<std::uint8_t>(tm.tm_mday);
    d.hour = static_cast<std::uint8_t>(tm.tm_hour);
    d.minute = static_cast<std::uint8_t>(tm.tm_min);
    d.second = static_cast<std::uint8_t>(tm.tm_sec);
    return d;
}

DateTime now_local() { return local_time_of(::time(nullptr)); }

// The file's name from the description's name buffer.
fcd::Status name_of(Call& c, std::string& name) {
    // The length must leave room within the name buffer. The buffer is resolved at exactly this
    // length, so trailing blanks are trimmed within it.
    const std::size_t len = c.be16(fcd::kNameLength);
    if (len == 0 || len >= static_cast<std::size_t>(kNameBufferSize)) return fcd::kBadName;
    const auto* buf = static_cast<const char*>(base::HandleTable::process().resolve_sized(
        c.host32(fcd::kFileName), len, fcd::kBufferKind));
    if (!buf) return fcd::kBadReference;
    auto n = name_from_buffer(buf, len);
    if (!n || !valid_name(*n)) return fcd::kBadName;
    name = std::move(*n);
    return fcd::kOk;
}

// The key definition block the description names, decoded; kOk with no keys when it names none.
fcd::Status keys_of_description(Call& c, std::uint16_t max_len, std::vector<std::uint8_t>& block,
                                std::vector<KeyDefinition>& keys) {
    // A null handle means the description names no key block, which is not an error: the result is
    // kOk with `keys` left empty.
    const base::Handle h = c.host32(fcd::kKeyDefBlock);
    if (h == base::kNullHandle) return fcd::kOk;
    // Only two bytes are resolved first, to read the block's length from its start, big-endian.
    // Then the whole block is resolved at that length and copied into `block` before it is parsed.
    auto* head = static_cast<const std::uint8_t*>(base::HandleTable::process().resolve_sized(h, 2, fcd::kBufferKind));
    if (!head) return fcd::kBadReference;
    const std::size_t len = base::load_be16(head);
    auto* whole = static_cast<const std::uint8_t*>(base::HandleTable::process().resolve_sized(h, len, fcd::kBufferKind));
    if (!whole) return fcd::kBadReference;
    block.assign(whole, whole + len);
    if (!parse_key_block(block, max_len, keys, nullptr)) return fcd::kCorrupt;
    return fcd::kOk;
}

// Keys are compared in order, position by position. Only the duplicates and sparse flags, the
// sparse character (when sparse) and each component's offset and length must agree; other flag
// bits may differ.
bool same_keys(const std::vector<KeyDefinition>& a, const std::vector<KeyDefinition>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k) {
        const std::uint8_t mask = KeyDefinition::kDuplicates | KeyDefinition::kSparse;
        if ((a[k].flags & mask) != (b[k].flags & mask) || a[k].components.size() != b[k].components.size()) return false;
        if (a[k].is_sparse() && a[k].sparse_char != b[k].sparse_char) return false;
        for (std::size_t i = 0; i < a[k].components.size(); ++i)
            if (a[k].components[i].offset != b[k].components[i].offset ||
                a[k].components[i].length != b[k].components[i].length)
                return false;
    }
    return true;
}

// Reads the file's first bytes and its header.
HeaderResult read_header(const std::string& path, FileHeader& h, fcd::Status& io) {
    // Reads at most kHeaderSize + kMaxKeyBlock bytes, fewer for a short file, and an empty file
    // gives an empty buffer. A failed open or read returns NoHeader with `io` set, so a caller
    // must check `io` before taking NoHeader as "file has no header".
    DataFd fd;
    io = fd.open(path, O_RDONLY);
    if (!is_ok(io)) return HeaderResult::NoHeader;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(fd.size(), kHeaderSize + kMaxKeyBlock));
    std::vector<std::uint8_t> bytes(want);
    if (want && !fd.read_at(0, want, bytes.data())) {
        io = fcd::kDiskFull;
        return HeaderResult::NoHeader;
    }
    return parse_header(bytes, h, nullptr);
}

fcd::Status do_open(Call& c, std::uint8_t mode) {
    const std::uint32_t existing = c.host32(fcd::kFileHandle);
    // A nonzero number that the registry no longer knows is treated as stale: the open goes ahead
    // and overwrites it.
    if (existing != 0 && registry().find(existing)) return fcd::kAlreadyOpen;
    std::string path;
    fcd::Status s = name_of(c, path);
    if (!is_ok(s)) return s;
    const bool create = (c.byte(fcd::kOptions25) & fcd::kCreateFlag) != 0;
    // A created file or an output open gets its shape from the description alone; the file's
    // existing header is not read.
    const bool fresh = create || mode == 1;

    FileShape shape;
    shape.open_mode = mode;
    std::uint8_t org = c.byte(fcd::kOrganization);
    std::uint8_t recording = c.byte(fcd::kRecordingMode);
    // Codes 0 and 254 become line sequential with recording mode 1; 252 and 253 become sequential
    // with mode 0; 1, 2 and 3 are kept. Any other code, or a recording mode above 1, is a
    // mismatch.
    switch (org) {
        case 0: case 254: org = fcd::kOrgLineSequential; recording = 1; break;
        case 1: break;
        case 252: case 253: org = fcd::kOrgSequential; recording = 0; break;
        case 2: case 3: break;
        default: return fcd::kMismatch;
    }
    if (recording > 1) return fcd::kMismatch;
    FileHeader header;
    header.organization = org;
    header.recording_mode = recording;
    header.format = c.byte(fcd::kFormat);
    header.compression = c.byte(fcd::kCompression);
    header.min_length = c.be16(fcd::kMinRecLen);
    header.max_length = c.be16(fcd::kMaxRecLen);
    header.charset = c.byte(fcd::kNewCharset);
    header.flpt = c.byte(fcd::kNewFlpt);

    std::vector<std::uint8_t> fcd_block;
    std::vector<KeyDefinition> fcd_keys;
    if (!fresh) {
        FileHeader on_disk;
        fcd::Status io;
        switch (read_header(path, on_disk, io)) {
            // The header on disk replaces every value taken from the description.
            case HeaderResult::Ok:
                header = on_disk;
                break;
            case HeaderResult::Malformed:
                return fcd::kCorrupt;
            case HeaderResult::NoHeader:
                if (!is_ok(io)) return io;
                // Without a header, the description may not claim an organisation that needs one:
                // indexed, or mode 1 for any organisation but line sequential. This is the same
                // rule has_header applies below.
                if (org == fcd::kOrgIndexed || (org != fcd::kOrgLineSequential && recording == 1)) return fcd::kMismatch;
                break;
        }
    }
    // Min above max is rejected only for mode 1; fixed-length shapes take min as max further down.
    if (header.max_length == 0 || header.max_length > fcd::kMaxRecordLength ||
        (header.recording_mode == 1 && header.min_length > header.max_length))
        return fcd::kMismatch;
    if (header.organization == fcd::kOrgIndexed) {
        if (header.format == 5 || header.format == 6 || header.format == 8) return fcd::kMismatch;
        s = keys_of_description(c, header.max_length, fcd_block, fcd_keys);
        if (!is_ok(s)) return s;
        // A new indexed file needs keys from the description. An existing one uses the keys in its
        // header, and description keys are only checked against them when given.
        if (fresh) {
            if (fcd_keys.empty()) return fcd::kMismatch;
            header.key_block = fcd_block;
            shape.keys = std::move(fcd_keys);
        } else {
            std::vector<KeyDefinition> file_keys;
            if (!parse_key_block(header.key_block, header.max_length, file_keys, nullptr)) return fcd::kCorrupt;
            if (!fcd_keys.empty() && !same_keys(fcd_keys, file_keys)) return fcd::kMismatch;
            shape.keys = std::move(file_keys);
        }
    }
    const bool has_header = header.organization == fcd::kOrgIndexed ||
                            (header.organization != fcd::kOrgLineSequential && header.recording_mode == 1);
    if (has_header) {
        if (fresh) header.created = now_local();
        if (fresh && header.organization == fcd::kOrgIndexed) {
            std::uint64_t id = 0;
            // Repeats until the id is nonzero. A short or failed getrandom falls back to the time
            // XORed with the process id shifted into the high 32 bits.
            while (id == 0)
                if (::getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = static_cast<std::uint64_t>(::time(nullptr)) ^ static_cast<std::uint64_t>(::getpid()) << 32;
            header.file_id = id;
        }
        shape.file_id = header.file_id;
        // The header is built even for an existing file, because its size gives data_start. Its
        // bytes are then dropped so the file's own header is not rewritten.
        shape.header = build_header(header);
        shape.data_start = shape.header.size();
        if (!fresh) shape.header.clear();  // an existing file keeps the header it has
    }
    shape.organization = header.organization;
    shape.recording_mode = header.recording_mode;
    // Fixed-length records have one length, so min takes max's value.
    shape.min_length = header.recording_mode == 1 ? header.min_length : header.max_length;
    shape.max_length = header.max_length;

    std::unique_ptr<OpenFile> file;
    switch (header.organization) {
        case fcd::kOrgLineSequential: file = make_line_sequential(path, std::move(shape)); break;
        case fcd::kOrgSequential: file = make_sequential(path, std::move(shape)); break;
        case fcd::kOrgRelative: file = make_relative(path, std::move(shape)); break;
        default: file = make_indexed(path, std::move(shape)); break;
    }
    // A failed open still calls close to release what open took. Nothing is registered, and the
    // description's fields stay as they were.
    s = file->open(create);
    if (!is_ok(s)) {
        file->close();
        return s;
    }
    // The description now shows the file as it is.
    if (c.byte(fcd::kOrganization) < 250 || has_header) c.set_byte(fcd::kOrganization, header.organization);
    c.set_byte(fcd::kRecordingMode, header.recording_mode);
    c.set_byte(fcd::kFormat, header.format);
    c.set_byte(fcd::kCompression, header.compression);
    c.set_be16(fcd::kMinRecLen, header.min_length);
    c.set_be16(fcd::kMaxRecLen, header.max_length);
    // The file is registered only after its open succeeded, so a failed open never leaves a number
    // behind.
    c.set_host32(fcd::kFileHandle, registry().add(std::move(file)));
    c.set_byte(fcd::kOpenMode, mode);
    return fcd::kOk;
}

// take runs first so no new look-up finds the entry. closed is then set under the entry's lock, so
// a dispatch already holding the entry sees it once it gets the lock. The number and mode are
// cleared even when close fails; the close status is returned.
fcd::Status do_close(Call& c) {
    auto e = registry().take(c.host32(fcd::kFileHandle));
    if (!e) return fcd::kNotOpen;
    std::lock_guard g(e->lock);
    e->closed = true;
    fcd::Status s = e->file->close();
    c.set_host32(fcd::kFileHandle, 0);
    c.set_byte(fcd::kOpenMode, fcd::kOpenModeClosed);
    return s;
}

// Whether index files go too depends on the description's organisation and format, not on the
// file's header. The data file is unlinked first; failures to unlink the index files are not
// reported.
fcd::Status do_delete_file(Call& c) {
    std::string path;
    fcd::Status s = name_of(c, path);
    if (!is_ok(s)) return s;
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return status_from_errno(errno);
    if (!S_ISREG(st.st_mode)) return fcd::kAccessDenied;
    const std::uint8_t format = c.byte(fcd::kFormat);
    const bool indexed = fcd::keeps_index_file(c.byte(fcd::kOrganization), format);
    if (::unlink(path.c_str()) != 0) return status_from_errno(errno);
    if (indexed) {
        remove_index_files(index_name_of(path));
    }
    return fcd::kOk;
}

fcd::Status dispatch(Call& c, fcd::Op op) {
    switch (op) {
        case fcd::Op::OpenInput: return do_open(c, 0);
        case fcd::Op::OpenOutput: return do_open(c, 1);
        case fcd::Op::OpenIO: return do_open(c, 2);
        case fcd::Op::OpenExtend: return do_open(c, 3);
        case fcd::Op::Close: return do_close(c);
        case fcd::Op::DeleteFile: return do_delete_file(c);
        default: break;
    }
    // The entry of the handle this thread used last is found again without the registry's lock (a program's
    // calls on one file in a row); an entry closed since then sends the look-up to the registry.
    // A file that runs each operation under a lock of its own (locks_itself) is called without the entry's lock:
    // an operation that comes after its close answers "file not open" from the file itself.
    thread_local std::uint32_t last_id = 0;
    thread_local std::shared_ptr<Entry> last;
    const std::uint32_t id = c.host32(fcd::kFileHandle);
    std::unique_lock<std::mutex> g;
    // The first pass may use this thread's cached entry. If that entry turns out closed, one more
    // pass looks the number up again; finding a closed entry on that pass means it was closed in
    // between.
    for (int looked_up = 0;; ++looked_up) {
        if (looked_up > 0 || id != last_id || !last) {
            last = registry().find(id);
            last_id = id;
            if (!last) return fcd::kNotOpen;
        }
        const bool own_lock = last->file->locks_itself();
        if (!own_lock) g = std::unique_lock(last->lock);
        // The acquire load matters for files that lock themselves, which get here without the
        // entry's lock.
        if (!last->closed.load(std::memory_order_acquire)) break;
        if (g.owns_lock()) g.unlock();
        if (looked_up > 0) return fcd::kNotOpen;  // closed between the look-up and the lock
    }
    OpenFile& f = *last->file;
    // A released file answers "file not open" without running the operation.
    if (f.released()) return fcd::kNotOpen;
    switch (op) {
        case fcd::Op::ReadNext: return f.read_next(c);
        case fcd::Op::ReadPrevious: return f.read_previous(c);
        case fcd::Op::ReadRandom: return f.read_random(c);
        case fcd::Op::ReadAtAddress: return f.read_at(c);
        case fcd::Op::StartEqual:
        case fcd::Op::StartGreater:
        case fcd::Op::StartNotLess:
        case fcd::Op::StartLess:
        case fcd::Op::StartNotGreater: return f.start(c, op);
        // Only this operation is refused here with "not open for read" when the file is not
        // readable.
        case fcd::Op::StartAtPercentage: return f.readable() ? f.start_at_percent(c) : fcd::kNotOpenForRead;
        case fcd::Op::GetPercentage: return f.get_percent(c);
        case fcd::Op::Write: return f.write(c);
        case fcd::Op::Rewrite: return f.rewrite(c);
        case fcd::Op::Delete: return f.erase(c);
        default: return fcd::kBadOperation;
    }
}

// The key definition block handed out by the header reader: one per thread, valid until its next call.
struct ThreadKeyBlock {
    std::vector<std::uint8_t> bytes;
    base::Handle handle = base::kNullHandle;
    ~ThreadKeyBlock() { release(); }
    void release() {
        if (handle != base::kNullHandle) base::release_handle(handle);
        handle = base::kNullHandle;
    }
    base::Handle publish(const std::vector<std::uint8_t>& block) {
        release();
        bytes = block;
        handle = base::register_handle(bytes.data(), bytes.size(), fcd::kBufferKind);
        return handle;
    }
};

// The time fields sit at offsets 268 to 275 of the block, with the year stored little-endian; byte
// 275 is always zeroed.
void put_time(std::uint8_t* fcb, const DateTime& d) {
    fcb[268] = d.day;
    fcb[269] = d.month;
    base::store_le16(fcb + 270, d.year);
    fcb[272] = d.hour;
    fcb[273] = d.minute;
    fcb[274] = d.second;
    fcb[275] = 0;
}

}  // namespace
}  // namespace zv::fileprogs

using namespace zv::fileprogs;
namespace fcd = zv::fcd;

// The operation code is the two bytes read big-endian. A null code gives a bad-operation status.
// The status is always written into the description, and the return is 0 only for a "00" status.
FILEPROGS_C_API int FHREDIR(const std::uint8_t* code, std::uint8_t* fcd_bytes) {
    if (!fcd_bytes) return fcd::status_value(fcd::kBadReference);
    Call c(fcd_bytes);
    fcd::Status s = fcd::kBadOperation;
    if (code) {
        try {
            s = dispatch(c, static_cast<fcd::Op>((code[0] << 8) | code[1]));
        } catch (...) {
            s = fcd::kDiskFull;  // out of memory or a library failure: reported, never thrown through
        }
    }
    set_status(fcd_bytes, s);
    return s.first == '0' && s.second == '0' ? 0 : fcd::status_value(s);
}

// The block holds the blank-filled name from offset 0, the size as little-endian 64 bits at 260,
// times from 268, and the description from 597.
FILEPROGS_C_API int DFSREADFILEINFO(const char* name, std::uint8_t* fcb) {
    if (!fcb) return fcd::status_value(fcd::kBadReference);
    std::uint8_t* d = fcb + 597;
    Call c(d);
    auto finish = [&](fcd::Status s) {
        set_status(d, s);
        return s.first == '0' && s.second == '0' ? 0 : fcd::status_value(s);
    };
    try {
        const auto path = name_from_buffer(name, kNameBufferSize);
        if (!path || !valid_name(*path)) return finish(fcd::kBadName);
        struct stat st{};
        if (::stat(path->c_str(), &st) != 0) return finish(status_from_errno(errno));
        if (!S_ISREG(st.st_mode)) return finish(fcd::kFileNotFound);
        put_name(reinterpret_cast<char*>(fcb), kNameBufferSize, *path);
        c.set_be16(fcd::kNameLength, static_cast<std::uint16_t>(path->size()));
        zv::base::store_le64(fcb + 260, static_cast<std::uint64_t>(st.st_size));
        FileHeader h;
        fcd::Status io;
        switch (read_header(*path, h, io)) {
            // A malformed or missing header still reports the size and, as time, the file's last
            // modification. A missing header also sets the organisation to unknown.
            case HeaderResult::Malformed:
                put_time(fcb, local_time_of(st.st_mtime));
                return finish(fcd::kCorrupt);
            case HeaderResult::NoHeader:
                if (!is_ok(io)) return finish(io);
                put_time(fcb, local_time_of(st.st_mtime));
                c.set_byte(fcd::kOrganization, fcd::kOrgUnknown);
                return finish(fcd::kNoHeader);
            case HeaderResult::Ok:
                break;
        }
        put_time(fcb, h.created);
        // A zero charset in the header leaves the caller's byte at 276 as it was.
        if (h.charset) fcb[276] = h.charset;
        fcb[277] = h.flpt;
        c.set_byte(fcd::kOrganization, h.organization);
        c.set_byte(fcd::kRecordingMode, h.recording_mode);
        c.set_byte(fcd::kFormat, h.format);
        c.set_byte(fcd::kCompression, h.compression);
        c.set_be16(fcd::kMinRecLen, h.min_length);
        c.set_be16(fcd::kMaxRecLen, h.max_length);
        thread_local ThreadKeyBlock key_block;
        // The handle handed out stays valid only until this thread's next call, which republishes
        // the block.
        c.set_host32(fcd::kKeyDefBlock, h.key_block.empty() ? zv::base::kNullHandle : key_block.publish(h.key_block));
        return finish(fcd::kOk);
    } catch (...) {
        return finish(fcd::kDiskFull);
    }
}
