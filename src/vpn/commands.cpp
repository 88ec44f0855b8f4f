/*
 * Adapters from shell invocations to the VPN routines. Each one takes the shared VpnState from the
 * app, reads any payload argument first and returns its error unchanged, awaits the routine, and
 * turns the result into a reply record. Status answers synchronously, and the Android start always
 * declines.
 */
#include "vpn/commands.h"

#include <string>
#include <utility>

#include "shell/arguments.h"
#include "vpn/connect.h"
#include "vpn/payload.h"
#include "vpn/state.h"
#include "vpn/traffic.h"

namespace vpn {

shell::Reply vpn_status_command(shell::AppHandle& app, const shell::Invocation&) {
    // status() copies under the lock; the record is built after it is released.
    return status_payload(app.state<VpnState>()->status());
}

asio::awaitable<shell::Reply> vpn_connect_command(shell::AppHandle& app,
                                                  const shell::Invocation& invocation) {
    auto state = app.state<VpnState>();
    auto payload = shell::read_argument_with(invocation, "payload", read_vpn_connect_arg);
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    // The shared state pointer is moved into the routine; the command keeps no copy of it.
    auto connected = co_await connect_vpn(app, std::move(state), std::move(*payload));
    // The routine's error text passes through unchanged.
    if (!connected) co_return std::unexpected(std::move(connected.error()));
    co_return status_payload(*connected);
}

asio::awaitable<shell::Reply> vpn_disconnect_command(shell::AppHandle& app,
                                                     const shell::Invocation&) {
    // The shared pointer keeps the state alive across the awaits.
    auto state = app.state<VpnState>();
    const VpnStatus status = co_await disconnect_vpn(app, *state);
    co_return status_payload(status);
}

asio::awaitable<shell::Reply> vpn_traffic_command(shell::AppHandle& app, const shell::Invocation&) {
    auto state = app.state<VpnState>();  // kept alive across the await
    TrafficCounters counters = co_await vpn_traffic(app, *state);
    co_return traffic_payload(counters);
}

asio::awaitable<shell::Reply> android_vpn_start_command(shell::AppHandle& app,
                                                        const shell::Invocation& invocation) {
    (void)app.state<VpnState>();  // injected like the other VPN commands, and unused
    auto payload = shell::read_argument_with(invocation, "payload", read_android_vpn_start_arg);
    // The payload is still read, so a malformed one gets its own error rather than the decline.
    if (!payload) co_return std::unexpected(std::move(payload.error()));
    co_return std::unexpected(std::string("android only"));
}

}  // namespace vpn
