// The intermediate-code assembler: a line-oriented front end over ProgramBuilder. docs/icasm.md describes the
// source language; this file parses it and calls the builder, attaching line numbers to its errors.
#include "icasm/assembler.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace zv::icasm {
namespace {

// ---------------------------------------------------------------------------------------------------------
// Tokens

struct Token {
    // Word covers names, keywords and mnemonics (including dotted and width forms such as
    // nest.open or cmp.8:2); Number keeps its raw text for later parsing; String holds the text
    // between quotes with each doubled quote collapsed to one; Comma, Colon and Hash are single
    // punctuation marks.
    enum class Kind { Word, Number, String, Comma, Colon, Hash };
    Kind kind;
    std::string text;
};

// Besides letters and underscore, '$' and '*' may begin a word, so a lone '*' becomes a Word token
// that the entry statements test with peek_word("*").
bool word_start(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '*';
}
// Inside a word, digits, '-' and '.' are also allowed, so low-values, goto.depending.num and
// nest.close each come out as a single Word token.
bool word_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '-' || c == '.' || c == '*';
}

// Scans one source line left to right and picks a rule by the current character: whitespace is
// skipped, ';' ends the line as a comment, and anything no rule accepts throws BuildError. The
// caller catches the error and attaches the line number, so no position is kept here.
std::vector<Token> tokenize(std::string_view line) {
    std::vector<Token> out;
    std::size_t i = 0;
    while (i < line.size()) {
        char c = line[i];
        if (c == ';') break;
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
        } else if (c == '"') {
            std::string text;
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        text += '"';
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                text += line[i++];
            }
            // run matches this exact message so that a line with an unclosed string is reported in
            // the first pass only, not again in the second.
            if (!closed) throw BuildError("string not closed");
            out.push_back({Token::Kind::String, text});
        } else if (c == ',') {
            out.push_back({Token::Kind::Comma, ","});
            ++i;
        } else if (c == ':') {
            out.push_back({Token::Kind::Colon, ":"});
            ++i;
        } else if (c == '#') {
            out.push_back({Token::Kind::Hash, "#"});
            ++i;
        } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                   ((c == '-' || c == '+' || c == '.') && i + 1 < line.size() &&
                    (std::isdigit(static_cast<unsigned char>(line[i + 1])) || line[i + 1] == '.'))) {
            // A number starts with a digit, or with '-', '+' or '.' followed by a digit or '.', so
            // -5, +.5 and .5 qualify, while a '-' before a letter matches no rule and is rejected.
            // It then runs over letters, digits and dots, so 0x1F, 3.14 and 12abc each form one
            // token; parse_int rejects the forms that are not integers.
            std::size_t j = i + 1;
            while (j < line.size() && (std::isalnum(static_cast<unsigned char>(line[j])) || line[j] == '.')) ++j;
            out.push_back({Token::Kind::Number, std::string(line.substr(i, j - i))});
            i = j;
        } else if (word_start(c)) {
            // A ':' stays inside the word only when a digit follows it. So "add.4:2" is one word,
            // while in "loop: nop" the word ends at the colon, which becomes its own Colon token
            // and marks a label.
            std::size_t j = i + 1;
            while (j < line.size() && (word_char(line[j]) || (line[j] == ':' && j + 1 < line.size() &&
                                                              std::isdigit(static_cast<unsigned char>(line[j + 1])))))
                ++j;
            out.push_back({Token::Kind::Word, std::string(line.substr(i, j - i))});
            i = j;
        } else {
            // The message quotes the offending character, for example a stray '@' or a '-' not
            // followed by a digit.
            throw BuildError(std::string("unexpected character '") + c + "'");
        }
    }
    return out;
}

// Lowercases ASCII letters byte by byte. Keywords, types and mnemonics are compared after this, so
// they are case-insensitive, while item, paragraph and label names are passed on exactly as
// written.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Text with a "0x" or "0X" prefix and at least one more character is read in base 16; all other
// text is read in base 10. Both of stoll's exceptions (no digits, out of range) become BuildError,
// and text with unread characters left over is rejected: "12abc" stops after 2 of 5 characters and
// fails, as does "3.5". A bare "0x" is read as decimal and fails after the 0, and "-0x10" fails at
// the 'x'.
std::int64_t parse_int(const std::string& text) {
    std::size_t used = 0;
    long long v = 0;
    try {
        bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        v = std::stoll(text, &used, hex ? 16 : 10);
    } catch (const std::exception&) {
        throw BuildError("not an integer: " + text);
    }
    if (used != text.size()) throw BuildError("not an integer: " + text);
    return v;
}

// A cursor over one line's tokens.
class Line {
public:
    // Cursor over one line's tokens: i_ only moves forward. Because peek throws once the tokens
    // run out, any required token that is missing produces "unexpected end of line".
    explicit Line(std::vector<Token> t) : t_(std::move(t)) {}
    bool done() const { return i_ >= t_.size(); }
    const Token& peek() const {
        if (done()) throw BuildError("unexpected end of line");
        return t_[i_];
    }
    // Compares the lowercased token text with w, so callers must pass w in lower case; a token
    // that is not a Word never matches.
    bool peek_word(std::string_view w) const {
        return !done() && t_[i_].kind == Token::Kind::Word && lower(t_[i_].text) == w;
    }
    // Consumes the token only when it matches; on a mismatch the cursor stays where it was, so
    // optional keywords such as thru, using or value can be tried in turn.
    bool accept_word(std::string_view w) {
        if (!peek_word(w)) return false;
        ++i_;
        return true;
    }
    bool accept(Token::Kind k) {
        if (done() || t_[i_].kind != k) return false;
        ++i_;
        return true;
    }
    // Returns a copy of the current token taken before the cursor advances.
    Token next() {
        const Token& t = peek();
        ++i_;
        return t;
    }
    // word, integer and string consume one token whatever its kind and then check it. For example,
    // word("item name") applied to the token 42 throws "item name expected, found '42'".
    std::string word(std::string_view what) {
        Token t = next();
        if (t.kind != Token::Kind::Word) throw BuildError(std::string(what) + " expected, found '" + t.text + "'");
        return t.text;
    }
    std::int64_t integer(std::string_view what) {
        Token t = next();
        if (t.kind != Token::Kind::Number) throw BuildError(std::string(what) + " expected, found '" + t.text + "'");
        return parse_int(t.text);
    }
    std::string string(std::string_view what) {
        Token t = next();
        if (t.kind != Token::Kind::String) throw BuildError(std::string(what) + " expected, found '" + t.text + "'");
        return t.text;
    }
    // Statement handlers call this last, so any tokens left over on a line become an error that
    // names the first leftover token.
    void end() {
        if (!done()) throw BuildError("unexpected '" + t_[i_].text + "'");
    }

private:
    // The line's tokens, owned by the cursor.
    std::vector<Token> t_;
    // Index of the next unread token; done() is true once it reaches t_.size().
    std::size_t i_ = 0;
};

