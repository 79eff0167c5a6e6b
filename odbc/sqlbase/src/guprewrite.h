// The SQLBase driver's text work that needs no server: statement rewrites before a compile (parenthesised union
// operands, ALTER TABLE ... ADD (...), string literals moved out to bind variables, parameter markers), the
// server version, the quoting of catalog values, catalog type names, privilege flags and the table that turns a
// client return code into a framework error index. Pure functions, so that unit tests and the fuzz target
// reach every rule without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A token of a statement: its kind, its text and where it starts.
struct GupToken {
    enum Kind { word, number, string, quoted, punct, parameter } kind;
    std::string text;
    std::size_t pos;
};
// Splits a statement into tokens (blanks and comments dropped); an unclosed quote runs to the end of the text.
std::vector<GupToken> gupTokens(std::string_view text);

// (SELECT ...) UNION (SELECT ...): the parentheses around each operand are dropped, from the start of the text
// for as long as the pattern holds.
void gupStripUnionParens(std::string& text);
// ALTER TABLE name ADD (c1 t1, c2 t2): one ADD per column (the parentheses become blanks).
void gupSplitAlterAdd(std::string& text);
// The literal starting at `position` (an apostrophe) moved out of the text: its value (a doubled apostrophe is
// one) goes to `value` and the literal becomes ":S" + the number in three digits. False when no literal starts
// there. `dbcsLead` says whether a byte is the first of a double-byte character (the default: none is).
bool gupExtractLiteral(std::string& text, std::size_t position, int number, std::string& value,
                       bool (*dbcsLead)(unsigned char) = nullptr);
// The name of moved literal n (from 1): "S001".
std::string gupLiteralName(int n);
// The parameter marker n (from 1) in the server's form: ":1".
std::string gupFormatParameter(int n);

// The server version "major.minor.patch": a part that is not a number is 0, missing parts are 0.
void gupParseVersion(std::string_view text, std::uint16_t& major, std::uint16_t& minor, std::uint16_t& patch);
std::uint32_t gupVersionNumber(std::uint16_t major, std::uint16_t minor, std::uint16_t patch);

// A catalog value between apostrophes (apostrophes doubled). On the gateway brand (2) a value that is not a
// pattern, or a pattern without a wildcard, is padded with blanks to 8 characters ("\" and the character after it
// count as one), and a pattern is followed by ESCAPE '\'.
std::string gupQuoteCatalogValue(std::string_view value, bool isPattern, bool gatewayBrand);

// The SQL type and type name of a catalog COLTYPE (blanks at the end ignored, case ignored); false for a type
// the driver cannot represent.
bool gupCatalogType(std::string_view colType, long length, short& sqlType, std::string& typeName);

// The privileges a catalog row grants: column privileges ("Y"/"N" flags for INSERT, SELECT and UPDATE) or
// table privileges (DELETE, INSERT, SELECT, UPDATE, and UPDATE again when the fifth character is "*").
std::vector<std::string> gupColumnPrivileges(std::string_view flags);
std::vector<std::string> gupTablePrivileges(std::string_view flags);

// How a client return code is posted: the framework index, and whether it is a warning.
struct GupErrorMapping {
    int index;
    bool warning;
};
GupErrorMapping gupErrorIndex(int code);

// The gateway's form of a date, time or timestamp literal (yyyy-mm-dd, hh.mm.ss, yyyy-mm-dd-hh.mm.ss.ffffff);
// SQLBase's form (yyyy-mm-dd, hh:mm:ss, "date time[.fraction]").
std::string gupGatewayDateTime(int escapeType, std::string_view literal);
std::string gupSqlbaseDateTime(int escapeType, std::string_view literal);
