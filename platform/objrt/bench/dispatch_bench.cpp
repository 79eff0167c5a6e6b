// Message dispatch of the object run-time: a send through a call site's cache against the same send looked up
// by name each time, and the page wizard's heaviest step (reading and writing back a page) for scale.
#include <benchmark/benchmark.h>

#include <array>
#include <string>

#include "objrt/html.h"
#include "objrt/objrt.h"

namespace {

using namespace zv::objrt;

// A class with many methods, so a lookup by name has a table to walk, as the page classes have.
ObjRef wide_class() {
    static const ObjRef cls = [] {
        ClassSpec def{"BenchWide", {}, {}};
        for (int i = 0; i < 40; ++i)
            def.instance_methods.push_back({"method" + std::to_string(i), 0, true, [](Call& call) {
                                                call.give_int32(1);
                                                return 0;
                                            }});
        return register_class(std::move(def));
    }();
    return cls;
}

void BM_SendWithCallSiteCache(benchmark::State& state) {
    const ObjRef obj = new_instance(wide_class());
    std::array<unsigned char, 8> cache{};
    const std::uint32_t hash = selector_hash("method39");
    std::int32_t out = 0;
    for (auto _ : state) {
        oopsresolve("method39", obj, hash, cache.data(), 0, &out, 0);
        benchmark::DoNotOptimize(out);
    }
    finalize(obj);
}
BENCHMARK(BM_SendWithCallSiteCache);

void BM_SendLookedUpByName(benchmark::State& state) {
    const ObjRef obj = new_instance(wide_class());
    const std::uint32_t hash = selector_hash("method39");
    std::int32_t out = 0;
    for (auto _ : state) {
        oopsresolve("method39", obj, hash, nullptr, 0, &out, 0);
        benchmark::DoNotOptimize(out);
    }
    finalize(obj);
}
BENCHMARK(BM_SendLookedUpByName);

void BM_PageReadAndWrite(benchmark::State& state) {
    std::string page = "<!DOCTYPE html>\n<html><body><form id=\"F\"><div id=\"FORMBODY\">";
    for (int i = 0; i < 200; ++i)
        page += "<span class=\"label\" style=\"position: absolute; top: " + std::to_string(i * 26) +
                "px\" id=\"C" + std::to_string(i) + "Text\">C" + std::to_string(i) + "</span><input type=\"TEXT\" id=\"C" +
                std::to_string(i) + "\">";
    page += "</div></form></body></html>\n";
    for (auto _ : state) {
        auto parsed = html::parse(page);
        benchmark::DoNotOptimize(html::serialize(*parsed.document));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(page.size()));
}
BENCHMARK(BM_PageReadAndWrite);

}  // namespace

BENCHMARK_MAIN();
