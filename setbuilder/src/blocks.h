// The byte blocks the wizard exchanges with the outside: the SQL assistant's column records, the screen
// designer's new-screenset block (NEWSET_PARAMS) and hand-off block (DESIGNER_HANDOFF), and the program
// generator's parameter block (GENERATION_PARAMS), with the conversion of SQL column types for each.
//
// Every block is a byte array written through named offsets (below) and little-endian accessors; nothing here
// casts a pointer to a record. The builders take the wizard's choices as plain values (WizardChoices) so that
// they run, and are tested, without any window. Texts longer than a field are refused by the pages before a
// block is built; the builders still cut them to the field so a block is never overrun.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zv::setbuilder {

// ---- QUERY_COLUMN: one element value of the SQL assistant's column collection ----------------------------------
namespace query_column {
inline constexpr std::size_t kSize = 256;
inline constexpr std::size_t kSelected = 6;  // 'Y': selected for the application
inline constexpr std::size_t kName = 40;     // 32 bytes, blank-padded; the first 31 are used
inline constexpr std::size_t kNameWidth = 32;
inline constexpr std::size_t kNameUsed = 31;
inline constexpr std::size_t kColumnSize = 242;  // 32 bits: precision
inline constexpr std::size_t kScale = 246;       // 16 bits: decimal digits
inline constexpr std::size_t kSqlType = 250;     // 16 bits: ODBC SQL type code
inline constexpr std::size_t kKey = 254;         // 16 bits: non-zero for a primary-key column
}  // namespace query_column

struct QueryColumn {
    bool selected = false;
    std::string name;  // trimmed of trailing blanks, at most 31 characters
    std::uint32_t columnSize = 0;
    std::int16_t scale = 0;
    std::int16_t sqlType = 0;
    bool key = false;
};

QueryColumn ParseQueryColumn(std::span<const std::uint8_t> record);
// A record with these values (tests and the assistant stand-ins build their collections with it).
std::array<std::uint8_t, query_column::kSize> MakeQueryColumn(const QueryColumn& column);

// ---- SQL type conversion --------------------------------------------------------------------------------------
struct GeneratorPicture {
    std::uint16_t kind = 0;  // 6 numeric, 0 alphanumeric
    std::uint16_t digits = 0;
    std::uint16_t decimals = 0;
    std::uint32_t width = 0;  // alphanumeric only
};
struct DesignerType {
    std::uint8_t code = 135;
    std::uint32_t width = 0;
};
GeneratorPicture NumericPictureOf(const QueryColumn& column);
DesignerType DesignerTypeOf(const QueryColumn& column);

// ---- The wizard's choices, as the pages hold them --------------------------------------------------------------
inline constexpr std::size_t kExtensionCount = 11;
inline constexpr std::size_t kRuntimeOptionCount = 7;
inline constexpr std::size_t kKeyFlagCount = 256;
// The longest text a 256-byte text field carries (the NUL takes the last byte).
inline constexpr std::size_t kMaxFieldText = 255;
// The most entries a one-byte count can announce.
inline constexpr std::size_t kMaxColumnEntries = 255;

struct WizardChoices {
    std::string screensetPath;
    bool mdi = false;
    int windowCount = 1;  // the Interface Type page's digit
    bool anyFeature = false;
    bool activeX = false, spinButton = false, statusBar = false, toolBar = false, treeView = false;
    bool dataAccess = false;
    bool grid = true;  // with data access: the grid control (else a list box)
    std::array<bool, kExtensionCount> extensions{};
    // In block order: push button tracking off, dynamic sizing, key events on non-local tables, NLS ANSI
    // conversion, no mirror fields, background colour, data block to ANSI.
    std::array<bool, kRuntimeOptionCount> runtimeOptions{};
    bool generateSkeleton = true;
    std::string skeletonName;
    std::string dataAccessName;
    // Every element of the query's column collection, in collection order.
    std::vector<QueryColumn> columns;
    // The key page's flags by column position: 'Y' or 'N'.
    std::array<char, kKeyFlagCount> keyFlags{};
};

std::size_t CountSelectedColumns(std::span<const QueryColumn> columns);
// The sum of (name length + 1) over the selected columns.
std::size_t SumSelectedNameLengths(std::span<const QueryColumn> columns);

