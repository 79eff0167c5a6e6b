// A file-backed registry: keys holding typed values under the roots HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER and
// HKEY_CLASSES_ROOT, reached through the platform's Reg* calls (same arguments, same result codes).
//
// Each root is one text file (a "hive") in the registry folder: $ZV_REGISTRY_DIR, else $HOME/.zv-registry. The
// file names are fixed, so no key name ever becomes a path. The format is in docs/registry-format.md. Key and
// value names match without regard to ASCII case and keep the spelling they were created with; subkeys
// enumerate in name order, values in the order they were first set. Values are REG_SZ (text; a terminating NUL
// is stored and counted), REG_DWORD (exactly 4 bytes, little-endian) and REG_BINARY.
//
// Every change is saved before the call returns, atomically (atomic_file.h), under a lock of the registry folder
// so that processes sharing it do not lose each other's changes; a failed save changes nothing and returns
// ERROR_CANTWRITE. A hive file that does not parse is never overwritten: calls on it return ERROR_BADDB.
// Access rights given when a key is opened are enforced (a key opened for reading cannot change anything).
// An open key (HKEY) stays valid until RegCloseKey; if its key is deleted meanwhile, calls on it return
// ERROR_KEY_DELETED. All calls are thread-safe; an HKEY must not be closed while another thread uses it.
#pragma once

#include <cstdint>
#include <string>

namespace zv::base {

struct RegKeyObject;
using HKEY = RegKeyObject*;
using LSTATUS = std::int32_t;
using REGSAM = std::uint32_t;

[[gnu::visibility("default")]] extern const HKEY HKEY_CLASSES_ROOT;
[[gnu::visibility("default")]] extern const HKEY HKEY_CURRENT_USER;
[[gnu::visibility("default")]] extern const HKEY HKEY_LOCAL_MACHINE;

inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
inline constexpr LSTATUS ERROR_BADDB = 1009;
inline constexpr LSTATUS ERROR_CANTWRITE = 1013;
inline constexpr LSTATUS ERROR_KEY_DELETED = 1018;

inline constexpr std::uint32_t REG_NONE = 0;
inline constexpr std::uint32_t REG_SZ = 1;
inline constexpr std::uint32_t REG_BINARY = 3;
inline constexpr std::uint32_t REG_DWORD = 4;

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr std::uint32_t REG_CREATED_NEW_KEY = 1;
inline constexpr std::uint32_t REG_OPENED_EXISTING_KEY = 2;

// Limits: a key name component, a value name, and one value's data.
inline constexpr std::size_t kMaxKeyNameLength = 255;
inline constexpr std::size_t kMaxValueNameLength = 16383;
inline constexpr std::size_t kMaxValueSize = 1u << 20;
// Levels of keys below a root, as the platform allows: a deeper path is refused, whether it comes from a call or
// from a hive file (which then does not parse).
inline constexpr std::size_t kMaxKeyDepth = 512;

// Sub-key paths separate components with "\"; one trailing "\" is allowed; empty components, control characters,
// components longer than kMaxKeyNameLength and keys more than kMaxKeyDepth levels below the root give
// ERROR_INVALID_PARAMETER. A null or empty sub-key names the key itself.
#define ZV_REG_API [[gnu::visibility("default")]]
ZV_REG_API LSTATUS RegOpenKeyExA(HKEY key, const char* sub_key, std::uint32_t options, REGSAM access, HKEY* result);
ZV_REG_API LSTATUS RegCreateKeyExA(HKEY key, const char* sub_key, std::uint32_t reserved, char* key_class,
                                   std::uint32_t options, REGSAM access, const void* security, HKEY* result,
                                   std::uint32_t* disposition);
ZV_REG_API LSTATUS RegCloseKey(HKEY key);
// name null or "" is the key's default value. data null with size given: the size only. A buffer too small:
// ERROR_MORE_DATA with the size needed, buffer untouched.
ZV_REG_API LSTATUS RegQueryValueExA(HKEY key, const char* name, std::uint32_t* reserved, std::uint32_t* type,
                                    std::uint8_t* data, std::uint32_t* size);
ZV_REG_API LSTATUS RegSetValueExA(HKEY key, const char* name, std::uint32_t reserved, std::uint32_t type,
                                  const std::uint8_t* data, std::uint32_t size);
ZV_REG_API LSTATUS RegDeleteValueA(HKEY key, const char* name);
// Deletes a key without subkeys (ERROR_ACCESS_DENIED when it has some).
ZV_REG_API LSTATUS RegDeleteKeyA(HKEY key, const char* sub_key);
// Deletes a key with everything below it; a null sub-key empties `key` itself.
ZV_REG_API LSTATUS RegDeleteTreeA(HKEY key, const char* sub_key);
// Name buffers: *length is the buffer size in characters on entry, the name's length without NUL on success.
ZV_REG_API LSTATUS RegEnumKeyExA(HKEY key, std::uint32_t index, char* name, std::uint32_t* name_length,
                                 std::uint32_t* reserved, char* key_class, std::uint32_t* class_length,
                                 void* last_write_time);
ZV_REG_API LSTATUS RegEnumValueA(HKEY key, std::uint32_t index, char* name, std::uint32_t* name_length,
                                 std::uint32_t* reserved, std::uint32_t* type, std::uint8_t* data, std::uint32_t* size);
// Counts and longest lengths (names in characters without NUL, data in bytes); keys have no class here.
ZV_REG_API LSTATUS RegQueryInfoKeyA(HKEY key, char* key_class, std::uint32_t* class_length, std::uint32_t* reserved,
                                    std::uint32_t* subkeys, std::uint32_t* max_subkey_length,
                                    std::uint32_t* max_class_length, std::uint32_t* values,
                                    std::uint32_t* max_value_name_length, std::uint32_t* max_value_length,
                                    std::uint32_t* security_descriptor_size, void* last_write_time);
#undef ZV_REG_API

// The registry folder in effect now.
[[gnu::visibility("default")]] std::string registry_folder();

// Closes an HKEY when it goes out of scope.
class UniqueHKey {
public:
    UniqueHKey() = default;
    explicit UniqueHKey(HKEY key) : key_(key) {}
    ~UniqueHKey() { reset(); }
    UniqueHKey(UniqueHKey&& other) noexcept : key_(other.key_) { other.key_ = nullptr; }
    UniqueHKey& operator=(UniqueHKey&& other) noexcept {
        if (this != &other) {
            reset();
            key_ = other.key_;
            other.key_ = nullptr;
        }
        return *this;
    }
    HKEY get() const { return key_; }
    HKEY* out() {
        reset();
        return &key_;
    }
    void reset() {
        if (key_ != nullptr) RegCloseKey(key_);
        key_ = nullptr;
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace zv::base
