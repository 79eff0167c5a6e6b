// Fuzz target: the text a user hands the Sybase driver. The first byte picks the reader (and the server version
// the escapes are written for), the rest is its text:
//   even  a statement: its escape clauses expanded into the server's dialect, then the rewrites a prepare makes
//         (column nullability, the procedure-call check, named parameter markers);
//   odd   a connection string, through the connection's keys, and an initialization string's split.
// Properties: a statement without "{" is left as it is; an expansion stays within the documented bound; a
// statement whose quotes pair up still has paired quotes after expansion, so no literal of an escape clause can
// end a quoted string early.
#include "syb.h"
#include "sybrewrite.h"

#include <odbcfw/escapes.h>

#include "sql_quotes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static BaseEnv env(3);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    SybConnection c(&env);
    KaErrorScope scope(&c.errorList());
    if (data[0] & 1) {
        KaValueParser parser;
        if (parser.parse(text)) c.connectInit(parser);
        for (const std::string& part : sybSplitInitString(text))
            if (part.size() > text.size()) std::abort();
        bool ok = false;
        sybParseVersion(text, (data[0] & 2) != 0, ok);
        return 0;
    }
    static const unsigned kVersions[] = {0, 492, 1000, 1103, 1250, 1550};
    c.serverVersion = kVersions[(data[0] >> 1) % 6];
    std::string sql = text;
    if (c.expandEscapes(sql) == KA_OK) {
        if (text.find('{') == std::string::npos && sql != text) std::abort();
        if (sql.size() > kaEscapeExpansionLimit(text.size())) std::abort();
        if (sqlQuotesClosed(text) && !sqlQuotesClosed(sql)) std::abort();
    }
    std::vector<unsigned> warnings;
    const std::string nullable = sybAddColumnNullability(sql, warnings);
    if (sqlQuotesClosed(sql) && !sqlQuotesClosed(nullable)) std::abort();
    sybCheckExecProcedureCall(sql);
    int next = 0;
    sybNameParameterMarkers(sql, [&](int n) {
        if (n != ++next) std::abort();  // markers are named in order from 1
        return sybMarkerName(n);
    });
    return 0;
}
