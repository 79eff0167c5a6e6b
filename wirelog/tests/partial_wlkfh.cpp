// A file handler without hBt_WLK_ISAM_Read: the trace library must refuse to start with it.
#include <cstdint>

#define PARTIAL_API extern "C" [[gnu::visibility("default")]]

PARTIAL_API int hBt_WLK_ISAM_Open(uint32_t* h, const char*, int, int, uint16_t) {
    *h = 1;
    return 0;
}
PARTIAL_API int hBt_WLK_ISAM_Write(uint32_t, const void*, uint16_t) {
    return 0;
}
PARTIAL_API int hBt_WLK_ISAM_Close(uint32_t) {
    return 0;
}
PARTIAL_API void hBt_WLK_ISAM_Deinit() {}
PARTIAL_API void hBt_WLK_ISAM_FreeHandle(uint32_t) {}
PARTIAL_API int hBt_WLK_ISAM_Start(uint32_t, uint32_t) {
    return 0;
}
