// The record-layout text compiler, the loaded image's writer and checked reader, and the choice of a record's
// layout. DFSTRCNV and WHATSTR (layoutprogs.cpp) and CONVSUB2 are the users.
#include "layouts.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "base/byteorder.h"
#include "fileprogs/fcd.h"
#include "fileprogs/layout.h"
#include "internal.h"

namespace zv::fileprogs {
namespace {

namespace L = zv::layout;

// ---- The text ---------------------------------------------------------------------------------------------------

struct Token {
    // Word tokens hold the text as written, Text tokens the literal with each doubled quote
    // reduced to one, and Hex tokens the decoded raw bytes, two digits per byte.
    enum Kind { Word, Text, Hex } kind = Word;
    std::string text;  // the word, or the literal's bytes
};

// Splits one line into words and literals ("text" with "" for a quote, x"hex"); '#' outside a literal starts a
// comment. False with a reason when a literal is not closed or a hex literal is malformed.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& why) {
    // One pass over the line: blanks are skipped, and each other character starts a literal or a
    // word. Nothing after an unquoted '#' is looked at.
    std::size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') { ++i; continue; }
        if (c == '#') break;
        // An x or X counts as a hex prefix only when a quote follows it directly. Otherwise it is
        // an ordinary word character, so a word such as "xyz" stays a word.
        const bool hex = (c == 'x' || c == 'X') && i + 1 < line.size() && line[i + 1] == '"';
        if (c == '"' || hex) {
            i += hex ? 2 : 1;
            std::string bytes;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // Only a text literal knows the doubled quote. Inside x"..." the first quote
                    // always closes the literal.
                    if (!hex && i + 1 < line.size() && line[i + 1] == '"') { bytes += '"'; i += 2; continue; }
                    closed = true;
                    ++i;
                    break;
                }
                bytes += line[i++];
            }
            if (!closed) { why = "a literal is not closed"; return false; }
            if (hex) {
                // Odd digit counts are refused before any decoding, so the pair loop below always
                // has both nibbles. For example, x"C1F" fails here.
                if (bytes.size() % 2 != 0) { why = "a hex literal needs an even number of digits"; return false; }
                std::string raw;
                for (std::size_t k = 0; k < bytes.size(); k += 2) {
                    auto nib = [](char h) {
                        return std::isdigit(static_cast<unsigned char>(h)) ? h - '0'
                               : std::isxdigit(static_cast<unsigned char>(h)) ? (std::toupper(h) - 'A' + 10) : -1;
                    };
                    // x"c1" and x"C1" both give the byte 0xC1. Any non-hex character, blanks
                    // included, fails the whole line.
                    const int hi = nib(bytes[k]), lo = nib(bytes[k + 1]);
                    if (hi < 0 || lo < 0) { why = "a hex literal holds a character that is not a hex digit"; return false; }
                    raw += static_cast<char>(hi * 16 + lo);
                }
                bytes = std::move(raw);
            }
            out.push_back({hex ? Token::Hex : Token::Text, std::move(bytes)});
            continue;
        }
        // A word runs to the next blank or quote. So NAME"abc" is read as the word NAME followed
        // by a text literal.
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '"') ++i;
        out.push_back({Token::Word, std::string(line.substr(start, i - start))});
    }
    return true;
}

// Names of layouts and fields are kept in upper case. Lookups, duplicate checks and the image
// therefore all see one spelling.
std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Keywords are matched case-insensitively. `keyword` must be given in lower case, since only
// `word` is folded.
bool lower_equals(const std::string& word, std::string_view keyword) {
    if (word.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(word[i])) != keyword[i]) return false;
    return true;
}

