#pragma once
// Operating-system handles waited on from the runtime without blocking a worker: a child's
// output pipes, an echo socket, the end of a process. Callers read and wait through these and
// never name the kind of handle; on this platform a handle is a descriptor under Asio's
// reactor (implementation in linux/).

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <optional>

#include "platform/process.h"
#include "platform/unique_fd.h"

namespace platform {

// A handle as an Asio stream (async_read_some, async_write_some, cancel); it owns the handle.
using AsyncStream = asio::posix::stream_descriptor;

// Takes `handle` over as a stream on `executor`.
AsyncStream async_stream(const asio::any_io_executor& executor, UniqueFd handle);

// Completes once the process behind `exit_notifier` (a valid one, see
// ChildProcess::exit_notifier) has ended, on the caller's executor; the exit status as
// peek_exit_status reads it. The notifier is closed when the wait ends or is abandoned.
asio::awaitable<std::optional<ExitStatus>> wait_for_exit(UniqueFd exit_notifier);

}  // namespace platform
