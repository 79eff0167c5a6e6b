// The VBScript engine's lexer and parser: text to tokens to the tree of vbs_syntax.h, by recursive descent.
#include "vbs_syntax.h"
#include "vbs_values.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace zv::script::vbs {

// Only ASCII A-Z are lowered. Other letters are left as they are, so names match regardless of
// case only within ASCII.
std::u16string Key(std::u16string_view name) {
    std::u16string key(name);
    for (char16_t& c : key) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    }
    return key;
}

namespace {

// Words that are never names of variables or procedures.
constexpr std::u16string_view kReserved[] = {
    u"and", u"call", u"case", u"class", u"const", u"dim", u"do", u"each", u"else", u"elseif", u"empty", u"end",
    u"eqv", u"exit", u"false", u"for", u"function", u"get", u"goto", u"if", u"imp", u"in", u"is", u"let", u"loop",
    u"mod", u"new", u"next", u"not", u"nothing", u"null", u"on", u"option", u"or", u"private", u"property",
    u"public", u"redim", u"rem", u"resume", u"select", u"set", u"step", u"sub", u"then", u"to", u"true", u"until",
    u"wend", u"while", u"with", u"xor",
};

// This is a linear search of the table. Words such as "preserve", "explicit", "error" and "byval"
// are not in it; the parser recognises them only where it expects them.
bool IsReserved(std::u16string_view key) {
    return std::find(std::begin(kReserved), std::end(kReserved), key) != std::end(kReserved);
}

// Names start only with ASCII letters.
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
// A lone carriage return is a blank: lines end with "\n" or "\r\n" (as the host numbers them).
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\f' || c == u'\v' || c == u'\r' || c == 0xA0; }

enum class Tok : std::uint8_t { Name, Number, String, Symbol, EndOfStatement, End };

// One lexed unit. Only the fields that its kind uses are filled.
struct Token {
    Tok kind = Tok::End;
    Pos pos;
    std::u16string text;  // Name: as written; Symbol: the symbol; EndOfStatement: "\n" or ":"
    std::u16string key;   // Name: lower case
    Value value;          // Number, String
};

// Wraps a SyntaxError in a type of its own. The parser's trial parses and Parse can then catch
// syntax failures and nothing else.
struct Failure {
    SyntaxError error;
};

[[noreturn]] void Fail(Pos pos, std::string message) {
    throw Failure{SyntaxError{pos, std::move(message)}};
}

// Turns the whole text into tokens in one pass. i_ is the read position; lineStart_ and line_ give
// each token its line and column.
class Lexer {
public:
    explicit Lexer(std::u16string_view text) : s_(text) {}

    std::vector<Token> Run() {
        std::vector<Token> tokens;
        while (i_ < s_.size()) {
            char16_t c = s_[i_];
            // The tests run in order. '\r' counts as a blank here, so "\r\n" ends a statement at
            // its '\n'.
            if (IsBlank(c)) {
                ++i_;
            } else if (c == u'\n' || (c == u'\r' && i_ + 1 < s_.size() && s_[i_ + 1] == u'\n')) {
                // A line break ends a statement just as ':' does.
                Push(tokens, Tok::EndOfStatement, u"\n");
                NewLine();
            } else if (c == u':') {
                Push(tokens, Tok::EndOfStatement, u":");
                ++i_;
            } else if (c == u'\'') {
                // The line break after a ' comment is left in place, so it still ends the
                // statement.
                SkipToEndOfLine();
            } else if (IsLetter(c)) {
                Pos at = Here();
                std::size_t start = i_;
                while (i_ < s_.size() && (IsLetter(s_[i_]) || IsDigit(s_[i_]) || s_[i_] == u'_')) ++i_;
                std::u16string text(s_.substr(start, i_ - start));
                std::u16string key = Key(text);
                // Only the whole word REM starts a comment; "remark" is an ordinary name.
                if (key == u"rem") {
                    SkipToEndOfLine();
                    continue;
                }
                Token t;
                t.kind = Tok::Name;
                t.pos = at;
                t.text = std::move(text);
                t.key = std::move(key);
                tokens.push_back(std::move(t));
            } else if (IsDigit(c) || (c == u'.' && i_ + 1 < s_.size() && IsDigit(s_[i_ + 1]) && !AfterOperand(tokens))) {
                LexNumber(tokens);
            } else if (c == u'&' && i_ + 1 < s_.size() && (s_[i_ + 1] == u'h' || s_[i_ + 1] == u'H')) {
                LexHex(tokens);
            } else if (c == u'"') {
                LexString(tokens);
            } else if (c == u'#') {
                LexDate(tokens);
            } else if (c == u'_' && RestOfLineIsBlank(i_ + 1)) {
                // A line continuation: the statement goes on on the next line.
                SkipToEndOfLine();
                // NewLine consumes the break, so no end of statement is produced but the line
                // count still advances.
                if (i_ < s_.size()) NewLine();
            } else {
                // A '_' that is not followed by a blank rest of line also ends up here, and
                // LexSymbol refuses it.
                LexSymbol(tokens);
            }
        }
        // An End token always closes the list, so the parser can look ahead without running past
        // it.
        Token end;
        end.kind = Tok::End;
        end.pos = Here();
        tokens.push_back(std::move(end));
        return tokens;
    }

private:
    Pos Here() const {
        // Lines count from 0. Columns are UTF-16 units from the start of the line, clamped to 32
        // bits.
        return Pos{line_, static_cast<std::uint32_t>(std::min<std::size_t>(i_ - lineStart_, UINT32_MAX))};
    }

    // The token takes its position from i_, so callers push before they advance.
    void Push(std::vector<Token>& tokens, Tok kind, std::u16string text) {
        Token t;
        t.kind = kind;
        t.pos = Here();
        t.text = std::move(text);
        tokens.push_back(std::move(t));
    }