// A data name: letters, digits and hyphens, not starting or ending with a hyphen.
bool valid_data_name(const std::string& name, std::size_t max) {
    // `max` is the size of the name area the name will be copied into. For example, "CUST-NO"
    // passes, while "-A", "A-" and "A_B" fail.
    if (name.empty() || name.size() > max || name.front() == '-' || name.back() == '-') return false;
    return std::all_of(name.begin(), name.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

// Only plain decimal digits are accepted: no sign, no blanks, leading zeros allowed. With at most
// nine digits the value stays below 10^9, so stoul cannot overflow before the range check.
bool parse_number(const std::string& text, unsigned long lo, unsigned long hi, unsigned long& out) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return false;
    out = std::stoul(text);
    return out >= lo && out <= hi;
}

// "i" or "i.d"; at most 31 digits in all, at least one.
bool parse_digits(const std::string& text, std::uint16_t& int_digits, std::uint16_t& dec_digits) {
    // Both sides must be present once a dot is written: "5." and ".5" fail because one side is
    // empty. For example, "7.2" gives 7 integer and 2 decimal digits, 9 in all.
    const auto dot = text.find('.');
    unsigned long i = 0, d = 0;
    if (!parse_number(text.substr(0, dot), 0, 31, i)) return false;
    if (dot != std::string::npos && !parse_number(text.substr(dot + 1), 0, 31, d)) return false;
    if (i + d == 0 || i + d > 31) return false;
    int_digits = static_cast<std::uint16_t>(i);
    dec_digits = static_cast<std::uint16_t>(d);
    return true;
}

// One type keyword of a field line: the category it stores, and whether the digits word must
// follow it.
struct TypeRule {
    const char* word;
    std::uint8_t category;
    bool digits;  // needs DIGITS
};
// Looked up by lower_equals in field(). A type word not in this table makes the field line fail.
constexpr TypeRule kTypes[] = {
    {"text", L::kText, false},     {"display", L::kDisplay, true}, {"packed", L::kPacked, true},
    {"binary", L::kBinary, true},  {"comp-1", L::kComp1, false},   {"comp-2", L::kComp2, false},
};

// The length a numeric field of the category must have, or why it cannot have the one given.
const char* check_length(const FieldDef& f) {
    // Text fields and groups reach the default and take any length. Numeric lengths are tied to
    // their digit count here.
    const unsigned digits = f.int_digits + f.dec_digits;
    switch (f.category) {
        case L::kDisplay: return f.length == digits ? nullptr : "a display field's length must equal its digits";
        // The integer division is intended. Seven digits need 7/2+1 = 4 bytes, and eight digits
        // need 5.
        case L::kPacked: return f.length == digits / 2 + 1 ? nullptr : "a packed field's length must be digits / 2 + 1";
        case L::kBinary:
            if (f.length != 1 && f.length != 2 && f.length != 4 && f.length != 8)
                return "a binary field's length must be 1, 2, 4 or 8";
            // The cap grows with the width: 1 byte holds 2 digits, 2 hold 4, 4 hold 9 and 8 hold
            // 18. So binary with 10 digits and length 4 fails.
            return digits <= (f.length == 1 ? 2u : f.length == 2 ? 4u : f.length == 4 ? 9u : 18u)
                       ? nullptr : "a binary field holds fewer digits";
        case L::kComp1: return f.length == 4 ? nullptr : "a comp-1 field's length must be 4";
        case L::kComp2: return f.length == 8 ? nullptr : "a comp-2 field's length must be 8";
        default: return nullptr;
    }
}

std::uint16_t display_width(const FieldDef& f) {
    // Text and groups show as many columns as they have bytes, clipped to what 16 bits can store.
    if (f.group || f.category == L::kText) return static_cast<std::uint16_t>(std::min<std::uint32_t>(f.length, 0xFFFF));
    if (f.category == L::kComp1) return 14;
    if (f.category == L::kComp2) return 24;
    // The columns are the digits, plus one for a decimal point when there are decimals, plus one
    // for a sign. For example, signed 7.2 gives 7+2+1+1 = 11.
    return static_cast<std::uint16_t>(f.int_digits + f.dec_digits + (f.dec_digits ? 1 : 0) + (f.is_signed ? 1 : 0));
}

// Used only when a field line gives no picture. For example, signed display 7.2 gives
// "S9(7)V9(2)", text of length 10 gives "X(10)", and 0.2 gives "V9(2)".
std::string default_picture(const FieldDef& f) {
    auto nines = [](unsigned n) { return n == 0 ? std::string() : "9(" + std::to_string(n) + ")"; };
    switch (f.category) {
        case L::kText: return "X(" + std::to_string(f.length) + ")";
        case L::kComp1: return "COMP-1";
        case L::kComp2: return "COMP-2";
        default: break;
    }
    std::string p = f.is_signed ? "S" : "";
    p += nines(f.int_digits);
    if (f.dec_digits) p += "V" + nines(f.dec_digits);
    return p;
}

// Builds LayoutDefs into the caller's vector one line at a time. Field and when lines always add
// to the last layout. compile_layouts calls finish_layout before each layout line and at the end,
// so the whole-layout rules run once per layout.
class Compiler {
public:
    explicit Compiler(std::vector<LayoutDef>& out) : out_(out) {}

    // On failure, `why` gets the line number in front of the reason. An empty or comment-only line
    // is accepted without effect.
    bool line(int number, std::string_view text, std::string& why) {
        std::vector<Token> t;
        std::string reason;
        // The length is tested before tokenizing, so an overlong line is refused whatever it
        // holds.
        if (text.size() > 1024) reason = "the line is longer than 1024 bytes";
        else if (!tokenize(text, t, reason)) {}
        else if (t.empty()) return true;
        else if (t[0].kind != Token::Word) reason = "a line must start with a keyword";
        else if (lower_equals(t[0].text, "layout")) layout(t, reason);
        else if (out_.empty()) reason = "a '" + t[0].text + "' line before the first 'layout'";
        else if (lower_equals(t[0].text, "field")) field(t, false, reason);
        else if (lower_equals(t[0].text, "group")) field(t, true, reason);
        else if (lower_equals(t[0].text, "when")) when(t, reason);
        else reason = "unknown keyword '" + t[0].text + "'";
        // Each handler below reports a failure only by filling `reason`. An empty reason means the
        // line was taken.
        if (reason.empty()) return true;
        why = "line " + std::to_string(number) + ": " + reason;
        return false;
    }

    // Rules that need a whole layout: checked when the next one starts and at the end.
    bool finish_layout(int number, std::string& why) {
        // `number` is the line that triggered the check: the next layout line, or the last line of
        // the text.
        if (out_.empty()) return true;
        const LayoutDef& l = out_.back();
        std::string reason;
        if (l.fields.empty()) reason = "layout " + l.name + " has no field";
        else if (!l.any && l.conditions.empty()) reason = "layout " + l.name + " needs a 'when' line or 'any'";
        if (reason.empty()) return true;
        why = "line " + std::to_string(number) + ": " + reason;
        return false;
    }

    int layout_line = 0;

private:
    // True when token `i` exists and is a word, so callers can probe past the end of the line
    // without an out-of-range access.
    static bool word(const std::vector<Token>& t, std::size_t i) { return i < t.size() && t[i].kind == Token::Word; }

    void layout(const std::vector<Token>& t, std::string& why) {
        // The count is checked before the name, so a 256th layout line fails here whatever else it
        // holds.
        if (out_.size() == kMaxLayouts) { why = "more than 255 layouts"; return; }
        if (!word(t, 1)) { why = "'layout' needs a name"; return; }
        LayoutDef l;
        // Upper-cased before validation and the duplicate test. As a result, "cust" and "CUST" are
        // the same layout.
        l.name = upper(t[1].text);
        if (!valid_data_name(l.name, L::kLhNameSize)) { why = "bad layout name '" + t[1].text + "'"; return; }
        for (const auto& other : out_)
            if (other.name == l.name) { why = "layout " + l.name + " is defined twice"; return; }
        bool have_length = false;
        // The options after the name may come in any order. A repeated option simply overrides the
        // earlier one.
        for (std::size_t i = 2; i < t.size(); ++i) {
            if (!word(t, i)) { why = "unexpected literal"; return; }
            unsigned long v = 0;
            // On success the number is consumed along with the keyword, which is why `i` is
            // advanced an extra step.
            if (lower_equals(t[i].text, "length") && word(t, i + 1) && parse_number(t[i + 1].text, 1, fcd::kMaxRecordLength, v)) {
                l.length = static_cast<std::uint16_t>(v);
                have_length = true;
                ++i;
            } else if (lower_equals(t[i].text, "length")) {
                why = "'length' needs a number from 1 to 63488";
                return;
            } else if (lower_equals(t[i].text, "charset") && word(t, i + 1) &&
                       (lower_equals(t[i + 1].text, "ascii") || lower_equals(t[i + 1].text, "ebcdic"))) {
                // Stored as 1 for ascii and 2 for ebcdic. A layout without the option keeps 0, and
                // build_image and when() then treat it as ASCII.
                l.charset = lower_equals(t[i + 1].text, "ascii") ? 1 : 2;
                ++i;
            } else if (lower_equals(t[i].text, "charset")) {
                why = "'charset' needs ascii or ebcdic";
                return;
            } else if (lower_equals(t[i].text, "any")) {
                l.any = true;
            } else {
                why = "unknown word '" + t[i].text + "'";
                return;
            }
        }
        // The layout is only added once every word has passed. A failed line therefore leaves the
        // earlier layouts unchanged for later lines.
        if (!have_length) { why = "layout " + l.name + " needs a length"; return; }
        out_.push_back(std::move(l));
    }

    void field(const std::vector<Token>& t, bool group, std::string& why) {
        // line() only calls this once a layout exists, so back() is always valid here.
        LayoutDef& l = out_.back();
        if (l.fields.size() == kMaxFieldsPerLayout) { why = "more than 4096 fields in one layout"; return; }
        const char* form = group ? "'group NAME POSITION LENGTH'" : "'field NAME POSITION LENGTH TYPE ...'";
        // A group line needs only name, position and length. A field line also needs its type
        // word.
        if (!word(t, 1) || !word(t, 2) || !word(t, 3) || (!group && !word(t, 4))) { why = std::string("expected ") + form; return; }
        FieldDef f;
        f.group = group;
        f.name = upper(t[1].text);
        if (!valid_data_name(f.name, L::kFNameMax)) { why = "bad field name '" + t[1].text + "'"; return; }
        // The uppercased name must be unique within its layout. The same name may appear in other
        // layouts.
        for (const auto& other : l.fields)
            if (other.name == f.name) { why = "field " + f.name + " is defined twice in layout " + l.name; return; }
        unsigned long pos = 0, len = 0;
        if (!parse_number(t[2].text, 1, fcd::kMaxRecordLength, pos)) { why = "bad position '" + t[2].text + "'"; return; }
        if (!parse_number(t[3].text, 1, fcd::kMaxRecordLength, len)) { why = "bad length '" + t[3].text + "'"; return; }
        // Position counts from 1. A field at position 5 with length 4 ends at byte 8 and needs a
        // record length of at least 8.
        if (pos + len - 1 > l.length) {
            why = "field " + f.name + " ends at byte " + std::to_string(pos + len - 1) + ", past the record length " +
                  std::to_string(l.length);
            return;
        }
        // The cast cannot lose bits, because both numbers were bounded by the record-length limit
        // above.
        f.position = static_cast<std::uint16_t>(pos);
        f.length = static_cast<std::uint32_t>(len);
        std::size_t i = 4;
        if (group) {
            // A group takes the text category and no type, digits or picture. It covers the bytes
            // of the fields inside it.
            f.category = L::kText;
        } else {
            const TypeRule* rule = nullptr;
            for (const auto& r : kTypes)
                if (lower_equals(t[4].text, r.word)) rule = &r;
            if (!rule) { why = "unknown type '" + t[4].text + "'"; return; }
            f.category = rule->category;
            // `i` points at the first optional word that remains: after the type, or after the
            // digits when the type requires them.
            i = 5;
            if (rule->digits) {
                if (!word(t, 5) || !parse_digits(t[5].text, f.int_digits, f.dec_digits)) {
                    why = std::string("type ") + rule->word + " needs digits as I or I.D (1 to 31 in all)";
                    return;
                }
                i = 6;
            }
        }
        for (; i < t.size(); ++i) {
            // "signed" is refused for text. It falls to the error branch below as an unexpected
            // word.
            if (!group && word(t, i) && lower_equals(t[i].text, "signed") && f.category != L::kText) {
                f.is_signed = true;
            } else if (!group && word(t, i) && lower_equals(t[i].text, "picture") && i + 1 < t.size() &&
                       t[i + 1].kind == Token::Text && t[i + 1].text.size() <= L::kFPictureSize) {
                f.picture = t[++i].text;
            } else {
                why = "unexpected '" + t[i].text + "'";
                return;
            }
        }
        // Checked only after the options, since a picture does not change the length rule.
        // "signed" is left out of the length too.
        if (const char* bad = check_length(f)) { why = bad; return; }
        // Groups keep an empty picture, and build_image writes only blanks for it.
        if (f.picture.empty() && !group) f.picture = default_picture(f);
        l.fields.push_back(std::move(f));
    }

    void when(const std::vector<Token>& t, std::string& why) {
        LayoutDef& l = out_.back();
        // Conditions on an 'any' layout would never be consulted. They are refused rather than
        // stored.
        if (l.any) { why = "layout " + l.name + " fits every record ('any') and takes no 'when'"; return; }
        if (l.conditions.size() == kMaxConditionsPerLayout) { why = "more than 64 conditions in one layout"; return; }
        // The '=' must be its own word. "when A=" fails because a word runs on to the next blank
        // or quote.
        if (t.size() != 4 || !word(t, 1) || !word(t, 2) || t[2].text != "=" || t[3].kind == Token::Word) {
            why = "expected 'when FIELD = \"value\"' or 'when FIELD = x\"hex\"'";
            return;
        }
        const std::string name = upper(t[1].text);
        // The field must be defined on an earlier line of the same layout. A condition cannot
        // refer forward.
        const auto f = std::find_if(l.fields.begin(), l.fields.end(), [&](const FieldDef& d) { return d.name == name; });
        if (f == l.fields.end()) { why = "no field " + name + " in layout " + l.name; return; }
        if (f->group) { why = "a condition cannot test the group " + name; return; }
        ConditionDef c;
        // The condition keeps only the field's position. Its length is the length of the value,
        // which is checked below to equal the field's.
        c.position = f->position;
        c.value.assign(t[3].text.begin(), t[3].text.end());
        // For example, a 3-byte field needs "ABC" or x"C1C2C3". "AB" fails even though it would
        // fit.
        if (c.value.size() != f->length) {
            why = "the value for " + name + " has " + std::to_string(c.value.size()) + " bytes; the field has " +
                  std::to_string(f->length);
            return;
        }
        // A text literal is written as it reads: in an EBCDIC layout it is turned into EBCDIC.
        if (t[3].kind == Token::Text && l.charset == 2) latin1_to_ebcdic(c.value.data(), c.value.size());
        l.conditions.push_back(std::move(c));
    }

    std::vector<LayoutDef>& out_;
};

// ---- The image ----------------------------------------------------------------------------------------------------

void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { base::store_le16(b.data() + at, static_cast<std::uint16_t>(v)); }
// The image stores little-endian 16- and 32-bit values, except for a field's length, which
// write_field stores big-endian.
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) { base::store_le32(b.data() + at, v); }

