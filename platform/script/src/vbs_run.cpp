// The VBScript engine's evaluator.
#include "vbs_run.h"

#include "engine_base.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <new>

namespace zv::script::vbs {

namespace {

struct Error {
    Pos pos;
    std::string message;
};

[[noreturn]] void Throw(Pos pos, std::string message) {
    throw Error{pos, std::move(message)};
}

// What one procedure's body can take of the depth at most: its blocks and its operators nest kMaxNesting deep
// each.
constexpr int kCallReserve = 2 * kMaxNesting + 10;

constexpr const char* kTypeMismatch = "Type mismatch";
constexpr const char* kInvalidNull = "Invalid use of Null";
constexpr const char* kInvalidArgument = "Invalid procedure call or argument";

std::string Quoted(std::u16string_view name) {
    return "'" + Narrow(name) + "'";
}

// The name an expression was written with, for messages ("IDE.Show").
std::u16string WrittenName(const Expr& e) {
    switch (e.kind) {
    case Expr::Kind::Name: return e.name;
    case Expr::Kind::Member: return WrittenName(*e.operands[0]) + u"." + e.name;
    case Expr::Kind::Call: return WrittenName(*e.operands[0]);
    default: return {};
    }
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// A number written in text, as conversions read it: blanks around, a sign, digits with one ".", an exponent; or
// "&H" and hex digits.
std::optional<double> ParseNumber(std::u16string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    if (s.size() > 2 && s[0] == u'&' && (s[1] == u'h' || s[1] == u'H')) {
        if (s.size() > 10) return std::nullopt;
        std::uint32_t v = 0;
        for (char16_t c : s.substr(2)) {
            int d = (c >= u'0' && c <= u'9') ? c - u'0' : (c >= u'a' && c <= u'f') ? c - u'a' + 10
                  : (c >= u'A' && c <= u'F') ? c - u'A' + 10 : -1;
            if (d < 0) return std::nullopt;
            v = v * 16 + static_cast<std::uint32_t>(d);
        }
        return s.size() <= 6 ? static_cast<double>(static_cast<std::int16_t>(v)) : static_cast<double>(static_cast<std::int32_t>(v));
    }
    std::string ascii;
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t n = 0;
        while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') {
            ascii += static_cast<char>(s[i++]);
            ++n;
        }
        return n;
    };
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
    std::size_t count = digits();
    if (i < s.size() && s[i] == u'.') {
        ascii += '.';
        ++i;
        count += digits();
    }
    if (count == 0) return std::nullopt;
    if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
        ascii += 'e';
        ++i;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) ascii += static_cast<char>(s[i++]);
        if (digits() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double d = std::strtod(ascii.c_str(), nullptr);
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

bool IsIntegral(const Value& v) {
    return v.type == Value::Type::Empty || v.type == Value::Type::Boolean || v.type == Value::Type::Long;
}

double ToDouble(const Value& v, Pos pos) {
    switch (v.type) {
    case Value::Type::Empty: return 0;
    case Value::Type::Null: Throw(pos, kInvalidNull);
    case Value::Type::Boolean: return v.boolean ? -1 : 0;
    case Value::Type::Long: return v.number;
    case Value::Type::Double: return v.real;
    case Value::Type::String:
        if (auto d = ParseNumber(v.text)) return *d;
        Throw(pos, kTypeMismatch);
    case Value::Type::Object: break;
    }
    Throw(pos, kTypeMismatch);
}

// Rounds half to even, as the language's conversions do.
std::int32_t ToLong(const Value& v, Pos pos) {
    if (v.type == Value::Type::Long) return v.number;
    double r = std::nearbyint(ToDouble(v, pos));
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) Throw(pos, "Overflow");
    return static_cast<std::int32_t>(r);
}

Value FromDouble(double d, Pos pos) {
    if (!std::isfinite(d)) Throw(pos, "Overflow");
    return Value::Double(d);
}

Value FromInt64(std::int64_t n) {
    if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max()) {
        return Value::Long(static_cast<std::int32_t>(n));
    }
    return Value::Double(static_cast<double>(n));
}

std::u16string FormatDouble(double d) {
    if (d == 0) return u"0";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15G", d);
    return Widen(buf);
}

std::u16string ToText(const Value& v, Pos pos) {
    if (v.type == Value::Type::Null) Throw(pos, kInvalidNull);
    if (v.type == Value::Type::Object) Throw(pos, kTypeMismatch);
    return DisplayText(v);
}

