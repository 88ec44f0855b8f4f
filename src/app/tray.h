#pragma once
// The tray icon `main`: drawing (image, tooltip, menu — pure, any thread), the icon and menu
// handlers (UI thread), bringing window `main` back, and the tray's quit task.

#include <asio/awaitable.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"
#include "vpn/state.h"

namespace app {

// The tray icon's id and the label of the one window share this text.
inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kToggleConnectEvent = "tray://toggle-connect";

// A 32×32 RGBA disc in the phase's colour, anti-aliased at its rim (4096 bytes), with the same
// disc at 64×64 as its one larger size.
shell::TrayImage tray_icon_image(vpn::Phase phase);
// "Velmorian — <state>", or the server label while connected. Reads only phase and label.
std::string tray_tooltip(const vpn::VpnStatus& status);
// The three items `show`, `connect`, `quit`; `connect` reads "Отключить" while connecting or
// connected. Building the list cannot fail; handing it to the tray is the adapter's business.
std::vector<shell::TrayMenuItem> tray_menu(vpn::Phase phase);

// Redraws icon `main` for a status: image, tooltip, then menu. UI thread only. No icon yet:
// nothing happens.
void redraw_tray(shell::AppHandle& app, const vpn::VpnStatus& status);
// The VPN state's listener for the tray (registered at start-up): hands redraw_tray for the
// published status to the UI thread and waits for it. Any thread.
void redraw_tray_listener(shell::AppHandle& app, const vpn::VpnStatus& status);

// UI thread. A left-button release shows the window; every other icon event is ignored.
void on_tray_icon_event(shell::AppHandle& app, const shell::TrayIconEvent& event);
// UI thread. `show`, `connect` (asks the page in window `main` to toggle), `quit` (starts
// quit_from_tray on the runtime and returns at once); other ids are ignored.
void on_tray_menu_event(shell::AppHandle& app, std::string_view item_id);

// UI thread. Window `main`, or nullptr when there is none.
shell::Window* main_window(shell::AppHandle& app);
// UI thread. Show, unminimize, focus — in that order.
void show_main_window(shell::AppHandle& app);

// Disconnects (which publishes "disconnected" and redraws the tray) and then asks the shell to
// end the process with code 0. Runs on the runtime; `app` outlives it (it lives for the process).
asio::awaitable<void> quit_from_tray(shell::AppHandle& app);

}  // namespace app
