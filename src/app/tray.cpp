#include "app/tray.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <cmath>
#include <cstdint>

#include "app/lifecycle.h"

namespace app {

namespace {

constexpr int kIconSize = 32;
// Offered beside it for panels drawn at twice the scale.
constexpr int kLargeIconSize = 64;
// The disc is centred between the four middle pixels; its rim is one pixel of linear fade at
// every size. The radius is that of the 32 px disc, scaled.
constexpr float kRadius = 13.44f;

struct Colour {
    std::uint8_t r, g, b;
};

Colour phase_colour(vpn::Phase phase) {
    switch (phase) {
        case vpn::Phase::Disconnected:
            return {150, 150, 160};
        case vpn::Phase::Connecting:
            return {240, 180, 40};
        case vpn::Phase::Connected:
            return {52, 211, 130};
        case vpn::Phase::Error:
            return {240, 80, 80};
    }
    return {150, 150, 160};
}

std::uint8_t disc_alpha(int size, int x, int y) {
    const float centre = static_cast<float>(size) / 2.0f - 0.5f;
    const float radius = kRadius * static_cast<float>(size) / kIconSize;
    const float dx = static_cast<float>(x) - centre;
    const float dy = static_cast<float>(y) - centre;
    const float d = std::sqrt(dx * dx + dy * dy);
    const float coverage = std::clamp((radius - d) + 0.5f, 0.0f, 1.0f);
    const float alpha = std::clamp(coverage * 255.0f, 0.0f, 255.0f);
    return static_cast<std::uint8_t>(alpha);  // truncates toward zero
}

shell::TrayImage disc_image(Colour colour, int size) {
    shell::TrayImage image;
    image.width = size;
    image.height = size;
    image.rgba.resize(static_cast<std::size_t>(size) * size * 4);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            auto* pixel = &image.rgba[static_cast<std::size_t>(y * size + x) * 4];
            pixel[0] = colour.r;
            pixel[1] = colour.g;
            pixel[2] = colour.b;
            pixel[3] = disc_alpha(size, x, y);
        }
    }
    return image;
}

bool tunnel_wanted(vpn::Phase phase) {
    return phase == vpn::Phase::Connecting || phase == vpn::Phase::Connected;
}

}  // namespace

shell::TrayImage tray_icon_image(vpn::Phase phase) {
    const Colour colour = phase_colour(phase);
    shell::TrayImage image = disc_image(colour, kIconSize);
    image.larger.push_back(disc_image(colour, kLargeIconSize));
    return image;
}

std::string tray_tooltip(const vpn::VpnStatus& status) {
    switch (status.phase) {
        case vpn::Phase::Disconnected:
            return "Velmorian — отключено";
        case vpn::Phase::Connecting:
            return "Velmorian — подключение…";
        case vpn::Phase::Connected:
            if (status.server_label && !status.server_label->empty())
                return "Velmorian — " + *status.server_label;
            return "Velmorian — подключено";
        case vpn::Phase::Error:
            return "Velmorian — ошибка подключения";
    }
    return "Velmorian — отключено";
}

std::vector<shell::TrayMenuItem> tray_menu(vpn::Phase phase) {
    return {
        {"show", "Открыть"},
        {"connect", tunnel_wanted(phase) ? "Отключить" : "Подключить"},
        {"quit", "Выход"},
    };
}

void redraw_tray(shell::AppHandle& app, const vpn::VpnStatus& status) {
    shell::TrayIcon* icon = app.tray_by_id(kTrayId);
    if (!icon) return;
    icon->set_image(tray_icon_image(status.phase));
    icon->set_tooltip(tray_tooltip(status));
    icon->set_menu(tray_menu(status.phase));
}

void redraw_tray_listener(shell::AppHandle& app, const vpn::VpnStatus& status) {
    // By value: a redraw the UI thread gets to only after the wait gave up still has its status.
    // The handle lives as long as the process.
    app.run_on_ui([&app, status] { redraw_tray(app, status); });
}

void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event) {
    if (event.kind == shell::TrayIconEvent::Kind::Click &&
        event.button == shell::MouseButton::Left && event.state == shell::ButtonState::Up) {
        show_main_window(app);
    }
}

void on_tray_menu_event(shell::AppHandle& app, std::string_view item_id) {
    if (item_id == "connect") {
        try {
            app.emit_to(kMainWindowLabel, kToggleConnectEvent, nullptr);
        } catch (...) {
            // The page decides what a toggle means; a lost request is only a lost click.
        }
    } else if (item_id == "show") {
        show_main_window(app);
    } else if (item_id == "quit") {
        // The UI thread never waits for the disconnect; nothing keeps the task's handle.
        asio::co_spawn(app.runtime(), quit_from_tray(app), asio::detached);
    }
}

shell::Window* main_window(shell::AppHandle& app) { return app.window(kMainWindowLabel); }

void show_main_window(shell::AppHandle& app) {
    shell::Window* window = main_window(app);
    if (!window) return;
    window->show();
    window->unminimize();
    window->set_focus();
}

asio::awaitable<void> quit_from_tray(shell::AppHandle& app) { co_await disconnect_and_exit(app); }

}  // namespace app
