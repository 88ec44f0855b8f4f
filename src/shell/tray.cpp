// The switch between the tray backends: the StatusNotifierItem while a watcher has accepted it,
// the fallback icon otherwise.

#include "shell/tray.h"

#include <gio/gio.h>

#include <utility>

#include "shell/tray_sni.h"

namespace shell {
namespace {

// The tray that follows the watcher: the item stays exported on the bus for the whole run and is
// registered with every watcher that takes the name (a panel that starts after the program, or
// restarts); while no watcher has accepted it, the fallback icon stands in.

class FollowingTray final : public TrayIcon {
  public:
    FollowingTray(AppHandle& app, TrayConfig config, GDBusConnection* bus, TrayFallback fallback)
        : app_(app),
          config_(std::move(config)),
          bus_(bus),
          make_fallback_(std::move(fallback)),
          item_(make_status_notifier_item(app, config_, bus)) {}

    ~FollowingTray() override {
        if (watch_) g_bus_unwatch_name(watch_);
        fallback_.reset();
        item_.reset();
        g_object_unref(bus_);
    }

    std::expected<void, std::string> start() {
        if (auto started = item_->start(); !started) return started;
        // Until the watch reports (on the next turns of the loop), no icon would show: stand in
        // at once unless a watcher is there to register with.
        if (!watcher_present()) show_fallback();
        watch_ = g_bus_watch_name_on_connection(bus_, kStatusNotifierWatcher,
                                                G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared,
                                                on_vanished, this, nullptr);
        return {};
    }

    void set_image(const TrayImage& image) override {
        config_.image = image;
        item_->set_image(image);
        if (fallback_) fallback_->set_image(image);
    }
    void set_tooltip(const std::string& text) override {
        config_.tooltip = text;
        item_->set_tooltip(text);
        if (fallback_) fallback_->set_tooltip(text);
    }
    void set_menu(const std::vector<TrayMenuItem>& items) override {
        config_.menu = items;
        item_->set_menu(items);
        if (fallback_) fallback_->set_menu(items);
    }
    void set_menu_on_left_click(bool enabled) override {
        config_.menu_on_left_click = enabled;
        item_->set_menu_on_left_click(enabled);
        if (fallback_) fallback_->set_menu_on_left_click(enabled);
    }

  private:
    bool watcher_present() const {
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", kStatusNotifierWatcher), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!r) return false;
        gboolean present = FALSE;
        g_variant_get(r, "(b)", &present);
        g_variant_unref(r);
        return present;
    }

    void show_fallback() {
        if (!fallback_)
            fallback_ = make_fallback_(app_, config_);  // with the latest image and menu
    }

    static void on_appeared(GDBusConnection*, const gchar*, const gchar* owner, gpointer self) {
        auto* t = static_cast<FollowingTray*>(self);
        const std::string asked = owner;
        t->owner_ = asked;
        t->item_->register_with_watcher([t, asked](bool accepted) {
            // An answer from a watcher that has gone since is stale.
            if (t->owner_ != asked) return;
            if (accepted)
                t->fallback_.reset();
            else
                t->show_fallback();
        });
    }

    static void on_vanished(GDBusConnection*, const gchar*, gpointer self) {
        auto* t = static_cast<FollowingTray*>(self);
        t->owner_.clear();
        t->show_fallback();
    }

    AppHandle& app_;
    TrayConfig config_;
    GDBusConnection* bus_;
    TrayFallback make_fallback_;
    std::unique_ptr<StatusNotifierItem> item_;
    std::unique_ptr<TrayIcon> fallback_;
    std::string owner_;  // the watcher's unique name while one owns the name
    guint watch_ = 0;
};

}  // namespace

std::expected<std::unique_ptr<TrayIcon>, std::string> make_tray(AppHandle& app, TrayConfig config,
                                                                TrayFallback fallback) {
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        auto tray =
            std::make_unique<FollowingTray>(app, std::move(config), bus, std::move(fallback));
        auto started = tray->start();
        if (!started) return std::unexpected(started.error());
        return std::unique_ptr<TrayIcon>(std::move(tray));
    }
    return fallback(app, config);
}

}  // namespace shell