bool ToBool(const Value& v, Pos pos) {
    switch (v.type) {
    case Value::Type::Empty:
    case Value::Type::Null: return false;
    case Value::Type::Boolean: return v.boolean;
    case Value::Type::Long: return v.number != 0;
    case Value::Type::Double: return v.real != 0;
    case Value::Type::String: {
        std::u16string key = Key(v.text);
        if (key == u"true") return true;
        if (key == u"false") return false;
        if (auto d = ParseNumber(v.text)) return *d != 0;
        break;
    }
    case Value::Type::Object: break;
    }
    Throw(pos, kTypeMismatch);
}

Value Concat(const Value& a, const Value& b, Pos pos) {
    if (a.type == Value::Type::Null && b.type == Value::Type::Null) return Value::Null();
    std::u16string left = a.type == Value::Type::Null ? std::u16string() : ToText(a, pos);
    std::u16string right = b.type == Value::Type::Null ? std::u16string() : ToText(b, pos);
    if (left.size() + right.size() > kMaxString) Throw(pos, "Out of string space");
    return Value::String(left + right);
}

Value Arithmetic(Op op, const Value& a, const Value& b, Pos pos) {
    if (a.type == Value::Type::Null || b.type == Value::Type::Null) return Value::Null();
    if (op == Op::Add && a.type == Value::Type::String && b.type == Value::Type::String) return Concat(a, b, pos);
    switch (op) {
    case Op::Add:
    case Op::Subtract:
    case Op::Multiply:
        if (IsIntegral(a) && IsIntegral(b)) {
            std::int64_t x = ToLong(a, pos), y = ToLong(b, pos);
            return FromInt64(op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y);
        } else {
            double x = ToDouble(a, pos), y = ToDouble(b, pos);
            return FromDouble(op == Op::Add ? x + y : op == Op::Subtract ? x - y : x * y, pos);
        }
    case Op::Divide: {
        double x = ToDouble(a, pos), y = ToDouble(b, pos);
        if (y == 0) Throw(pos, "Division by zero");
        return FromDouble(x / y, pos);
    }
    case Op::IntDivide:
    case Op::Mod: {
        std::int64_t x = ToLong(a, pos), y = ToLong(b, pos);
        if (y == 0) Throw(pos, "Division by zero");
        return FromInt64(op == Op::IntDivide ? x / y : x % y);
    }
    case Op::Power: {
        double r = std::pow(ToDouble(a, pos), ToDouble(b, pos));
        if (std::isnan(r)) Throw(pos, kInvalidArgument);
        return FromDouble(r, pos);
    }
    default: break;
    }
    Throw(pos, kTypeMismatch);
}

// <0, 0, >0. Numbers compare as numbers, texts as texts (by code unit); a text against a number compares as a
// number when it reads as one, else as text.
int Compare(const Value& a, const Value& b, Pos pos) {
    if (a.type == Value::Type::Object || b.type == Value::Type::Object) Throw(pos, kTypeMismatch);
    bool aText = a.type == Value::Type::String, bText = b.type == Value::Type::String;
    auto order = [](auto x, auto y) { return x < y ? -1 : y < x ? 1 : 0; };
    if (!aText && !bText) return order(ToDouble(a, pos), ToDouble(b, pos));
    if (aText && bText) return a.text.compare(b.text) < 0 ? -1 : a.text == b.text ? 0 : 1;
    const Value& number = aText ? b : a;
    const Value& text = aText ? a : b;
    std::optional<double> read = number.type == Value::Type::Empty ? std::nullopt : ParseNumber(text.text);
    int result = 0;
    if (read) {
        result = order(*read, ToDouble(number, pos));
    } else {
        std::u16string other = DisplayText(number);
        result = text.text < other ? -1 : text.text == other ? 0 : 1;
    }
    return aText ? result : -result;
}

Value Logical(Op op, const Value& a, const Value& b, Pos pos) {
    if (a.type == Value::Type::Null || b.type == Value::Type::Null) return Value::Null();
    if (a.type == Value::Type::Boolean && b.type == Value::Type::Boolean) {
        bool r = op == Op::And ? (a.boolean && b.boolean) : op == Op::Or ? (a.boolean || b.boolean) : (a.boolean != b.boolean);
        return Value::Bool(r);
    }
    std::int32_t x = ToLong(a, pos), y = ToLong(b, pos);
    return Value::Long(op == Op::And ? (x & y) : op == Op::Or ? (x | y) : (x ^ y));
}

