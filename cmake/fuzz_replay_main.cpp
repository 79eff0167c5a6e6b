// Replay driver for fuzz targets in builds without libFuzzer: feeds every file of the given corpus folders (or
// files) to LLVMFuzzerTestOneInput once, so a corpus stays a regression test under gcc and the sanitizers.
// An input that is not there or cannot be read fails the run (exit 1) rather than be replayed as nothing.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/cli.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace cli = zv::base::cli;

namespace {

// Replays one file; false (with the cause printed) when it cannot be read.
bool run_file(const std::string& program, const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) {
        cli::fail(program, p.string() + ": " + std::strerror(errno));
        return false;
    }
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        cli::fail(program, p.string() + ": cannot read");
        return false;
    }
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string name = std::filesystem::path(argc > 0 ? argv[0] : "fuzz-replay").filename().string();
    const cli::Program program{
        name,
        "[CORPUS-FOLDER | INPUT]...",
        "Replays each input of the corpus folders and files given (folders are walked) through the fuzz target\n"
        "once, and an empty input first. A crash or a sanitizer finding ends the run.",
    };
    return cli::run(program, argc, argv, [&](cli::Args& args) {
        std::vector<std::filesystem::path> inputs;
        while (args.next()) {
            if (args.is_option()) args.unexpected();
            inputs.emplace_back(args.arg());
        }
        int count = 0;
        LLVMFuzzerTestOneInput(nullptr, 0);
        for (const auto& arg : inputs) {
            std::error_code ec;
            if (std::filesystem::is_directory(arg, ec)) {
                for (const auto& e : std::filesystem::recursive_directory_iterator(arg))
                    if (e.is_regular_file()) {
                        if (!run_file(name, e.path())) return cli::kExitFailed;
                        ++count;
                    }
            } else if (!run_file(name, arg)) {
                return cli::kExitFailed;
            }
            else ++count;
        }
        std::printf("replayed %d inputs\n", count + 1);
        return cli::kExitDone;
    });
}