    void NewLine() {
        // Called with i_ on the break. "\r\n" is stepped over as a single break.
        if (s_[i_] == u'\r' && i_ + 1 < s_.size() && s_[i_ + 1] == u'\n') ++i_;
        ++i_;
        ++line_;
        lineStart_ = i_;
    }

    // Stops on the break without consuming it, so Run still sees the end of the line.
    void SkipToEndOfLine() {
        while (i_ < s_.size() && s_[i_] != u'\n' && !(s_[i_] == u'\r' && i_ + 1 < s_.size() && s_[i_ + 1] == u'\n')) ++i_;
    }

    // '\r' counts as a blank, so "_\r\n" passes by reaching its '\n'. The end of the text also
    // counts as the end of the line.
    bool RestOfLineIsBlank(std::size_t at) const {
        while (at < s_.size() && IsBlank(s_[at])) ++at;
        return at == s_.size() || s_[at] == u'\n';
    }

    // Whether the last token ends an operand (so a "." after it is a member access).
    static bool AfterOperand(const std::vector<Token>& tokens) {
        if (tokens.empty()) return false;
        const Token& t = tokens.back();
        return t.kind == Tok::Name || t.kind == Tok::Number || t.kind == Tok::String ||
               (t.kind == Tok::Symbol && t.text == u")");
    }

    void LexNumber(std::vector<Token>& tokens) {
        Pos at = Here();
        std::string digits;
        bool integral = true;
        while (i_ < s_.size() && IsDigit(s_[i_])) digits += static_cast<char>(s_[i_++]);
        if (i_ < s_.size() && s_[i_] == u'.') {
            integral = false;
            digits += s_[i_++];
            while (i_ < s_.size() && IsDigit(s_[i_])) digits += static_cast<char>(s_[i_++]);
        }
        if (i_ < s_.size() && (s_[i_] == u'e' || s_[i_] == u'E')) {
            std::size_t mark = i_;
            std::string exponent = "e";
            ++i_;
            if (i_ < s_.size() && (s_[i_] == u'+' || s_[i_] == u'-')) exponent += static_cast<char>(s_[i_++]);
            if (i_ < s_.size() && IsDigit(s_[i_])) {
                while (i_ < s_.size() && IsDigit(s_[i_])) exponent += static_cast<char>(s_[i_++]);
                digits += exponent;
                integral = false;
            } else {
                i_ = mark;  // not an exponent: "1e" is 1 followed by a name
            }
        }
        // strtod reads exactly the text collected above.
        double d = std::strtod(digits.c_str(), nullptr);
        // "1e999" overflows to infinity and fails here.
        if (!std::isfinite(d)) Fail(at, "Overflow");
        Token t;
        t.kind = Tok::Number;
        t.pos = at;
        // Integral texts up to 2147483647 become Longs. Larger ones such as 3000000000 become
        // Doubles, as do any with a point or an exponent, like "1e2". No lower bound is needed
        // because the sign is a separate token.
        t.value = integral && d <= std::numeric_limits<std::int32_t>::max() ? Value::Long(static_cast<std::int32_t>(d))
                                                                           : Value::Double(d);
        tokens.push_back(std::move(t));
    }

    // &Hnnnn (16 bits when up to 4 digits, else 32), with an optional final "&".
    void LexHex(std::vector<Token>& tokens) {
        Pos at = Here();
        // Steps over "&H".
        i_ += 2;
        std::size_t first = i_;
        std::uint64_t v = 0;
        int count = 0;
        while (i_ < s_.size()) {
            char16_t c = s_[i_];
            int d = IsDigit(c) ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10 : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
            if (d < 0) break;
            v = v * 16 + static_cast<unsigned>(d);
            // The text fails as soon as its value exceeds 32 bits.
            if (v > 0xFFFFFFFFu) Fail(at, "Overflow");
            // Digits are counted from the first nonzero one, so leading zeros do not widen the
            // value: &H0000FFFF counts 4.
            if (v != 0 || count > 0) ++count;
            ++i_;
        }
        // "&H" with no hex digit after it fails.
        if (i_ == first) Fail(at, "Syntax error");
        if (i_ < s_.size() && s_[i_] == u'&') ++i_;
        // Up to 4 counted digits are read as a 16-bit signed value: &HFFFF is -1 and &H8000 is
        // -32768. With more digits the value is read as 32 bits: &H10000 is 65536 and &HFFFFFFFF
        // is -1.
        std::int32_t n = count <= 4 ? static_cast<std::int16_t>(static_cast<std::uint16_t>(v))
                                    : static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
        Token t;
        t.kind = Tok::Number;
        t.pos = at;
        t.value = Value::Long(n);
        tokens.push_back(std::move(t));
    }

    void LexString(std::vector<Token>& tokens) {
        Pos at = Here();
        ++i_;
        std::u16string text;
        for (;;) {
            // A line break or the end of the text before the closing quote fails, at the opening
            // quote's position.
            if (i_ >= s_.size() || s_[i_] == u'\n' || (s_[i_] == u'\r' && i_ + 1 < s_.size() && s_[i_ + 1] == u'\n')) {
                Fail(at, "Unterminated string constant");
            }
            if (s_[i_] == u'"') {
                // A doubled quote inside a string is one quote character: "say ""hi""" reads as
                // say "hi".
                if (i_ + 1 < s_.size() && s_[i_ + 1] == u'"') {
                    text += u'"';
                    i_ += 2;
                    continue;
                }
                ++i_;
                break;
            }
            text += s_[i_++];
        }
        Token t;
        t.kind = Tok::String;
        t.pos = at;
        t.value = Value::String(std::move(text));
        tokens.push_back(std::move(t));
    }

