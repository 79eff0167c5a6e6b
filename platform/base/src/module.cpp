// Module information through dladdr and /proc/self/exe.
#include <base/module.h>

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zv::base {
namespace {

std::string executable_path() {
    char buf[PATH_MAX];
    // readlink does not add a NUL, so the returned length sizes the string; one byte of the buffer
    // is held back.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string absolute(const char* path) {
    if (path == nullptr || *path == '\0') return {};
    char buf[PATH_MAX];
    // realpath resolves symbolic links and relative parts; when it fails, the path is returned as
    // dladdr gave it.
    if (::realpath(path, buf) != nullptr) return buf;
    return path;
}

}  // namespace

const void* module_handle(const void* address) {
    Dl_info info{};
    // dli_fbase is the load address of the object that holds address, and it serves as that
    // module's handle.
    if (address == nullptr || ::dladdr(address, &info) == 0) return nullptr;
    return info.dli_fbase;
}

const void* main_module() {
    // The program headers of the main program lie inside its own image.
    return module_handle(reinterpret_cast<const void*>(::getauxval(AT_PHDR)));
}

std::string module_path(const void* address) {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0) return {};
    // The main program's path comes from /proc/self/exe rather than from dladdr's file name.
    if (info.dli_fbase == main_module()) return executable_path();
    return absolute(info.dli_fname);
}

std::uint32_t GetModuleFileNameA(const void* module, char* out, std::uint32_t size) {
    if (out == nullptr || size == 0) return 0;
    const std::string path = module_path(module == nullptr ? main_module() : module);
    // A non-null module must be a module's base address itself; an address inside a module gets an
    // empty string and 0.
    if (path.empty() || (module != nullptr && module_handle(module) != module)) {
        out[0] = '\0';
        return 0;
    }
    // When the path does not fit, size - 1 characters and a NUL are written and size is returned;
    // an 11-character path into 8 bytes gives 7 characters and 8.
    if (path.size() >= size) {
        std::memcpy(out, path.data(), size - 1);
        out[size - 1] = '\0';
        return size;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return static_cast<std::uint32_t>(path.size());
}

std::string file_name_of(const std::string& path) {
    // Either separator counts: "a/b\\c.so" gives "c.so", and a path ending in a separator gives an
    // empty name.
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace zv::base
