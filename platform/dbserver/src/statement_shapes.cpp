// Statement shapes (see statement_shapes.h).
#include "statement_shapes.h"

#include "compiled_statement.h"
#include "dialect_tokens.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <optional>

namespace dbserver::internal {

namespace {

using tokens::isPunct;
using tokens::isWord;
using tokens::solid;
using tokens::solidBefore;
using tokens::Tok;

// A user's text as every dialect reads it (quotes, doubled quotes and comments).
constexpr tokens::TokenRules kUserText{};

// A number literal the engine reads as a 64-bit integer: digits only, within the range.
bool plainInteger(std::string_view s, std::int64_t& v) {
    if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc() && end == s.data() + s.size();
}

bool isLiteral(const Tok& k) { return k.kind == Tok::string || k.kind == Tok::number; }

// What the tokens around a literal say of its place: where a name may stand ('t'.c, AS 'alias', FROM 'table'),
// a literal is kept in the shape.
bool nameMayStand(const std::vector<Tok>& t, std::size_t i) {
    if (isPunct(t, solid(t, i + 1), ".")) return true;
    std::size_t p = solidBefore(t, i);
    if (isPunct(t, p, ".")) return true;
    static constexpr std::string_view kBeforeNames[] = {"AS", "FROM", "INTO", "UPDATE", "JOIN", "TABLE"};
    return p < t.size() && t[p].kind == Tok::word &&
           std::any_of(std::begin(kBeforeNames), std::end(kBeforeNames), [&](std::string_view w) { return isWord(t, p, w); });
}

// One level of parentheses as the reading of a text goes through it.
struct Level {
    bool resultList = false;  // within a query's result list (SELECT up to its FROM)
    bool byList = false;      // after a BY (ORDER BY, GROUP BY, PARTITION BY), to the level's end
    bool typeSize = false;    // the parentheses of a type's size (AS type(...), CONVERT(type(...), ...))
    bool keeps() const { return resultList || byList || typeSize; }
};

// The probe's literal in place of a taken one: another value of the same kind.
std::string probeFor(bool number, std::string_view written, std::string_view value) {
    if (number) return written == "1" ? "2" : "1";
    return value == "zvprobe" ? "'zvprobf'" : "'zvprobe'";
}

// The last shape read on this thread in full. A client that runs one statement again and again sends texts that
// differ only in the values taken out: such a text is read against this key, character by character, without
// being split into tokens. Reading a text as a shape depends on nothing but the text, so what is kept here is
// only a way to the same answer.
struct LastShape {
    std::string key;
    std::vector<std::string> literals;
    std::vector<bool> taken;
};
thread_local std::optional<LastShape> t_last;

// Reads a text against a key: the text between the marks must be the key's, and at each mark stands a literal
// that the full reading would take out (from that place on the text is the same as the one the key was made
// from, so it is read the same way): an integer of digits only in range, ended where the key goes on; a non-empty
// quoted text. False when the text is not of that shape; `out` then holds nothing of use. Unless `complete`, only
// the key, the values and what was taken are given.
bool readByKey(std::string_view text, const LastShape& last, Shape& out, bool complete) {
    const std::string& key = last.key;
    std::size_t at = 0, k = 0, literal = 0;
    while (k < key.size()) {
        std::size_t mark = key.find('\x01', k);
        std::size_t fixed = (mark == std::string::npos ? key.size() : mark) - k;
        if (text.size() - at < fixed || text.compare(at, fixed, key, k, fixed) != 0) return false;
        // the literals kept in the shape, passed over in the fixed text
        for (; literal < last.taken.size() && !last.taken[literal]; ++literal)
            if (complete) out.literals.push_back(last.literals[literal]);
        at += fixed, k += fixed;
        if (mark == std::string::npos) break;
        if (literal >= last.taken.size() || mark + 1 >= key.size()) return false;
        bool number = key[mark + 1] == 'i';
        std::size_t end = at;
        Value v;
        if (number) {
            // as the tokenizer reads a number: letters, digits and dots from a digit on
            while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '.')) ++end;
            if (!plainInteger(text.substr(at, end - at), v.i)) return false;
            v.kind = Value::integer;
        } else {
            if (at >= text.size() || text[at] != '\'') return false;
            for (end = at + 1;; ++end) {
                if (end >= text.size() || text[end] == '\0') return false;
                if (text[end] != '\'') continue;
                if (end + 1 < text.size() && text[end + 1] == '\'') {
                    ++end;
                    continue;
                }
                break;
            }
            ++end;
            Tok quoted{Tok::string, std::string(text.substr(at, end - at))};
            v = Value::ofText(tokens::unquote(quoted));
            if (v.s.empty()) return false;
        }
        if (complete) {
            std::string written(text.substr(at, end - at));
            std::string probe = probeFor(number, written, v.s);
            out.literals.push_back(std::move(written));
            out.probes.push_back(std::move(probe));
        }
        out.values.push_back(std::move(v));
        ++literal;
        at = end, k = mark + 2;
    }
    if (at != text.size() || literal != last.taken.size()) return false;
    out.key = key;
    out.taken = last.taken;
    out.complete = complete;
    if (!complete) return true;
    // the probe: the key with each mark given its probe
    out.probe.reserve(key.size() + 16);
    std::size_t taken = 0;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '\x01' && i + 1 < key.size()) {
            out.probe += out.probes[taken++];
            ++i;
        } else {
            out.probe += key[i];
        }
    }
    return true;
}

}  // namespace

