#pragma once
// Small coroutine helpers of the engine: hop to the blocking pool for a blocking call and come
// back to the coroutine's own executor.

#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/bind_executor.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "shell/app_handle.h"

namespace vpn {

// Runs fn() on the blocking pool and resumes on the caller's executor with its result.
// fn must not throw (exceptions never cross the hop).
template <class Fn>
asio::awaitable<std::invoke_result_t<Fn>> run_blocking(shell::AppHandle& app, Fn fn) {
    auto home = co_await asio::this_coro::executor;
    co_await asio::post(asio::bind_executor(app.blocking().get_executor(), asio::use_awaitable));
    if constexpr (std::is_void_v<std::invoke_result_t<Fn>>) {
        fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
    } else {
        auto result = fn();
        co_await asio::post(asio::bind_executor(home, asio::use_awaitable));
        co_return result;
    }
}

}  // namespace vpn
