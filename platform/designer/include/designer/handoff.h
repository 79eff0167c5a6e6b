// How the screen designer takes over a new screenset from the wizard: the names of the shared objects.
//
// The wizard leaves the DESIGNER_HANDOFF block in a POSIX shared-memory object and waits on a POSIX named
// semaphore, its completion event. Both are named from the wizard's process id and a 32-bit "handle value":
//     shared memory   /zv-setbuilder.<pid>.<mapping>        (the value of "/ShMem=%010u")
//     semaphore       /zv-setbuilder.<pid>.<event>.done     (the value at offset 8 of the block)
// The wizard creates both exclusively (mode 0600) and unlinks them once the designer has posted the semaphore or
// its wait has timed out; the designer opens the memory read-only, maps it (the mapping outlives the unlink),
// checks the block and posts the semaphore. The names are inline here: the wizard and the designer stand-in both
// include this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zv::designer {

inline std::string HandoffMappingName(std::uint32_t pid, std::uint32_t mapping) {
    return "/zv-setbuilder." + std::to_string(pid) + "." + std::to_string(mapping);
}

inline std::string HandoffEventName(std::uint32_t pid, std::uint32_t event) {
    return "/zv-setbuilder." + std::to_string(pid) + "." + std::to_string(event) + ".done";
}

// The designer's report of a DESIGNER_HANDOFF block of `size` bytes (docs/setbuilder.md), or "" with the reason
// in `why` when the block is malformed: shorter than its 782-byte header, a marker byte other than 1, a text
// field without its NUL, or column entries that do not end exactly at the end of the block. Reads nothing
// outside [block, block + size). (The archive designer_handoff holds it.)
std::string DescribeHandoff(const std::uint8_t* block, std::size_t size, std::string& why);

}  // namespace zv::designer