bool mayHaveShape(std::string_view text) {
    std::size_t b = 0;
    while (b < text.size() && std::strchr(" \t\r\n(", text[b]) && text[b] != '\0') ++b;
    std::size_t e = b;
    while (e < text.size() && std::isalpha(static_cast<unsigned char>(text[e]))) ++e;
    std::string_view w = text.substr(b, e - b);
    for (const char* verb : {"SELECT", "INSERT", "UPDATE", "DELETE"})
        if (text::ieq(w, verb)) return true;
    return false;
}

bool shapeOf(std::string_view text, Shape& out, bool complete) {
    out = {};
    if (t_last && readByKey(text, *t_last, out, complete)) return true;
    out = {};
    if (!mayHaveShape(text) || text.find('\0') != std::string_view::npos) return false;
    std::vector<Tok> t;
    if (!tokens::tokenize(text, t, kUserText)) return false;
    std::vector<Level> levels(1);
    levels.reserve(8);
    out.key.reserve(text.size());
    out.probe.reserve(text.size() + 16);
    int keeping = 0;  // levels of `levels` that keep their literals
    std::size_t copied = 0;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const Tok& k = t[i];
        if (k.kind == Tok::punct) {
            // Parameters of the statement's own: it has no shape.
            if (k.text == "?" || k.text == "@" || k.text == ":") return false;
            if (k.text == "(") {
                Level l;
                std::size_t w = solidBefore(t, i);
                if (w < t.size() && t[w].kind == Tok::word) {
                    std::size_t before = solidBefore(t, w);
                    l.typeSize = isWord(t, before, "AS") ||
                                 (isPunct(t, before, "(") && (isWord(t, solidBefore(t, before), "CONVERT") ||
                                                              isWord(t, solidBefore(t, before), "CAST")));
                }
                levels.push_back(l);
                keeping += l.keeps();
            } else if (k.text == ")" && levels.size() > 1) {
                keeping -= levels.back().keeps();
                levels.pop_back();
            }
            continue;
        }
        if (k.kind == Tok::variable || k.kind == Tok::param) return false;
        if (k.kind == Tok::word) {
            Level& l = levels.back();
            bool kept = l.keeps();
            if (text::ieq(k.text, "SELECT")) l.resultList = true;
            else if (text::ieq(k.text, "FROM")) l.resultList = false;
            else if (text::ieq(k.text, "BY")) l.byList = true;
            keeping += static_cast<int>(l.keeps()) - static_cast<int>(kept);
            continue;
        }
        if (!isLiteral(k)) continue;
        out.literals.push_back(k.text);
        Value v;
        bool take = keeping == 0 && !nameMayStand(t, i);
        if (take && k.kind == Tok::number) {
            take = plainInteger(k.text, v.i);
            v.kind = Value::integer;
        } else if (take) {
            v = Value::ofText(tokens::unquote(k));
            take = !v.s.empty();
        }
        out.taken.push_back(take);
        if (!take) continue;
        // The probe: another value of the same kind.
        std::string probe = probeFor(k.kind == Tok::number, k.text, v.s);
        out.key.append(text.substr(copied, k.at - copied));
        out.key += k.kind == Tok::number ? "\x01i" : "\x01s";
        out.probe.append(text.substr(copied, k.at - copied));
        out.probe += probe;
        out.probes.push_back(std::move(probe));
        copied = k.at + k.text.size();
        out.values.push_back(std::move(v));
    }
    if (out.values.empty()) return false;
    out.key.append(text.substr(copied));
    out.probe.append(text.substr(copied));
    // kept to read the next text by, unless the text itself holds the byte that marks a literal in a key
    if (text.find('\x01') == std::string_view::npos) t_last = LastShape{out.key, out.literals, out.taken};
    return true;
}

std::string shapedEngineText(std::string_view engineText, const Shape& shape, bool probes) {
    std::vector<Tok> t;
    if (!tokens::tokenize(engineText, t, tokens::kEngineRules)) return {};
    std::string out;
    std::size_t literal = 0, taken = 0;
    for (const Tok& k : t) {
        if (k.kind == Tok::param || k.kind == Tok::variable ||
            (k.kind == Tok::punct && (k.text == "?" || k.text == ":" || k.text == "@" || k.text == "$")))
            return {};  // parameters of the engine text's own
        if (!isLiteral(k)) {
            out += k.text;
            continue;
        }
        // Every literal as the user wrote it, in order: the rewrite left them all as they were.
        if (literal >= shape.literals.size() || shape.literals[literal] != k.text) return {};
        if (shape.taken[literal]) {
            if (probes) {
                out += shape.probes[taken];
            } else {
                out += '?';
                out += std::to_string(taken + 1);
            }
            ++taken;
        } else {
            out += k.text;
        }
        ++literal;
    }
    if (literal != shape.literals.size()) return {};
    return out;
}

StatementShapes::StatementShapes() = default;
StatementShapes::~StatementShapes() = default;

std::unique_ptr<CompiledStatement> StatementShapes::take(const std::string& key) {
    auto it = kept_.find(key);
    if (it == kept_.end()) return nullptr;
    return std::move(it->second);
}

void StatementShapes::keep(const std::string& key, std::unique_ptr<CompiledStatement> c) {
    if (auto it = kept_.find(key); it != kept_.end()) {
        it->second = std::move(c);
        return;
    }
    if (kept_.size() >= kMaxKept) kept_.erase(kept_.begin());
    kept_.emplace(key, std::move(c));
}

bool StatementShapes::secondSighting(const std::string& key) {
    if (seen_.size() >= kMaxSeen) seen_.clear();
    auto [it, fresh] = seen_.emplace(key, false);
    if (fresh || it->second) return false;
    it->second = true;  // compiled now, or refused: not again
    return true;
}

void StatementShapes::refuse(const std::string& key) { seen_[key] = true; }

void StatementShapes::clear() {
    kept_.clear();
    seen_.clear();
    ++epoch_;
}

}  // namespace dbserver::internal
