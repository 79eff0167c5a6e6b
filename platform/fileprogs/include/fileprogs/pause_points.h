// Places inside the file handler where a test may hold a process, so that another process's work falls into a
// window that is otherwise a few instructions wide. No hook is set unless a test sets one; each place then
// costs one atomic load.
#pragma once

namespace zv::fileprogs {

enum class PausePoint {
    // A sequential input open has taken the file's size and is about to read the trailer at its end.
    SequentialInputSizeTaken,
};

using PauseHook = void (*)(PausePoint);

// Sets the process's hook (nullptr: none), called at each PausePoint on the thread that reaches it.
[[gnu::visibility("default")]] void set_pause_hook(PauseHook hook);

}  // namespace zv::fileprogs
