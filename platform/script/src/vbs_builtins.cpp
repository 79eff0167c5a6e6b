// The VBScript engine's built-in functions of text, numbers, arrays and dates: the table that names every one
// (these and the library's of vbs_library.cpp), the call of one with its arguments evaluated, and the functions
// themselves, which the evaluator (vbs_run.cpp) reaches only through the table.
#include "vbs_run.h"

#include "engine_base.h"
#include "vbs_values.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace zv::script::vbs {

// One named function together with the range of argument counts that CallBuiltin enforces; exactly
// one of fn and library is used, and fn takes priority.
struct Interpreter::Builtin {
    std::u16string_view name;
    std::size_t minArgs, maxArgs;
    Value (Interpreter::*fn)(std::vector<Value>&, Pos);
    LibraryFn library = nullptr;  // a function of vbs_library.cpp, when fn is null
};

// A linear search that tries the member table first and then the library functions, comparing
// names exactly, so the key must already be lower case; a name found in both resolves to the
// member; the pointer returned refers to static storage.
const Interpreter::Builtin* Interpreter::FindBuiltin(const std::u16string& key) {
    static const Builtin kBuiltins[] = {
        {u"msgbox", 1, 3, &Interpreter::MsgBox},     {u"len", 1, 1, &Interpreter::Len},
        {u"left", 2, 2, &Interpreter::Left},         {u"right", 2, 2, &Interpreter::Right},
        {u"mid", 2, 3, &Interpreter::Mid},           {u"instr", 2, 4, &Interpreter::InStr},
        {u"instrrev", 2, 3, &Interpreter::InStrRev}, {u"ucase", 1, 1, &Interpreter::UCase},
        {u"lcase", 1, 1, &Interpreter::LCase},       {u"trim", 1, 1, &Interpreter::Trim},
        {u"cstr", 1, 1, &Interpreter::CStr},         {u"clng", 1, 1, &Interpreter::CLng},
        {u"cint", 1, 1, &Interpreter::CInt},         {u"cdbl", 1, 1, &Interpreter::CDbl},
        {u"ltrim", 1, 1, &Interpreter::LTrim},       {u"rtrim", 1, 1, &Interpreter::RTrim},
        {u"replace", 3, 6, &Interpreter::Replace},   {u"chr", 1, 1, &Interpreter::Chr},
        {u"asc", 1, 1, &Interpreter::Asc},           {u"space", 1, 1, &Interpreter::Space},
        {u"string", 2, 2, &Interpreter::String},     {u"isempty", 1, 1, &Interpreter::IsEmpty},
        {u"isnumeric", 1, 1, &Interpreter::IsNumeric}, {u"int", 1, 1, &Interpreter::Int},
        {u"abs", 1, 1, &Interpreter::Abs},           {u"round", 1, 2, &Interpreter::Round},
        {u"strcomp", 2, 3, &Interpreter::StrComp},   {u"typename", 1, 1, &Interpreter::TypeName},
        {u"now", 0, 0, &Interpreter::Now},           {u"date", 0, 0, &Interpreter::Date},
        {u"year", 1, 1, &Interpreter::Year},         {u"ubound", 1, 2, &Interpreter::UBound},
        {u"lbound", 1, 2, &Interpreter::LBound},     {u"split", 1, 4, &Interpreter::Split},
        {u"join", 1, 2, &Interpreter::Join},         {u"inputbox", 1, 5, &Interpreter::InputBox},
    };
    for (const Builtin& b : kBuiltins) {
        if (b.name == key) return &b;
    }
    // This list is built from LibraryFunctions only once, on the first lookup that gets past the
    // member table.
    static const std::vector<Builtin> kLibrary = [] {
        std::vector<Builtin> all;
        for (const LibraryFunction& f : LibraryFunctions()) all.push_back({f.name, f.minArgs, f.maxArgs, nullptr, f.fn});
        return all;
    }();
    for (const Builtin& b : kLibrary) {
        if (b.name == key) return &b;
    }
    return nullptr;
}

