// The fallback tray backend: GtkStatusIcon, deprecated in GTK 3 but the only XEmbed tray there is.

#include "shell/tray_status_icon.h"

#include <gtk/gtk.h>

#include <utility>

namespace shell {
namespace {

// Everything down to G_GNUC_END_IGNORE_DEPRECATIONS is compiled without deprecation warnings, so
// the GtkStatusIcon calls build cleanly under GTK 3.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

GdkPixbuf* pixbuf_from(const TrayImage& image) {
    // The buffer must hold exactly width × height × 4 bytes; for example, a 16 × 16 image needs
    // 1024. Anything else gives nullptr, and set_image then leaves the shown icon as it was.
    if (image.width <= 0 || image.height <= 0 ||
        image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return nullptr;
    // g_bytes_new copies the pixels, so the pixbuf does not depend on image.rgba staying alive.
    GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width,
                                                  image.height, image.width * 4);
    // The pixbuf holds its own reference to the bytes, so ours can go at once.
    g_bytes_unref(bytes);
    return pixbuf;
}

// One GtkStatusIcon plus the current GtkMenu. config_ mirrors every setter so the signal handlers
// read the latest callbacks and the left-click flag.
class StatusIconTray final : public TrayIcon {
  public:
    // The setters run before any signal is connected, and set_menu always creates menu_. Both
    // popup paths therefore find a menu.
    StatusIconTray(AppHandle& app, TrayConfig config) : app_(app), config_(std::move(config)) {
        icon_ = gtk_status_icon_new();
        set_image(config_.image);
        set_tooltip(config_.tooltip);
        set_menu(config_.menu);
        gtk_status_icon_set_title(icon_, config_.tooltip.c_str());
        // Press and release share one handler. `this` is the signal data so the destructor can
        // disconnect all of them at once.
        g_signal_connect(icon_, "button-press-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "button-release-event", G_CALLBACK(on_button), this);
        g_signal_connect(icon_, "popup-menu", G_CALLBACK(on_popup), this);
        gtk_status_icon_set_visible(icon_, TRUE);
    }
    ~StatusIconTray() override {
        // Handlers are disconnected first so no signal reaches a half-destroyed object while the
        // icon is hidden and released.
        g_signal_handlers_disconnect_by_data(icon_, this);
        gtk_status_icon_set_visible(icon_, FALSE);
        g_object_unref(icon_);
        drop_menu();
    }

    void set_image(const TrayImage& image) override {
        // The image is stored even when it is rejected below.
        config_.image = image;
        if (GdkPixbuf* pixbuf = pixbuf_from(image)) {
            gtk_status_icon_set_from_pixbuf(icon_, pixbuf);
            g_object_unref(pixbuf);
        }
    }
    void set_tooltip(const std::string& text) override {
        config_.tooltip = text;
        gtk_status_icon_set_tooltip_text(icon_, text.c_str());
    }
    void set_menu(const std::vector<TrayMenuItem>& items) override {
        config_.menu = items;
        // Each call builds a fresh menu, so the old one must be released first.
        drop_menu();
        menu_ = gtk_menu_new();
        g_object_ref_sink(menu_);
        for (const auto& item : items) {
            GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
            // Each entry owns a copy of its id, which is freed with the entry.
            g_object_set_data_full(G_OBJECT(entry), "velmorian-id", g_strdup(item.id.c_str()),
                                   g_free);
            g_signal_connect(entry, "activate", G_CALLBACK(on_item), this);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu_), entry);
        }
        gtk_widget_show_all(menu_);
    }
    // The flag is only read at the next button press.
    void set_menu_on_left_click(bool enabled) override { config_.menu_on_left_click = enabled; }

  private:
    // The menu's own toplevel owns it; ours is the extra reference taken in set_menu. Destroying
    // alone would keep every earlier menu (and its items) alive: the tray is redrawn at every
    // status change.
    void drop_menu() {
        if (!menu_) return;
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
        menu_ = nullptr;
    }

    static MouseButton button_of(guint b) {
        // Button 1 is Left and 3 is Right; 2 and any other number, such as 8 or 9, report Middle.
        return b == 1 ? MouseButton::Left : b == 3 ? MouseButton::Right : MouseButton::Middle;
    }

    // A double click arrives as press, release, press, then a GDK_2BUTTON_PRESS, so the app sees
    // Click events before the DoubleClick.
    static gboolean on_button(GtkStatusIcon*, GdkEventButton* event, gpointer self) {
        auto* t = static_cast<StatusIconTray*>(self);
        TrayIconEvent e{TrayIconEvent::Kind::Click, button_of(event->button),
                        event->type == GDK_BUTTON_RELEASE ? ButtonState::Up : ButtonState::Down};
        if (event->type == GDK_2BUTTON_PRESS) e.kind = TrayIconEvent::Kind::DoubleClick;
        // Triple presses are dropped unreported.
        if (event->type == GDK_3BUTTON_PRESS) return FALSE;
        if (t->config_.on_icon_event) t->config_.on_icon_event(t->app_, e);
        // Only a single press of button 1 opens the menu. TRUE stops GTK's own handling of that
        // press.
        if (event->type == GDK_BUTTON_PRESS && event->button == 1 &&
            t->config_.menu_on_left_click) {
            gtk_menu_popup_at_pointer(GTK_MENU(t->menu_), reinterpret_cast<GdkEvent*>(event));
            return TRUE;
        }
        return FALSE;
    }

    static void on_popup(GtkStatusIcon*, guint, guint, gpointer self) {
        auto* t = static_cast<StatusIconTray*>(self);
        // popup-menu carries no event here, so the menu opens at the pointer.
        gtk_menu_popup_at_pointer(GTK_MENU(t->menu_), nullptr);
    }

    static void on_item(GtkMenuItem* entry, gpointer self) {
        auto* t = static_cast<StatusIconTray*>(self);
        // The id comes from the object data attached in set_menu.
        const std::string id =
            static_cast<const char*>(g_object_get_data(G_OBJECT(entry), "velmorian-id"));
        if (t->config_.on_menu_event) t->config_.on_menu_event(t->app_, id);
    }

    AppHandle& app_;
    TrayConfig config_;
    GtkStatusIcon* icon_ = nullptr;
    GtkWidget* menu_ = nullptr;
};

G_GNUC_END_IGNORE_DEPRECATIONS

}  // namespace

std::unique_ptr<TrayIcon> make_status_icon_tray(AppHandle& app, const TrayConfig& config) {
    // The config is copied into the tray, which keeps it current through the setters.
    return std::make_unique<StatusIconTray>(app, config);
}

}  // namespace shell
