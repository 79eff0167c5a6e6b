// Module information: which loaded object (the program or a shared library) holds an address, and its path.
//
// A module handle is the base address of the object's image, the value dladdr reports; it stays the same while
// the object is loaded and identifies it to LoadString (resources.h). The main program's path is the resolved
// /proc/self/exe; a library's path is the one it was loaded under, made absolute.
#pragma once

#include <cstdint>
#include <string>

namespace zv::base {

// The handle of the module containing `address`, or nullptr when no loaded object contains it.
[[gnu::visibility("default")]] const void* module_handle(const void* address);

// The handle of the main program.
[[gnu::visibility("default")]] const void* main_module();

// The absolute path of the module containing `address` ("" when none does).
[[gnu::visibility("default")]] std::string module_path(const void* address);

// The platform's call: the path of `module` (a handle; null: the main program) into out/size. Returns the length
// copied; when the path does not fit it is cut to size - 1 characters and the result is `size`. 0 when the
// module is unknown or size is 0.
[[gnu::visibility("default")]] std::uint32_t GetModuleFileNameA(const void* module, char* out, std::uint32_t size);

// The file name of a path without its folder ("/a/b/libx.so" gives "libx.so").
[[gnu::visibility("default")]] std::string file_name_of(const std::string& path);

}  // namespace zv::base