// A number in [lo, hi] from the line.
std::int64_t number_in(Line& l, std::string_view what, std::int64_t lo, std::int64_t hi) {
    // Both bounds are inclusive. For example, "level 256" checked against 0 to 255 throws "level
    // must be 0 to 255".
    std::int64_t v = l.integer(what);
    if (v < lo || v > hi)
        throw BuildError(std::string(what) + " must be " + std::to_string(lo) + " to " + std::to_string(hi));
    return v;
}

// An item's size: 1 byte to 16 MiB.
std::uint32_t size_value(Line& l, std::string_view what) {
    // The upper bound 0xFFFFFF is 16,777,215, the largest value that fits in three bytes.
    return static_cast<std::uint32_t>(number_in(l, what, 1, 0xFFFFFF));
}

// ---------------------------------------------------------------------------------------------------------
// The assembler proper

// Long-form opcodes whose operands the descriptor table names, by mnemonic.
const std::map<std::string, std::uint8_t>& operand_opcodes() {
    // clang-format off
    static const std::map<std::string, std::uint8_t> m = {
        {"nmovl", 0x80},  {"ncmpl", 0x81},  {"nmov", 0x82},      {"ncmp", 0x83},     {"nadd", 0x88},
        {"nsub", 0x89},   {"nmul", 0x8A},   {"ndiv", 0x8B},      {"naddl", 0x8C},    {"nsubl", 0x8D},
        {"nmull", 0x8E},  {"ndivl", 0x8F},  {"ld2", 0x90},       {"ld2l", 0x91},     {"ld1", 0x92},
        {"ld1l", 0x93},   {"st1", 0x94},    {"st1r", 0x95},      {"idxswap", 0x96},  {"accswap", 0x97},
        {"accadd", 0x9C}, {"accsub", 0x9D}, {"accmul", 0x9E},    {"accdiv", 0x9F},   {"amove", 0xA0},
        {"amover", 0xA2}, {"acmp", 0xA3},   {"accpush", 0xA4},   {"accpop", 0xA5},   {"accneg", 0xA6},
        {"isnum", 0xA8},  {"isupper", 0xA9}, {"check", 0xAA},    {"accpow", 0xAF},   {"nmovx", 0xB0},
        {"nmovxl", 0xB1}, {"nedit", 0xB2},  {"neditl", 0xB3},    {"xmovn", 0xB4},    {"st1e", 0xB5},
        {"xedit", 0xB6},  {"st1er", 0xB7},  {"reedit", 0xB8},    {"xtonum", 0xB9},   {"dbcs", 0xBA},
        {"dbcsedit", 0xBB}, {"dbcscmp", 0xBC}, {"dbcsmover", 0xBD}, {"dbcsedit2", 0xBE}, {"dbcsmove", 0xBF},
        {"deedit", 0xE6}, {"nop", 0xE0},
    };
    // clang-format on
    return m;
}

// Opcodes that take nothing after them and have no other statement.
const std::map<std::string, std::uint8_t>& plain_opcodes() {
    // A function-local static, so the map is built once on first use and then shared by every
    // later call.
    static const std::map<std::string, std::uint8_t> m = {
        {"nop.c8", 0xC8}, {"nest.open", 0xCA}, {"nest.close", 0xCB}, {"nest.skip", 0xCC}, {"nest.end", 0xCD},
    };
    return m;
}

// Each mnemonic maps to the comparison the builder's if_ receives. Such a statement takes nothing
// after it, and the block it opens is closed by 'end', with an optional 'else' in between.
const std::map<std::string, Cond>& conditions() {
    static const std::map<std::string, Cond> m = {{"if.gt", Cond::Gt}, {"if.le", Cond::Le}, {"if.eq", Cond::Eq},
                                                  {"if.ne", Cond::Ne}, {"if.lt", Cond::Lt}, {"if.ge", Cond::Ge}};
    return m;
}

// Keyed by the part of a short-form mnemonic before the dot; instruction reads the widths after
// the dot itself.
const std::map<std::string, ShortOp>& short_ops() {
    static const std::map<std::string, ShortOp> m = {{"move", ShortOp::Move},    {"cmp", ShortOp::Compare},
                                                     {"add", ShortOp::Add},      {"sub", ShortOp::Subtract},
                                                     {"mul", ShortOp::Multiply}, {"div", ShortOp::Divide}};
    return m;
}

// Makes two passes over the same lines. Pass 1 applies directives, section headers, external items
// and data declarations to the builder; pass 2 reads only the code section. Errors are collected
// with their line numbers rather than ending the run, so one source can report many of them.
class Assembler {
public:
    AssembleResult run(std::string_view source);

private:
    // The section header seen most recently, which decides how the following lines are read. Each
    // pass starts again from None.
    enum class Section { None, Data, Shared, Linkage, External, Code };

    void pass1_line(Line& l);
    void pass2_line(Line& l);
    void directive(const std::string& word, Line& l);
    void declaration(const std::string& name, Line& l);
    InitialValue value(Line& l);
    Operand operand(Line& l);
    std::vector<Operand> operands(Line& l);
    void instruction(const std::string& mnemonic, Line& l);
    // emplace leaves an existing key untouched, so only the first line that names a paragraph is
    // kept and later uses are ignored.
    void use_paragraph(const std::string& name) { paragraph_uses_.emplace(name, line_); }
    void error(int line, const std::string& message) { result_.errors.push_back({line, message}); }
    // Any statement that reaches the builder before a 'program' line throws here; the per-line
    // catch in run then reports the error on that line.
    ProgramBuilder& b() {
        if (!builder_) throw BuildError("'program NAME' must come first");
        return *builder_;
    }

