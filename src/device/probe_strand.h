#pragma once
// The executor of a latency probe's coroutines, timers and sockets: a strand of the runtime, by
// its own type. Held as the type-erased executor, a strand does not fit in its inline storage,
// so every operation's work tracking and dispatch would allocate copies of it on the heap: dozens
// per probe, and all of a round's freed together when its silent targets run out of time at once.

#include <asio/awaitable.hpp>
#include <asio/basic_waitable_timer.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace device {

using ProbeStrand = asio::strand<asio::thread_pool::executor_type>;
template <class T>
using ProbeTask = asio::awaitable<T, ProbeStrand>;
using ProbeTimer =
    asio::basic_waitable_timer<std::chrono::steady_clock,
                               asio::wait_traits<std::chrono::steady_clock>, ProbeStrand>;
inline constexpr asio::use_awaitable_t<ProbeStrand> use_probe_task{};

}  // namespace device
