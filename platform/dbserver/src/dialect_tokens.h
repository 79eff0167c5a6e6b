// The statement tokenizer every dialect front shares, and the small helpers that walk its tokens. A dialect
// describes how its SQL differs (which characters make a word, @variables, hyphenated names, its two-character
// operators, ...) in a TokenRules; rewrites then happen on tokens, so quoted text and comments are never touched.
// The server reads the engine's SQL with the same tokenizer (kEngineRules), and a user's text before its dialect
// does with the rules every dialect shares (TokenRules{}): a doubled quote, a quoted or bracketed name and a
// comment are read one way everywhere.
#pragma once

#include "dialect_text.h"

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace dbserver::tokens {

struct Tok {
    enum Kind {
        word,      // a name or keyword
        number,    // digits, letters and dots from a digit (or a dot before one) on
        string,    // 'text', quotes kept, doubled quotes as written
        quoted,    // "name", quotes kept
        variable,  // @name or @@name, where the dialect has them
        param,     // a "?" marker, where the dialect tells it apart
        punct,     // one character or one of the dialect's two-character operators
        space,     // blanks and comments, as one blank
    } kind;
    std::string text;
    std::size_t at = 0;  // where the token begins in the text tokenized (0 for one a rewrite makes)
};

// How a dialect's SQL splits into tokens.
struct TokenRules {
    // Characters besides letters and digits that continue a word, and those besides letters that start one.
    std::string_view wordChars = "_#$";
    std::string_view wordStarts = "_#$";
    bool highBytesInWords = true;  // bytes 0x80 and up are word characters (UTF-8 names)
    bool variables = false;        // "@name" and "@@name" are variables
    // A hyphen between two words without blanks joins them ("_File-Name"), as does an escaped one
    // ("_File\-Name"); a subscript right after a word ("name[3]") belongs to it.
    bool hyphenatedNames = false;
    bool subscripts = false;
    bool signedExponents = false;  // "1e-5" is one number
    bool markers = false;          // "?" is a param token rather than punctuation
    // An unclosed block comment is an error (false) or runs to the end of the statement (true).
    bool openCommentRunsToEnd = true;
    // The two-character operators; "!<" and "!>" become ">=" and "<=".
    std::span<const std::string_view> operators;
    // "[name]" is a quoted name, read to the first "]"; "`name`" is one with its doubled backquotes one.
    bool bracketNames = false;
    bool backquotedNames = false;
};

// The engine's own SQL, as the rewrites write it and the server reads it before the engine compiles it: names in
// double quotes, brackets or backquotes, and an exponent's sign part of its number.
inline constexpr TokenRules kEngineRules{.signedExponents = true, .bracketNames = true, .backquotedNames = true};

// Splits a statement into tokens; comments become blanks. False when a quote (or, by the rules, a block
// comment) is not closed, with the tokens before it in out; for a quote, unclosed (when given) gets up to 30
// characters from the quote on.
bool tokenize(std::string_view sql, std::vector<Tok>& out, const TokenRules& rules, std::string* unclosed = nullptr);

// Index of the first token from i on that is not a blank, or t.size().
inline std::size_t solid(const std::vector<Tok>& t, std::size_t i) {
    while (i < t.size() && t[i].kind == Tok::space) ++i;
    return i;
}

// Index of the last token before i that is not a blank, or t.size() when there is none.
inline std::size_t solidBefore(const std::vector<Tok>& t, std::size_t i) {
    while (i > 0) {
        --i;
        if (t[i].kind != Tok::space) return i;
    }
    return t.size();
}

inline bool isWord(const std::vector<Tok>& t, std::size_t i, std::string_view w) {
    return i < t.size() && t[i].kind == Tok::word && text::ieq(t[i].text, w);
}

inline bool isPunct(const std::vector<Tok>& t, std::size_t i, std::string_view p) {
    return i < t.size() && t[i].kind == Tok::punct && t[i].text == p;
}

// The text inside a quoted token (string or quoted name), its doubled quotes made single ("[name]" has none).
std::string unquote(const Tok& k);

// "+" between character values, for the dialects whose databases joined text with it (Transact-SQL, OpenIngres,
// PROGRESS): the columns (lower case) that the tables a statement names (after FROM, JOIN, UPDATE, INTO) declare
// with a character type, read from the session's engine.
std::set<std::string> characterColumns(sqlite3* engine, const std::vector<Tok>& t);
// Whether the "+" at i joins text: beside a text literal or a character column of `columns`, or continuing a chain
// that such a "+" began ('a' + b + c; lastJoin is the index of the last "+" that joined, or t.size()).
bool plusJoinsText(const std::vector<Tok>& t, std::size_t i, std::size_t lastJoin,
                   const std::set<std::string>& columns);

}  // namespace dbserver::tokens
