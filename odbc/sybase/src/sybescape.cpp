// The escape clauses both Transact-SQL drivers translate alike: literals, procedure calls and scalar functions
// (each driver names its own function table), with outer joins and LIKE escapes left to the framework.
#include "sybescape.h"

KaStatus sybExpandNativeEscape(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                               EscapeFunctionType fn, const SybScalarRewriter& scalar) {
    const std::vector<std::string>& args = conn.escapeArguments();
    SybRewrite r;
    switch (type) {
    case escTime: r = sybTimeLiteral(args.empty() ? std::string() : args[0]); break;
    case escDate: r = sybDateLiteral(args.empty() ? std::string() : args[0]); break;
    case escTimestamp: r = sybTimestampLiteral(args.empty() ? std::string() : args[0]); break;
    case escFunction: r = scalar(fn, conn.escapeFunctionName(), args); break;
    case escCall:
    case escCallReturn: r.text = sybCallEscape(conn.escapeFunctionName(), args, type == escCallReturn); break;
    case escOuterJoin:
    case escLike: return conn.BaseConnection::expandNativeEscape(out, pos, type, fn);
    default: r.ok = false, r.errorIndex = kaErrSyntax, r.messageId = 6022, r.insert = conn.escapeBody(); break;
    }
    if (!r.ok) {
        addOdbcError(r.errorIndex, r.messageId) << r.insert;
        return KA_FAIL;
    }
    out.addBytes(r.text);
    return KA_OK;
}
