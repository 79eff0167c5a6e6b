// The VBScript engine: the language subset of vbs_syntax.h, parsed and run by our own interpreter, behind the
// scripting interfaces.
//
// Parsed text is parsed at once (so a syntax error fails the parse, reported at its line and column) and kept;
// starting the engine runs every text in order, each text's procedures being declared before its statements run.
// A named item is a name the script can use as an object (names ignore case); its object is asked of the site on
// first use, and its members are called through IDispatch. MsgBox shows its box through the platform's message
// box (answered by the modal driver), with the application's title unless the script gives one; InputBox shows
// the platform's text prompt the same way.
#include <script/engines.h>

#include "engine_base.h"
#include "vbs_run.h"

#include <ui/modal.h>
#include <ui/prompt.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

namespace zv::script {

namespace {

class VBScriptEngine final : public EngineBase, private vbs::Host {
public:
    ~VBScriptEngine() override { Shutdown(); }

    HRESULT ParseScriptText(std::u16string_view code, std::u16string_view, IUnknown*, std::u16string_view, DWORD,
                            ULONG startingLine, DWORD, VARIANT* result, EXCEPINFO* exception) override {
        if (!interpreter_) return E_UNEXPECTED;
        if (result != nullptr) *result = VARIANT{};
        // A text too big for the memory there is (or one whose parse exhausts it) is the engine's error, never an
        // exception thrown through the interface.
        try {
            return Take(code, startingLine, exception);
        } catch (const std::bad_alloc&) {
            return OutOfMemory(u"VBScript compilation error", exception);
        }
    }

private:
    struct Text {
        std::shared_ptr<const vbs::Program> program;
        ULONG startingLine = 0;
        std::vector<std::string> lines;  // for the error's source line
    };

    // Parses a text and keeps it (running it at once when the engine runs).
    HRESULT Take(std::u16string_view code, ULONG startingLine, EXCEPINFO* exception) {
        auto program = std::make_shared<vbs::Program>();
        Text text{nullptr, startingLine, SplitLines(Narrow(code))};
        if (std::optional<vbs::SyntaxError> error = vbs::Parse(code, *program)) {
            Report(text, error->pos, u"VBScript compilation error", error->message, exception);
            return OLESCRIPT_E_SYNTAX;
        }
        text.program = std::move(program);
        texts_.push_back(std::move(text));
        if (Running()) RunFrom(texts_.size() - 1);
        return S_OK;
    }

    HRESULT Init() override {
        interpreter_ = std::make_shared<vbs::Interpreter>(static_cast<vbs::Host&>(*this));
        return S_OK;
    }

    void Shutdown() override {
        interpreter_.reset();
        texts_.clear();
        ClearItems();
    }

    bool Initialised() const override { return interpreter_ != nullptr; }

    // Runs the texts from `first` on; the first error stops the run and goes to the site.
    void RunFrom(std::size_t first) override {
        // The host may close the engine from a callback: the engine and its interpreter live until the run returns.
        auto self = ComPtr<VBScriptEngine>::Share(this);
        if (Site() != nullptr) Site()->OnEnterScript();
        std::shared_ptr<vbs::Interpreter> interpreter = interpreter_;
        for (std::size_t i = first; i < texts_.size() && interpreter_ == interpreter; ++i) {
            std::shared_ptr<const vbs::Program> program = texts_[i].program;
            std::optional<vbs::RuntimeError> error = interpreter->Run(program);
            if (error && interpreter_ == interpreter) {
                Report(texts_[i], error->pos, u"VBScript runtime error", error->message, nullptr);
                break;
            }
        }
        if (Site() != nullptr) Site()->OnLeaveScript();
    }

    void Report(const Text& text, vbs::Pos pos, std::u16string source, const std::string& message,
                EXCEPINFO* exception) {
        std::u16string lineText = pos.line < text.lines.size() ? Widen(text.lines[pos.line]) : std::u16string();
        ReportError(text.startingLine + pos.line, static_cast<LONG>(pos.column), std::move(source), Widen(message),
                    std::move(lineText), exception);
    }

    Item FindItem(const std::u16string& key, vbs::Value& object, std::string& why) override {
        for (std::size_t i = 0; i < ItemCount(); ++i) {
            if (vbs::Key(Widen(ItemName(i))) != key) continue;
            why = ResolveItem(i);
            if (!why.empty()) return Item::Unavailable;
            object = vbs::Value{};
            object.type = vbs::Value::Type::Object;
            object.object = ComPtr<IDispatch>::Share(ItemObject(i));
            object.objectName = ItemName(i);
            return Item::Found;
        }
        return Item::None;
    }

    int MessageBox(const std::u16string& text, unsigned type, const std::u16string* title) override {
        std::string caption = title != nullptr ? Narrow(*title) : ui::GetAppTitle();
        std::string prompt = Narrow(text);
        return ui::MessageBox(nullptr, prompt.c_str(), caption.c_str(), type);
    }

    bool InputBox(const std::u16string& prompt, const std::u16string* title, std::u16string& text,
                  std::optional<int> x, std::optional<int> y) override {
        ui::PromptRequest request;
        request.prompt = Narrow(prompt);
        if (title != nullptr) request.title = Narrow(*title);
        request.defaultText = Narrow(text);
        request.x = x;
        request.y = y;
        std::string answer;
        if (!ui::PromptForText(request, answer)) return false;
        text = Widen(answer);
        return true;
    }

    std::shared_ptr<vbs::Interpreter> interpreter_;
    std::vector<Text> texts_;
};

}  // namespace

IActiveScript* CreateVBScriptEngine() {
    return new VBScriptEngine;
}

}  // namespace zv::script
