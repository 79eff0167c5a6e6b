// What the tests that run programs through the run-time share: a program's files written where the run-time
// looks for them, and what the programs displayed into a capture file.
#pragma once

#include "icasm/builder.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zolvm::test {

// NAME.int and its overlay segments NAME.iNN in `dir`.
inline void write_program(const std::filesystem::path& dir, const std::string& name, const zv::icasm::Image& image) {
    auto put = [&](const std::string& file, const std::vector<uint8_t>& bytes) {
        std::ofstream((dir / file).string(), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    put(name + ".int", image.program);
    for (const auto& segment : image.segments) put(name + ".i" + std::to_string(segment.number), segment.file);
}

// Everything written to `capture` so far.
inline std::string captured(FILE* capture) {
    std::fflush(capture);
    std::rewind(capture);
    std::string text;
    for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
}

}  // namespace zolvm::test
