// The VBScript evaluator's rules for values, shared by the evaluator (vbs_run.cpp, which defines most of them),
// the built-in functions of the evaluator's table (vbs_builtins.cpp) and the library of built-in functions
// (vbs_library.cpp): conversions, errors, day numbers. Internal to the engine.
#pragma once

#include "vbs_syntax.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zv::script::vbs {
inline namespace rt {

// A run-time error on its way out of the run (or to On Error Resume Next).
struct Error {
    Pos pos;
    std::string message;
    std::int32_t number = 0;  // the number Err.Number gives
    std::u16string source;    // what Err.Source gives
};

inline constexpr const char* kTypeMismatch = "Type mismatch";
inline constexpr const char* kInvalidNull = "Invalid use of Null";
inline constexpr const char* kInvalidArgument = "Invalid procedure call or argument";

// The largest day number that is a date (31 December 9999) and the smallest (1 January 100).
inline constexpr double kLastDay = 2958465.99999;
inline constexpr double kFirstDay = -657434;

// Throws the run-time error whose message starts as given (its number is the language's for that message).
[[noreturn]] void Throw(Pos pos, std::string message);

std::optional<double> ParseNumber(std::u16string_view s);
// A date in text as DateText writes it ("M/D/YYYY") or as "YYYY-MM-DD"; the day number, or nothing.
std::optional<double> ParseDate(std::u16string_view s);
// A date and time as a date literal or CDate takes them: a date (as ParseDate), a time ("h:mm[:ss]" with an
// optional AM or PM), or both with a blank between.
std::optional<double> ParseDateTime(std::u16string_view s);
// A name in quotes for a message.
std::string Quoted(std::u16string_view name);
bool IsIntegral(const Value& v);
double ToDouble(const Value& v, Pos pos);
std::int32_t ToLong(const Value& v, Pos pos);  // rounds half to even
Value FromDouble(double d, Pos pos);           // Overflow when not finite
Value FromInt64(std::int64_t n);               // a Long when it fits, else a Double
std::int32_t Count(const Value& v, Pos pos);   // a count: a Long, not below 0
std::u16string ToText(const Value& v, Pos pos);
bool ToBool(const Value& v, Pos pos);
bool AnyNull(const std::vector<Value>& args);
std::u16string FormatDouble(double d);
Value NewArray(std::vector<std::int32_t> upper, bool fixed);
const Array& ArrayOf(const Value& v, Pos pos);
bool TextCompare(const std::vector<Value>& args, std::size_t at, Pos pos);
std::u16string Folded(std::u16string s, bool fold);
double Today(bool withTime);  // local time now as a day number

// Days from 1 January 1970 of a date of the proleptic Gregorian calendar, and back; kDayZero is day number 0
// (30 December 1899).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d);
struct Civil {
    std::int64_t year;
    unsigned month, day;
};
Civil CivilFromDays(std::int64_t z);
extern const std::int64_t kDayZero;

}  // namespace rt

// A built-in function of the library: its name (lower case), how many arguments it takes, what it does.
using LibraryFn = Value (*)(std::vector<Value>&, Pos);
struct LibraryFunction {
    std::u16string_view name;
    std::size_t minArgs, maxArgs;
    LibraryFn fn;
};
std::span<const LibraryFunction> LibraryFunctions();

// Why a name the language has is not here ("" for any other name): the names left out on purpose.
std::string LeftOutReason(const std::u16string& key);

}  // namespace zv::script::vbs
