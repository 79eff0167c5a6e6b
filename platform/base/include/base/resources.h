// String and dialog tables of a library, compiled from its resource text file by zvrc.
//
// Each library that has resources links one generated table, which registers itself at load time under the
// module it lives in, so a string can be loaded both from the table and, as the platform does, by module handle
// (see module.h). Loading copies into a caller's bounded buffer and truncates as the platform does: at most
// size-1 bytes, always terminated, the result being the number of bytes copied (0 when the id is unknown).
#pragma once

#include <cstddef>
#include <string_view>

namespace zv::base {

enum class ResourceKind { String, Dialog, Control };

struct ResourceEntry {
    ResourceKind kind;
    unsigned id;
    const char* name;
    const char* text;          // string text, dialog caption or control text
    const char* dialog;        // controls: the name of their dialog; otherwise ""
    const char* control_kind;  // controls: edit, check, list, ...; otherwise ""
};

struct [[gnu::visibility("default")]] ResourceTable {
    const char* library;
    const ResourceEntry* entries;
    unsigned count;

    // The entry of the given kind and id, or nullptr.
    const ResourceEntry* find(ResourceKind kind, unsigned id) const;
};

// The default buffer size of the drivers' resource loader.
inline constexpr std::size_t kResourceStringBuffer = 512;

// Copies string `id` into buf (size bytes), truncating; returns the bytes copied, 0 if there is no such string.
[[gnu::visibility("default")]] int LoadString(const ResourceTable& table, unsigned id, char* buf, std::size_t size);

// The same, finding the table registered for the module (a handle from module.h) that contains `module`.
[[gnu::visibility("default")]] int LoadString(const void* module, unsigned id, char* buf, std::size_t size);

// The string's whole text ("" if unknown), for code that does not need the platform's truncation.
[[gnu::visibility("default")]] std::string_view ResourceString(const ResourceTable& table, unsigned id);

// Registers a table under the module that contains it; the generated code holds one of these.
class [[gnu::visibility("default")]] ResourceRegistrar {
public:
    explicit ResourceRegistrar(const ResourceTable& table);
    ~ResourceRegistrar();
    ResourceRegistrar(const ResourceRegistrar&) = delete;
    ResourceRegistrar& operator=(const ResourceRegistrar&) = delete;

private:
    const ResourceTable& table_;
};

}  // namespace zv::base
