#pragma once
// The tray adapter: a StatusNotifierItem of our own (with its menu over com.canonical.dbusmenu)
// when a StatusNotifierWatcher runs on the session bus, else a GtkStatusIcon (XEmbed).
// UI thread only.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace shell {

std::expected<std::unique_ptr<TrayIcon>, std::string> make_tray(AppHandle& app, TrayConfig config);

// RGBA rows (as TrayImage holds them) to the ARGB32 pixels in network byte order that
// StatusNotifierItem's IconPixmap carries.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba);

}  // namespace shell
