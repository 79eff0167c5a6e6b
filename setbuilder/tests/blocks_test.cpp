// The byte blocks: column records, SQL type conversion, NEWSET_PARAMS, the column entries of both forms, the
// hand-off block, GENERATION_PARAMS and the connection-string values.
#include "blocks.h"

#include <base/byteorder.h>

#include <gtest/gtest.h>

#include <cstring>

namespace zv::setbuilder {
namespace {

// Col sets every field a test can vary; with the defaults a column is 10 wide, scale 0, not a key
// and selected, so most calls name only a name and a type.
QueryColumn Col(std::string name, int type, std::uint32_t size = 10, std::int16_t scale = 0, bool key = false,
                bool selected = true) {
    QueryColumn c;
    c.name = std::move(name);
    c.sqlType = static_cast<std::int16_t>(type);
    c.columnSize = size;
    c.scale = scale;
    c.key = key;
    c.selected = selected;
    return c;
}

// Text reads from offset up to the first zero byte, which is how the text fields of these blocks
// end.
std::string Text(const std::vector<std::uint8_t>& b, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset));
}

// The record holds the name from byte 6. A 40-character name comes back as its first 31
// characters, while size, scale, type, the key flag and the cleared selected flag all come back
// unchanged.
TEST(ColumnRecord, RoundTripsAndCutsNamesTo31Characters) {
    const std::string longName(40, 'N');
    auto record = MakeQueryColumn(Col(longName, 3, 30, 20, true, false));
    EXPECT_EQ(record[6], 'N');
    const QueryColumn c = ParseQueryColumn(record);
    EXPECT_EQ(c.name, std::string(31, 'N'));
    EXPECT_EQ(c.columnSize, 30u);
    EXPECT_EQ(c.scale, 20);
    EXPECT_EQ(c.sqlType, 3);
    EXPECT_TRUE(c.key);
    EXPECT_FALSE(c.selected);
    // Trailing blanks of the padded name are not part of it.
    record = MakeQueryColumn(Col("ID", 4));
    EXPECT_EQ(ParseQueryColumn(record).name, "ID");
    // A column built with the defaults reads back as selected, which the cut-short record below
    // then loses.
    EXPECT_TRUE(ParseQueryColumn(record).selected);
    // A record cut short reads as nothing selected.
    EXPECT_FALSE(ParseQueryColumn(std::span(record.data(), 100)).selected);
}

// Each row gives type, size and scale with the expected picture {kind, digits, decimals, width}
// and designer {code, width}. For numerics the digits are precision minus scale, with precision
// capped at 18. NUMERIC(20,4) gives 18 - 4 = 14, DECIMAL(30,20) caps both at 18 and leaves 0, and
// precision 4 with scale 6 gives 0 digits and 6 decimals. Text widths are capped at 250, so
// CHAR(400) and LONGVARCHAR both give 250.
TEST(TypeConversion, EachSqlTypeGetsItsPictureAndDesignerCode) {
    struct Row {
        int type;
        std::uint32_t size;
        std::int16_t scale;
        GeneratorPicture picture;
        DesignerType designer;
    };
    const Row rows[] = {
        {2, 5, 0, {6, 5, 0, 0}, {133, 0}},                // NUMERIC(5,0)
        {2, 20, 4, {6, 14, 4, 0}, {133, 0}},              // NUMERIC(20,4): precision capped at 18 first
        {3, 30, 20, {6, 0, 18, 0}, {133, 0}},             // DECIMAL(30,20): both capped, no integer digits
        {3, 4, 6, {6, 0, 6, 0}, {133, 0}},                // scale above precision: the digits stay at 0
        {4, 10, 0, {6, 10, 0, 0}, {131, 0}},              // INTEGER
        {5, 5, 0, {6, 5, 0, 0}, {130, 0}},                // SMALLINT
        {-6, 3, 0, {6, 5, 0, 0}, {130, 0}},               // TINYINT
        {-7, 1, 0, {6, 5, 0, 0}, {130, 0}},               // BIT
        {6, 15, 0, {6, 14, 4, 0}, {133, 0}},              // FLOAT
        {7, 7, 0, {6, 14, 4, 0}, {133, 0}},               // REAL
        {8, 15, 0, {6, 14, 4, 0}, {133, 0}},              // DOUBLE
        {-5, 19, 0, {6, 18, 0, 0}, {133, 0}},             // BIGINT
        {11, 23, 3, {0, 0, 0, 26}, {135, 26}},            // TIMESTAMP
        {-1, 0x7FFFFFFF, 0, {0, 0, 0, 250}, {135, 250}},  // LONGVARCHAR
        {1, 400, 0, {0, 0, 0, 250}, {135, 250}},          // CHAR(400)
        {12, 40, 0, {0, 0, 0, 40}, {135, 40}},            // VARCHAR(40)
        {9, 10, 0, {0, 0, 0, 10}, {135, 10}},             // DATE: any other type
    };
    for (const Row& r : rows) {
        // The trace names the row's type and size, since the loop otherwise reports every failure
        // at the same lines.
        SCOPED_TRACE("type " + std::to_string(r.type) + " size " + std::to_string(r.size));
        const QueryColumn c = Col("C", r.type, r.size, r.scale);
        const GeneratorPicture p = NumericPictureOf(c);
        EXPECT_EQ(p.kind, r.picture.kind);
        EXPECT_EQ(p.digits, r.picture.digits);
        EXPECT_EQ(p.decimals, r.picture.decimals);
        EXPECT_EQ(p.width, r.picture.width);
        const DesignerType d = DesignerTypeOf(c);
        EXPECT_EQ(d.code, r.designer.code);
        EXPECT_EQ(d.width, r.designer.width);
    }
}