    // Collects the diagnostics, the program name and, only when no pass reported an error, the
    // built image.
    AssembleResult result_;
    // Null until the 'program' directive creates it; run stops after pass 1 while it is still
    // null.
    std::unique_ptr<ProgramBuilder> builder_;
    // In pass 2 only the difference between code and the other sections matters.
    Section section_ = Section::None;
    // The 1-based number of the line being read, recorded for paragraph and label uses so that
    // undefined names can be reported where they were first used.
    int line_ = 0;
    int linkage_depth_ = 0;  // open groups in the linkage section
    // Open groups in the data and shared sections, counted together; 'end' lowers it, and section
    // changes require it to be zero.
    int data_depth_ = 0;
    // Counter that numbers the reserve items, $reserved1, $reserved2 and so on, across every
    // reserve line so that each name is unique.
    int reserved_ = 0;
    std::map<std::string, int> paragraph_uses_;  // first line that names each paragraph
    // Paragraph names defined by 'para' in pass 2, compared case-sensitively with paragraph_uses_
    // after the passes.
    std::set<std::string> paragraphs_defined_;
    // The first line on which each jump target is named.
    std::map<std::string, int> label_uses_;
    // Labels defined as "NAME:" in pass 2.
    std::set<std::string> labels_defined_;
};

// Expects an already lowercased word; pass1_line then requires the section word to stand alone on
// its line.
bool is_section(const std::string& w) {
    return w == "data" || w == "shared" || w == "linkage" || w == "external" || w == "code";
}
// Directives are applied in pass 1 wherever they appear, even inside the code section, and pass 2
// skips them.
bool is_directive(const std::string& w) {
    static const std::set<std::string> d = {"program",  "level",    "charset",  "fill",    "option", "returncode",
                                            "returncode2", "start",    "extgroup", "currency", "alphabet", "entry-area"};
    return d.count(w) != 0;
}

// Splits the source at '\n' and drops one trailing '\r' per line, so CRLF text gives the same
// lines. Because the loop runs while start <= size, "a\nb\n" yields "a", "b" and a final empty
// line, and empty source yields one empty line; empty lines produce no tokens and are skipped.
AssembleResult Assembler::run(std::string_view source) {
    std::vector<std::string_view> lines;
    for (std::size_t start = 0; start <= source.size();) {
        std::size_t nl = source.find('\n', start);
        if (nl == std::string_view::npos) nl = source.size();
        std::string_view text = source.substr(start, nl - start);
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        lines.push_back(text);
        start = nl + 1;
    }
    // Both passes walk every line; section_ is reset so that pass 2 follows the section headers
    // again from the top.
    for (int pass = 1; pass <= 2; ++pass) {
        section_ = Section::None;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            line_ = static_cast<int>(i + 1);
            try {
                Line l(tokenize(lines[i]));
                // Blank lines and lines holding only a ';' comment have no tokens.
                if (l.done()) continue;
                if (pass == 1)
                    pass1_line(l);
                else
                    pass2_line(l);
            } catch (const BuildError& e) {
                // Tokenising errors are reported once, in the first pass.
                if (pass == 1 || std::string(e.what()) != "string not closed") error(line_, e.what());
            }
        }
        if (pass == 1) {
            if (!builder_) {
                error(0, "no 'program NAME' line");
                return std::move(result_);
            }
            if (data_depth_ != 0 || linkage_depth_ != 0) error(0, "a group is not ended");
            if (!result_.errors.empty()) return std::move(result_);
        }
    }
    // These checks run after pass 2 so that forward references to paragraphs and labels are
    // allowed; each missing name is reported on the first line that used it.
    for (const auto& [name, line] : paragraph_uses_)
        if (!paragraphs_defined_.count(name)) error(line, "paragraph not defined: " + name);
    for (const auto& [name, line] : label_uses_)
        if (!labels_defined_.count(name)) error(line, "label not defined: " + name);
    if (!result_.errors.empty()) return std::move(result_);
    try {
        result_.image = builder_->build();
    } catch (const BuildError& e) {
        error(0, e.what());
    }
    std::sort(result_.errors.begin(), result_.errors.end(),
              [](const Diagnostic& a, const Diagnostic& b) { return a.line < b.line; });
    return std::move(result_);
}

// A first token that is not a Word leaves w empty, so it matches no section, directive, 'end' or
// 'reserve' and is read according to the current section.
void Assembler::pass1_line(Line& l) {
    const Token& first = l.peek();
    std::string w = first.kind == Token::Kind::Word ? lower(first.text) : "";
    // A section header must stand alone, must follow 'program', and may appear only when every
    // group is closed; for example, "code" while a data group is still open throws. The builder is
    // told whether the new section is the shared one; every other section passes false.
    if (is_section(w)) {
        l.next();
        l.end();
        if (!builder_) throw BuildError("'program NAME' must come first");
        if (data_depth_ != 0 || linkage_depth_ != 0) throw BuildError("a group is not ended before '" + w + "'");
        section_ = w == "data"       ? Section::Data
                   : w == "shared"   ? Section::Shared
                   : w == "linkage"  ? Section::Linkage
                   : w == "external" ? Section::External
                                     : Section::Code;
        b().set_shared_area(section_ == Section::Shared);
        return;
    }
    // Directives are accepted before any section and inside any section.
    if (is_directive(w)) {
        l.next();
        directive(w, l);
        return;
    }
    switch (section_) {
        case Section::Code:
            return;  // the second pass
        // Syntax: NAME alnum SIZE, or NAME file, followed by the options private, kept N and value
        // V in any order. A repeated option overwrites the earlier one, as in "buf alnum 80 kept
        // 10 private".
        case Section::External: {
            ExternalSpec spec;
            spec.name = l.word("external item name");
            std::string type = lower(l.word("alnum or file"));
            if (type == "alnum") {
                spec.size = size_value(l, "size");
            } else if (type != "file") {
                throw BuildError("an external item is 'alnum SIZE' or 'file'");
            }
            // Only the 'file' form sets this; a file item leaves spec.size at its default.
            spec.file = type == "file";
            while (!l.done()) {
                if (l.accept_word("private"))
                    spec.private_name = true;
                else if (l.accept_word("kept"))
                    spec.kept = static_cast<std::uint16_t>(number_in(l, "kept bytes", 0, 0xFFFF));
                else if (l.accept_word("value"))
                    spec.value = value(l);
                else
                    throw BuildError("unexpected '" + l.peek().text + "'");
            }
            b().add_external(spec);
            return;
        }
        // The data, shared and linkage sections share the same declaration syntax; 'end' closes
        // the innermost group, using the linkage counter or the data counter according to the
        // section.
        case Section::Data:
        case Section::Shared:
        case Section::Linkage: {
            if (w == "end") {
                l.next();
                l.end();
                if (section_ != Section::Linkage) {
                    if (data_depth_ == 0) throw BuildError("'end' without a group");
                    --data_depth_;
                } else {
                    if (linkage_depth_ == 0) throw BuildError("'end' without a group");
                    --linkage_depth_;
                }
                b().end_group();
                return;
            }
            if (w == "reserve") {
                // reserve N: N unnamed one-byte items, so that later items need two-byte references.
                l.next();
                auto n = l.integer("count");
                l.end();
                // Allowed only at the top level of the data section: not in shared or linkage, and
                // not inside a group.
                if (section_ != Section::Data || data_depth_ != 0) throw BuildError("reserve belongs in data");
                if (n < 1 || n > 60000) throw BuildError("reserve 1 to 60000 references");
                // Each item is one byte long. "reserve 3" written twice yields $reserved1 to
                // $reserved6, because the counter is never reset.
                for (std::int64_t i = 0; i < n; ++i) {
                    ItemSpec spec;
                    spec.name = "$reserved" + std::to_string(++reserved_);
                    spec.length = 1;
                    b().add_item(spec);
                }
                return;
            }
            // Every other line here has the form NAME TYPE ...; the name is kept exactly as
            // written.
            std::string name = l.word("item name");
            declaration(name, l);
            return;
        }
        // A line before any section header that is not a directive.
        case Section::None:
            throw BuildError("'" + first.text + "' outside a section");
    }
}

