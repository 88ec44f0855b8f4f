/*
 * Routes the page's invocations to command bodies through a fixed table. dispatch_command finds
 * the row with find_command. A sync body then runs inline and is answered at once. An async body
 * is spawned, detached, as run_async, which takes ownership of the invocation and answers when the
 * body ends. Both paths turn any exception into a "command <name> failed: <what>" text.
 */
#include "app/dispatch.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "app/lifecycle.h"
#include "app/update.h"
#include "device/commands.h"
#include "vpn/commands.h"

namespace app {

namespace {

// The command surface, one row per command: its name, where it runs and its body. Adding a
// command is adding its row.
constexpr std::array kCommands{
    Command{"vpn_connect", Runs::async, nullptr, &vpn::vpn_connect_command},
    Command{"vpn_disconnect", Runs::async, nullptr, &vpn::vpn_disconnect_command},
    Command{"vpn_status", Runs::sync, &vpn::vpn_status_command, nullptr},
    Command{"vpn_traffic", Runs::async, nullptr, &vpn::vpn_traffic_command},
    Command{"android_vpn_start", Runs::async, nullptr, &vpn::android_vpn_start_command},
    Command{"ping_host", Runs::async, nullptr, &device::ping_host_command},
    Command{"ping_servers", Runs::async, nullptr, &device::ping_servers_command},
    Command{"generate_device_id", Runs::sync, &device::generate_device_id_command, nullptr},
    Command{"get_device_name", Runs::sync, &device::get_device_name_command, nullptr},
    Command{"get_device_meta", Runs::sync, &device::get_device_meta_command, nullptr},
    Command{"list_installed_apps", Runs::sync, &device::list_installed_apps_command, nullptr},
    Command{"get_app_icon", Runs::sync, &device::get_app_icon_command, nullptr},
    Command{"open_external", Runs::async, nullptr, &open_external_command},
    Command{"download_and_install_update", Runs::async, nullptr,
            &download_and_install_update_command},
    Command{"quit_app", Runs::async, nullptr, &quit_app_command},
};

// For example, name "vpn_status" with what "boom" gives the error text "command vpn_status failed:
// boom".
shell::Reply failed(std::string_view name, const char* what) {
    return std::unexpected(fmt::format("command {} failed: {}", name, what));
}

void answer(shell::Invocation& invocation, shell::Reply reply) {
    // With no reply callback the answer goes nowhere, and the reply is dropped.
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
    // Because the reply is assigned inside the try, a throwing body still leaves exactly one value
    // for the single answer below.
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
    // This is a linear scan over the fifteen rows. string_view equality compares bytes, so a name
    // matches only exactly and case-sensitively.
    const auto row = std::find_if(kCommands.begin(), kCommands.end(),
                                  [name](const Command& command) { return command.name == name; });
    return row == kCommands.end() ? nullptr : &*row;
}

bool dispatch_command(shell::AppHandle& app, shell::Invocation&& invocation) {
    const Command* command = find_command(invocation.command);
    if (!command) return false;
    if (command->runs == Runs::sync) {
        // run_sync completes before answer() is entered, so a sync command is answered before
        // dispatch_command returns.
        answer(invocation, run_sync(*command, app, invocation));
    } else {
        // Nothing keeps the task's handle: its result reaches the page only through the reply.
        asio::co_spawn(app.runtime(), run_async(*command, app, std::move(invocation)),
                       asio::detached);
    }
    return true;
}

}  // namespace app
