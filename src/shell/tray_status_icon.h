#pragma once
// The fallback tray backend: a GtkStatusIcon (XEmbed), for sessions where no StatusNotifierWatcher
// has accepted our item or there is no session bus. UI thread only.

#include <memory>

#include "shell/app_handle.h"

namespace shell {

std::unique_ptr<TrayIcon> make_status_icon_tray(AppHandle& app, const TrayConfig& config);

}  // namespace shell
