// The VBScript engine's syntax: the values a script computes, the tree the parser builds, and the parser.
//
// The language is the subset scripts of the script library use:
//   Sub/Function ... End Sub/Function (ByVal/ByRef parameters), Exit Sub/Function/For/Do, Option Explicit,
//   Dim, assignment (with or without Set), If/ElseIf/Else/End If and the one-line If, For/To/Step/Next,
//   Do [While|Until]/Loop [While|Until], While/Wend, calls with and without parentheses (and Call), members of
//   objects (Object.Member args), and expressions over numbers, strings and Booleans:
//   ^, unary -, * /, \, Mod, + -, &, = <> < > <= >=, Not, And, Or, Xor.
// Names and keywords ignore case; "'" and Rem start comments; " _" at the end of a line continues it; ":" separates
// statements on a line.
//
// Text is UTF-16 as the host gives it; positions are 0-based lines and columns in UTF-16 units. The parser is
// bounded: its recursion and the depth of the tree it builds are limited (kMaxNesting), so hostile text gives a
// syntax error, never a stack overflow, and the evaluator's recursion over the tree is bounded the same way.
#pragma once

#include <script/activscp.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zv::script::vbs {

// The deepest nesting of blocks, parentheses and operators the parser accepts.
inline constexpr int kMaxNesting = 200;

struct Pos {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// A script value. Objects are the host's automation objects (named items or what a variable holds of them).
struct Value {
    enum class Type : std::uint8_t { Empty, Null, Boolean, Long, Double, String, Object };
    Type type = Type::Empty;
    bool boolean = false;
    std::int32_t number = 0;
    double real = 0;
    std::u16string text;
    ComPtr<IDispatch> object;
    std::string objectName;  // the name it was reached by, for messages

    static Value Null() { Value v; v.type = Type::Null; return v; }
    static Value Bool(bool b) { Value v; v.type = Type::Boolean; v.boolean = b; return v; }
    static Value Long(std::int32_t n) { Value v; v.type = Type::Long; v.number = n; return v; }
    static Value Double(double d) { Value v; v.type = Type::Double; v.real = d; return v; }
    static Value String(std::u16string s) { Value v; v.type = Type::String; v.text = std::move(s); return v; }
};

enum class Op : std::uint8_t {
    Power, Negate, Multiply, Divide, IntDivide, Mod, Add, Subtract, Concat,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Not, And, Or, Xor,
};

struct Expr;
using ExprPtr = std::unique_ptr<Expr>;

struct Expr {
    enum class Kind : std::uint8_t {
        Literal,  // value
        Name,     // name
        Member,   // operands[0].name
        Call,     // operands[0](operands[1..]); callee is a Name or a Member
        Unary,    // op operands[0]
        Binary,   // operands[0] op operands[1]
    };
    Kind kind = Kind::Literal;
    Op op = Op::Add;
    Pos pos;
    int depth = 1;          // height of the tree below and including this node
    Value value;            // Literal
    std::u16string name;    // Name, Member: as written
    std::vector<ExprPtr> operands;
};

struct Stmt;
using Block = std::vector<Stmt>;

enum class ExitKind : std::uint8_t { None, Sub, Function, For, Do };

struct Branch {
    ExprPtr condition;  // null for Else
    Block body;
};

struct Stmt {
    enum class Kind : std::uint8_t { Dim, Assign, Call, If, For, Do, While, Exit };
    Kind kind = Kind::Call;
    Pos pos;
    std::vector<std::pair<std::u16string, Pos>> names;  // Dim; For: the counter
    ExprPtr target;                                     // Assign: a Name; Call: a Name, Member or Call
    ExprPtr value;                                      // Assign; For: start
    ExprPtr limit, step;                                // For (step may be null)
    std::vector<Branch> branches;                       // If
    ExprPtr condition;                                  // Do (may be null), While
    bool conditionAtEnd = false, until = false;         // Do
    Block body;                                         // For, Do, While
    ExitKind exit = ExitKind::None;                     // Exit
};

struct Param {
    std::u16string name;
    bool byVal = false;
};

struct Procedure {
    std::u16string name;
    bool isFunction = false;
    Pos pos;
    std::vector<Param> params;
    Block body;
};

struct Program {
    std::vector<std::shared_ptr<const Procedure>> procedures;  // in the order declared
    Block main;                                                // the statements outside procedures
    bool optionExplicit = false;
};

struct SyntaxError {
    Pos pos;
    std::string message;
};

// Parses a whole text; nullopt with the program filled, or the first error.
std::optional<SyntaxError> Parse(std::u16string_view text, Program& program);

// Lower-case form of a name, the key names are compared by.
std::u16string Key(std::u16string_view name);

}  // namespace zv::script::vbs
