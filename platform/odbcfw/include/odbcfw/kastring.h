// Text helpers of the framework: owned strings, views, an edit buffer for SQL rewriting, an SQL scanner, and
// the bounded C-string routines the drivers use.
//
// Every routine that writes into a caller's buffer takes that buffer's size and always terminates it; text
// that does not fit is cut, and the routine says so in its result. strCatQuoted doubles an embedded quote
// character, so a value placed between quotes can never end the literal early.
#pragma once

#include <odbcfw/kabase.h>

#include <cstddef>
#include <string>
#include <string_view>

// An owned text.
class KA_EXPORT KaString {
public:
    KaString() = default;
    KaString(const char* s) : s_(s ? s : "") {}
    KaString(std::string_view s) : s_(s) {}
    KaString(const char* s, std::size_t n) : s_(s ? std::string(s, n) : std::string()) {}
    const char* text() const { return s_.c_str(); }
    std::size_t length() const { return s_.size(); }
    bool isEmpty() const { return s_.empty(); }
    void set(std::string_view s) { s_.assign(s); }
    void append(std::string_view s) { s_.append(s); }
    void append(char c) { s_.push_back(c); }
    void clear() { s_.clear(); }
    // Case-insensitive comparison of ASCII letters.
    bool equalsCi(std::string_view other) const;
    std::string& str() { return s_; }
    const std::string& str() const { return s_; }
    std::string_view view() const { return s_; }
    bool operator<(const KaString& o) const { return s_ < o.s_; }
    bool operator==(const KaString& o) const { return s_ == o.s_; }

private:
    std::string s_;
};

// A view of part of a text (start and length); the text it views must outlive it.
struct KaSubString {
    const char* start = nullptr;
    std::size_t length = 0;
    std::string_view view() const { return {start ? start : "", start ? length : 0}; }
};

// An editable copy of a text in which ranges are replaced, as the escape and SQL rewriters do.
class KA_EXPORT KaReplaceString {
public:
    KaReplaceString() = default;
    explicit KaReplaceString(std::string_view s) : s_(s) {}
    void replace(std::size_t pos, std::size_t len, std::string_view with);
    void insert(std::size_t pos, std::string_view with) { replace(pos, 0, with); }
    void addBytes(std::string_view bytes) { s_.append(bytes); }
    void addBytes(const char* bytes, std::size_t n) { s_.append(bytes, n); }
    const std::string& str() const { return s_; }
    std::string& str() { return s_; }
    std::size_t length() const { return s_.size(); }

private:
    std::string s_;
};

enum class KaTokenType {
    End,          // no more input
    Word,         // identifier or keyword (letters, digits, _ $ # and any extra identifier characters)
    Number,       // digits with an optional fraction and exponent
    String,       // '...' with '' inside
    QuotedName,   // "..." with "" inside
    Punct,        // one punctuation character
    Space,        // blanks, tabs, new lines
    Parameter,    // ?
    EscapeOpen,   // {
    EscapeClose,  // }
};

struct KA_EXPORT KaToken {
    KaTokenType type = KaTokenType::End;
    std::size_t pos = 0;  // offset in the scanned text
    std::size_t len = 0;
    std::string_view text;
    bool unterminated = false;  // a quoted token that reached the end of the text
    // Case-insensitive comparison with a keyword.
    bool is(std::string_view keyword) const;
};

// Scans SQL text into tokens. Quoted tokens keep their quotes; an unterminated quote runs to the end of the text
// and is flagged. Bytes at or above 0x80 are taken as identifier characters, so multi-byte text stays whole.
class KA_EXPORT KaScanner {
public:
    explicit KaScanner(std::string_view text, std::string_view extraIdentChars = "");
    // The next token; spaces are returned only when keepSpaces is set.
    KaToken next(bool keepSpaces = false);
    KaToken peek(bool keepSpaces = false);
    std::size_t position() const { return pos_; }
    void setPosition(std::size_t pos) { pos_ = pos < text_.size() ? pos : text_.size(); }
    std::string_view text() const { return text_; }
    // The text from the current position up to (not including) the first unquoted, unnested `delim`
    // outside parentheses; the position moves past it.
    std::string_view getDelimitedToken(char delim);

private:
    bool isIdent(unsigned char c) const;
    std::string_view text_;
    std::string extra_;
    std::size_t pos_ = 0;
};

// Bounded C-string routines. Each returns the length written (excluding the terminator); *truncated is set
// when the source did not fit.
KA_EXPORT std::size_t BUTSTCPY(char* dst, std::size_t dstSize, const char* src, bool* truncated = nullptr);
KA_EXPORT std::size_t BUTSTCAT(char* dst, std::size_t dstSize, const char* src, bool* truncated = nullptr);
KA_EXPORT std::size_t BUTSTLEN(const char* s);
inline std::size_t strCopy(char* dst, std::size_t dstSize, const char* src) { return BUTSTCPY(dst, dstSize, src); }
KA_EXPORT int BUTSTCMP(const char* a, const char* b);
KA_EXPORT int BUTMMCMP(const void* a, const void* b, std::size_t n);
// Case-insensitive comparisons (ASCII letters).
KA_EXPORT int strCompare(std::string_view a, std::string_view b);
KA_EXPORT int strCompareCi(std::string_view a, std::string_view b);
// Position of `what` in `text` (case-insensitive when ci), or npos.
KA_EXPORT std::size_t strFind(std::string_view text, std::string_view what, bool ci = false);
// The text without a surrounding pair of `quote` characters, doubled quotes inside made single.
KA_EXPORT std::string strCopyUnquoted(std::string_view text, char quote = '\'');
// Appends `value` between `quote` characters, doubling each quote inside it.
KA_EXPORT void strCatQuoted(std::string& out, std::string_view value, char quote = '\'');
// The value between quotes with inner quotes doubled.
KA_EXPORT std::string strCopyQuoted(std::string_view value, char quote = '\'');
// The text without trailing blanks.
KA_EXPORT std::string_view strRightTrim(std::string_view text);
// LIKE matching with % and _ (and `escape` before a literal % or _).
KA_EXPORT bool strLikeMatch(std::string_view text, std::string_view pattern, char escape = '\\', bool ci = true);

// Whether `token` occurs in SQL text as a whole word outside quotes (case-insensitive); a token of several
// words separated by blanks ("CONNECT BY") matches those words in sequence, whatever blanks stand between them.
KA_EXPORT bool isTokenWithinCi(std::string_view text, std::string_view token);

// Hex text: two upper-case digits per byte.
KA_EXPORT std::string hexify(const void* data, std::size_t n);
// Hex text back to bytes; false when `hex` holds a non-hex character. An odd count decodes the first digit alone.
KA_EXPORT bool dehexify(std::string_view hex, std::string& out);
KA_EXPORT bool dehexifyHuge(std::string_view hex, std::string& out);
KA_EXPORT bool isHexString(std::string_view text);

// The file name part of a path ("/" or "\" separated).
KA_EXPORT std::string_view bosParseName(std::string_view path);
