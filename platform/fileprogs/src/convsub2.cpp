// CONVSUB2: converts a data file into a new one, batch by batch (docs/data-file-format.md, "The conversion
// program CONVSUB2").
//
// One Session per control block holds both open files, the record read ahead and the counts. The new file is
// written under a temporary name beside its own and renamed into place only after the last record, so a stop,
// an error or a crash never leaves a half-written file under the new name. Sessions are kept in one table under a
// mutex; the calls of one session are the caller's to serialise (the progress dialog makes one call per tick).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/byteorder.h"
#include "base/file_identity.h"
#include "base/handle_lease.h"
#include "base/handles.h"
#include "base/tempfile.h"
#include "fileprogs/fcd.h"
#include "fileprogs/fileprogs.h"
#include "fileprogs/layout.h"
#include "hexfloat.h"
#include "internal.h"
#include "layouts.h"

namespace zv::fileprogs {
namespace {

namespace L = zv::layout;

// Where the file control block's fields are (recordkit's fcb.h names them for the data-file classes).
constexpr std::size_t kFcbName = 0, kFcbNameSize = 260, kFcbCharSet = 276, kFcbFlpt = 277, kFcbFcd = 597;

enum Result : std::uint16_t {
    kDone = 0, kNoMemory = 1, kInputOpen = 2, kInputRead = 3, kNewOpen = 4, kNewWrite = 5, kCarriage = 6,
    kNotStarted = 7, kBadControl = 8,
};

// A buffer of its own lent to the handle table, released with the object.
class Registered {
public:
    explicit Registered(std::size_t n) : bytes_(n, 0), lease_(bytes_.data(), bytes_.size(), fcd::kBufferKind) {}
    base::Handle handle() const { return lease_.get(); }
    std::uint8_t* data() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<std::uint8_t> bytes_;  // before the lease: lent only while it exists
    base::HandleLease lease_;
};

// One file of the conversion, described by a private copy of its description.
struct Side {
    std::uint8_t fcd[fcd::kSize] = {};
    std::unique_ptr<Registered> name, record, keys;
    std::uint8_t charset = 0;
    bool open = false;

    fcd::Status call(fcd::Op op) {
        const fcd::OpCode code = fcd::code_of(op);
        FHREDIR(code.bytes, fcd);
        return fcd::Status{static_cast<char>(fcd[fcd::kStatus]), static_cast<char>(fcd[fcd::kStatus + 1])};
    }
    void close() {
        if (open) call(fcd::Op::Close);
        open = false;
    }
    bool set_name(const std::string& path) {
        if (path.size() >= kFcbNameSize) return false;
        name = std::make_unique<Registered>(kFcbNameSize);
        std::memset(name->data(), ' ', kFcbNameSize);
        std::memcpy(name->data(), path.data(), path.size());
        base::store_le32(fcd + fcd::kFileName, name->handle());
        base::store_be16(fcd + fcd::kNameLength, static_cast<std::uint16_t>(path.size()));
        return name->handle() != base::kNullHandle;
    }
    bool set_record(std::size_t n) {
        record = std::make_unique<Registered>(n == 0 ? 1 : n);
        base::store_le32(fcd + fcd::kRecordArea, record->handle());
        return record->handle() != base::kNullHandle;
    }
    std::uint16_t max_length() const { return base::load_be16(fcd + fcd::kMaxRecLen); }
    std::uint16_t min_length() const { return base::load_be16(fcd + fcd::kMinRecLen); }
};

struct Session {
    Side in, out;
    std::optional<base::TempFile> temp;
    std::string source, target;  // the input's name and the new file's
    std::vector<std::uint8_t> pending;  // the record read ahead
    std::vector<std::uint8_t> work;     // the record being converted (swapped with `pending`: both keep their room)
    std::vector<std::uint8_t> original;  // the record before its text fields were converted
    bool have_pending = false;
    std::uint32_t read = 0, written = 0;
    std::uint32_t incomplete = 0;  // input records read with status 04 (cut, or torn at the end)
    std::uint8_t print_class = 0, charset_code = 0, flpt = 0, report_kind = 0;
    std::vector<LoadedLayout> layouts;
    bool use_layouts = false;

