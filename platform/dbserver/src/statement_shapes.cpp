// Statement shapes (see statement_shapes.h).
#include "statement_shapes.h"

#include "compiled_statement.h"
#include "dialect_tokens.h"

#include <cctype>
#include <charconv>
#include <cstring>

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
    for (const char* w : {"AS", "FROM", "INTO", "UPDATE", "JOIN", "TABLE"})
        if (isWord(t, p, w)) return true;
    return false;
}

// One level of parentheses as the reading of a text goes through it.
struct Level {
    bool resultList = false;  // within a query's result list (SELECT up to its FROM)
    bool byList = false;      // after a BY (ORDER BY, GROUP BY, PARTITION BY), to the level's end
    bool typeSize = false;    // the parentheses of a type's size (AS type(...), CONVERT(type(...), ...))
    bool keeps() const { return resultList || byList || typeSize; }
};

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

bool shapeOf(std::string_view text, Shape& out) {
    out = {};
    if (!mayHaveShape(text) || text.find('\0') != std::string_view::npos) return false;
    std::vector<Tok> t;
    if (!tokens::tokenize(text, t, kUserText)) return false;
    std::vector<Level> levels(1);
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
        std::string probe = k.kind == Tok::number ? (k.text == "1" ? "2" : "1")
                                                  : (v.s == "zvprobe" ? "'zvprobf'" : "'zvprobe'");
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
            out += probes ? shape.probes[taken] : "?" + std::to_string(taken + 1);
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
    std::unique_ptr<CompiledStatement> c = std::move(it->second);
    kept_.erase(it);
    return c;
}

void StatementShapes::keep(const std::string& key, std::unique_ptr<CompiledStatement> c) {
    if (kept_.size() >= kMaxKept && !kept_.count(key)) kept_.erase(kept_.begin());
    kept_[key] = std::move(c);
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
