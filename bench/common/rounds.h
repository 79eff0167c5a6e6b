// What the benchmarks that compare the project with a peer share: each benchmark runs several rounds, every
// round's counters are kept, and the closing lines give a figure as the median of the rounds with its spread.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace zv::bench {

// The console's report, with every round's counters kept for the comparison at the end.
class RoundsCollector : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
            std::map<std::string, double>& figures = rounds_[r.run_name.str()].emplace_back();
            for (const auto& [name, counter] : r.counters) figures[name] = counter.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    // Median, lowest and highest of one counter over the rounds of a benchmark; false when it did not run.
    bool figure(const std::string& run, const char* counter, double& median, double& low, double& high) const {
        auto it = rounds_.find(run);
        if (it == rounds_.end()) return false;
        std::vector<double> v;
        for (const auto& figures : it->second)
            if (auto f = figures.find(counter); f != figures.end()) v.push_back(f->second);
        if (v.empty()) return false;
        std::sort(v.begin(), v.end());
        median = v[v.size() / 2], low = v.front(), high = v.back();
        return true;
    }

private:
    std::map<std::string, std::vector<std::map<std::string, double>>> rounds_;
};

// Initialises the library with three rounds of each benchmark unless the arguments ask for another number;
// false when an argument is not the library's.
inline bool initialize_with_rounds(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    static std::string rounds = "--benchmark_repetitions=3";
    if (std::none_of(args.begin(), args.end(),
                     [](const char* a) { return std::string(a).rfind("--benchmark_repetitions", 0) == 0; }))
        args.push_back(rounds.data());
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

}  // namespace zv::bench
