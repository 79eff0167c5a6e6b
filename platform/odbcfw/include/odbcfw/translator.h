// The translator library interface: a shared library that converts character data between the code page the
// application (and driver) uses and the data source's. A data source names one with TranslationDLL and
// TranslationOption in its "ODBC.INI" section, or an application sets SQL_ATTR_TRANSLATE_LIB and
// SQL_ATTR_TRANSLATE_OPTION on a connection; the driver then passes the text it sends through
// SQLDriverToDataSource and the text it receives through SQLDataSourceToDriver.
//
// Both functions take the option, the SQL type of the data, the input (bytes and length), an output buffer (its
// size) and the length written, and a buffer for an error message; they return TRUE (1) on success. Data of a
// type the translator does not convert is copied unchanged. The framework calls them with an output as long as
// the input and refuses a translation that changes the length: its drivers translate in place.
#pragma once

#include <sql.h>

extern "C" {
using KaTranslateFunction = int (*)(SQLUINTEGER option, SQLSMALLINT sqlType, SQLPOINTER in, SQLINTEGER inLength,
                                    SQLPOINTER out, SQLINTEGER outMax, SQLINTEGER* outLength, SQLCHAR* errorMessage,
                                    SQLSMALLINT errorMax, SQLSMALLINT* errorLength);
}

// The names the framework looks the two functions up by.
inline constexpr const char* kaDriverToDataSourceName = "SQLDriverToDataSource";
inline constexpr const char* kaDataSourceToDriverName = "SQLDataSourceToDriver";
