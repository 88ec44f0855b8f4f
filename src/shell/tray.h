#pragma once
// The tray adapter: a StatusNotifierItem of our own (with its menu over com.canonical.dbusmenu),
// registered with whichever StatusNotifierWatcher owns the name on the session bus, now or
// later; while none has accepted it (no panel yet, or the panel went away), a fallback icon
// (GtkStatusIcon, XEmbed) stands in. Without a session bus the fallback is the tray.
// UI thread only: the watch and the registrations report on the thread-default main context.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "shell/app_handle.h"
#include "shell/tray_status_icon.h"

namespace shell {

// Makes the stand-in icon from the current image, tooltip, menu and handlers.
using TrayFallback =
    std::function<std::unique_ptr<TrayIcon>(AppHandle& app, const TrayConfig& config)>;

std::expected<std::unique_ptr<TrayIcon>, std::string> make_tray(
    AppHandle& app, TrayConfig config, TrayFallback fallback = make_status_icon_tray);

}  // namespace shell