VARIANT ToVariant(const Value& v, Pos pos) {
    switch (v.type) {
    case Value::Type::Empty: return VARIANT{};
    case Value::Type::Null: return VARIANT{VT_NULL};
    case Value::Type::Boolean: return VARIANT::Bool(v.boolean);
    case Value::Type::Long: return VARIANT::Long(v.number);
    case Value::Type::Double: return VARIANT::Double(v.real);
    case Value::Type::String: return VARIANT::String(v.text);
    case Value::Type::Object: break;
    }
    Throw(pos, "Type mismatch: an object cannot be passed to the host");
}

Value FromVariant(const VARIANT& v) {
    switch (v.vt) {
    case VT_NULL: return Value::Null();
    case VT_BOOL: return Value::Bool(v.boolVal);
    case VT_I4: return Value::Long(v.lVal);
    case VT_R8: return Value::Double(v.dblVal);
    case VT_BSTR: return Value::String(v.bstrVal);
    default: return Value{};
    }
}

// The language's named constants (message box buttons and answers, line ends).
std::optional<Value> Constant(const std::u16string& key) {
    static const struct {
        std::u16string_view name;
        std::int32_t number;
    } kNumbers[] = {
        {u"vbokonly", 0},      {u"vbokcancel", 1},     {u"vbabortretryignore", 2}, {u"vbyesnocancel", 3},
        {u"vbyesno", 4},       {u"vbretrycancel", 5},  {u"vbcritical", 16},        {u"vbquestion", 32},
        {u"vbexclamation", 48}, {u"vbinformation", 64}, {u"vbdefaultbutton1", 0},   {u"vbdefaultbutton2", 256},
        {u"vbdefaultbutton3", 512}, {u"vbok", 1},      {u"vbcancel", 2},           {u"vbabort", 3},
        {u"vbretry", 4},       {u"vbignore", 5},       {u"vbyes", 6},              {u"vbno", 7},
        {u"vbtrue", -1},       {u"vbfalse", 0},
    };
    static const struct {
        std::u16string_view name;
        std::u16string_view text;
    } kTexts[] = {
        {u"vbcrlf", u"\r\n"}, {u"vbnewline", u"\r\n"}, {u"vbcr", u"\r"}, {u"vblf", u"\n"}, {u"vbtab", u"\t"},
        {u"vbnullstring", u""},
    };
    for (const auto& c : kNumbers) {
        if (c.name == key) return Value::Long(c.number);
    }
    for (const auto& c : kTexts) {
        if (c.name == key) return Value::String(std::u16string(c.text));
    }
    return std::nullopt;
}

bool AnyNull(const std::vector<Value>& args) {
    for (const Value& v : args) {
        if (v.type == Value::Type::Null) return true;
    }
    return false;
}

std::int32_t Count(const Value& v, Pos pos) {
    std::int32_t n = ToLong(v, pos);
    if (n < 0) Throw(pos, kInvalidArgument);
    return n;
}

}  // namespace

std::u16string DisplayText(const Value& v) {
    switch (v.type) {
    case Value::Type::Empty: return {};
    case Value::Type::Null: return u"Null";
    case Value::Type::Boolean: return v.boolean ? u"True" : u"False";
    case Value::Type::Long: return Widen(std::to_string(v.number));
    case Value::Type::Double: return FormatDouble(v.real);
    case Value::Type::String: return v.text;
    case Value::Type::Object: return Widen(v.objectName);
    }
    return {};
}

class Interpreter::Depth {
public:
    Depth(Interpreter& in, Pos pos) : in_(in) {
        if (in_.depth_ >= kMaxDepth) Throw(pos, "Out of stack space");
        ++in_.depth_;
    }
    ~Depth() { --in_.depth_; }
    Depth(const Depth&) = delete;
    Depth& operator=(const Depth&) = delete;

private:
    Interpreter& in_;
};

struct Interpreter::Builtin {
    std::u16string_view name;
    std::size_t minArgs, maxArgs;
    Value (Interpreter::*fn)(std::vector<Value>&, Pos);
};

