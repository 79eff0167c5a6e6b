// Escape clauses in Oracle's words. The framework finds each clause, splits its arguments and calls the
// connection once per clause; procedure calls are written by the connection itself, everything else here.
//
// Scalar functions are one table: a row names the Oracle form and either keeps the application's argument list
// as it stands or gives the steps that build the call (literal text, or an argument copied with the framework's
// copy options). Literals of date, time and timestamp clauses and of GUID clauses are always written back
// between apostrophes with inner apostrophes doubled, so a clause can never close the literal early.
#include "catalog.h"

#include "or8.h"

#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One step of a function's expansion: `text` written as it stands, or (text null) argument `arg` copied with
// the option bits `options`.
struct Step {
    const char* text;
    int arg;
    unsigned options;
};
constexpr Step T(const char* s) { return {s, 0, 0}; }
constexpr Step A(int n, unsigned o) { return {nullptr, n, o}; }
// A step copied only when the clause has that argument (LOCATE's optional start).
constexpr unsigned kIfPresent = 0x1000;

struct FnRule {
    EscapeFunctionType fn;
    const char* oracle;  // written first
    bool keepArgs;       // the application's argument list follows unchanged
    Step steps[12];      // otherwise these, up to the first empty one
};

// clang-format off
constexpr FnRule kFunctions[] = {
    {fnAscii,      "ASCII",   true,  {}},
    {fnChar,       "CHR",     true,  {}},
    {fnConcat,     "",        false, {A(1, 3), T("||"), A(2, 14)}},                        // ((a1)||(a2))
    {fnInsert,     "(SUBSTR", false, {A(1, 65), T(",1"), A(2, 82), T("-1)||"), A(4, 0), T("||SUBSTR"),
                                      A(1, 1), A(2, 18), T("+"), A(3, 14), T(")")}},
    {fnLcase,      "LOWER",   true,  {}},
    {fnLeft,       "SUBSTR",  false, {A(1, 1), T(",1"), A(2, 28)}},                        // SUBSTR(a1,1,a2)
    {fnLtrim,      "LTRIM",   true,  {}},
    {fnLength,     "LENGTH",  true,  {}},
    {fnLocate,     "INSTR",   false, {A(2, 1), A(1, 16), A(3, 16 | kIfPresent), A(1, 44)}}, // INSTR(a2,a1[,a3])
    {fnRepeat,     "RPAD",    false, {A(1, 65), A(2, 18), T("*LENGTH"), A(1, 66), A(1, 28)}},
    {fnReplace,    "REPLACE", true,  {}},
    {fnRight,      "SUBSTR",  false, {A(1, 1), T(",-"), A(2, 14)}},                        // SUBSTR(a1,-(a2))
    {fnRtrim,      "RTRIM",   true,  {}},
    {fnSoundex,    "SOUNDEX", true,  {}},
    {fnSpace,      "RPAD(' '", false, {A(1, 28)}},                                         // RPAD(' ',a1)
    {fnSubstring,  "SUBSTR",  true,  {}},
    {fnUcase,      "UPPER",   true,  {}},
    {fnAbs,        "ABS",     true,  {}},
    {fnCeiling,    "CEIL",    true,  {}},
    {fnCos,        "COS",     true,  {}},
    {fnExp,        "EXP",     true,  {}},
    {fnFloor,      "FLOOR",   true,  {}},
    {fnLog,        "LN",      true,  {}},
    {fnLog10,      "LOG(10",  false, {A(1, 28)}},                                          // LOG(10,a1)
    {fnMod,        "MOD",     true,  {}},
    {fnPower,      "POWER",   true,  {}},
    {fnRound,      "ROUND",   true,  {}},
    {fnSign,       "SIGN",    true,  {}},
    {fnSin,        "SIN",     true,  {}},
    {fnSqrt,       "SQRT",    true,  {}},
    {fnTan,        "TAN",     true,  {}},
    {fnTruncate,   "TRUNC",   true,  {}},
    {fnCurdate,    "TRUNC(SYSDATE,'J')", false, {}},
    {fnDayname,    "TO_CHAR", false, {A(1, 9), T(",'FMDay')")}},
    {fnDayofmonth, "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'DD'))")}},
    {fnDayofweek,  "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'D'))")}},
    {fnDayofyear,  "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'DDD'))")}},
    {fnHour,       "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'HH24'))")}},
    {fnMinute,     "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'MI'))")}},
    {fnMonth,      "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'MM'))")}},
    {fnMonthname,  "TO_CHAR", false, {A(1, 9), T(",'FMMonth')")}},
    {fnNow,        "SYSDATE", false, {}},
    {fnQuarter,    "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'Q'))")}},
    {fnSecond,     "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'SS'))")}},
    {fnWeek,       "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'WW'))")}},
    {fnYear,       "TO_NUMBER(TO_CHAR", false, {A(1, 9), T(",'YYYY'))")}},
    {fnUser,       "USER",    false, {}},
    {fnIfnull,     "NVL",     true,  {}},
    {fnSecondsOfDay, "((TO_NUMBER(TO_CHAR", false, {A(1, 65), T(",'HH24'))*60+TO_NUMBER(TO_CHAR"), A(1, 65),
                                                    T(",'MI')))*60+TO_NUMBER(TO_CHAR"), A(1, 9), T(",'SS')))")}},
};
// clang-format on

