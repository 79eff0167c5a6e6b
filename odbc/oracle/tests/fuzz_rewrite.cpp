// Fuzz target: the statement rewriting, the keyset queries, the marker's column, the call of a block and the
// NUMBER codec take any text without reading outside it, and a number they encode decodes again.
#include "rewrite.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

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
    Or8Call call;
    if (or8ParseCall(text, call)) {
        // A call's parts lie inside its text; its rewrite for result sets keeps the text around the call.
        if (call.name.size() > size || (call.close != std::string::npos && call.close >= size)) std::abort();
        for (std::vector<bool> cursors : {std::vector<bool>{true}, std::vector<bool>(call.args.size() + 1, false)}) {
            if (!cursors.back()) cursors.back() = true;
            std::string out = or8ResultSetCall(text, call, cursors);
            if (!out.empty() && out.find(":C1") == std::string::npos) std::abort();
        }
    }
    std::string bytes, back;
    if (or8EncodeNumber(text, bytes) == 0 && !or8DecodeNumber(bytes, back)) std::abort();
    or8DecodeNumber(text, back);
    return 0;
}
