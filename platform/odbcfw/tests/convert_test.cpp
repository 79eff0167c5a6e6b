// Conversion tables: each internal form into each C type, each C type into each internal form, with the
// diagnostics ODBC asks for (01004 cut text, 01S07 lost fraction, 22003 out of range, 22018 not a number,
// 22007/22008 bad dates, 07006 impossible conversion), and SQLGetData in pieces.
#include <gtest/gtest.h>

#include <odbcfw/odbcfw.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// Runs a conversion with a fresh current error list; returns the first SQLSTATE posted ("" for none).
struct Posted {
    BaseErrorList list;
    // Members are built in declaration order and destroyed in reverse, so list exists before scope
    // installs it and outlives the scope's end.
    KaErrorScope scope{&list};
    // Only the first posted SQLSTATE is reported. Later diagnostics of the same conversion are not
    // compared.
    std::string state() const { return list.count() ? list.at(0)->sqlState() : ""; }
};

struct OutCase {
    const char* name;
    InternalType from;
    std::string data;  // internal bytes
    SQLSMALLINT cType;
    KaStatus status;
    const char* state;     // first SQLSTATE posted
    std::string expected;  // the bytes written (text for character targets)
};

std::string bytesOf(const void* p, std::size_t n) { return std::string(static_cast<const char*>(p), n); }
// The value's object bytes are copied in host byte order, so the expected data matches what the
// converter writes into memory.
template <class T>
std::string raw(T v) {
    return bytesOf(&v, sizeof v);
}