// Choices sets nearly every field to a value other than its default, so each byte a block takes
// from it can be checked. dataAccess, grid and columns are left to each test, and every key flag
// is 'N' so no column is a key by flag alone.
WizardChoices Choices() {
    WizardChoices w;
    w.screensetPath = "/p/Orders.gs";
    w.mdi = true;
    w.windowCount = 3;
    w.anyFeature = true;
    w.spinButton = true;
    w.toolBar = true;
    w.extensions[0] = w.extensions[10] = true;
    w.runtimeOptions = {false, true, false, false, false, true, false};
    w.generateSkeleton = true;
    w.skeletonName = "/p/Orders.cbl";
    w.dataAccessName = "/p/LBoxESQL.cbl";
    w.keyFlags.fill('N');
    return w;
}

// The 12-character path fills from byte 1, with its terminator at 13 and blanks up to 256. Bytes
// 257..264 hold the flags, the window count 3 second. 265..275 are the eleven extensions and
// 276..282 the seven runtime options. The skeleton and data-access names take 256 bytes each at
// 285 and 541, which puts the data-access byte at 797 and the grid byte at 798.
TEST(NewsetParams, EveryChoiceLandsAtItsOffset) {
    WizardChoices w = Choices();
    w.dataAccess = true;
    w.grid = false;
    const auto b = BuildNewsetParams(w);
    ASSERT_EQ(b.size(), 800u);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(Text(b, 1), "/p/Orders.gs");
    EXPECT_EQ(b[1 + 12], 0);
    EXPECT_EQ(b[1 + 13], ' ');  // blank-filled behind the terminator
    EXPECT_EQ(b[256], ' ');
    const std::uint8_t flags[] = {1, 3, 1, 0, 1, 0, 1, 0};  // 257 .. 264
    EXPECT_EQ(0, std::memcmp(b.data() + 257, flags, sizeof flags));
    for (int i = 0; i < 11; ++i) EXPECT_EQ(b[265 + i], i == 0 || i == 10 ? 1 : 0) << i;
    const std::uint8_t options[] = {0, 1, 0, 0, 0, 1, 0, 1, 1};  // 276 .. 284
    EXPECT_EQ(0, std::memcmp(b.data() + 276, options, sizeof options));
    EXPECT_EQ(Text(b, 285), "/p/Orders.cbl");
    EXPECT_EQ(Text(b, 541), "/p/LBoxESQL.cbl");
    EXPECT_EQ(b[797], 1);
    EXPECT_EQ(b[798], 0);
    EXPECT_EQ(b[799], 0);

    // Without data access the grid byte and the data-access name stay empty; no option means byte 283 is 0.
    w = Choices();
    w.runtimeOptions = {};
    // Byte 283 was 1 above, where two of the seven options were set.
    const auto plain = BuildNewsetParams(w);
    EXPECT_EQ(plain[283], 0);
    EXPECT_EQ(plain[797], 0);
    EXPECT_EQ(plain[798], 0);
    EXPECT_EQ(Text(plain, 541), "");
}

// The field from byte 1 is 256 bytes long, so a 300-character path keeps 255 characters and its
// terminator sits at byte 256, just before the flags at 257.
TEST(NewsetParams, ATextLongerThanItsFieldIsCutNotOverrun) {
    WizardChoices w = Choices();
    w.screensetPath = std::string(300, 'x');
    const auto b = BuildNewsetParams(w);
    EXPECT_EQ(Text(b, 1).size(), 255u);
    EXPECT_EQ(b[257], 1);  // the next field is untouched
}

