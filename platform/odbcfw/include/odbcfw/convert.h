// Data conversion between the application's C types and the framework's internal forms.
//
// A driver hands the framework a value in one of the internal forms (text, binary, integers, double, decimal
// text, date, time, timestamp) and the framework writes it in the application's C type, with the ODBC rules:
// character and binary targets are cut to the buffer (01004) and can be read in pieces, numbers that do not fit
// give 22003, fractional loss gives 01S07, text that is no number gives 22018, bad dates 22007/22008.
// The other way, the application's value in its C type becomes the internal form the driver asks for.
// Wide character data (SQL_C_WCHAR) is UTF-16 in the host's order with lengths in bytes; internal text is UTF-8.
#pragma once

#include <odbcfw/kaerror.h>

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>
#include <string_view>

enum InternalType : int {
    itChar = 0,         // text bytes (UTF-8), length in bytes
    itBinary = 1,       // bytes
    itShort = 2,        // int16_t
    itLong = 3,         // int32_t
    itBigInt = 4,       // int64_t
    itDouble = 5,       // double
    itFloat = 6,        // float
    itNumericText = 7,  // decimal number as text ("-123.45", "1E+5")
    itTinyInt = 8,      // int8_t
    itBit = 9,          // uint8_t 0 or 1
    itUBigInt = 10,     // uint64_t
    itDate = 13,        // SQL_DATE_STRUCT
    itTime = 14,        // SQL_TIME_STRUCT
    itTimestamp = 15,   // SQL_TIMESTAMP_STRUCT
    itWChar = 16,       // UTF-16 text, length in bytes
    itNull = 17,        // no value
};

// The application's buffer that one value is written to, with the running offset of SQLGetData pieces.
class KA_EXPORT BaseOutString {
public:
    SQLPOINTER buffer = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* lengthPtr = nullptr;     // receives the length (bytes remaining before this piece)
    SQLLEN* indicatorPtr = nullptr;  // receives SQL_NULL_DATA; often the same as lengthPtr
    SQLLEN* pieceOffset = nullptr;   // SQLGetData: bytes of the value already returned; nullptr for bound columns
    SQLSMALLINT precision = 0;       // SQL_C_NUMERIC target
    SQLSMALLINT scale = 0;
    // Results of the conversion.
    bool noData = false;    // every piece was returned before this call
    bool truncated = false; // more remains (01004 posted)
    bool wasNull = false;

    // Writes SQL_NULL_DATA; posts 22002 and returns KA_FAIL when the application gave no indicator.
    KaStatus setNull();
    void setLength(SQLLEN n) const {
        if (lengthPtr != nullptr) std::memcpy(lengthPtr, &n, sizeof n);
        else if (indicatorPtr != nullptr) std::memcpy(indicatorPtr, &n, sizeof n);
    }
};

// A text argument from the application (catalog patterns, table types): null is distinct from empty.
struct BaseInString {
    const char* text = nullptr;
    SQLLEN length = 0;
    bool isNull() const { return text == nullptr; }
    std::string_view view() const { return text ? std::string_view(text, static_cast<std::size_t>(length)) : ""; }
};

// The default C type of an SQL type (for SQL_C_DEFAULT).
KA_EXPORT SQLSMALLINT kaDefaultCType(SQLSMALLINT sqlType);
inline SQLSMALLINT BaseMapSqlTypeToCType(SQLSMALLINT sqlType) { return kaDefaultCType(sqlType); }
// The internal form a value of this SQL type is usually kept in.
KA_EXPORT InternalType kaInternalTypeOfSql(SQLSMALLINT sqlType);
// Whether a C type is known to the framework.
KA_EXPORT bool kaIsValidCType(SQLSMALLINT cType);
// Fixed octet size of a C type, 0 for character and binary types.
inline SQLLEN kaCTypeSize(SQLSMALLINT c) {
    switch (c) {
    case SQL_C_BIT: case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: return 1;
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_NUMERIC: return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_DATE: case SQL_C_TYPE_DATE: return sizeof(SQL_DATE_STRUCT);
    case SQL_C_TIME: case SQL_C_TYPE_TIME: return sizeof(SQL_TIME_STRUCT);
    case SQL_C_TIMESTAMP: case SQL_C_TYPE_TIMESTAMP: return sizeof(SQL_TIMESTAMP_STRUCT);
    default: return 0;
    }
}

// Writes `data` (len bytes of the internal form) into `out` as `cType`, posting diagnostics on the current list.
KA_EXPORT KaStatus kaConvertInternalToC(SQLSMALLINT cType, BaseOutString& out, const void* data, SQLLEN len,
                                        InternalType type);
// Converts the application's value (C type, data, length in bytes or SQL_NTS) to the internal form `type`,
// appending it to `out`. Posts diagnostics on the current list. decimalDigits drives numeric text scale.
KA_EXPORT KaStatus kaConvertCToInternal(SQLSMALLINT cType, const void* data, SQLLEN len, InternalType type,
                                        std::string& out, SQLSMALLINT decimalDigits = -1);

// UTF-8 <-> UTF-16 (host order). Invalid UTF-8 bytes become U+FFFD.
KA_EXPORT std::u16string kaUtf8ToUtf16(std::string_view s);
KA_EXPORT std::string kaUtf16ToUtf8(std::u16string_view s);

// Text forms used by the conversions.
KA_EXPORT bool kaParseDate(std::string_view s, SQL_DATE_STRUCT& d);
KA_EXPORT bool kaParseTime(std::string_view s, SQL_TIME_STRUCT& t);
KA_EXPORT bool kaParseTimestamp(std::string_view s, SQL_TIMESTAMP_STRUCT& ts);
KA_EXPORT std::string kaFormatTimestamp(const SQL_TIMESTAMP_STRUCT& ts);
// The number of digits after the point of a decimal text (32767 when it has none: "no scale").
KA_EXPORT int deduceScale(std::string_view numericText);
