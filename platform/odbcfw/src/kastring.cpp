// Strings, the SQL scanner and the bounded C-string routines.
#include <odbcfw/kastring.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace {
// Casts through unsigned char so bytes above 127 are not passed to tolower as negative values.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }
}  // namespace

bool KaString::equalsCi(std::string_view other) const { return strCompareCi(s_, other) == 0; }

// pos and len are clamped to the string, so out-of-range values append at the end or replace only
// the tail instead of throwing.
void KaReplaceString::replace(std::size_t pos, std::size_t len, std::string_view with) {
    if (pos > s_.size()) pos = s_.size();
    if (len > s_.size() - pos) len = s_.size() - pos;
    s_.replace(pos, len, with);
}

bool KaToken::is(std::string_view keyword) const { return strCompareCi(text, keyword) == 0; }

KaScanner::KaScanner(std::string_view text, std::string_view extraIdentChars) : text_(text), extra_(extraIdentChars) {}

// Bytes 0x80 and above count as identifier characters, so multibyte names stay one word; a NUL is
// never matched against extra_.
bool KaScanner::isIdent(unsigned char c) const {
    return std::isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80 ||
           (c != 0 && extra_.find(static_cast<char>(c)) != std::string::npos);
}

// Restores pos_ after scanning, so the next call to next returns the same token.
KaToken KaScanner::peek(bool keepSpaces) {
    std::size_t save = pos_;
    KaToken t = next(keepSpaces);
    pos_ = save;
    return t;
}

// Loops only to skip runs of space when keepSpaces is false; every other token is returned at
// once, with pos and len pointing into the original text.
KaToken KaScanner::next(bool keepSpaces) {
    for (;;) {
        KaToken t;
        t.pos = pos_;
        if (pos_ >= text_.size()) {
            t.type = KaTokenType::End;
            return t;
        }
        auto c = static_cast<unsigned char>(text_[pos_]);
        std::size_t end = pos_ + 1;
        if (std::isspace(c)) {
            while (end < text_.size() && std::isspace(static_cast<unsigned char>(text_[end]))) ++end;
            t.type = KaTokenType::Space;
        } else if (c == '\'' || c == '"') {
            t.type = c == '\'' ? KaTokenType::String : KaTokenType::QuotedName;
            bool closed = false;
            while (end < text_.size()) {
                if (static_cast<unsigned char>(text_[end]) == c) {
                    if (end + 1 < text_.size() && static_cast<unsigned char>(text_[end + 1]) == c) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    closed = true;
                    break;
                }
                ++end;
            }
            t.unterminated = !closed;
        } else if (std::isdigit(c) || (c == '.' && end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end])))) {
            while (end < text_.size() && (std::isdigit(static_cast<unsigned char>(text_[end])) || text_[end] == '.')) ++end;
            // An exponent is taken only when a digit follows e and its optional sign; otherwise
            // "12e" scans as the number 12 followed by the word e.
            if (end < text_.size() && (text_[end] == 'e' || text_[end] == 'E')) {
                std::size_t e = end + 1;
                if (e < text_.size() && (text_[e] == '+' || text_[e] == '-')) ++e;
                if (e < text_.size() && std::isdigit(static_cast<unsigned char>(text_[e]))) {
                    end = e;
                    while (end < text_.size() && std::isdigit(static_cast<unsigned char>(text_[end]))) ++end;
                }
            }
            t.type = KaTokenType::Number;
        } else if (isIdent(c)) {
            while (end < text_.size() && isIdent(static_cast<unsigned char>(text_[end]))) ++end;
            t.type = KaTokenType::Word;
        } else if (c == '?') {
            t.type = KaTokenType::Parameter;
        } else if (c == '{') {
            t.type = KaTokenType::EscapeOpen;
        } else if (c == '}') {
            t.type = KaTokenType::EscapeClose;
        } else {
            // Any other character is a one-character punctuation token.
            t.type = KaTokenType::Punct;
        }
        t.len = end - pos_;
        t.text = text_.substr(pos_, t.len);
        pos_ = end;
        if (t.type == KaTokenType::Space && !keepSpaces) continue;
        return t;
    }
}

