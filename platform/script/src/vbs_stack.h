// A stack of its own for the VBScript evaluator.
//
// The evaluator walks the tree recursively, so a script's call depth is bounded by the stack it runs on. Scripts
// run on the caller's thread (the host's message boxes and objects belong to it), so the evaluator switches that
// thread to a stack of its own for the run: reserved at its full size, its pages taken only as they are used, a
// guard page below it.
#pragma once

#include <cstddef>

namespace zv::script::vbs {

// The size of the stack a run gets; the evaluator's depth budget (kMaxDepth) is sized to fit in it with room to
// spare even in the sanitizer builds.
inline constexpr std::size_t kRunStackSize = std::size_t{128} << 20;

// Runs fn(arg) on a stack of `size` bytes on the calling thread and returns when it returns; fn must not let an
// exception escape. False (fn not run) when the stack could not be reserved.
bool RunOnOwnStack(std::size_t size, void (*fn)(void*), void* arg);

}  // namespace zv::script::vbs