std::size_t layout_bytes(const LayoutDef& l) {
    // Each layout takes its header, then one entry per field and per condition, then a value image
    // as long as the record.
    return L::kHeaderSize + l.fields.size() * L::kFieldSize + l.conditions.size() * L::kConditionSize + l.length;
}

void write_field(std::vector<std::uint8_t>& img, std::size_t at, const FieldDef& f, bool first, bool last) {
    // The rest of the name area stays zero from the image's zero fill. The stored length tells
    // readers where the name ends.
    std::memcpy(img.data() + at + L::kFName, f.name.data(), f.name.size());
    img[at + L::kFNameLength] = static_cast<std::uint8_t>(f.name.size());
    img[at + L::kFCategory] = f.category;
    put16(img, at + L::kFIntDigits, f.int_digits);
    put16(img, at + L::kFDecDigits, f.dec_digits);
    img[at + L::kFGroup] = f.group ? 1 : 0;
    base::store_be32(img.data() + at + L::kFLength, f.length);
    put16(img, at + L::kFPosition, f.position);
    put16(img, at + L::kFDisplayWidth, display_width(f));
    put16(img, at + L::kFSigned, f.is_signed ? 1 : 0);
    // Neighbouring fields are one entry apart, so each link is that fixed distance, and 0 at
    // either end of the chain.
    put32(img, at + L::kFBack, first ? 0 : static_cast<std::uint32_t>(L::kFieldSize));
    put32(img, at + L::kFForward, last ? 0 : static_cast<std::uint32_t>(L::kFieldSize));
    // The picture area is filled with blanks first, so a shorter picture reads as padded with
    // spaces.
    std::memset(img.data() + at + L::kFPicture, ' ', L::kFPictureSize);
    std::memcpy(img.data() + at + L::kFPicture, f.picture.data(), std::min(f.picture.size(), L::kFPictureSize));
}

}  // namespace