// Returns the text from the current position up to the first delim that is not nested in
// parentheses or braces, leaving pos_ just past the delimiter; with no such delim it returns the
// rest. A delim inside quotes is skipped because a quoted run is one token. Example: at "f(a,b),
// c" with ',' it returns "f(a,b)".
std::string_view KaScanner::getDelimitedToken(char delim) {
    std::size_t start = pos_;
    int depth = 0;
    for (;;) {
        KaToken t = next(true);
        if (t.type == KaTokenType::End) return text_.substr(start, pos_ - start);
        if (t.type == KaTokenType::Punct || t.type == KaTokenType::EscapeOpen || t.type == KaTokenType::EscapeClose) {
            char c = t.text[0];
            if (depth == 0 && c == delim) return text_.substr(start, t.pos - start);
            if (c == '(' || c == '{') ++depth;
            else if ((c == ')' || c == '}') && depth > 0) --depth;
        }
    }
}

// Copies at most dstSize-1 characters, always terminates dst when dstSize is above zero, and
// returns the count copied; memmove allows overlap. Example: "abcdef" into size 4 gives "abc",
// returns 3 and sets truncated.
std::size_t BUTSTCPY(char* dst, std::size_t dstSize, const char* src, bool* truncated) {
    if (truncated) *truncated = false;
    if (dst == nullptr || dstSize == 0) {
        if (truncated) *truncated = src != nullptr && *src != '\0';
        return 0;
    }
    std::size_t n = src ? std::strlen(src) : 0;
    std::size_t k = n < dstSize - 1 ? n : dstSize - 1;
    if (k > 0) std::memmove(dst, src, k);
    dst[k] = '\0';
    if (truncated) *truncated = k < n;
    return k;
}

// Appends after the existing text and returns the new total length; the remaining room is passed
// to BUTSTCPY, so the same truncation rule applies.
std::size_t BUTSTCAT(char* dst, std::size_t dstSize, const char* src, bool* truncated) {
    if (dst == nullptr || dstSize == 0) {
        if (truncated) *truncated = true;
        return 0;
    }
    std::size_t have = strnlen(dst, dstSize);
    if (have >= dstSize) {  // not terminated: terminate and refuse
        dst[dstSize - 1] = '\0';
        if (truncated) *truncated = true;
        return dstSize - 1;
    }
    return have + BUTSTCPY(dst + have, dstSize - have, src, truncated);
}

std::size_t BUTSTLEN(const char* s) { return s ? std::strlen(s) : 0; }
// A null string compares as empty.
int BUTSTCMP(const char* a, const char* b) { return std::strcmp(a ? a : "", b ? b : ""); }
int BUTMMCMP(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n); }

// The result is normalised to -1, 0 or 1.
int strCompare(std::string_view a, std::string_view b) { return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1); }

