/* The SQLBase client stand-in (libsqlwntm.so): the client entries the SQLBase driver calls, over the embedded
 * server's SQLBase dialect.
 *
 * A cursor is the unit of work: each one is connected to a database ("database/user/password") with sqlcnc
 * (sqlcnr: without recovery), or opened on a connection handle made by sqlcch (sqlopc). Cursors of one
 * connection handle share one session, and so one transaction; cursors connected by sqlcnc to the same database
 * as the same user in one process share one session too (the client's implicit connection). Every call returns
 * 0 or the server's error number; sqlfer gives the text of a number.
 *
 * A database is named by a service of the embedded server: a name in the file $ZV_DBSERVER_SERVICES
 * ("NAME=/data/folder") or an absolute path to a data folder. sqldbn lists the services of the sqlbase dialect.
 *
 * Results are read whole at execute; result-set mode (sqlsrs) adds positioned fetches (sqlprs) and the row
 * count of the set (sqlnrr). Long values are bound by name or number with sqlbld/sqlbln and written in pieces
 * with sqlwlo; they are read in pieces with sqlgls/sqlrlo. sqlelo ends either.
 *
 * Threads: the handle tables are guarded by one lock; a cursor, and the cursors sharing its session, are used by
 * one thread at a time (the caller's locking).
 */
#ifndef SQLBASE_SQL_H
#define SQLBASE_SQL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SQLBASE_API __attribute__((visibility("default")))

typedef uint16_t SQLTCUR; /* a cursor, 0 when none */
typedef uint32_t SQLTCON; /* a connection handle, 0 when none */
typedef int16_t SQLTRCD;  /* return code: 0 or the server's error number */
/* The fetched length of a select buffer. (Wider than one byte: binary columns up to 4000 bytes must fit.) */
typedef uint32_t SQLTCDL;

/* sqlget / sqlset parameters */
#define SQLPUID 2     /* the user name (text) */
#define SQLPBRN 1003  /* the server's brand (32-bit) */
#define SQLPDBN 2001  /* the database name (text) */
#define SQLPDBM 2012  /* the product name (text) */
#define SQLPROD 2014  /* read-only database (32-bit, 1 when read-only) */
#define SQLPCCK 3003  /* client check (accepted) */
#define SQLPVER 3005  /* the server's version "major.minor.patch" (text) */
#define SQLPAUT 3006  /* auto-commit of the cursor (32-bit 0 or 1) */
#define SQLPTMO 3007  /* set only: the longest each statement of the cursor's session may run, 32-bit seconds (0: no
                         limit); one that runs past it fails with 1506 */

/* program types of select buffers and bind variables */
#define SQLPBUF 1  /* bytes */
#define SQLPSTR 2  /* text, terminated */
#define SQLPDTM 12 /* datetime, internal 12-byte form */
#define SQLPSIN 8  /* 32-bit integer */
#define SQLPFLT 9  /* float */
#define SQLPDOU 10 /* double */
#define SQLPDEC 14 /* packed decimal */
#define SQLPDAT 15 /* date, internal form */
#define SQLPTIM 16 /* time, internal form */
#define SQLPSSH 18 /* 16-bit integer */

/* fetch statuses of select buffers */
#define SQLSTNONE 0 /* the value fits */
#define SQLSTTRUNC 1 /* the value was cut to the buffer */
#define SQLSTCONV 4  /* the value cannot be converted to the program type */

/* sqlfet results besides 0 */
#define FETEOF 1 /* no more rows */
#define FETUPD 2 /* the row was updated */
#define FETDEL 3 /* the row was deleted */

/* The internal form of dates, times and timestamps in a select buffer (12 bytes). */
typedef struct {
    int16_t year;
    uint8_t month, day, hour, minute, second, reserved;
    uint32_t microsecond;
} SQLTDTI;

/* Describe information of one column (sqlgdi): set gdicol before the call. */
typedef struct {
    int16_t gdicol;       /* the column, from 1 */
    char gdinam[48];      /* its name, terminated (at most 47 characters) */
    uint8_t gdiddt;       /* external data type */
    int16_t gdiddl;       /* external length */
    int16_t gdipre;       /* precision */
    int16_t gdisca;       /* scale */
    int16_t gdinul;       /* -1 nullable, 0 not */
} SQLTGDI;

