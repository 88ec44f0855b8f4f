#pragma once
// Coroutine helpers of the device services.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace device {

namespace detail {
template <class T>
asio::awaitable<std::optional<T>> wait_for_blocking(asio::thread_pool& pool,
                                                    std::chrono::steady_clock::time_point deadline,
                                                    std::function<T()> job) {
    // Runs on its own strand: the job's result is handed over on that strand, so the check
    // below and the wait cannot interleave with it.
    auto strand = co_await asio::this_coro::executor;
    struct Handover {
        explicit Handover(asio::any_io_executor ex) : timer(std::move(ex)) {}
        asio::steady_timer timer;
        std::optional<T> value;
    };
    auto handover = std::make_shared<Handover>(strand);
    handover->timer.expires_at(deadline);
    asio::post(pool, [handover, strand, job = std::move(job)]() mutable {
        auto value = job();
        asio::post(strand, [handover, value = std::move(value)]() mutable {
            handover->value = std::move(value);
            handover->timer.cancel();
        });
    });
    if (!handover->value) {
        std::error_code ignored;
        co_await handover->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Past the deadline the job may still finish later; it then fills a state nobody reads.
    co_return std::move(handover->value);
}
}  // namespace detail

// Runs `job` on the pool for blocking work and waits for its result until `deadline`; nothing
// when the deadline came first (the job is not interrupted, its result is dropped). The job
// must not throw. Callable from any executor.
template <class T>
asio::awaitable<std::optional<T>> run_blocking_until(
    asio::thread_pool& pool, std::chrono::steady_clock::time_point deadline,
    std::function<T()> job) {
    auto home = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(home),
                                      detail::wait_for_blocking<T>(pool, deadline, std::move(job)),
                                      asio::use_awaitable);
}

}  // namespace device