    // A date literal: #12/14/2026#, #2026-12-14#, #1/1/2000 10:30:00 PM#, #10:30#.
    void LexDate(std::vector<Token>& tokens) {
        Pos at = Here();
        std::size_t close = s_.find(u'#', i_ + 1);
        std::size_t line = s_.find(u'\n', i_ + 1);
        // The literal runs to the next '#'. It fails when there is none, or when a line break
        // comes first.
        if (close == std::u16string_view::npos || (line != std::u16string_view::npos && line < close)) {
            Fail(at, "Invalid character");
        }
        // The inside goes through ParseDateTime. "#10:30#" is 37800 / 86400, or 0.4375.
        std::optional<double> day = ParseDateTime(s_.substr(i_ + 1, close - i_ - 1));
        if (!day) Fail(at, "Syntax error");
        i_ = close + 1;
        Token t;
        // A date literal is a Number token holding a Date value, so the parser treats it as any
        // other literal.
        t.kind = Tok::Number;
        t.pos = at;
        t.value = Value::Date(*day);
        tokens.push_back(std::move(t));
    }

    void LexSymbol(std::vector<Token>& tokens) {
        // Two-character symbols are tried first, so "<=" is not read as "<" followed by "=".
        static constexpr std::u16string_view kTwo[] = {u"<>", u"<=", u">="};
        static constexpr std::u16string_view kOne = u"().,&+-*/\\^=<>";
        for (std::u16string_view two : kTwo) {
            if (s_.substr(i_, 2) == two) {
                Push(tokens, Tok::Symbol, std::u16string(two));
                i_ += 2;
                return;
            }
        }
        if (kOne.find(s_[i_]) != std::u16string_view::npos) {
            Push(tokens, Tok::Symbol, std::u16string(1, s_[i_]));
            ++i_;
            return;
        }
        Fail(Here(), "Invalid character");
    }

    // A view of the caller's text, which must outlive the lexer. Parse uses the lexer only for the
    // duration of one call.
    std::u16string_view s_;
    std::size_t i_ = 0;
    std::size_t lineStart_ = 0;
    std::uint32_t line_ = 0;
};

// What the statements being parsed sit in: decides which Exit statements are valid.
struct Context {
    // At the top level this is None, so Exit Sub and Exit Function fail outside a procedure.
    ExitKind procedure = ExitKind::None;
    // These count the enclosing For or For Each loops and Do loops. Each Exit For or Exit Do needs
    // at least one.
    int loopsFor = 0;
    int loopsDo = 0;
};

class Parser {
public:
    explicit Parser(std::vector<Token> tokens) : t_(std::move(tokens)) {}

    // Procedures go to program.procedures and the remaining statements to program.main, in order.
    // Option Explicit is accepted anywhere at the top level.
    void ParseProgram(Program& program) {
        Context top;
        for (;;) {
            SkipSeparators();
            const Token& t = Peek();
            if (t.kind == Tok::End) return;
            // Private or Public counts as a procedure only when Sub or Function comes next, found
            // by looking two tokens ahead.
            if (IsKw(t, u"sub") || IsKw(t, u"function") ||
                ((IsKw(t, u"private") || IsKw(t, u"public")) && (IsKw(Peek(1), u"sub") || IsKw(Peek(1), u"function")))) {
                program.procedures.push_back(ParseProcedure());
            } else if (IsKw(t, u"option")) {
                Next();
                if (!IsKw(Peek(), u"explicit")) Fail(Peek().pos, "Expected 'Explicit'");
                Next();
                ExpectEndOfStatement();
                program.optionExplicit = true;
            } else if (IsTerminator(t)) {
                // A terminator such as End or Next with nothing to close fails.
                Fail(t.pos, "Expected statement");
            } else {
                program.main.push_back(ParseStatement(top));
            }
        }
    }

private:
    // Counts one level of nesting for the life of the guard; too deep a nesting is a syntax error.
    class Nest {
    public:
        // Bounds the parser's recursion at kMaxNesting. The destructor also runs when a Failure
        // unwinds, so nesting_ stays correct after a caught trial parse.
        Nest(Parser& p, Pos at) : p_(p) {
            if (p_.nesting_ >= kMaxNesting) Fail(at, "Nesting is too deep");
            ++p_.nesting_;
        }
        ~Nest() { --p_.nesting_; }
        Nest(const Nest&) = delete;
        Nest& operator=(const Nest&) = delete;

    private:
        Parser& p_;
    };

    // Looking past the end gives the last token, which is always End.
    const Token& Peek(std::size_t ahead = 0) const { return t_[std::min(p_ + ahead, t_.size() - 1)]; }
    const Token& Next() {
        const Token& t = t_[p_];
        // Never moves past the last token, so repeated calls at the end keep returning End.
        if (p_ + 1 < t_.size()) ++p_;
        return t;
    }
    static bool IsKw(const Token& t, std::u16string_view key) { return t.kind == Tok::Name && t.key == key; }
    static bool IsSymbol(const Token& t, std::u16string_view s) { return t.kind == Tok::Symbol && t.text == s; }
    static bool IsTerminator(const Token& t) {
        return IsKw(t, u"end") || IsKw(t, u"else") || IsKw(t, u"elseif") || IsKw(t, u"next") || IsKw(t, u"loop") ||
               IsKw(t, u"wend") || IsKw(t, u"case");
    }

    void SkipSeparators() {
        while (Peek().kind == Tok::EndOfStatement) Next();
    }

    bool AtEndOfStatement() const {
        const Token& t = Peek();
        // Inside a one-line If, Else also ends a statement. In "If c Then x = 1 Else x = 2", "x =
        // 1" stops at Else.
        return t.kind == Tok::EndOfStatement || t.kind == Tok::End || (inlineIf_ > 0 && IsKw(t, u"else"));
    }

    void ExpectEndOfStatement() {
        if (!AtEndOfStatement()) Fail(Peek().pos, "Expected end of statement");
        // Consumes at most one separator. End and Else are left for the caller.
        if (Peek().kind == Tok::EndOfStatement) Next();
    }

    void ExpectKw(std::u16string_view key, const char* message) {
        if (!IsKw(Peek(), key)) Fail(Peek().pos, message);
        Next();
    }

    void ExpectSymbol(std::u16string_view s, const char* message) {
        if (!IsSymbol(Peek(), s)) Fail(Peek().pos, message);
        Next();
    }