bool compile_layouts(std::string_view text, std::vector<LayoutDef>& out, std::string& why) {
    // `out` is cleared first. On failure it may hold the layouts read before the bad line.
    out.clear();
    if (text.size() > kMaxLayoutText) { why = "the file is larger than 1 MiB"; return false; }
    Compiler c(out);
    int number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        ++number;
        const std::string_view line = text.substr(start, end - start);
        // A NUL anywhere in a line fails it before tokenizing.
        if (line.find('\0') != std::string_view::npos) { why = "line " + std::to_string(number) + ": a NUL byte"; return false; }
        std::vector<Token> probe;
        std::string ignored;
        // A trial tokenize decides whether this line opens a layout. If so, the previous layout's
        // whole-layout rules run before this line adds a new one. A line that does not tokenize is
        // left for line() to report.
        const bool starts_layout = tokenize(line, probe, ignored) && !probe.empty() && probe[0].kind == Token::Word &&
                                   lower_equals(probe[0].text, "layout");
        if (starts_layout && !c.finish_layout(number, why)) return false;
        if (!c.line(number, line, why)) return false;
        // A missing final newline is allowed. A newline at the very end adds no extra empty line.
        start = end + 1;
    }
    if (!c.finish_layout(number, why)) return false;
    if (out.empty()) { why = "the file holds no layout"; return false; }
    // The size is checked here as well as in build_image, so that a text too big to load fails
    // with a reason.
    std::size_t total = L::kFirstLayoutPos;
    for (const auto& l : out) total += layout_bytes(l);
    if (total > kMaxImage) { why = "the layouts need more than 16 MiB when loaded"; return false; }
    return true;
}

