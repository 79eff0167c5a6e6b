// Decoding of trace and data files (see decode.h and docs/wirelog.md for the layouts).
#include "wlkdump/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "wirelog/record_format.h"

namespace zv::wlkdump {
namespace {

using namespace zv::wirelog::fmt;

// The file header is 32 bytes long; the first record's 4-byte length follows at byte 32.
constexpr std::size_t kFileHeader = 32;

// Stops at the first NUL byte or after `max` bytes. Quote, backslash and any byte outside
// printable ASCII are written as `\xNN`, so that quoted text stays on one line and can be read
// back without ambiguity; `a"b` becomes `a\x22b`.
std::string printable(const uint8_t* p, std::size_t max) {
    std::string out;
    for (std::size_t i = 0; i < max && p[i] != 0; ++i) {
        unsigned char c = p[i];
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        }
    }
    return out;
}

// The attribute lets the compiler check the arguments against the format string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Output longer than the 511 characters that fit in the buffer is cut short by `vsnprintf`.
std::string format(const char* fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The time word is printed as UTC in ISO form, or as "?" when `gmtime_r` cannot convert it.
// `front` only chooses between the labels "front verb" and "net code" for the code word.
std::string decode_header(std::span<const uint8_t> r, bool front) {
    const uint8_t* p = r.data();
    const std::time_t when = get32(p + kTime);
    std::tm tm{};
    char time_text[32] = "?";
    if (gmtime_r(&when, &tm) != nullptr) std::strftime(time_text, sizeof time_text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return format("#%u %s %u dir %u pid %u tid %u transport %u flags 0x%04x %s", get32(p + kSequence),
                  front ? "front verb" : "net code", get16(p + kCode), p[kDirection], get32(p + kProcessId),
                  get32(p + kThreadId), p[kTransport], get16(p + kFlags), time_text);
}

// Fields are named only when the verb has a layout, the field bytes fit in the record, and their
// count equals the layout's total. Otherwise only the count of bytes is printed, and nothing is
// printed when the count is 0. Text fields take `kTextSlot` bytes each and print at most one byte
// less; number fields take 4 bytes.
std::string decode_front(std::span<const uint8_t> r) {
    const uint8_t* p = r.data();
    std::string out = decode_header(r, true);
    out += format(" values %u,%u keys %u,%u,%u", p[kValue1], p[kValue2], get32(p + kKey1), get32(p + kKey2),
                  get32(p + kKey3));
    const FrontLayout* layout = front_layout(get16(p + kCode));
    const std::size_t length = get16(p + kFieldsLength);
    if (layout == nullptr || kHeaderSize + length > r.size() || length != front_fields_length(*layout)) {
        if (length != 0) out += format(" fields: %zu undecoded bytes", length);
        return out;
    }
    out += " fields:";
    std::size_t at = kHeaderSize;
    for (const FrontField& f : layout->fields) {
        // `WNone` marks the end of the layout's fields.
        if (f.word == WNone) break;
        if (f.text) {
            out += format(" W%u=\"%s\"", static_cast<unsigned>(f.word), printable(p + at, kTextSlot - 1).c_str());
            at += kTextSlot;
        } else {
            out += format(" W%u=%u", static_cast<unsigned>(f.word), get32(p + at));
            at += 4;
        }
    }
    return out;
}

// The call block starts right after the header. The items follow at `kItemsOffset`, each one a
// name of `kItemName` bytes and then a value of `f.size` bytes, printed in the way its form says.
std::string decode_net(std::span<const uint8_t> r) {
    const uint8_t* p = r.data();
    std::string out = decode_header(r, false);
    if (r.size() < kItemsOffset) return out + " (cut short)";
    const uint8_t* b = p + kHeaderSize;
    out += format(" value32 %u rev \"%s\" text1 \"%s\" text2 \"%s\" value16 %u", get32(p + kValue32),
                  printable(b + kBlockRevision, 6).c_str(), printable(b + kBlockText1, kBlockTextMax).c_str(),
                  printable(b + kBlockText2, kBlockTextMax).c_str(), get16(b + kBlockValue16));
    const std::size_t items = get32(b + kBlockItemsLength);
    const NetLayout* layout = net_layout(get16(b + kBlockCode));
    // A record with no items ends without an "items:" part.
    if (items == 0) return out;
    // A layout that is unknown or of another total length, or items that run past the record,
    // leave the items as a count of bytes.
    if (layout == nullptr || net_items_length(*layout) != items || kItemsOffset + items > r.size())
        return out + format(" items: %zu undecoded bytes", items);
    out += " items:";
    const uint8_t* at = p + kItemsOffset;
    for (const ItemForm& f : *layout) {
        out += " " + printable(at, kItemName - 1) + "=";
        const uint8_t* v = at + kItemName;
        switch (f.form) {
            case Form::Byte:
                out += format("%u", v[0]);
                break;
            case Form::Half:
                out += format("%u", get16(v));
                break;
            case Form::Word:
            case Form::Low16:
                out += format("%u", get32(v));
                break;
            case Form::Text:
                out += "\"" + printable(v, f.size) + "\"";
                break;
        }
        at += kItemName + f.size;
    }
    return out;
}

}  // namespace

WlkFile read_wlk_file(const std::string& path) {
    // Read with the system's calls: a folder, an unreadable file or a read error is a message with its cause,
    // never an exception.
    WlkFile f;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        f.error = std::string("cannot open: ") + std::strerror(errno);
        return f;
    }
    struct stat st {};
    // When `fstat` fails, `st` stays zeroed, so the message is "not a regular file".
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        f.error = S_ISDIR(st.st_mode) ? "a folder, not a trace or data file" : "not a regular file";
        ::close(fd);
        return f;
    }
    std::vector<uint8_t> bytes;
    uint8_t block[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, block, sizeof block);
        // A read that a signal interrupted is simply tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            f.error = std::string("cannot read: ") + std::strerror(errno);
            ::close(fd);
            return f;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), block, block + n);
    }
    ::close(fd);
    return parse_wlk_bytes(bytes);
}

