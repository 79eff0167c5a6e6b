// The VBScript engine on arbitrary text, through its public interfaces: every text parses or fails with an error
// the site gets; a text without loops and procedures is also run, with the test host object "Host" (a loop or a
// recursion may rightly run for ever, so those are parsed and not run). Nothing may crash, leak or hang.
#include <script/engines.h>

#include "test_site.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace zv::script;
using testing::HostObject;
using testing::TestSite;

bool MayRunLong(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    for (const char* word : {"do", "while", "for", "loop", "wend", "next", "sub", "function"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    auto site = ComPtr<TestSite>::Attach(new TestSite);
    site->objects["Host"] = ComPtr<HostObject>::Attach(new HostObject);
    ComPtr<IActiveScript> engine;
    ComPtr<IActiveScriptParse> parse;
    if (CoCreateInstance(CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript, engine.out_void()) != S_OK ||
        engine->SetScriptSite(site.get()) != S_OK ||
        engine->QueryInterface(IID_IActiveScriptParse, parse.out_void()) != S_OK || parse->InitNew() != S_OK ||
        engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE) != S_OK) {
        std::abort();
    }
    HRESULT hr = parse->ParseScriptText(Widen(text), u"", nullptr, u"", 0, 0, 0, nullptr, nullptr);
    if (hr != S_OK && (hr != OLESCRIPT_E_SYNTAX || site->errors.size() != 1)) std::abort();  // a failure says why
    if (hr == S_OK && !MayRunLong(text)) {
        if (engine->SetScriptState(SCRIPTSTATE_CONNECTED) != S_OK) std::abort();
        if (site->errors.size() > 1) std::abort();  // the first error ends the run
    }
    for (const auto& error : site->errors) {
        if (error.description.empty()) std::abort();  // every error says what it is
    }
    engine->Close();
    return 0;
}