// Only selected columns get an entry, so NOT USED is dropped. Each entry is the key byte and the
// picture kind, then two bytes each, high byte first, for the digits (or the width for text), the
// decimals and the name length counting its terminator, then the name with '_' and ' ' turned into
// '-'. AMOUNT, NUMERIC(9,2), gives 9 - 2 = 7 digits and 2 decimals. It is a key through
// keyFlags[3], which counts positions in the full list, the unselected column included.
TEST(ColumnEntries, GeneratorFormCarriesKeyKindSizesAndDashedNames) {
    WizardChoices w = Choices();
    w.dataAccess = true;
    w.columns = {Col("ORDER_ID", 4, 10, 0, true), Col("NOT USED", 1, 5, 0, false, false), Col("cust name", 12, 300),
                 Col("AMOUNT", 3, 9, 2)};
    w.keyFlags[3] = 'Y';  // marked on the key page: position 3 is AMOUNT
    const auto e = GeneratorColumnEntries(w);
    const std::uint8_t expected[] = {
        1, 6, 0, 10,  0, 0, 0, 9,  'O', 'R', 'D', 'E', 'R', '-', 'I', 'D', 0,       // key, numeric 10.0
        0, 0, 0, 250, 0, 0, 0, 10, 'c', 'u', 's', 't', '-', 'n', 'a', 'm', 'e', 0,  // text, width capped
        1, 6, 0, 7,   0, 2, 0, 7,  'A', 'M', 'O', 'U', 'N', 'T', 0};                // numeric 7.2, key by flag
    ASSERT_EQ(e.size(), sizeof expected);
    EXPECT_EQ(0, std::memcmp(e.data(), expected, sizeof expected));
    EXPECT_EQ(CountSelectedColumns(w.columns), 3u);
    // The summed lengths count each name's terminator: ORDER-ID 8 + 1, cust-name 9 + 1, AMOUNT 6 +
    // 1.
    EXPECT_EQ(SumSelectedNameLengths(w.columns), 9u + 10u + 7u);
}

// The 782-byte header holds eight flag bytes, the event value little-endian at 8, three 256-byte
// paths at 12, 268 and 524, a 1 at 780 and the entry count at 781. Each entry then takes 11 bytes
// plus the name and its terminator. Those bytes hold a one-based position, the designer code and
// width at bytes 5 and 6 (131, 0 for INTEGER; 135, 26 for the type 11 column) and the name length
// at byte 10; '_' in the name becomes a blank.
TEST(Handoff, GridColumnsFollowTheHeaderAndSizeTheBlock) {
    WizardChoices w = Choices();
    w.dataAccess = true;
    w.grid = true;
    w.columns = {Col("ORDERNO", 4), Col("NAME", 1, 30), Col("SOME", 11, 26), Col("X_Y_", 1, 5, 0, false, false)};
    // Renaming after Col gives this entry a trailing underscore, which the block carries as "CUS "
    // with length 5.
    w.columns[2].name = "CUS_";
    const auto b = BuildHandoff(w, 0x01020304);
    ASSERT_EQ(b.size(), 782u + (11 + 7 + 1) + (11 + 4 + 1) + (11 + 4 + 1));
    const std::uint8_t flags[] = {1, 0, 1, 0, 1, 0, 1, 1};
    EXPECT_EQ(0, std::memcmp(b.data(), flags, sizeof flags));
    EXPECT_EQ(base::load_le32(b.data() + 8), 0x01020304u);
    EXPECT_EQ(Text(b, 12), "/p/Orders.gs");
    EXPECT_EQ(Text(b, 268), "/p/Orders.cbl");
    EXPECT_EQ(Text(b, 524), "/p/LBoxESQL.cbl");
    EXPECT_EQ(b[780], 1);
    EXPECT_EQ(b[781], 3);
    const std::uint8_t first[] = {1, 140, 0, 0, 0, 131, 0, 0, 0, 0, 8, 'O', 'R', 'D', 'E', 'R', 'N', 'O', 0};
    EXPECT_EQ(0, std::memcmp(b.data() + 782, first, sizeof first));
    const std::uint8_t third[] = {3, 80, 0, 0, 0, 135, 26, 0, 0, 0, 5, 'C', 'U', 'S', ' ', 0};
    // The third entry starts after the first (11 + 7 + 1 = 19 bytes) and the second (11 + 4 + 1 =
    // 16 bytes).
    EXPECT_EQ(0, std::memcmp(b.data() + 782 + 19 + 16, third, sizeof third));
}