// A file must start with "WLKFH" padded to 8 bytes with NULs, then version 1 at byte 8. Kind,
// header length and largest record size follow at bytes 10, 12 and 14. Each record is a 4-byte
// length followed by that many bytes. The length must lie between the header length and the
// largest record size, and must fit in what is left. Reading stops at the first record that breaks
// this rule, and the records before it are kept.
WlkFile parse_wlk_bytes(std::span<const uint8_t> bytes) {
    WlkFile f;
    if (bytes.size() < kFileHeader || std::memcmp(bytes.data(), "WLKFH\0\0\0", 8) != 0 || get16(&bytes[8]) != 1) {
        f.error = "not a trace or data file";
        return f;
    }
    f.kind = get16(&bytes[10]);
    f.header_length = get16(&bytes[12]);
    f.max_record = get16(&bytes[14]);
    std::size_t at = kFileHeader;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4) {
            f.error = format("cut short at byte %zu", at);
            break;
        }
        const uint32_t n = get32(&bytes[at]);
        // `bytes.size() - at` is known to be at least 4 here, so subtracting 4 cannot wrap.
        if (n > f.max_record || n < f.header_length || bytes.size() - at - 4 < n) {
            f.error = format("damaged record at byte %zu", at);
            break;
        }
        f.records.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 4 + n));
        at += 4 + n;
    }
    return f;
}

// A record is decoded as network only when every one of the checks below holds; any other record
// is decoded as front.
std::string decode_trace_record(std::span<const uint8_t> record) {
    if (record.size() < kHeaderSize) return format("(record of %zu bytes, shorter than a header)", record.size());
    // Network records carry their call block, whose code repeats the header's; front records have header
    // word 44 as their field length and no block.
    const bool net = record.size() >= kItemsOffset && get16(record.data() + kFieldsLength) == 0 &&
                     get16(record.data() + kHeaderSize + kBlockCode) == get16(record.data() + kCode) &&
                     record[kValue1] == 0 && record[kValue2] == 0 &&
                     kItemsOffset + get32(record.data() + kHeaderSize + kBlockItemsLength) == record.size();
    return net ? decode_net(record) : decode_front(record);
}

// `stored` counts the bytes kept after the data header. The full length given is printed as well.
// At most 40 stored bytes are shown, with "..." inside the quote when more were stored.
std::string decode_data_record(std::span<const uint8_t> record) {
    if (record.size() < kDataHeaderSize) return format("(record of %zu bytes, shorter than a header)", record.size());
    const uint8_t* p = record.data();
    const std::size_t stored = record.size() - kDataHeaderSize;
    std::string out = format("data for #%u: %u bytes given, %zu stored", get32(p + kDataSequence),
                             get32(p + kDataFullLength), stored);
    out += " \"" + printable(p + kDataHeaderSize, std::min<std::size_t>(stored, 40));
    out += stored > 40 ? "...\"" : "\"";
    return out;
}

}  // namespace zv::wlkdump