// All sections other than code are recorded as Data here, because pass 2 only needs to know
// whether it is inside code.
void Assembler::pass2_line(Line& l) {
    const Token& first = l.peek();
    std::string w = first.kind == Token::Kind::Word ? lower(first.text) : "";
    if (is_section(w)) {
        section_ = w == "code" ? Section::Code : Section::Data;
        return;
    }
    // Declarations were already handled in pass 1, and directives too, even those written inside
    // code.
    if (section_ != Section::Code || is_directive(w)) return;
    // NAME: a label, possibly followed by an instruction.
    if (first.kind == Token::Kind::Word) {
        // A word followed by ':' is a label, and an instruction may follow it on the same line, as
        // in "Loop: nop". The label keeps its case, while the mnemonic is lowercased.
        Token name = l.next();
        if (l.accept(Token::Kind::Colon)) {
            b().label(name.text);
            labels_defined_.insert(name.text);
            if (l.done()) return;
            name = l.next();
            // After a label, only a Word may begin the instruction; a number there is rejected.
            if (name.kind != Token::Kind::Word) throw BuildError("instruction expected");
        }
        instruction(lower(name.text), l);
        return;
    }
    // A line that starts with a number, string or punctuation.
    throw BuildError("instruction expected, found '" + first.text + "'");
}

// 'program' creates the builder and may appear only once. Every other directive reaches the
// builder through b(), which fails before 'program', and then falls through to the final l.end()
// check for trailing tokens.
void Assembler::directive(const std::string& word, Line& l) {
    if (word == "program") {
        if (builder_) throw BuildError("'program' given twice");
        std::string name = l.word("program name");
        l.end();
        builder_ = std::make_unique<ProgramBuilder>(name);
        result_.program_name = name;
        return;
    }
    ProgramBuilder& pb = b();
    if (word == "level") {
        // The level is range-checked here to 0 to 255 and passed on as an int.
        pb.set_level(static_cast<int>(number_in(l, "level", 0, 255)));
    } else if (word == "charset") {
        std::string cs = lower(l.word("ascii or ebcdic"));
        if (cs == "ascii")
            pb.set_charset(CharSet::Ascii);
        else if (cs == "ebcdic")
            pb.set_charset(CharSet::Ebcdic);
        else
            throw BuildError("charset is ascii or ebcdic");
    } else if (word == "fill") {
        // The range is checked by hand here, so the message differs from the one number_in gives.
        auto v = l.integer("fill byte");
        if (v < 0 || v > 255) throw BuildError("the fill byte is 0 to 255");
        pb.set_fill_byte(static_cast<std::uint8_t>(v));
    } else if (word == "option") {
        // At least one name is required. Several names may share a line, and each one ORs its bit
        // into its own header byte: "option divide-check index-check" sets both bits in
        // Options142. resident and decimal-point-is-comma use setters instead of OR, and
        // frame-takes-errors goes to the entry options.
        if (l.done()) throw BuildError("option name expected");
        while (!l.done()) {
            std::string o = lower(l.word("option name"));
            if (o == "soft-error-frame")
                pb.or_header_byte(Field::RunOptions, bits::kRunSoftErrorFrame);
            else if (o == "start-check")
                pb.or_header_byte(Field::RunOptions, bits::kRunStartOption);
            else if (o == "divide-check")
                pb.or_header_byte(Field::Options142, bits::kOpt142DivideCheck);
            else if (o == "index-check")
                pb.or_header_byte(Field::Options142, bits::kOpt142IndexCheck);
            else if (o == "perform-walk-return")
                pb.or_header_byte(Field::Options141, bits::kOpt141PerformReturn);
            else if (o == "perform-walk-end")
                pb.or_header_byte(Field::Options141, bits::kOpt141PerformEnd);
            else if (o == "no-check-move")
                pb.or_header_byte(Field::Options210, bits::kOpt210NoCheckMove);
            else if (o == "no-check-compare")
                pb.or_header_byte(Field::Options210, bits::kOpt210NoCheckCompare);
            else if (o == "data-check")
                pb.or_header_byte(Field::ModelOptions, bits::kModelDataCheck);
            else if (o == "locale")
                pb.or_header_byte(Field::CharSet, bits::kCharSetLocale);
            else if (o == "frame-takes-errors")
                pb.or_entry_options(bits::kEntryFrameTakesErrors);
            else if (o == "extended-file-status")
                pb.or_header_byte(Field::Options142, bits::kOpt142ExtendedFileStatus);
            else if (o == "resident")
                pb.set_option_word_208(bits::kWord208Resident);
            else if (o == "decimal-point-is-comma")
                pb.set_decimal_comma(true);
            else
                throw BuildError("unknown option: " + o);
        }
    } else if (word == "returncode") {
        // These four directives pass the name as written (case kept) and read nothing else.
        pb.set_return_code(l.word("item name"));
    } else if (word == "returncode2") {
        pb.set_second_return_code(l.word("item name"));
    } else if (word == "start") {
        pb.set_start_entry(l.word("entry name"));
    } else if (word == "extgroup") {
        pb.set_external_group(l.word("group name"));
    } else if (word == "currency") {
        // Given as a string because a bare $ would be read as a word. It must hold exactly one
        // character, as in currency "$".
        const std::string sign = l.string("the currency sign");
        if (sign.size() != 1) throw BuildError("the currency sign is one character");
        pb.set_currency_sign(sign[0]);
    } else if (word == "entry-area") {
        // entry-area ENTRY end N: an entry-relative code area with its origin at ENTRY.
        const std::string entry = l.word("the origin entry");
        if (!l.accept_word("end")) throw BuildError("'end N' expected after the origin entry");
        // The range 0 to 0xFFFFFFFF fits the uint32_t cast exactly.
        pb.set_entry_code_area(entry, static_cast<std::uint32_t>(number_in(l, "the end reference", 0, 0xFFFFFFFF)));
    } else if (word == "alphabet") {
        // The whole string is passed on as one argument.
        pb.set_alphabet(l.string("the alphabet's characters"));
    }
    l.end();
}