    // A name of a variable, parameter or procedure.
    const Token& ExpectName() {
        const Token& t = Peek();
        // Reserved words cannot be names here. ParseMember does no such check, so a member such as
        // "obj.End" is still accepted.
        if (t.kind != Tok::Name || IsReserved(t.key)) Fail(t.pos, "Expected identifier");
        return Next();
    }

    static ExprPtr Node(Expr::Kind kind, Pos pos) {
        auto e = std::make_unique<Expr>();
        e->kind = kind;
        e->pos = pos;
        return e;
    }

    // Adds an operand, keeping the height of the tree within the limit.
    static void AddOperand(Expr& e, ExprPtr operand) {
        // A node's depth is one more than its deepest operand. Each Binary wraps the one before
        // it, so a long run such as "a + b + c + ..." also counts against the limit.
        e.depth = std::max(e.depth, operand->depth + 1);
        if (e.depth > kMaxNesting) Fail(e.pos, "Expression is too complex");
        e.operands.push_back(std::move(operand));
    }

    static ExprPtr Binary(Op op, Pos pos, ExprPtr left, ExprPtr right) {
        ExprPtr e = Node(Expr::Kind::Binary, pos);
        e->op = op;
        AddOperand(*e, std::move(left));
        AddOperand(*e, std::move(right));
        return e;
    }

    static ExprPtr Unary(Op op, Pos pos, ExprPtr operand) {
        ExprPtr e = Node(Expr::Kind::Unary, pos);
        e->op = op;
        AddOperand(*e, std::move(operand));
        return e;
    }

    std::shared_ptr<const Procedure> ParseProcedure() {
        if (IsKw(Peek(), u"private") || IsKw(Peek(), u"public")) Next();
        auto proc = std::make_shared<Procedure>();
        proc->pos = Peek().pos;
        // Next consumes Sub or Function. Callers only get here when one of them is at hand, after
        // any Private or Public.
        proc->isFunction = IsKw(Next(), u"function");
        proc->name = ExpectName().text;
        if (IsSymbol(Peek(), u"(")) {
            Next();
            while (!IsSymbol(Peek(), u")")) {
                Param param;
                // A parameter is ByVal only when written so. ByRef, or no word at all, leaves
                // byVal false.
                if (IsKw(Peek(), u"byval") || IsKw(Peek(), u"byref")) param.byVal = IsKw(Next(), u"byval");
                const Token& name = ExpectName();
                param.name = name.text;
                for (const Param& other : proc->params) {
                    // Names are compared by Key, so "(a, A)" fails as a redefinition.
                    if (Key(other.name) == name.key) Fail(name.pos, "Name redefined");
                }
                if (IsSymbol(Peek(), u"(")) Fail(Peek().pos, "Arrays are not supported");
                proc->params.push_back(std::move(param));
                // After a comma a name is required, so "(a,)" fails at ExpectName on ")".
                if (!IsSymbol(Peek(), u",")) break;
                Next();
            }
            ExpectSymbol(u")", "Expected ')'");
        }
        ExpectEndOfStatement();
        // The procedure body gets a fresh Context, so loops and the procedure kind from outside do
        // not reach into it.
        Context context;
        context.procedure = proc->isFunction ? ExitKind::Function : ExitKind::Sub;
        ParseBlock(proc->body, context);
        const char* expected = proc->isFunction ? "Expected 'End Function'" : "Expected 'End Sub'";
        ExpectKw(u"end", expected);
        // The closing word must match the kind: End Sub for a Sub and End Function for a Function.
        ExpectKw(proc->isFunction ? u"function" : u"sub", expected);
        ExpectEndOfStatement();
        return proc;
    }

    // Statements up to a block's end (End, Else, ElseIf, Next, Loop, Wend) or the end of the text.
    void ParseBlock(Block& block, Context& context) {
        for (;;) {
            SkipSeparators();
            const Token& t = Peek();
            // Returns without consuming the terminator, leaving the caller to check it is the one
            // the block expects.
            if (t.kind == Tok::End || IsTerminator(t)) return;
            block.push_back(ParseStatement(context));
        }
    }