bool build_image(const std::vector<LayoutDef>& layouts, std::vector<std::uint8_t>& img) {
    std::size_t total = L::kFirstLayoutPos;
    for (const auto& l : layouts) total += layout_bytes(l);
    // The layout count must fit the single count byte, which is why layouts beyond 255 are
    // refused.
    if (total > kMaxImage || layouts.empty() || layouts.size() > kMaxLayouts) return false;
    img.assign(total, 0);
    // The first 19 bytes hold this fixed identifying text. read_image_bytes checks the header's
    // size fields but not these bytes.
    std::memcpy(img.data(), "ZVRL record layouts", 19);
    put32(img, L::kFileHeaderPos + L::kFhFirstLayout, static_cast<std::uint32_t>(L::kFirstLayoutPos));
    img[L::kFileHeaderPos + L::kFhNumLayouts] = static_cast<std::uint8_t>(layouts.size());
    put32(img, L::kFileHeaderPos + L::kFhImageSize, static_cast<std::uint32_t>(total));
    std::size_t at = L::kFirstLayoutPos, previous = 0;
    for (std::size_t n = 0; n < layouts.size(); ++n) {
        const LayoutDef& l = layouts[n];
        // These three offsets are relative to the layout's own start: fields right after the
        // header, then conditions, then the value image.
        const std::size_t fields = L::kHeaderSize;
        const std::size_t conditions = fields + l.fields.size() * L::kFieldSize;
        const std::size_t values = conditions + l.conditions.size() * L::kConditionSize;
        img[at + L::kLhKind] = l.any ? '*' : ' ';
        std::memset(img.data() + at + L::kLhName, ' ', L::kLhNameSize);
        std::memcpy(img.data() + at + L::kLhName, l.name.data(), l.name.size());
        // Handles count from 1 in layout order.
        put32(img, at + L::kLhHandle, static_cast<std::uint32_t>(n + 1));
        put16(img, at + L::kLhRecordLength, l.length);
        std::size_t longest = 0;
        for (const auto& f : l.fields) longest = std::max(longest, f.name.size());
        put16(img, at + L::kLhMaxNameLength, static_cast<std::uint32_t>(longest));
        put16(img, at + L::kLhCharSet, l.charset);
        // The back link is the distance to the previous layout's start, and the forward link is
        // this layout's own size. Both are 0 at the ends.
        put32(img, at + L::kLhBack, n == 0 ? 0 : static_cast<std::uint32_t>(at - previous));
        put32(img, at + L::kLhForward, n + 1 == layouts.size() ? 0 : static_cast<std::uint32_t>(layout_bytes(l)));
        put32(img, at + L::kLhFirstField, static_cast<std::uint32_t>(fields));
        // Relies on every compiled layout having at least one field, which finish_layout enforces.
        put32(img, at + L::kLhLastField, static_cast<std::uint32_t>(fields + (l.fields.size() - 1) * L::kFieldSize));
        put32(img, at + L::kLhFirstCondition, l.conditions.empty() ? 0 : static_cast<std::uint32_t>(conditions));
        put32(img, at + L::kLhNumFields, static_cast<std::uint32_t>(l.fields.size()));
        put32(img, at + L::kLhValueImage, static_cast<std::uint32_t>(values));
        put32(img, at + L::kLhNumConditions, static_cast<std::uint32_t>(l.conditions.size()));
        for (std::size_t k = 0; k < l.fields.size(); ++k)
            write_field(img, at + fields + k * L::kFieldSize, l.fields[k], k == 0, k + 1 == l.fields.size());
        // The value image starts as a record of spaces in the layout's charset: 0x40 for EBCDIC,
        // 0x20 otherwise.
        std::memset(img.data() + at + values, l.charset == 2 ? 0x40 : 0x20, l.length);
        for (std::size_t k = 0; k < l.conditions.size(); ++k) {
            const ConditionDef& c = l.conditions[k];
            const std::size_t ca = at + conditions + k * L::kConditionSize;
            put32(img, ca + L::kCNumber, static_cast<std::uint32_t>(k + 1));
            put32(img, ca + L::kCForward, k + 1 == l.conditions.size() ? 0 : static_cast<std::uint32_t>(L::kConditionSize));
            put16(img, ca + L::kCLength, static_cast<std::uint32_t>(c.value.size()));
            put16(img, ca + L::kCPosition, c.position);
            // Each condition's bytes are placed at its record position. read_image_bytes takes
            // them back from there, not from the condition entry.
            std::memcpy(img.data() + at + values + c.position - 1, c.value.data(), c.value.size());
        }
        previous = at;
        at += layout_bytes(l);
    }
    return true;
}