// The builder's charset is read at the moment the declaration is processed, so 'spaces' becomes
// 0x40 only when "charset ebcdic" came earlier in the source, and 0x20 otherwise. Numbers keep
// their text, so values such as -1.5 reach the builder unparsed.
InitialValue Assembler::value(Line& l) {
    const bool ebcdic = b().charset() == CharSet::Ebcdic;
    Token t = l.next();
    if (t.kind == Token::Kind::String) return InitialValue::of_text(t.text);
    if (t.kind == Token::Kind::Number) return InitialValue::of_number(t.text);
    if (t.kind == Token::Kind::Word) {
        std::string w = lower(t.text);
        if (w == "spaces" || w == "space") return InitialValue::fill(ebcdic ? 0x40 : 0x20);
        // Zeros become the repeated pattern "0", and "all" takes the string that follows, e.g. all
        // "ab".
        if (w == "zeros" || w == "zeroes" || w == "zero") return InitialValue::pattern("0");
        if (w == "low-values") return InitialValue::fill(0x00);
        if (w == "high-values") return InitialValue::fill(0xFF);
        if (w == "all") return InitialValue::pattern(l.string("a string after 'all'"));
    }
    throw BuildError("value expected, found '" + t.text + "'");
}

// Syntax: NAME TYPE type-arguments options [value V]. Each type reads its own arguments and then
// calls the options lambda with the option words it allows. The lambda returns the flag words it
// saw (such as signed or alnum), and the type branch chooses the usage from them.
void Assembler::declaration(const std::string& name, Line& l) {
    ProgramBuilder& pb = b();
    ItemSpec spec;
    spec.name = name;
    std::string type = lower(l.word("item type"));
    // Captures spec and type by reference, so dec, digits, options and control write straight into
    // the item being built.
    auto options = [&](std::initializer_list<std::string_view> words) {
        std::set<std::string> seen;
        // Stops at 'value' or at the end of the line; value is read once, after all options.
        while (!l.done() && !l.peek_word("value")) {
            std::string w = lower(l.word("item option"));
            // 'based' and 'cell' are accepted for any type, but only in the data section; anywhere
            // else they go through the allowed-word check and are rejected.
            if (w == "based" && section_ == Section::Data) {
                spec.based_on = l.word("pointer item");
                continue;
            }
            if (w == "cell" && section_ == Section::Data) {
                spec.index_cell = static_cast<int>(number_in(l, "index-block cell", 0, 3));
                continue;
            }
            // For example, "x alnum 10 signed" throws "unexpected 'signed' for a alnum item",
            // because alnum allows no option words.
            if (std::find(words.begin(), words.end(), w) == words.end())
                throw BuildError("unexpected '" + w + "' for a " + type + " item");
            if (w == "dec")
                spec.decimals = static_cast<int>(number_in(l, "decimal places", -99, 99));
            else if (w == "options")
                spec.edit_options = static_cast<std::uint8_t>(number_in(l, "options byte", 0, 255));
            else if (w == "digits")
                spec.digits = static_cast<int>(number_in(l, "digits", 0, 255));
            else if (w == "control") {
                // Each pair of hex digits forms one byte: "0A3f" gives 0x0A and 0x3F. Odd lengths
                // are rejected before pairing, so hex[i + 1] always exists.
                std::string hex = l.string("control bytes in hex");
                if (hex.size() % 2) throw BuildError("control bytes need an even number of hex digits");
                auto nibble = [](char c) {
                    if (c >= '0' && c <= '9') return c - '0';
                    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                    throw BuildError(std::string("not a hex digit: '") + c + "'");
                };
                for (std::size_t i = 0; i < hex.size(); i += 2)
                    spec.control.push_back(static_cast<std::uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
            } else
                seen.insert(w);
        }
        // The value, if any, must be the last thing on the line.
        if (l.accept_word("value")) spec.value = value(l);
        l.end();
        return seen;
    };
    bool group = false;
    // An alphanumeric item takes a length from 1 to 0xFFFFFF and no option words.
    if (type == "alnum") {
        spec.usage = Usage::Alphanumeric;
        spec.length = size_value(l, "length");
        options({});
    } else if (type == "display") {
        // When several sign words are given, trailing wins over leading, and leading over signed;
        // "display 5 signed trailing" gives DisplayTrailingSep.
        spec.digits = static_cast<int>(number_in(l, "digits", 0, 99));
        auto s = options({"dec", "signed", "trailing", "leading"});
        spec.usage = s.count("trailing")  ? Usage::DisplayTrailingSep
                     : s.count("leading") ? Usage::DisplayLeadingSep
                     : s.count("signed")  ? Usage::DisplaySigned
                                          : Usage::DisplayUnsigned;
    } else if (type == "packed") {
        spec.digits = static_cast<int>(number_in(l, "digits", 0, 99));
        auto s = options({"dec", "signed"});
        spec.usage = s.count("signed") ? Usage::PackedSigned : Usage::PackedUnsigned;
    } else if (type == "binary" || type == "native") {
        // binary and native share the syntax: a size of 1 to 16 bytes with optional dec and
        // signed.
        spec.bytes = static_cast<int>(number_in(l, "size in bytes", 1, 16));
        auto s = options({"dec", "signed"});
        bool sign = s.count("signed") != 0;
        spec.usage = type == "binary" ? (sign ? Usage::BinarySigned : Usage::BinaryUnsigned)
                                      : (sign ? Usage::NativeSigned : Usage::NativeUnsigned);
    } else if (type == "pointer") {
        // A pointer is stored as a 4-byte native unsigned item.
        spec.usage = Usage::NativeUnsigned;
        spec.bytes = 4;
        options({});
    } else if (type == "float") {
        // Read with integer rather than number_in so that only the values 4 and 8 pass.
        auto size = l.integer("4 or 8");
        if (size != 4 && size != 8) throw BuildError("a float item is 4 or 8 bytes");
        spec.usage = size == 4 ? Usage::Float4 : Usage::Float8;
        options({});
    } else if (type == "edited" && !l.done() && l.peek().kind == Token::Kind::String) {
        // edited "PICTURE" [options N]: the control bytes, digits and length come from the picture.
        Picture pic = compile_picture(l.string("picture"), pb.decimal_comma(), pb.currency_sign());
        // The picture is compiled during pass 1 with the decimal-comma setting and currency sign
        // in effect at that point, so those directives must come before the item to affect it.
        // Only 'options' is allowed besides based, cell and value.
        options({"options"});
        spec.length = pic.length;
        spec.control = pic.control;
        // Options given on the line are combined with the picture's own: options 0x10 with picture
        // options 0x02 gives 0x12.
        spec.edit_options = static_cast<std::uint8_t>(spec.edit_options | pic.options);
        spec.digits = pic.digits;
        spec.decimals = pic.decimals;
        spec.usage = pic.alphanumeric ? Usage::AlnumEdited : Usage::NumericEdited;
    } else if (type == "edited") {
        // Without a picture, the length, control bytes, digits and decimals are all given by hand,
        // and the alnum flag selects alphanumeric-edited usage.
        spec.length = size_value(l, "length");
        auto s = options({"control", "options", "digits", "dec", "alnum"});
        spec.usage = s.count("alnum") ? Usage::AlnumEdited : Usage::NumericEdited;
    } else if (type == "group") {
        // A top-level group in linkage starts a parameter record and may not have a value; every
        // other group, including groups nested inside linkage, uses begin_group. The depth is
        // increased only after this test, so the test sees the level outside the new group.
        group = true;
        InitialValue v;
        if (l.accept_word("value")) v = value(l);
        l.end();
        if (section_ == Section::Linkage && linkage_depth_ == 0) {
            if (v.type != InitialValue::Type::None) throw BuildError("a parameter record has no value");
            pb.begin_record(name);
        } else {
            pb.begin_group(name, v);
        }
        (section_ == Section::Linkage ? linkage_depth_ : data_depth_)++;
    } else {
        throw BuildError("unknown item type: " + type);
    }
    // A group's items follow on later lines until its 'end'.
    if (group) return;
    // An elementary item at the top level of linkage is a parameter record by itself; everywhere
    // else, including inside linkage groups, it is added as an ordinary item.
    if (section_ == Section::Linkage && linkage_depth_ == 0)
        pb.add_record(spec);
    else
        pb.add_item(spec);
}

// Reads one operand: a string literal, a number (with or without '#', so #5 and 5 are the same), a
// figurative word, or else an item name kept as written. Unlike initial values, 'spaces' here is
// always the text " ", whatever the charset.
Operand Assembler::operand(Line& l) {
    Token t = l.next();
    switch (t.kind) {
        case Token::Kind::String:
            return Operand::literal(t.text);
        case Token::Kind::Number:
            return Operand::number(t.text);
        case Token::Kind::Hash: {
            Token n = l.next();
            if (n.kind != Token::Kind::Number) throw BuildError("number expected after '#'");
            return Operand::number(n.text);
        }
        case Token::Kind::Word: {
            std::string w = lower(t.text);
            if (w == "spaces" || w == "space") return Operand::all(" ");
            if (w == "zeros" || w == "zeroes" || w == "zero") return Operand::all("0");
            if (w == "all") return Operand::all(l.string("a string after 'all'"));
            return Operand::item(t.text);
        }
        default:
            throw BuildError("operand expected, found '" + t.text + "'");
    }
}

// Reads comma-separated operands, possibly none. It stops at the first token after an operand that
// is not a comma and leaves that token for the caller's end() check.
std::vector<Operand> Assembler::operands(Line& l) {
    std::vector<Operand> out;
    if (l.done()) return out;
    out.push_back(operand(l));
    while (l.accept(Token::Kind::Comma)) out.push_back(operand(l));
    return out;
}

// The mnemonic arrives lowercased. It is tested first as a short form, then against the
// operand-opcode and condition tables, then against the named statements, and last against the
// plain opcodes, op, and bytes/raw.
void Assembler::instruction(const std::string& m, Line& l) {
    ProgramBuilder& pb = b();
    // For statements that take exactly one operand; both none and several are rejected.
    auto one = [&]() {
        auto ops = operands(l);
        if (ops.size() != 1) throw BuildError(m + " takes one operand");
        return ops[0];
    };
    // Records each paragraph use with its line so that run can report names that are never
    // defined.
    auto para_name = [&]() {
        std::string n = l.word("paragraph name");
        use_paragraph(n);
        return n;
    };
    // Short forms: move.2, add.4, cmp.8:2 (destination width : source width).
    if (auto dot = m.find('.'); dot != std::string::npos && short_ops().count(m.substr(0, dot))) {
        std::string widths = m.substr(dot + 1);
        int dest = 0, src = 0;
        auto colon = widths.find(':');
        try {
            dest = std::stoi(widths.substr(0, colon));
            src = colon == std::string::npos ? dest : std::stoi(widths.substr(colon + 1));
        } catch (const std::exception&) {
            throw BuildError("widths expected after '" + m.substr(0, dot + 1) + "'");
        }
        Operand source = operand(l);
        if (!l.accept(Token::Kind::Comma)) throw BuildError("',' and a destination expected");
        std::string destination = l.word("destination item");
        l.end();
        pb.short_op(short_ops().at(m.substr(0, dot)), dest, src, source, destination);
        return;
    }
    // The operands are passed on as written; this code does not check their number against the
    // opcode.
    if (auto it = operand_opcodes().find(m); it != operand_opcodes().end()) {
        pb.op(it->second, operands(l));
        l.end();
        return;
    }
    // Conditions take nothing after them.
    if (auto it = conditions().find(m); it != conditions().end()) {
        l.end();
        pb.if_(it->second);
        return;
    }
    // Records the paragraph as defined; names are compared case-sensitively with the recorded
    // uses.
    if (m == "para") {
        std::string n = l.word("paragraph name");
        l.end();
        pb.paragraph(n);
        paragraphs_defined_.insert(n);
    } else if (m == "entry") {
        // "entry *" gives an empty name: the comma expression consumes the '*' and yields an empty
        // string. Each record after 'using' may be followed by 'value' to mark it as passed by
        // value.
        std::string n = l.peek_word("*") ? (l.next(), std::string()) : l.word("entry name");
        std::vector<ProgramBuilder::EntryParam> params;
        if (l.accept_word("using")) {
            do {
                ProgramBuilder::EntryParam p;
                p.record = l.word("parameter record");
                p.by_value = l.accept_word("value");
                params.push_back(p);
            } while (l.accept(Token::Kind::Comma));
        }
        l.end();
        pb.add_entry(n, params);
    } else if (m == "segment") {
        // Segment numbers 0 to 255, handed on as an int.
        auto n = number_in(l, "segment number", 0, 255);
        l.end();
        pb.set_segment(static_cast<int>(n));
    } else if (m == "else") {
        l.end();
        pb.else_();
    } else if (m == "end") {
        l.end();
        pb.end_if();
    } else if (m == "perform") {
        // "perform A" or "perform A thru B"; both paragraph names are recorded as uses.
        std::string first = para_name();
        if (l.accept_word("thru")) {
            std::string last = para_name();
            l.end();
            pb.perform_thru(first, last);
        } else {
            l.end();
            pb.perform(first);
        }
    } else if (m == "goto") {
        std::string p = para_name();
        l.end();
        pb.go_to(p);
    } else if (m == "goto.seg") {
        std::string p = para_name();
        l.end();
        pb.go_to_in_segment(p);
    } else if (m == "perform.exit") {
        std::string p = para_name();
        l.end();
        pb.perform_exit(p);
    } else if (m == "goto.depending" || m == "goto.depending.num") {
        // "goto.depending k, p1, p2": an operand, then the paragraphs. The plain form requires an
        // item; the .num form accepts any operand.
        Operand v = operand(l);
        std::vector<std::string> ps;
        while (l.accept(Token::Kind::Comma)) ps.push_back(para_name());
        l.end();
        if (m == "goto.depending") {
            if (v.type != Operand::Type::Item) throw BuildError("GO TO DEPENDING needs an item");
            pb.go_to_depending(v.text, ps);
        } else {
            pb.go_to_depending_numeric(v, ps);
        }
    } else if (m == "jump") {
        // Labels are checked like paragraphs: the first use is kept, and a label that is never
        // defined is reported after pass 2.
        std::string n = l.word("label");
        l.end();
        label_uses_.emplace(n, line_);
        pb.jump(n);
    } else if (m == "call" || m == "call.num") {
        // call takes an operand as its target and call.num takes a routine number. In the using
        // list, the word 'omitted' (in any case) becomes an empty name: "using a, omitted, b"
        // gives {"a", "", "b"}.
        Operand target;
        std::int64_t number = 0;
        if (m == "call")
            target = operand(l);
        else
            number = l.integer("routine number");
        std::vector<std::string> params;
        if (l.accept_word("using")) {
            do {
                std::string p = l.word("parameter");
                params.push_back(lower(p) == "omitted" ? std::string() : p);
            } while (l.accept(Token::Kind::Comma));
        }
        l.end();
        if (m == "call") {
            pb.call(target, params);
        } else {
            if (number < 0 || number > 255) throw BuildError("routine numbers are 0 to 255");
            pb.call_numbered(static_cast<std::uint8_t>(number), params);
        }
    } else if (m == "cancel") {
        pb.cancel(one());
    } else if (m == "frame.open") {
        // The parameter count ranges from 0 to 0x3FFF. Frame flags are optional; when they are
        // absent, opts stays empty.
        auto n = number_in(l, "parameter count", 0, 0x3FFF);
        std::optional<std::uint16_t> opts;
        if (l.accept_word("options")) opts = static_cast<std::uint16_t>(number_in(l, "frame flags", 0, 0xFFF));
        l.end();
        pb.frame_open(static_cast<int>(n), opts);
    } else if (m == "frame.param") {
        // The operand is optional; without a comma, a default-constructed Operand is passed.
        auto k = number_in(l, "parameter kind", 0, 18);
        Operand o;
        if (l.accept(Token::Kind::Comma)) o = operand(l);
        l.end();
        pb.frame_param(static_cast<int>(k), o);
    } else if (m == "frame.call" || m == "frame.call.address" || m == "frame.call.entry") {
        // frame.call.entry takes an entry name (or '*' for an empty name); the other two take an
        // operand. The convention defaults to 0 and otherwise ranges from 0 to 3.
        Operand target;
        std::string entry;
        if (m == "frame.call.entry")
            entry = l.peek_word("*") ? (l.next(), std::string()) : l.word("entry name");
        else
            target = operand(l);
        int conv = l.accept_word("conv") ? static_cast<int>(number_in(l, "call convention", 0, 3)) : 0;
        l.end();
        if (m == "frame.call")
            pb.frame_call_name(target, conv);
        else if (m == "frame.call.address")
            pb.frame_call_address(target, conv);
        else
            pb.frame_call_entry(entry, conv);
    } else if (m == "display" || m == "display.nonl") {
        // Each operand is displayed in turn. Plain 'display' then ends the line, even with no
        // operands, while display.nonl does not.
        auto ops = operands(l);
        l.end();
        for (const auto& o : ops) pb.display(o);
        if (m == "display") pb.display_line_end();
    } else if (m == "accept") {
        std::string item = l.word("item");
        l.end();
        pb.accept(item);
    } else if (m == "stop" || m == "goback" || m == "exit.with") {
        // The value is optional; when it is absent, Operand::count(0) is used.
        auto ops = operands(l);
        l.end();
        if (ops.size() > 1) throw BuildError(m + " takes at most one value");
        Operand v = ops.empty() ? Operand::count(0) : ops[0];
        if (m == "stop")
            pb.stop_run(v);
        else if (m == "goback")
            pb.goback(v);
        else
            pb.exit_with(v);
    } else if (m == "ret") {
        // A sub-code followed by an optional operand, which defaults to Operand::count(0).
        auto code = l.integer("sub-code");
        Operand o = Operand::count(0);
        if (l.accept(Token::Kind::Comma)) o = operand(l);
        l.end();
        if (code < 0 || code > 255) throw BuildError("0xE5 sub-codes are 0 to 19");
        pb.return_op(static_cast<std::uint8_t>(code), o);
    } else if (m == "stop.rc") {
        // These exits take nothing after the mnemonic.
        l.end();
        pb.stop_run_return_code();
    } else if (m == "exit.program") {
        l.end();
        pb.exit_program();
    } else if (m == "exit.activation") {
        l.end();
        pb.exit_activation();
    } else if (m == "size.on" || m == "size.off") {
        // size.on and size.off are sub-operations 8 and 9 with no operands or numbers.
        l.end();
        pb.sub_op(m == "size.on" ? 8 : 9, {}, {});
    } else if (m == "sub") {
        // "sub CODE, arg, ...". For codes 1, 11 and 21, number arguments go to nums rather than
        // becoming operands. For code 1, the operand added second is recorded as a paragraph use:
        // in "sub 1, 5, x, P", the 5 goes to nums, x is the first operand and P is the second, so
        // P is checked.
        auto code = l.integer("sub-code");
        std::vector<Operand> ops;
        std::vector<std::int64_t> nums;
        while (l.accept(Token::Kind::Comma)) {
            if (l.peek().kind == Token::Kind::Number && (code == 1 || code == 11 || code == 21)) {
                nums.push_back(l.integer("number"));
            } else {
                Operand o = operand(l);
                if (code == 1 && ops.size() == 1) use_paragraph(o.text);
                ops.push_back(o);
            }
        }
        l.end();
        if (code < 0 || code > 255) throw BuildError("sub-codes are 0 to 22");
        pb.sub_op(static_cast<std::uint8_t>(code), ops, nums);
    } else if (m == "index.store" || m == "index.check" || m == "index.add") {
        // The operand area is 1 or 2, and the value must fit a signed 32-bit integer.
        auto area = number_in(l, "operand area", 1, 2);
        if (!l.accept(Token::Kind::Comma)) throw BuildError("',' and a value expected");
        auto v = number_in(l, "value", INT32_MIN, INT32_MAX);
        l.end();
        if (m == "index.store")
            pb.index_store(static_cast<int>(area), v);
        else if (m == "index.check")
            pb.index_check(static_cast<int>(area), v);
        else
            pb.index_add(static_cast<int>(area), v);
    } else if (m == "index.mul") {
        // Syntax: area, operand, value, separated by commas.
        auto area = number_in(l, "operand area", 1, 2);
        if (!l.accept(Token::Kind::Comma)) throw BuildError("',' and an item expected");
        Operand o = operand(l);
        if (!l.accept(Token::Kind::Comma)) throw BuildError("',' and a value expected");
        auto v = number_in(l, "value", INT32_MIN, INT32_MAX);
        l.end();
        pb.index_multiply(static_cast<int>(area), o, v);
    } else if (m == "index.address") {
        // Syntax: area, then an item name.
        auto area = number_in(l, "operand area", 1, 2);
        if (!l.accept(Token::Kind::Comma)) throw BuildError("',' and an item expected");
        std::string item = l.word("item");
        l.end();
        pb.index_address(static_cast<int>(area), item);
    } else if (m == "subscript") {
        // Syntax: item, element size 1 to 8, then operand area 1 or 2.
        std::string item = l.word("item");
        if (!l.accept(Token::Kind::Comma)) throw BuildError("',' and an element size expected");
        auto size = number_in(l, "element size", 1, 8);
        if (!l.accept(Token::Kind::Comma)) throw BuildError("',' and an operand area expected");
        auto area = number_in(l, "operand area", 1, 2);
        l.end();
        pb.subscript(item, static_cast<int>(size), static_cast<int>(area));
    } else if (m == "class" || m == "switch" || m == "request" || m == "float") {
        // Each takes a byte, then an optional operand. For request, the operand may be omitted
        // (giving an empty name) but must be an item if present; the other three require it. The
        // 'float' here is a code statement, separate from the 'float' item type in data.
        auto v = l.integer(m == "float" ? "sub-code" : m == "class" ? "class byte" : "selector");
        if (v < 0 || v > 255) throw BuildError("a byte is 0 to 255");
        auto byte = static_cast<std::uint8_t>(v);
        Operand o;
        bool has = l.accept(Token::Kind::Comma);
        if (has) o = operand(l);
        l.end();
        if (m == "request") {
            if (has && o.type != Operand::Type::Item) throw BuildError("request names an item");
            pb.request(byte, has ? o.text : std::string());
        } else {
            if (!has) throw BuildError(m + " needs an operand");
            if (m == "class")
                pb.class_test(byte, o);
            else if (m == "switch")
                pb.entry_switch(byte, o);
            else
                pb.float_op(byte, o);
        }
    } else if (auto plain = plain_opcodes().find(m); plain != plain_opcodes().end()) {
        // The plain opcodes are checked only after every named statement, and no name appears in
        // both places.
        l.end();
        pb.plain(plain->second);
    } else if (m == "op") {
        // Emits any long-form opcode 0x80 to 0xFF with an optional operand list after a comma, as
        // in "op 0x82, a, b".
        auto code = l.integer("opcode");
        std::vector<Operand> ops;
        if (l.accept(Token::Kind::Comma)) ops = operands(l);
        l.end();
        if (code < 0x80 || code > 0xFF) throw BuildError("op takes a long-form opcode 0x80 to 0xFF");
        pb.op(static_cast<std::uint8_t>(code), ops);
    } else if (m == "bytes" || m == "raw") {
        // One or more comma-separated byte values from 0 to 255; 'bytes' and 'raw' hand them to
        // different builder calls.
        std::vector<std::uint8_t> bytes;
        do {
            auto v = l.integer("byte");
            if (v < 0 || v > 255) throw BuildError("a byte is 0 to 255");
            bytes.push_back(static_cast<std::uint8_t>(v));
        } while (l.accept(Token::Kind::Comma));
        l.end();
        if (m == "bytes")
            pb.instruction_bytes(bytes);
        else
            pb.raw_bytes(bytes);
    } else {
        // Reached by any mnemonic that matches none of the forms above.
        throw BuildError("unknown instruction: " + m);
    }
}

}  // namespace

// Each call uses a fresh Assembler, so no state carries over from one source to the next.
AssembleResult assemble(std::string_view source) {
    return Assembler().run(source);
}

// Writes one line per diagnostic as "file:line: message", leaving out the line when it is 0:
// "prog.ics:12: unknown instruction: foo", or "prog.ics: no 'program NAME' line".
std::string format_diagnostics(std::string_view file_name, const std::vector<Diagnostic>& errors) {
    std::ostringstream out;
    for (const auto& e : errors) {
        out << file_name;
        if (e.line > 0) out << ':' << e.line;
        out << ": " << e.message << '\n';
    }
    return out.str();
}

}  // namespace zv::icasm
