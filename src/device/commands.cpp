#include "device/commands.h"

#include <string>

#include "device/app_icons.h"
#include "device/identity.h"
#include "device/installed_apps.h"
#include "device/latency.h"
#include "platform/file_icons.h"
#include "platform/identity_words.h"
#include "platform/registry_reader.h"
#include "shell/arguments.h"
#include "support/name_resolver.h"

namespace device {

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