const Interpreter::Builtin* Interpreter::FindBuiltin(const std::u16string& key) {
    static const Builtin kBuiltins[] = {
        {u"msgbox", 1, 3, &Interpreter::MsgBox},     {u"len", 1, 1, &Interpreter::Len},
        {u"left", 2, 2, &Interpreter::Left},         {u"right", 2, 2, &Interpreter::Right},
        {u"mid", 2, 3, &Interpreter::Mid},           {u"instr", 2, 3, &Interpreter::InStr},
        {u"instrrev", 2, 3, &Interpreter::InStrRev}, {u"ucase", 1, 1, &Interpreter::UCase},
        {u"lcase", 1, 1, &Interpreter::LCase},       {u"trim", 1, 1, &Interpreter::Trim},
        {u"cstr", 1, 1, &Interpreter::CStr},         {u"clng", 1, 1, &Interpreter::CLng},
        {u"cint", 1, 1, &Interpreter::CInt},         {u"cdbl", 1, 1, &Interpreter::CDbl},
    };
    for (const Builtin& b : kBuiltins) {
        if (b.name == key) return &b;
    }
    return nullptr;
}

std::optional<RuntimeError> Interpreter::Run(std::shared_ptr<const Program> program) {
    programs_.push_back(program);
    if (program->optionExplicit) optionExplicit_ = true;
    for (const auto& proc : program->procedures) procedures_[Key(proc->name)] = proc;
    std::optional<RuntimeError> failure;
    try {
        ExecBlock(program->main);
    } catch (const Error& e) {
        failure = RuntimeError{e.pos, e.message};
    } catch (const std::bad_alloc&) {
        failure = RuntimeError{current_, "Out of memory"};
    }
    frames_.clear();
    depth_ = 0;
    return failure;
}

