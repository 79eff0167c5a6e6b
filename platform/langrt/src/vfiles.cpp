// Virtual files: growable byte files in memory, by handle, for callers that keep working data outside their own
// memory (record layouts, the debugger's code cache).
//
// A handle is never reused while the process lives, so a stale handle is refused rather than reaching another
// file. One mutex guards the table; reads and writes copy under it.
#include "langrt/langrt.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

namespace {

constexpr uint64_t kMaxVirtualFile = 256u << 20;

struct VirtualFiles {
    std::mutex lock;
    std::unordered_map<uint32_t, std::vector<uint8_t>> files;
    uint32_t next = 1;
};

VirtualFiles& vfiles() {
    alignas(VirtualFiles) static unsigned char storage[sizeof(VirtualFiles)];
    static VirtualFiles* v = new (storage) VirtualFiles;
    return *v;
}

}  // namespace

extern "C" {

LANGRT_API int CBL_OPEN_VFILE(uint32_t* handle, uint32_t* status) {
    if (!handle) return 1;
    VirtualFiles& v = vfiles();
    std::lock_guard guard(v.lock);
    if (v.next == 0) return 1;  // handles exhausted
    *handle = v.next++;
    v.files.emplace(*handle, std::vector<uint8_t>{});
    if (status) *status = 0;
    return 0;
}

LANGRT_API int CBL_WRITE_VFILE(uint32_t handle, uint32_t offset, uint32_t length, const void* buffer) {
    if (!buffer && length) return 1;
    VirtualFiles& v = vfiles();
    std::lock_guard guard(v.lock);
    auto it = v.files.find(handle);
    if (it == v.files.end() || uint64_t{offset} + length > kMaxVirtualFile) return 1;
    std::vector<uint8_t>& bytes = it->second;
    if (bytes.size() < size_t{offset} + length) bytes.resize(size_t{offset} + length, 0);
    if (length) std::memcpy(bytes.data() + offset, buffer, length);
    return 0;
}

LANGRT_API int CBL_READ_VFILE(uint32_t handle, uint32_t offset, uint32_t length, void* buffer) {
    if (!buffer && length) return 1;
    VirtualFiles& v = vfiles();
    std::lock_guard guard(v.lock);
    auto it = v.files.find(handle);
    if (it == v.files.end() || uint64_t{offset} + length > it->second.size()) return 1;  // nothing past the end
    if (length) std::memcpy(buffer, it->second.data() + offset, length);
    return 0;
}

LANGRT_API int CBL_CLOSE_VFILE(uint32_t handle) {
    VirtualFiles& v = vfiles();
    std::lock_guard guard(v.lock);
    return v.files.erase(handle) ? 0 : 1;
}

}  // extern "C"
