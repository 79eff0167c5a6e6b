// Fuzz target: the escape translation and the statement scanners of the SQL Server driver. Input: fields
// separated by "|": a function name and its arguments (through the scalar-function escape), and the whole input
// as literals, a statement (verb, positioned-statement cursor, nullability, procedure call) and catalog values.
#include "ss.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string in(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= in.size(); ++i)
        if (i == in.size() || in[i] == '|') {
            fields.push_back(in.substr(start, i - start));
            start = i + 1;
        }
    std::string name = fields[0];
    std::vector<std::string> args(fields.begin() + 1, fields.end());
    ssScalarFunction(kaEscapeFunctionOf(name), name, args, 650);
    ssGatewayFunction(kaEscapeFunctionOf(name), name, args);
    for (EscapeType type : {escDate, escTime, escTimestamp}) ssGatewayLiteral(type, in, ssIsInsertValues(in));
    sybTimeLiteral(in);
    sybDateLiteral(in);
    sybTimestampLiteral(in);
    ssVerb(in);
    ssCurrentOfCursor(in);
    std::vector<unsigned> warnings;
    sybAddColumnNullability(in, warnings);
    sybCheckExecProcedureCall(in);
    std::string text = "exec sp_tables ";
    ssAppendCatalogArg(text, "table_name", in);
    ssAppendCatalogArg(text, "table_type", sybTableTypeList(in));
    ssFinishCatalogText(text);
    sybCutGroupNumber(in);
    ssDbmsVer(650, in);
    ssServerVersion(in);
    ssClientVersion(in);
    SQL_TIMESTAMP_STRUCT ts;
    ssParseServerDate(in, ts);
    return 0;
}
