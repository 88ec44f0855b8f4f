#pragma once
// The device services' command bodies (signatures of app/dispatch.h): identity, installed
// applications and their icons, latency probes. The updater's command is the application's
// (app/update.h): it stops the tunnel before the hand-over.

#include <asio/awaitable.hpp>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace device {

// Sync, no arguments: `generate_device_id`, `get_device_name`, `get_device_meta` (this
// computer's registry view and environment).
shell::Reply generate_device_id_command(shell::AppHandle& app, const shell::Invocation& invocation);
shell::Reply get_device_name_command(shell::AppHandle& app, const shell::Invocation& invocation);
shell::Reply get_device_meta_command(shell::AppHandle& app, const shell::Invocation& invocation);

// Sync, no arguments: `list_installed_apps` over this computer's registry view with this
// platform's program rule.
shell::Reply list_installed_apps_command(shell::AppHandle& app,
                                         const shell::Invocation& invocation);

// Sync: `get_app_icon` {path}; the icon's data URL, or null.
shell::Reply get_app_icon_command(shell::AppHandle& app, const shell::Invocation& invocation);

// Async: `ping_servers` {targets} and `ping_host` {host, port}.
asio::awaitable<shell::Reply> ping_servers_command(shell::AppHandle& app,
                                                   const shell::Invocation& invocation);
asio::awaitable<shell::Reply> ping_host_command(shell::AppHandle& app,
                                                const shell::Invocation& invocation);

}  // namespace device