Value Interpreter::CallBuiltin(const Builtin& builtin, std::span<const ExprPtr> args, const Expr& callee) {
    Pos pos = callee.pos;
    // The count is checked before any argument is evaluated, so a call with the wrong count has
    // none of its arguments' side effects.
    if (args.size() < builtin.minArgs || args.size() > builtin.maxArgs) {
        Throw(pos, "Wrong number of arguments or invalid property assignment: " + Quoted(callee.name));
    }
    std::vector<Value> values;
    values.reserve(args.size());
    // Every argument is evaluated left to right before the function runs, so functions see values
    // and never skip evaluating an argument.
    for (const ExprPtr& arg : args) values.push_back(Eval(*arg));
    return builtin.fn != nullptr ? (this->*builtin.fn)(values, pos) : builtin.library(values, pos);
}

inline namespace rt {

// The compare argument of the text functions: 0 (vbBinaryCompare) by code unit, 1 (vbTextCompare) ignoring the
// case of ASCII letters.
bool TextCompare(const std::vector<Value>& args, std::size_t at, Pos pos) {
    // A missing compare argument means binary compare.
    if (args.size() <= at) return false;
    std::int32_t mode = ToLong(args[at], pos);
    // Any other value, such as 2, raises Invalid argument.
    if (mode != 0 && mode != 1) Throw(pos, kInvalidArgument);
    return mode == 1;
}

std::u16string Folded(std::u16string s, bool fold) {
    // Folding uses Key, the same lowering that LCase applies.
    return fold ? Key(s) : s;
}

const Array& ArrayOf(const Value& v, Pos pos) {
    if (v.type != Value::Type::Array) Throw(pos, kTypeMismatch);
    return *v.array;
}

std::int32_t Dimension(const Array& a, const std::vector<Value>& args, Pos pos) {
    std::int32_t dim = args.size() > 1 ? ToLong(args[1], pos) : 1;
    // The dimension defaults to 1 and must lie between 1 and the array's number of dimensions; for
    // example, UBound(a, 3) on a 2-D array throws.
    if (a.upper.empty() || dim < 1 || static_cast<std::size_t>(dim) > a.upper.size()) Throw(pos, "Subscript out of range");
    return dim;
}

// Local time now as a day number.
double Today(bool withTime) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r is the POSIX thread-safe form, which matters because the result lands in a local
    // struct.
    localtime_r(&now, &local);
    // The local date counted as civil days, minus kDayZero, gives the script's day number.
    double day = static_cast<double>(DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                                   static_cast<unsigned>(local.tm_mday)) -
                                     kDayZero);
    // The time of day is added as a fraction of 86400 seconds; for example, 18:00:00 adds
    // 64800/86400 = 0.75.
    if (withTime) day += (local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) / 86400.0;
    return day;
}

}  // namespace

Value Interpreter::MsgBox(std::vector<Value>& args, Pos pos) {
    std::u16string prompt = ToText(args[0], pos);
    // When no type is given, 0 is passed to the host.
    auto type = static_cast<unsigned>(args.size() > 1 ? ToLong(args[1], pos) : 0);
    std::optional<std::u16string> title;
    if (args.size() > 2) title = ToText(args[2], pos);
    // The host's answer is returned as a Long.
    return Value::Long(host_.MessageBox(prompt, type, title ? &*title : nullptr));
}

