// Secrets in connection strings and keyword lists: the one place that decides what a secret is and where its
// value lies, for every text that may be traced, logged, shown in a transcript or written to a page or profile.
//
// A connection string is read as ODBC reads one: attributes "key=value" separated by ';'; blanks around the key
// and around an unbraced value are dropped; a value that begins with '{' runs to the first '}' that is not
// doubled ("}}" stands for a brace inside it) and may hold ';' and '='; an unclosed brace runs to the end. A
// keyword list (one attribute per line, or NUL-terminated attributes) reads the same way: a line break or a NUL
// ends an attribute as ';' does.
//
// A key holds a secret when it is, or ends in, PWD, PASSWORD or PASSWD, in any case (SRVRPWD, ServerPassword);
// a key that only begins so (PasswordEncryption, a flag; PWDLength) does not.
//
// Masking reads a text with a margin, because a trace text, a log line or a transcript is not always a strict
// connection string: the key of a value is the word right before its '=' (so "rc=0 PWD=x" and
// "connect: DSN=a; PWD = x" hide x), and every such value is hidden, even one that ODBC would read as part of
// another attribute's value. A masked value becomes kSecretMask whatever its length, so not even the length of
// a secret is recorded. Every routine is linear in the length of its text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::base {

inline constexpr std::string_view kSecretMask = "***";

// Whether an attribute key names a secret.
[[gnu::visibility("default")]] bool is_secret_key(std::string_view key);

// One attribute of a connection string, as ODBC reads it.
struct ConnectionAttribute {
    std::string_view key;         // blanks around it dropped
    std::string value;            // braces taken off and "}}" made "}" for a braced value; blanks dropped otherwise
    std::size_t begin = 0;        // where the attribute starts in the text (its leading blanks included)
    std::size_t value_begin = 0;  // where its value starts as written (a '{' included)
    std::size_t end = 0;          // where it ends: its separator, or the end of the text
};

// The attributes of a connection string or keyword list, in order; a part without '=' names nothing and is left
// out, as is an empty part.
[[gnu::visibility("default")]] std::vector<ConnectionAttribute> parse_connection_string(std::string_view text);

// The value of the first attribute whose key is `key` (without regard to case); nullopt when there is none.
[[gnu::visibility("default")]] std::optional<std::string> connection_value(std::string_view text, std::string_view key);

// Where a secret value lies in a text: [begin, end), braces included.
struct SecretRange {
    std::size_t begin = 0, end = 0;
    bool operator==(const SecretRange&) const = default;
};

// Every secret value of the text, in order, overlapping ones joined; an empty value is not a secret to hide.
[[gnu::visibility("default")]] std::vector<SecretRange> find_secrets(std::string_view text);

// The text with each secret value replaced by kSecretMask.
[[gnu::visibility("default")]] std::string mask_secrets(std::string_view text);

// mask_secrets on a fixed text slot of `size` bytes: its text runs to the first NUL or fills the slot. A text
// that was terminated stays terminated (a mask longer than the value it hides is cut at the slot's last byte);
// the rest of the slot is zeroed.
[[gnu::visibility("default")]] void mask_secrets_in_slot(char* slot, std::size_t size);

// A connection string that still works without its secrets: every attribute with a secret key is left out, the
// others are kept as written and joined by ';', and anything that still looks like a secret is masked.
[[gnu::visibility("default")]] std::string without_secrets(std::string_view text);

}  // namespace zv::base
