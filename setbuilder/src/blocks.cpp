// The wizard's byte blocks (see blocks.h for their layouts).
#include "blocks.h"

#include <base/byteorder.h>
#include <base/secrets.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace zv::setbuilder {

namespace {

using base::put_le16;
using base::put_le32;

// A text field: blanks to its full width, the text, a NUL behind it. The text is cut to width - 1 bytes.
void PutText(std::span<std::uint8_t> block, std::size_t offset, std::size_t width, std::string_view text) {
    // The caller must keep offset + width inside the block and width at least 1. n is at most
    // width - 1, so the NUL always lands inside the field; for example width 5 and "abcdefg" give
    // "abcd" and a NUL.
    std::uint8_t* field = block.data() + offset;
    std::memset(field, ' ', width);
    const std::size_t n = std::min(text.size(), width - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

std::uint8_t Flag(bool on) {
    return on ? 1 : 0;
}

// A column counts as a key when its own flag says so or when the keyFlags entry at its position is
// 'Y'. Positions at or past kKeyFlagCount have no entry and go by the column flag alone.
bool IsKey(const WizardChoices& choices, std::size_t position) {
    const QueryColumn& c = choices.columns[position];
    return c.key || (position < kKeyFlagCount && choices.keyFlags[position] == 'Y');
}

// The entries written for the selected columns: at most kMaxColumnEntries, so the one-byte count is exact.
std::vector<std::size_t> SelectedPositions(std::span<const QueryColumn> columns) {
    // Positions stay in column order and unselected columns are skipped; once kMaxColumnEntries
    // are taken, later selected columns are dropped.
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < columns.size() && out.size() < kMaxColumnEntries; ++i)
        if (columns[i].selected) out.push_back(i);
    return out;
}

}  // namespace

QueryColumn ParseQueryColumn(std::span<const std::uint8_t> record) {
    namespace qc = query_column;
    QueryColumn c;
    // A record shorter than kSize yields a default QueryColumn instead of reading past its end.
    if (record.size() < qc::kSize) return c;
    c.selected = record[qc::kSelected] == 'Y';
    const char* name = reinterpret_cast<const char*>(record.data() + qc::kName);
    // The name ends at the first NUL or after kNameUsed bytes, whichever comes first, and trailing
    // blanks are then trimmed, so "ID   " becomes "ID".
    std::size_t n = strnlen(name, qc::kNameUsed);
    while (n > 0 && name[n - 1] == ' ') --n;
    c.name.assign(name, n);
    // The numeric fields are little-endian; scale and SQL type are read unsigned and reinterpreted
    // as signed 16-bit values, so 0xFFFF gives -1.
    c.columnSize = base::get_le32(record, qc::kColumnSize);
    c.scale = static_cast<std::int16_t>(base::get_le16(record, qc::kScale));
    c.sqlType = static_cast<std::int16_t>(base::get_le16(record, qc::kSqlType));
    c.key = base::get_le16(record, qc::kKey) != 0;
    return c;
}

std::array<std::uint8_t, query_column::kSize> MakeQueryColumn(const QueryColumn& column) {
    namespace qc = query_column;
    std::array<std::uint8_t, qc::kSize> r{};
    // The record starts all blanks, so a short name is blank-padded with no NUL after it, and a
    // name longer than kNameWidth is cut.
    r.fill(' ');
    r[qc::kSelected] = column.selected ? 'Y' : 'N';
    std::memcpy(r.data() + qc::kName, column.name.data(), std::min(column.name.size(), qc::kNameWidth));
    put_le32(r, qc::kColumnSize, column.columnSize);
    put_le16(r, qc::kScale, static_cast<std::uint16_t>(column.scale));
    put_le16(r, qc::kSqlType, static_cast<std::uint16_t>(column.sqlType));
    // Uses the same offsets and byte order that ParseQueryColumn reads, though trailing blanks of
    // a name do not survive the round trip.
    put_le16(r, qc::kKey, column.key ? 1 : 0);
    return r;
}

// One row per SQL type: the generator's picture and the designer's type code. Numeric precision and scale are
// capped at 18 before the integer digits are worked out; the digits never go below 0.
GeneratorPicture NumericPictureOf(const QueryColumn& c) {
    switch (c.sqlType) {
        case 2:    // NUMERIC
        case 3: {  // DECIMAL
            // For DECIMAL(10,2), precision 10 and scale 2 give 8 integer digits and 2 decimals. A
            // scale of 20 on precision 10 is first capped to 18, then 10 - 18 is held at 0 digits;
            // a negative scale counts as 0.
            const int precision = static_cast<int>(std::min<std::uint32_t>(c.columnSize, 18));
            const int scale = std::clamp<int>(c.scale, 0, 18);
            return {6, static_cast<std::uint16_t>(std::max(precision - scale, 0)), static_cast<std::uint16_t>(scale),
                    0};
        }
        case 4:
            return {6, 10, 0, 0};  // INTEGER
        case 5:
        case -6:
        case -7:
            return {6, 5, 0, 0};  // SMALLINT, TINYINT, BIT
        case 6:
        case 7:
        case 8:
            return {6, 14, 4, 0};  // FLOAT, REAL, DOUBLE
        case -5:
            return {6, 18, 0, 0};  // BIGINT
        case 11:
            return {0, 0, 0, 26};  // TIMESTAMP
        case -1:
            return {0, 0, 0, 250};  // LONGVARCHAR
        default:
            // Every other type is a text field as wide as the column, at most 250 bytes, so a
            // 300-wide column gets 250.
            return {0, 0, 0, std::min<std::uint32_t>(c.columnSize, 250)};
    }
}

// Groups the SQL types the same way as NumericPictureOf; only code 135 carries a width, with the
// same 250 cap.
DesignerType DesignerTypeOf(const QueryColumn& c) {
    switch (c.sqlType) {
        case 2:
        case 3:
        case 6:
        case 7:
        case 8:
        case -5:
            return {133, 0};
        case 4:
            return {131, 0};
        case 5:
        case -6:
        case -7:
            return {130, 0};
        case 11:
            return {135, 26};
        case -1:
            return {135, 250};
        default:
            return {135, std::min<std::uint32_t>(c.columnSize, 250)};
    }
}

// Counts every selected column, without the kMaxColumnEntries cap that SelectedPositions applies.
std::size_t CountSelectedColumns(std::span<const QueryColumn> columns) {
    return static_cast<std::size_t>(std::count_if(columns.begin(), columns.end(), [](auto& c) { return c.selected; }));
}

// Each name adds one byte for the NUL that ends it in the column entries; like
// CountSelectedColumns, the sum is not capped.
std::size_t SumSelectedNameLengths(std::span<const QueryColumn> columns) {
    std::size_t sum = 0;
    for (const QueryColumn& c : columns)
        if (c.selected) sum += c.name.size() + 1;
    return sum;
}

std::vector<std::uint8_t> BuildNewsetParams(const WizardChoices& w) {
    namespace ns = newset;
    // All bytes start at 0, so fields not set below stay zero.
    std::vector<std::uint8_t> b(ns::kSize, 0);
    PutText(b, ns::kPath, ns::kTextWidth, w.screensetPath);
    PutText(b, ns::kSkeletonName, ns::kTextWidth, w.skeletonName);
    PutText(b, ns::kDataAccessName, ns::kTextWidth, w.dataAccess ? w.dataAccessName : std::string());
    // kStatus and the column count are fixed here, and this block carries no column entries.
    b[ns::kStatus] = 1;
    b[ns::kMdi] = Flag(w.mdi);
    // Only the low byte of windowCount is kept.
    b[ns::kWindows] = static_cast<std::uint8_t>(w.windowCount);
    b[ns::kAnyFeature] = Flag(w.anyFeature);
    b[ns::kActiveX] = Flag(w.activeX);
    b[ns::kSpin] = Flag(w.spinButton);
    b[ns::kStatusBar] = Flag(w.statusBar);
    b[ns::kToolBar] = Flag(w.toolBar);
    b[ns::kTreeView] = Flag(w.treeView);
    for (std::size_t i = 0; i < kExtensionCount; ++i) b[ns::kExtensions + i] = Flag(w.extensions[i]);
    // kAnyRuntimeOption summarises the per-option flags: it is 1 when at least one option is on.
    bool anyOption = false;
    for (std::size_t i = 0; i < kRuntimeOptionCount; ++i) {
        b[ns::kRuntimeOptions + i] = Flag(w.runtimeOptions[i]);
        anyOption = anyOption || w.runtimeOptions[i];
    }
    b[ns::kAnyRuntimeOption] = Flag(anyOption);
    b[ns::kGenerateSkeleton] = Flag(w.generateSkeleton);
    b[ns::kDataAccess] = Flag(w.dataAccess);
    // The grid flag is set only together with data access; a grid chosen without data access is
    // written as 0.
    b[ns::kGrid] = Flag(w.dataAccess && w.grid);
    b[ns::kColumnCount] = 0;
    return b;
}

std::vector<std::uint8_t> GeneratorColumnEntries(const WizardChoices& w) {
    std::vector<std::uint8_t> out;
    for (std::size_t pos : SelectedPositions(w.columns)) {
        const QueryColumn& c = w.columns[pos];
        const GeneratorPicture p = NumericPictureOf(c);
        std::uint8_t head[newset::kColumnHead] = {};
        // A key flag comes first, then the picture kind. A numeric picture (kind 6) stores digits
        // and decimals as two 16-bit values at offsets 3 and 5, and any other kind stores one
        // 32-bit width at 3, so both cover bytes 3 to 6.
        head[0] = Flag(IsKey(w, pos));
        base::store_le16(head + 1, p.kind);
        if (p.kind == 6) {
            base::store_le16(head + 3, p.digits);
            base::store_le16(head + 5, p.decimals);
        } else {
            base::store_le32(head + 3, p.width);
        }
        // The length byte counts the NUL that follows the name: "CUST_ID" is written as "CUST-ID"
        // and a NUL, giving 8 here.
        head[7] = static_cast<std::uint8_t>(c.name.size() + 1);
        out.insert(out.end(), head, head + sizeof head);
        for (char ch : c.name) out.push_back(static_cast<std::uint8_t>(ch == '_' || ch == ' ' ? '-' : ch));
        out.push_back(0);
    }
    return out;
}

std::vector<std::uint8_t> DesignerColumnEntries(const WizardChoices& w) {
    std::vector<std::uint8_t> out;
    // Entries are numbered from 1 in the order of the selected positions.
    std::uint8_t sequence = 0;
    for (std::size_t pos : SelectedPositions(w.columns)) {
        const QueryColumn& c = w.columns[pos];
        const DesignerType t = DesignerTypeOf(c);
        std::uint8_t head[handoff::kColumnHead] = {};
        head[0] = ++sequence;
        // Bytes 1 to 4 carry 20 for each name character, so a 7-character name gives 140.
        base::store_le32(head + 1, static_cast<std::uint32_t>(20 * c.name.size()));
        head[5] = t.code;
        // Only code 135 carries a width; the other codes write 0.
        base::store_le32(head + 6, t.code == 135 ? t.width : 0);
        head[10] = static_cast<std::uint8_t>(c.name.size() + 1);
        out.insert(out.end(), head, head + sizeof head);
        // Underscores become blanks here, unlike the hyphens written in the generator entries.
        for (char ch : c.name) out.push_back(static_cast<std::uint8_t>(ch == '_' ? ' ' : ch));
        out.push_back(0);
    }
    return out;
}

std::vector<std::uint8_t> BuildHandoff(const WizardChoices& w, std::uint32_t eventHandle) {
    namespace ho = handoff;
    // The header is zero-filled to kHeaderSize, and column entries, when there are any, follow it
    // directly.
    std::vector<std::uint8_t> b(ho::kHeaderSize, 0);
    b[ho::kMdi] = Flag(w.mdi);
    b[ho::kActiveX] = Flag(w.activeX);
    b[ho::kSpin] = Flag(w.spinButton);
    b[ho::kStatusBar] = Flag(w.statusBar);
    b[ho::kToolBar] = Flag(w.toolBar);
    b[ho::kTreeView] = Flag(w.treeView);
    b[ho::kDataAccess] = Flag(w.dataAccess);
    b[ho::kGrid] = Flag(w.dataAccess && w.grid);
    put_le32(b, ho::kEvent, eventHandle);
    PutText(b, ho::kPath, ho::kTextWidth, w.screensetPath);
    // The skeleton and data access names are written only when their option is on; otherwise the
    // field holds blanks and a NUL.
    PutText(b, ho::kSkeletonName, ho::kTextWidth, w.generateSkeleton ? w.skeletonName : std::string());
    PutText(b, ho::kDataAccessName, ho::kTextWidth, w.dataAccess ? w.dataAccessName : std::string());
    b[ho::kMarker] = 1;
    // The count and the entries come from the same SelectedPositions, so the one-byte count
    // matches the appended entries. Without data access and grid, the block is the header alone
    // with a count of 0.
    if (w.dataAccess && w.grid) {
        b[ho::kColumnCount] = static_cast<std::uint8_t>(SelectedPositions(w.columns).size());
        std::vector<std::uint8_t> entries = DesignerColumnEntries(w);
        b.insert(b.end(), entries.begin(), entries.end());
    }
    return b;
}

std::array<std::uint8_t, generation::kSize> BuildGenerationParams(const GenerationRefs& r,
                                                                  std::span<const std::uint8_t> path) {
    namespace gp = generation;
    // Zero-initialised; each reference is a 4-byte little-endian value at its fixed offset.
    std::array<std::uint8_t, gp::kSize> b{};
    put_le32(b, gp::kProgramName, r.programName);
    put_le32(b, gp::kBaseName, r.baseName);
    put_le32(b, gp::kConnectString, r.connectString);
    put_le32(b, gp::kCredentials, r.credentials);
    put_le32(b, gp::kTable, r.table);
    put_le32(b, gp::kColumns, r.columns);
    put_le32(b, gp::kKind4, r.kind4);
    put_le32(b, gp::kKind5, r.kind5);
    put_le32(b, gp::kInterfaceType, r.interfaceType);
    put_le32(b, gp::kProgressWindow, r.progressWindow);
    // At most 256 bytes of the path are copied, and a shorter path is followed by zeros.
    std::memcpy(b.data() + gp::kPath, path.data(), std::min<std::size_t>(path.size(), 256));
    return b;
}

bool BuildCredentials(std::string_view connect, std::array<std::uint8_t, generation::kCredentialsSize>& area) {
    // Zero-filled first, so a key missing from the connection string leaves its slot empty.
    area.fill(0);
    bool fits = true;
    const std::string_view keys[] = {"DSN", "UID", "PWD"};
    // DSN, UID and PWD take slots 0, 1 and 2, each kCredentialWidth bytes wide. A value is cut to
    // width - 1 bytes so its slot keeps a closing zero; any cut makes the result false, while the
    // other values are still written.
    for (std::size_t k = 0; k < 3; ++k) {
        std::optional<std::string> v = base::connection_value(connect, keys[k]);
        if (!v) continue;
        const std::size_t limit = generation::kCredentialWidth - 1;
        if (v->size() > limit) fits = false;
        std::memcpy(area.data() + k * generation::kCredentialWidth, v->data(), std::min(v->size(), limit));
        std::fill(v->begin(), v->end(), '\0');  // the password leaves no copy behind in freed memory
    }
    return fits;
}

std::string DirectoryOf(std::string_view path) {
    // Either separator counts. The directory keeps its trailing separator, so "a/b/c.gs" gives
    // "a/b/", and a bare name gives an empty string.
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string BaseNameOf(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Only the last extension is dropped, so "c.tar.gz" gives "c.tar". A dot at position 0 is not
    // an extension, so ".gs" stays whole.
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
    return std::string(name);
}

namespace {
// Zero means no fault is armed; a positive value counts down the calls to ColumnBlockFails.
std::atomic<int> g_columnBlockFault{0};
}  // namespace

void FailColumnBlockForTesting(int nth) { g_columnBlockFault.store(nth); }

bool ColumnBlockFails() {
    // Each call takes one step from a positive counter, and compare_exchange_weak reloads n when
    // another thread changed it, so every step goes to one caller. The call that takes the value 1
    // returns true: after FailColumnBlockForTesting(3) the third call fails and the counter rests
    // at 0.
    int n = g_columnBlockFault.load();
    while (n > 0 && !g_columnBlockFault.compare_exchange_weak(n, n - 1)) {
    }
    return n == 1;
}

}  // namespace zv::setbuilder