std::optional<std::vector<LoadedLayout>> read_image_bytes(const std::vector<std::uint8_t>& img) {
    const std::size_t size = img.size();
    // Written so no sum can overflow: `at` is tested first, and then `n` against what remains
    // after it.
    auto fits = [&](std::uint64_t at, std::uint64_t n) { return at <= size && n <= size - at; };
    auto get16 = [&](std::size_t at) { return base::load_le16(img.data() + at); };
    auto get32 = [&](std::size_t at) { return base::load_le32(img.data() + at); };
    if (!fits(L::kFileHeaderPos, L::kFileHeaderSize)) return std::nullopt;
    // The count comes from one byte, so at most 255 layouts are read, whatever the image holds.
    const std::size_t count = img[L::kFileHeaderPos + L::kFhNumLayouts];
    std::uint64_t at = get32(L::kFileHeaderPos + L::kFhFirstLayout);
    std::vector<LoadedLayout> out;
    for (std::size_t n = 0; n < count; ++n) {
        if (!fits(at, L::kHeaderSize)) return std::nullopt;
        LoadedLayout l;
        l.position = static_cast<std::uint32_t>(at);
        l.any = img[at + L::kLhKind] == '*';
        l.length = get16(at + L::kLhRecordLength);
        l.name.assign(reinterpret_cast<const char*>(img.data() + at + L::kLhName), L::kLhNameSize);
        // An all-blank name becomes empty: find_last_not_of gives npos, and npos + 1 wraps to 0.
        l.name.erase(l.name.find_last_not_of(' ') + 1);
        // Fields: from the first, forward by their distances, never backwards, until the last.
        const std::uint64_t first = at + get32(at + L::kLhFirstField), last = at + get32(at + L::kLhLastField);
        // The entries from first to last must be whole steps of one field apart. The stored back
        // and forward links are not used, so the walk is bounded and can only move forward.
        if (last < first || (last - first) % L::kFieldSize != 0) return std::nullopt;
        for (std::uint64_t f = first;; f += L::kFieldSize) {
            if (!fits(f, L::kFieldSize) || l.fields.size() == kMaxFieldsPerLayout) return std::nullopt;
            FieldDef d;
            // The stored name length is capped at the name area, so a bad length byte cannot read
            // past the entry.
            const std::size_t name_len = std::min<std::size_t>(img[f + L::kFNameLength], L::kFNameMax);
            d.name.assign(reinterpret_cast<const char*>(img.data() + f + L::kFName), name_len);
            d.category = img[f + L::kFCategory];
            d.int_digits = get16(f + L::kFIntDigits);
            d.dec_digits = get16(f + L::kFDecDigits);
            d.group = img[f + L::kFGroup] != 0;
            d.length = base::load_be32(img.data() + f + L::kFLength);
            d.position = get16(f + L::kFPosition);
            d.is_signed = get16(f + L::kFSigned) != 0;
            // A field outside the record is not trusted: its bytes would be read or written past the record.
            if (d.position == 0 || d.length == 0 || d.position - 1u + d.length > l.length) return std::nullopt;
            l.fields.push_back(std::move(d));
            if (f == last) break;
        }
        // Conditions: a bounded chain moving forward.
        const std::uint64_t values = at + get32(at + L::kLhValueImage);
        if (!fits(values, l.length)) return std::nullopt;
        std::uint64_t c = get32(at + L::kLhFirstCondition);
        if (c != 0) {
            c += at;
            for (;;) {
                // The 64-condition cap together with the forward-only step bounds the chain, even
                // when the image's links form a loop.
                if (!fits(c, L::kConditionSize) || l.conditions.size() == kMaxConditionsPerLayout) return std::nullopt;
                ConditionDef d;
                d.position = get16(c + L::kCPosition);
                const std::uint16_t len = get16(c + L::kCLength);
                // The condition must lie inside the record, so its bytes come from inside the
                // value image checked above.
                if (d.position == 0 || len == 0 || d.position - 1u + len > l.length) return std::nullopt;
                d.value.assign(img.begin() + static_cast<std::ptrdiff_t>(values + d.position - 1),
                               img.begin() + static_cast<std::ptrdiff_t>(values + d.position - 1 + len));
                l.conditions.push_back(std::move(d));
                const std::uint32_t step = get32(c + L::kCForward);
                if (step == 0) break;
                if (step < L::kConditionSize) return std::nullopt;
                c += step;
            }
        }
        out.push_back(std::move(l));
        const std::uint32_t step = get32(at + L::kLhForward);
        // The last layout's forward link is not read as a step. For earlier ones, a step shorter
        // than a header would revisit bytes.
        if (n + 1 < count) {
            if (step < L::kHeaderSize) return std::nullopt;  // no standing still, no going back
            at += step;
        }
    }
    return out;
}