// The target types CONVERT can reach and the Oracle function that converts to each.
struct ConvertRule {
    const char* odbcType;
    const char* oracle;
};
constexpr ConvertRule kConversions[] = {{"SQL_CHAR", "TO_CHAR"}, {"SQL_DOUBLE", "TO_NUMBER"}};

// TIMESTAMPADD and TIMESTAMPDIFF intervals: what each writes around its two copied arguments ("(a3" then the
// operator, then "a2)"); intervals with null texts cannot be done with Oracle 8's dates (HYC00).
struct IntervalRule {
    const char* interval;  // after "SQL_TSI_"
    const char* addBefore, *addBetween, *addAfter;
    const char* diffBefore, *diffBetween, *diffAfter;
};
constexpr IntervalRule kIntervals[] = {
    {"DAY", "", "  +", "", "TRUNC (", "  -", ")"},
    {"MONTH", "ADD_MONTHS ", ", ", "", "TRUNC (MONTHS_BETWEEN ", ", ", ")"},
    {"FRAC_SECOND", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"SECOND", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"MINUTE", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"HOUR", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"WEEK", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"QUARTER", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"YEAR", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

KaStatus unsupported(std::string_view what) {
    addOdbcError(kaErrSyntax, 6022) << std::string(what);
    return KA_FAIL;
}

std::string quoted(std::string_view value) { return strCopyQuoted(value, '\''); }

// The function's argument list as the application wrote it, parentheses included ("" when it has none).
std::string argumentList(const BaseConnection& conn) {
    const std::string& body = conn.escapeBody();
    std::size_t open = body.find('(');
    std::size_t close = body.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return {};
    return body.substr(open, close - open + 1);
}

std::string trimmedText(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return std::string(s);
}

KaStatus runSteps(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, const Step* steps, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const Step& s = steps[i];
        if (s.text) {
            out.addBytes(s.text);
            continue;
        }
        if (s.arg == 0) break;  // the end of a row's steps
        if ((s.options & kIfPresent) && static_cast<std::size_t>(s.arg) > conn.escapeArguments().size()) continue;
        if (conn.copyEscapeArgument(out, pos, s.arg, s.options & ~kIfPresent) != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

KaStatus expandConvert(BaseConnection& conn, KaReplaceString& out, std::size_t& pos) {
    const auto& args = conn.escapeArguments();
    std::string target = args.size() >= 2 ? trimmedText(args[1]) : std::string();
    for (const ConvertRule& r : kConversions)
        if (strCompareCi(target, r.odbcType) == 0) {
            out.addBytes(r.oracle);
            return conn.copyEscapeArgument(out, pos, 1, escArgOwnParens | escArgConsumeRest);
        }
    addOdbcError(kaErrSyntax, 6045) << target;
    return KA_FAIL;
}

KaStatus expandTimestampArithmetic(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, bool add) {
    const std::string& body = conn.escapeBody();
    std::size_t open = body.find('(');
    std::size_t comma = open == std::string::npos ? std::string::npos : body.find(',', open + 1);
    // Without an interval argument there is nothing to compute: refused with a diagnostic, never silently.
    if (comma == std::string::npos) return unsupported(body);
    std::string interval = trimmedText(std::string_view(body).substr(open + 1, comma - open - 1));
    constexpr std::string_view prefix = "SQL_TSI_";
    if (interval.compare(0, prefix.size(), prefix) != 0) return unsupported(interval);
    std::string_view unit = std::string_view(interval).substr(prefix.size());
    for (const IntervalRule& r : kIntervals) {
        if (unit != r.interval) continue;
        if (!r.addBefore) {
            addOdbcError(kaErrNotImplemented, 6022) << interval;
            return KA_FAIL;
        }
        out.addBytes(add ? r.addBefore : r.diffBefore);
        if (conn.copyEscapeArgument(out, pos, 3, escArgOpenParen) != KA_OK) return KA_FAIL;
        out.addBytes(add ? r.addBetween : r.diffBetween);
        if (conn.copyEscapeArgument(out, pos, 2, escArgCloseParen | escArgConsumeRest) != KA_OK) return KA_FAIL;
        out.addBytes(add ? r.addAfter : r.diffAfter);
        return KA_OK;
    }
    return unsupported(interval);
}

KaStatus expandFunction(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeFunctionType fn) {
    if (fn == fnConvert) return expandConvert(conn, out, pos);
    if (fn == fnTimestampadd || fn == fnTimestampdiff) return expandTimestampArithmetic(conn, out, pos, fn == fnTimestampadd);
    for (const FnRule& r : kFunctions) {
        if (r.fn != fn) continue;
        out.addBytes(r.oracle);
        if (r.keepArgs) {
            out.addBytes(argumentList(conn));
            pos = conn.escapeArguments().size();
            return KA_OK;
        }
        return runSteps(conn, out, pos, r.steps, std::size(r.steps));
    }
    return unsupported(conn.escapeFunctionName().empty() ? conn.escapeBody() : conn.escapeFunctionName());
}

// The numbers of a timestamp literal rebuilt as "Y-M-D h:m:s" (a fraction of a second is dropped: DATE holds
// whole seconds); false when it has fewer than the three date parts.
bool rebuildTimestamp(std::string_view literal, std::string& out) {
    std::vector<std::string> parts;
    std::string cur;
    for (char c : literal) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            cur += c;
        } else if (!cur.empty()) {
            parts.push_back(cur);
            cur.clear();
        }
    }
    if (!cur.empty()) parts.push_back(cur);
    if (parts.size() < 3) return false;
    while (parts.size() < 6) parts.emplace_back("00");
    out = parts[0] + "-" + parts[1] + "-" + parts[2] + " " + parts[3] + ":" + parts[4] + ":" + parts[5];
    return true;
}

KaStatus expandDateTime(BaseConnection& conn, KaReplaceString& out, EscapeType type) {
    const auto& args = conn.escapeArguments();
    if (args.empty()) return unsupported(conn.escapeBody());
    std::string literal = args[0];
    const char* mask = type == escTime ? "HH24:MI:SS" : type == escDate ? "YYYY-MM-DD" : "YYYY-MM-DD HH24:MI:SS";
    if (type == escTimestamp && !rebuildTimestamp(args[0], literal)) {
        addOdbcError(kaErrSyntax, 6080) << conn.escapeBody();
        return KA_FAIL;
    }
    out.addBytes("TO_DATE(");
    out.addBytes(quoted(literal));
    out.addBytes(",'");
    out.addBytes(mask);
    out.addBytes("')");
    return KA_OK;
}

// {?=call name(args)}: the function's value goes to the first marker.
void expandCallWithResult(const BaseConnection& conn, KaReplaceString& out) {
    out.addBytes("BEGIN ? := ");
    out.addBytes(conn.escapeFunctionName());
    const auto& args = conn.escapeArguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        out.addBytes(i == 0 ? "(" : ", ");
        out.addBytes(args[i]);
    }
    if (!args.empty()) out.addBytes(")");
    out.addBytes("; END;");
}

// {guid 'text'}: the text as one literal; a body that is not a single literal is quoted whole.
void expandGuid(const BaseConnection& conn, KaReplaceString& out) {
    std::string body = trimmedText(conn.escapeBody());
    bool literal = body.size() >= 2 && body.front() == '\'' && body.back() == '\'';
    if (literal) {
        // One literal: no apostrophe inside it may stand alone.
        for (std::size_t i = 1; i + 1 < body.size(); ++i) {
            if (body[i] != '\'') continue;
            if (body[i + 1] != '\'' || i + 2 >= body.size()) {
                literal = false;
                break;
            }
            ++i;
        }
    }
    out.addBytes(quoted(literal ? strCopyUnquoted(body) : body));
}

}  // namespace

