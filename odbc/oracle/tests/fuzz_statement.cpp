// Fuzz target: the text a user hands the Oracle 7 driver. The first byte picks the reader (and the driver's
// white-space option), the rest is its text:
//   even  a statement: its escape clauses expanded, its markers named, and the prepare's rewrite;
//   odd   a connection string, through the connection's keys.
// Properties: a statement without "{" is left as it is by the expansion, which stays within the documented
// bound; quotes that pair up in the statement still pair up after the expansion and after the rewrite, so no
// literal can end early; a literal the rewrite turns into a parameter is no longer than the text.
#include "or7.h"
#include "rewrite.h"

#include <odbcfw/escapes.h>

#include "sql_quotes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static BaseEnv env(3);
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    Or7Connection c(&env);
    KaErrorScope scope(&c.errorList());
    if (data[0] & 1) {
        KaValueParser parser;
        if (parser.parse(text)) c.connectInit(parser);
        return 0;
    }
    std::string sql = text;
    if (c.expandEscapes(sql) != KA_OK) return 0;
    if (text.find('{') == std::string::npos && sql != text) std::abort();
    if (sql.size() > kaEscapeExpansionLimit(text.size())) std::abort();
    if (sqlQuotesClosed(text) && !sqlQuotesClosed(sql)) std::abort();
    BaseSqlString statement(sql);
    std::string named;
    int count = 0;
    statement.paramSubstFmtCnt(named, [](int n) { return ":V" + std::to_string(n); }, count);
    const Or8Rewritten r = or8RewriteSql(named, statement.getVerb(), count, (data[0] & 2) != 0, true, 2000);
    if (sqlQuotesClosed(named) && !sqlQuotesClosed(r.text)) std::abort();
    for (const Or8Literal& literal : r.literals)
        if (literal.data.size() > named.size()) std::abort();
    return 0;
}