TEST(ConvertInternalToC, Table) {
    // d and ts hold the same date, so the timestamp-to-date case can expect exactly d once the
    // time part is dropped.
    SQL_DATE_STRUCT d{2024, 2, 29};
    SQL_TIMESTAMP_STRUCT ts{2024, 2, 29, 13, 14, 15, 500000000};
    const OutCase cases[] = {
        {"text to char", itChar, "hello", SQL_C_CHAR, KA_OK, "", "hello"},
        {"text to short char cut", itChar, "hello world", SQL_C_CHAR, KA_OK, "01004", "hello w"},
        {"int to char", itLong, raw<int>(-42), SQL_C_CHAR, KA_OK, "", "-42"},
        {"big number to short char", itBigInt, raw<long long>(123456789012LL), SQL_C_CHAR, KA_FAIL, "22003", ""},
        {"decimal to char keeps whole part", itNumericText, "1234.5678", SQL_C_CHAR, KA_OK, "01004", "1234.56"},
        {"text to long", itChar, " 77 ", SQL_C_SLONG, KA_OK, "", raw<int>(77)},
        {"text fraction to long", itChar, "7.9", SQL_C_SLONG, KA_OK, "01S07", raw<int>(7)},
        {"text to long not a number", itChar, "7x", SQL_C_SLONG, KA_FAIL, "22018", ""},
        {"int to tinyint range", itLong, raw<int>(300), SQL_C_STINYINT, KA_FAIL, "22003", ""},
        {"negative to unsigned", itLong, raw<int>(-1), SQL_C_ULONG, KA_FAIL, "22003", ""},
        {"int32 max to short", itLong, raw<int>(32767), SQL_C_SSHORT, KA_OK, "", raw<short>(32767)},
        {"int32 to short over", itLong, raw<int>(32768), SQL_C_SSHORT, KA_FAIL, "22003", ""},
        // Each integer type at both ends of its range and one past each.
        {"short min", itLong, raw<int>(-32768), SQL_C_SSHORT, KA_OK, "", raw<short>(-32768)},
        {"short under", itLong, raw<int>(-32769), SQL_C_SSHORT, KA_FAIL, "22003", ""},
        {"tinyint min", itLong, raw<int>(-128), SQL_C_STINYINT, KA_OK, "", raw<signed char>(-128)},
        {"tinyint under", itLong, raw<int>(-129), SQL_C_STINYINT, KA_FAIL, "22003", ""},
        {"tinyint max", itLong, raw<int>(127), SQL_C_STINYINT, KA_OK, "", raw<signed char>(127)},
        {"utinyint max", itLong, raw<int>(255), SQL_C_UTINYINT, KA_OK, "", raw<unsigned char>(255)},
        {"utinyint over", itLong, raw<int>(256), SQL_C_UTINYINT, KA_FAIL, "22003", ""},
        {"ushort max", itLong, raw<int>(65535), SQL_C_USHORT, KA_OK, "", raw<unsigned short>(65535)},
        {"ushort over", itLong, raw<int>(65536), SQL_C_USHORT, KA_FAIL, "22003", ""},
        {"zero to unsigned", itLong, raw<int>(0), SQL_C_ULONG, KA_OK, "", raw<unsigned>(0)},
        {"long min", itBigInt, raw<long long>(INT32_MIN), SQL_C_SLONG, KA_OK, "", raw<int>(INT32_MIN)},
        {"long under", itBigInt, raw<long long>(INT64_C(-2147483649)), SQL_C_SLONG, KA_FAIL, "22003", ""},
        {"long max", itBigInt, raw<long long>(INT32_MAX), SQL_C_LONG, KA_OK, "", raw<int>(INT32_MAX)},
        {"long over", itBigInt, raw<long long>(INT64_C(2147483648)), SQL_C_SLONG, KA_FAIL, "22003", ""},
        {"bigint max", itBigInt, raw<long long>(INT64_MAX), SQL_C_SBIGINT, KA_OK, "", raw<long long>(INT64_MAX)},
        {"double to double", itDouble, raw<double>(-0.1), SQL_C_DOUBLE, KA_OK, "", raw<double>(-0.1)},
        {"infinite double to double", itDouble, raw<double>(HUGE_VAL), SQL_C_DOUBLE, KA_FAIL, "22003", ""},
        // A negative fraction whose whole part is zero fits an unsigned type: the fraction is lost (01S07).
        {"negative half to unsigned", itDouble, raw<double>(-0.5), SQL_C_ULONG, KA_OK, "01S07", raw<unsigned>(0)},
        {"negative half text to unsigned", itChar, "-0.5", SQL_C_USHORT, KA_OK, "01S07", raw<unsigned short>(0)},
        {"minus one and a half to unsigned", itDouble, raw<double>(-1.5), SQL_C_ULONG, KA_FAIL, "22003", ""},
        {"bigint min", itBigInt, raw<long long>(INT64_MIN), SQL_C_SBIGINT, KA_OK, "", raw<long long>(INT64_MIN)},
        {"double to long fraction", itDouble, raw<double>(-2.5), SQL_C_SLONG, KA_OK, "01S07", raw<int>(-2)},
        {"double to float over", itDouble, raw<double>(1e300), SQL_C_FLOAT, KA_FAIL, "22003", ""},
        {"decimal text to double", itNumericText, "0.125", SQL_C_DOUBLE, KA_OK, "", raw<double>(0.125)},
        {"bit 1", itBit, raw<unsigned char>(1), SQL_C_BIT, KA_OK, "", raw<unsigned char>(1)},
        {"2 to bit", itLong, raw<int>(2), SQL_C_BIT, KA_FAIL, "22003", ""},
        {"date text to date", itChar, "2024-02-29", SQL_C_TYPE_DATE, KA_OK, "", raw(d)},
        {"bad date text", itChar, "2023-02-29", SQL_C_TYPE_DATE, KA_FAIL, "22007", ""},
        {"timestamp to date cuts time", itTimestamp, raw(ts), SQL_C_TYPE_DATE, KA_OK, "01S07", raw(d)},
        {"timestamp to short char", itTimestamp, raw(ts), SQL_C_CHAR, KA_FAIL, "22003", ""},
        {"date to char", itDate, raw(SQL_DATE_STRUCT{1, 2, 3}), SQL_C_CHAR, KA_FAIL, "22003", ""},
        {"time with no room for the terminator", itTime, raw(SQL_TIME_STRUCT{1, 2, 3}), SQL_C_CHAR, KA_FAIL, "22003", ""},
        {"date to time impossible", itDate, raw(d), SQL_C_TYPE_TIME, KA_FAIL, "07006", ""},
        {"int to date impossible", itLong, raw<int>(5), SQL_C_TYPE_DATE, KA_FAIL, "07006", ""},
        {"binary to char is hex", itBinary, std::string("\x01\xAB", 2), SQL_C_CHAR, KA_OK, "", "01AB"},
        {"binary to binary", itBinary, std::string("\x00\xFF", 2), SQL_C_BINARY, KA_OK, "", std::string("\x00\xFF", 2)},
        {"bad C type", itChar, "x", 1234, KA_FAIL, "HY003", ""},
    };
    // Each case gets its own Posted, so a diagnostic from one case cannot show up in the next.
    for (const OutCase& c : cases) {
        Posted p;
        // Every case writes into 8 bytes, which decides the outcomes. "hello world" is cut to the
        // 7 characters "hello w" plus a terminator (01004). The 12 digits of 123456789012 cannot
        // be cut, so they fail with 22003. "1234.5678" keeps its whole part and loses fraction
        // digits (01004). A time's 8 characters "01:02:03" leave no room for the terminator
        // (22003).
        char buf[8] = {};
        SQLLEN ind = 0;
        BaseOutString out;
        out.buffer = buf;
        out.bufferLength = sizeof buf;
        // One variable serves as both the length and the indicator, as it does when an application
        // binds them to the same address.
        out.lengthPtr = out.indicatorPtr = &ind;
        KaStatus st = kaConvertInternalToC(c.cType, out, c.data.data(), static_cast<SQLLEN>(c.data.size()), c.from);
        EXPECT_EQ(st, c.status) << c.name;
        EXPECT_EQ(p.state(), c.state) << c.name;
        // After a failure the buffer is not checked; only the status and the SQLSTATE matter.
        if (st != KA_OK) continue;
        // Character results are compared as C strings, so the converter must have written the
        // terminator. Other types are compared byte by byte over the expected size only.
        if (c.cType == SQL_C_CHAR) {
            EXPECT_STREQ(buf, c.expected.c_str()) << c.name;
        } else {
            EXPECT_EQ(bytesOf(buf, c.expected.size()), c.expected) << c.name;
        }
    }
}