    Stmt ParseStatement(Context& context) {
        const Token& t = Peek();
        // One level of nesting per statement, so deeply nested blocks fail with a syntax error.
        Nest nest(*this, t.pos);
        Stmt s;
        s.pos = t.pos;
        // Inside a With block, a statement may start with ".", as in ".Run x".
        if (withDepth_ > 0 && IsSymbol(t, u".")) {
            ParseCallStatement(s);
            return s;
        }
        if (t.kind != Tok::Name) Fail(t.pos, "Expected statement");
        if (IsKw(t, u"dim")) {
            Next();
            s.kind = Stmt::Kind::Dim;
            ParseDeclared(s, false);
        } else if (IsKw(t, u"redim")) {
            Next();
            s.kind = Stmt::Kind::ReDim;
            // Preserve is not a reserved word, so it is matched here by its key.
            if (Peek().kind == Tok::Name && Peek().key == u"preserve") {
                Next();
                s.preserve = true;
            }
            ParseDeclared(s, true);
        } else if (IsKw(t, u"const")) {
            Next();
            s.kind = Stmt::Kind::Const;
            for (;;) {
                const Token& name = ExpectName();
                Declared d;
                d.name = name.text;
                d.pos = name.pos;
                ExpectSymbol(u"=", "Expected '='");
                d.value = ParseExpression();
                s.declared.push_back(std::move(d));
                if (!IsSymbol(Peek(), u",")) break;
                Next();
            }
            ExpectEndOfStatement();
        } else if (IsKw(t, u"select")) {
            ParseSelect(s, context);
        } else if (IsKw(t, u"with")) {
            Next();
            s.kind = Stmt::Kind::With;
            s.value = ParseExpression();
            ExpectEndOfStatement();
            // withDepth_ counts the open With blocks. While it is above zero, a leading "." parses
            // as a member of the With object, in nested blocks too.
            ++withDepth_;
            ParseBlock(s.body, context);
            --withDepth_;
            ExpectKw(u"end", "Expected 'End With'");
            ExpectKw(u"with", "Expected 'With'");
            ExpectEndOfStatement();
        } else if (IsKw(t, u"on")) {
            Next();
            s.kind = Stmt::Kind::OnError;
            ExpectKw(u"error", "Expected 'Error'");
            if (IsKw(Peek(), u"resume")) {
                Next();
                ExpectKw(u"next", "Expected 'Next'");
                s.resumeNext = true;
            } else {
                ExpectKw(u"goto", "Expected 'Resume' or 'GoTo'");
                const Token& zero = Peek();
                // Only "Resume Next" or "GoTo" followed by the Long 0 is accepted.
                if (zero.kind != Tok::Number || zero.value.type != Value::Type::Long || zero.value.number != 0) {
                    Fail(zero.pos, "Expected '0': only On Error GoTo 0 is supported");
                }
                Next();
            }
            ExpectEndOfStatement();
        } else if (IsKw(t, u"if")) {
            ParseIf(s, context);
        } else if (IsKw(t, u"for")) {
            ParseFor(s, context);
        } else if (IsKw(t, u"do")) {
            ParseDo(s, context);
        } else if (IsKw(t, u"while")) {
            Next();
            s.kind = Stmt::Kind::While;
            s.condition = ParseExpression();
            ExpectEndOfStatement();
            ParseBlock(s.body, context);
            ExpectKw(u"wend", "Expected 'Wend'");
            ExpectEndOfStatement();
        } else if (IsKw(t, u"exit")) {
            ParseExit(s, context);
        } else if (IsKw(t, u"call")) {
            Next();
            s.kind = Stmt::Kind::Call;
            s.target = ParseCallee();
            // After Call, arguments are accepted only in parentheses. A bare "Call F" is also
            // allowed.
            if (IsSymbol(Peek(), u"(")) s.target = MakeCall(std::move(s.target), ParseParenthesisedArguments());
            ExpectEndOfStatement();
        } else if (IsKw(t, u"set")) {
            // Set goes through the same parsing as a plain assignment and produces the same Assign
            // statement.
            Next();
            ParseAssignment(s);
        } else if (IsKw(t, u"sub") || IsKw(t, u"function") || IsKw(t, u"private") || IsKw(t, u"public")) {
            Fail(t.pos, "A procedure cannot be declared inside another");
        } else if (IsKw(t, u"class")) {
            Fail(t.pos, "Classes are left out on purpose: a script has procedures and the host's objects");
        } else if (IsReserved(t.key)) {
            Fail(t.pos, "Expected statement");
        } else if (IsSymbol(Peek(1), u"=")) {
            ParseAssignment(s);
        } else {
            ParseCallStatement(s);
        }
        return s;
    }

    void ParseAssignment(Stmt& s) {
        s.kind = Stmt::Kind::Assign;
        const Token& name = ExpectName();
        s.target = Node(Expr::Kind::Name, name.pos);
        s.target->name = name.text;
        // An element of an array: "a(i, j) = v".
        if (IsSymbol(Peek(), u"(")) s.target = MakeCall(std::move(s.target), ParseParenthesisedArguments());
        // Member targets are refused here, so "Set a(1).b = x" fails.
        if (IsSymbol(Peek(), u".")) Fail(Peek().pos, "Assignment to a member of an object is not supported");
        ExpectSymbol(u"=", "Expected '='");
        s.value = ParseExpression();
        ExpectEndOfStatement();
    }

    // The names of Dim or ReDim, each with its bounds in parentheses (ReDim: required; Dim: "()" is a dynamic array).
    void ParseDeclared(Stmt& s, bool boundsRequired) {
        for (;;) {
            const Token& name = ExpectName();
            Declared d;
            d.name = name.text;
            d.pos = name.pos;
            if (IsSymbol(Peek(), u"(")) {
                d.array = true;
                std::vector<ExprPtr> bounds = ParseParenthesisedArguments();
                // "ReDim a()" fails, while "Dim a()" declares a dynamic array with no bounds.
                if (boundsRequired && bounds.empty()) Fail(Peek().pos, "Expected expression");
                // At most 60 dimensions are allowed.
                if (bounds.size() > 60) Fail(name.pos, "Too many dimensions");
                d.bounds = std::move(bounds);
            } else if (boundsRequired) {
                Fail(Peek().pos, "Expected '('");
            }
            s.declared.push_back(std::move(d));
            if (!IsSymbol(Peek(), u",")) break;
            Next();
        }
        ExpectEndOfStatement();
    }

    // Select Case subject / Case a, b ... / Case Else ... / End Select.
    void ParseSelect(Stmt& s, Context& context) {
        s.kind = Stmt::Kind::Select;
        Next();
        ExpectKw(u"case", "Expected 'Case'");
        s.value = ParseExpression();
        ExpectEndOfStatement();
        SkipSeparators();
        // Each Case value is a whole expression. A Case with no values, which comes from Case
        // Else, matches whatever the others do not.
        while (IsKw(Peek(), u"case")) {
            Next();
            Branch branch;
            bool otherwise = IsKw(Peek(), u"else");
            if (otherwise) {
                Next();
            } else {
                for (;;) {
                    branch.values.push_back(ParseExpression());
                    if (!IsSymbol(Peek(), u",")) break;
                    Next();
                }
            }
            ExpectEndOfStatement();
            ParseBlock(branch.body, context);
            s.branches.push_back(std::move(branch));
            // Case Else must come last. The loop stops after it, so any further Case fails as not
            // being End Select.
            if (otherwise) break;
        }
        ExpectKw(u"end", "Expected 'End Select'");
        ExpectKw(u"select", "Expected 'Select'");
        ExpectEndOfStatement();
    }

