// What a process handle's life is on every platform; only closing it is the
// backend's own.
#include <utility>

#include "host/process.hpp"

namespace host::process {

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : id_(std::exchange(other.id_, -1)), ended_(other.ended_) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
    if (this != &other) {
        close();
        id_ = std::exchange(other.id_, -1);
        ended_ = other.ended_;
    }
    return *this;
}

ProcessHandle::~ProcessHandle() {
    close();
}

}  // namespace host::process
