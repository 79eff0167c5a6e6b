// Appending to a text variable in the VBScript engine: a script appends N pieces ("s = s & ...") and the figure is
// appends per second. An append takes amortised constant time, so the figure stays level as N grows; a copy per
// append would make it fall in proportion to N.
#include <script/engines.h>

#include "test_site.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace zv::script;

void Appends(benchmark::State& state) {
    const auto count = static_cast<long>(state.range(0));
    const std::string text = "s = \"\"\nFor i = 1 To " + std::to_string(count) +
                             "\n  s = s & \"piece\" & i Mod 10\nNext\nHost.Log Len(s)\n";
    for (auto _ : state) {
        auto site = ComPtr<testing::TestSite>::Attach(new testing::TestSite);
        auto host = ComPtr<testing::HostObject>::Attach(new testing::HostObject);
        site->objects["Host"] = host;
        ComPtr<IActiveScript> engine;
        ComPtr<IActiveScriptParse> parse;
        if (FAILED(CoCreateInstance(CLSID_VBScript, nullptr, CLSCTX_INPROC_SERVER, IID_IActiveScript,
                                    engine.out_void())) ||
            FAILED(engine->SetScriptSite(site.get())) ||
            FAILED(engine->QueryInterface(IID_IActiveScriptParse, parse.out_void())) || FAILED(parse->InitNew()) ||
            FAILED(engine->AddNamedItem(u"Host", SCRIPTITEM_ISVISIBLE)) ||
            FAILED(parse->ParseScriptText(Widen(text), u"", nullptr, u"", 0, 0, 0, nullptr, nullptr)) ||
            FAILED(engine->SetScriptState(SCRIPTSTATE_CONNECTED)) || !site->errors.empty() ||
            host->log != std::vector<std::string>{"i:" + std::to_string(count * 6)}) {
            state.SkipWithError("the script did not run");
            break;
        }
        engine->Close();
    }
    state.counters["appends_per_s"] =
        benchmark::Counter(static_cast<double>(count) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(Appends)->Arg(10000)->Arg(40000)->Arg(160000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