    // The claim on the temporary files (claim_temp): closed once they are renamed into place or removed.
    int claim = -1;

    ~Session() {
        abandon();
        release_claim();
    }
    void release_claim() {
        if (claim >= 0) ::close(claim);
        claim = -1;
    }

    void remove_temp_index() {
        if (!temp) return;
        remove_index_files(index_name_of(temp->path()));
    }
    // Closes both files and removes the partial new file.
    void abandon() {
        in.close();
        out.close();
        remove_temp_index();
        temp.reset();
    }
};

std::mutex g_lock;
std::map<const std::uint8_t*, std::unique_ptr<Session>>& sessions() {
    static auto* table = new std::map<const std::uint8_t*, std::unique_ptr<Session>>;  // lives to the process end
    return *table;
}

void copy_status(std::uint8_t* fcb, const Side& side) {
    fcb[kFcbFcd + fcd::kStatus] = side.fcd[fcd::kStatus];
    fcb[kFcbFcd + fcd::kStatus + 1] = side.fcd[fcd::kStatus + 1];
}

void set_status(std::uint8_t* fcb, fcd::Status s) {
    fcb[kFcbFcd + fcd::kStatus] = static_cast<std::uint8_t>(s.first);
    fcb[kFcbFcd + fcd::kStatus + 1] = static_cast<std::uint8_t>(s.second);
}

std::optional<std::string> fcb_name(const std::uint8_t* fcb) {
    auto n = name_from_buffer(reinterpret_cast<const char*>(fcb + kFcbName), kFcbNameSize);
    if (!n || !valid_name(*n)) return std::nullopt;
    return n;
}

// A conversion's temporary files (the new data file ".zvcvXXXXXX.ext", and its index ".zvcvXXXXXX.idx" with the
// index's companions) are claimed by their conversion: a write lock of its own open file description on one
// byte far past any record of the data file, held from the file's creation until it is renamed into place or
// removed. A process killed in the middle of a conversion leaves them unclaimed; the next conversion into that
// folder removes them (sweep_abandoned).
constexpr char kTempPrefix[] = ".zvcv";
constexpr std::size_t kTempStem = sizeof kTempPrefix - 1 + 6;  // the prefix and mkstemps's six characters
constexpr off_t kClaimByte = (off_t{1} << 40) + 16;

bool claim_byte(int fd, short type, int cmd, struct flock* out = nullptr) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = kClaimByte;
    fl.l_len = 1;
    if (::fcntl(fd, cmd, &fl) != 0) return false;
    if (out) *out = fl;
    return true;
}

// Claims the temporary data file at `path`: the descriptor holding the claim, or -1.
int claim_temp(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 && !claim_byte(fd, F_WRLCK, F_OFD_SETLK)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Removes the temporary files in `folder` that no conversion claims: a killed conversion's. A group of files
// sharing a stem (".zvcvXXXXXX") goes whole, once none of its regular files is claimed.
void sweep_abandoned(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::map<std::string, std::vector<std::string>> groups;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.size() >= kTempStem && name.compare(0, sizeof kTempPrefix - 1, kTempPrefix) == 0)
            groups[name.substr(0, kTempStem)].push_back(folder + "/" + name);
    }
    ::closedir(dir);
    for (const auto& [stem, files] : groups) {
        bool claimed = false;
        for (const std::string& f : files) {
            struct stat st {};
            if (::lstat(f.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            struct flock fl {};
            if (fd < 0 || !claim_byte(fd, F_WRLCK, F_OFD_GETLK, &fl) || fl.l_type != F_UNLCK) claimed = true;
            if (fd >= 0) ::close(fd);
            if (claimed) break;
        }
        if (claimed) continue;
        for (const std::string& f : files) {
            struct stat st {};
            if (::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(f.c_str());
        }
    }
}

// The folder of a path ("." when it has none) and its extension with the dot ("" when none).
std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}
std::string extension_of(const std::string& path) {
    const NameParts p = split_name(path);
    return p.ext_len ? "." + path.substr(p.ext_pos, p.ext_len) : "";
}

// Carriage-control bytes of a mainframe report: (byte, blank lines before, form feed before).
struct Control {
    std::uint8_t ascii, ebcdic;
    int lines;
    bool page;
};
constexpr Control kAsa[] = {
    {' ', 0x40, 0, false}, {'0', 0xF0, 1, false}, {'-', 0x60, 2, false}, {'+', 0x4E, 0, false}, {'1', 0xF1, 0, true},
};
constexpr Control kMachine[] = {
    {0x01, 0x01, 0, false}, {0x09, 0x09, 0, false}, {0x11, 0x11, 1, false},
    {0x19, 0x19, 2, false}, {0x89, 0x89, 0, true},  {0x8B, 0x8B, 0, true},
};

const Control* control_of(std::uint8_t byte, int kind, bool ebcdic) {
    if (kind == 2) {
        for (const auto& c : kMachine)
            if (c.ascii == byte) return &c;
        return nullptr;
    }
    for (const auto& c : kAsa)
        if ((ebcdic ? c.ebcdic : c.ascii) == byte) return &c;
    return nullptr;
}

// The sign of a signed display field lives in its last byte's zone: 3 / 7 here (ASCII), C or F / D in EBCDIC.
void convert_sign_byte(std::uint8_t& b, std::uint8_t original, bool to_ascii) {
    const std::uint8_t digit = original & 0x0F, zone = original >> 4;
    if (digit > 9) return;
    if (to_ascii && (zone == 0xC || zone == 0xF || zone == 0xD)) b = static_cast<std::uint8_t>((zone == 0xD ? 0x70 : 0x30) | digit);
    if (!to_ascii && (zone == 0x3 || zone == 0x7)) b = static_cast<std::uint8_t>((zone == 0x7 ? 0xD0 : 0xC0) | digit);
}

bool binary_category(std::uint8_t c) {
    return c == L::kPacked || c == L::kBinary || c == L::kComp1 || c == L::kComp2;
}

// Converts one record's code set and floating-point fields in place.
void convert_record(Session& s, std::uint8_t* rec, std::size_t len) {
    const std::uint8_t code = s.charset_code;
    const bool whole_to_ascii = code == 5, whole_to_ebcdic = code == 6;
    if (whole_to_ascii) ebcdic_to_latin1(rec, len);
    if (whole_to_ebcdic) latin1_to_ebcdic(rec, len);
    if (!s.use_layouts) return;
    const Choice c = choose_layout(s.layouts, rec, len);
    if (c.result != 0) {  // no layout: the record is converted as text
        if (code == 1) ebcdic_to_latin1(rec, len);
        if (code == 2) latin1_to_ebcdic(rec, len);
        return;
    }
    const LoadedLayout& l = s.layouts[c.index];
    if (code == 1 || code == 2) {
        std::vector<std::uint8_t>& original = s.original;
        original.assign(rec, rec + len);
        if (code == 1) ebcdic_to_latin1(rec, len);
        else latin1_to_ebcdic(rec, len);
        for (const auto& f : l.fields) {
            if (f.group) continue;
            const std::size_t at = f.position - 1u;
            if (at >= len) continue;
            const std::size_t n = std::min<std::size_t>(f.length, len - at);
            if (binary_category(f.category)) std::memcpy(rec + at, original.data() + at, n);
            else if (f.category == L::kDisplay && f.is_signed && n == f.length)
                convert_sign_byte(rec[at + n - 1], original[at + n - 1], code == 1);
        }
    }
    if (s.flpt == 1 || s.flpt == 2) {
        for (const auto& f : l.fields) {
            if (f.group || (f.category != L::kComp1 && f.category != L::kComp2)) continue;
            if (f.position - 1u + f.length > len) continue;
            const int size = f.category == L::kComp1 ? 4 : 8;
            if (s.flpt == 1) hex_field_to_ieee(rec + f.position - 1, size);
            else ieee_field_to_hex(rec + f.position - 1, size);
        }
    }
}

// Reads the next input record into `pending`; false with the result when the read fails.
bool read_ahead(Session& s, std::uint8_t* in_fcb, std::uint16_t& result) {
    const fcd::Status st = s.in.call(fcd::Op::ReadNext);
    copy_status(in_fcb, s.in);
    if (st == fcd::kEndOfFile) {
        s.have_pending = false;
        return true;
    }
    if (!is_ok(st)) {
        result = kInputRead;
        return false;
    }
    if (st == fcd::kIncomplete) ++s.incomplete;
    const std::size_t n = std::min<std::size_t>(base::load_be16(s.in.fcd + fcd::kCurRecLen), s.in.record->size());
    s.pending.assign(s.in.record->data(), s.in.record->data() + n);
    s.have_pending = true;
    return true;
}

// Writes one record to the new file, fitted to its lengths. 22 is not an error: the record is left out.
bool write_one(Session& s, const std::uint8_t* rec, std::size_t len, std::uint8_t* new_fcb, bool& rejected) {
    const std::size_t max = s.out.max_length();
    const std::size_t min = base::load_be16(s.out.fcd + fcd::kMinRecLen);
    const bool variable = s.out.fcd[fcd::kRecordingMode] == 1;
    std::size_t n = std::min(len, max);
    const std::size_t want = variable ? std::max(n, std::min(min, max)) : max;
    std::uint8_t* area = s.out.record->data();
    if (n) std::memcpy(area, rec, n);
    std::memset(area + n, s.out.charset == 2 ? 0x40 : 0x20, want > n ? want - n : 0);
    n = std::max(n, want);
    base::store_be16(s.out.fcd + fcd::kCurRecLen, static_cast<std::uint16_t>(n));
    base::store_be32(s.out.fcd + fcd::kRelRecNum, 0);
    const fcd::Status st = s.out.call(fcd::Op::Write);
    copy_status(new_fcb, s.out);
    rejected = st == fcd::kDuplicateKey;
    return is_ok(st) || rejected;
}

// Converts and writes the record read ahead; false with the result when the conversion must end.
bool convert_pending(Session& s, std::uint8_t* new_fcb, std::uint16_t& result) {
    std::vector<std::uint8_t>& rec = s.work;
    rec.swap(s.pending);
    s.have_pending = false;
    ++s.read;
    const Control* control = nullptr;
    if (s.print_class == 0x10) {
        if (rec.empty() || !(control = control_of(rec[0], s.report_kind, s.in.charset == 2))) {
            result = kCarriage;
            return false;
        }
    }
    convert_record(s, rec.data(), rec.size());
    const std::uint8_t out_org = s.out.fcd[fcd::kOrganization];
    const bool to_text = out_org == 0 || out_org == 254;
    const bool to_report = out_org == 252 || out_org == 253;
    bool rejected = false;
    if (control && to_text) {
        for (int i = 0; i < control->lines; ++i)
            if (!write_one(s, nullptr, 0, new_fcb, rejected)) return result = kNewWrite, false;
        rec.erase(rec.begin());
        if (control->page) rec.insert(rec.begin(), 0x0C);
    } else if (s.print_class == 0x11 && to_report) {
        const bool page = !rec.empty() && rec[0] == 0x0C;
        if (page) rec.erase(rec.begin());
        const bool ebcdic = s.out.charset == 2;
        rec.insert(rec.begin(), page ? (ebcdic ? 0xF1 : '1') : (ebcdic ? 0x40 : ' '));
    }
    if (!write_one(s, rec.data(), rec.size(), new_fcb, rejected)) {
        result = kNewWrite;
        return false;
    }
    if (!rejected) ++s.written;
    return true;
}

// Whether putting the new file in place would replace one of the input's files: its data file or its index file
// under the new file's name or the new file's index name. The callers check this before converting; it is checked
// here too, at the start and again before the renames, so that no caller can make a conversion overwrite its own
// input.
bool keeps_index(const std::uint8_t* d) {
    return fcd::keeps_index_file(d[fcd::kOrganization], d[fcd::kFormat]);
}

bool overwrites_input(const Session& s) {
    std::vector<std::string> inputs{s.source}, outputs{s.target};
    if (keeps_index(s.in.fcd)) inputs.push_back(index_name_of(s.source));
    if (keeps_index(s.out.fcd)) outputs.push_back(index_name_of(s.target));
    for (const std::string& out : outputs)
        for (const std::string& in : inputs)
            if (base::same_file(out, in)) return true;
    return false;
}

// Opens both files; the session is left ready for the first batch, or the result says why not.
std::uint16_t start(Session& s, const std::uint8_t* control, std::uint8_t* in_fcb, std::uint8_t* new_fcb) {
    s.print_class = control[L::kCtPrintClass];
    s.charset_code = control[L::kCtCharSet];
    s.flpt = control[L::kCtFlpt];
    s.report_kind = control[L::kCtReportKind];
    const std::uint16_t heap = base::load_le16(control + L::kCtHeapId);
    const std::uint8_t c = s.charset_code;
    if ((c != 0 && c != 1 && c != 2 && c != 5 && c != 6 && c != 9) || s.flpt > 2 ||
        (s.print_class != 0 && s.print_class != 0x10 && s.print_class != 0x11) ||
        (s.print_class == 0x10 && s.report_kind != 1 && s.report_kind != 2))
        return kBadControl;
    if (c == 1 || c == 2 || s.flpt != 0) {
        if (heap == 0) return kBadControl;
        auto layouts = read_image(heap);
        if (!layouts) return kBadControl;
        s.layouts = std::move(*layouts);
        s.use_layouts = true;
    } else if (heap != 0) {
        if (auto layouts = read_image(heap)) s.layouts = std::move(*layouts);
    }

    // The input, read in the order of its prime key.
    std::memcpy(s.in.fcd, in_fcb + kFcbFcd, fcd::kSize);
    s.in.fcd[fcd::kOpenMode] = fcd::kOpenModeClosed;
    base::store_le32(s.in.fcd + fcd::kFileHandle, 0);
    base::store_le32(s.in.fcd + fcd::kKeyDefBlock, 0);
    base::store_be16(s.in.fcd + fcd::kKeyOfRef, 0);
    s.in.fcd[fcd::kOptions25] = 0x20;
    s.in.fcd[fcd::kFlags93] = 0;
    s.in.charset = in_fcb[kFcbCharSet];
    const auto in_name = fcb_name(in_fcb);
    if (!in_name || !s.in.set_name(*in_name)) {
        set_status(in_fcb, fcd::kBadName);
        return kInputOpen;
    }
    s.source = *in_name;
    if (!s.in.set_record(fcd::kMaxRecordLength)) return kNoMemory;
    const fcd::Status is = s.in.call(fcd::Op::OpenInput);
    copy_status(in_fcb, s.in);
    if (!is_ok(is)) return kInputOpen;
    s.in.open = true;

    // The new file, under a temporary name beside it.
    std::memcpy(s.out.fcd, new_fcb + kFcbFcd, fcd::kSize);
    s.out.fcd[fcd::kOpenMode] = fcd::kOpenModeClosed;
    base::store_le32(s.out.fcd + fcd::kFileHandle, 0);
    s.out.fcd[fcd::kOptions25] = fcd::kCreateFlag;
    s.out.fcd[fcd::kFlags93] = 0;
    s.out.fcd[fcd::kNewCharset] = new_fcb[kFcbCharSet];
    s.out.fcd[fcd::kNewFlpt] = new_fcb[kFcbFlpt];
    s.out.charset = new_fcb[kFcbCharSet];
    const auto target = fcb_name(new_fcb);
    if (!target) {
        set_status(new_fcb, fcd::kBadName);
        return kNewOpen;
    }
    s.target = *target;
    if (overwrites_input(s)) {
        set_status(new_fcb, fcd::kExists);
        return kNewOpen;
    }
    std::error_code ec;
    sweep_abandoned(folder_of(s.target));
    s.temp = base::TempFile::create(ec, kTempPrefix, extension_of(s.target), folder_of(s.target));
    if (!s.temp) {
        set_status(new_fcb, status_from_errno(ec.value()));
        return kNewOpen;
    }
    s.temp->close();
    s.claim = claim_temp(s.temp->path());
    if (s.claim < 0) {
        set_status(new_fcb, status_from_errno(errno));
        return kNewOpen;
    }
    if (!s.out.set_name(s.temp->path())) {
        set_status(new_fcb, fcd::kBadName);
        return kNewOpen;
    }
    // The key definitions the caller's handle names are copied: the session does not depend on its buffer.
    const base::Handle kh = base::load_le32(new_fcb + kFcbFcd + fcd::kKeyDefBlock);
    base::store_le32(s.out.fcd + fcd::kKeyDefBlock, 0);
    if (kh != base::kNullHandle) {
        auto* head = static_cast<const std::uint8_t*>(base::HandleTable::process().resolve_sized(kh, 2, fcd::kBufferKind));
        const std::size_t len = head ? base::load_be16(head) : 0;
        auto* whole = head ? static_cast<const std::uint8_t*>(base::HandleTable::process().resolve_sized(kh, len, fcd::kBufferKind)) : nullptr;
        if (!whole) {
            set_status(new_fcb, fcd::kBadReference);
            return kNewOpen;
        }
        s.out.keys = std::make_unique<Registered>(len);
        std::memcpy(s.out.keys->data(), whole, len);
        base::store_le32(s.out.fcd + fcd::kKeyDefBlock, s.out.keys->handle());
    }
    if (!s.out.set_record(s.out.max_length())) return kNoMemory;
    const fcd::Status os = s.out.call(fcd::Op::OpenOutput);
    copy_status(new_fcb, s.out);
    if (!is_ok(os)) return kNewOpen;
    s.out.open = true;
    if (!s.out.set_record(s.out.max_length())) return kNoMemory;  // the header may have set the length
    std::uint16_t result = kDone;
    if (!read_ahead(s, in_fcb, result)) return result;
    return kDone;
}

// The permissions a file created in the usual way would get: the process's umask applied to 0666. The umask is
// read from /proc (reading it with umask() would change it for a moment under other threads).
mode_t fresh_file_mode() {
    mode_t mask = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[128];
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, "Umask:", 6) == 0) mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
        std::fclose(f);
    }
    return 0666 & ~mask;
}