    // "Name args", "Name(args)", "Object.Member args" or "Object.Member(args)".
    void ParseCallStatement(Stmt& s) {
        s.kind = Stmt::Kind::Call;
        ExprPtr callee = ParseCallee();
        if (IsSymbol(Peek(), u"=")) {
            // "Obj.Property = v" sets a property of the host's object.
            if (callee->kind != Expr::Kind::Member) Fail(Peek().pos, "Expected statement");
            s.kind = Stmt::Kind::Assign;
            s.target = std::move(callee);
            Next();
            s.value = ParseExpression();
            ExpectEndOfStatement();
            return;
        }
        if (callee->kind == Expr::Kind::Name && IsSymbol(Peek(), u"(")) {
            // "a(i) = v" assigns an element of an array.
            std::size_t mark = p_;
            try {
                std::vector<ExprPtr> args = ParseParenthesisedArguments();
                if (IsSymbol(Peek(), u"=")) {
                    s.kind = Stmt::Kind::Assign;
                    s.target = MakeCall(std::move(callee), std::move(args));
                    Next();
                    s.value = ParseExpression();
                    ExpectEndOfStatement();
                    return;
                }
            } catch (const Failure&) {
            }
            p_ = mark;
        }
        if (AtEndOfStatement()) {
            // A bare "F" or "obj.M" becomes the target with no Call node around it.
            s.target = std::move(callee);
            ExpectEndOfStatement();
            return;
        }
        if (IsSymbol(Peek(), u"(")) {
            // "F(a, b)" is the whole argument list in parentheses when nothing follows the ")"; otherwise the "("
            // opens the first argument, as in "F (a + b) * 2, c".
            std::size_t mark = p_;
            try {
                std::vector<ExprPtr> args = ParseParenthesisedArguments();
                if (AtEndOfStatement()) {
                    s.target = MakeCall(std::move(callee), std::move(args));
                    ExpectEndOfStatement();
                    return;
                }
            } catch (const Failure&) {
            }
            // The parser goes back to the "(" so that it can open the first argument instead.
            p_ = mark;
        }
        // The remaining form is arguments separated by commas with no parentheses, as in "MsgBox
        // x, y".
        std::vector<ExprPtr> args;
        for (;;) {
            args.push_back(ParseExpression());
            if (!IsSymbol(Peek(), u",")) break;
            Next();
        }
        s.target = MakeCall(std::move(callee), std::move(args));
        ExpectEndOfStatement();
    }

    // A name and its members: "Name", "Object.Member"; in a With block also ".Member".
    ExprPtr ParseCallee() {
        ExprPtr e;
        if (withDepth_ > 0 && IsSymbol(Peek(), u".")) {
            e = Node(Expr::Kind::With, Peek().pos);
        } else {
            const Token& name = ExpectName();
            e = Node(Expr::Kind::Name, name.pos);
            e->name = name.text;
        }
        while (IsSymbol(Peek(), u".")) {
            Next();
            e = ParseMember(std::move(e));
        }
        return e;
    }

    ExprPtr ParseMember(ExprPtr object) {
        const Token& member = Peek();
        // Member names are not checked against the reserved words.
        if (member.kind != Tok::Name) Fail(member.pos, "Expected identifier");
        Next();
        ExprPtr e = Node(Expr::Kind::Member, member.pos);
        e->name = member.text;
        AddOperand(*e, std::move(object));
        return e;
    }

    static ExprPtr MakeCall(ExprPtr callee, std::vector<ExprPtr> args) {
        // Operand 0 is the callee and the arguments follow in order. The node takes the callee's
        // position.
        ExprPtr e = Node(Expr::Kind::Call, callee->pos);
        AddOperand(*e, std::move(callee));
        for (ExprPtr& a : args) AddOperand(*e, std::move(a));
        return e;
    }

    std::vector<ExprPtr> ParseParenthesisedArguments() {
        // "()" gives an empty list. A missing argument, as in "f(a,,b)", fails in ParseExpression.
        Nest nest(*this, Peek().pos);
        ExpectSymbol(u"(", "Expected '('");
        std::vector<ExprPtr> args;
        if (!IsSymbol(Peek(), u")")) {
            for (;;) {
                args.push_back(ParseExpression());
                if (!IsSymbol(Peek(), u",")) break;
                Next();
            }
        }
        ExpectSymbol(u")", "Expected ')'");
        return args;
    }

    void ParseIf(Stmt& s, Context& context) {
        s.kind = Stmt::Kind::If;
        Next();
        ExprPtr condition = ParseExpression();
        ExpectKw(u"then", "Expected 'Then'");
        // A line end, or a ':', right after Then selects the block form.
        if (Peek().kind == Tok::EndOfStatement || Peek().kind == Tok::End) {
            Branch branch{std::move(condition), {}};
            ParseBlock(branch.body, context);
            s.branches.push_back(std::move(branch));
            for (;;) {
                const Token& t = Peek();
                if (IsKw(t, u"elseif")) {
                    // A branch with no condition is an Else, so an ElseIf or a second Else after
                    // it fails.
                    if (!s.branches.back().condition) Fail(t.pos, "Expected 'End If'");
                    Next();
                    Branch next{ParseExpression(), {}};
                    ExpectKw(u"then", "Expected 'Then'");
                    ExpectEndOfStatement();
                    ParseBlock(next.body, context);
                    s.branches.push_back(std::move(next));
                } else if (IsKw(t, u"else")) {
                    if (!s.branches.back().condition) Fail(t.pos, "Expected 'End If'");
                    Next();
                    Branch last{nullptr, {}};
                    ParseBlock(last.body, context);
                    s.branches.push_back(std::move(last));
                } else {
                    ExpectKw(u"end", "Expected 'End If'");
                    ExpectKw(u"if", "Expected 'If'");
                    ExpectEndOfStatement();
                    return;
                }
            }
        }
        // The one-line form: "If c Then a : b Else d : e", ending with its line.
        ++inlineIf_;
        // inlineIf_ is a counter, so a nested one-line If takes the Else. In "If a Then If b Then
        // x Else y", the Else belongs to "If b".
        Branch then{std::move(condition), {}};
        ParseInlineStatements(then.body, context);
        s.branches.push_back(std::move(then));
        if (IsKw(Peek(), u"else")) {
            Next();
            Branch otherwise{nullptr, {}};
            ParseInlineStatements(otherwise.body, context);
            s.branches.push_back(std::move(otherwise));
        }
        // The counter drops before the line end is checked, so Else only ends statements inside
        // this If.
        --inlineIf_;
        ExpectEndOfStatement();
    }

