/*
 * Wraps descriptors as Asio streams under the reactor, and waits for a process's end by waiting
 * until its exit notifier turns readable.
 */
#include "platform/async_io.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <utility>

namespace platform {

AsyncStream async_stream(const asio::any_io_executor& executor, UniqueFd handle) {
    return AsyncStream(executor, handle.release());
}

asio::awaitable<std::optional<ExitStatus>> wait_for_exit(UniqueFd exit_notifier) {
    // A pidfd turns readable when its process ends.
    auto exit_event = async_stream(co_await asio::this_coro::executor, std::move(exit_notifier));
    // as_tuple keeps a failed or cancelled wait from throwing, so the status is read either way.
    co_await exit_event.async_wait(AsyncStream::wait_read,
                                   asio::experimental::as_tuple(asio::use_awaitable));
    const UniqueFd notifier(exit_event.release());
    co_return peek_exit_status(notifier);
}

}  // namespace platform