// Without data access, bytes 6, 7 and 781 are all zero and no entry follows, even with a column
// listed. With data access but no grid only byte 6 turns to 1, and the columns are still left out.
TEST(Handoff, AListBoxOrNoDataAccessSendsNoColumns) {
    WizardChoices w = Choices();
    w.columns = {Col("A", 4)};
    w.generateSkeleton = false;
    auto b = BuildHandoff(w, 7);
    EXPECT_EQ(b.size(), 782u);
    EXPECT_EQ(b[6], 0);
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(b[781], 0);
    EXPECT_EQ(Text(b, 268), "");  // no skeleton program asked for
    w.dataAccess = true;
    w.grid = false;
    b = BuildHandoff(w, 7);
    EXPECT_EQ(b.size(), 782u);
    EXPECT_EQ(b[6], 1);
    EXPECT_EQ(b[7], 0);
}

// Of 300 selected columns only C0 to C254 are written, so the count byte, capped at 255, matches
// the entries the size loop adds up.
TEST(Handoff, TheOneByteCountNeverDisagreesWithTheEntries) {
    WizardChoices w = Choices();
    w.dataAccess = true;
    for (int i = 0; i < 300; ++i) w.columns.push_back(Col("C" + std::to_string(i), 4));
    const auto b = BuildHandoff(w, 1);
    EXPECT_EQ(b[781], 255);
    std::size_t size = 782;
    for (int i = 0; i < 255; ++i) size += 11 + ("C" + std::to_string(i)).size() + 1;
    EXPECT_EQ(b.size(), size);
}

// The first eight references sit little-endian at 0, 4, ..., 28, the ninth at 32 and the tenth at
// 36. The 256 path bytes follow from 40 as given, so the blank at 40 + 255 survives.
TEST(GenerationParams, ReferencesAndThePathAtTheirOffsets) {
    GenerationRefs r{1, 2, 3, 4, 5, 6, 7, 8, 1, 0xABCDEF01};
    std::vector<std::uint8_t> path(256, ' ');
    std::memcpy(path.data(), "/p/x.gs", 8);
    const auto b = BuildGenerationParams(r, path);
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(base::load_le32(b.data() + 4 * i), i + 1);
    EXPECT_EQ(base::load_le32(b.data() + 32), 1u);
    EXPECT_EQ(base::load_le32(b.data() + 36), 0xABCDEF01u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.data() + 40)), "/p/x.gs");
    EXPECT_EQ(b[40 + 255], ' ');
}

// The 150-byte area holds three 50-byte fields at 0, 50 and 100 for DSN, UID and PWD, each keeping
// byte 49 zero. An absent keyword's field is zeroed even where an earlier call filled it. A
// 50-character value makes the call return false, yet its first 49 characters and the other fields
// are still written; 49 characters are accepted.
TEST(ConnectionString, CredentialsFillTheirFieldsAndRefuseValuesTooLong) {
    std::array<std::uint8_t, 150> area{};
    EXPECT_TRUE(BuildCredentials("DSN=Orders;UID=clerk;PWD=s3cret;", area));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data())), "Orders");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data() + 50)), "clerk");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data() + 100)), "s3cret");
    EXPECT_EQ(area[149], 0);
    EXPECT_TRUE(BuildCredentials("UID=u", area));
    EXPECT_EQ(area[0], 0);  // an absent keyword leaves its field zero
    EXPECT_EQ(area[100], 0);
    EXPECT_FALSE(BuildCredentials("DSN=" + std::string(50, 'd') + ";PWD=p", area));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data())), std::string(49, 'd'));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(area.data() + 100)), "p");
    EXPECT_TRUE(BuildCredentials("PWD=" + std::string(49, 'p'), area));
}

// DirectoryOf keeps everything up to the last '/' or '\\', or gives "" when there is none.
// BaseNameOf drops that directory and the extension, and a dot inside the directory part is not
// taken as one.
TEST(Names, DirectoryAndBaseOfAPath) {
    EXPECT_EQ(DirectoryOf("/a/b/set.gs"), "/a/b/");
    EXPECT_EQ(BaseNameOf("/a/b/set.gs"), "set");
    EXPECT_EQ(DirectoryOf("c:\\x\\y.gs"), "c:\\x\\");
    EXPECT_EQ(BaseNameOf("c:\\x\\y.gs"), "y");
    EXPECT_EQ(DirectoryOf("set.gs"), "");
    EXPECT_EQ(BaseNameOf("/a.b/noext"), "noext");
}

}  // namespace
}  // namespace zv::setbuilder
