// The data-file library's catalog services over the host's catalog and name service: the catalog record the
// library builds (DS name, PC name, DSORG and RECFM texts, character set, lengths, layout name in the text area)
// is read and filled here, field by field, with every offset and length checked against the record.
#include "hostcatalog.h"

#include <algorithm>
#include <cstring>

#include "base/byteorder.h"

namespace zv::recordkit {

namespace {

using namespace workbench::catalog_record;

// Returns a fixed-width text field with trailing blanks removed and cut at the first NUL, or empty
// when the record is too short or the field is all blanks. For example, "AB  " of width 4 gives
// end 1 and "AB". "A\0B " gives end 2 and a NUL at 1, so min(3, 1) keeps "A". With no NUL, find
// returns npos and min keeps end + 1.
std::string Field(const std::vector<std::uint8_t>& rec, std::size_t at, std::size_t width) {
    if (rec.size() < at + width) return {};
    std::string s(reinterpret_cast<const char*>(rec.data() + at), width);
    const std::size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, std::min(end + 1, s.find('\0')));
}

// Blank-fills the whole field, then copies at most `width` bytes of `s`, so longer text is cut and
// shorter text stays blank-padded. The caller must make sure `rec` already holds at + width bytes.
void Put(std::vector<std::uint8_t>& rec, std::size_t at, std::size_t width, const std::string& s) {
    std::memset(rec.data() + at, ' ', width);
    std::memcpy(rec.data() + at, s.data(), std::min(width, s.size()));
}

}  // namespace

// Takes over one reference to each interface; the destructor releases both.
HostCatalog::HostCatalog(workbench::IIdeCatalog* catalog, std::uint32_t value, workbench::IIdeNameService* names)
    : catalog_(catalog), value_(value), names_(names) {}

HostCatalog::~HostCatalog() {
    if (catalog_) catalog_->Release();
    if (names_) names_->Release();
}

// Kinds 1 and 3 search by PC name and the others by DS name. The entry is filled only for kinds 0
// and 1 and only when its size matches. Its text is the other name of the pair, so a PC lookup
// gives the DS name. The result is true whenever the name is found, even if nothing was filled.
bool HostCatalog::Lookup(int kind, const std::string& name, CatalogEntry* entry) {
    workbench::CatalogRecord r;
    const bool byPc = kind == 1 || kind == 3;
    if (!names_->Lookup(byPc ? 1 : 0, name, &r)) return false;
    if (entry && kind <= 1) {
        if (entry->size != CatalogEntry::kSize) return false;  // not an entry this service can fill
        entry->text = byPc ? r.dsName : r.pcFilename;
        entry->charSetFlag = static_cast<std::uint16_t>(r.charSetFlag);
        entry->lrecl = static_cast<std::uint16_t>(r.lrecl);
        entry->minLength = static_cast<std::uint16_t>(r.minLength);
        entry->maxLength = static_cast<std::uint16_t>(r.maxLength);
        entry->dsorg = r.dsorg;
        entry->recfm = r.recfm;
    }
    return true;
}

void HostCatalog::NormaliseName(int kind, std::string& name) { names_->Normalise(kind, name); }

bool HostCatalog::CodeToText(int kind, int code, std::string& text) { return names_->CodeToText(kind, code, text); }

// Reverses CodeToText by asking for the text of each code from 1 to 64 in turn. It returns the
// first code whose text matches exactly, or 0 when none does.
int HostCatalog::TextToCode(int kind, const std::string& text) {
    constexpr int kMaxCode = 64;
    for (int code = 1; code <= kMaxCode; ++code) {
        std::string t;
        if (names_->CodeToText(kind, code, t) && t == text) return code;
    }
    return 0;
}

// The record only grows, padded with blanks. Kind 1 is the RECFM table and kind 0 the DSORG table,
// the same kinds Parse uses, so texts written here read back as the same codes.
void HostCatalog::Fill(const workbench::CatalogRecord& r, std::vector<std::uint8_t>& rec) {
    rec.resize(std::max(rec.size(), CMVSCatalog::kRecordSize), ' ');
    Put(rec, kPCName, kPCNameSize, r.pcFilename);
    rec[kOne] = '1';
    std::string text;
    // When the code has no text, the field is left blank.
    Put(rec, kRecFm, 4, names_->CodeToText(1, r.recfm, text) ? text : "");
    Put(rec, kDSOrg, 4, names_->CodeToText(0, r.dsorg, text) ? text : "");
    // Any nonzero flag is written as 'E'. Parse maps 'E' back to 1 and every other byte to 0.
    rec[kCharSet] = r.charSetFlag ? 'E' : 'A';
    base::store_be32(rec.data() + kTextStart, 0);
    base::store_be32(rec.data() + kTextLen, 0);
    // The layout name is cut to the room left after kText. The text start and length above are
    // zeroed, so the layout name is the only thing in the area.
    const std::size_t len = std::min(r.layoutFilename.size(), rec.size() - kText);
    std::memcpy(rec.data() + kText, r.layoutFilename.data(), len);
    // The start is 1-based: 1 when there is a name and 0 for none. For a 4-byte name this gives
    // start 1, length 4, and bytes kText to kText+3.
    base::store_be32(rec.data() + kLayoutStart, len ? 1 : 0);
    base::store_be32(rec.data() + kLayoutLen, static_cast<std::uint32_t>(len));
    // Lengths are cut to 16 bits and stored big-endian.
    base::store_be16(rec.data() + kLRecL, static_cast<std::uint16_t>(r.lrecl));
    base::store_be16(rec.data() + kMax, static_cast<std::uint16_t>(r.maxLength));
    base::store_be16(rec.data() + kMin, static_cast<std::uint16_t>(r.minLength));
    base::store_be16(rec.data() + kUsed, static_cast<std::uint16_t>(len));
}

