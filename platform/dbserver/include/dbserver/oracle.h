// What the Oracle dialect of the embedded server shares with the Oracle client stand-ins.
//
// DATE values are stored as Julian day numbers (REAL), so date arithmetic (D + 1, D2 - D1) works natively; these
// helpers convert them to calendar fields, to Oracle's 7-byte DATE form and to text by an Oracle format mask.
// ROWID values are shown as 18 digits. Error texts are "ORA-nnnnn: ..." by number.
#pragma once

#include <dbserver/dbserver.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace dbserver::oracle {

struct CivilTime {
    int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

DBSERVER_EXPORT double toJulian(const CivilTime& t);
DBSERVER_EXPORT CivilTime fromJulian(double jd);
// Oracle's internal DATE: century+100, year-in-century+100, month, day, hour+1, minute+1, second+1.
DBSERVER_EXPORT void toDateBytes(const CivilTime& t, std::uint8_t out[7]);
DBSERVER_EXPORT bool fromDateBytes(const std::uint8_t in[7], CivilTime& t);
// Formats with an Oracle mask (YYYY YY MM MON MONTH DD DY HH24 HH12 HH MI SS AM; other text is copied).
DBSERVER_EXPORT std::string formatDate(const CivilTime& t, std::string_view mask);
// Parses text by a mask; an empty mask accepts "YYYY-MM-DD[ HH24:MI:SS]" and "DD-MON-YY[YY]".
DBSERVER_EXPORT bool parseDate(std::string_view text, std::string_view mask, CivilTime& t);
// A declared column type as the server describes it: name, type code, length, precision and scale.
struct ColumnType {
    std::string name;       // "VARCHAR2", "NUMBER", "DATE", ...
    int code = 1;           // Oracle type code: 1 VARCHAR2, 2 NUMBER, 8 LONG, 12 DATE, 23 RAW, 24 LONG RAW,
                            // 96 CHAR, 112 CLOB, 113 BLOB, 114 BFILE, 11 ROWID
    int length = 0;         // bytes (a character type: the bytes its declared characters may take)
    int precision = -1;     // -1: none
    int scale = -1;         // -1: none
};
DBSERVER_EXPORT ColumnType describeType(std::string_view declared);

// Oracle's NUMBER form (up to 21 bytes, no length byte): an exponent byte and base-100 digits, negative numbers
// complemented and ended by 102. encodeNumber reads decimal text ("-123.45", "1e5") exactly, rounding to 40
// digits; it fails for text that is no number and for magnitudes of 1e126 and more (ORA-01426), and gives zero
// for magnitudes below 1e-130. decodeNumber writes the shortest decimal text; it fails for malformed bytes.
DBSERVER_EXPORT bool encodeNumber(std::string_view decimal, std::string& bytes);
DBSERVER_EXPORT bool decodeNumber(std::string_view bytes, std::string& decimal);
// A whole number's bytes, as encodeNumber gives them for its decimal text.
DBSERVER_EXPORT void encodeInteger(std::int64_t whole, std::string& bytes);
// The same bytes written at out, which has room for 12 (the most a whole number takes); returns their count.
DBSERVER_EXPORT std::size_t encodeInteger(std::int64_t whole, char* out);
// The same bytes as a whole number of at most 18 digits, the value decodeNumber's text spells; false for any other
// (a fraction, more digits, malformed bytes).
DBSERVER_EXPORT bool decodeInteger(std::string_view bytes, std::int64_t& whole);
// What NUMBER bytes hold, read in one pass: a whole number within 64 bits as that number, any other as the text
// decodeNumber writes for it, put in `room` (a sign, "0.", up to 169 zeros and 42 digits) and viewed by `decimal`.
// For a client that hands a bound value on as it lies, without a string of its own.
enum class NumberReading { malformed, whole, decimal };
using NumberText = std::array<char, 224>;
DBSERVER_EXPORT NumberReading readNumber(std::string_view bytes, std::int64_t& whole, NumberText& room,
                                         std::string_view& decimal);

// A BFILE's stored value: the directory object's name and the file's name, joined by "/" (BFILENAME's result).
// splitBfile reads one back; false for a value of another form.
DBSERVER_EXPORT std::string bfileValue(std::string_view directory, std::string_view file);
DBSERVER_EXPORT bool splitBfile(std::string_view value, std::string& directory, std::string& file);
// Opens the file a BFILE names, read only, for `session`'s user. The directory object must exist (ORA-22285) and
// the user may read through it: a DBA, or a user granted READ on it (to the user or PUBLIC; ORA-22286 else). The
// name must resolve, symbolic links followed, to a regular file inside the directory's own path: anything else
// is ORA-22288 (`missing` is set when there is no such file in the directory). `operation` names the caller's
// operation in the message ("FILEOPEN"). Returns the descriptor, or -1 with err set.
DBSERVER_EXPORT int openBfile(Session& session, std::string_view value, std::string_view operation,
                              ServerError& err, bool* missing = nullptr);

// The text form of a ROWID.
DBSERVER_EXPORT std::string rowidText(std::int64_t rowid);
// The server's message for an error number ("ORA-00942: table or view does not exist").
DBSERVER_EXPORT std::string errorText(int code, std::string_view detail = {});
// Upper-cases an unquoted identifier as the server names it; other text is kept.
DBSERVER_EXPORT std::string displayName(std::string_view name);

}  // namespace dbserver::oracle
