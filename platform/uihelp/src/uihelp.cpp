// uihelp's helpers; see the header for the rules.
#include <uihelp/uihelp.h>

#include <cstring>

namespace zv::uihelp {

// Copies into strings because the box needs terminated text; an empty caption means the
// application's title.
int AppMessageBox(std::string_view text, ui::UINT type, std::string_view caption) {
    std::string t(text);
    std::string c = caption.empty() ? ui::GetAppTitle() : std::string(caption);
    return ui::MessageBox(nullptr, t.c_str(), c.c_str(), type);
}

int AppMessageBox(const base::ResourceTable& resources, unsigned id, ui::UINT type, std::string_view caption) {
    return AppMessageBox(base::ResourceString(resources, id), type, caption);
}

bool MakeExternalFileName(std::string_view internal, char* buffer, std::size_t size) {
    if (!buffer) return false;
    // Blanks are written before the checks, so a refused name leaves the whole field blank.
    std::memset(buffer, ' ', size);
    if (internal.size() > size || internal.find('\0') != std::string_view::npos) return false;
    std::memcpy(buffer, internal.data(), internal.size());
    return true;
}

// Stops at the first NUL within size, then trims trailing blanks, e.g. "ab\0cd" with size 5 gives
// "ab".
std::string MakeInternalFileName(const char* buffer, std::size_t size) {
    if (!buffer) return {};
    std::size_t n = 0;
    while (n < size && buffer[n] != '\0') ++n;
    while (n > 0 && buffer[n - 1] == ' ') --n;
    return std::string(buffer, n);
}

std::size_t SpaceTerminateBuffer(char* field, std::size_t width, std::string_view text) {
    if (!field) return 0;
    // Takes the smaller of the text's length and the width, e.g. "LSEQX" with width 4 writes 4
    // bytes.
    std::size_t n = text.size() < width ? text.size() : width;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, ' ', width - n);
    return n;
}

char TestLastChar(const char* buffer, std::size_t size) {
    if (!buffer) return 0;
    // memchr is bounded by size, so an unterminated buffer is not read past its end.
    const void* end = std::memchr(buffer, '\0', size);
    if (!end || end == buffer) return 0;
    return static_cast<const char*>(end)[-1];
}

}  // namespace zv::uihelp
