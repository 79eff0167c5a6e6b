// Secrets in connection strings and keyword lists (see secrets.h).
#include "base/secrets.h"

#include <algorithm>
#include <cstring>

namespace zv::base {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

// What ends an attribute outside braces: ';' in a connection string, a line break or a NUL in a keyword list.
constexpr std::string_view kSeparators{";\r\n\0", 4};

bool is_separator(char c) {
    return kSeparators.find(c) != std::string_view::npos;
}

// What cannot be part of the word before an '=' that names a value.
bool ends_key_word(char c) {
    return is_blank(c) || is_separator(c) || c == '=' || c == '{' || c == '}';
}

bool same_letters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
               return lower(x) == lower(y);
           });
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
    return s;
}

// The first separator at or after `from`, or the end of the text. Callers ask with positions that never go
// back, so the last answer is reused while it still holds: a text full of '=' is not scanned again for each.
class SeparatorFinder {
public:
    explicit SeparatorFinder(std::string_view text) : text_(text) {}
    std::size_t at_or_after(std::size_t from) {
        if (!known_ || from < asked_ || from > found_) {
            const std::size_t at = text_.find_first_of(kSeparators, from);
            found_ = at == std::string_view::npos ? text_.size() : at;
            known_ = true;
        }
        asked_ = from;
        return found_;
    }

private:
    std::string_view text_;
    std::size_t asked_ = 0;
    std::size_t found_ = 0;
    bool known_ = false;
};

// A braced value that starts at text[open] == '{': the position after its closing brace (the end of the text
// when it is never closed), and its content with "}}" made "}" when `content` is given.
std::size_t braced_end(std::string_view text, std::size_t open, std::string* content) {
    for (std::size_t j = open + 1; j < text.size(); ++j) {
        if (text[j] != '}') {
            if (content) *content += text[j];
            continue;
        }
        if (j + 1 < text.size() && text[j + 1] == '}') {
            if (content) *content += '}';
            ++j;
            continue;
        }
        return j + 1;
    }
    return text.size();
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
    while (at < text.size() && is_blank(text[at])) ++at;
    return at;
}

}  // namespace

bool is_secret_key(std::string_view key) {
    key = trimmed(key);
    for (std::string_view tail : {std::string_view("PWD"), std::string_view("PASSWORD"), std::string_view("PASSWD")})
        if (key.size() >= tail.size() && same_letters(key.substr(key.size() - tail.size()), tail)) return true;
    return false;
}

std::vector<ConnectionAttribute> parse_connection_string(std::string_view text) {
    std::vector<ConnectionAttribute> attributes;
    SeparatorFinder separator(text);
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = separator.at_or_after(i);
        const std::size_t eq = text.substr(i, next - i).find('=');
        if (eq == std::string_view::npos) {  // an empty part, or a word that names nothing
            i = next + 1;
            continue;
        }
        ConnectionAttribute a;
        a.begin = i;
        a.key = trimmed(text.substr(i, eq));
        a.value_begin = skip_blanks(text, i + eq + 1);
        if (a.value_begin < text.size() && text[a.value_begin] == '{') {
            const std::size_t close = braced_end(text, a.value_begin, &a.value);
            a.end = separator.at_or_after(close);
        } else {
            a.end = separator.at_or_after(a.value_begin);
            a.value = std::string(trimmed(text.substr(a.value_begin, a.end - a.value_begin)));
        }
        i = a.end + 1;
        if (!a.key.empty()) attributes.push_back(std::move(a));
    }
    return attributes;
}

std::optional<std::string> connection_value(std::string_view text, std::string_view key) {
    for (ConnectionAttribute& a : parse_connection_string(text))
        if (same_letters(a.key, key)) return std::move(a.value);
    return std::nullopt;
}

std::vector<SecretRange> find_secrets(std::string_view text) {
    std::vector<SecretRange> ranges;
    auto add = [&](std::size_t begin, std::size_t end) {
        if (begin >= end) return;
        if (!ranges.empty() && begin <= ranges.back().end)
            ranges.back().end = std::max(ranges.back().end, end);
        else
            ranges.push_back({begin, end});
    };
    SeparatorFinder separator(text);
    std::size_t floor = 0;  // the key word of a later value never reaches back into a braced secret
    for (std::size_t eq = text.find('='); eq != std::string_view::npos;) {
        std::size_t word_end = eq;
        while (word_end > floor && is_blank(text[word_end - 1])) --word_end;
        std::size_t word = word_end;
        while (word > floor && !ends_key_word(text[word - 1])) --word;
        std::size_t resume = eq + 1;
        if (is_secret_key(text.substr(word, word_end - word))) {
            const std::size_t value = skip_blanks(text, eq + 1);
            if (value < text.size() && text[value] == '{') {
                // All of a braced value is the secret, whatever it holds: scanning goes on after it.
                const std::size_t close = braced_end(text, value, nullptr);
                add(value, separator.at_or_after(close));
                resume = floor = close;
            } else {
                // An unbraced value runs to its separator; what follows its '=' is still read for keys, so a
                // value that text around it would have cut short is hidden whole.
                add(value, separator.at_or_after(value));
            }
        }
        eq = resume < text.size() ? text.find('=', resume) : std::string_view::npos;
    }
    return ranges;
}

std::string mask_secrets(std::string_view text) {
    const std::vector<SecretRange> ranges = find_secrets(text);
    if (ranges.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (const SecretRange& r : ranges) {
        out.append(text.substr(at, r.begin - at)).append(kSecretMask);
        at = r.end;
    }
    out.append(text.substr(at));
    return out;
}

void mask_secrets_in_slot(char* slot, std::size_t size) {
    if (slot == nullptr || size == 0) return;
    const std::string_view text(slot, strnlen(slot, size));
    if (find_secrets(text).empty()) return;
    const std::string masked = mask_secrets(text);
    const std::size_t room = text.size() < size ? size - 1 : size;
    std::memset(slot, 0, size);
    std::memcpy(slot, masked.data(), std::min(masked.size(), room));
}

namespace {

// The attributes of `text` whose keys hold no secret, as written, joined by ';'.
std::string keep_non_secret(std::string_view text) {
    std::string kept;
    for (const ConnectionAttribute& a : parse_connection_string(text)) {
        if (is_secret_key(a.key)) continue;
        if (!kept.empty()) kept += ';';
        kept.append(text.substr(a.begin, a.end - a.begin));
    }
    return kept;
}

bool names_a_secret_key(std::string_view text) {
    for (const ConnectionAttribute& a : parse_connection_string(text))
        if (is_secret_key(a.key)) return true;
    return false;
}

}  // namespace

std::string without_secrets(std::string_view text) {
    // Joining what was kept, and masking what still looks like a secret, can change how a malformed text reads
    // (unclosed or stray braces, separators other than ';'), so that a secret key surfaces that no attribute of
    // the text had: the result is read again, for a few rounds, until none does. An ordinary connection string
    // takes one round; a text that still names a secret after the last round gives nothing rather than a secret.
    constexpr int kRounds = 4;
    std::string kept = mask_secrets(keep_non_secret(text));
    for (int round = 1; names_a_secret_key(kept); ++round) {
        if (round == kRounds) return {};
        kept = mask_secrets(keep_non_secret(kept));
    }
    return kept;
}

}  // namespace zv::base
