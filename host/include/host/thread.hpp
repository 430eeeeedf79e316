#pragma once
// A thread with a stack of a given size, for work that needs more stack than
// a default thread may have.
#include <cstddef>
#include <functional>

namespace host::thread {

// Runs `fn` on a new thread whose stack reserves `stack_bytes`, and waits for
// it to end without a time limit. An exception thrown by `fn` is rethrown
// here. Throws host::OsError when the thread cannot be started or joined.
void run_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace host::thread
