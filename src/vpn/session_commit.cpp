#include "vpn/session_commit.h"

#include <fmt/format.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async_io.h"

namespace vpn {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

constexpr auto kLastLinesWait = std::chrono::milliseconds(500);

// A core killed by a disconnect or a later connect finds its generation gone; the second core
// of a session that was already ended finds the phase no longer "connected".
asio::awaitable<void> watch_core_exit(shell::AppHandle& app, std::weak_ptr<VpnState> weak,
                                      std::uint64_t generation, std::optional<std::string> label,
                                      CoreOutput core, platform::UniqueFd notifier) {
    auto executor = co_await asio::this_coro::executor;
    auto status = co_await platform::wait_for_exit(std::move(notifier));
    // Let the readers hand over the core's last lines before the tail is read.
    asio::steady_timer limit(executor, kLastLinesWait);
    co_await (core.readers_done->async_receive(as_tuple(asio::use_awaitable)) ||
              limit.async_wait(as_tuple(asio::use_awaitable)));

    auto state = weak.lock();
    if (!state) co_return;
    std::string exit_text = status ? platform::exit_status_text(*status) : "exit code: ?";
    std::string last = last_tail_line(core.tail->copy());
    std::string message = last.empty()
                              ? fmt::format("{} остановился ({})", core.name, exit_text)
                              : fmt::format("{} остановился ({}): {}", core.name, exit_text, last);
    VpnStatus error;
    error.phase = Phase::Error;
    error.server_label = std::move(label);
    error.error = message;
    // Until the session's other cores have ended, a disconnect (or quit) waits for them.
    auto stopper = new_stopper(app);
    auto ended = state->commit(app, generation, std::move(error), {}, Phase::Connected, stopper);
    if (ended.outcome != CommitOutcome::Published) co_return;
    emit_vpn_log(app, "[vpn] ERROR: " + message);
    co_await stop_and_let_go(app, *state, ended.released.processes, stopper);
}

}  // namespace

asio::awaitable<ConnectResult> commit_connected(ConnectAttempt& attempt, std::string secret) {
    auto& app = attempt.app();
    auto& local = attempt.processes();
    std::vector<platform::UniqueFd> notifiers;
    for (auto& process : local) notifiers.push_back(process.exit_notifier());
    VpnStatus connected;
    connected.phase = Phase::Connected;
    connected.server_label = attempt.request().server_label;
    connected.started_at_ms = now_unix_ms();
    auto committed = attempt.state()->commit(app, attempt.generation(), connected,
                                             Session{std::move(local), std::move(secret)});
    local = std::move(committed.released.processes);  // ours when refused, else a replaced one
    if (committed.outcome != CommitOutcome::Published) co_return co_await attempt.superseded();
    co_await kill_children(app, local);
    emit_vpn_log(app, "[vpn] connected");
    for (std::size_t i = 0; i < notifiers.size(); ++i) {
        if (!notifiers[i]) continue;
        asio::co_spawn(app.runtime(),
                       watch_core_exit(app, attempt.state(), attempt.generation(),
                                       attempt.request().server_label, attempt.outputs()[i],
                                       std::move(notifiers[i])),
                       asio::detached);
    }
    co_return connected;
}

}  // namespace vpn
