// DFSTRCNV and WHATSTR: the run-time programs behind record-layout files. DFSTRCNV reads a record-layout text
// (docs/record-layout.md), checks all of it and only then writes the loaded image into the caller's virtual file;
// WHATSTR chooses the layout of one record from that image.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/byteorder.h"
#include "base/handles.h"
#include "fileprogs/fcd.h"
#include "fileprogs/fileprogs.h"
#include "fileprogs/layout.h"
#include "internal.h"
#include "layouts.h"

namespace zv::fileprogs {
namespace {

namespace L = zv::layout;

// Writes the status as its two characters, first then second, into the block's status field.
void put_status(std::uint8_t* block, fcd::Status s) {
    block[L::kLbStatus] = static_cast<std::uint8_t>(s.first);
    block[L::kLbStatus + 1] = static_cast<std::uint8_t>(s.second);
}

// Blank-fills the whole message field, then copies in at most kLbMessageSize bytes of `text`: a
// longer text is cut off, and an empty one leaves only blanks.
void put_message(std::uint8_t* block, const std::string& text) {
    std::memset(block + L::kLbMessage, ' ', L::kLbMessageSize);
    std::memcpy(block + L::kLbMessage, text.data(), std::min(text.size(), L::kLbMessageSize));
}

// Reads a whole text file of at most kMaxLayoutText bytes.
fcd::Status read_text(const std::string& path, std::string& text) {
    // Only a regular file of at most kMaxLayoutText bytes is read; any other kind gives
    // kFileNotFound.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return status_from_errno(errno);
    struct stat st {};
    fcd::Status s = fcd::kOk;
    if (::fstat(fd, &st) != 0) s = status_from_errno(errno);
    else if (!S_ISREG(st.st_mode)) s = fcd::kFileNotFound;
    else if (static_cast<std::uint64_t>(st.st_size) > kMaxLayoutText) s = fcd::kBadLayoutFile;
    else {
        // Sized from fstat, the loop reads until that many bytes arrived; a read that returns 0
        // first (the file got shorter) gives kCorrupt.
        text.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < text.size()) {
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) { s = n < 0 ? status_from_errno(errno) : fcd::kCorrupt; break; }
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    // The descriptor is closed on every path once the open succeeded.
    return s;
}

}  // namespace
}  // namespace zv::fileprogs

FILEPROGS_C_API int DFSTRCNV(std::uint8_t* block) {
    using namespace zv::fileprogs;
    namespace L = zv::layout;
    namespace fcd = zv::fcd;
    // With no block there is nowhere to put a status, so only -1 comes back.
    if (!block) return -1;
    // Blanks the message field up front so that no earlier call's text is left in it.
    put_message(block, "");
    fcd::Status s = fcd::kOk;
    std::string path, text, why;
    std::vector<LayoutDef> layouts;
    std::vector<std::uint8_t> image;
    const std::uint16_t heap = zv::base::load_le16(block + L::kLbHeapId);
    using WriteFn = int (*)(std::uint32_t, std::uint32_t, std::uint32_t, const void*);
    // nullptr when no run-time is loaded; the write step then fails with kBadReference, after the
    // text has been compiled and built.
    auto write = reinterpret_cast<WriteFn>(runtime_symbol("CBL_WRITE_VFILE"));
    // Function '3' is the only one handled; anything else is kBadOperation.
    if (block[L::kLbFunction] != '3') {
        s = fcd::kBadOperation;
    } else if (auto name = name_from_buffer(reinterpret_cast<const char*>(block + L::kLbName), L::kLbNameSize);
               !name || !valid_name(*name)) {
        s = fcd::kBadName;
    } else {
        path = *name;
        s = read_text(path, text);
        if (is_ok(s) && !compile_layouts(text, layouts, why)) s = fcd::kBadLayoutFile;
        if (is_ok(s) && !build_image(layouts, image)) s = fcd::kBadLayoutFile;
        // The image goes into the virtual file whole or not at all: it is built completely first.
        if (is_ok(s) && (!write || heap == 0 || write(heap, 0, static_cast<std::uint32_t>(image.size()), image.data()) != 0))
            s = fcd::kBadReference;
    }
    // read_text refuses an oversized file without giving a reason, so a kBadLayoutFile with an
    // empty `why` gets this text.
    if (s == fcd::kBadLayoutFile && why.empty()) why = "the file is larger than 1 MiB";
    put_message(block, why);
    put_status(block, s);
    // 0 for success, else the status's numeric value, which the status field also carries.
    return fcd::status_value(s) == fcd::status_value(fcd::kOk) ? 0 : fcd::status_value(s);
}

FILEPROGS_C_API int WHATSTR(std::uint8_t* block) {
    using namespace zv::fileprogs;
    namespace L = zv::layout;
    namespace fcd = zv::fcd;
    if (!block) return -1;
    // Stores the result in the block and returns the same value, so the caller's return and the
    // block always agree.
    auto answer = [&](std::uint16_t result) {
        zv::base::store_le16(block + L::kSbResult, result);
        return static_cast<int>(result);
    };
    const std::uint16_t heap = zv::base::load_le16(block + L::kSbHeapId);
    const std::uint16_t length = zv::base::load_le16(block + L::kSbLength);
    // A length of 0 is resolved as 1 byte, so even an empty record must name a real buffer; a
    // handle that does not resolve gives result 8.
    const auto* record = static_cast<const std::uint8_t*>(zv::base::HandleTable::process().resolve_sized(
        zv::base::load_le32(block + L::kSbRecord), length == 0 ? 1 : length, fcd::kBufferKind));
    if (!record) return answer(8);
    // A heap whose image cannot be read also gives 8.
    const auto layouts = read_image(heap);
    if (!layouts) return answer(8);
    const Choice c = choose_layout(*layouts, record, length);
    // Result 0 records the chosen heap and layout position, and 3 records the position of the
    // layout that failed; any other result writes only the result.
    if (c.result == 0) {
        zv::base::store_le16(block + L::kSbChosenHeap, heap);
        zv::base::store_le32(block + L::kSbChosenPos, (*layouts)[c.index].position);
    } else if (c.result == 3) {
        zv::base::store_le32(block + L::kSbFailedPos, (*layouts)[c.index].position);
    }
    return answer(static_cast<std::uint16_t>(c.result));
}