// Closes both files and puts the new one in place, with the permissions of a file it replaces, or of a new one.
std::uint16_t finish(Session& s, std::uint8_t* new_fcb) {
    s.in.close();
    const fcd::Status cs = s.out.call(fcd::Op::Close);
    s.out.open = false;
    copy_status(new_fcb, s.out);
    if (!is_ok(cs)) return kNewWrite;
    struct stat old {};
    const mode_t mode = ::stat(s.target.c_str(), &old) == 0 ? (old.st_mode & 07777) : fresh_file_mode();
    ::chmod(s.temp->path().c_str(), mode);  // the temporary file was made private; the new file is not
    if (overwrites_input(s)) {  // the input is never replaced, not even by a file linked in meanwhile
        set_status(new_fcb, fcd::kExists);
        return kNewWrite;
    }
    const std::string temp_index = index_name_of(s.temp->path());
    struct stat st {};
    if (::stat(temp_index.c_str(), &st) == 0 && ::rename(temp_index.c_str(), index_name_of(s.target).c_str()) != 0) {
        set_status(new_fcb, status_from_errno(errno));
        return kNewWrite;
    }
    if (::rename(s.temp->path().c_str(), s.target.c_str()) != 0) {
        set_status(new_fcb, status_from_errno(errno));
        return kNewWrite;
    }
    s.temp->keep();
    s.temp.reset();
    s.release_claim();
    return kDone;
}

}  // namespace
}  // namespace zv::fileprogs

