#include "device/commands.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>

#include "device/app_icons.h"
#include "device/identity.h"
#include "device/installed_apps.h"
#include "device/latency.h"
#include "platform/file_icons.h"
#include "platform/identity_words.h"
#include "platform/registry_reader.h"
#include "platform/thread.h"
#include "shell/arguments.h"
#include "support/name_resolver.h"

namespace device {
namespace {

// Long enough for the reply to have gone to the page and the request's own texts to be freed.
constexpr auto kAfterReply = std::chrono::seconds(1);

// A round frees its probes' memory and, after the command has answered, the request of a long
// list and its reply (a few megabytes of JSON on the way in and out); all of it goes back to the
// system here, after the reply.
asio::awaitable<void> give_memory_back_after_reply() {
    asio::steady_timer wait(co_await asio::this_coro::executor, kAfterReply);
    std::error_code ignored;
    co_await wait.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    platform::give_free_heap_back();
}

}  // namespace

shell::Reply generate_device_id_command(shell::AppHandle&, const shell::Invocation&) {
    return shell::Payload(generate_device_id());
}

shell::Reply get_device_name_command(shell::AppHandle&, const shell::Invocation&) {
    return to_json(get_device_name());
}

shell::Reply get_device_meta_command(shell::AppHandle&, const shell::Invocation&) {
    return to_json(get_device_meta(*platform::make_system_registry()));
}

shell::Reply list_installed_apps_command(shell::AppHandle&, const shell::Invocation&) {
    auto rule = platform::program_files_need_exe_extension() ? ProgramRule::WindowsExe
                                                             : ProgramRule::ExeOrExecutable;
    return to_json(list_installed_apps(*platform::make_system_registry(), rule));
}

shell::Reply get_app_icon_command(shell::AppHandle&, const shell::Invocation& invocation) {
    auto path = shell::read_argument<std::string>(invocation, "path");
    if (!path) return std::unexpected(path.error());
    // Sync commands run on the UI thread only, so one source serves them all.
    static const auto source = platform::make_file_icon_source();
    auto url = get_app_icon(*path, *source);
    return url ? shell::Payload(*url) : shell::Payload(nullptr);
}

asio::awaitable<shell::Reply> ping_servers_command(shell::AppHandle& app,
                                                   const shell::Invocation& invocation) {
    auto targets = shell::read_argument_list(invocation, "targets", ping_arg_spec());
    if (!targets) co_return std::unexpected(targets.error());
    support::NameResolver names;
    auto results = co_await ping_targets({app.runtime(), names}, std::move(*targets));
    shell::Payload reply = shell::Payload::array();
    for (auto& result : results) reply.push_back(to_json(result));
    asio::co_spawn(app.runtime(), give_memory_back_after_reply(), asio::detached);
    co_return reply;
}

asio::awaitable<shell::Reply> ping_host_command(shell::AppHandle& app,
                                                const shell::Invocation& invocation) {
    auto host = shell::read_argument<std::string>(invocation, "host");
    if (!host) co_return std::unexpected(host.error());
    auto port = shell::read_argument<std::uint16_t>(invocation, "port");
    if (!port) co_return std::unexpected(port.error());
    support::NameResolver names;
    auto ms = co_await probe_latency({app.runtime(), names}, *host, *port);
    co_return to_json(PingResult{*host, ms});
}

}  // namespace device
