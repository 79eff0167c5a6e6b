// CMVSCatalog: one catalog entry, through the host's catalog and name services.
#include "recordkit/cmvscatalog.h"

#include <algorithm>
#include <cstring>

#include "base/byteorder.h"
#include "hostcatalog.h"
#include "recordkit_res.h"

namespace zv::recordkit {

namespace {
// Catalog record layout (numbers big-endian).
constexpr std::size_t kRecDSName = 0, kRecPCName = 52, kRecOne = 312, kRecRecFm = 319, kRecDSOrg = 323,
                      kRecCharSet = 327, kRecLayoutStart = 440, kRecLayoutLen = 444, kRecTextStart = 448,
                      kRecTextLen = 452, kRecLRecL = 468, kRecMax = 470, kRecMin = 472, kRecUsed = 474,
                      kRecText = 476;

void put_padded(std::vector<std::uint8_t>& rec, std::size_t at, std::size_t width, const std::string& s) {
    std::memset(rec.data() + at, ' ', width);
    std::memcpy(rec.data() + at, s.data(), std::min(width, s.size()));
}

std::string get_trimmed(const std::vector<std::uint8_t>& rec, std::size_t at, std::size_t width) {
    std::string s(reinterpret_cast<const char*>(rec.data() + at), width);
    const std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string unknown() { return std::string(base::ResourceString(recordkit_resources(), IDS_DSCODE_UNKNOWN)); }
}  // namespace

CMVSCatalog::CMVSCatalog() : host_(HostCatalog::FromHost(workbench::AfxGetIdeApp())) {
    if (!host_) return;
    catalogValue_ = host_->AttachValue();
    entry_.size = CatalogEntry::kSize;
}

bool CMVSCatalog::IsCataloged(const std::string& name, bool byPCFilename) {
    return host_ && host_->Lookup(byPCFilename ? 3 : 2, name, nullptr);
}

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

void CMVSCatalog::ReadLayoutName() {
    std::vector<std::uint8_t> rec(kRecordSize, ' ');
    host_->PrepareRecord(rec);
    put_padded(rec, kRecDSName, 44, dsName_);
    CFStatus status;
    const int rc = host_->Request("GU  ", status, rec);
    if ((rc != 0 && rc != 4) || rec.size() < kRecText) return;
    const std::uint32_t start = base::load_be32(rec.data() + kRecLayoutStart);
    const std::uint32_t len = base::load_be32(rec.data() + kRecLayoutLen);
    // The host's offsets are checked against the record before use.
    if (len == 0 || start == 0 || start - 1 > rec.size() - kRecText || len > rec.size() - kRecText - (start - 1)) return;
    layoutName_.assign(reinterpret_cast<const char*>(rec.data() + kRecText + start - 1), len);
}

std::string CMVSCatalog::GetDSOrgAsString(int code) const {
    std::string text;
    return host_ && host_->CodeToText(0, code, text) ? text : unknown();
}

std::string CMVSCatalog::GetDSRecFmAsString(int code) const {
    std::string text;
    return host_ && host_->CodeToText(1, code, text) ? text : unknown();
}

void CMVSCatalog::CopyToCatalogEntry(std::vector<std::uint8_t>& rec) {
    std::string text;
    if (host_->CodeToText(0, entry_.dsorg, text)) put_padded(rec, kRecDSOrg, 4, text);
    if (host_->CodeToText(1, entry_.recfm, text)) put_padded(rec, kRecRecFm, 4, text);
    rec[kRecCharSet] = entry_.charSetFlag ? 'E' : 'A';
    base::store_be16(rec.data() + kRecMin, entry_.minLength);
    base::store_be16(rec.data() + kRecMax, entry_.maxLength);
    base::store_be16(rec.data() + kRecLRecL, entry_.lrecl);
    rec[kRecOne] = '1';
    const std::size_t area = rec.size() - kRecText;
    std::uint32_t first_start = base::load_be32(rec.data() + kRecTextStart);
    std::uint32_t first_len = base::load_be32(rec.data() + kRecTextLen);
    if (first_len > area || first_start == 0 || first_start - 1 > area - first_len) first_len = 0, first_start = 1;
    if (first_len != 0 && first_start > 1) {
        std::memmove(rec.data() + kRecText, rec.data() + kRecText + first_start - 1, first_len);
        base::store_be32(rec.data() + kRecTextStart, 1);
        base::store_be16(rec.data() + kRecUsed, static_cast<std::uint16_t>(first_len));
    }
    if (layoutName_.empty()) {
        base::store_be32(rec.data() + kRecLayoutStart, 0);
        base::store_be32(rec.data() + kRecLayoutLen, 0);
        return;
    }
    const std::size_t start = first_len + 2;
    const std::size_t len = std::min(layoutName_.size(), area - std::min(area, start - 1));
    std::memcpy(rec.data() + kRecText + start - 1, layoutName_.data(), len);
    base::store_be32(rec.data() + kRecLayoutStart, static_cast<std::uint32_t>(start));
    base::store_be32(rec.data() + kRecLayoutLen, static_cast<std::uint32_t>(len));
    base::store_be16(rec.data() + kRecUsed, static_cast<std::uint16_t>(first_len + len));
}

int CMVSCatalog::WriteCatalogEntry(bool allocate) {
    if (!host_) return 999;
    std::vector<std::uint8_t> rec(kRecordSize, ' ');
    host_->PrepareRecord(rec);
    host_->PrepareWrite(rec);
    put_padded(rec, kRecDSName, 44, dsName_);
    CFStatus status;
    const int lock = host_->Request("LOCK", status, rec);
    rec.resize(kRecordSize, ' ');
    CopyToCatalogEntry(rec);
    if (lock == 0 || lock == 4) {
        if (allocate) pcFilename_ = get_trimmed(rec, kRecPCName, 260);
        else put_padded(rec, kRecPCName, 260, pcFilename_);
        const int repl = host_->Request("REPL", status, rec);
        const int unlk = host_->Request("UNLK", status, rec);
        // A failed replace is the caller's answer even though the lock is released.
        return (repl != 0 && repl != 4) ? repl : unlk;
    }
    if (allocate) {
        const int rc = host_->Request("ALLC", status, rec);
        pcFilename_ = get_trimmed(rec, kRecPCName, 260);
        return rc;
    }
    put_padded(rec, kRecPCName, 260, pcFilename_);
    return host_->Request("ISRT", status, rec);
}

}  // namespace zv::recordkit