KaStatus or8ExpandEscape(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                         EscapeFunctionType fn) {
    switch (type) {
    case escTime:
    case escDate:
    case escTimestamp: return expandDateTime(conn, out, type);
    case escFunction: return expandFunction(conn, out, pos, fn);
    case escOuterJoin: return conn.processOuterJoinEscape(out, pos, 0);
    case escLike:
        out.addBytes("ESCAPE ");
        out.addBytes(conn.escapeBody());
        pos = conn.escapeBody().size();
        return KA_OK;
    case escCallReturn: expandCallWithResult(conn, out); return KA_OK;
    case escGuid: expandGuid(conn, out); return KA_OK;
    default: return unsupported(conn.escapeBody());
    }
}

// {call name(a, ...)} runs as an anonymous block calling the procedure, {? = call name(a, ...)} as one whose
// first marker receives the function's result; the other escapes are the catalog and escape code's.
KaStatus oracleExpandEscape(BaseConnection& conn, KaReplaceString& out, std::size_t& pos, EscapeType type,
                            EscapeFunctionType fn) {
    if (type != escCall && type != escCallReturn) return or8ExpandEscape(conn, out, pos, type, fn);
    out.addBytes(type == escCallReturn ? "BEGIN ? := " : "BEGIN ");
    out.addBytes(conn.escapeFunctionName());
    const std::vector<std::string>& args = conn.escapeArguments();
    for (std::size_t i = 0; i < args.size(); ++i) {
        out.addBytes(i == 0 ? "(" : ", ");
        out.addBytes(args[i]);
    }
    if (!args.empty()) out.addBytes(")");
    out.addBytes("; END;");
    return KA_OK;
}

