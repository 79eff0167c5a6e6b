// CMVSCatalog: one catalog entry, through the host's catalog and name services.
#include "recordkit/cmvscatalog.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "base/byteorder.h"
#include "hostcatalog.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {
using namespace workbench::catalog_record;

// The whole field is blanked before copying, so shorter text is blank-padded and longer text is
// cut to width.
void put_padded(std::vector<std::uint8_t>& rec, std::size_t at, std::size_t width, const std::string& s) {
    std::memset(rec.data() + at, ' ', width);
    std::memcpy(rec.data() + at, s.data(), std::min(width, s.size()));
}

// Trailing blanks are dropped; an all-blank field gives an empty string.
std::string get_trimmed(const std::vector<std::uint8_t>& rec, std::size_t at, std::size_t width) {
    std::string s(reinterpret_cast<const char*>(rec.data() + at), width);
    const std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

// Fallback text for a code the host cannot translate, loaded from the module's resources.
std::string unknown() { return std::string(base::ResourceString(recordkit_resources(), IDS_DSCODE_UNKNOWN)); }
}  // namespace

// host_ may be null when the host offers no catalog. Every public method checks it, and
// entry_.size is set only when a host exists.
CMVSCatalog::CMVSCatalog() : host_(HostCatalog::FromHost(workbench::AfxGetIdeApp())) {
    if (!host_) return;
    catalogValue_ = host_->AttachValue();
    entry_.size = CatalogEntry::kSize;
}

// Only asks whether an entry exists: no entry buffer is passed, and byPCFilename picks the lookup
// mode.
bool CMVSCatalog::IsCataloged(const std::string& name, bool byPCFilename) {
    return host_ && host_->Lookup(byPCFilename ? 3 : 2, name, nullptr);
}

// The entry's size is copied from entry_ before the lookup. Members change only when the lookup
// succeeds, and the layout name is then refreshed from the host.
bool CMVSCatalog::ReadCatalogEntry(const std::string& name, bool byPCFilename) {
    if (!host_) return false;
    CatalogEntry entry;
    entry.size = entry_.size;
    if (!host_->Lookup(byPCFilename ? 1 : 0, name, &entry)) return false;
    entry_ = entry;
    // The looked-up name goes to its own field, the entry's text to the other one.
    if (byPCFilename) {
        pcFilename_ = name;
        dsName_ = entry.text;
        host_->NormaliseName(0, pcFilename_);
    } else {
        dsName_ = name;
        pcFilename_ = entry.text;
        host_->NormaliseName(1, dsName_);
    }
    ReadLayoutName();
    return true;
}

// Sends a "GU  " request keyed by the data-set name. Return codes 0 and 4 are both accepted; on
// any failure layoutName_ keeps its previous value.
void CMVSCatalog::ReadLayoutName() {
    std::vector<std::uint8_t> rec(kRecordSize, ' ');
    host_->PrepareRecord(rec);
    put_padded(rec, kDSName, kDSNameSize, dsName_);
    CFStatus status;
    const int rc = host_->Request("GU  ", status, rec);
    if ((rc != 0 && rc != 4) || rec.size() < kText) return;
    const std::uint32_t start = base::load_be32(rec.data() + kLayoutStart);
    const std::uint32_t len = base::load_be32(rec.data() + kLayoutLen);
    // The host's offsets are checked against the record before use.
    if (len == 0 || start == 0 || start - 1 > rec.size() - kText || len > rec.size() - kText - (start - 1)) return;
    layoutName_.assign(reinterpret_cast<const char*>(rec.data() + kText + start - 1), len);
}

// Both names are normalised by the host when one exists, then compared without regard to case.
bool CMVSCatalog::IsSameDSName(const std::string& a, const std::string& b) const {
    std::string x = a, y = b;
    if (host_) {
        host_->NormaliseName(1, x);
        host_->NormaliseName(1, y);
    }
    auto upper = [](unsigned char c) { return static_cast<char>(std::toupper(c)); };
    std::transform(x.begin(), x.end(), x.begin(), upper);
    std::transform(y.begin(), y.end(), y.begin(), upper);
    return x == y;
}

std::string CMVSCatalog::GetDSOrgAsString(int code) const {
    std::string text;
    return host_ && host_->CodeToText(0, code, text) ? text : unknown();
}

