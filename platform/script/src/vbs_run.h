// The VBScript engine's evaluator: runs parsed programs by walking their trees.
//
// One Interpreter holds the state of one engine: its procedures (a later declaration of a name replaces an
// earlier one, as the script library's lookup does), its global variables and the call stack. Variables are
// Variants (vbs::Value); parameters are ByRef unless declared ByVal, a ByRef parameter sharing the caller's
// variable when the argument is one. The host gives the named items and shows message boxes.
//
// Errors end the run: Run returns the first one with its position. The evaluator's recursion is bounded
// (kMaxDepth: calls, blocks and operators together), so a script that recurses without end gets "Out of stack
// space", and a string longer than kMaxString gets "Out of string space", neither ever a crash. A run takes a
// stack of its own (vbs_stack.h) that holds the whole depth even in the address-sanitizer build, so scripts
// recurse thousands of calls deep whatever thread calls Run. A loop that never ends blocks its caller, as it would
// on the platform.
#pragma once

#include "vbs_syntax.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace zv::script::vbs {

// About 3 KB of stack a level in the address-sanitizer build, so the whole budget stays below the 64 MB that
// the sanitizer can clean up after an exception; plain recursion goes 3,000 calls deep and more.
inline constexpr int kMaxDepth = 16000;
inline constexpr std::size_t kMaxString = std::size_t{1} << 24;  // UTF-16 units

class Host {
public:
    enum class Item { None, Found, Unavailable };
    // The named item whose name (lower case) is key: its object, or why there is none.
    virtual Item FindItem(const std::u16string& key, Value& object, std::string& why) = 0;
    // A message box; the button pressed (1 OK ... 7 No), 0 when none can be shown.
    virtual int MessageBox(const std::u16string& text, unsigned type, const std::u16string* title) = 0;
    // A text prompt holding `text` at first, placed at (x, y) in pixels where given; true with the text in its
    // box when the user pressed OK, false for Cancel or when none can be shown.
    virtual bool InputBox(const std::u16string& prompt, const std::u16string* title, std::u16string& text,
                          std::optional<int> x, std::optional<int> y) = 0;

protected:
    ~Host() = default;
};

struct RuntimeError {
    Pos pos;
    std::string message;
};

class Interpreter {
public:
    explicit Interpreter(Host& host) : host_(host) {}

    // Declares the program's procedures, then runs its statements.
    std::optional<RuntimeError> Run(std::shared_ptr<const Program> program);

private:
    using Slot = std::shared_ptr<Value>;
    enum class Flow { Normal, ExitSub, ExitFunction, ExitFor, ExitDo };
    struct Frame {
        std::unordered_map<std::u16string, Slot> locals;
        bool resumeNext = false;  // On Error Resume Next is in force
    };
    // The Err object: the last error that On Error Resume Next passed over, or the one Err.Raise gave.
    struct ErrState {
        std::int32_t number = 0;
        std::u16string description, source;
    };
    class Depth;
    struct Builtin;

    std::optional<RuntimeError> RunMain(const Program& program) noexcept;
    Flow ExecBlock(const Block& block);
    Flow Exec(const Stmt& s);
    Flow ExecFor(const Stmt& s);
    Flow ExecForEach(const Stmt& s);
    Flow ExecSelect(const Stmt& s);
    void ExecDim(const Stmt& s);
    void ExecReDim(const Stmt& s);
    void ExecConst(const Stmt& s);
    void AssignElement(const Expr& target, Value value);
    Value& Element(Value& array, std::span<const ExprPtr> subscripts, Pos pos);
    Value ErrMember(const Expr& member, std::span<const ExprPtr> args);
    bool& ResumeNext() { return frames_.empty() ? mainResumeNext_ : frames_.back().resumeNext; }
    Flow ExecLoop(const Stmt& s);
    Value Eval(const Expr& e);
    Value EvalName(const Expr& e);
    Value EvalCall(const Expr& callee, std::span<const ExprPtr> args);
    Value CallMember(const Expr& member, std::span<const ExprPtr> args);
    Value CallProcedure(const Procedure& proc, std::span<const ExprPtr> args, Pos pos);
    Value CallBuiltin(const Builtin& builtin, std::span<const ExprPtr> args, const Expr& callee);
    Value Erase(const Expr& callee, std::span<const ExprPtr> args);
    void PutMember(const Expr& member, Value value);
    // Called before a variable is written: a pending in-place append to it keeps the text it held (a copy when
    // keepsText, else moved out, the variable being about to be replaced).
    void BeforeWrite(Value& variable, bool keepsText);
    static const Builtin* FindBuiltin(const std::u16string& key);
    bool Test(const Expr& condition);
    bool AppendInPlace(const Expr& target, const Expr& value);
    bool CannotAssign(const Expr& e);

