// CFilename: names through the run-time's FS_ routines.
#include "recordkit/cfilename.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/byteorder.h"
#include "langrt/langrt.h"
#include "runtime.h"

namespace zv::recordkit {

namespace {
// Fixed width of the blank-padded external names handed to the run-time routines. A name needs at
// least one spare byte: 259 characters fit and 260 are refused, by MakeExternalFileName and by the
// size checks in Split and Join.
constexpr int kExternalSize = 260;
// Length of the parameter block for the split and join routines; start_block writes this value
// into the block's own first two bytes.
constexpr int kBlockSize = 24;

// Every Split and Join call starts from this block: all zero bytes, its length as a big-endian
// 16-bit value at offset 0, and byte 2 set. Offsets and lengths are filled in after this.
void start_block(std::uint8_t* block) {
    std::memset(block, 0, kBlockSize);
    base::store_be16(block, kBlockSize);
    block[2] = 0x02;
}
}  // namespace

// The whole buffer is blanked before any check, so on failure it is still all spaces when size is
// positive. No terminator is written: the result is blank-padded. An embedded NUL is refused
// because MakeInternalFileName stops at the first NUL, so the name would come back cut short.
bool MakeExternalFileName(const std::string& internal, char* buffer, int size) {
    if (size <= 0) return false;
    std::memset(buffer, ' ', static_cast<std::size_t>(size));
    if (internal.size() >= static_cast<std::size_t>(size) || internal.find('\0') != std::string::npos) return false;
    std::memcpy(buffer, internal.data(), internal.size());
    return true;
}

// Reverses MakeExternalFileName: it stops at the first NUL or at size, then drops trailing blanks.
// For example, "ab  " with size 4 gives "ab", so any trailing spaces of the original name are
// lost.
std::string MakeInternalFileName(const char* buffer, int size) {
    int n = 0;
    while (n < size && buffer[n] != '\0') ++n;
    while (n > 0 && buffer[n - 1] == ' ') --n;
    return std::string(buffer, static_cast<std::size_t>(n));
}

// Every constructor binds the run-time routines, so any instance can call them; a pointer stays
// null when its routine cannot be bound.
CFilename::CFilename() { SetUpFunctionPtrs(); }
CFilename::CFilename(const std::string& name) : name_(name) { SetUpFunctionPtrs(); }
CFilename::CFilename(const char* name) : name_(name ? name : "") { SetUpFunctionPtrs(); }
// The defaulted copy takes the bound routine pointers along with the name, so a copy works without
// binding again.
CFilename::CFilename(const CFilename& other) = default;
CFilename& CFilename::operator=(const CFilename& other) = default;
// A null name becomes empty; the routine pointers bound at construction are kept.
CFilename& CFilename::operator=(const char* name) {
    name_ = name ? name : "";
    return *this;
}
CFilename& CFilename::operator=(const std::string& name) {
    name_ = name;
    return *this;
}

// Each method tests its pointer before calling, and fails or returns kNotAvailable when the
// routine is missing. Only the existence check is bound with an explicit list of libraries.
void CFilename::SetUpFunctionPtrs() {
    check_exist_ = BindRoutine("FS_CHECK_FILE_EXIST", {"UTILS.LBR", "RECORDKIT.LBR"});
    split_ = BindRoutine("FS_SPLIT_FILENAME");
    join_ = BindRoutine("FS_JOIN_FILENAME");
    rename_ = BindRoutine("FS_RENAME_FILE");
    resname_ = BindRoutine("FS_RESNAME");
}

// On success the length starts as the name's size and is then trimmed of trailing blanks, so "a b
// " reports 3. On failure it is 0.
bool CFilename::GetExternal(char* buffer, int size, int& length) const {
    const bool ok = MakeExternalFileName(name_, buffer, size);
    length = ok ? static_cast<int>(name_.size()) : 0;
    while (length > 0 && buffer[length - 1] == ' ') --length;
    return ok;
}

// The block carries the name's length at offset 18. The routine answers with 1-based
// position/length pairs: path at 4/6, base at 8/10 and extension at 12/14, all big-endian.
int CFilename::Split(std::string& path, std::string& base, std::string& extension) const {
    if (!split_) return kNotAvailable;
    if (name_.size() >= static_cast<std::size_t>(kExternalSize)) return ('9' << 8) | 4;
    std::uint8_t block[kBlockSize];
    start_block(block);
    base::store_be16(block + 18, static_cast<std::uint16_t>(name_.size()));
    const int rc = reinterpret_cast<SplitFn>(split_)(block, name_.c_str());
    if (rc != 0) return rc;
    // A zero position or length, or a pair that runs past the name, gives an empty part. For
    // example, position 4 and length 1 on "/a/b.txt" give substr(3, 1), which is "b".
    auto part = [&](std::size_t pos_off, std::size_t len_off) {
        const std::size_t pos = base::load_be16(block + pos_off), len = base::load_be16(block + len_off);
        if (len == 0 || pos == 0 || pos - 1 + len > name_.size()) return std::string();
        return name_.substr(pos - 1, len);
    };
    path = part(4, 6);
    base = part(8, 10);
    extension = part(12, 14);
    return 0;
}

// Each part is passed with position 1 and its own length, and offset 20 tells the routine the
// result's capacity. The blank-padded result becomes the new name only when the routine returns 0;
// otherwise name_ is left as it was.
int CFilename::Join(const std::string& path, const std::string& base, const std::string& extension) {
    if (!join_) return kNotAvailable;
    for (const std::string* s : {&path, &base, &extension})
        if (s->size() >= static_cast<std::size_t>(kExternalSize)) return ('9' << 8) | 4;
    std::uint8_t block[kBlockSize];
    start_block(block);
    base::store_be16(block + 4, 1);
    base::store_be16(block + 6, static_cast<std::uint16_t>(path.size()));
    base::store_be16(block + 8, 1);
    base::store_be16(block + 10, static_cast<std::uint16_t>(base.size()));
    base::store_be16(block + 12, 1);
    base::store_be16(block + 14, static_cast<std::uint16_t>(extension.size()));
    base::store_be16(block + 20, kExternalSize);
    char result[kExternalSize];
    const int rc = reinterpret_cast<JoinFn>(join_)(block, result, path.c_str(), base.c_str(), extension.c_str());
    if (rc == 0) name_ = MakeInternalFileName(result, kExternalSize);
    return rc;
}

// Both an empty path and a failed split give an empty string, so callers cannot tell the two
// apart.
std::string CFilename::GetPath() const {
    std::string p, b, e;
    return Split(p, b, e) == 0 ? p : std::string();
}

std::string CFilename::GetExtension() const {
    std::string p, b, e;
    return Split(p, b, e) == 0 ? e : std::string();
}

// Keeps the split path and base and replaces only the extension. If Split fails, Join is never
// called; if Join fails, the name is unchanged.
bool CFilename::SetExtension(const std::string& extension) {
    std::string p, b, e;
    return Split(p, b, e) == 0 && Join(p, b, extension) == 0;
}

// The copy keeps the bound routines. Its name is cleared first, so a missing routine, a name that
// is too long or a nonzero result all give an empty name.
CFilename CFilename::GetIdxName() const {
    CFilename out(*this);
    out.name_.clear();
    char ext[kExternalSize], idx[kExternalSize];
    if (!resname_ || !MakeExternalFileName(name_, ext, kExternalSize)) return out;
    if (reinterpret_cast<ResnameFn>(resname_)(ext, idx) == 0) out.name_ = MakeInternalFileName(idx, kExternalSize);
    return out;
}

// Existence is a zero return from the check routine; the details it fills are not used here.
bool CFilename::Exists() const {
    char ext[kExternalSize];
    std::uint8_t details[16];
    return check_exist_ && MakeExternalFileName(name_, ext, kExternalSize) &&
           reinterpret_cast<CheckExistFn>(check_exist_)(ext, details) == 0;
}

bool CFilename::GetFileSize(std::int64_t& size) const {
    char ext[kExternalSize];
    std::uint8_t details[16];
    if (!check_exist_ || !MakeExternalFileName(name_, ext, kExternalSize) ||
        reinterpret_cast<CheckExistFn>(check_exist_)(ext, details) != 0)
        return false;
    // The size is read from the first 8 bytes of the details, big-endian.
    size = static_cast<std::int64_t>(base::load_be64(details));
    return true;
}

bool CFilename::GetCreationTime(CTime& time) const {
    char ext[kExternalSize];
    std::uint8_t details[16];
    if (!check_exist_ || !MakeExternalFileName(name_, ext, kExternalSize) ||
        reinterpret_cast<CheckExistFn>(check_exist_)(ext, details) != 0)
        return false;
    // Year is big-endian at offset 10, month at 9, day at 8, and hour, minute and second at 12, 13
    // and 14, in the order the CTime constructor takes them.
    time = CTime(base::load_be16(details + 10), details[9], details[8], details[12], details[13], details[14]);
    return true;
}

CFStatus CFilename::Rename(const CFilename& newName) const {
    CFStatus status;
    char a[kExternalSize], b[kExternalSize];
    if (!rename_) return CFStatus(kNotAvailable);
    if (!MakeExternalFileName(name_, a, kExternalSize) || !MakeExternalFileName(newName.name_, b, kExternalSize))
        return CFStatus(('9' << 8) | 4);
    const int rc = reinterpret_cast<TwoNamesFn>(rename_)(a, b);
    if (rc == 0) status.SetOK();
    else status = rc;
    return status;
}

// Tries Tmp0, Tmp1 and so on, in the same directory and with the same extension. The winning file
// is left on disk, empty and closed. name_ changes only on success. Any error other than EEXIST
// stops the search, as does reaching 100000 tries.
bool CFilename::MakeTmpFilename() {
    std::string path, base, ext;
    if (Split(path, base, ext) != 0) return false;
    // Each candidate is created exclusively, so the name is ours even in a shared folder.
    for (int n = 0; n < 100000; ++n) {
        // Work is done on a copy so that a failed Join never changes this object's name.
        CFilename candidate(*this);
        if (candidate.Join(path, "Tmp" + std::to_string(n), ext) != 0) return false;
        // The internal name goes straight to open, not the blank-padded external form.
        const int fd = ::open(candidate.name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            name_ = candidate.name_;
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

void CFilename::SetToTempPath() {
    // TMPDIR is used unless it is unset or empty; otherwise Temp is used. If neither is set the
    // name becomes empty. No trailing separator is added here.
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = std::getenv("Temp");
    name_ = tmp ? tmp : "";
}

void CFilename::SetToCurrentPath() {
    // The run-time's drive (none on this platform) and directory; names produced here end in "/".
    char drive = 0;
    PC_READ_DRIVE(&drive);
    char dir[kExternalSize];
    const std::int32_t size = kExternalSize;
    name_ = drive ? std::string(1, drive) + ":/" : std::string();
    if (CBL_READ_DIR(dir, &size) == 0) name_ = drive ? name_ + MakeInternalFileName(dir, kExternalSize)
                                                     : MakeInternalFileName(dir, kExternalSize);
    else name_ += ".";
    // For example, dir "/home/u" with no drive gives "/home/u/", and a failed directory read gives
    // "./".
    if (name_.empty() || (name_.back() != '/' && name_.back() != '\\')) name_ += '/';
}

std::string CFilename::CompressNameToFit(int client_width, int char_width) const {
    if (char_width <= 0) char_width = 1;
    auto fits = [&](const std::string& s) {
        // One extra character width is kept as a margin: with char_width 7, a 9-character name
        // needs 70 and fits in client_width 70.
        return static_cast<long>(s.size()) * char_width + char_width <= client_width;
    };
    if (fits(name_) || name_.empty()) return name_;
    // Characters that fit (the measured width of the name divided evenly over its characters).
    const long n_fit = client_width / char_width;
    std::string path, base, ext;
    CFilename joined(*this);
    // A non-empty path is replaced by "...". If the split or join fails, the full name is used
    // unchanged.
    if (Split(path, base, ext) != 0 || joined.Join(path.empty() ? std::string() : "...", base, ext) != 0)
        joined.name_ = name_;
    const std::string s = joined.name_;
    if (fits(s)) {
        long k = n_fit - static_cast<long>(s.size());
        // k is the number of spare characters, or 4 when there are none. Example: client 140 and
        // width 7 give n_fit 20, so text fits at 19 characters or fewer. With s "...b.txt" (8
        // characters), k starts at 12: 20 characters do not fit, while 11 + 8 = 19 do.
        if (k <= 0) k = 4;
        // The first k characters of the whole name before S, k lowered until it fits; the last text tried
        // otherwise.
        std::string tried = s;
        for (; k > 0; --k) {
            tried = name_.substr(0, static_cast<std::size_t>(std::min<long>(k, static_cast<long>(name_.size())))) + s;
            if (fits(tried)) return tried;
        }
        return tried;
    }
    // When even the shortened form does not fit, s is cut from its end and "..." appended,
    // shrinking until it fits. The last resort is "..." alone.
    for (long n = std::min<long>(n_fit, static_cast<long>(s.size()) - 1); n > 0; --n) {
        std::string tried = s.substr(0, static_cast<std::size_t>(n)) + "...";
        if (fits(tried)) return tried;
    }
    return "...";
}

}  // namespace zv::recordkit
