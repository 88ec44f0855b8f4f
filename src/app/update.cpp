/*
 * Carries out the update command. A missing or invalid url answers the argument error at once.
 * Otherwise the updater is configured and awaited, and any failure it reports becomes the reply,
 * else null.
 */
#include "app/update.h"

#include <string>
#include <utility>

#include "device/updater.h"
#include "platform/handover.h"
#include "shell/arguments.h"
#include "vpn/state.h"

namespace app {

asio::awaitable<shell::Reply> download_and_install_update_command(
    shell::AppHandle& app, const shell::Invocation& invocation) {
    auto url = shell::read_argument<std::string>(invocation, "url");
    if (!url) co_return std::unexpected(url.error());
    device::UpdaterConfig config;
    config.public_key = device::build_update_public_key();
    config.temp_dir = app.folder(shell::Folder::Temp);
    config.wait_pid = platform::current_process_id();
    // Captures the handle by reference; the updater awaits this disconnect as the step before the
    // hand-over.
    config.before_handover = [&app]() -> asio::awaitable<void> {
        co_await vpn::disconnect_vpn(app, *app.state<vpn::VpnState>());
    };
    auto done = co_await device::download_and_install(app, std::move(*url), std::move(config));
    if (!done) co_return std::unexpected(done.error());
    co_return shell::Payload(nullptr);
}

}  // namespace app