std::optional<std::vector<LoadedLayout>> read_image(std::uint16_t heap) {
    using ReadFn = int (*)(std::uint32_t, std::uint32_t, std::uint32_t, void*);
    // The runtime's virtual-file reader is found by name. As called here, it takes the file, an
    // offset, a length and a buffer, and answers 0 on success.
    auto read = reinterpret_cast<ReadFn>(runtime_symbol("CBL_READ_VFILE"));
    if (!read || heap == 0) return std::nullopt;
    std::uint8_t head[L::kFileHeaderSize];
    // The header is read first, only to learn the image's size. The whole image is then read from
    // offset 0.
    if (read(heap, L::kFileHeaderPos, L::kFileHeaderSize, head) != 0) return std::nullopt;
    const std::uint32_t size = base::load_le32(head + L::kFhImageSize);
    // A size too small to hold the header, or larger than kMaxImage, is refused before allocating.
    if (size < L::kFileHeaderPos + L::kFileHeaderSize || size > kMaxImage) return std::nullopt;
    std::vector<std::uint8_t> img(size);
    if (read(heap, 0, size, img.data()) != 0) return std::nullopt;
    return read_image_bytes(img);
}

Choice choose_layout(const std::vector<LoadedLayout>& layouts, const std::uint8_t* record, std::size_t length) {
    // Every condition must match byte for byte. A condition that reaches past the end of the
    // record is treated as a mismatch, not read.
    auto matches = [&](const LoadedLayout& l) {
        for (const auto& c : l.conditions)
            if (c.position - 1u + c.value.size() > length ||
                std::memcmp(record + c.position - 1, c.value.data(), c.value.size()) != 0)
                return false;
        return true;
    };
    // A record longer than the chosen layout still chooses it, but with result 3. For example, a
    // 120-byte record chosen by an 80-byte layout gives {3, i}.
    auto decide = [&](std::size_t i) { return Choice{length > layouts[i].length ? 3 : 0, i}; };
    // Layouts with conditions are tried first, in image order, and the first whose conditions all
    // match wins.
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (!layouts[i].any && !layouts[i].conditions.empty() && matches(layouts[i])) return decide(i);
    // Only when no condition matches does the first catch-all layout apply: one marked 'any' or
    // one with no conditions. Its position in the file does not matter.
    for (std::size_t i = 0; i < layouts.size(); ++i)
        if (layouts[i].any || layouts[i].conditions.empty()) return decide(i);
    // With no match and no catch-all, the result is 9 and the index is 0.
    return Choice{9, 0};
}

}  // namespace zv::fileprogs