// Reverses Fill, and also reads the DS name, which Fill leaves as it is. The record must hold at
// least kText bytes.
workbench::CatalogRecord HostCatalog::Parse(const std::vector<std::uint8_t>& rec) {
    workbench::CatalogRecord r;
    r.dsName = Field(rec, kDSName, kDSNameSize);
    r.pcFilename = Field(rec, kPCName, kPCNameSize);
    r.recfm = TextToCode(1, Field(rec, kRecFm, 4));
    r.dsorg = TextToCode(0, Field(rec, kDSOrg, 4));
    r.charSetFlag = rec[kCharSet] == 'E' ? 1 : 0;
    r.lrecl = base::load_be16(rec.data() + kLRecL);
    r.maxLength = base::load_be16(rec.data() + kMax);
    r.minLength = base::load_be16(rec.data() + kMin);
    const std::uint32_t start = base::load_be32(rec.data() + kLayoutStart);
    const std::uint32_t len = base::load_be32(rec.data() + kLayoutLen);
    const std::size_t area = rec.size() - kText;
    // The layout name is checked with subtractions so that start + len cannot overflow. With an
    // area of 100, start 1 and length 100 passes. Start 101 and length 1 fails on 1 <= 0. Any
    // failure leaves the layout name empty.
    if (start >= 1 && len > 0 && start - 1 <= area && len <= area - (start - 1))
        r.layoutFilename.assign(reinterpret_cast<const char*>(rec.data() + kText + start - 1), len);
    return r;
}

void HostCatalog::PrepareRecord(std::vector<std::uint8_t>& record) {
    catalog_->PrepareRecord(record.data(), record.size());
}

void HostCatalog::PrepareWrite(std::vector<std::uint8_t>& record) {
    catalog_->PrepareWrite(record.data(), record.size());
}

// The status is preset to "23" and set to OK only when the call returns 0. A null function, a
// record shorter than kText, or an unknown code returns 8 with nothing changed.
int HostCatalog::Request(const char* function, CFStatus& status, std::vector<std::uint8_t>& rec) {
    constexpr int kNotFound = 8;
    status = "23";
    if (!function || rec.size() < kText) return kNotFound;
    // At most 4 characters are read, and codes must match in full: "GU" alone is 2 characters and
    // does not equal "GU  ".
    const std::string fn(function, strnlen(function, 4));
    const std::string ds = Field(rec, kDSName, kDSNameSize);
    workbench::CatalogRecord r;
    int rc = kNotFound;
    if (fn == "GU  " || fn == "LOCK") {
        rc = fn == "LOCK" ? catalog_->Lock(ds, r) : catalog_->Get(ds, r);
        if (rc == 0) Fill(r, rec);
    } else if (fn == "ALLC" || fn == "ISRT") {
        r = Parse(rec);
        rc = catalog_->Insert(r, fn == "ALLC");
        if (rc == 0) Put(rec, kPCName, kPCNameSize, r.pcFilename);
    } else if (fn == "REPL") {
        rc = catalog_->Replace(Parse(rec));
    } else if (fn == "UNLK") {
        rc = catalog_->Unlock(ds);
    }
    if (rc == 0) status.SetOK();
    return rc;
}

// The catalog is attached and its answer kept as AttachValue. If the name service is missing, the
// catalog reference is released and no object is made. On success, the new object owns both
// references.
std::shared_ptr<CatalogHost> HostCatalog::FromHost(workbench::CIdeApp* app) {
    if (!app) return nullptr;
    void* c = nullptr;
    void* n = nullptr;
    if (workbench::FAILED(app->GetHostInterface(workbench::IID_IIdeCatalog, &c))) return nullptr;
    auto* catalog = static_cast<workbench::IIdeCatalog*>(c);
    const std::uint32_t value = catalog->Attach();
    if (workbench::FAILED(app->GetHostInterface(workbench::IID_IIdeNameService, &n))) {
        catalog->Release();
        return nullptr;
    }
    return std::make_shared<HostCatalog>(catalog, value, static_cast<workbench::IIdeNameService*>(n));
}

}  // namespace zv::recordkit
