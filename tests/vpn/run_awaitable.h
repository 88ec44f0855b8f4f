#pragma once
// Runs a coroutine on a pool and waits for its result (tests only).

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <future>

namespace testing_support {

template <class T>
T run_awaitable(asio::thread_pool& pool, asio::awaitable<T> work,
                std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto future = asio::co_spawn(pool, std::move(work), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not finish within " << limit.count() << " s";
        std::abort();  // the coroutine still references the test's objects
    }
    return future.get();
}

inline void run_awaitable(asio::thread_pool& pool, asio::awaitable<void> work,
                          std::chrono::seconds limit = std::chrono::seconds(90)) {
    auto future = asio::co_spawn(pool, std::move(work), asio::use_future);
    if (future.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "coroutine did not finish within " << limit.count() << " s";
        std::abort();
    }
    future.get();
}

}  // namespace testing_support
