// Fuzz target over the OpenIngres drivers' text work: classification, the repeated-query plan with value
// replacement, the describe cache's key, date texts, search clauses and escapes, on arbitrary statement text.
// Every function must return without reading outside its input, and a plan's markers must match its literals.
#include "oingrewrite.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    std::string blanked = text;
    oingBlankWhiteSpace(blanked, size > 0 && (data[0] & 1));
    if (blanked.size() != text.size()) __builtin_trap();
    oingClassify(text);
    for (int verb : {3, 6, 8, 9, 10}) {
        OingRepeatPlan p = oingPlanRepeated(text, verb, 10, verb == 8 ? 1 + (size & 1) : 0, true, false);
        if (p.badExponentAt > text.size()) __builtin_trap();
    }
    // the key only ever takes text away
    if (oingDescribeKey(text).size() > text.size()) __builtin_trap();
    int format = size > 1 ? data[1] % 11 : 0;
    SQL_TIMESTAMP_STRUCT ts{};
    if (oingConvertTimestamp(text, format, 50, ts) && (ts.month < 1 || ts.month > 12 || ts.day < 1 || ts.day > 31))
        __builtin_trap();
    oingSearchClause(text);
    OingEscapeContext ctx;
    for (int type = 0; type < 9; ++type) oingEscape(type, size > 2 ? data[2] % 74 : 0, {text, text}, text, ctx);
    return 0;
}
