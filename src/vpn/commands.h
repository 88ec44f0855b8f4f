#pragma once
// The engine's command bodies (signatures of app/dispatch.h): status, connect, disconnect,
// traffic, and the Android start that this desktop program declines. Each takes the
// process-wide VpnState the application manages.

#include <asio/awaitable.hpp>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace vpn {

// Sync: a copy of the current status, taken under the state's lock and answered after it.
shell::Reply vpn_status_command(shell::AppHandle& app, const shell::Invocation& invocation);

// Async: reads `payload` as a connect request and awaits the connect routine; answers the new
// session's status or the routine's error text unchanged. A payload that cannot be read is
// answered before anything else happens (no disconnect, no event).
asio::awaitable<shell::Reply> vpn_connect_command(shell::AppHandle& app,
                                                  const shell::Invocation& invocation);

// Async: stops the cores and publishes "disconnected" (also when already disconnected);
// answers that status.
asio::awaitable<shell::Reply> vpn_disconnect_command(shell::AppHandle& app,
                                                     const shell::Invocation& invocation);

// Async, no arguments: the running core's counters, zeros whatever goes wrong (never fails).
asio::awaitable<shell::Reply> vpn_traffic_command(shell::AppHandle& app,
                                                  const shell::Invocation& invocation);

// Async: reads `payload` as an Android start record and then declines: "android only". Nothing
// else happens (no status change, no event, no process).
asio::awaitable<shell::Reply> android_vpn_start_command(shell::AppHandle& app,
                                                        const shell::Invocation& invocation);

}  // namespace vpn