TEST(ConvertInternalToC, WideTextIsUtf16WithByteLengths) {
    Posted p;
    std::string text = "é€😀";  // 2-, 3- and 4-byte UTF-8: 1 + 1 + 2 UTF-16 units
    char16_t buf[16] = {};
    SQLLEN ind = 0;
    BaseOutString out;
    out.buffer = buf;
    // bufferLength is in bytes, 32 here for 16 UTF-16 units.
    out.bufferLength = sizeof buf;
    out.lengthPtr = out.indicatorPtr = &ind;
    ASSERT_EQ(kaConvertInternalToC(SQL_C_WCHAR, out, text.data(), static_cast<SQLLEN>(text.size()), itChar), KA_OK);
    // The length is in bytes: 4 UTF-16 units times 2 bytes gives 8, not the 3 characters of the
    // text.
    EXPECT_EQ(ind, 8);
    EXPECT_EQ(std::u16string(buf), u"é€😀");
    // The text also round-trips through the UTF-8/UTF-16 helpers, which the surrogate pair of the
    // 4-byte character exercises.
    EXPECT_EQ(kaUtf16ToUtf8(kaUtf8ToUtf16(text)), text);
}

TEST(ConvertInternalToC, GetDataReturnsPiecesThenNoData) {
    // Character pieces keep a terminator each; the length is what remains before the piece.
    struct Case { SQLSMALLINT cType; std::string value; SQLLEN bufLen; std::vector<std::string> pieces; };
    // With 4 bytes per call, character pieces carry 3 bytes plus a terminator, and the indicator
    // reads 10, 7, 4, 1. Binary pieces take all 4 bytes, and the indicator reads 10, 6, 2. The
    // empty value gives one empty piece with length 0 and no 01004.
    const Case cases[] = {
        {SQL_C_CHAR, "abcdefghij", 4, {"abc", "def", "ghi", "j"}},
        {SQL_C_BINARY, "abcdefghij", 4, {"abcd", "efgh", "ij"}},
        {SQL_C_CHAR, "", 4, {""}},
    };
    for (const Case& c : cases) {
        // offset is shared by every call on one value through pieceOffset, which is how each call
        // knows where the last piece ended.
        SQLLEN offset = 0;
        std::size_t remaining = c.value.size();
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            Posted p;
            char buf[8] = {};
            SQLLEN ind = 0;
            BaseOutString out;
            out.buffer = buf;
            out.bufferLength = c.bufLen;
            out.lengthPtr = out.indicatorPtr = &ind;
            out.pieceOffset = &offset;
            ASSERT_EQ(kaConvertInternalToC(c.cType, out, c.value.data(), static_cast<SQLLEN>(c.value.size()), itChar), KA_OK);
            EXPECT_FALSE(out.noData);
            EXPECT_EQ(ind, static_cast<SQLLEN>(remaining)) << c.value << " piece " << i;
            EXPECT_EQ(std::string(buf, c.pieces[i].size()), c.pieces[i]);
            // Every piece but the last is marked truncated and posts 01004. The last piece is
            // complete and posts nothing.
            EXPECT_EQ(out.truncated, i + 1 < c.pieces.size());
            EXPECT_EQ(p.state(), i + 1 < c.pieces.size() ? "01004" : "");
            remaining -= c.pieces[i].size();
        }
        // Once all pieces are out, another call must report noData. This is checked only for
        // non-empty values.
        if (!c.value.empty()) {
            char buf[8];
            SQLLEN ind = 0;
            BaseOutString out;
            out.buffer = buf;
            out.bufferLength = c.bufLen;
            // Only lengthPtr is set on this call; indicatorPtr stays unset.
            out.lengthPtr = &ind;
            out.pieceOffset = &offset;
            ASSERT_EQ(kaConvertInternalToC(c.cType, out, c.value.data(), static_cast<SQLLEN>(c.value.size()), itChar), KA_OK);
            EXPECT_TRUE(out.noData);
        }
    }
}

