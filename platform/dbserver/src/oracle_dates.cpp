// The Oracle dialect's dates: DATE values as Julian day numbers and their seven bytes, TO_CHAR's and TO_DATE's
// masks, ROWID text, and the rewrite's reading of select lists for the dates the engine would describe as numbers.
#include "oracle_dialect.h"

#include <base/oracle_date.h>

#include <span>

namespace dbserver::oracle {

const char* const kMonths[] = {"JANUARY", "FEBRUARY", "MARCH", "APRIL", "MAY", "JUNE", "JULY",
                               "AUGUST", "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};
const char* const kDays[] = {"MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY", "SUNDAY"};

int daysIn(int y, int m) { return zv::base::oracle_date::daysInMonth(y, m); }

double toJulian(const CivilTime& t) {
    long a = (14 - t.month) / 12;
    long y = t.year + 4800 - a;
    long m = t.month + 12 * a - 3;
    long jdn = t.day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
    return static_cast<double>(jdn) - 0.5 + (t.hour * 3600 + t.minute * 60 + t.second) / 86400.0;
}

CivilTime fromJulian(double jd) {
    double z = std::floor(jd + 0.5);
    long seconds = std::lround((jd + 0.5 - z) * 86400.0);
    long jdn = static_cast<long>(z);
    if (seconds >= 86400) ++jdn, seconds -= 86400;
    long a = jdn + 32044;
    long b = (4 * a + 3) / 146097;
    long c = a - 146097 * b / 4;
    long d = (4 * c + 3) / 1461;
    long e = c - 1461 * d / 4;
    long m = (5 * e + 2) / 153;
    CivilTime t;
    t.day = static_cast<int>(e - (153 * m + 2) / 5 + 1);
    t.month = static_cast<int>(m + 3 - 12 * (m / 10));
    t.year = static_cast<int>(100 * b + d - 4800 + m / 10);
    t.hour = static_cast<int>(seconds / 3600);
    t.minute = static_cast<int>(seconds / 60 % 60);
    t.second = static_cast<int>(seconds % 60);
    return t;
}

void toDateBytes(const CivilTime& t, std::uint8_t out[7]) {
    zv::base::oracle_date::encode({t.year, t.month, t.day, t.hour, t.minute, t.second},
                                  std::span<std::uint8_t, 7>(out, 7));
}

bool fromDateBytes(const std::uint8_t in[7], CivilTime& t) {
    zv::base::oracle_date::Fields f;
    if (!zv::base::oracle_date::decode(std::span<const std::uint8_t, 7>(in, 7), f)) return false;
    t = {f.year, f.month, f.day, f.hour, f.minute, f.second};
    return true;
}

namespace {

// The mask elements, longest first so that "MONTH" wins over "MON" and "HH24" over "HH".
constexpr const char* kMaskTokens[] = {"YYYY", "MONTH", "HH24", "HH12", "DAY", "YY", "RR", "FM", "MM", "MON", "DD",
                                       "DY", "HH", "MI", "SS", "AM", "PM", "Q"};

// A name element in the case its mask element is written in: "MONTH" upper, "Month" capitalised, "month" lower.
std::string nameInCase(std::string_view name, std::string_view element) {
    std::string out(name);
    bool lowerFirst = std::islower(static_cast<unsigned char>(element[0])) != 0;
    bool lowerRest = element.size() > 1 && std::islower(static_cast<unsigned char>(element[1]));
    for (std::size_t i = 0; i < out.size(); ++i)
        if (i == 0 ? lowerFirst : lowerRest || lowerFirst)
            out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

std::string_view maskToken(std::string_view mask, std::size_t pos) {
    for (const char* t : kMaskTokens) {
        std::size_t n = std::strlen(t);
        if (mask.size() - pos >= n && ieq(mask.substr(pos, n), t)) return mask.substr(pos, n);
    }
    return {};
}

}  // namespace

std::string formatDate(const CivilTime& t, std::string_view mask) {
    std::string out;
    char buf[16];
    bool fill = true;  // "FM" switches the padding of names and the leading zeros of numbers off (and on again)
    for (std::size_t i = 0; i < mask.size();) {
        if (mask[i] == '"') {
            std::size_t end = mask.find('"', i + 1);
            if (end == std::string_view::npos) end = mask.size();
            out.append(mask.substr(i + 1, end - i - 1));
            i = end + 1;
            continue;
        }
        std::string tok = upper(maskToken(mask, i));
        if (tok.empty()) {
            out += mask[i++];
            continue;
        }
        std::string_view written = mask.substr(i, tok.size());
        i += tok.size();
        const char* two = fill ? "%02d" : "%d";
        long jdn = static_cast<long>(std::floor(toJulian(t) + 0.5));
        std::string name;
        if (tok == "FM") {
            fill = !fill;
            continue;
        }
        if (tok == "YYYY") std::snprintf(buf, sizeof buf, fill ? "%04d" : "%d", t.year);
        else if (tok == "YY" || tok == "RR") std::snprintf(buf, sizeof buf, two, t.year % 100);
        else if (tok == "MM") std::snprintf(buf, sizeof buf, two, t.month);
        else if (tok == "MONTH") name = kMonths[t.month - 1], name.resize(fill ? 9 : name.size(), ' ');
        else if (tok == "MON") name = std::string(kMonths[t.month - 1], 3);
        else if (tok == "DAY") name = kDays[jdn % 7], name.resize(fill ? 9 : name.size(), ' ');
        else if (tok == "DY") name = std::string(kDays[jdn % 7], 3);
        else if (tok == "DD") std::snprintf(buf, sizeof buf, two, t.day);
        else if (tok == "Q") std::snprintf(buf, sizeof buf, "%d", (t.month - 1) / 3 + 1);
        else if (tok == "HH24") std::snprintf(buf, sizeof buf, two, t.hour);
        else if (tok == "HH" || tok == "HH12") std::snprintf(buf, sizeof buf, two, t.hour % 12 == 0 ? 12 : t.hour % 12);
        else if (tok == "MI") std::snprintf(buf, sizeof buf, two, t.minute);
        else if (tok == "SS") std::snprintf(buf, sizeof buf, two, t.second);
        else std::snprintf(buf, sizeof buf, "%s", t.hour < 12 ? "AM" : "PM");
        out += name.empty() ? std::string(buf) : nameInCase(name, written);
    }
    return out;
}

namespace {

bool readNumber(std::string_view text, std::size_t& pos, int maxDigits, int& value) {
    std::size_t start = pos;
    value = 0;
    while (pos < text.size() && pos - start < static_cast<std::size_t>(maxDigits) &&
           std::isdigit(static_cast<unsigned char>(text[pos])))
        value = value * 10 + (text[pos++] - '0');
    return pos > start;
}

bool parseWithMask(std::string_view text, std::string_view mask, CivilTime& t) {
    t = CivilTime{};
    bool pm = false, twelve = false;
    std::size_t p = 0;
    for (std::size_t i = 0; i < mask.size();) {
        std::string tok = upper(maskToken(mask, i));
        if (tok.empty()) {
            if (p >= text.size() || (text[p] != mask[i] && !(std::ispunct(static_cast<unsigned char>(mask[i])) &&
                                                              std::ispunct(static_cast<unsigned char>(text[p])))))
                if (!(mask[i] == ' ' && p < text.size() && text[p] == ' ')) return false;
            ++p, ++i;
            continue;
        }
        i += tok.size();
        int v = 0;
        if (tok == "FM") continue;
        if (tok == "DAY" || tok == "DY" || tok == "Q") {
            // a day name or quarter says nothing the other elements do not
            while (p < text.size() && std::isalnum(static_cast<unsigned char>(text[p]))) ++p;
            continue;
        }
        if (tok == "MON" || tok == "MONTH") {
            bool found = false;
            for (int m = 0; m < 12 && !found; ++m) {
                std::string_view name = kMonths[m];
                std::size_t n = tok == "MON" ? 3 : name.size();
                if (text.size() - p >= n && ieq(text.substr(p, n), name.substr(0, n))) t.month = m + 1, p += n, found = true;
            }
            if (!found) return false;
            continue;
        }
        if (tok == "AM" || tok == "PM") {
            if (text.size() - p < 2) return false;
            pm = ieq(text.substr(p, 2), "PM");
            p += 2;
            continue;
        }
        int digits = tok == "YYYY" ? 4 : 2;
        if (!readNumber(text, p, digits, v)) return false;
        if (tok == "YYYY") t.year = v;
        else if (tok == "YY" || tok == "RR") t.year = v < 50 ? 2000 + v : 1900 + v;
        else if (tok == "MM") t.month = v;
        else if (tok == "DD") t.day = v;
        else if (tok == "HH24") t.hour = v;
        else if (tok == "HH" || tok == "HH12") t.hour = v, twelve = true;
        else if (tok == "MI") t.minute = v;
        else if (tok == "SS") t.second = v;
    }
    while (p < text.size() && text[p] == ' ') ++p;
    if (p != text.size()) return false;
    if (twelve) t.hour = t.hour % 12 + (pm ? 12 : 0);
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= daysIn(t.year, t.month) && t.hour < 24 &&
           t.minute < 60 && t.second < 60 && t.year >= -4712 && t.year <= 9999;
}

}  // namespace

bool parseDate(std::string_view text, std::string_view mask, CivilTime& t) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (!mask.empty()) return parseWithMask(text, mask, t);
    for (const char* m : {"YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD", "DD-MON-YY", "DD-MON-YYYY HH24:MI:SS", "DD-MON-YYYY"})
        if (parseWithMask(text, m, t)) return true;
    // Timestamps with fractions of a second ("2024-01-02 03:04:05.25") keep the whole seconds.
    std::size_t dot = text.find('.');
    if (dot != std::string_view::npos && dot > 10) return parseWithMask(text.substr(0, dot), "YYYY-MM-DD HH24:MI:SS", t);
    return false;
}

std::string rowidText(std::int64_t rowid) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%018lld", static_cast<long long>(rowid));
    return buf;
}

// ---------------------------------------------------------------------------------------------- typed dates

// The engine describes a select-list expression without a type, and DATE values are Julian day numbers, so
// SYSDATE, TO_DATE(...) or HIREDATE + 1 in a select list would be described as numbers. The table-valued
// function zv_date(x) gives x back as its one column, declared DATE; a scalar subquery over it takes that
// declared type, so the rewrite wraps such items as (SELECT value FROM zv_date(expr)).
struct DateTable {
    sqlite3_vtab base{};
};
struct DateCursor {
    sqlite3_vtab_cursor base{};
    sqlite3_value* value = nullptr;
    bool done = false;
};

int dateConnect(sqlite3* db, void*, int, const char* const*, sqlite3_vtab** out, char**) {
    int rc = sqlite3_declare_vtab(db, "CREATE TABLE x(value DATE, arg HIDDEN)");
    if (rc != SQLITE_OK) return rc;
    sqlite3_vtab_config(db, SQLITE_VTAB_INNOCUOUS);
    auto* t = static_cast<DateTable*>(sqlite3_malloc(sizeof(DateTable)));
    if (!t) return SQLITE_NOMEM;
    new (t) DateTable();
    *out = &t->base;
    return SQLITE_OK;
}

int dateDisconnect(sqlite3_vtab* t) {
    sqlite3_free(t);
    return SQLITE_OK;
}

// The argument must be given: the hidden column's equality constraint feeds xFilter.
int dateBestIndex(sqlite3_vtab*, sqlite3_index_info* info) {
    for (int i = 0; i < info->nConstraint; ++i) {
        const auto& c = info->aConstraint[i];
        if (c.iColumn != 1 || c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
        if (!c.usable) return SQLITE_CONSTRAINT;
        info->aConstraintUsage[i].argvIndex = 1;
        info->aConstraintUsage[i].omit = 1;
        info->estimatedCost = 1;
        info->estimatedRows = 1;
        info->idxFlags = SQLITE_INDEX_SCAN_UNIQUE;
        return SQLITE_OK;
    }
    return SQLITE_CONSTRAINT;
}

int dateOpen(sqlite3_vtab*, sqlite3_vtab_cursor** out) {
    auto* c = static_cast<DateCursor*>(sqlite3_malloc(sizeof(DateCursor)));
    if (!c) return SQLITE_NOMEM;
    new (c) DateCursor();
    *out = &c->base;
    return SQLITE_OK;
}

int dateClose(sqlite3_vtab_cursor* base) {
    auto* c = reinterpret_cast<DateCursor*>(base);
    sqlite3_value_free(c->value);
    sqlite3_free(c);
    return SQLITE_OK;
}

int dateFilter(sqlite3_vtab_cursor* base, int, const char*, int argc, sqlite3_value** argv) {
    auto* c = reinterpret_cast<DateCursor*>(base);
    sqlite3_value_free(c->value);
    c->value = argc > 0 ? sqlite3_value_dup(argv[0]) : nullptr;
    c->done = false;
    return argc > 0 && !c->value ? SQLITE_NOMEM : SQLITE_OK;
}

int dateNext(sqlite3_vtab_cursor* base) {
    reinterpret_cast<DateCursor*>(base)->done = true;
    return SQLITE_OK;
}

int dateEof(sqlite3_vtab_cursor* base) { return reinterpret_cast<DateCursor*>(base)->done ? 1 : 0; }

int dateColumn(sqlite3_vtab_cursor* base, sqlite3_context* ctx, int) {
    auto* c = reinterpret_cast<DateCursor*>(base);
    if (c->value) sqlite3_result_value(ctx, c->value);
    else sqlite3_result_null(ctx);
    return SQLITE_OK;
}

int dateRowid(sqlite3_vtab_cursor*, sqlite3_int64* rowid) {
    *rowid = 1;
    return SQLITE_OK;
}

// Eponymous only (no xCreate): it cannot be created as a table, only called.
const sqlite3_module kDateModule = {
    .iVersion = 0,
    .xCreate = nullptr,
    .xConnect = dateConnect,
    .xBestIndex = dateBestIndex,
    .xDisconnect = dateDisconnect,
    .xDestroy = nullptr,
    .xOpen = dateOpen,
    .xClose = dateClose,
    .xFilter = dateFilter,
    .xNext = dateNext,
    .xEof = dateEof,
    .xColumn = dateColumn,
    .xRowid = dateRowid,
};

// Whether tokens s to e (inclusive) are a column, perhaps qualified: names joined by dots, nothing else.
bool isColumnReference(const std::vector<Tok>& t, std::size_t s, std::size_t e) {
    for (std::size_t i = s; i <= e; ++i) {
        bool name = t[i].kind == Tok::word || t[i].kind == Tok::quoted;
        if (name != ((i - s) % 2 == 0) || (!name && !isPunct(t, i, "."))) return false;
    }
    return !isWord(t, s, "SYSDATE");
}

bool isDateExpression(const std::vector<Tok>& t, std::size_t from, std::size_t to, const DateColumnTest& column);

// How far token i opens (+1) or closes (-1) a nesting: parentheses, and CASE ... END.
int nesting(const std::vector<Tok>& t, std::size_t i) {
    if (isPunct(t, i, "(") || isWord(t, i, "CASE")) return 1;
    if (isPunct(t, i, ")") || isWord(t, i, "END")) return -1;
    return 0;
}

// Whether every result that is not a NULL literal is a date, and there is one: the branches of a CASE or a
// DECODE have one type, which is a date if they are.
bool allDates(const std::vector<Tok>& t, const std::vector<std::pair<std::size_t, std::size_t>>& results,
              const DateColumnTest& column) {
    bool any = false;
    for (auto [from, to] : results) {
        std::size_t s = solid(t, from);
        if (s < to && solidBefore(t, to) == s && isWord(t, s, "NULL")) continue;
        if (!isDateExpression(t, from, to, column)) return false;
        any = true;
    }
    return any;
}

// The results of CASE ... END (the CASE at s, its END at e): what follows each THEN and the ELSE.
std::vector<std::pair<std::size_t, std::size_t>> caseResults(const std::vector<Tok>& t, std::size_t s,
                                                             std::size_t e) {
    std::vector<std::pair<std::size_t, std::size_t>> results;
    int depth = 0;
    std::size_t start = t.size();
    for (std::size_t i = s + 1; i < e; ++i) {
        depth += nesting(t, i);
        if (depth != 0) continue;
        bool branch = isWord(t, i, "WHEN") || isWord(t, i, "ELSE");
        if (branch && start != t.size()) results.emplace_back(start, i), start = t.size();
        if (isWord(t, i, "THEN") || isWord(t, i, "ELSE")) start = i + 1;
    }
    if (start != t.size()) results.emplace_back(start, e);
    return results;
}

// One operand of an addition or subtraction: SYSDATE, a call of a function whose result is a date (MAX or MIN
// of a date among them), a CASE whose results are dates, a date in parentheses, or a column declared DATE.
bool isDateTerm(const std::vector<Tok>& t, std::size_t from, std::size_t to, const DateColumnTest& column) {
    std::size_t s = solid(t, from), e = solidBefore(t, to);
    if (s >= to || e == t.size() || e < s) return false;
    if (isPunct(t, s, "(")) return closingParen(t, s, to) == e && isDateExpression(t, s + 1, e, column);
    if (isWord(t, s, "CASE")) {
        int depth = 0;
        std::size_t end = s;
        for (; end <= e; ++end)
            if ((depth += nesting(t, end)) == 0) break;
        return end == e && allDates(t, caseResults(t, s, e), column);
    }
    if (t[s].kind != Tok::word && t[s].kind != Tok::quoted) return false;
    std::size_t open = solid(t, s + 1);
    if (t[s].kind == Tok::word && isPunct(t, open, "(")) {
        if (closingParen(t, open, to) != e) return false;
        auto args = callArguments(t, open, e);
        std::string name = upper(t[s].text);
        if (name == "TO_DATE" || name == "ADD_MONTHS" || name == "LAST_DAY") return true;
        if (name == "TRUNC")  // TRUNC(date[, mask]) is a date; TRUNC(number[, digits]) a number
            return (args.size() == 2 && t[solid(t, args[1].first)].kind == Tok::string) ||
                   (args.size() == 1 && isDateExpression(t, args[0].first, args[0].second, column));
        if (name == "NVL" || name == "COALESCE" || name == "GREATEST" || name == "LEAST")
            return !args.empty() && isDateExpression(t, args[0].first, args[0].second, column);
        if (name == "MAX" || name == "MIN") {  // MAX(DISTINCT d) is d's type too
            if (args.size() != 1) return false;
            std::size_t a = solid(t, args[0].first);
            if (isWord(t, a, "DISTINCT") || isWord(t, a, "ALL")) a = a + 1;
            return isDateExpression(t, a, args[0].second, column);
        }
        if (name == "NVL2") return args.size() == 3 && allDates(t, {args[1], args[2]}, column);
        if (name == "DECODE" && args.size() >= 3) {  // DECODE(x, search, result, ..., default)
            std::vector<std::pair<std::size_t, std::size_t>> results;
            for (std::size_t r = 2; r < args.size(); r += 2) results.push_back(args[r]);
            if (args.size() % 2 == 0) results.push_back(args.back());
            return allDates(t, results, column);
        }
        return false;
    }
    if (s == e && isWord(t, s, "SYSDATE")) return true;
    if (!isColumnReference(t, s, e)) return false;
    std::string ref;
    for (std::size_t i = s; i <= e; ++i) ref += t[i].text;
    return column(ref);
}

// Whether an expression's value is a date: a date term, a date plus or minus a number, a number plus a date.
// A date minus a date is a number of days.
bool isDateExpression(const std::vector<Tok>& t, std::size_t from, std::size_t to, const DateColumnTest& column) {
    bool date = false, firstTerm = true;
    char op = 0;
    std::size_t i = solid(t, from);
    while (i < to) {
        int depth = 0;
        std::size_t j = i, last = t.size();
        for (; j < to; ++j) {
            if (t[j].kind == Tok::space) continue;
            depth += nesting(t, j);
            if (depth == 0 && (isPunct(t, j, "+") || isPunct(t, j, "-")) && last != t.size() &&
                endsOperand(t[last]))
                break;
            last = j;
        }
        bool termDate = isDateTerm(t, i, j, column);
        if (firstTerm) date = termDate;
        else if (op == '+') date = date != termDate;  // date + number, number + date
        else date = date && !termDate;                // date - number; date - date is days
        if (j >= to) break;
        op = t[j].text[0];
        firstTerm = false;
        i = solid(t, j + 1);
        if (i >= to) return false;
    }
    return date;
}

// TRUNC of a date without a format truncates it to its day (TRUNC of a number drops its fraction). The engine
// sees a number either way, and a date's day number starts at noon, so the rewrite gives such a call the
// format 'DD': the indexes of the ")" before which it goes, in order.
std::vector<std::size_t> dateTruncations(const std::vector<Tok>& t, const DateColumnTest& column) {
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!isWord(t, i, "TRUNC")) continue;
        std::size_t open = solid(t, i + 1);
        if (!isPunct(t, open, "(")) continue;
        std::size_t close = closingParen(t, open, t.size());
        if (close == t.size()) continue;
        auto args = callArguments(t, open, close);
        if (args.size() == 1 && isDateExpression(t, args[0].first, args[0].second, column)) at.push_back(close);
    }
    std::sort(at.begin(), at.end());
    return at;
}