    // Statements separated by ":" up to the end of the line or an Else.
    void ParseInlineStatements(Block& block, Context& context) {
        for (;;) {
            while (Peek().kind == Tok::EndOfStatement && Peek().text == u":") Next();
            const Token& t = Peek();
            if (t.kind == Tok::End || t.kind == Tok::EndOfStatement || IsKw(t, u"else")) return;
            block.push_back(ParseStatement(context));
            // A statement takes the end of its line with it: leave that to the If.
            const Token& previous = t_[p_ - 1];
            if (previous.kind == Tok::EndOfStatement && previous.text == u"\n") {
                --p_;
                return;
            }
        }
    }

    void ParseFor(Stmt& s, Context& context) {
        s.kind = Stmt::Kind::For;
        Next();
        bool each = IsKw(Peek(), u"each");
        if (each) {
            Next();
            s.kind = Stmt::Kind::ForEach;
        }
        const Token& counter = ExpectName();
        // names holds the counter, with its position.
        s.names.emplace_back(counter.text, counter.pos);
        std::u16string key = counter.key;
        if (each) {
            ExpectKw(u"in", "Expected 'In'");
            s.value = ParseExpression();
        } else {
            ExpectSymbol(u"=", "Expected '='");
            s.value = ParseExpression();
            ExpectKw(u"to", "Expected 'To'");
            s.limit = ParseExpression();
            if (IsKw(Peek(), u"step")) {
                Next();
                s.step = ParseExpression();
            }
        }
        ExpectEndOfStatement();
        // For and For Each both count toward Exit For.
        ++context.loopsFor;
        ParseBlock(s.body, context);
        --context.loopsFor;
        ExpectKw(u"next", "Expected 'Next'");
        // A name after Next must be the same counter, in any case; a different name fails. In a
        // one-line If, "Next Else" leaves the Else to the If.
        if (Peek().kind == Tok::Name && !(inlineIf_ > 0 && IsKw(Peek(), u"else"))) {
            if (Peek().key != key) Fail(Peek().pos, "Expected end of statement");
            Next();
        }
        ExpectEndOfStatement();
    }

    void ParseDo(Stmt& s, Context& context) {
        s.kind = Stmt::Kind::Do;
        Next();
        if (IsKw(Peek(), u"while") || IsKw(Peek(), u"until")) {
            s.until = IsKw(Next(), u"until");
            s.condition = ParseExpression();
        }
        ExpectEndOfStatement();
        ++context.loopsDo;
        ParseBlock(s.body, context);
        --context.loopsDo;
        ExpectKw(u"loop", "Expected 'Loop'");
        // The condition may go after Do or after Loop, but not both. With a condition after Do, a
        // While after Loop is left and ExpectEndOfStatement fails.
        if (!s.condition && (IsKw(Peek(), u"while") || IsKw(Peek(), u"until"))) {
            s.until = IsKw(Next(), u"until");
            s.condition = ParseExpression();
            // Records that the condition was written after Loop.
            s.conditionAtEnd = true;
        }
        ExpectEndOfStatement();
    }

    void ParseExit(Stmt& s, const Context& context) {
        s.kind = Stmt::Kind::Exit;
        Next();
        const Token& what = Peek();
        bool valid = false;
        if (IsKw(what, u"sub")) {
            s.exit = ExitKind::Sub;
            valid = context.procedure == ExitKind::Sub;
        } else if (IsKw(what, u"function")) {
            s.exit = ExitKind::Function;
            valid = context.procedure == ExitKind::Function;
        } else if (IsKw(what, u"for")) {
            s.exit = ExitKind::For;
            valid = context.loopsFor > 0;
        } else if (IsKw(what, u"do")) {
            s.exit = ExitKind::Do;
            valid = context.loopsDo > 0;
        }
        // Exit For and Exit Do are accepted anywhere within their loop, even inside nested Ifs.
        // Any other word after Exit fails.
        if (!valid) Fail(what.pos, "Invalid 'exit' statement");
        Next();
        ExpectEndOfStatement();
    }

    // Expressions, from the loosest operator to the tightest.
    ExprPtr ParseExpression() { return ParseXor(); }

    // operand is the next tighter level. With keywords true, only names match, as for Xor, Or, And
    // and Mod. With false, a symbol or a keyword matches, as "is" does among the comparisons.
    template <class Operand>
    ExprPtr LeftAssociative(Operand operand, std::initializer_list<std::pair<std::u16string_view, Op>> ops,
                            bool keywords) {
        ExprPtr left = (this->*operand)();
        for (;;) {
            const Token& t = Peek();
            const std::pair<std::u16string_view, Op>* found = nullptr;
            for (const auto& op : ops) {
                if (keywords ? IsKw(t, op.first) : (IsSymbol(t, op.first) || IsKw(t, op.first))) found = &op;
            }
            if (found == nullptr) return left;
            Pos at = t.pos;
            Next();
            // The loop builds to the left: "a - b - c" is (a - b) - c.
            left = Binary(found->second, at, std::move(left), (this->*operand)());
        }
    }