TEST(ConvertInternalToC, NullNeedsAnIndicator) {
    Posted p;
    BaseOutString out;
    // With no indicator pointer there is nowhere to report the null, so the conversion fails with
    // 22002.
    EXPECT_EQ(kaConvertInternalToC(SQL_C_CHAR, out, nullptr, SQL_NULL_DATA, itNull), KA_FAIL);
    EXPECT_EQ(p.state(), "22002");
    SQLLEN ind = 0;
    out.indicatorPtr = &ind;
    EXPECT_EQ(kaConvertInternalToC(SQL_C_CHAR, out, nullptr, SQL_NULL_DATA, itNull), KA_OK);
    EXPECT_EQ(ind, SQL_NULL_DATA);
}

TEST(ConvertInternalToC, NumericStructAtTheTargetScale) {
    struct Case { const char* text; SQLSMALLINT precision, scale; KaStatus st; const char* state; unsigned long long val; SQLCHAR sign; };
    // At scale 2, "-123.456" becomes 12345 with sign 0 for negative, and the dropped 6 posts
    // 01S07. "0.5" at scale 0 becomes 0 with 01S07. The five digits of "99999" exceed precision 4
    // (22003). At scale -2, "1200" is stored as 12.
    const Case cases[] = {
        {"123.45", 10, 2, KA_OK, "", 12345, 1},
        {"-123.456", 10, 2, KA_OK, "01S07", 12345, 0},
        {"0.5", 5, 0, KA_OK, "01S07", 0, 1},
        {"99999", 4, 0, KA_FAIL, "22003", 0, 1},
        {"1200", 5, -2, KA_OK, "", 12, 1},
    };
    for (const Case& c : cases) {
        Posted p;
        SQL_NUMERIC_STRUCT n{};
        BaseOutString out;
        out.buffer = &n;
        out.precision = c.precision;
        out.scale = c.scale;
        std::string t = c.text;
        EXPECT_EQ(kaConvertInternalToC(SQL_C_NUMERIC, out, t.data(), static_cast<SQLLEN>(t.size()), itNumericText), c.st) << c.text;
        EXPECT_EQ(p.state(), c.state) << c.text;
        if (c.st != KA_OK) continue;
        unsigned long long v = 0;
        // Reading the first 8 bytes of val as one integer matches its little-endian digit order on
        // a little-endian host; the cases stay below 2^64.
        std::memcpy(&v, n.val, sizeof v);
        EXPECT_EQ(v, c.val) << c.text;
        EXPECT_EQ(n.sign, c.sign) << c.text;
        EXPECT_EQ(n.scale, c.scale);
    }
}