SQLBASE_API SQLTRCD sqlini(void* callback);
SQLBASE_API SQLTRCD sqldon(void);
SQLBASE_API SQLTRCD sqlcch(SQLTCON* handle, const char* dbUserPassword, int16_t length, int32_t options);
SQLBASE_API SQLTRCD sqldch(SQLTCON handle);
SQLBASE_API SQLTRCD sqlopc(SQLTCUR* cursor, SQLTCON handle, int32_t options);
SQLBASE_API SQLTRCD sqlcnc(SQLTCUR* cursor, const char* dbUserPassword, int16_t length);
SQLBASE_API SQLTRCD sqlcnr(SQLTCUR* cursor, const char* dbUserPassword, int16_t length);
SQLBASE_API SQLTRCD sqldis(SQLTCUR cursor);
/* *length: the buffer's size in, the value's length out. */
SQLBASE_API SQLTRCD sqlget(SQLTCUR cursor, int16_t parameter, void* buffer, int16_t* length);
SQLBASE_API SQLTRCD sqlset(SQLTCUR cursor, int16_t parameter, const void* value, int16_t length);
SQLBASE_API SQLTRCD sqlims(SQLTCUR cursor, int32_t size);
SQLBASE_API SQLTRCD sqltio(SQLTCUR cursor, int16_t seconds);
SQLBASE_API SQLTRCD sqlsil(SQLTCUR cursor, const char* isolation);
SQLBASE_API SQLTRCD sqlcmt(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlrbk(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlscn(SQLTCUR cursor, const char* name, int16_t length);
SQLBASE_API SQLTRCD sqlcrs(SQLTCUR cursor, const char* name, int16_t length);
SQLBASE_API SQLTRCD sqlcbv(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlsrs(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlspr(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlprs(SQLTCUR cursor, int32_t row);
SQLBASE_API SQLTRCD sqlnrr(SQLTCUR cursor, int32_t* rows);
/* length 0: the text is terminated. */
SQLBASE_API SQLTRCD sqlcom(SQLTCUR cursor, const char* text, int32_t length);
SQLBASE_API SQLTRCD sqlepo(SQLTCUR cursor, int16_t* position);
SQLBASE_API SQLTRCD sqlnsi(SQLTCUR cursor, int16_t* count);
SQLBASE_API SQLTRCD sqlfqn(SQLTCUR cursor, int16_t column, char* buffer, int16_t* length);
SQLBASE_API SQLTRCD sqldsc(SQLTCUR cursor, int16_t column, uint8_t* type, int16_t* length, char* name,
                           int16_t* nameLength, int16_t* precision, int16_t* scale);
SQLBASE_API SQLTRCD sqlgdi(SQLTCUR cursor, SQLTGDI* info);
SQLBASE_API SQLTRCD sqlssb(SQLTCUR cursor, int16_t column, uint8_t programType, void* buffer, int32_t length,
                           int16_t scale, SQLTCDL* fetchedLength, uint8_t* status);
SQLBASE_API SQLTRCD sqlbnn(SQLTCUR cursor, int16_t number, const void* buffer, int32_t length, int16_t scale,
                           uint8_t programType);
SQLBASE_API SQLTRCD sqlbln(SQLTCUR cursor, int16_t number);
SQLBASE_API SQLTRCD sqlbld(SQLTCUR cursor, const char* name, int16_t length);
SQLBASE_API SQLTRCD sqlexe(SQLTCUR cursor);
/* Breaks off the statement running on the cursor's session, from any thread: it fails with 1501 (with nothing
 * running nothing changes). */
SQLBASE_API SQLTRCD sqlcan(SQLTCUR cursor);
/* The cancel is over: one made on the cursor's session before now stops nothing after. From the first call of
 * this on, the session holds a cancel until the next one, so one made after a call of the caller's began, before
 * its statement reached the server, still stops that statement; such a caller cancels only while a call of its
 * runs and ends the cancel after each call one reached. From any thread. */
SQLBASE_API SQLTRCD sqlcanreset(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlfet(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlrow(SQLTCUR cursor, int32_t* rows);
SQLBASE_API SQLTRCD sqlgls(SQLTCUR cursor, int16_t column, int32_t* size);
SQLBASE_API SQLTRCD sqlrlo(SQLTCUR cursor, int16_t column, void* buffer, int32_t length, int32_t* got);
SQLBASE_API SQLTRCD sqlwlo(SQLTCUR cursor, const void* buffer, int32_t length);
SQLBASE_API SQLTRCD sqlelo(SQLTCUR cursor);
SQLBASE_API SQLTRCD sqlret(SQLTCUR cursor, const char* name, int16_t length);
SQLBASE_API SQLTRCD sqlsto(SQLTCUR cursor, const char* name, int16_t nameLength, const char* text, int32_t length);
SQLBASE_API SQLTRCD sqldst(SQLTCUR cursor, const char* name, int16_t length);
/* The text of an error number into a buffer of 256 bytes. */
SQLBASE_API SQLTRCD sqlfer(SQLTRCD code, char* buffer);
/* Renders an internal date, time or timestamp by a picture (YYYY MM DD HH MI SS and 9 for fraction digits). */
SQLBASE_API SQLTRCD sqlxdp(char* out, int16_t outLength, const void* in, int16_t inLength, const char* picture,
                           int16_t pictureLength);
/* The databases of a server (an empty name: the local one), each terminated, then an empty name. */
SQLBASE_API SQLTRCD sqldbn(const char* server, char* buffer, int16_t length);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
#include <cstddef>
#include <string>
#include <string_view>

/* Packed decimal as the client keeps it: (precision + 2) / 2 bytes of decimal digits, two to a byte, the last
 * half-byte the sign (0xC positive, 0xD negative), the number right-aligned with `scale` digits after the point. */
namespace sqlbase_packed {

// Decimal text ("-12.5") into packed form; false when the number does not fit the precision or is no number.
inline bool encode(std::string_view text, int precision, int scale, unsigned char* out, std::size_t size) {
    bool negative = false;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    std::string whole, frac;
    bool point = false, any = false;
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (c == '.' && !point) point = true;
        else if (c >= '0' && c <= '9') (point ? frac : whole) += c, any = true;
        else if (c == ' ') break;
        else return false;
    }
    if (!any || precision <= 0 || scale < 0 || scale > precision) return false;
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    if (whole == "0") whole.clear();
    if (static_cast<int>(whole.size()) > precision - scale) return false;
    frac.resize(static_cast<std::size_t>(scale), '0');  // extra fraction digits are cut
    std::string digits = std::string(static_cast<std::size_t>(precision - scale) - whole.size(), '0') + whole + frac;
    std::size_t nibbles = static_cast<std::size_t>((precision + 2) / 2) * 2;
    if (nibbles / 2 > size) return false;
    digits.insert(0, nibbles - 1 - digits.size(), '0');
    for (std::size_t b = 0; b < nibbles / 2; ++b) {
        unsigned hi = static_cast<unsigned>(digits[2 * b] - '0');
        unsigned lo = 2 * b + 1 < digits.size() ? static_cast<unsigned>(digits[2 * b + 1] - '0') : (negative ? 0xDu : 0xCu);
        out[b] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return true;
}

// Packed form into decimal text; false when a digit or the sign is not valid.
inline bool decode(const unsigned char* in, int precision, int scale, std::string& out) {
    std::size_t bytes = static_cast<std::size_t>((precision + 2) / 2);
    std::string digits;
    for (std::size_t b = 0; b < bytes; ++b) {
        unsigned hi = in[b] >> 4, lo = in[b] & 0xF;
        if (hi > 9) return false;
        digits += static_cast<char>('0' + hi);
        if (b + 1 < bytes) {
            if (lo > 9) return false;
            digits += static_cast<char>('0' + lo);
        } else if (lo != 0xC && lo != 0xD && lo != 0xF) {
            return false;
        }
    }
    // a scale beyond the digits a precision holds (a column declared so) is no packed number to read
    if (scale < 0 || static_cast<std::size_t>(scale) > digits.size()) return false;
    bool negative = (in[bytes - 1] & 0xF) == 0xD;
    std::string whole = digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
    std::string frac = digits.substr(digits.size() - static_cast<std::size_t>(scale));
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    if (whole.empty()) whole = "0";
    out = whole + (frac.empty() ? "" : "." + frac);
    if (negative && out.find_first_not_of("0.") != std::string::npos) out.insert(0, "-");
    return true;
}

}  // namespace sqlbase_packed
#endif

#endif
