// The texts the plug-in reads from outside: tool definitions from the registry (macro scanning, expansion and
// the argument split) and script files (declarations and descriptions). The first byte picks the reader; the
// checks are the invariants each one promises.
#include "macros.h"
#include "runner.h"
#include "script_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

bool Props(const char* name, bool multiple, std::vector<std::string>& values) {
    values = {std::string("/d/") + name + ".x"};
    if (multiple) values.push_back("b");
    return true;
}

bool Lead(unsigned char c) { return c >= 0x81 && c <= 0x9F; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    using namespace zv::toolbelt;
    switch (data[0] % 3) {
    case 0: {
        MacroExpander macros(Props, data[0] & 0x80 ? Lead : NoLeadBytes);
        std::string copy = text;
        std::uint32_t set = macros.ScanMacros(copy, false);
        if (copy != text) std::abort();  // scanning never changes the text
        macros.ScanMacros(copy, true);
        if (set == 0 && copy != text) std::abort();  // no macro: the expansion is the text
        macros.SplitMenuText(text);
        break;
    }
    case 1: {
        MacroExpander macros(Props);
        std::size_t cut = text.find('\x01');
        std::string command = text.substr(0, cut);
        std::string arguments = cut == std::string::npos ? "" : text.substr(cut + 1);
        auto argv = ProgramArgv(command, arguments, macros);
        if (argv.empty()) std::abort();  // the program word is always there
        break;
    }
    default: {
        for (const char* ext : {"x.scr", "x.js"}) {
            const ScriptLanguage& language = LanguageOfPath(ext);
            std::size_t start = 0;
            while (start <= text.size()) {
                std::size_t end = text.find('\n', start);
                std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
                if (auto name = DeclaredName(language, line); name && name->empty()) std::abort();
                DescriptionOf(language, line);
                if (end == std::string::npos) break;
                start = end + 1;
            }
        }
        break;
    }
    }
    return 0;
}
