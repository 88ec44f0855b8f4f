#include "app/dispatch.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <fmt/format.h>

#include "app/commands.h"
#include "app/lifecycle.h"
#include "device/app_icons.h"
#include "device/identity.h"
#include "device/installed_apps.h"
#include "device/latency.h"
#include "device/updater.h"
#include "vpn/traffic.h"

namespace app {

namespace {

// Row order: the order of the command surface. find_command below names rows by this enum.
enum Row : std::size_t {
    kVpnConnect,
    kVpnDisconnect,
    kVpnStatus,
    kVpnTraffic,
    kAndroidVpnStart,
    kPingHost,
    kPingServers,
    kGenerateDeviceId,
    kGetDeviceName,
    kGetDeviceMeta,
    kListInstalledApps,
    kGetAppIcon,
    kOpenExternal,
    kDownloadAndInstallUpdate,
    kQuitApp,
    kRowCount,
};

// One row per command. A body is wired by putting its function into the row.
constexpr std::array<Command, kRowCount> kCommands{{
    {"vpn_connect", Runs::async, nullptr, &vpn_connect_command},
    {"vpn_disconnect", Runs::async, nullptr, &vpn_disconnect_command},
    {"vpn_status", Runs::sync, &vpn_status_command, nullptr},
    {"vpn_traffic", Runs::async, nullptr, &vpn::vpn_traffic_command},
    {"android_vpn_start", Runs::async, nullptr, &android_vpn_start_command},
    {"ping_host", Runs::async, nullptr, &device::ping_host_command},
    {"ping_servers", Runs::async, nullptr, &device::ping_servers_command},
    {"generate_device_id", Runs::sync, &device::generate_device_id_command, nullptr},
    {"get_device_name", Runs::sync, &device::get_device_name_command, nullptr},
    {"get_device_meta", Runs::sync, &device::get_device_meta_command, nullptr},
    {"list_installed_apps", Runs::sync, &device::list_installed_apps_command, nullptr},
    {"get_app_icon", Runs::sync, &device::get_app_icon_command, nullptr},
    {"open_external", Runs::async, nullptr, &open_external_command},
    {"download_and_install_update", Runs::async, nullptr,
     &device::download_and_install_update_command},
    {"quit_app", Runs::async, nullptr, &quit_app_command},
}};

const Command* if_equal(std::string_view name, Row row) {
    const Command& command = kCommands[row];
    // Callers have matched the length already.
    return std::memcmp(name.data(), command.name.data(), name.size()) == 0 ? &command : nullptr;
}

const Command* if_either(std::string_view name, Row first, Row second) {
    if (const Command* command = if_equal(name, first)) return command;
    return if_equal(name, second);
}

shell::Reply failed(std::string_view name, const char* what) {
    return std::unexpected(fmt::format("command {} failed: {}", name, what));
}

void answer(shell::Invocation& invocation, shell::Reply reply) {
    if (!invocation.reply) return;
    try {
        invocation.reply(std::move(reply));
    } catch (...) {
        // The bridge owns delivery; a reply channel that throws has nobody left to tell.
    }
}

shell::Reply run_sync(const Command& command, shell::AppHandle& app,
                      const shell::Invocation& invocation) {
    try {
        return command.sync(app, invocation);
    } catch (const std::exception& e) {
        return failed(command.name, e.what());
    } catch (...) {
        return failed(command.name, "unknown exception");
    }
}

// The task boundary of an async command: it owns the invocation and answers it exactly once.
asio::awaitable<void> run_async(const Command& command, shell::AppHandle& app,
                                shell::Invocation invocation) {
    shell::Reply reply;
    try {
        reply = co_await command.async(app, invocation);
    } catch (const std::exception& e) {
        reply = failed(command.name, e.what());
    } catch (...) {
        reply = failed(command.name, "unknown exception");
    }
    answer(invocation, std::move(reply));
}

}  // namespace

const Command* find_command(std::string_view name) {
    // Told apart by length first, then one or two fixed byte comparisons.
    switch (name.size()) {
        case 8: return if_equal(name, kQuitApp);
        case 9: return if_equal(name, kPingHost);
        case 10: return if_equal(name, kVpnStatus);
        case 11: return if_either(name, kVpnConnect, kVpnTraffic);
        case 12: return if_either(name, kPingServers, kGetAppIcon);
        case 13: return if_equal(name, kOpenExternal);
        case 14: return if_equal(name, kVpnDisconnect);
        case 15: return if_either(name, kGetDeviceName, kGetDeviceMeta);
        case 17: return if_equal(name, kAndroidVpnStart);
        case 18: return if_equal(name, kGenerateDeviceId);
        case 19: return if_equal(name, kListInstalledApps);
        case 27: return if_equal(name, kDownloadAndInstallUpdate);
        default: return nullptr;
    }
}

bool dispatch_command(shell::AppHandle& app, shell::Invocation&& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command) return false;
    if (command->runs == Runs::sync) {
        answer(invocation, run_sync(*command, app, invocation));
    } else {
        // Nothing keeps the task's handle: its result reaches the page only through the reply.
        asio::co_spawn(app.runtime(), run_async(*command, app, std::move(invocation)),
                       asio::detached);
    }
    return true;
}

}  // namespace app