// InputBox(prompt[, title[, default[, xpos, ypos]]]): the text typed (or the default as it stands) for OK, "" for
// Cancel. The position is in twips from the screen's top-left corner, 15 to a pixel on a 96-dpi screen.
Value Interpreter::InputBox(std::vector<Value>& args, Pos pos) {
    std::u16string prompt = ToText(args[0], pos);
    std::optional<std::u16string> title;
    if (args.size() > 1) title = ToText(args[1], pos);
    std::u16string text = args.size() > 2 ? ToText(args[2], pos) : std::u16string();
    auto pixels = [&](std::size_t at) -> std::optional<int> {
        if (args.size() <= at) return std::nullopt;
        // Twips become pixels by integer division by 15; for example, 1500 gives 100 and 20 gives
        // 1.
        return ToLong(args[at], pos) / 15;
    };
    std::optional<int> x = pixels(3), y = pixels(4);
    // When the host reports Cancel, the text is cleared, so the result is "" even if a default was
    // given.
    if (!host_.InputBox(prompt, title ? &*title : nullptr, text, x, y)) text.clear();
    return Value::String(std::move(text));
}

Value Interpreter::Len(std::vector<Value>& args, Pos pos) {
    // A Null argument gives Null; any other value is measured by its text form.
    if (AnyNull(args)) return Value::Null();
    return Value::Long(static_cast<std::int32_t>(ToText(args[0], pos).size()));
}

Value Interpreter::Left(std::vector<Value>& args, Pos pos) {
    // The count is read before the Null check, so a bad count raises its error even when the text
    // is Null.
    std::int32_t n = Count(args[1], pos);
    if (AnyNull(args)) return Value::Null();
    // substr clamps the length, so Left("abc", 5) gives "abc".
    return Value::String(ToText(args[0], pos).substr(0, static_cast<std::size_t>(n)));
}

Value Interpreter::Right(std::vector<Value>& args, Pos pos) {
    std::int32_t n = Count(args[1], pos);
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    // For example, with "abcdef" and n 2 this starts at 6 - 2 = 4 and gives "ef"; a count longer
    // than the text gives the whole text.
    return Value::String(s.substr(s.size() - std::min(s.size(), static_cast<std::size_t>(n))));
}

Value Interpreter::Mid(std::vector<Value>& args, Pos pos) {
    std::int32_t start = ToLong(args[1], pos);
    // start and length are checked first; then only a Null text, not a Null length, gives Null.
    if (start < 1) Throw(pos, kInvalidArgument);
    std::size_t length = args.size() > 2 ? static_cast<std::size_t>(Count(args[2], pos)) : std::u16string::npos;
    if (args[0].type == Value::Type::Null) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    // A start past the end gives "": Mid("abc", 5) clamps to 3 and takes nothing, while
    // Mid("abcdef", 2, 3) gives "bcd".
    std::size_t from = std::min(s.size(), static_cast<std::size_t>(start - 1));
    return Value::String(s.substr(from, length));
}

// InStr([start,] text, sought): the position (from 1) of the first sought at or after start, 0 when none.
Value Interpreter::InStr(std::vector<Value>& args, Pos pos) {
    std::int32_t start = 1;
    bool fold = false;
    // With three or four arguments the first is the start; the compare argument, at index 3, is
    // read before the erase moves it.
    if (args.size() >= 3) {
        start = ToLong(args[0], pos);
        if (start < 1) Throw(pos, kInvalidArgument);
        fold = TextCompare(args, 3, pos);
        // After the start is erased, the trailing compare is popped, so AnyNull and the reads
        // below see only the text and the sought string.
        args.erase(args.begin());
        if (args.size() == 3) args.pop_back();
    }
    if (AnyNull(args)) return Value::Null();
    std::u16string text = Folded(ToText(args[0], pos), fold), sought = Folded(ToText(args[1], pos), fold);
    // find returns npos for a start past the end, which gives 0; an empty sought string is found
    // at start - 1, so InStr(3, "abc", "") gives 3.
    std::size_t at = text.find(sought, static_cast<std::size_t>(start - 1));
    return Value::Long(at == std::u16string::npos ? 0 : static_cast<std::int32_t>(at + 1));
}

