// Escape clauses in the server's words: SQLBase "@" functions for SQLBase servers, DB2 forms for the gateway
// brand (2). Each scalar function is one row: the native text written first and either the application's
// argument list kept as written, or the steps that build the call (literal text, or an argument copied with the
// framework's copy options). Date, time and timestamp literals are written back between apostrophes with inner
// apostrophes doubled, so a clause can never close the literal early.
#include "gup.h"

#include <cctype>
#include <string>

namespace {

// One step of a function's rewrite: with text set, that text is written; with text null, argument
// `arg` (counted from 1) is copied with `options`. An all-zero step is an argument step for
// argument 0, which ends the list.
struct Step {
    const char* text;
    int arg;
    unsigned options;
};
// A literal step: the text is always written unless kIfAbsent is added (see TIfAbsent).
constexpr Step T(const char* s) { return {s, 0, 0}; }
// An argument step: argument n of the clause, copied with the framework's copy options o, to which
// kIfPresent or 0x10000 may be added.
constexpr Step A(int n, unsigned o) { return {nullptr, n, o}; }
constexpr unsigned kIfPresent = 0x1000;   // copied only when the clause has that argument
constexpr unsigned kIfAbsent = 0x2000;    // a text written only when the clause lacks argument `arg`

// A rule is applied in this order: dropContent writes only `native`; otherwise keepArgs writes
// `native` and the clause's own parenthesised list; otherwise `native` is followed by the steps.
// The unused entries of `steps` are zero and end the list.
struct FnRule {
    EscapeFunctionType fn;
    const char* native;
    bool keepArgs;     // the application's argument list follows unchanged
    bool dropContent;  // nothing of the clause follows
    Step steps[10];
};

// Example: for LOCATE with two arguments, argument 3 is absent, so ",0" is written; with three
// arguments it is skipped.
constexpr Step TIfAbsent(int n, const char* s) { return {s, n, kIfAbsent}; }

// clang-format off
constexpr FnRule kSqlbaseFunctions[] = {
    {fnAscii,      "@CODE",      true,  false, {}},
    {fnChar,       "@CHAR",      true,  false, {}},
    {fnConcat,     "",           false, false, {A(1, 3), T(" || "), A(2, 14)}},
    {fnInsert,     "@REPLACE",   false, false, {A(1, 3), A(2, 18), T("-1"), A(3, 18), A(4, 30)}},
    {fnLcase,      "@LOWER",     true,  false, {}},
    {fnLeft,       "@LEFT",      true,  false, {}},
    {fnLength,     "@LENGTH",    true,  false, {}},
    {fnLocate,     "@FIND",      false, false, {A(1, 3), A(2, 18), A(3, 18 | kIfPresent), TIfAbsent(3, ",0"),
                                                A(3, 0x10000 | kIfPresent), A(2, 44), T("+1")}},
    {fnRepeat,     "@REPEAT",    true,  false, {}},
    {fnRight,      "@RIGHT",     true,  false, {}},
    {fnSpace,      "@REPEAT(' '", false, false, {A(1, 28)}},
    {fnSubstring,  "@SUBSTRING", false, false, {A(1, 3), A(2, 18), T("-1"), A(3, 30)}},
    {fnUcase,      "@UPPER",     true,  false, {}},
    {fnAbs,        "@ABS",       true,  false, {}},
    {fnAcos,       "@ACOS",      true,  false, {}},
    {fnAsin,       "@ASIN",      true,  false, {}},
    {fnAtan,       "@ATAN",      true,  false, {}},
    {fnAtan2,      "@ATAN2",     true,  false, {}},
    {fnCos,        "@COS",       true,  false, {}},
    {fnExp,        "@EXP",       true,  false, {}},
    {fnLog,        "@LN",        true,  false, {}},
    {fnLog10,      "@LOG",       true,  false, {}},
    {fnMod,        "@MOD",       true,  false, {}},
    {fnPi,         "@PI",        false, true,  {}},
    {fnRound,      "@ROUND",     true,  false, {}},
    {fnSin,        "@SIN",       true,  false, {}},
    {fnSqrt,       "@SQRT",      true,  false, {}},
    {fnTan,        "@TAN",       true,  false, {}},
    {fnCurdate,    "SYSDATE",    false, true,  {}},
    {fnCurtime,    "SYSTIME",    false, true,  {}},
    {fnDayofmonth, "@DAY",       true,  false, {}},
    {fnDayofweek,  "@CHOOSE(@WEEKDAY", false, false, {A(1, 13), T(",7,1,2,3,4,5,6)")}},
    {fnHour,       "@HOUR",      true,  false, {}},
    {fnMinute,     "@MINUTE",    true,  false, {}},
    {fnMonth,      "@MONTH",     true,  false, {}},
    {fnNow,        "SYSDATETIME", false, true, {}},
    {fnQuarter,    "@QUARTER",   true,  false, {}},
    {fnSecond,     "@SECOND",    true,  false, {}},
    {fnYear,       "@YEARNO",    true,  false, {}},
    {fnUser,       "USER",       false, true,  {}},
    {fnIfnull,     "@NULLVALUE", true,  false, {}},
};

// A function with no row here is refused on the gateway, so CONCAT or DATABASE there ends in the
// syntax error of `unsupported`.
constexpr FnRule kGatewayFunctions[] = {
    {fnLeft,       "SUBSTR",     false, false, {A(1, 1), T(",1"), A(2, 28)}},
    {fnLength,     "LENGTH",     true,  false, {}},
    {fnRight,      "SUBSTR",     false, false, {A(1, 65), T(",LENGTH"), A(1, 2), T("+1-"), A(2, 14)}},
    {fnSubstring,  "SUBSTR",     true,  false, {}},
    {fnCurdate,    "CURRENT DATE", false, true, {}},
    {fnCurtime,    "CURRENT TIME", false, true, {}},
    {fnDayofmonth, "DAY",        true,  false, {}},
    {fnHour,       "HOUR",       true,  false, {}},
    {fnMinute,     "MINUTE",     true,  false, {}},
    {fnMonth,      "MONTH",      true,  false, {}},
    {fnNow,        "CURRENT TIMESTAMP", false, true, {}},
    {fnSecond,     "SECOND",     true,  false, {}},
    {fnYear,       "YEAR",       true,  false, {}},
    {fnUser,       "USER",       false, true,  {}},
    {fnIfnull,     "VALUE",      true,  false, {}},
};
// clang-format on

KaStatus unsupported(std::string_view what) {
    // Posts a syntax diagnostic carrying the clause's text or function name, and fails the
    // expansion.
    addOdbcError(kaErrSyntax, 6022) << std::string(what);
    return KA_FAIL;
}

// Takes the text from the first '(' to the last ')', both kept. For example, "LCASE(name)" gives
// "(name)". A body without both parentheses, or with ')' before '(', gives an empty list, so only
// the native name is written.
std::string argumentList(const GupConnection& conn) {
    const std::string& body = conn.escapeBody();
    std::size_t open = body.find('(');
    std::size_t close = body.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return body.substr(open, close - open + 1);
}

// Trace for LOCATE with 2 arguments: 1 and 2 are copied, the kIfPresent argument 3 is skipped,
// ",0" is written, the 0x10000 step is skipped, 2 is copied again and "+1" is written. With 3
// arguments, argument 3 is copied, ",0" is skipped and "-1" is written.
KaStatus runSteps(GupConnection& conn, KaReplaceString& out, std::size_t& pos, const Step* steps, std::size_t n) {
    std::size_t args = conn.escapeArguments().size();
    for (std::size_t i = 0; i < n; ++i) {
        const Step& s = steps[i];
        if (s.text) {
            // A conditional text is skipped when the clause has at least `arg` arguments.
            if ((s.options & kIfAbsent) && static_cast<std::size_t>(s.arg) <= args) continue;
            out.addBytes(s.text);
            continue;
        }
        // The first zeroed entry of steps[10] ends the rule.
        if (s.arg == 0) break;
        if ((s.options & kIfPresent) && static_cast<std::size_t>(s.arg) > args) continue;
        if (s.options & 0x10000) {  // LOCATE's start: from 1 in ODBC, from 0 here
            out.addBytes("-1");
            continue;
        }
        // kIfPresent is masked off so that only the copy options reach copyEscapeArgument; its
        // failure fails the whole expansion.
        if (conn.copyEscapeArgument(out, pos, s.arg, s.options & ~kIfPresent) != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

// Rules are searched in table order and the first row for fn wins. The dropContent, keepArgs and
// DATABASE branches set pos to the argument count themselves, while the steps path leaves pos to
// copyEscapeArgument.
KaStatus expandFunction(GupConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeFunctionType fn,
                        bool gateway) {
    // DATABASE on a SQLBase server writes the connection's database name as a quoted literal,
    // which is '' when no name is set. On the gateway it reaches the table, which has no row for
    // it.
    if (!gateway && fn == fnDatabase) {
        out.addBytes(strCopyQuoted(conn.databaseName.value_or(""), '\''));
        pos = conn.escapeArguments().size();
        return KA_OK;
    }
    const FnRule* begin = gateway ? std::begin(kGatewayFunctions) : std::begin(kSqlbaseFunctions);
    const FnRule* end = gateway ? std::end(kGatewayFunctions) : std::end(kSqlbaseFunctions);
    for (const FnRule* r = begin; r != end; ++r) {
        if (r->fn != fn) continue;
        out.addBytes(r->native);
        if (r->dropContent) {
            pos = conn.escapeArguments().size();
            return KA_OK;
        }
        if (r->keepArgs) {
            out.addBytes(argumentList(conn));
            pos = conn.escapeArguments().size();
            return KA_OK;
        }
        // std::size gives all 10 entries; runSteps stops at the first empty one.
        return runSteps(conn, out, pos, r->steps, std::size(r->steps));
    }
    // Names the function in the diagnostic, or the whole clause when the framework found no
    // function name.
    return unsupported(conn.escapeFunctionName().empty() ? conn.escapeBody() : conn.escapeFunctionName());
}

// The content of a call clause up to its argument list, and the argument list without its parentheses; the
// parentheses are dropped only when the content has both of them.
void splitCall(const std::string& body, std::string& name, std::string& args) {
    // Only trailing white space is trimmed, so `open`, found in the untrimmed body, still indexes
    // `trimmed`. For example, "proc(1,2) " gives name "proc" and args "1,2", while "proc" gives
    // name "proc" and empty args.
    std::size_t open = body.find('(');
    std::string trimmed = body;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) trimmed.pop_back();
    if (open == std::string::npos || trimmed.empty() || trimmed.back() != ')') {
        name = trimmed, args.clear();
        return;
    }
    name = trimmed.substr(0, open);
    // The length subtracts both parentheses: size 9 and open 4 give 3 characters.
    args = trimmed.substr(open + 1, trimmed.size() - open - 2);
}

}  // namespace

KaStatus GupConnection::expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type,
                                           EscapeFunctionType fn) {
    // Only brand 2 takes the DB2 forms here, although isGateway also counts brand 99, which gets
    // the SQLBase forms in this method.
    bool gateway = brand == 2;
    switch (type) {
    case escTime:
    case escDate:
    case escTimestamp: {
        // The literal is the clause's first argument, or its whole body when the framework split
        // out no arguments.
        const std::string& literal = escapeArguments().empty() ? escapeBody() : escapeArguments()[0];
        if (!gateway) {
            out.addBytes(strCopyQuoted(gupSqlbaseDateTime(type, literal), '\''));
            return KA_OK;
        }
        // In a statement with both INSERT and VALUES as tokens (any case), the gateway literal
        // stays a bare quoted string. Elsewhere it is wrapped in DATE(, TIME( or TIMESTAMP( and a
        // closing parenthesis.
        bool bare = isTokenWithinCi(statementText(), "INSERT") && isTokenWithinCi(statementText(), "VALUES");
        if (!bare) out.addBytes(type == escDate ? "DATE(" : type == escTime ? "TIME(" : "TIMESTAMP(");
        out.addBytes(strCopyQuoted(gupGatewayDateTime(type, literal), '\''));
        if (!bare) out.addBytes(")");
        return KA_OK;
    }
    case escFunction: return expandFunction(*this, out, pos, fn, gateway);
    case escOuterJoin:
        // The gateway has no outer-join form, so the clause is refused.
        if (gateway) {
            addOdbcError(kaErrSyntax, 6022) << escapeBody();
            return KA_FAIL;
        }
        return processOuterJoinEscape(out, pos, 0);
    case escCall:
    case escCallReturn: {
        // The gateway writes the name and the unparenthesised argument list, whether or not the
        // call returns a value.
        if (gateway) {
            std::string name, args;
            splitCall(escapeBody(), name, args);
            out.addBytes("EXEC ");
            out.addBytes(name);
            out.addBytes(args);
            return KA_OK;
        }
        // On SQLBase the body follows EXECUTE unchanged, with "? = " added for a returned value,
        // and pos is moved to the end of the body.
        out.addBytes(type == escCallReturn ? "EXECUTE ? = " : "EXECUTE ");
        out.addBytes(escapeBody());
        pos = escapeBody().size();
        return KA_OK;
    }
    case escGuid: {
        // A hexadecimal literal on the gateway: its bytes between apostrophes (an apostrophe among them doubled,
        // a zero byte refused).
        std::string bytes;
        // The body is copied with its quotes removed, then decoded from hexadecimal. A SQLBase
        // server, a body that does not decode, or a decoded zero byte ends in `unsupported`.
        std::string body = escapeBody();
        std::string hex = strCopyUnquoted(body);
        if (!gateway || !dehexify(hex, bytes) || bytes.find('\0') != std::string::npos)
            return unsupported(escapeBody());
        out.addBytes(strCopyQuoted(bytes, '\''));
        return KA_OK;
    }
    // Any other escape type is refused with the clause's text.
    default: return unsupported(escapeBody());
    }
}