    Slot FindVariable(const std::u16string& key) const;
    void Assign(const std::u16string& name, Pos pos, Value value);
    void Declare(const std::u16string& name, Pos pos);
    // Whether key names something a script cannot assign to: a procedure, a named item or a built-in.
    bool IsFixedName(const std::u16string& key);

    // Built-in functions.
    Value MsgBox(std::vector<Value>& args, Pos pos);
    Value InputBox(std::vector<Value>& args, Pos pos);
    Value Len(std::vector<Value>& args, Pos pos);
    Value Left(std::vector<Value>& args, Pos pos);
    Value Right(std::vector<Value>& args, Pos pos);
    Value Mid(std::vector<Value>& args, Pos pos);
    Value InStr(std::vector<Value>& args, Pos pos);
    Value InStrRev(std::vector<Value>& args, Pos pos);
    Value UCase(std::vector<Value>& args, Pos pos);
    Value LCase(std::vector<Value>& args, Pos pos);
    Value Trim(std::vector<Value>& args, Pos pos);
    Value CStr(std::vector<Value>& args, Pos pos);
    Value CLng(std::vector<Value>& args, Pos pos);
    Value CInt(std::vector<Value>& args, Pos pos);
    Value CDbl(std::vector<Value>& args, Pos pos);
    Value LTrim(std::vector<Value>& args, Pos pos);
    Value RTrim(std::vector<Value>& args, Pos pos);
    Value Replace(std::vector<Value>& args, Pos pos);
    Value Chr(std::vector<Value>& args, Pos pos);
    Value Asc(std::vector<Value>& args, Pos pos);
    Value Space(std::vector<Value>& args, Pos pos);
    Value String(std::vector<Value>& args, Pos pos);
    Value IsEmpty(std::vector<Value>& args, Pos pos);
    Value IsNumeric(std::vector<Value>& args, Pos pos);
    Value Int(std::vector<Value>& args, Pos pos);
    Value Abs(std::vector<Value>& args, Pos pos);
    Value Round(std::vector<Value>& args, Pos pos);
    Value StrComp(std::vector<Value>& args, Pos pos);
    Value TypeName(std::vector<Value>& args, Pos pos);
    Value Now(std::vector<Value>& args, Pos pos);
    Value Date(std::vector<Value>& args, Pos pos);
    Value Year(std::vector<Value>& args, Pos pos);
    Value UBound(std::vector<Value>& args, Pos pos);
    Value LBound(std::vector<Value>& args, Pos pos);
    Value Split(std::vector<Value>& args, Pos pos);
    Value Join(std::vector<Value>& args, Pos pos);

    Host& host_;
    bool optionExplicit_ = false;
    std::vector<std::shared_ptr<const Program>> programs_;  // keeps the trees the procedures point into
    std::unordered_map<std::u16string, std::shared_ptr<const Procedure>> procedures_;
    std::unordered_map<std::u16string, Slot> globals_;
    std::vector<Frame> frames_;
    int depth_ = 0;
    Pos current_;  // the statement being run
    bool mainResumeNext_ = false;
    ErrState err_;
    std::vector<Value> withs_;  // the objects of the With blocks being run, the innermost last
    // The in-place appends ("s = s & F(i)") whose appended values are being computed: the variable, and the
    // text it held if something wrote it meanwhile.
    struct PendingAppend {
        Value* variable;
        std::optional<std::u16string> saved;
    };
    std::vector<PendingAppend> pending_;
};

// The text of a value as CStr gives it (Null gives "Null"); for messages and tests.
std::u16string DisplayText(const Value& value);
// The text of a day number (Value::Date): "12/14/2026 4:12:38 AM".
std::u16string DateText(double day);

}  // namespace zv::script::vbs