Interpreter::Flow Interpreter::ExecBlock(const Block& block) {
    Depth depth(*this, current_);
    for (const Stmt& s : block) {
        Flow flow = Exec(s);
        if (flow != Flow::Normal) return flow;
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::Exec(const Stmt& s) {
    current_ = s.pos;
    switch (s.kind) {
    case Stmt::Kind::Dim:
        for (const auto& [name, pos] : s.names) Declare(name, pos);
        break;
    case Stmt::Kind::Assign:
        Assign(s.target->name, s.target->pos, Eval(*s.value));
        break;
    case Stmt::Kind::Call:
        if (s.target->kind == Expr::Kind::Call) {
            EvalCall(*s.target->operands[0], std::span(s.target->operands).subspan(1));
        } else {
            EvalCall(*s.target, {});
        }
        break;
    case Stmt::Kind::If:
        for (const Branch& branch : s.branches) {
            if (!branch.condition || Test(*branch.condition)) return ExecBlock(branch.body);
        }
        break;
    case Stmt::Kind::For:
        return ExecFor(s);
    case Stmt::Kind::Do:
    case Stmt::Kind::While:
        return ExecLoop(s);
    case Stmt::Kind::Exit:
        switch (s.exit) {
        case ExitKind::Sub: return Flow::ExitSub;
        case ExitKind::Function: return Flow::ExitFunction;
        case ExitKind::For: return Flow::ExitFor;
        case ExitKind::Do: return Flow::ExitDo;
        case ExitKind::None: break;
        }
        break;
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::ExecFor(const Stmt& s) {
    const auto& [name, pos] = s.names[0];
    auto number = [](const Value& v, Pos at) {
        if (v.type == Value::Type::Long || v.type == Value::Type::Double) return v;
        if (IsIntegral(v)) return Value::Long(ToLong(v, at));
        return Value::Double(ToDouble(v, at));
    };
    Value start = number(Eval(*s.value), s.value->pos);
    double limit = ToDouble(Eval(*s.limit), s.limit->pos);
    Value step = s.step ? number(Eval(*s.step), s.step->pos) : Value::Long(1);
    bool upwards = ToDouble(step, pos) >= 0;
    std::u16string key = Key(name);
    Assign(name, pos, start);
    for (;;) {
        Slot counter = FindVariable(key);
        double at = ToDouble(counter ? *counter : Value{}, pos);
        if (upwards ? at > limit : at < limit) break;
        Flow flow = ExecBlock(s.body);
        if (flow == Flow::ExitFor) break;
        if (flow != Flow::Normal) return flow;
        counter = FindVariable(key);
        Assign(name, pos, Arithmetic(Op::Add, counter ? *counter : Value{}, step, pos));
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::ExecLoop(const Stmt& s) {
    auto test = [&] { return Test(*s.condition) != s.until; };
    for (;;) {
        if (s.condition && !s.conditionAtEnd && !test()) break;
        Flow flow = ExecBlock(s.body);
        if (s.kind == Stmt::Kind::Do && flow == Flow::ExitDo) break;
        if (flow != Flow::Normal) return flow;
        if (s.condition && s.conditionAtEnd && !test()) break;
    }
    return Flow::Normal;
}

bool Interpreter::Test(const Expr& condition) {
    return ToBool(Eval(condition), condition.pos);
}

Value Interpreter::Eval(const Expr& e) {
    Depth depth(*this, e.pos);
    switch (e.kind) {
    case Expr::Kind::Literal:
        return e.value;
    case Expr::Kind::Name:
        return EvalName(e);
    case Expr::Kind::Member:
        return CallMember(e, {});
    case Expr::Kind::Call:
        return EvalCall(*e.operands[0], std::span(e.operands).subspan(1));
    case Expr::Kind::Unary: {
        Value v = Eval(*e.operands[0]);
        if (v.type == Value::Type::Null) return v;
        if (e.op == Op::Not) {
            if (v.type == Value::Type::Boolean) return Value::Bool(!v.boolean);
            return Value::Long(~ToLong(v, e.pos));
        }
        if (IsIntegral(v)) return FromInt64(-static_cast<std::int64_t>(ToLong(v, e.pos)));
        return Value::Double(-ToDouble(v, e.pos));
    }
    case Expr::Kind::Binary: {
        Value a = Eval(*e.operands[0]);
        Value b = Eval(*e.operands[1]);
        switch (e.op) {
        case Op::Concat: return Concat(a, b, e.pos);
        case Op::And:
        case Op::Or:
        case Op::Xor: return Logical(e.op, a, b, e.pos);
        case Op::Equal:
        case Op::NotEqual:
        case Op::Less:
        case Op::Greater:
        case Op::LessEqual:
        case Op::GreaterEqual: {
            if (a.type == Value::Type::Null || b.type == Value::Type::Null) return Value::Null();
            int c = Compare(a, b, e.pos);
            bool r = e.op == Op::Equal ? c == 0 : e.op == Op::NotEqual ? c != 0 : e.op == Op::Less ? c < 0
                   : e.op == Op::Greater ? c > 0 : e.op == Op::LessEqual ? c <= 0 : c >= 0;
            return Value::Bool(r);
        }
        default: return Arithmetic(e.op, a, b, e.pos);
        }
    }
    }
    return Value{};
}

Value Interpreter::EvalName(const Expr& e) {
    std::u16string key = Key(e.name);
    if (Slot slot = FindVariable(key)) return *slot;
    Value object;
    std::string why;
    switch (host_.FindItem(key, object, why)) {
    case Host::Item::Found: return object;
    case Host::Item::Unavailable: Throw(e.pos, "Object " + Quoted(e.name) + " is not available: " + why);
    case Host::Item::None: break;
    }
    if (auto it = procedures_.find(key); it != procedures_.end()) return CallProcedure(*it->second, {}, e.pos);
    if (std::optional<Value> constant = Constant(key)) return *constant;
    if (const Builtin* builtin = FindBuiltin(key)) return CallBuiltin(*builtin, {}, e);
    if (optionExplicit_) Throw(e.pos, "Variable is undefined: " + Quoted(e.name));
    return Value{};
}

Value Interpreter::EvalCall(const Expr& callee, std::span<const ExprPtr> args) {
    if (callee.kind == Expr::Kind::Member) return CallMember(callee, args);
    std::u16string key = Key(callee.name);
    if (auto it = procedures_.find(key); it != procedures_.end()) return CallProcedure(*it->second, args, callee.pos);
    if (const Builtin* builtin = FindBuiltin(key)) return CallBuiltin(*builtin, args, callee);
    Value ignored;
    std::string why;
    if (FindVariable(key) || Constant(key) || host_.FindItem(key, ignored, why) != Host::Item::None) {
        Throw(callee.pos, "Type mismatch: " + Quoted(callee.name) + " is not a procedure");
    }
    Throw(callee.pos, "Sub or Function not defined: " + Quoted(callee.name));
}

Value Interpreter::CallMember(const Expr& member, std::span<const ExprPtr> args) {
    const Expr& objectExpr = *member.operands[0];
    Value object = Eval(objectExpr);
    if (object.type != Value::Type::Object) Throw(objectExpr.pos, "Object required: " + Quoted(WrittenName(objectExpr)));
    std::vector<VARIANT> values;
    values.reserve(args.size());
    for (const ExprPtr& arg : args) values.push_back(ToVariant(Eval(*arg), arg->pos));
    VARIANT result;
    std::string why = EngineBase::InvokeDispatch(object.object.get(), object.objectName, Narrow(member.name), values, result);
    if (!why.empty()) Throw(member.pos, why);
    return FromVariant(result);
}

Value Interpreter::CallProcedure(const Procedure& proc, std::span<const ExprPtr> args, Pos pos) {
    // A call needs room for the deepest body the parser lets through, so recursion without end always stops
    // here, at the call.
    if (depth_ >= kMaxDepth - kCallReserve) Throw(pos, "Out of stack space");
    if (args.size() != proc.params.size()) {
        Throw(pos, "Wrong number of arguments or invalid property assignment: " + Quoted(proc.name));
    }
    Frame frame;
    Slot result;
    if (proc.isFunction) {
        result = std::make_shared<Value>();
        frame.locals[Key(proc.name)] = result;
    }
    for (std::size_t i = 0; i < args.size(); ++i) {
        const Expr& arg = *args[i];
        Slot slot;
        // A ByRef parameter shares the caller's variable when the argument is one.
        if (!proc.params[i].byVal && arg.kind == Expr::Kind::Name) slot = FindVariable(Key(arg.name));
        if (!slot) slot = std::make_shared<Value>(Eval(arg));
        frame.locals[Key(proc.params[i].name)] = std::move(slot);
    }
    Depth depth(*this, pos);
    frames_.push_back(std::move(frame));
    struct Pop {
        std::vector<Frame>& frames;
        ~Pop() { frames.pop_back(); }
    } pop{frames_};
    ExecBlock(proc.body);
    return result ? *result : Value{};
}

Value Interpreter::CallBuiltin(const Builtin& builtin, std::span<const ExprPtr> args, const Expr& callee) {
    Pos pos = callee.pos;
    if (args.size() < builtin.minArgs || args.size() > builtin.maxArgs) {
        Throw(pos, "Wrong number of arguments or invalid property assignment: " + Quoted(callee.name));
    }
    std::vector<Value> values;
    values.reserve(args.size());
    for (const ExprPtr& arg : args) values.push_back(Eval(*arg));
    return (this->*builtin.fn)(values, pos);
}

Interpreter::Slot Interpreter::FindVariable(const std::u16string& key) const {
    if (!frames_.empty()) {
        const auto& locals = frames_.back().locals;
        if (auto it = locals.find(key); it != locals.end()) return it->second;
    }
    if (auto it = globals_.find(key); it != globals_.end()) return it->second;
    return nullptr;
}

bool Interpreter::IsFixedName(const std::u16string& key) {
    Value ignored;
    std::string why;
    return procedures_.count(key) != 0 || Constant(key) || FindBuiltin(key) != nullptr ||
           host_.FindItem(key, ignored, why) != Host::Item::None;
}

void Interpreter::Assign(const std::u16string& name, Pos pos, Value value) {
    std::u16string key = Key(name);
    if (Slot slot = FindVariable(key)) {
        *slot = std::move(value);
        return;
    }
    if (IsFixedName(key)) Throw(pos, "Illegal assignment: " + Quoted(name));
    if (optionExplicit_) Throw(pos, "Variable is undefined: " + Quoted(name));
    auto& scope = frames_.empty() ? globals_ : frames_.back().locals;
    scope[key] = std::make_shared<Value>(std::move(value));
}

void Interpreter::Declare(const std::u16string& name, Pos pos) {
    std::u16string key = Key(name);
    if (IsFixedName(key)) Throw(pos, "Name redefined: " + Quoted(name));
    auto& scope = frames_.empty() ? globals_ : frames_.back().locals;
    if (scope.find(key) == scope.end()) scope[key] = std::make_shared<Value>();
}

Value Interpreter::MsgBox(std::vector<Value>& args, Pos pos) {
    std::u16string prompt = ToText(args[0], pos);
    auto type = static_cast<unsigned>(args.size() > 1 ? ToLong(args[1], pos) : 0);
    std::optional<std::u16string> title;
    if (args.size() > 2) title = ToText(args[2], pos);
    return Value::Long(host_.MessageBox(prompt, type, title ? &*title : nullptr));
}

Value Interpreter::Len(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    return Value::Long(static_cast<std::int32_t>(ToText(args[0], pos).size()));
}

Value Interpreter::Left(std::vector<Value>& args, Pos pos) {
    std::int32_t n = Count(args[1], pos);
    if (AnyNull(args)) return Value::Null();
    return Value::String(ToText(args[0], pos).substr(0, static_cast<std::size_t>(n)));
}

Value Interpreter::Right(std::vector<Value>& args, Pos pos) {
    std::int32_t n = Count(args[1], pos);
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    return Value::String(s.substr(s.size() - std::min(s.size(), static_cast<std::size_t>(n))));
}

Value Interpreter::Mid(std::vector<Value>& args, Pos pos) {
    std::int32_t start = ToLong(args[1], pos);
    if (start < 1) Throw(pos, kInvalidArgument);
    std::size_t length = args.size() > 2 ? static_cast<std::size_t>(Count(args[2], pos)) : std::u16string::npos;
    if (args[0].type == Value::Type::Null) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    std::size_t from = std::min(s.size(), static_cast<std::size_t>(start - 1));
    return Value::String(s.substr(from, length));
}

// InStr([start,] text, sought): the position (from 1) of the first sought at or after start, 0 when none.
Value Interpreter::InStr(std::vector<Value>& args, Pos pos) {
    std::int32_t start = 1;
    if (args.size() == 3) {
        start = ToLong(args[0], pos);
        if (start < 1) Throw(pos, kInvalidArgument);
        args.erase(args.begin());
    }
    if (AnyNull(args)) return Value::Null();
    std::u16string text = ToText(args[0], pos), sought = ToText(args[1], pos);
    std::size_t at = text.find(sought, static_cast<std::size_t>(start - 1));
    return Value::Long(at == std::u16string::npos ? 0 : static_cast<std::int32_t>(at + 1));
}

// InStrRev(text, sought[, start]): the position of the last sought that ends at or before start (-1: the end).
Value Interpreter::InStrRev(std::vector<Value>& args, Pos pos) {
    std::int32_t start = args.size() > 2 ? ToLong(args[2], pos) : -1;
    if (start < 1 && start != -1) Throw(pos, kInvalidArgument);
    if (AnyNull(args)) return Value::Null();
    std::u16string text = ToText(args[0], pos), sought = ToText(args[1], pos);
    std::size_t end = start == -1 ? text.size() : std::min(text.size(), static_cast<std::size_t>(start));
    if (sought.empty()) return Value::Long(start == -1 ? static_cast<std::int32_t>(text.size()) : start);
    if (sought.size() > end) return Value::Long(0);
    std::size_t at = text.rfind(sought, end - sought.size());
    return Value::Long(at == std::u16string::npos ? 0 : static_cast<std::int32_t>(at + 1));
}

Value Interpreter::UCase(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    for (char16_t& c : s) {
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    return Value::String(std::move(s));
}

Value Interpreter::LCase(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    return Value::String(Key(ToText(args[0], pos)));
}

Value Interpreter::Trim(std::vector<Value>& args, Pos pos) {
    if (AnyNull(args)) return Value::Null();
    std::u16string s = ToText(args[0], pos);
    std::size_t first = s.find_first_not_of(u' ');
    if (first == std::u16string::npos) return Value::String({});
    return Value::String(s.substr(first, s.find_last_not_of(u' ') - first + 1));
}

Value Interpreter::CStr(std::vector<Value>& args, Pos pos) {
    return Value::String(ToText(args[0], pos));
}

Value Interpreter::CLng(std::vector<Value>& args, Pos pos) {
    return Value::Long(ToLong(args[0], pos));
}

Value Interpreter::CInt(std::vector<Value>& args, Pos pos) {
    std::int32_t n = ToLong(args[0], pos);
    if (n < -32768 || n > 32767) Throw(pos, "Overflow");
    return Value::Long(n);
}

Value Interpreter::CDbl(std::vector<Value>& args, Pos pos) {
    return Value::Double(ToDouble(args[0], pos));
}

}  // namespace zv::script::vbs
