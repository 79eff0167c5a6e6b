// Fuzz target: the statement rewriting, the keyset queries, the marker's column and the NUMBER codec take any
// text without reading outside it, and a number they encode decodes again.
#include "rewrite.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (int verb : {1, 3, 6, 8, 9, 10}) {
        Or8Rewritten r = or8RewriteSql(text, verb, 2, false, verb == 9);
        for (const Or8Literal& lit : r.literals)
            if (lit.data.size() > size) std::abort();
        or8TargetColumn(r.text, ":V1", {"A", "B"});
    }
    for (int kind = 0; kind < 3; ++kind) or8ObjectAfterKeyword(text, kind);
    if (or8KeysetCheck(text)) {
        or8KeyQuery(text, false);
        or8RowReselect(text);
    }
    std::string bytes, back;
    if (or8EncodeNumber(text, bytes) == 0 && !or8DecodeNumber(bytes, back)) std::abort();
    or8DecodeNumber(text, back);
    return 0;
}