std::string CMVSCatalog::GetDSRecFmAsString(int code) const {
    std::string text;
    return host_ && host_->CodeToText(1, code, text) ? text : unknown();
}

// Only called from WriteCatalogEntry after its host check. A first text item that does not lie
// inside the area is treated as empty. Otherwise it is moved to the start of the text area.
void CMVSCatalog::CopyToCatalogEntry(std::vector<std::uint8_t>& rec) {
    std::string text;
    if (host_->CodeToText(0, entry_.dsorg, text)) put_padded(rec, kDSOrg, 4, text);
    if (host_->CodeToText(1, entry_.recfm, text)) put_padded(rec, kRecFm, 4, text);
    rec[kCharSet] = entry_.charSetFlag ? 'E' : 'A';
    base::store_be16(rec.data() + kMin, entry_.minLength);
    base::store_be16(rec.data() + kMax, entry_.maxLength);
    base::store_be16(rec.data() + kLRecL, entry_.lrecl);
    rec[kOne] = '1';
    const std::size_t area = rec.size() - kText;
    std::uint32_t first_start = base::load_be32(rec.data() + kTextStart);
    std::uint32_t first_len = base::load_be32(rec.data() + kTextLen);
    if (first_len > area || first_start == 0 || first_start - 1 > area - first_len) first_len = 0, first_start = 1;
    if (first_len != 0 && first_start > 1) {
        std::memmove(rec.data() + kText, rec.data() + kText + first_start - 1, first_len);
        base::store_be32(rec.data() + kTextStart, 1);
        base::store_be16(rec.data() + kUsed, static_cast<std::uint16_t>(first_len));
    }
    if (layoutName_.empty()) {
        base::store_be32(rec.data() + kLayoutStart, 0);
        base::store_be32(rec.data() + kLayoutLen, 0);
        return;
    }
    // The layout name goes one byte past the first item. For example, a first item of 8 bytes puts
    // the name at 1-based position 10, leaving position 9 unused. The used count is first_len +
    // len and does not include that gap byte.
    const std::size_t start = first_len + 2;
    // The length is clipped to the room left in the text area.
    const std::size_t len = std::min(layoutName_.size(), area - std::min(area, start - 1));
    std::memcpy(rec.data() + kText + start - 1, layoutName_.data(), len);
    base::store_be32(rec.data() + kLayoutStart, static_cast<std::uint32_t>(start));
    base::store_be32(rec.data() + kLayoutLen, static_cast<std::uint32_t>(len));
    base::store_be16(rec.data() + kUsed, static_cast<std::uint16_t>(first_len + len));
}

// If LOCK succeeds (0 or 4), the entry is replaced and then unlocked. Otherwise a new entry is
// allocated or inserted. With allocate set, the PC filename is read back from the record rather
// than written. A missing host returns 999.
int CMVSCatalog::WriteCatalogEntry(bool allocate) {
    if (!host_) return 999;
    std::vector<std::uint8_t> rec(kRecordSize, ' ');
    host_->PrepareRecord(rec);
    host_->PrepareWrite(rec);
    put_padded(rec, kDSName, kDSNameSize, dsName_);
    CFStatus status;
    const int lock = host_->Request("LOCK", status, rec);
    // The record is made full size again, padded with blanks, so the fixed offsets written next
    // lie inside it whatever length the request left.
    rec.resize(kRecordSize, ' ');
    CopyToCatalogEntry(rec);
    if (lock == 0 || lock == 4) {
        if (allocate) pcFilename_ = get_trimmed(rec, kPCName, kPCNameSize);
        else put_padded(rec, kPCName, kPCNameSize, pcFilename_);
        const int repl = host_->Request("REPL", status, rec);
        const int unlk = host_->Request("UNLK", status, rec);
        // A failed replace is the caller's answer even though the lock is released.
        return (repl != 0 && repl != 4) ? repl : unlk;
    }
    if (allocate) {
        const int rc = host_->Request("ALLC", status, rec);
        pcFilename_ = get_trimmed(rec, kPCName, kPCNameSize);
        return rc;
    }
    put_padded(rec, kPCName, kPCNameSize, pcFilename_);
    return host_->Request("ISRT", status, rec);
}

}  // namespace zv::recordkit
