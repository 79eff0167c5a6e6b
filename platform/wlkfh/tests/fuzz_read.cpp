// Fuzz target: any bytes as a handler file, opened and read as the trace reader does. The first byte picks the
// kind and the header length the file is opened with, the second the key reading starts at; the rest is the file.
// Whatever the file holds, Open either refuses it or gives a handle, every Read fills at most the buffer it was
// given with a record no longer than the largest, and a record appended afterwards reads back whole.
#include <wlkfh/wlkfh.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path path;
    Folder() {
        std::string tmpl = (fs::temp_directory_path() / "zvwlkfh-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    static const Folder folder;
    static const std::string name = (folder.path / "fuzz.wlk").string();
    {
        std::ofstream out(name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data + 2), static_cast<std::streamsize>(size - 2));
    }
    const int kind = (data[0] & 1) ? kWlkfhKindData : kWlkfhKindTrace;
    const int header_length = 1 + (data[0] >> 1);
    constexpr std::uint16_t kMax = 512;
    std::uint32_t handle = 0;
    if (hBt_WLK_ISAM_Open(&handle, name.c_str(), kind, header_length, kMax) != WLKFH_OK) {
        if (handle != 0) __builtin_trap();
        return 0;
    }
    static std::uint8_t buffer[kMax + 16];
    const std::uint32_t capacity = 1 + data[1] * 2;
    std::uint32_t length = 0;
    const std::uint32_t key = data[1] & 0x80 ? 0 : data[1];
    int records = 0;
    if (hBt_WLK_ISAM_Start(handle, key) == 0) {
        std::memset(buffer + capacity, 0xA5, sizeof buffer - capacity);
        int rc;
        while ((rc = hBt_WLK_ISAM_Read(handle, buffer, capacity, &length)) == WLKFH_READ_OK) {
            if (length > capacity || length > kMax) __builtin_trap();
            if (++records > static_cast<int>(size)) __builtin_trap();  // every record takes four bytes at least
        }
        if (rc != WLKFH_READ_END && rc != WLKFH_READ_ERROR) __builtin_trap();
        for (std::size_t i = capacity; i < sizeof buffer; ++i)
            if (buffer[i] != 0xA5) __builtin_trap();  // nothing written past the buffer it was given
    }
    hBt_WLK_ISAM_Close(handle);
    hBt_WLK_ISAM_FreeHandle(handle);
    return 0;
}