// InStrRev(text, sought[, start]): the position of the last sought that ends at or before start (-1: the end).
Value Interpreter::InStrRev(std::vector<Value>& args, Pos pos) {
    std::int32_t start = args.size() > 2 ? ToLong(args[2], pos) : -1;
    if (start < 1 && start != -1) Throw(pos, kInvalidArgument);
    if (AnyNull(args)) return Value::Null();
    std::u16string text = ToText(args[0], pos), sought = ToText(args[1], pos);
    // The search window ends at start, clamped to the text's length.
    std::size_t end = start == -1 ? text.size() : std::min(text.size(), static_cast<std::size_t>(start));
    // An empty sought string returns start as given, or the text's length when start is -1.
    if (sought.empty()) return Value::Long(start == -1 ? static_cast<std::int32_t>(text.size()) : start);
    if (sought.size() > end) return Value::Long(0);
    // rfind is limited to matches lying wholly inside the window; for example, "bc" in "abcabc"
    // gives 5, and with start 4 the window is "abca", which gives 2.
    std::size_t at = text.rfind(sought, end - sought.size());
    return Value::Long(at == std::u16string::npos ? 0 : static_cast<std::int32_t>(at + 1));
}

Value Interpreter::UCase(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    for (char16_t& c : s) {
        // Only ASCII letters change; every other character is left as it is.
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return Value::String(std::move(s));
}

Value Interpreter::LCase(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    return Value::String(Key(ToText(args[0], pos)));
}

Value Interpreter::Trim(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    // Only the space character is trimmed; tabs and other white space stay, and text made only of
    // spaces gives "".
    std::size_t first = s.find_first_not_of(u' ');
    if (first == std::u16string::npos) return Value::String({});
    return Value::String(s.substr(first, s.find_last_not_of(u' ') - first + 1));
}

Value Interpreter::CStr(std::vector<Value>& args, Pos pos) {
    return Value::String(ToText(args[0], pos));
}

Value Interpreter::CLng(std::vector<Value>& args, Pos pos) {
    return Value::Long(ToLong(args[0], pos));
}

Value Interpreter::CInt(std::vector<Value>& args, Pos pos) {
    std::int32_t n = ToLong(args[0], pos);
    // The value is range-checked as a 16-bit integer but returned as a Long.
    if (n < -32768 || n > 32767) Throw(pos, "Overflow");
    return Value::Long(n);
}

Value Interpreter::CDbl(std::vector<Value>& args, Pos pos) {
    return Value::Double(ToDouble(args[0], pos));
}


Value Interpreter::LTrim(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    std::size_t first = s.find_first_not_of(u' ');
    return Value::String(first == std::u16string::npos ? std::u16string() : s.substr(first));
}

Value Interpreter::RTrim(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    std::size_t last = s.find_last_not_of(u' ');
    return Value::String(last == std::u16string::npos ? std::u16string() : s.substr(0, last + 1));
}

// Replace(text, find, with[, start[, count[, compare]]]): the text from start on, with up to count (-1: every)
// occurrences of find replaced.
Value Interpreter::Replace(std::vector<Value>& args, Pos pos) {
    // Start, count and compare are all read and checked before the Null test, so a bad value
    // raises its error even when the text is Null.
    std::int32_t start = args.size() > 3 ? ToLong(args[3], pos) : 1;
    std::int32_t count = args.size() > 4 ? ToLong(args[4], pos) : -1;
    bool fold = TextCompare(args, 5, pos);
    if (start < 1 || count < -1) Throw(pos, kInvalidArgument);
    if (AnyNull(args)) return Value::Null();
    std::u16string text = ToText(args[0], pos), find = ToText(args[1], pos), with = ToText(args[2], pos);
    // The text before start is dropped from the result: Replace("abcabc", "a", "x", 3) works on
    // "cabc" and gives "cxbc".
    text = text.substr(std::min(text.size(), static_cast<std::size_t>(start - 1)));
    if (find.empty() || count == 0) return Value::String(std::move(text));
    // The search runs on folded copies, but the pieces are copied from the unfolded text, which
    // keeps the case of the parts not replaced; this relies on folding leaving every position
    // where it was.
    std::u16string haystack = Folded(text, fold), needle = Folded(find, fold);
    std::u16string out;
    std::size_t at = 0;
    for (std::int32_t done = 0; count == -1 || done < count; ++done) {
        std::size_t hit = haystack.find(needle, at);
        if (hit == std::u16string::npos) break;
        out.append(text, at, hit - at);
        out += with;
        // The size is checked after each replacement, so a runaway expansion stops early rather
        // than at the end.
        if (out.size() > kMaxString) Throw(pos, "Out of string space");
        // The search resumes after the match, so matches never overlap: Replace("aaa", "aa", "b")
        // gives "ba".
        at = hit + find.size();
    }
    out.append(text, at, std::u16string::npos);
    if (out.size() > kMaxString) Throw(pos, "Out of string space");
    return Value::String(std::move(out));
}

// Chr(0 to 255): the character of that code (Latin-1).
Value Interpreter::Chr(std::vector<Value>& args, Pos pos) {
    std::int32_t code = ToLong(args[0], pos);
    if (code < 0 || code > 255) Throw(pos, kInvalidArgument);
    return Value::String(std::u16string(1, static_cast<char16_t>(code)));
}

Value Interpreter::Asc(std::vector<Value>& args, Pos pos) {
    std::u16string s = ToText(args[0], pos);
    if (s.empty()) Throw(pos, kInvalidArgument);
    // The first code unit is returned as a number; for example, Asc("A") gives 65.
    return Value::Long(s[0]);
}

Value Interpreter::Space(std::vector<Value>& args, Pos pos) {
    std::int32_t n = Count(args[0], pos);
    if (static_cast<std::size_t>(n) > kMaxString) Throw(pos, "Out of string space");
    return Value::String(std::u16string(static_cast<std::size_t>(n), u' '));
}

// String(n, c): c (its first character, or the character of a code) n times.
Value Interpreter::String(std::vector<Value>& args, Pos pos) {
    std::int32_t n = Count(args[0], pos);
    // n is read first, so a bad count raises its error even when the character argument is Null.
    if (args[1].type == Value::Type::Null) return Value::Null();
    if (static_cast<std::size_t>(n) > kMaxString) Throw(pos, "Out of string space");
    char16_t c = 0;
    // A string supplies its first character and a number supplies a code from 0 to 255: String(3,
    // "xyz") gives "xxx" and String(3, 65) gives "AAA".
    if (args[1].type == Value::Type::String) {
        if (args[1].text.empty()) Throw(pos, kInvalidArgument);
        c = args[1].text[0];
    } else {
        std::int32_t code = ToLong(args[1], pos);
        if (code < 0 || code > 255) Throw(pos, kInvalidArgument);
        c = static_cast<char16_t>(code);
    }
    return Value::String(std::u16string(static_cast<std::size_t>(n), c));
}

Value Interpreter::IsEmpty(std::vector<Value>& args, Pos) {
    // Only the Empty type counts, so "" and 0 are not empty.
    return Value::Bool(args[0].type == Value::Type::Empty);
}

// Numbers, Booleans, Empty and texts that read as numbers.
Value Interpreter::IsNumeric(std::vector<Value>& args, Pos) {
    const Value& v = args[0];
    switch (v.type) {
    case Value::Type::Empty:
    case Value::Type::Boolean:
    case Value::Type::Long:
    case Value::Type::Double: return Value::Bool(true);
    // A string counts exactly when ParseNumber accepts it; Date, Null, Array and Object values are
    // not numeric.
    case Value::Type::String: return Value::Bool(ParseNumber(v.text).has_value());
    default: return Value::Bool(false);
    }
}

// Int(x): the largest whole number not above x, of x's kind.
Value Interpreter::Int(std::vector<Value>& args, Pos pos) {
    const Value& v = args[0];
    if (v.type == Value::Type::Null) return Value::Null();
    // Values that IsIntegral accepts stay Longs; the rest are floored as Doubles, so Int(-2.5)
    // gives -3.
    if (IsIntegral(v)) return Value::Long(ToLong(v, pos));
    return Value::Double(std::floor(ToDouble(v, pos)));
}

Value Interpreter::Abs(std::vector<Value>& args, Pos pos) {
    const Value& v = args[0];
    if (v.type == Value::Type::Null) return Value::Null();
    // The absolute value is taken in 64 bits so that the smallest Long, -2147483648, does not
    // overflow; FromInt64 chooses the kind of the result.
    if (IsIntegral(v)) return FromInt64(std::llabs(static_cast<std::int64_t>(ToLong(v, pos))));
    return Value::Double(std::fabs(ToDouble(v, pos)));
}

// Round(x[, places]): to the nearest, halves to the even neighbour.
Value Interpreter::Round(std::vector<Value>& args, Pos pos) {
    std::int32_t places = args.size() > 1 ? ToLong(args[1], pos) : 0;
    // places must lie between 0 and 15, and it is checked even when the value is Null.
    if (places < 0 || places > 15) Throw(pos, kInvalidArgument);
    const Value& v = args[0];
    if (v.type == Value::Type::Null) return Value::Null();
    // Values that IsIntegral accepts come back as Longs unchanged, whatever places says.
    if (IsIntegral(v)) return Value::Long(ToLong(v, pos));
    double x = ToDouble(v, pos);
    double scale = std::pow(10.0, places);
    // The value is scaled by 10 to the power places and rounded in the default rounding mode:
    // Round(0.125, 2) scales to 12.5, rounds to 12 and gives 0.12.
    double r = std::nearbyint(x * scale) / scale;
    // If scaling overflows to infinity, the unrounded value is returned instead.
    return FromDouble(std::isfinite(r) ? r : x, pos);
}

// StrComp(a, b[, compare]): -1, 0 or 1.
Value Interpreter::StrComp(std::vector<Value>& args, Pos pos) {
    // The compare argument is read before the Null test, so a bad mode raises its error even with
    // Null operands.
    bool fold = TextCompare(args, 2, pos);
    if (args[0].type == Value::Type::Null || args[1].type == Value::Type::Null) return Value::Null();
    // The comparison goes code unit by code unit, and its sign is reduced to -1, 0 or 1.
    int c = Folded(ToText(args[0], pos), fold).compare(Folded(ToText(args[1], pos), fold));
    return Value::Long(c < 0 ? -1 : c > 0 ? 1 : 0);
}

Value Interpreter::TypeName(std::vector<Value>& args, Pos) {
    const Value& v = args[0];
    switch (v.type) {
    case Value::Type::Empty: return Value::String(u"Empty");
    case Value::Type::Null: return Value::String(u"Null");
    case Value::Type::Boolean: return Value::String(u"Boolean");
    case Value::Type::Long: return Value::String(u"Long");
    case Value::Type::Double: return Value::String(u"Double");
    case Value::Type::String: return Value::String(u"String");
    case Value::Type::Date: return Value::String(u"Date");
    case Value::Type::Array: return Value::String(u"Variant()");
    // An Object value holding no object reports Nothing.
    case Value::Type::Object: return Value::String(v.object ? u"Object" : u"Nothing");
    }
    return Value::String(u"Unknown");
}

Value Interpreter::Now(std::vector<Value>&, Pos) {
    return Value::Date(Today(true));
}

Value Interpreter::Date(std::vector<Value>&, Pos) {
    return Value::Date(Today(false));
}

// Year(d): the year of a date, of a day number, or of a date written as DateText writes it or as YYYY-MM-DD.
Value Interpreter::Year(std::vector<Value>& args, Pos pos) {
    const Value& v = args[0];
    if (v.type == Value::Type::Null) return Value::Null();
    double day = 0;
    if (v.type == Value::Type::String) {
        std::optional<double> parsed = ParseDate(v.text);
        if (!parsed) Throw(pos, kTypeMismatch);
        day = *parsed;
    } else {
        day = ToDouble(v, pos);
    }
    // Written in negated form so that NaN, which fails both comparisons, is also rejected.
    if (!(day >= kFirstDay && day <= kLastDay)) Throw(pos, kInvalidArgument);
    // The day is floored to a whole day and kDayZero is added back to reach civil days, from which
    // the year is taken.
    return Value::Long(static_cast<std::int32_t>(CivilFromDays(static_cast<std::int64_t>(std::floor(day)) + kDayZero).year));
}

Value Interpreter::UBound(std::vector<Value>& args, Pos pos) {
    const Array& a = ArrayOf(args[0], pos);
    return Value::Long(a.upper[static_cast<std::size_t>(Dimension(a, args, pos) - 1)]);
}

Value Interpreter::LBound(std::vector<Value>& args, Pos pos) {
    const Array& a = ArrayOf(args[0], pos);
    // This only validates the dimension argument; every lower bound here is 0.
    Dimension(a, args, pos);
    return Value::Long(0);
}

// Split(text[, delimiter[, count[, compare]]]): the pieces of text between delimiters (" " by default), at most
// count of them (-1: all); an empty text gives an empty array (UBound -1).
Value Interpreter::Split(std::vector<Value>& args, Pos pos) {
    std::int32_t count = args.size() > 2 ? ToLong(args[2], pos) : -1;
    bool fold = TextCompare(args, 3, pos);
    if (count < -1) Throw(pos, kInvalidArgument);
    if (AnyNull(args)) return Value::Null();
    std::u16string text = ToText(args[0], pos);
    std::u16string delimiter = args.size() > 1 ? ToText(args[1], pos) : u" ";
    std::vector<Value> pieces;
    // An empty text or a count of 0 yields no pieces, and therefore an array with upper bound -1.
    if (!text.empty() && count != 0) {
        std::u16string haystack = Folded(text, fold), needle = Folded(delimiter, fold);
        std::size_t at = 0;
        // The loop cuts at most count - 1 times so that the last piece holds the rest:
        // Split("a,b,c", ",", 2) gives "a" and "b,c"; an empty delimiter skips the loop and gives
        // the whole text as one piece.
        while (!needle.empty() && (count == -1 || static_cast<std::int32_t>(pieces.size()) < count - 1)) {
            std::size_t hit = haystack.find(needle, at);
            if (hit == std::u16string::npos) break;
            pieces.push_back(Value::String(text.substr(at, hit - at)));
            at = hit + delimiter.size();
        }
        pieces.push_back(Value::String(text.substr(at)));
    }
    // One dimension whose upper bound is the number of pieces minus 1, filled with the pieces just
    // below.
    Value result = NewArray({static_cast<std::int32_t>(pieces.size()) - 1}, false);
    result.array->items = std::move(pieces);
    return result;
}

// Join(array[, delimiter]): the elements' texts with the delimiter (" " by default) between them.
Value Interpreter::Join(std::vector<Value>& args, Pos pos) {
    const Array& a = ArrayOf(args[0], pos);
    // Only one-dimensional arrays are accepted; an array with more dimensions is a type mismatch.
    if (a.upper.size() > 1) Throw(pos, kTypeMismatch);
    std::u16string delimiter = args.size() > 1 ? ToText(args[1], pos) : u" ";
    std::u16string out;
    for (std::size_t i = 0; i < a.items.size(); ++i) {
        if (i > 0) out += delimiter;
        // A Null element adds nothing but still gets its delimiter: joining "a", Null and "b" with
        // "," gives "a,,b".
        if (a.items[i].type != Value::Type::Null) out += ToText(a.items[i], pos);
        if (out.size() > kMaxString) Throw(pos, "Out of string space");
    }
    return Value::String(std::move(out));
}

}  // namespace zv::script::vbs
