// icasm: assembles an intermediate-code source file into a program file and its overlay segment files.
//
//   icasm [-o PROGRAM.int] [-l] SOURCE
//
// Without -o the program file is SOURCE with its extension replaced by ".int". -l prints a listing of the
// paragraphs, data items and instruction offsets. Errors go to standard error as "file:line: message"; the
// exit status is 0 when the files were written, 1 on errors in the source or a file that could not be read or
// written, 2 on a usage error (base/cli.h).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/cli.h"
#include "icasm/assembler.h"
#include "icasm/mutate.h"

namespace cli = zv::base::cli;

namespace {

constexpr cli::Option kOptions[] = {
    {"-o", "PROGRAM.int", "the program file to write (default: SOURCE with its extension replaced by .int)"},
    {"-l", "", "print a listing of the paragraphs, data items and instruction offsets"},
};

constexpr cli::Program kProgram{
    "icasm",
    "[-o PROGRAM.int] [-l] SOURCE",
    "Assembles an intermediate-code source file (docs/icasm.md) into a program file and its overlay segment\n"
    "files. Errors in the source go to standard error as \"file:line: message\".",
    kOptions,
    "1   errors in the source (each printed), or a file that could not be read or written\n",
};

void print_listing(const zv::icasm::Image& image) {
    std::printf("paragraphs:\n");
    for (const auto& [name, number] : image.paragraphs) std::printf("  %5u  %s\n", number, name.c_str());
    std::printf("data items:\n");
    for (const auto& [name, info] : image.items)
        std::printf("  ref %5u  %s %6u  len %6u  kind 0x%02X  %s\n", info.reference, info.parameter ? "rec+" : "off ",
                    info.offset, info.length, info.kind, name.c_str());
    auto code = [](const char* what, std::span<const std::uint8_t> bytes, std::span<const std::uint32_t> starts) {
        std::printf("%s (%zu bytes):\n", what, bytes.size());
        for (std::size_t i = 0; i < starts.size(); ++i) {
            std::size_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
            std::printf("  %06X ", starts[i]);
            for (std::size_t j = starts[i]; j < end; ++j) std::printf(" %02X", bytes[j]);
            std::printf("\n");
        }
    };
    code("root", image.root_code, image.root_boundaries);
    for (const auto& s : image.segments) {
        std::string title = "segment " + std::to_string(s.number);
        code(title.c_str(), s.code, s.boundaries);
    }
}

int assemble(cli::Args& args) {
    std::string out, source;
    bool listing = false;
    while (args.next()) {
        if (args.is("-o")) out = args.value();
        else if (args.is("-l")) listing = true;
        else if (!args.is_option() && source.empty()) source = args.arg();
        else args.unexpected();
    }
    if (source.empty()) cli::usage_error("a SOURCE file is needed");
    if (const std::string why = cli::why_unreadable(source); !why.empty())
        return cli::fail("icasm", "cannot read " + source + ": " + why);
    std::ifstream in(source, std::ios::binary);
    if (!in) return cli::fail("icasm", "cannot read " + source + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    auto result = zv::icasm::assemble(text.str());
    if (!result.errors.empty()) {
        std::cerr << zv::icasm::format_diagnostics(source, result.errors);
        return 1;
    }
    if (out.empty()) {
        std::size_t slash = source.find_last_of('/');
        std::size_t dot = source.find_last_of('.');
        out =
            (dot != std::string::npos && (slash == std::string::npos || dot > slash) ? source.substr(0, dot) : source) +
            ".int";
    }
    try {
        zv::icasm::write_files(*result.image, out);
    } catch (const zv::icasm::BuildError& e) {
        return cli::fail("icasm", e.what());
    }
    if (listing) print_listing(*result.image);
    return cli::kExitDone;
}

}  // namespace

int main(int argc, char** argv) { return cli::run(kProgram, argc, argv, assemble); }