FILEPROGS_C_API int CONVSUB2(std::uint8_t* control, std::uint8_t* input_fcb, std::uint8_t* new_fcb) {
    using namespace zv::fileprogs;
    namespace L = zv::layout;
    namespace fcd = zv::fcd;
    if (!control) return -1;
    auto answer = [&](std::uint16_t result, Session* s) {
        zv::base::store_le16(control + L::kCtResult, result);
        zv::base::store_le32(control + L::kCtBatch, s && result == kDone && s->have_pending ? 1 : 0);
        if (s) {
            zv::base::store_le32(control + L::kCtRead, s->read);
            zv::base::store_le32(control + L::kCtWritten, s->written);
            if (input_fcb) zv::base::store_be32(input_fcb + kFcbFcd + fcd::kIncompleteCount, s->incomplete);
        }
        return static_cast<int>(result);
    };
    std::lock_guard guard(g_lock);
    auto& table = sessions();
    const auto found = table.find(control);
    const std::uint8_t function = control[L::kCtFunction];
    if (function == 2) {
        if (found != table.end()) table.erase(found);  // the session's destructor abandons the new file
        return answer(kDone, nullptr);
    }
    if (function != 0 && function != 1) return answer(kBadControl, nullptr);
    if (!input_fcb || !new_fcb) return answer(kBadControl, nullptr);
    if (function == 0) {
        if (found != table.end()) table.erase(found);
        std::unique_ptr<Session> s;
        try {
            s = std::make_unique<Session>();
        } catch (const std::bad_alloc&) {
            return answer(kNoMemory, nullptr);
        }
        std::uint16_t result = kNoMemory;
        try {
            result = start(*s, control, input_fcb, new_fcb);
        } catch (const std::bad_alloc&) {
        }
        if (result != kDone) return answer(result, s.get());  // s goes: both files closed, the new one removed
        if (!s->have_pending) {
            // An empty input: the (empty) new file is complete at once.
            try {
                result = finish(*s, new_fcb);
            } catch (const std::bad_alloc&) {
                result = kNoMemory;
            }
            return answer(result, s.get());
        }
        Session* raw = s.get();
        table[control] = std::move(s);
        return answer(kDone, raw);
    }
    if (found == table.end()) return answer(kNotStarted, nullptr);
    Session& s = *found->second;
    const std::uint32_t batch = std::max<std::uint32_t>(1, zv::base::load_le32(control + L::kCtBatch));
    std::uint16_t result = kDone;
    try {
        for (std::uint32_t i = 0; i < batch && s.have_pending && result == kDone; ++i) {
            if (!convert_pending(s, new_fcb, result)) break;
            if (!read_ahead(s, input_fcb, result)) break;
        }
        if (result == kDone && !s.have_pending) result = finish(s, new_fcb);
    } catch (const std::bad_alloc&) {
        result = kNoMemory;
    }
    const int r = answer(result, &s);
    if (result != kDone || !s.have_pending) table.erase(found);
    return r;
}
