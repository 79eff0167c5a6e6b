// Oracle error numbers to framework error indexes, and the posting of a client error.
#include "or8.h"

#include <cstring>

namespace {

struct CodeRow {
    int code;
    Or8ErrorMapping mapping;
};

constexpr Or8ErrorMapping kNothing{Or8ErrorMapping::none, 0};
constexpr Or8ErrorMapping err(int index) { return {Or8ErrorMapping::error, index}; }

// One row per Oracle number the driver knows; every other number is a general error (index 60).
constexpr CodeRow kCodes[] = {
    {0, kNothing},         // no error
    {1403, kNothing},      // no data found: the normal end of a fetch
    {1405, kNothing},      // fetched column value is NULL
    {1406, kNothing},      // fetched column value was truncated
    {1454, kNothing},      {1456, kNothing}, {1457, kNothing},
    {3004, kNothing},
    {3123, kNothing},      // operation would block: the call is repeated
    {4068, kNothing},      // existing state of packages discarded: re-run
    {24334, kNothing},     // no descriptor for this position: the end of a describe
    {1, err(kaErrIntegrity)},    {1400, err(kaErrIntegrity)},   {2291, err(kaErrIntegrity)},
    {900, err(kaErrSyntax)},     {903, err(kaErrSyntax)},       {24333, err(kaErrSyntax)},
    {904, err(kaErrNoSuchColumn)},
    {913, err(kaErrInsertValueList)}, {947, err(kaErrInsertValueList)},
    {942, err(kaErrNoSuchTable)},
    {955, err(kaErrTableExists)},
    {1004, err(kaErrAuthorization)}, {1005, err(kaErrAuthorization)}, {1017, err(kaErrAuthorization)},
    {1013, err(kaErrCancelled)},
    {3156, err(kaErrTimeout)},   // the call ran past the statement's query time-out
    {1408, err(kaErrIndexExists)},
    {1418, err(kaErrNoSuchIndex)},
    {1430, err(kaErrColumnExists)},
    {1401, err(kaErrRightTruncation)},  // a value longer than its column, refused (22001)
    {1476, err(kaErrDivisionByZero)},
    {1722, err(kaErrInvalidCast)},
    {1730, err(kaErrDerivedTable)},
    {1927, {Or8ErrorMapping::warning, kaErrPrivilegeNotRevoked}},
    {3114, err(kaErrLinkFailure)},
};

}  // namespace

Or8ErrorMapping or8MapOracleCode(int code) {
    for (const CodeRow& r : kCodes)
        if (r.code == code) return r.mapping;
    return err(kaErrGeneral);
}

void mapOracleError(int code, const std::string& text) {
    // The server's number is kept whole as the native code (it can exceed 16 bits, as 24334 and 12154 do).
    Or8ErrorMapping m = or8MapOracleCode(code);
    if (m.kind == Or8ErrorMapping::error) addNativeError(m.index, code, text);
    else if (m.kind == Or8ErrorMapping::warning) addNativeWarning(m.index, code, text);
}

int Or8Connection::postOracleError() {
    char text[256] = "";
    sb4 code = 0;
    if (!err_ || OCIErrorGet(err_, 1, nullptr, &code, reinterpret_cast<OraText*>(text), sizeof text,
                             OCI_HTYPE_ERROR) != OCI_SUCCESS) {
        // The client gave no error: still post one, so the application never sees a silent failure.
        addOdbcError(kaErrGeneral) << "the Oracle client failed without an error";
        return 0;
    }
    toDriver(1, text, static_cast<SQLLEN>(std::strlen(text)));
    if (code == 0) {
        addOdbcError(kaErrGeneral) << text;
        return 0;
    }
    mapOracleError(code, text);
    return code;
}