// ---- NEWSET_PARAMS (for the screen designer's fwnewss) ----------------------------------------------------------
namespace newset {
inline constexpr std::size_t kSize = 800;
inline constexpr std::size_t kStatus = 0;
inline constexpr std::size_t kPath = 1;  // 256
inline constexpr std::size_t kMdi = 257;
inline constexpr std::size_t kWindows = 258;
inline constexpr std::size_t kAnyFeature = 259;
inline constexpr std::size_t kActiveX = 260;
inline constexpr std::size_t kSpin = 261;
inline constexpr std::size_t kStatusBar = 262;
inline constexpr std::size_t kToolBar = 263;
inline constexpr std::size_t kTreeView = 264;
inline constexpr std::size_t kExtensions = 265;      // 11 bytes
inline constexpr std::size_t kRuntimeOptions = 276;  // 7 bytes
inline constexpr std::size_t kAnyRuntimeOption = 283;
inline constexpr std::size_t kGenerateSkeleton = 284;
inline constexpr std::size_t kSkeletonName = 285;    // 256
inline constexpr std::size_t kDataAccessName = 541;  // 256
inline constexpr std::size_t kDataAccess = 797;
inline constexpr std::size_t kGrid = 798;
inline constexpr std::size_t kColumnCount = 799;
inline constexpr std::size_t kTextWidth = 256;
// NEWSET_COLUMN: key(1) kind(2) digits(2) decimals(2) | width(4), name length + 1 (1), name.
inline constexpr std::size_t kColumnHead = 8;
}  // namespace newset

// The 800-byte block: status 1, no column entries.
std::vector<std::uint8_t> BuildNewsetParams(const WizardChoices& choices);
// The generator-form column entries of the selected columns (NEWSET_COLUMN).
std::vector<std::uint8_t> GeneratorColumnEntries(const WizardChoices& choices);

// Fault injection for tests: the n-th column block built from now fails as if no memory were left (0: never).
void FailColumnBlockForTesting(int nth);
bool ColumnBlockFails();

// ---- DESIGNER_HANDOFF -------------------------------------------------------------------------------------------
namespace handoff {
inline constexpr std::size_t kHeaderSize = 782;
inline constexpr std::size_t kMdi = 0;
inline constexpr std::size_t kActiveX = 1;
inline constexpr std::size_t kSpin = 2;
inline constexpr std::size_t kStatusBar = 3;
inline constexpr std::size_t kToolBar = 4;
inline constexpr std::size_t kTreeView = 5;
inline constexpr std::size_t kDataAccess = 6;
inline constexpr std::size_t kGrid = 7;
inline constexpr std::size_t kEvent = 8;  // 32 bits
inline constexpr std::size_t kPath = 12;
inline constexpr std::size_t kSkeletonName = 268;
inline constexpr std::size_t kDataAccessName = 524;
inline constexpr std::size_t kMarker = 780;  // always 1
inline constexpr std::size_t kColumnCount = 781;
inline constexpr std::size_t kTextWidth = 256;
// DESIGNER_COLUMN: sequence(1) display width(4) type(1) field width(4) name length + 1 (1), name.
inline constexpr std::size_t kColumnHead = 11;
}  // namespace handoff

// The whole hand-off block: the header and, with data access and the grid, one entry per selected column.
std::vector<std::uint8_t> BuildHandoff(const WizardChoices& choices, std::uint32_t eventHandle);
std::vector<std::uint8_t> DesignerColumnEntries(const WizardChoices& choices);

// ---- GENERATION_PARAMS (for the generator's "FragmentEntry") ----------------------------------------------------
namespace generation {
inline constexpr std::size_t kSize = 296;
inline constexpr std::size_t kProgramName = 0;
inline constexpr std::size_t kBaseName = 4;
inline constexpr std::size_t kConnectString = 8;
inline constexpr std::size_t kCredentials = 12;
inline constexpr std::size_t kTable = 16;
inline constexpr std::size_t kColumns = 20;
inline constexpr std::size_t kKind4 = 24;
inline constexpr std::size_t kKind5 = 28;
inline constexpr std::size_t kInterfaceType = 32;
inline constexpr std::size_t kProgressWindow = 36;
inline constexpr std::size_t kPath = 40;  // 256
// The credentials area: DSN at 0, UID at 50, PWD at 100, 50 bytes each, zero-filled.
inline constexpr std::size_t kCredentialsSize = 150;
inline constexpr std::size_t kCredentialWidth = 50;
}  // namespace generation

struct GenerationRefs {
    std::uint32_t programName = 0, baseName = 0, connectString = 0, credentials = 0;
    std::uint32_t table = 0, columns = 0, kind4 = 0, kind5 = 0;
    std::uint32_t interfaceType = 0, progressWindow = 0;
};
// `path` is the 256 bytes of NEWSET_PARAMS from offset 1.
std::array<std::uint8_t, generation::kSize> BuildGenerationParams(const GenerationRefs& refs,
                                                                  std::span<const std::uint8_t> path);

// ---- Connection strings -----------------------------------------------------------------------------------------
// The 150-byte DSN/UID/PWD area, from the first DSN, UID and PWD of an ODBC connection string as platform/base
// reads one (keywords without regard to case, braced values, blanks dropped). False (the area still built, each
// value cut to 49 characters) when a value is longer than that.
bool BuildCredentials(std::string_view connect, std::array<std::uint8_t, generation::kCredentialsSize>& area);

// ---- Names ------------------------------------------------------------------------------------------------------
// "dir/" and "base" of a path ("/a/b/set.gs" gives "/a/b/" and "set"); either separator counts.
std::string DirectoryOf(std::string_view path);
std::string BaseNameOf(std::string_view path);

}  // namespace zv::setbuilder
