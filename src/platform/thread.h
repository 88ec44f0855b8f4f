#pragma once
// A thread with a stack of a chosen size, for work that needs more than the default
// (start-up builds the application context on one). Platform implementation in linux/.

#include <cstddef>
#include <expected>
#include <functional>
#include <string>

namespace platform {

// Runs fn on a new thread whose stack is `stack_bytes` and waits until that thread has ended.
// The error is the operating system's text when the thread cannot be created. fn must not throw.
std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes,
                                                          std::function<void()> fn);

}  // namespace platform
