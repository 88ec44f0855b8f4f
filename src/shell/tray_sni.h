#pragma once
// The StatusNotifierItem tray backend: the item and its menu exported on a session bus under a
// bus name of their own. Showing it is up to a StatusNotifierWatcher, which may come and go;
// register_with_watcher asks the one that owns the name now. UI thread only.

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace shell {

inline constexpr const char* kStatusNotifierWatcher = "org.kde.StatusNotifierWatcher";

class StatusNotifierItem : public TrayIcon {
  public:
    // Exports the item and its menu and takes the item's bus name.
    virtual std::expected<void, std::string> start() = 0;
    // `done` (UI thread, never after this item is destroyed) hears whether the watcher accepted.
    virtual void register_with_watcher(std::function<void(bool accepted)> done) = 0;
};

// Holds its own reference to `bus`.
std::unique_ptr<StatusNotifierItem> make_status_notifier_item(AppHandle& app, TrayConfig config,
                                                              GDBusConnection* bus);

// RGBA rows (as TrayImage holds them) to the ARGB32 pixels in network byte order that
// StatusNotifierItem's IconPixmap carries.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba);

}  // namespace shell