// Oracle sorts nulls as the largest values: last in an ascending ORDER BY, first in a descending one. The engine
// sorts them as the smallest, so every ORDER BY item without a NULLS clause of its own gets Oracle's, in every
// ORDER BY of the statement (subqueries, compound selects, OVER (...) windows). The clause goes after the whole
// item (expression, COLLATE, ASC or DESC), where the engine takes it too. Returns the indexes of the tokens
// before which a clause goes (t.size(): at the end), in order, each with its clause.
std::vector<std::pair<std::size_t, const char*>> nullOrderings(const std::vector<Tok>& t) {
    // Words that end an ORDER BY at its own level: a row limit, row locks, a window's frame.
    static constexpr const char* kEnds[] = {"LIMIT", "OFFSET", "FETCH", "FOR", "ROWS", "RANGE", "GROUPS"};
    std::vector<std::pair<std::size_t, const char*>> at;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (!isWord(t, i, "ORDER")) continue;
        std::size_t by = solid(t, i + 1);
        if (!isWord(t, by, "BY")) continue;
        std::size_t start = solid(t, by + 1), last = t.size();  // the item's first and last solid tokens
        bool explicitNulls = false, descending = false;
        int depth = 0;
        for (std::size_t k = start;; ++k) {
            bool end = k >= t.size() || (depth == 0 && (isPunct(t, k, ",") || isPunct(t, k, ")") ||
                                                        isPunct(t, k, ";")));
            // Only after a whole operand: "t.range", "a + rows" and a CASE's branches name columns.
            if (!end && depth == 0 && last != t.size() && endsOperand(t[last]) && t[k].kind == Tok::word)
                for (const char* w : kEnds) end = end || ieq(t[k].text, w);
            if (end) {
                if (last != t.size() && !explicitNulls)
                    at.emplace_back(last + 1, descending ? " NULLS FIRST" : " NULLS LAST");
                if (!isPunct(t, k, ",")) break;
                start = solid(t, k + 1), last = t.size(), explicitNulls = descending = false;
                continue;
            }
            if (t[k].kind == Tok::space) continue;
            if (isPunct(t, k, "(") || isWord(t, k, "CASE")) ++depth;
            else if (isPunct(t, k, ")") || isWord(t, k, "END")) --depth;
            else if (depth == 0 && isWord(t, k, "NULLS")) explicitNulls = true;
            else if (depth == 0 && (isWord(t, k, "ASC") || isWord(t, k, "DESC"))) descending = isWord(t, k, "DESC");
            last = k;
        }
    }
    std::sort(at.begin(), at.end());
    return at;
}

