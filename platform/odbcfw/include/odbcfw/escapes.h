// The literal escape clauses ({d}, {t}, {ts}, {interval}, {guid}, {bit}, {escape}) parsed whole, so that no driver
// writes out text that the application put after a literal: a clause is exactly one literal of its kind or it is
// refused, and every driver writes the value it gets back between quotes of its own.
#pragma once

#include <odbcfw/handles.h>

#include <cstddef>
#include <string>
#include <string_view>

// The parsed body of a literal escape clause (the text after its keyword).
struct KA_EXPORT KaEscapeLiteral {
    // escDate, escTime, escTimestamp, escGuid, escBit, escLike, or for {interval} escIntervalFirst + its interval code - 1
    // (1 YEAR ... 13 MINUTE TO SECOND, the numbering of SQL_CODE_YEAR ... SQL_CODE_MINUTE_TO_SECOND).
    EscapeType type = escDate;
    // The text between the apostrophes with doubled apostrophes made single. Only {escape} may hold an apostrophe:
    // the other kinds hold digits, separators and (for {guid}) hexadecimal letters.
    std::string value;
    bool negative = false;   // {interval -'1' DAY}
    std::string qualifier;   // {interval}: its fields in capitals, precisions kept ("DAY(3) TO SECOND(2)")
    // The clause body written again from the parsed parts: the value between apostrophes (doubled inside), then
    // for {interval} its sign before and its qualifier after.
    std::string quoted() const;
};

// Parses the body of a literal clause of `kind` (escDate, escTime, escTimestamp, escIntervalFirst, escGuid, escBit
// or escLike) whole: one literal with the grammar of its kind and nothing else. False for anything more or less.
//   {d 'yyyy-mm-dd'}   {t 'hh:mm[:ss]'}   {ts 'yyyy-mm-dd[ hh:mm[:ss[.f...]]]'} (at most nine fraction digits)
//   {interval [+|-]'value' qualifier}  as in SQL-92: YEAR, MONTH, DAY, HOUR, MINUTE, SECOND or "x TO y", the
//                                      leading field with an optional (precision), SECOND with (fraction)
//   {guid 'hex'}       hexadecimal digits and hyphens (a GUID, or the bytes of a binary value; may be empty)
//   {bit 'b'}          a logical value: 0 (false) or 1 (true), for servers with a logical type of their own
//   {escape 'c'}       exactly one character
// Blanks around the value inside the apostrophes are dropped. Months, days, hours, minutes and seconds are
// checked against their ranges.
KA_EXPORT bool kaParseEscapeLiteral(EscapeType kind, std::string_view body, KaEscapeLiteral& out);

// The value checks alone, for a driver handed a value some other way.
KA_EXPORT bool kaIsDateValue(std::string_view v);
KA_EXPORT bool kaIsTimeValue(std::string_view v);
KA_EXPORT bool kaIsTimestampValue(std::string_view v);

// The bound on escape expansion: a statement whose native text would pass it is refused with 42000 (6093)
// before the work is done, so that nested clauses that copy their arguments cannot grow without end.
constexpr std::size_t kEscapeExpansionFactor = 16;
constexpr std::size_t kEscapeExpansionFloor = 64 * 1024;
constexpr std::size_t kaEscapeExpansionLimit(std::size_t inputLength) {
    return inputLength * kEscapeExpansionFactor + kEscapeExpansionFloor;
}
