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

struct Array;

// A script value. Objects are the host's automation objects (named items or what a variable holds of them);
// an Object without one is Nothing. A Date is a day number (real): days since 30 December 1899, the time of day
// as its fraction. An Array holds its elements (arrays are copied when assigned).
struct Value {
    enum class Type : std::uint8_t { Empty, Null, Boolean, Long, Double, String, Object, Date, Array };
    Type type = Type::Empty;
    bool boolean = false;
    bool readOnly = false;  // a constant's value, in its variable
    std::int32_t number = 0;
    double real = 0;
    std::u16string text;
    ComPtr<IDispatch> object;
    std::string objectName;  // the name it was reached by, for messages
    std::shared_ptr<Array> array;

    static Value Null() { Value v; v.type = Type::Null; return v; }
    static Value Bool(bool b) { Value v; v.type = Type::Boolean; v.boolean = b; return v; }
    static Value Long(std::int32_t n) { Value v; v.type = Type::Long; v.number = n; return v; }
    static Value Double(double d) { Value v; v.type = Type::Double; v.real = d; return v; }
    static Value String(std::u16string s) { Value v; v.type = Type::String; v.text = std::move(s); return v; }
    static Value Nothing() { Value v; v.type = Type::Object; v.objectName = "Nothing"; return v; }
    static Value Date(double day) { Value v; v.type = Type::Date; v.real = day; return v; }
};

// The elements of an array, the last subscript varying fastest; each dimension runs from 0 to its upper bound.
struct Array {
    std::vector<std::int32_t> upper;
    std::vector<Value> items;
    bool fixed = false;  // declared with its size (Dim a(10)): ReDim refuses it
};

enum class Op : std::uint8_t {
    Power, Negate, Multiply, Divide, IntDivide, Mod, Add, Subtract, Concat,
    Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual, Is, Not, And, Or, Xor,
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
        With,     // the object of the innermost With ("." in front of a member)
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
    ExprPtr condition;            // If: null for Else
    std::vector<ExprPtr> values;  // Select: the values of a Case, none for Case Else
    Block body;
};

// A name that Dim, ReDim or Const declares: an array with its upper bounds (none: Dim a()), or a constant's value.
struct Declared {
    std::u16string name;
    Pos pos;
    bool array = false;
    std::vector<ExprPtr> bounds;
    ExprPtr value;
};

struct Stmt {
    enum class Kind : std::uint8_t { Dim, ReDim, Const, Assign, Call, If, Select, For, ForEach, Do, While, Exit, OnError, With };
    Kind kind = Kind::Call;
    Pos pos;
    std::vector<std::pair<std::u16string, Pos>> names;  // For, For Each: the counter
    std::vector<Declared> declared;                     // Dim, ReDim, Const
    bool preserve = false;                              // ReDim Preserve
    bool resumeNext = false;                            // On Error Resume Next (else GoTo 0)
    ExprPtr target;                                     // Assign: a Name, or a Call (an element); Call: a Name, Member or Call
    ExprPtr value;                                      // Assign; For: start; For Each: the array; Select, With: the subject
    ExprPtr limit, step;                                // For (step may be null)
    std::vector<Branch> branches;                       // If, Select
    ExprPtr condition;                                  // Do (may be null), While
    bool conditionAtEnd = false, until = false;         // Do
    Block body;                                         // For, For Each, Do, While, With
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
