// The hand-off to the screen designer: the shared block, the completion event, the launch of the designer.
//
// A HandoffChannel owns one shared-memory object holding DESIGNER_HANDOFF and one completion event (a named
// semaphore the designer posts), named as platform/designer/include/designer/handoff.h says. The channel unlinks
// both when it is destroyed; a designer that has mapped the block keeps its mapping. The completion event is
// waited for by one thread at a time (the fragment's DesignerWaitThread); Signal may come from any thread or
// process.
#pragma once

#include <base/sync.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zv::setbuilder {

// Fault injection for tests: the n-th shared-memory object made from now cannot be made, as when the system has
// no room left for one (0: never).
void FailHandoffMappingForTesting(int nth);

class HandoffChannel {
public:
    // Creates the completion event (handle value `event`, not signalled) and a mapping of `size` bytes, then
    // writes what `fill` puts into the block (it is given the event's handle value first). nullptr on failure.
    static std::unique_ptr<HandoffChannel> Create(std::size_t size,
                                                  const std::function<std::vector<std::uint8_t>(std::uint32_t)>& fill);
    ~HandoffChannel();
    HandoffChannel(const HandoffChannel&) = delete;
    HandoffChannel& operator=(const HandoffChannel&) = delete;

    std::uint32_t MappingHandle() const { return mapping_; }
    std::uint32_t EventHandle() const { return event_; }

    void Signal();
    // Clears the event (a post not yet waited for is dropped).
    void Reset();
    // True when the event was signalled within `timeout`.
    bool Wait(base::Millis timeout);

private:
    HandoffChannel() = default;
    std::uint32_t mapping_ = 0, event_ = 0;
    int fd_ = -1;
    void* semaphore_ = nullptr;  // sem_t*
};

// The screen designer's bin folder: "RootDir" (a text value) of HKEY_LOCAL_MACHINE
// "SOFTWARE\Harbrook\Loomwork\3.0\Formwright\3.0\Setup" with a separator added when missing, then "bin/"; ""
// when the value is missing, empty or not text.
std::string GetDesignerBinDir();

// The designer program's file name in that folder.
inline constexpr const char* kDesignerProgram = "fwwin";

// Starts the designer with these words as its arguments (each one argument, never split); false when no bin
// folder is registered or the program does not start.
bool LaunchDesigner(const std::vector<std::string>& words);

}  // namespace zv::setbuilder
