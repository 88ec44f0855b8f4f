/*
 * Clears what an earlier engine run left behind. On the blocking pool it stops the processes found
 * running from the given executable. Back on the coroutine's executor, it polls until the TUN
 * interface is gone or the checks run out.
 */
#include "vpn/cleanup.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

#include "platform/process_scan.h"
#include "support/blocking.h"
#include "vpn/singbox_config.h"

namespace vpn {
namespace {

// 25 checks with a 200 ms pause after each check that still finds the interface bound the wait to
// about 5 s.
constexpr int kAdapterChecks = 25;
constexpr auto kAdapterCheckPause = std::chrono::milliseconds(200);

}  // namespace

asio::awaitable<void> cleanup_stale_engine(shell::AppHandle& app,
                                           std::filesystem::path singbox_path) {
    // Scanning /proc reads a few hundred small files: blocking work.
    co_await support::run_blocking(app.blocking(), [&singbox_path] {
        platform::stop_processes(platform::processes_running(singbox_path));
    });
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int check = 0; check < kAdapterChecks; ++check) {
        if (!platform::network_interface_exists(kTunInterfaceName)) break;
        pause.expires_after(kAdapterCheckPause);
        // as_tuple keeps a cancelled or failed wait from throwing; its error is ignored and the
        // loop checks again.
        co_await pause.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    }
}

}  // namespace vpn
