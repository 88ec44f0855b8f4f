#pragma once
// The tray adapter: a StatusNotifierItem of our own (with its menu over com.canonical.dbusmenu),
// registered with whichever StatusNotifierWatcher owns the name on the session bus, now or
// later; while none has accepted it (no panel yet, or the panel went away), a fallback icon
// (GtkStatusIcon, XEmbed) stands in. Without a session bus the fallback is the tray.
// UI thread only: the watch and the registrations report on the thread-default main context.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace shell {

// Makes the stand-in icon from the current image, tooltip, menu and handlers.
using TrayFallback =
    std::function<std::unique_ptr<TrayIcon>(AppHandle& app, const TrayConfig& config)>;

std::unique_ptr<TrayIcon> make_status_icon_tray(AppHandle& app, const TrayConfig& config);

std::expected<std::unique_ptr<TrayIcon>, std::string> make_tray(
    AppHandle& app, TrayConfig config, TrayFallback fallback = make_status_icon_tray);

// RGBA rows (as TrayImage holds them) to the ARGB32 pixels in network byte order that
// StatusNotifierItem's IconPixmap carries.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba);

}  // namespace shell