    ExprPtr ParseXor() { return LeftAssociative(&Parser::ParseOr, {{u"xor", Op::Xor}}, true); }
    ExprPtr ParseOr() { return LeftAssociative(&Parser::ParseAnd, {{u"or", Op::Or}}, true); }
    ExprPtr ParseAnd() { return LeftAssociative(&Parser::ParseNot, {{u"and", Op::And}}, true); }
    ExprPtr ParseNot() {
        if (!IsKw(Peek(), u"not")) return ParseComparison();
        Nest nest(*this, Peek().pos);
        Pos at = Next().pos;
        // "Not Not x" nests by recursion. Not binds more loosely than comparisons, so "Not a = b"
        // is Not (a = b).
        return Unary(Op::Not, at, ParseNot());
    }
    ExprPtr ParseComparison() {
        // All comparisons share one level: "a < b = c" is (a < b) = c.
        return LeftAssociative(&Parser::ParseConcat,
                               {{u"=", Op::Equal}, {u"<>", Op::NotEqual}, {u"<", Op::Less}, {u">", Op::Greater},
                                {u"<=", Op::LessEqual}, {u">=", Op::GreaterEqual}, {u"is", Op::Is}},
                               false);
    }
    ExprPtr ParseConcat() { return LeftAssociative(&Parser::ParseAdditive, {{u"&", Op::Concat}}, false); }
    ExprPtr ParseAdditive() {
        return LeftAssociative(&Parser::ParseMod, {{u"+", Op::Add}, {u"-", Op::Subtract}}, false);
    }
    ExprPtr ParseMod() { return LeftAssociative(&Parser::ParseIntDivide, {{u"mod", Op::Mod}}, true); }
    ExprPtr ParseIntDivide() { return LeftAssociative(&Parser::ParseMultiplicative, {{u"\\", Op::IntDivide}}, false); }
    ExprPtr ParseMultiplicative() {
        return LeftAssociative(&Parser::ParseSigned, {{u"*", Op::Multiply}, {u"/", Op::Divide}}, false);
    }

    // Unary minus binds looser than "^": -2 ^ 2 is -4.
    ExprPtr ParseSigned() { return ParseSign(&Parser::ParsePower); }

    ExprPtr ParsePower() {
        ExprPtr left = ParsePostfix();
        // "^" is left-associative here: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2, which is 64.
        while (IsSymbol(Peek(), u"^")) {
            Pos at = Next().pos;
            // The right side of "^" may carry a sign: 2 ^ -1.
            left = Binary(Op::Power, at, std::move(left), ParseSign(&Parser::ParsePostfix));
        }
        return left;
    }

    // Signs ("-" negates, "+" does nothing) in front of an operand.
    ExprPtr ParseSign(ExprPtr (Parser::*operand)()) {
        if (!IsSymbol(Peek(), u"-") && !IsSymbol(Peek(), u"+")) return (this->*operand)();
        // A long run of signs is bounded by the nesting limit.
        Nest nest(*this, Peek().pos);
        const Token& sign = Next();
        bool negate = sign.text == u"-";
        Pos at = sign.pos;
        ExprPtr e = ParseSign(operand);
        // "+" disappears and "-" wraps: "- -x" is Negate(Negate(x)).
        return negate ? Unary(Op::Negate, at, std::move(e)) : std::move(e);
    }

    ExprPtr ParsePostfix() {
        ExprPtr e = ParsePrimary();
        for (;;) {
            // Members and indexes chain only after a name, a member or a call. Any other kind,
            // such as a literal, ends the operand.
            bool named = e->kind == Expr::Kind::Name || e->kind == Expr::Kind::Member;
            if (IsSymbol(Peek(), u".") && (named || e->kind == Expr::Kind::Call)) {
                Next();
                e = ParseMember(std::move(e));
            } else if (IsSymbol(Peek(), u"(") && (named || e->kind == Expr::Kind::Call)) {
                // "Split(s)(1)": an element of the array a call gives.
                e = MakeCall(std::move(e), ParseParenthesisedArguments());
            } else {
                return e;
            }
        }
    }

    ExprPtr ParsePrimary() {
        const Token& t = Peek();
        switch (t.kind) {
        case Tok::Number:
        case Tok::String: {
            ExprPtr e = Node(Expr::Kind::Literal, t.pos);
            e->value = Next().value;
            return e;
        }
        case Tok::Symbol:
            // In a With block, a leading '.' is a member of the With object.
            if (t.text == u"." && withDepth_ > 0) {
                ExprPtr with = Node(Expr::Kind::With, t.pos);
                Next();
                return ParseMember(std::move(with));
            }
            if (t.text == u"(") {
                Nest nest(*this, t.pos);
                Next();
                // Parentheses make no node of their own; they only count one level of nesting.
                ExprPtr e = ParseExpression();
                ExpectSymbol(u")", "Expected ')'");
                return e;
            }
            break;
        case Tok::Name: {
            ExprPtr e = Node(Expr::Kind::Literal, t.pos);
            // True, False, Null, Empty and Nothing are literal values. Any other reserved word
            // cannot start an expression.
            if (t.key == u"true" || t.key == u"false") {
                e->value = Value::Bool(t.key == u"true");
            } else if (t.key == u"null") {
                e->value = Value::Null();
            } else if (t.key == u"empty") {
                e->value = Value{};
            } else if (t.key == u"nothing") {
                e->value = Value::Nothing();
            } else if (IsReserved(t.key)) {
                break;
            } else {
                e->kind = Expr::Kind::Name;
                e->name = t.text;
            }
            Next();
            return e;
        }
        default:
            break;
        }
        Fail(t.pos, "Expected expression");
    }

    // The tokens, always ending with End.
    std::vector<Token> t_;
    // The index of the next token. Trial parses save and restore it.
    std::size_t p_ = 0;
    // The number of Nest guards now open.
    int nesting_ = 0;
    // The number of one-line Ifs now open. Above zero, Else ends a statement.
    int inlineIf_ = 0;
    // The number of open With blocks. Above zero, a leading '.' is a member access.
    int withDepth_ = 0;
};

}  // namespace

// Returns nullopt on success and the first syntax error otherwise. On failure, program keeps
// whatever was added before the error.
std::optional<SyntaxError> Parse(std::u16string_view text, Program& program) {
    try {
        Parser parser(Lexer(text).Run());
        parser.ParseProgram(program);
        return std::nullopt;
    } catch (const Failure& failure) {
        return failure.error;
    }
}

}  // namespace zv::script::vbs
