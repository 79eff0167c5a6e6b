// Feeds arbitrary bytes to the answers-file reader: it must refuse or accept them without fault, and every step it
// accepts must describe itself.
#include <ui/answers.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string error;
    auto steps = zv::ui::ParseAnswers(std::string_view(reinterpret_cast<const char*>(data), size), error);
    if (steps)
        for (const auto& s : *steps) (void)zv::ui::DescribeStep(s);
    return 0;
}