// Whether tokens s to e (exclusive) are a window function whose value is its first argument's, over a date:
// LAG, LEAD, FIRST_VALUE, LAST_VALUE, NTH_VALUE, MAX or MIN (...) OVER (...).
bool isWindowDate(const std::vector<Tok>& t, std::size_t s, std::size_t e, const DateColumnTest& column) {
    static constexpr const char* kKeepType[] = {"LAG", "LEAD", "FIRST_VALUE", "LAST_VALUE", "NTH_VALUE", "MAX", "MIN"};
    if (s >= e || t[s].kind != Tok::word) return false;
    bool keeps = false;
    for (const char* f : kKeepType) keeps = keeps || ieq(t[s].text, f);
    std::size_t open = solid(t, s + 1);
    if (!keeps || !isPunct(t, open, "(")) return false;
    std::size_t close = closingParen(t, open, e);
    if (close >= e) return false;
    auto args = callArguments(t, open, close);
    std::size_t over = solid(t, close + 1), last = solidBefore(t, e);
    if (args.empty() || !isWord(t, over, "OVER") || last == t.size()) return false;
    std::size_t window = solid(t, over + 1);
    bool shaped = isPunct(t, window, "(") ? closingParen(t, window, e) == last : window == last;
    return shaped && isDateExpression(t, args[0].first, args[0].second, column);
}

