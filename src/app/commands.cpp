/*
 * These are the bodies of the VPN commands. Each one fetches the process-wide VpnState from the
 * app handle and reads the `payload` argument when the command needs one. It then awaits the
 * matching vpn operation and turns the resulting status into the reply through status_payload. An
 * argument error or a connect failure is returned as the reply with its text unchanged.
 */
#include "app/commands.h"

#include <string>
#include <utility>

#include "shell/arguments.h"
#include "vpn/connect.h"
#include "vpn/payload.h"
#include "vpn/state.h"

namespace app {

shell::Reply vpn_status_command(shell::AppHandle& app, const shell::Invocation&) {
    // status() copies under the lock; the record is built after it is released.
    return vpn::status_payload(app.state<vpn::VpnState>()->status());
}

asio::awaitable<shell::Reply> vpn_connect_command(shell::AppHandle& app,
                                                  const shell::Invocation& invocation) {
    auto state = app.state<vpn::VpnState>();
    auto payload = shell::read_argument_with(invocation, "payload", vpn::read_vpn_connect_arg);
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    // state is moved into connect_vpn, so that call holds the state for as long as it runs.
    auto connected = co_await vpn::connect_vpn(app, std::move(state), std::move(*payload));
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return vpn::status_payload(*connected);
}

asio::awaitable<shell::Reply> vpn_disconnect_command(shell::AppHandle& app,
                                                     const shell::Invocation&) {
    // The shared pointer keeps the state alive across the awaits.
    auto state = app.state<vpn::VpnState>();
    const vpn::VpnStatus status = co_await vpn::disconnect_vpn(app, *state);
    co_return vpn::status_payload(status);
}

asio::awaitable<shell::Reply> android_vpn_start_command(shell::AppHandle& app,
                                                        const shell::Invocation& invocation) {
    (void)app.state<vpn::VpnState>();  // injected like the other VPN commands, and unused
    // The payload is still read, so a malformed argument reports its own error instead of the
    // fixed "android only" text.
    auto payload =
        shell::read_argument_with(invocation, "payload", vpn::read_android_vpn_start_arg);
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    co_return std::unexpected(std::string("android only"));
}

}  // namespace app
