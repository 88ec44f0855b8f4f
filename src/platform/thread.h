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

// Lets all threads of the process share two heaps of the C library's allocator instead of one
// for each thread that allocates: the program runs two dozen threads (its pools and the
// engine's), most of them idle, and each heap keeps its own free pages. Called before the
// threads start.
void share_heaps_between_threads();

// Hands the free pages of the allocator's heaps back to the system. Memory freed in the middle
// of a heap stays with the process otherwise; called after a burst of work that freed much.
void give_free_heap_back();
// How many times give_free_heap_back has run since start-up.
std::size_t heap_given_back_count();

}  // namespace platform
