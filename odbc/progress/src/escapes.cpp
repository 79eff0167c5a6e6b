// Escape clauses in PROGRESS's words: dates as month/day/year, timestamps by their date, the scalar functions
// PROGRESS has, outer joins as written, LIKE escapes and logical values as TRUE or FALSE. Everything else is
// refused (a GUID clause too: PROGRESS has no type to hold one).
#include "pro.h"

KaStatus ProConnection::expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                           EscapeFunctionType fn) {
    const std::string& body = escapeBody();
    auto unsupported = [&] {
        addOdbcError(kaErrDuplicateCursorName, 6022) << body;
        return KA_FAIL;
    };
    switch (type) {
    case escDate:
    case escTimestamp: {
        std::string text;
        if (escapeArguments().empty() || !proEscapeDate(escapeArguments()[0], text)) {
            addOdbcError(kaErrSyntax, 6080) << body;
            return KA_FAIL;
        }
        out.addBytes(text);
        pos = escapeArguments().size();
        return KA_OK;
    }
    case escFunction: {
        std::size_t open = body.find('(');
        std::size_t close = body.rfind(')');
        std::string args = open == std::string::npos || close == std::string::npos || close < open
                               ? std::string()
                               : body.substr(open, close - open + 1);
        std::string text;
        if (!proEscapeFunction(fn, args, user, currentQualifier(), text)) return unsupported();
        out.addBytes(text);
        pos = escapeArguments().size();
        return KA_OK;
    }
    case escBit:  // the framework hands on "0" or "1"
        if (escapeArguments().empty()) return unsupported();
        out.addBytes(escapeArguments()[0].rfind('0', 0) == 0 ? "FALSE" : "TRUE");
        pos = body.size();
        return KA_OK;
    case escOuterJoin: return processOuterJoinEscape(out, pos, 0);
    case escLike:
        out.addBytes("ESCAPE ");
        out.addBytes(body);
        pos = body.size();
        return KA_OK;
    default: return unsupported();
    }
}
