// The code-page 037 translator: text passes between an application that works in EBCDIC (code page 037) and a data
// source that holds ISO-8859-1, through the run-time's one bijective table, so every byte survives a round trip.
// Option 0: the application's side is EBCDIC (SQLDriverToDataSource turns EBCDIC into ISO-8859-1). Option 1: the
// other way round (a data source that holds EBCDIC). Only character data is converted; other data is copied.
#include <fileprogs/fileprogs.h>
#include <odbcfw/translator.h>

#include <sqlext.h>

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

bool isCharacter(SQLSMALLINT sqlType) {
    return sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_LONGVARCHAR;
}

void error(std::string_view why, SQLCHAR* message, SQLSMALLINT max, SQLSMALLINT* length) {
    if (message != nullptr && max > 0) {
        const std::size_t n = std::min(why.size(), static_cast<std::size_t>(max - 1));
        std::memcpy(message, why.data(), n);
        message[n] = '\0';
    }
    if (length != nullptr) *length = static_cast<SQLSMALLINT>(why.size());
}

// Direction 0 of CODESET turns EBCDIC into ISO-8859-1, direction 1 the other way.
int convert(std::uint8_t direction, SQLUINTEGER option, SQLSMALLINT sqlType, SQLPOINTER in, SQLINTEGER inLength,
            SQLPOINTER out, SQLINTEGER outMax, SQLINTEGER* outLength, SQLCHAR* message, SQLSMALLINT messageMax,
            SQLSMALLINT* messageLength) {
    if (option > 1) {
        error("the option of the code page 037 translator is 0 or 1", message, messageMax, messageLength);
        return 0;
    }
    if (in == nullptr || out == nullptr || inLength < 0) {
        error("no data to translate", message, messageMax, messageLength);
        return 0;
    }
    if (outMax < inLength) {
        error("the output buffer is too small", message, messageMax, messageLength);
        return 0;
    }
    if (in != out) std::memmove(out, in, static_cast<std::size_t>(inLength));
    if (outLength != nullptr) *outLength = inLength;
    if (!isCharacter(sqlType) || inLength == 0) return 1;
    const std::uint8_t dir = option == 0 ? direction : static_cast<std::uint8_t>(1 - direction);
    std::uint8_t count[4] = {static_cast<std::uint8_t>(inLength >> 24), static_cast<std::uint8_t>(inLength >> 16),
                             static_cast<std::uint8_t>(inLength >> 8), static_cast<std::uint8_t>(inLength)};
    if (CODESET(&dir, count, static_cast<std::uint8_t*>(out)) != 0) {
        error("the code-set conversion failed", message, messageMax, messageLength);
        return 0;
    }
    return 1;
}

}  // namespace

extern "C" [[gnu::visibility("default")]] int SQLDriverToDataSource(SQLUINTEGER option, SQLSMALLINT sqlType,
                                                                    SQLPOINTER in, SQLINTEGER inLength, SQLPOINTER out,
                                                                    SQLINTEGER outMax, SQLINTEGER* outLength,
                                                                    SQLCHAR* message, SQLSMALLINT messageMax,
                                                                    SQLSMALLINT* messageLength) {
    return convert(0, option, sqlType, in, inLength, out, outMax, outLength, message, messageMax, messageLength);
}

extern "C" [[gnu::visibility("default")]] int SQLDataSourceToDriver(SQLUINTEGER option, SQLSMALLINT sqlType,
                                                                    SQLPOINTER in, SQLINTEGER inLength, SQLPOINTER out,
                                                                    SQLINTEGER outMax, SQLINTEGER* outLength,
                                                                    SQLCHAR* message, SQLSMALLINT messageMax,
                                                                    SQLSMALLINT* messageLength) {
    return convert(1, option, sqlType, in, inLength, out, outMax, outLength, message, messageMax, messageLength);
}
