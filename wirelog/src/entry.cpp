// The library's entry: process attach runs when the library is loaded, process detach when it is unloaded or
// the process ends. Attach binds the run-time's exit procedures; detach stops the writer, closes the trace files
// and frees the context, so no thread of this library outlives it.
#include "trace_context.h"

namespace {

[[gnu::constructor]] void process_attach() {
    zv::wirelog::attach_runtime();
}

[[gnu::destructor]] void process_detach() {
    zv::wirelog::trace_shutdown();
}

}  // namespace