struct InCase {
    const char* name;
    SQLSMALLINT cType;
    std::string data;
    // len is passed to the converter as the buffer length. The tests pass 0 for structs and the
    // type's size for numbers, and expect the C type to decide how much is read.
    SQLLEN len;
    InternalType to;
    // digits is the target scale. Cases with -1 expect the number's own scale to be kept, for
    // example 0.0001 stays "0.0001".
    SQLSMALLINT digits;
    KaStatus status;
    const char* state;
    std::string expected;
};

TEST(ConvertCToInternal, Table) {
    SQL_TIMESTAMP_STRUCT ts{1999, 12, 31, 23, 59, 59, 0};
    // Month 13 makes the struct an invalid timestamp, and the expected SQLSTATE is 22008.
    SQL_TIMESTAMP_STRUCT badTs{1999, 13, 31, 0, 0, 0, 0};
    SQL_NUMERIC_STRUCT num{};
    num.precision = 5;
    num.scale = 2;
    num.sign = 0;
    num.val[0] = 0x39;  // 12345
    num.val[1] = 0x30;
    // SQL_NTS stops at the embedded zero byte, giving "abc", while a length of 4 takes "abcd" from
    // "abcdef". Scale cuts drop digits rather than round: "1.239" becomes "1.23", and -0.004 at 2
    // places becomes "0.00" with no minus sign.
    const InCase cases[] = {
        {"char NTS to text", SQL_C_CHAR, std::string("abc\0zz", 6), SQL_NTS, itChar, -1, KA_OK, "", "abc"},
        {"char with length", SQL_C_CHAR, "abcdef", 4, itChar, -1, KA_OK, "", "abcd"},
        {"char to long", SQL_C_CHAR, "-123", 4, itLong, -1, KA_OK, "", raw<int>(-123)},
        {"char to long not a number", SQL_C_CHAR, "12a", 3, itLong, -1, KA_FAIL, "22018", ""},
        {"char to short range", SQL_C_CHAR, "40000", 5, itShort, -1, KA_FAIL, "22003", ""},
        {"long to numeric text", SQL_C_SLONG, raw<int>(-5), 4, itNumericText, -1, KA_OK, "", "-5"},
        {"numeric struct to text", SQL_C_NUMERIC, raw(num), 0, itNumericText, -1, KA_OK, "", "-123.45"},
        {"text to decimal scale cut", SQL_C_CHAR, "1.239", 5, itNumericText, 2, KA_OK, "01S07", "1.23"},
        {"text to decimal scale padded", SQL_C_CHAR, "7", 1, itNumericText, 2, KA_OK, "", "7.00"},
        {"double to long fraction", SQL_C_DOUBLE, raw<double>(9.75), 8, itLong, -1, KA_OK, "01S07", raw<int>(9)},
        {"timestamp to text", SQL_C_TYPE_TIMESTAMP, raw(ts), 0, itChar, -1, KA_OK, "", "1999-12-31 23:59:59"},
        {"bad timestamp struct", SQL_C_TYPE_TIMESTAMP, raw(badTs), 0, itTimestamp, -1, KA_FAIL, "22008", ""},
        {"text to date", SQL_C_CHAR, "2000-02-29", 10, itDate, -1, KA_OK, "", raw(SQL_DATE_STRUCT{2000, 2, 29})},
        {"bad text to date", SQL_C_CHAR, "2000-2-29", 9, itDate, -1, KA_FAIL, "22007", ""},
        {"binary to long", SQL_C_BINARY, "abcd", 4, itLong, -1, KA_FAIL, "07006", ""},
        {"date to long", SQL_C_TYPE_DATE, raw(SQL_DATE_STRUCT{2000, 1, 1}), 0, itLong, -1, KA_FAIL, "07006", ""},
        {"wide to text", SQL_C_WCHAR, std::string(reinterpret_cast<const char*>(u"hé"), 4), 4, itChar, -1, KA_OK, "", "h\xC3\xA9"},
        {"negative length", SQL_C_CHAR, "abc", -7, itChar, -1, KA_FAIL, "HY090", ""},
        // Whole numbers and doubles of parameter arrays, and what takes the general road beside them.
        {"short to decimal padded", SQL_C_SSHORT, raw<short>(-7), 2, itNumericText, 2, KA_OK, "", "-7.00"},
        {"zero to decimal padded", SQL_C_SBIGINT, raw<long long>(0), 8, itNumericText, 3, KA_OK, "", "0.000"},
        {"bigint limit to numeric text", SQL_C_SBIGINT, raw<long long>(INT64_MIN), 8, itNumericText, -1, KA_OK, "",
         "-9223372036854775808"},
        {"tinyint to numeric text", SQL_C_STINYINT, raw<signed char>(-128), 1, itNumericText, 0, KA_OK, "", "-128"},
        {"double to decimal cut", SQL_C_DOUBLE, raw<double>(123.456), 8, itNumericText, 2, KA_OK, "01S07", "123.45"},
        {"double to decimal padded", SQL_C_DOUBLE, raw<double>(0.5), 8, itNumericText, 2, KA_OK, "", "0.50"},
        {"double to whole decimal", SQL_C_DOUBLE, raw<double>(-2.5), 8, itNumericText, 0, KA_OK, "01S07", "-2"},
        {"negative double cut to zero", SQL_C_DOUBLE, raw<double>(-0.004), 8, itNumericText, 2, KA_OK, "01S07", "0.00"},
        {"double of exponent form to decimal", SQL_C_DOUBLE, raw<double>(1e20), 8, itNumericText, -1, KA_OK, "",
         "100000000000000000000"},
        {"small double to decimal", SQL_C_DOUBLE, raw<double>(0.0001), 8, itNumericText, -1, KA_OK, "", "0.0001"},
        {"infinite double to decimal", SQL_C_DOUBLE, raw<double>(HUGE_VAL), 8, itNumericText, -1, KA_FAIL, "22018", ""},
        {"double to double", SQL_C_DOUBLE, raw<double>(-0.1), 8, itDouble, -1, KA_OK, "", raw<double>(-0.1)},
        {"infinite double to double", SQL_C_DOUBLE, raw<double>(HUGE_VAL), 8, itDouble, -1, KA_FAIL, "22003", ""},
    };
    for (const InCase& c : cases) {
        Posted p;
        std::string out;
        // out starts empty for each case, so the expected text is the whole result.
        KaStatus st = kaConvertCToInternal(c.cType, c.data.data(), c.len, c.to, out, c.digits);
        EXPECT_EQ(st, c.status) << c.name;
        EXPECT_EQ(p.state(), c.state) << c.name;
        if (st == KA_OK) {
            EXPECT_EQ(out, c.expected) << c.name;
        }
    }
}

