// Fuzz target for the secret finder: whatever the text, the ranges are ordered, apart and inside it, each lies
// after an '=', masking leaves no secret behind (a second pass changes nothing), and a connection string
// without its secrets names no secret key.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <base/secrets.h>

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zv::base;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t last_end = 0;
    bool first = true;
    for (const SecretRange& r : find_secrets(text)) {
        if (r.begin >= r.end || r.end > text.size()) fail("a range outside the text or empty");
        if (!first && r.begin <= last_end) fail("ranges out of order or touching");
        if (text.substr(0, r.begin).find('=') == std::string_view::npos) fail("a secret with no '=' before it");
        last_end = r.end;
        first = false;
    }
    const std::string masked = mask_secrets(text);
    if (mask_secrets(masked) != masked) fail("masking twice changes the text");
    const std::string without = without_secrets(text);
    for (const ConnectionAttribute& a : parse_connection_string(without))
        if (is_secret_key(a.key)) fail("a secret key left in");
    char slot[64] = {};
    text.copy(slot, sizeof slot - 1);
    mask_secrets_in_slot(slot, sizeof slot);
    if (slot[sizeof slot - 1] != 0) fail("a terminated slot lost its terminator");
    return 0;
}
