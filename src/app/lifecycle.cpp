#include "app/lifecycle.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/signal_set.hpp>
#include <csignal>
#include <optional>
#include <utility>

#include "app/tray.h"
#include "shell/arguments.h"
#include "shell/facilities/store_file.h"
#include "vpn/state.h"

namespace app {

void quit_on_termination_signals(shell::AppHandle& app) {
    // Lives as long as the process; it is never destroyed, so no exit path waits on it.
    auto* signals = new asio::signal_set(app.runtime(), SIGTERM, SIGHUP, SIGINT);
    signals->async_wait([&app](const asio::error_code& error, int) {
        if (!error) asio::co_spawn(app.runtime(), disconnect_and_exit(app), asio::detached);
    });
}

std::expected<void, std::string> setup_app(shell::AppHandle& app) {
    const vpn::VpnStatus initial{};  // phase "disconnected", every other field absent

    shell::TrayConfig tray;
    tray.id = std::string(kTrayId);
    tray.image = tray_icon_image(initial.phase);
    tray.tooltip = tray_tooltip(initial);
    tray.menu = tray_menu(initial.phase);
    tray.menu_on_left_click = false;  // a left click shows the window; the menu is on the right
    tray.on_icon_event = on_tray_icon_event;
    tray.on_menu_event = on_tray_menu_event;
    if (auto created = app.create_tray(std::move(tray)); !created) {
        return std::unexpected(std::move(created.error()));
    }

    if (shell::Window* window = main_window(app)) {
        // The handler keeps its own pointer: window `main` is never destroyed by the program.
        window->on_event([&app, window](shell::WindowEvent& event) {
            on_main_window_event(app, *window, event);
        });
    }
    return {};
}

namespace {

bool minimize_to_tray_value(const std::optional<nlohmann::ordered_json>& value) {
    return !value || !value->is_boolean() || value->get<bool>();
}

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kMinimizeToTray = "minimizeToTray";

}  // namespace

bool minimize_to_tray(const std::filesystem::path& settings_file) {
    auto loaded = shell::load_store_file(settings_file);
    if (!loaded) return true;
    auto found = loaded->values.find(kMinimizeToTray);
    if (found == loaded->values.end()) return true;
    return minimize_to_tray_value(*found);
}

bool minimize_to_tray(shell::AppHandle& app) {
    // The page's settings as it last set them, when it has opened them; else as last written.
    if (auto files = app.find_state<shell::OpenStoreFiles>())
        if (auto settings = files->find(kSettingsFile))
            return minimize_to_tray_value(settings->get(kMinimizeToTray));
    return minimize_to_tray(app.folder(shell::Folder::RoamingData) / kSettingsFile);
}

void on_main_window_event(shell::AppHandle& app, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEventKind::CloseRequested) return;
    event.prevent_close();
    if (minimize_to_tray(app)) {
        window.hide();
        return;
    }
    asio::co_spawn(app.runtime(), disconnect_and_exit(app), asio::detached);
}

void on_second_instance(shell::AppHandle& app, const std::vector<std::string>&,
                        const std::string&) {
    shell::Window* window = main_window(app);
    if (!window) return;
    // Focus before unminimize here; the tray's show_main_window restores first.
    window->show();
    window->set_focus();
    window->unminimize();
}

asio::awaitable<void> disconnect_and_exit(shell::AppHandle& app) {
    auto state = app.state<vpn::VpnState>();
    try {
        (void)co_await vpn::disconnect_vpn(app, *state);
    } catch (...) {
        // The user asked to quit; a surprise in the clean-up does not keep the program alive.
    }
    app.exit(0);
}

asio::awaitable<shell::Reply> quit_app_command(shell::AppHandle& app, const shell::Invocation&) {
    co_await disconnect_and_exit(app);
    co_return nullptr;
}

asio::awaitable<shell::Reply> open_external_command(shell::AppHandle& app,
                                                    const shell::Invocation& invocation) {
    auto url = shell::read_argument<std::string>(invocation, "url");
    if (!url) co_return std::unexpected(std::move(url.error()));
    // No pattern check: any text goes to the default handler as it came.
    if (auto opened = app.open_url(*url); !opened) {
        co_return std::unexpected(std::move(opened.error()));
    }
    co_return nullptr;
}

}  // namespace app
