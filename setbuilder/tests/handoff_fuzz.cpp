// Fuzzes what the wizard and the designer read from outside: the designer's check of a hand-off block (the
// shared memory could hold anything) and the connection-string values the data page takes from the SQL
// assistant. The first byte picks the reader.
#include "blocks.h"

#include <designer/handoff.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t* rest = data + 1;
    const std::size_t n = size - 1;
    if (data[0] & 1) {
        std::string why;
        const std::string report = zv::designer::DescribeHandoff(rest, n, why);
        if (report.empty() == why.empty()) __builtin_trap();  // exactly one of report and reason
    } else {
        const std::string_view connect(reinterpret_cast<const char*>(rest), n);
        std::array<std::uint8_t, zv::setbuilder::generation::kCredentialsSize> area{};
        zv::setbuilder::BuildCredentials(connect, area);
        for (std::size_t field = 0; field < 3; ++field)
            if (area[field * zv::setbuilder::generation::kCredentialWidth + 49] != 0) __builtin_trap();
    }
    return 0;
}
