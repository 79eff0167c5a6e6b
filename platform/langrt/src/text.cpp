// Text, directory and drive routines of the run-time.
#include "langrt/langrt.h"

#include <unistd.h>

#include <climits>
#include <cstring>

// Uppercases the first `length` bytes in place and changes only ASCII a to z; no terminator is
// needed, and a null text or a length of zero or less changes nothing and still returns 0.
extern "C" LANGRT_API int CBL_TOUPPER(char* text, int32_t length) {
    if (!text || length <= 0) return 0;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    return 0;
}

extern "C" LANGRT_API int CBL_READ_DIR(char* buffer, const int32_t* length) {
    if (!buffer || !length || *length <= 0) return 1;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    const size_t n = std::strlen(cwd);
    // The buffer is not NUL-terminated: a 5-byte path in a 12-byte buffer fills the other 7 bytes
    // with spaces, and a path longer than the buffer returns 1 with nothing written.
    if (n > static_cast<size_t>(*length)) return 1;
    std::memcpy(buffer, cwd, n);
    std::memset(buffer + n, ' ', static_cast<size_t>(*length) - n);
    return 0;
}

// Reports no drive letter: the output byte is set to NUL.
extern "C" LANGRT_API int PC_READ_DRIVE(char* drive) {
    if (drive) *drive = '\0';
    return 0;
}