// The items of a SELECT's own select list (not of its subqueries) that compute a date. A lone column keeps its
// declared type without help. Window functions over dates are marked: a subquery of their own would compute the
// window over its one row. `itemCount` receives the number of items, `stars` the place and text of each "*" or
// "t.*" among them.
std::vector<DateItem> dateItems(const std::vector<Tok>& t, std::size_t first, const DateColumnTest& column,
                                std::size_t* itemCount, std::vector<std::pair<std::size_t, std::string>>* stars) {
    std::vector<DateItem> items;
    if (!isWord(t, first, "SELECT")) return items;
    std::size_t i = solid(t, first + 1);
    if (isWord(t, i, "DISTINCT") || isWord(t, i, "UNIQUE") || isWord(t, i, "ALL")) i = solid(t, i + 1);
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    int depth = 0;
    std::size_t start = i;
    for (; i < t.size(); ++i) {
        if (isPunct(t, i, "(")) ++depth;
        else if (isPunct(t, i, ")")) --depth;
        else if (depth == 0 && (isPunct(t, i, ",") || isWord(t, i, "FROM"))) {
            ranges.emplace_back(start, i);
            if (isWord(t, i, "FROM")) break;
            start = i + 1;
        }
    }
    if (i == t.size()) ranges.emplace_back(start, t.size());
    static constexpr const char* kAggregates[] = {"MAX", "MIN", "SUM", "AVG", "COUNT", "GROUP_CONCAT", "TOTAL",
                                                  "STDDEV", "VARIANCE"};
    if (itemCount) *itemCount = ranges.size();
    std::size_t index = 0;
    for (auto [from, to] : ranges) {
        std::size_t s = solid(t, from), e = solidBefore(t, to);
        ++index;
        if (s >= to || e == t.size() || e < s) continue;
        if (stars && isPunct(t, e, "*")) {
            std::string text;
            for (std::size_t k = s; k <= e; ++k) text += t[k].text;
            stars->emplace_back(index - 1, text);
        }
        bool window = false, aggregate = false;
        std::size_t as = t.size();
        int d = 0;
        for (std::size_t k = s; k <= e; ++k) {
            if (isPunct(t, k, "(")) ++d;
            else if (isPunct(t, k, ")")) --d;
            else if (d == 0 && isWord(t, k, "AS")) as = k;
            window = window || isWord(t, k, "OVER");
            for (const char* a : kAggregates)
                aggregate = aggregate || (isWord(t, k, a) && isPunct(t, solid(t, k + 1), "("));
        }
        std::size_t exprEnd = e + 1;
        bool aliased = false;
        if (as != t.size()) {
            exprEnd = as, aliased = true;
        } else if ((t[e].kind == Tok::word || t[e].kind == Tok::quoted) && !isWord(t, e, "END")) {
            std::size_t before = solidBefore(t, e);
            if (before != t.size() && before >= s && t[e - 1].kind == Tok::space && endsOperand(t[before]))
                exprEnd = before + 1, aliased = true;  // "expr alias"
        }
        if (exprEnd <= s || isColumnReference(t, s, solidBefore(t, exprEnd))) continue;  // keeps its declared type
        if (window ? !isWindowDate(t, s, exprEnd, column) : !isDateExpression(t, s, exprEnd, column)) continue;
        std::string heading;
        for (std::size_t k = s; k < exprEnd; ++k)
            if (t[k].kind != Tok::space) heading += t[k].kind == Tok::word ? upper(t[k].text) : t[k].text;
        items.push_back({s, solidBefore(t, exprEnd) + 1, aliased, aggregate, heading, window, index - 1});
    }
    return items;
}

}  // namespace dbserver::oracle
