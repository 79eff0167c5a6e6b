/*
 * Looks a routine up by name; if missing, asks for each group in turn, then asks again.
 */
#include "runtime.h"

#include "langrt/langrt.h"

namespace zv::recordkit {

void* BindRoutine(const char* name, std::initializer_list<const char*> groups) {
    if (void* entry = cobgetfuncaddr(0, name)) return entry;
    if (groups.size() == 0) return nullptr;
    for (const char* group : groups) cobgetfuncaddr(0, group);
    return cobgetfuncaddr(0, name);
}

}  // namespace zv::recordkit
