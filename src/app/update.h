#pragma once
// The update as the application runs it: the device updater fetches and checks the installer,
// the tunnel is stopped before the installer takes over (its cores would otherwise hold the
// adapter and the files being replaced), and the program exits.

#include <asio/awaitable.hpp>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace app {

// Async: `download_and_install_update` {url}. With the key fixed at build time, this process
// as the one the hand-over waits for and the disconnect as the step before it; null once the
// exit has been requested, else the updater's text.
asio::awaitable<shell::Reply> download_and_install_update_command(
    shell::AppHandle& app, const shell::Invocation& invocation);

}  // namespace app
