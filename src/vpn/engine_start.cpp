/*
 * Runs up to three launches of sing-box for one connect attempt and checks after each await
 * whether a later request has taken over. Each launched core is raced against its startup signal,
 * a 20-second timer and the attempt's cancel channel, whichever comes first. A core that reports
 * failure is taken back from the attempt and killed before the next try. A ready one stays adopted
 * and ends the step successfully.
 */
#include "vpn/engine_start.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/cleanup.h"
#include "vpn/core_files.h"

namespace vpn {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

constexpr int kStartAttempts = 3;
constexpr auto kStartupWait = std::chrono::seconds(20);
constexpr std::string_view kAdapterBusy =
    "Не удалось поднять сетевой туннель — адаптер занят. Отключите другой VPN и попробуйте снова.";

}  // namespace

asio::awaitable<ConnectStep<void>> start_engine(ConnectAttempt& attempt,
                                                const std::filesystem::path& singbox,
                                                const std::filesystem::path& config_path) {
    auto& app = attempt.app();
    auto folder = config_path.parent_path();
    // -D names the working folder; a bare file name has an empty parent, so "." is passed instead.
    const std::vector<std::string> args = {"run", "-c", config_path.string(), "-D",
                                           folder.empty() ? "." : folder.string()};
    const std::vector<std::string> ready_patterns = {"sing-box started"};
    const std::vector<std::string> error_patterns = {"FATAL", "panic:"};
    std::optional<std::string> latest_launch_failure;
    for (int attempt_number = 1; attempt_number <= kStartAttempts; ++attempt_number) {
        if (attempt_number > 1) co_await cleanup_stale_engine(app, singbox);
        if (!attempt.current()) co_return std::unexpected(co_await attempt.superseded());
        auto launched = co_await launch_sidecar(app, std::string(kSingBoxCore), singbox, args,
                                                ready_patterns, error_patterns);
        // A take-over while the launch was awaited ends the step here, before the new core is
        // adopted.
        if (!attempt.current()) co_return std::unexpected(co_await attempt.superseded());
        if (!launched) {
            latest_launch_failure = launched.error().text;
            continue;
        }
        // Adopted before the wait so that fail() or superseded() from here on also stop this core.
        attempt.adopt(*launched, kSingBoxCore);
        asio::steady_timer limit(attempt.executor(), kStartupWait);
        auto outcome = co_await (launched->startup->async_receive(as_tuple(asio::use_awaitable)) ||
                                 limit.async_wait(as_tuple(asio::use_awaitable)) ||
                                 attempt.cancel().async_receive(as_tuple(asio::use_awaitable)));
        if (outcome.index() == 2 || !attempt.current())
            co_return std::unexpected(co_await attempt.superseded());
        bool ready = outcome.index() == 1;  // silence counts as ready
        if (outcome.index() == 0) {
            auto& [ec, signal] = std::get<0>(outcome);
            // An error from the startup channel, or a signal without ready (an error line or an
            // early end), sends this core to be killed before the next try.
            ready = !ec && signal.ready;
        }
        if (ready) co_return ConnectStep<void>{};
        CoreProcessList failed;
        attempt.drop_last(failed);
        co_await kill_children(app, failed);
    }
    // Only launch failures leave a text; when no launch failed, the busy-adapter text is published
    // instead.
    std::string message = latest_launch_failure.value_or(std::string(kAdapterBusy));
    co_return std::unexpected(co_await attempt.fail(std::move(message)));
}

}  // namespace vpn
