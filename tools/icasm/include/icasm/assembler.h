// The intermediate-code assembler: source text (docs/icasm.md) in, an Image of the builder out.
//
// Assembly runs in two passes over the lines: the first takes the program settings and the data and parameter
// declarations, the second the code. Every error names its source line; assembly goes on after an error so
// that one run reports them all, and yields no image when any was found.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "icasm/builder.h"

namespace zv::icasm {

struct Diagnostic {
    int line = 0;  // 1-based; 0 when the error concerns the whole program
    std::string message;
};

struct AssembleResult {
    std::optional<Image> image;
    std::string program_name;
    std::vector<Diagnostic> errors;
};

AssembleResult assemble(std::string_view source);

// "file:line: message" lines, one per diagnostic.
std::string format_diagnostics(std::string_view file_name, const std::vector<Diagnostic>& errors);

}  // namespace zv::icasm
