// Text routines of the run-time.
#include "langrt/langrt.h"

extern "C" LANGRT_API int CBL_TOUPPER(char* text, int32_t length) {
    if (!text || length <= 0) return 0;
    for (int32_t i = 0; i < length; ++i)
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    return 0;
}
