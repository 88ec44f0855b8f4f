#pragma once
// Coroutine hops for work that happens off the runtime: a blocking call on the pool for blocking
// work, with or without a deadline, and the wait for any result handed over from another
// thread. Callable from any executor; the caller resumes on its own executor.

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>

namespace support {

namespace detail {
template <class T>
struct Handover {
    explicit Handover(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    std::optional<T> value;
};

template <class T, class Start>
asio::awaitable<std::optional<T>> wait_on_strand(std::chrono::steady_clock::time_point deadline,
                                                 Start start) {
    // Runs on its own strand: the value is handed over on that strand, so the check below and
    // the wait cannot interleave with it.
    auto strand = co_await asio::this_coro::executor;
    auto handover = std::make_shared<Handover<T>>(strand);
    handover->timer.expires_at(deadline);
    start([handover, strand](T value) {
        asio::post(strand, [handover, value = std::move(value)]() mutable {
            handover->value = std::move(value);
            handover->timer.cancel();
        });
    });
    if (!handover->value) {
        std::error_code ignored;
        co_await handover->timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }
    // Past the deadline the value may still arrive later; it then fills a state nobody reads.
    co_return std::move(handover->value);
}
}  // namespace detail

// Calls start(deliver) and waits until deliver(value) has been called, from any thread, or until
// `deadline`; nothing when the deadline came first. `deliver` may be called at most once, also
// long after the wait gave up.
template <class T, class Start>
asio::awaitable<std::optional<T>> await_delivery(std::chrono::steady_clock::time_point deadline,
                                                 Start start) {
    auto home = co_await asio::this_coro::executor;
    co_return co_await asio::co_spawn(asio::make_strand(home),
                                      detail::wait_on_strand<T>(deadline, std::move(start)),
                                      asio::use_awaitable);
}

// Runs fn() on `pool` and resumes on the caller's executor with its result. fn must not throw
// (exceptions never cross the hop).
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> run_blocking(asio::thread_pool& pool, Fn fn) {
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(asio::bind_executor(pool.get_executor(), asio::use_awaitable));
    if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
        fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    } else {
        auto result = fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
        co_return result;
    }
}

// Runs fn() on `pool` and waits for its result until `deadline`; nothing when the deadline came
// first (the job is not interrupted, its result is dropped). fn must not throw.
template <class Fn, class T = std::invoke_result_t<Fn>>
asio::awaitable<std::optional<T>> run_blocking_until(asio::thread_pool& pool,
                                                     std::chrono::steady_clock::time_point deadline,
                                                     Fn fn) {
    auto post_job = [&pool, fn = std::move(fn)](auto deliver) mutable {
        asio::post(pool,
                   [fn = std::move(fn), deliver = std::move(deliver)]() mutable { deliver(fn()); });
    };
    co_return co_await await_delivery<T>(deadline, std::move(post_job));
}

}  // namespace support
