// Fuzz target for the framework's parsers of outside text: connection strings, SQL scanning and escape
// clauses, and text-to-value conversions. Properties checked: nothing crashes or reads out of bounds, a parsed
// connection string survives a round trip, and escape expansion of text with no '{' is the identity.
#include <odbcfw/odbcfw.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class FuzzConnection : public BaseConnection {
public:
    using BaseConnection::BaseConnection;
    KaStatus allocStatement(BaseStatement**) override { return KA_FAIL; }
    void getDllName(char* out, std::size_t size) override { BUTSTCPY(out, size, "fuzz"); }
    KaStatus connectInit(KaValueParser&) override { return KA_OK; }
    KaStatus connectLogon() override { return KA_OK; }
    KaStatus setToAllocatedState() override { return KA_OK; }
    KaStatus connectLogonDialogStart(SQLHWND, SQLUSMALLINT, KaValueParser&) override { return KA_FAIL; }
    void getDriverResourceStr(unsigned, char* out, std::size_t size) override { BUTSTCPY(out, size, ""); }
    KaStatus expandNativeEscape(KaReplaceString& out, std::size_t& pos, EscapeType type, EscapeFunctionType fn) override {
        // Copy every argument with each option bit once, to walk copyEscapeArgument's paths.
        for (std::size_t i = 1; i <= escapeArguments().size() && i <= 8; ++i)
            if (copyEscapeArgument(out, pos, static_cast<int>(i), static_cast<unsigned>(1u << (i % 7))) != KA_OK) return KA_FAIL;
        return BaseConnection::expandNativeEscape(out, pos, type, fn);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    BaseErrorList errors;
    KaErrorScope scope(&errors);

    KaValueParser p;
    if (p.parse(text)) {
        KaValueParser q;
        if (!q.parse(p.toString()) || q.toString() != p.toString()) std::abort();
    }

    KaScanner sc(text);
    std::size_t guard = 0;
    for (KaToken t = sc.next(true); t.type != KaTokenType::End; t = sc.next(true))
        if (t.len == 0 || ++guard > size + 1) std::abort();  // every token consumes input

    BaseEnv env(1);
    auto* conn = new FuzzConnection(&env);
    std::string sql = text;
    if (conn->expandEscapes(sql) == KA_OK && text.find('{') == std::string::npos && sql != text) std::abort();
    delete conn;

    BaseSqlString s(text);
    s.getVerb();
    int n = 0;
    std::string out;
    s.paramSubstFmtCnt(out, [](int i) { return ":" + std::to_string(i); }, n);
    if (n != s.countParams()) std::abort();

    for (InternalType t : {itChar, itLong, itBigInt, itDouble, itNumericText, itDate, itTime, itTimestamp, itBit}) {
        std::string v;
        if (kaConvertCToInternal(SQL_C_CHAR, text.data(), static_cast<SQLLEN>(text.size()), t, v, 4) != KA_OK) continue;
        char buf[64];
        SQLLEN ind = 0, offset = 0;
        BaseOutString o;
        o.buffer = buf;
        o.bufferLength = sizeof buf;
        o.lengthPtr = o.indicatorPtr = &ind;
        o.pieceOffset = &offset;
        kaConvertInternalToC(SQL_C_CHAR, o, v.data(), static_cast<SQLLEN>(v.size()), t);
        SQL_NUMERIC_STRUCT num{};
        BaseOutString on;
        on.buffer = &num;
        on.precision = 38;
        on.scale = 3;
        kaConvertInternalToC(SQL_C_NUMERIC, on, v.data(), static_cast<SQLLEN>(v.size()), t);
    }
    std::string hex;
    dehexify(text, hex);
    strLikeMatch(text.substr(0, 64), text.substr(size / 2, 16));
    return 0;
}
