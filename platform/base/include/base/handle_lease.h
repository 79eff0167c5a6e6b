// HandleLease: a buffer lent to the process's handle table for as long as the object lives.
//
// A run-time routine reaches a caller's buffer only through a 32-bit handle; the lease registers the buffer on
// construction and releases the handle when it goes, however the scope is left, so no handle outlives its buffer.
// A null pointer or an empty buffer gets no handle (kNullHandle). Not copyable; one lease, one handle.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/handles.h"

namespace zv::base {

class HandleLease {
public:
    HandleLease() = default;
    HandleLease(void* pointer, std::size_t size, std::uint32_t kind)
        : handle_(pointer && size ? register_handle(pointer, size, kind) : kNullHandle) {}
    ~HandleLease() {
        if (handle_ != kNullHandle) release_handle(handle_);
    }
    HandleLease(const HandleLease&) = delete;
    HandleLease& operator=(const HandleLease&) = delete;

    Handle get() const { return handle_; }

private:
    Handle handle_ = kNullHandle;
};

}  // namespace zv::base
