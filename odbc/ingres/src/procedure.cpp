// Database procedures: CREATE PROCEDURE sent in pieces, DROP PROCEDURE, and EXECUTE PROCEDURE or FUNCTION with
// its parameters named (from the text, the application or the catalog), the procedure's messages posted as
// warnings, the return value and the by-reference parameters given back to the application.
#include "oing.h"

#include <base/packed_decimal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>

namespace {

// Letters, digits and the characters # $ % @ _ count as identifier characters: they start a
// procedure or owner name and make up one word in words().
bool identChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '#' || c == '$' || c == '%' || c == '@' || c == '_';
}

// The words of a text outside quotes: identifiers and single punctuation characters.
std::vector<std::string> words(std::string_view t, std::size_t limit = 8) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // Scanning stops once `limit` words are collected, so a caller reads only as far into the text
    // as it needs. For example, "EXECUTE PROCEDURE o.p (" gives EXECUTE, PROCEDURE, o, ".", p,
    // "(".
    while (i < t.size() && out.size() < limit) {
        if (std::isspace(static_cast<unsigned char>(t[i]))) {
            ++i;
        } else if (identChar(t[i])) {
            std::size_t j = i;
            while (j < t.size() && identChar(t[j])) ++j;
            out.emplace_back(t.substr(i, j - i));
            i = j;
        } else {
            // Any other character, a quote or comma among them, becomes a word of its own one
            // character long.
            out.emplace_back(1, t[i++]);
        }
    }
    return out;
}