// Compares bytes after lowering them, as unsigned values; when one string is a prefix of the
// other, the shorter sorts first.
int strCompareCi(std::string_view a, std::string_view b) {
    std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        char x = lower(a[i]), y = lower(b[i]);
        if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Returns the first index where what matches, or npos; an empty what matches at 0 in both modes.
std::size_t strFind(std::string_view text, std::string_view what, bool ci) {
    if (!ci) return text.find(what);
    if (what.size() > text.size()) return std::string_view::npos;
    for (std::size_t i = 0; i + what.size() <= text.size(); ++i)
        if (strCompareCi(text.substr(i, what.size()), what) == 0) return i;
    return std::string_view::npos;
}

// Text not wrapped in quote at both ends is returned as it is; inside, a doubled quote becomes
// one. Example: 'it''s' gives it's.
std::string strCopyUnquoted(std::string_view text, char quote) {
    if (text.size() < 2 || text.front() != quote || text.back() != quote) return std::string(text);
    std::string out;
    for (std::size_t i = 1; i + 1 < text.size(); ++i) {
        out.push_back(text[i]);
        if (text[i] == quote && i + 2 < text.size() && text[i + 1] == quote) ++i;
    }
    return out;
}

// Wraps value in quote and doubles each quote inside, the inverse of strCopyUnquoted.
void strCatQuoted(std::string& out, std::string_view value, char quote) {
    out.push_back(quote);
    for (char c : value) {
        out.push_back(c);
        if (c == quote) out.push_back(quote);
    }
    out.push_back(quote);
}

std::string strCopyQuoted(std::string_view value, char quote) {
    std::string out;
    strCatQuoted(out, value, quote);
    return out;
}

// Only spaces are trimmed, not tabs or newlines.
std::string_view strRightTrim(std::string_view text) {
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

namespace {
// % matches any run and _ any one character, while esc followed by a character matches that
// character literally; ci compares lowered bytes. On %, the rest of the pattern is tried at each
// later text position. Example: "a%c" matches both "abbc" and "ac".
bool likeAt(std::string_view t, std::string_view p, char esc, bool ci, int depth) {
    if (depth > 10000) return false;  // bounded: patterns are short, but never recurse without end
    std::size_t i = 0, j = 0;
    while (j < p.size()) {
        char pc = p[j];
        if (pc == '%') {
            while (j < p.size() && p[j] == '%') ++j;
            // A trailing % matches whatever is left, including nothing.
            if (j == p.size()) return true;
            for (std::size_t k = i; k <= t.size(); ++k)
                if (likeAt(t.substr(k), p.substr(j), esc, ci, depth + 1)) return true;
            return false;
        }
        if (i >= t.size()) return false;
        // An escape as the last pattern character is treated as an ordinary character.
        if (pc == esc && esc != '\0' && j + 1 < p.size()) {
            pc = p[++j];
            if ((ci ? lower(pc) != lower(t[i]) : pc != t[i])) return false;
        } else if (pc != '_' && (ci ? lower(pc) != lower(t[i]) : pc != t[i])) {
            return false;
        }
        ++i;
        ++j;
    }
    // The text must be used up too, so "ab" does not match the pattern "a".
    return i == t.size();
}
}  // namespace

bool strLikeMatch(std::string_view text, std::string_view pattern, char escape, bool ci) {
    return likeAt(text, pattern, escape, ci, 0);
}

// Writes two uppercase digits per byte, high nibble first. Example: bytes 0x1F 0xA0 give "1FA0".
std::string hexify(const void* data, std::size_t n) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(n * 2);
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(digits[p[i] >> 4]);
        out.push_back(digits[p[i] & 15]);
    }
    return out;
}

namespace {
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Odd-length input takes its first digit as a byte of its own; example: "ABC" gives bytes 0x0A and
// 0xBC. Output is appended to out, and on failure out keeps the bytes already converted.
bool dehexify(std::string_view hex, std::string& out) {
    std::size_t i = 0;
    if (hex.size() % 2 == 1) {
        int v = hexValue(hex[0]);
        if (v < 0) return false;
        out.push_back(static_cast<char>(v));
        i = 1;
    }
    for (; i + 1 < hex.size(); i += 2) {
        int a = hexValue(hex[i]), b = hexValue(hex[i + 1]);
        if (a < 0 || b < 0) return false;
        out.push_back(static_cast<char>(a * 16 + b));
    }
    return true;
}
bool dehexifyHuge(std::string_view hex, std::string& out) { return dehexify(hex, out); }
// Empty text is not hex; letter case does not matter.
bool isHexString(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (hexValue(c) < 0) return false;
    return true;
}

// Splits on either kind of slash, so both path styles work; a path ending in a separator gives an
// empty name.
std::string_view bosParseName(std::string_view path) {
    std::size_t p = path.find_last_of("/\\");
    return p == std::string_view::npos ? path : path.substr(p + 1);
}

// Splits token on spaces into words and looks for them as consecutive Word or Punct tokens in
// text, ignoring case and whitespace. Example: the token "order by" is found in "select * from t
// ORDER  BY x".
bool isTokenWithinCi(std::string_view text, std::string_view token) {
    std::vector<std::string_view> words;
    for (std::size_t at = 0; at < token.size();) {
        std::size_t end = std::min(token.find(' ', at), token.size());
        if (end > at) words.push_back(token.substr(at, end - at));
        at = end + 1;
    }
    if (words.empty()) return false;
    KaScanner sc(text);
    std::size_t matched = 0;
    auto matches = [](const KaToken& t, std::string_view w) {
        return (t.type == KaTokenType::Word || t.type == KaTokenType::Punct) && t.is(w);
    };
    for (KaToken t = sc.next(); t.type != KaTokenType::End; t = sc.next()) {
        // On a mismatch the count restarts, and the same token is then tried as the first word.
        if (!matches(t, words[matched])) matched = 0;
        if (matches(t, words[matched]) && ++matched == words.size()) return true;
    }
    return false;
}
