// Fuzz target over the PROGRESS driver's text work: the outer-parenthesis strip, the array-element and CREATE
// TABLE rewrites, column names, the database list, logical names, message numbers, client dates and the
// escape translations. None may crash, read past its input or grow without bound.
#include "prorewrite.h"

#include <odbcfw/odbcfw.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string s = proStripOuterParens(in);
    if (s.size() > in.size()) __builtin_trap();
    for (int verb : {BaseSqlString::verbSelect, BaseSqlString::verbInsert, BaseSqlString::verbUpdate,
                     BaseSqlString::verbDelete}) {
        std::string r = proRewriteArrayNames(in, verb);
        if (r.size() > in.size() + 1) __builtin_trap();  // "__" becomes "[" and "]": never longer
    }
    if (proRewriteCreateTable(in).size() != in.size()) __builtin_trap();
    proColumnName(in, true);
    std::vector<std::string> list;
    std::vector<ProWarning> warnings;
    proAddDatabases(list, in, warnings);
    if (list.size() > 5) __builtin_trap();
    proLogicalName(in);
    proMessageNumber(in);
    std::string iso;
    bool tooLong = false;
    if (proClientDateToIso(in, size % 2 == 0, iso, &tooLong) && iso.size() != 10) __builtin_trap();
    std::string out;
    for (int fn : {fnAscii, fnLength, fnExp, fnLog10, fnUser, fnDatabase})
        proEscapeFunction(fn, in, std::string(in.substr(0, 8)), "db", out);
    proEscapeDate(in, out);
    proDeclaredType(in);
    return 0;
}