// A case-insensitive comparison through strcasecmp, so "create" and "Procedure" match their
// keywords.
bool ieq(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

// The create and drop bits are checked first. Any other procedure statement is handled as EXECUTE
// PROCEDURE or EXECUTE FUNCTION.
KaStatus OingStatement::procedureStatement() {
    if (kindFlags & oingKindCreateProc) return createProcedure();
    if (kindFlags & oingKindDropProc) return dropProcedure();
    return executeProcedure();
}

KaStatus OingStatement::createProcedure() {
    // Only four words are needed. After "CREATE PROCEDURE" the name is word 2, and when the text
    // does not start with CREATE it is word 1. For example, "CREATE PROCEDURE addrow AS ..." gives
    // addrow.
    std::vector<std::string> w = words(text_, 4);
    std::size_t at = !w.empty() && ieq(w[0], "CREATE") ? 2 : 1;
    if (w.size() <= at || !identChar(w[at][0])) {
        addOdbcError(kaErrSyntax);
        return KA_FAIL;
    }
    // Mode 0 opens the create request under the name. The whole text then follows in pieces of at
    // most 239 characters that split no word, and the sync ends the request before sqlcode is
    // read.
    ingrt_proc(0, w[at].c_str());
    for (const std::string& piece : oingProcedurePieces(text_)) ingrt_write_text(piece.c_str());
    ingrt_sync();
    if (oingSqlca().sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus OingStatement::dropProcedure() {
    // Exactly three words are accepted. "DROP PROCEDURE p" names p, while "DROP PROCEDURE o.p"
    // yields five words and fails as a syntax error.
    std::vector<std::string> w = words(text_);
    if (w.size() != 3 || !identChar(w[2][0])) {
        addOdbcError(kaErrSyntax);
        return KA_FAIL;
    }
    // Mode 1 is the drop request, and the whole statement goes in a single write.
    ingrt_proc(1, w[2].c_str());
    ingrt_write_text(text_.c_str());
    ingrt_sync();
    if (oingSqlca().sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    return KA_OK;
}

KaStatus OingStatement::executeProcedure() {
    OingConnection& c = conn();
    bool function = (kindFlags & oingKindExecFunc) != 0;
    std::string_view t = text_;
    // EXECUTE PROCEDURE [owner.]name (list) or EXECUTE FUNCTION ? = [PROCEDURE] [owner.]name (list)
    std::size_t open = t.find('('), close = t.rfind(')');
    // The head is the text before the first "(", or all of it when there is none. It is capped at
    // twelve words, which covers the longest accepted form.
    std::vector<std::string> head = words(t.substr(0, open == std::string_view::npos ? t.size() : open), 12);
    // Index 2 skips the words EXECUTE and PROCEDURE or FUNCTION.
    std::size_t i = 2;
    if (function) {
        // The function form needs "? =" as words 2 and 3, and PROCEDURE after them is optional.
        if (head.size() < 4 || head[2] != "?" || head[3] != "=") {
            addOdbcError(kaErrSyntax);
            return KA_FAIL;
        }
        i = 4;
        if (i < head.size() && ieq(head[i], "PROCEDURE")) ++i;
    }
    std::string owner, name;
    // A qualified name is three words. For "EXECUTE PROCEDURE sales . addrow" the owner is sales,
    // the name is addrow and i becomes 5.
    if (i + 2 < head.size() && head[i + 1] == ".") owner = head[i], name = head[i + 2], i += 3;
    else if (i < head.size()) name = head[i++];
    // The name must be the head's last word. When a "(" is present, a ")" must come after it.
    if (name.empty() || !identChar(name[0]) || i != head.size() ||
        (open != std::string_view::npos && (close == std::string_view::npos || close < open))) {
        addOdbcError(kaErrSyntax);
        return KA_FAIL;
    }
    // The owner defaults to the connection's user. identifierCase 1 uppercases both owner and
    // name, 2 lowercases them, and any other value leaves them as they are, so they match the
    // catalog in the lookup below.
    if (owner.empty()) owner = c.userName;
    for (std::string* s : {&owner, &name})
        for (char& ch : *s)
            ch = static_cast<char>(c.identifierCase == 1 ? std::toupper(static_cast<unsigned char>(ch))
                                   : c.identifierCase == 2 ? std::tolower(static_cast<unsigned char>(ch)) : ch);
    // the parameter list: each "?" the next bound parameter, "name = ?" naming it
    struct Arg {
        int number;
        std::string name;
    };
    std::vector<Arg> args;
    // For a function, parameter 1 receives the return value, so the list's markers are numbered
    // from 2.
    int next = function ? 2 : 1;
    if (open != std::string_view::npos) {
        std::string_view list = t.substr(open + 1, close - open - 1);
        std::size_t start = 0;
        // Items are cut at commas. "a = ?" names its marker a, and a lone "?" leaves the name
        // empty. An empty item, as in "()", is skipped. For example, a function with "(a = ?, ?)"
        // gives {2, a} and {3, ""}.
        while (start <= list.size()) {
            std::size_t comma = list.find(',', start);
            std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
            std::vector<std::string> iw = words(item);
            if (!iw.empty() && iw.back() == "?") {
                std::string given = iw.size() == 3 && iw[1] == "=" ? iw[0] : std::string();
                args.push_back({next++, given});
            } else if (!iw.empty()) {
                addOdbcError(kaErrSyntax);  // values are passed as parameter markers
                return KA_FAIL;
            }
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
    }
    // Mode 2 opens the execute request, and every parameter must be added to it before
    // ingrt_proc_next is called.
    ingrt_proc(2, name.c_str());
    if (oingSqlca().sqlcode < 0) {
        mapIngresError();
        return KA_FAIL;
    }
    std::vector<std::pair<int, std::string>> outputs;
    for (Arg& a : args) {
        auto* rec = dynamic_cast<OingIPDRecord*>(getParam(a.number));
        // A parameter with no record, or one marked notSent, is left out of the request and is not
        // read back either.
        if (!rec || rec->info.notSent) continue;
        // The name comes from the text first, then from the application's descriptor record, and
        // last from the catalog.
        if (a.name.empty()) a.name = rec->name;
        if (a.name.empty()) {
            std::vector<OingRow> rows;
            // The catalog's sequence counts only the procedure's own parameters. Function marker
            // 3, for example, is looked up as sequence 2.
            if (oingRunQuery(c, "select param_name from iiproc_params where procedure_owner=" + oingQuote(owner) +
                                    "and procedure_name=" + oingQuote(name) + "and param_sequence=" +
                                    std::to_string(a.number - (function ? 1 : 0)), rows) != KA_OK)
                return KA_FAIL;
            // A missing row or a null name fails with message 1210, which carries the procedure
            // name and the sequence.
            if (rows.empty() || rows[0].empty() || !rows[0][0]) {
                addOdbcError(kaErrGeneral, 1210) << name << static_cast<long long>(a.number - (function ? 1 : 0));
                return KA_FAIL;
            }
            a.name = *rows[0][0];
            while (!a.name.empty() && a.name.back() == ' ') a.name.pop_back();
            // Each earlier parameter in the list that was sent is added again by its name, in the
            // same order, before the current one is added below.
            ingrt_proc(2, name.c_str());  // the lookup used the session: the request starts again
            for (const Arg& done : args) {
                if (&done == &a) break;
                auto* r = dynamic_cast<OingIPDRecord*>(getParam(done.number));
                if (r && !r->info.notSent && done.number - 1 < parameterArea_.used())
                    ingrt_proc_param(done.name.c_str(), 0, &parameterArea_.var(done.number - 1));
            }
        }
        // Output and input/output parameters are passed by reference and kept in outputs, so their
        // values can be read back once the procedure has run.
        bool byRef = rec->parameterType == SQL_PARAM_OUTPUT || rec->parameterType == SQL_PARAM_INPUT_OUTPUT;
        // Only parameters that have an entry in parameterArea_ are sent.
        if (a.number - 1 < parameterArea_.used()) ingrt_proc_param(a.name.c_str(), byRef, &parameterArea_.var(a.number - 1));
        if (byRef) outputs.emplace_back(a.number, a.name);
    }
    IISQLCA& ca = oingSqlca();
    // ingrt_proc_next is called until it returns false, and each message the procedure raises
    // along the way is posted as a warning.
    while (ingrt_proc_next()) {
        if (ca.sqlcode == INGRT_MESSAGE) postIngresMessage();
    }
    // After a failure, ingrt_flush is called once the error is mapped, before returning.
    if (ca.sqlcode < 0) {
        mapIngresError();
        ingrt_flush();
        return KA_FAIL;
    }
    if (function) {
        // The return value is read as the 4-byte integer result "iiret" into a local variable and
        // then handed to parameter 1 like any other output.
        IISQLVAR ret{};
        std::int32_t value = 0;
        int16_t ind = 0;
        ret.sqltype = -INGRT_INT, ret.sqllen = 4, ret.sqldata = reinterpret_cast<char*>(&value), ret.sqlind = &ind;
        ingrt_proc_result("iiret", &ret);
        if (convertOutputParam(1, ret) != KA_OK) return KA_FAIL;
    }
    for (const auto& [number, pname] : outputs) {
        if (number - 1 >= parameterArea_.used()) continue;
        IISQLVAR& entry = parameterArea_.var(number - 1);
        // Entries of handler type are not read back.
        if (std::abs(entry.sqltype) == INGRT_HANDLER) continue;
        ingrt_proc_result(pname.c_str(), &entry);
        if (convertOutputParam(number, entry) != KA_OK) return KA_FAIL;
    }
    return KA_OK;
}

// Converts one server value into the buffer the application bound for parameter `number`. With no
// record or no buffer there is nothing to fill, and the result is KA_OK.
KaStatus OingStatement::convertOutputParam(int number, const IISQLVAR& entry) {
    auto* rec = dynamic_cast<OingIPDRecord*>(getParam(number));
    if (!rec || !rec->paramBuf) return KA_OK;
    BaseOutString out;
    out.buffer = rec->paramBuf;
    out.bufferLength = rec->paramMaxLen;
    out.lengthPtr = rec->paramLen;
    out.indicatorPtr = rec->paramIndicator;
    out.scale = rec->scale;
    // A negative indicator makes the application's value null, whatever the data holds.
    if (entry.sqlind && *entry.sqlind < 0) return out.setNull();
    // SQL_C_DEFAULT is resolved from the parameter's concise SQL type.
    SQLSMALLINT cType = rec->cType == SQL_C_DEFAULT ? kaDefaultCType(rec->conciseType) : rec->cType;
    const char* d = entry.sqldata;
    int len = entry.sqllen;
    auto convert = [&](const void* data, SQLLEN n, InternalType it) { return kaConvertInternalToC(cType, out, data, n, it); };
    switch (std::abs(entry.sqltype)) {
    // MONEY is converted as an 8-byte double.
    case INGRT_MONEY: return convert(d, 8, itDouble);
    // sqllen packs the precision in its high byte and the scale in its low byte. For example,
    // 0x0A02 means precision 10 and scale 2, and bytesFor(10) bytes are unpacked to text. A failed
    // unpack gives error 1213.
    case INGRT_DECIMAL: {
        auto text = zv::base::packed::unpack(
            std::span<const char>(d, static_cast<std::size_t>(zv::base::packed::bytesFor((len >> 8) & 0xFF))),
            len & 0xFF);
        if (!text) {
            addOdbcError(kaErrGeneral, 1213);
            return KA_FAIL;
        }
        return convert(text->data(), static_cast<SQLLEN>(text->size()), itNumericText);
    }
    case INGRT_CHAR: {
        // A CHAR value bound as a date or timestamp parameter is read as the server's date text.
        // Other CHAR values end at the first NUL within sqllen.
        if (rec->conciseType == SQL_TYPE_TIMESTAMP || rec->conciseType == SQL_TYPE_DATE) {
            SQL_TIMESTAMP_STRUCT ts{};
            if (convertTimestamp(std::string_view(d, static_cast<std::size_t>(len)), ts) != KA_OK) return KA_FAIL;
            return convert(&ts, sizeof ts, itTimestamp);
        }
        return convert(d, static_cast<SQLLEN>(strnlen(d, static_cast<std::size_t>(len))), itChar);
    }
    case INGRT_VARCHAR:
    // The first two bytes hold the length, clamped to 0..sqllen-2. With sqllen 12 and a stored
    // length of 15, for example, 10 bytes are converted.
    case INGRT_VBYTE: {
        int16_t n = 0;
        std::memcpy(&n, d, 2);
        return convert(d + 2, std::clamp<int>(n, 0, std::max(len - 2, 0)), std::abs(entry.sqltype) == INGRT_VARCHAR ? itChar : itBinary);
    }
    case INGRT_BYTE: return convert(d, len, itBinary);
    // The integer is widened to 64 bits by its width: 1, 2 or 4 bytes, and anything else is read
    // as 8.
    case INGRT_INT: {
        std::int64_t v = 0;
        if (len == 1) v = static_cast<int8_t>(*d);
        else if (len == 2) { int16_t x; std::memcpy(&x, d, 2); v = x; }
        else if (len == 4) { int32_t x; std::memcpy(&x, d, 4); v = x; }
        else std::memcpy(&v, d, 8);
        return convert(&v, sizeof v, itBigInt);
    }
    // A 4-byte float converts as float, and any other width as double.
    case INGRT_FLOAT: return convert(d, len == 4 ? 4 : 8, len == 4 ? itFloat : itDouble);
    }
    // Any type not listed above is handed over as sqllen bytes of binary data.
    return convert(d, len, itBinary);
}
