// Fuzz target over the SQLBase driver's text rules: statement rewrites, literal extraction at every apostrophe,
// version parsing, catalog quoting and the date forms must never read or write outside their texts, and a moved
// literal must leave its marker where it stood.
#include "guprewrite.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string a = text;
    gupStripUnionParens(a);
    if (a.size() > text.size()) std::abort();
    std::string b = text;
    gupSplitAlterAdd(b);
    std::string c = text;
    int n = 0;
    for (std::size_t at = c.find('\''); at != std::string::npos && n < 50; at = c.find('\'', at + 1)) {
        std::string value;
        if (gupExtractLiteral(c, at, ++n, value) && c.compare(at, 5, ":" + gupLiteralName(n)) != 0) std::abort();
    }
    std::uint16_t major = 0, minor = 0, patch = 0;
    gupParseVersion(text, major, minor, patch);
    for (bool pattern : {false, true})
        for (bool gateway : {false, true}) {
            std::string q = gupQuoteCatalogValue(text, pattern, gateway);
            if (q.size() < 2 || q[0] != '\'') std::abort();
        }
    for (int type : {0, 1, 2}) {
        gupSqlbaseDateTime(type, text);
        gupGatewayDateTime(type, text);
    }
    gupTablePrivileges(text);
    gupColumnPrivileges(text);
    short t = 0;
    std::string name;
    gupCatalogType(text, static_cast<long>(size), t, name);
    gupErrorIndex(static_cast<int>(size));
    return 0;
}