// A double bound for a numeric parameter is written from its shortest form by integer arithmetic where it can be
// (whole numbers, amounts of a few places); its text and its diagnostics must be those the same number gets when
// the application sends std::to_chars' shortest text of it as characters, which goes the general road.
TEST(ConvertCToInternal, DoubleToDecimalTextIsItsShortestFormsText) {
    std::vector<double> values = {
        0.0, -0.0, 1.0, -1.0, 0.1, -0.1, 0.5, 1.25, -1.25, 2.675, 1.0 / 7, 1e-5, 1e-4, 0.0001, 0.00015, 9.99995,
        0.01, 0.005, 0.015, 99999.995, 123.456, 1e4, 1e5, 1e15 - 1, 1e15, 1e16, 0x1p31 - 0.5, 0x1p31, 0x1p31 + 0.25,
        0x1p53 - 1, 0x1p53, 0x1p53 + 2, 1e22, 1e23, 4.35, 0.3, 2.0 / 3, 1234567.8901, 2147483647.9999,
        std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::min(),
        std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(), std::nextafter(1.0, 2.0),
        std::nextafter(0.1, 1.0), std::nextafter(1.25, 0.0), HUGE_VAL, -HUGE_VAL, std::nan("")};
    // The amounts of a parameter array, values of a few places around the ties of rounding, and doubles of every
    // size from a fixed seed.
    for (int k = -2000; k <= 2000; ++k) {
        // Exact quarters, two-place amounts, values near the 0.0005 ties, half steps of 0.0001,
        // and large values with a fraction cover both the integer path and the general path.
        values.push_back(k * 1.25);
        values.push_back(k / 100.0);
        values.push_back(k / 1000.0 + 0.0005);
        values.push_back((k + 0.5) / 10000.0);
        values.push_back(k * 1048576.75);
    }
    // This is a 64-bit linear congruential generator that wraps modulo 2^64. The fixed seed makes
    // every run test the same doubles.
    std::uint64_t seed = 0x9E3779B97F4A7C15u;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        double d;
        std::uint64_t bits = seed;
        // Reusing the raw bits as a double brings in subnormals, infinities and NaNs along with
        // ordinary values.
        std::memcpy(&d, &bits, sizeof d);
        values.push_back(d);
        // seed >> 20 leaves at most 44 bits, and dividing by 100 turns that into an amount with
        // two places.
        values.push_back(static_cast<double>(static_cast<std::int64_t>(seed >> 20)) / 100.0);
    }
    for (double d : values) {
        char text[64];
        // std::to_chars without a precision writes the shortest text that reads back as the same
        // double. The text is not terminated, so n carries its length.
        const std::size_t n = static_cast<std::size_t>(std::to_chars(text, text + sizeof text, d).ptr - text);
        // Each value is checked with no scale given (-1) and at several scales, so cutting,
        // padding and the 01S07 warning must agree between the double path and the character path.
        for (SQLSMALLINT digits : {-1, 0, 1, 2, 4, 6}) {
            Posted fromDouble;
            std::string got;
            KaStatus st = kaConvertCToInternal(SQL_C_DOUBLE, &d, sizeof d, itNumericText, got, digits);
            std::string gotState = fromDouble.state();
            Posted fromText;
            std::string want;
            KaStatus wantSt =
                kaConvertCToInternal(SQL_C_CHAR, text, static_cast<SQLLEN>(n), itNumericText, want, digits);
            const std::string name = std::string(text, n) + " to " + std::to_string(digits) + " places";
            // ASSERT stops at the first mismatch, so one bad value among tens of thousands does
            // not flood the output.
            ASSERT_EQ(st, wantSt) << name;
            ASSERT_EQ(gotState, fromText.state()) << name;
            ASSERT_EQ(got, want) << name;
        }
    }
}

TEST(Convert, ScaleOfDecimalText) {
    // Trailing zeros count toward the scale, so "12.340" gives 3. Text with no point gives 32767.
    // Surrounding spaces and a sign do not change the count, so " -0.5 " gives 1.
    EXPECT_EQ(deduceScale("12.340"), 3);
    EXPECT_EQ(deduceScale("12"), 32767);
    EXPECT_EQ(deduceScale(" -0.5 "), 1);
}

}  // namespace
