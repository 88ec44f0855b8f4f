// The StatusNotifierItem backend: the item and its menu (com.canonical.dbusmenu) exported on the
// session bus. Menu entries are numbered 1..n in dbusmenu; 0 is the root.

#include "shell/tray_sni.h"

#include <fmt/format.h>
#include <unistd.h>

#include <string_view>
#include <utility>

namespace shell {
namespace {

// Object path where the item's interface is exported; start registers it and the watcher is given
// only the bus name, so the item is expected at this path.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Object path of the dbusmenu object; the item's Menu property hands out this same path, so both
// must stay in step.
constexpr const char* kMenuPath = "/MenuBar";
// A watcher that has not answered within five seconds counts as refusing, which lets FollowingTray
// put up its fallback icon rather than wait.
constexpr int kRegisterTimeoutMs = 5000;

// Introspection data for the item; every property named here is answered by on_item_property and
// every method by on_item_call, so a new entry needs a matching branch there.
constexpr const char* kItemXml =
    "<node><interface name='org.kde.StatusNotifierItem'>"
    "<property name='Category' type='s' access='read'/>"
    "<property name='Id' type='s' access='read'/>"
    "<property name='Title' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='WindowId' type='i' access='read'/>"
    "<property name='IconName' type='s' access='read'/>"
    "<property name='IconPixmap' type='a(iiay)' access='read'/>"
    "<property name='OverlayIconName' type='s' access='read'/>"
    "<property name='OverlayIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='AttentionIconName' type='s' access='read'/>"
    "<property name='AttentionIconPixmap' type='a(iiay)' access='read'/>"
    "<property name='ToolTip' type='(sa(iiay)ss)' access='read'/>"
    "<property name='ItemIsMenu' type='b' access='read'/>"
    "<property name='Menu' type='o' access='read'/>"
    "<method name='ContextMenu'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Activate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='SecondaryActivate'><arg name='x' type='i' direction='in'/>"
    "<arg name='y' type='i' direction='in'/></method>"
    "<method name='Scroll'><arg name='delta' type='i' direction='in'/>"
    "<arg name='orientation' type='s' direction='in'/></method>"
    "<signal name='NewTitle'/><signal name='NewIcon'/><signal name='NewToolTip'/>"
    "<signal name='NewStatus'><arg name='status' type='s'/></signal>"
    "</interface></node>";

// Introspection data for the menu object, served by on_menu_call and on_menu_property; the method
// signatures here fix the argument formats those handlers unpack.
constexpr const char* kMenuXml =
    "<node><interface name='com.canonical.dbusmenu'>"
    "<property name='Version' type='u' access='read'/>"
    "<property name='TextDirection' type='s' access='read'/>"
    "<property name='Status' type='s' access='read'/>"
    "<property name='IconThemePath' type='as' access='read'/>"
    "<method name='GetLayout'><arg type='i' name='parentId' direction='in'/>"
    "<arg type='i' name='recursionDepth' direction='in'/>"
    "<arg type='as' name='propertyNames' direction='in'/>"
    "<arg type='u' name='revision' direction='out'/>"
    "<arg type='(ia{sv}av)' name='layout' direction='out'/></method>"
    "<method name='GetGroupProperties'><arg type='ai' name='ids' direction='in'/>"
    "<arg type='as' name='propertyNames' direction='in'/>"
    "<arg type='a(ia{sv})' name='properties' direction='out'/></method>"
    "<method name='GetProperty'><arg type='i' name='id' direction='in'/>"
    "<arg type='s' name='name' direction='in'/>"
    "<arg type='v' name='value' direction='out'/></method>"
    "<method name='Event'><arg type='i' name='id' direction='in'/>"
    "<arg type='s' name='eventId' direction='in'/><arg type='v' name='data' direction='in'/>"
    "<arg type='u' name='timestamp' direction='in'/></method>"
    "<method name='EventGroup'><arg type='a(isvu)' name='events' direction='in'/>"
    "<arg type='ai' name='idErrors' direction='out'/></method>"
    "<method name='AboutToShow'><arg type='i' name='id' direction='in'/>"
    "<arg type='b' name='needUpdate' direction='out'/></method>"
    "<method name='AboutToShowGroup'><arg type='ai' name='ids' direction='in'/>"
    "<arg type='ai' name='updatesNeeded' direction='out'/>"
    "<arg type='ai' name='idErrors' direction='out'/></method>"
    "<signal name='ItemsPropertiesUpdated'><arg type='a(ia{sv})' name='updatedProps'/>"
    "<arg type='a(ias)' name='removedProps'/></signal>"
    "<signal name='LayoutUpdated'><arg type='u' name='revision'/>"
    "<arg type='i' name='parent'/></signal>"
    "<signal name='ItemActivationRequested'><arg type='i' name='id'/>"
    "<arg type='u' name='timestamp'/></signal>"
    "</interface></node>";

// Turns one activation from the panel into a full press: the icon handler hears Down and then Up
// for the same button, and nothing at all when no handler is set.
void click(TrayConfig& config, AppHandle& app, MouseButton button) {
    if (!config.on_icon_event) return;
    config.on_icon_event(app, TrayIconEvent{TrayIconEvent::Kind::Click, button, ButtonState::Down});
    config.on_icon_event(app, TrayIconEvent{TrayIconEvent::Kind::Click, button, ButtonState::Up});
}

// Owns the exported item and menu objects, the requested bus name, and a cancellable tying pending
// watcher registrations to this object's lifetime; all menu and icon state is read from config_ on
// each request.
class SniTray final : public StatusNotifierItem {
  public:
    // Takes its own reference on the bus, dropped in the destructor, so the caller's reference is
    // left alone.
    SniTray(AppHandle& app, TrayConfig config, GDBusConnection* bus)
        : app_(app),
          config_(std::move(config)),
          bus_(G_DBUS_CONNECTION(g_object_ref(bus))),
          cancel_(g_cancellable_new()) {}

    ~SniTray() override {
        // Cancelling makes on_registered see G_IO_ERROR_CANCELLED and skip `done`, whose captured
        // owner may already be gone; the heap copy is still freed there.
        g_cancellable_cancel(cancel_);  // a registration in flight reports to nobody
        g_object_unref(cancel_);
        if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
        if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
        // The name is released only if start got as far as choosing one; a failed release is
        // ignored, with a one-second limit on the wait.
        if (!bus_name_.empty()) {
            GVariant* r = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), nullptr,
                G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
        // Flushing pushes the release and any queued signals out before the last reference to the
        // connection is dropped.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    // Exports the item and its menu and takes the item's bus name; registering with a watcher
    // is separate (register_with_watcher), since watchers come and go.
    std::expected<void, std::string> start() override {
        // The counter keeps names distinct when one process makes several items: pid 4242 would
        // give org.kde.StatusNotifierItem-4242-1, then -2 for the next.
        static int counter = 0;
        bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), ++counter);
        GError* error = nullptr;
        GDBusNodeInfo* item = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
        GDBusNodeInfo* menu = g_dbus_node_info_new_for_xml(kMenuXml, nullptr);
        static const GDBusInterfaceVTable item_vtable = {
            on_item_call, on_item_property, nullptr, {}};
        static const GDBusInterfaceVTable menu_vtable = {
            on_menu_call, on_menu_property, nullptr, {}};
        // The menu object is exported only after the item succeeded, so `error` holds whichever
        // registration failed first.
        item_reg_ = g_dbus_connection_register_object(bus_, kItemPath, item->interfaces[0],
                                                      &item_vtable, this, nullptr, &error);
        if (item_reg_)
            menu_reg_ = g_dbus_connection_register_object(bus_, kMenuPath, menu->interfaces[0],
                                                          &menu_vtable, this, nullptr, &error);
        // The parsed node info is no longer needed once registration has been attempted, on both
        // the success and the failure path.
        g_dbus_node_info_unref(item);
        g_dbus_node_info_unref(menu);
        // On failure nothing is undone here: a registered item stays until the destructor
        // unregisters it.
        if (!item_reg_ || !menu_reg_) {
            std::string text = fmt::format("cannot export the tray icon: {}",
                                           error ? error->message : "unknown error");
            if (error) g_error_free(error);
            return std::unexpected(text);
        }
        // Blocks until the bus answers (no timeout), so start returns only once the name is held
        // or refused.
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!r) {
            std::string text = fmt::format("cannot name the tray icon: {}", error->message);
            g_error_free(error);
            return std::unexpected(text);
        }
        g_variant_unref(r);
        return {};
    }

    // Asks the watcher that owns the name now to show the item; `done` (UI thread, never after
    // this item is destroyed) hears whether it accepted. Asynchronous, so a watcher that is slow
    // to answer never holds the UI thread.
    void register_with_watcher(std::function<void(bool accepted)> done) override {
        // The callback moves to the heap because the async call carries only a raw pointer;
        // on_registered takes it back and frees it.
        auto* pending = new std::function<void(bool)>(std::move(done));
        g_dbus_connection_call(
            bus_, kStatusNotifierWatcher, "/StatusNotifierWatcher", kStatusNotifierWatcher,
            "RegisterStatusNotifierItem", g_variant_new("(s)", bus_name_.c_str()), nullptr,
            G_DBUS_CALL_FLAGS_NONE, kRegisterTimeoutMs, cancel_, on_registered, pending);
    }

    // Only NewIcon is sent; the panel then reads IconPixmap again, which pixmaps builds from the
    // stored image.
    void set_image(const TrayImage& image) override {
        config_.image = image;
        signal(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
    }
    void set_tooltip(const std::string& text) override {
        config_.tooltip = text;
        // Title reads the tooltip too, so both change together.
        signal(kItemPath, "org.kde.StatusNotifierItem", "NewTitle", nullptr);
        signal(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
    }
    // Each change bumps revision_ and announces the whole tree from the root (parent 0); GetLayout
    // replies carry the same revision so the panel can tell stale layouts.
    void set_menu(const std::vector<TrayMenuItem>& items) override {
        config_.menu = items;
        ++revision_;
        signal(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated",
               g_variant_new("(ui)", revision_, 0));
    }
    // No signal goes out, so the panel sees the new ItemIsMenu value only when it next reads the
    // property.
    void set_menu_on_left_click(bool enabled) override { config_.menu_on_left_click = enabled; }

  private:
    // Acceptance means only that the watcher replied without error; a D-Bus error or the
    // five-second timeout both report false.
    static void on_registered(GObject* bus, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> done(
            static_cast<std::function<void(bool)>*>(data));
        GError* error = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, &error);
        if (r) g_variant_unref(r);
        const bool cancelled = error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
        if (error) g_error_free(error);
        if (!cancelled) (*done)(r != nullptr);
    }

    // A null destination broadcasts the signal to every listener on the bus.
    void signal(const char* path, const char* iface, const char* name, GVariant* params) {
        g_dbus_connection_emit_signal(bus_, nullptr, path, iface, name, params, nullptr);
    }

    // Builds the IconPixmap array, base image first and then each larger size, in the ARGB byte
    // order expected by the property.
    GVariant* pixmaps() const {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        // Every size offered: the panel picks the one that suits its scale.
        auto add = [&list](const TrayImage& img) {
            // Images with no area or a buffer of the wrong length are left out: a 16 by 16 image
            // must carry exactly 16 * 16 * 4 = 1024 bytes.
            if (img.width <= 0 || img.height <= 0 ||
                img.rgba.size() != static_cast<std::size_t>(img.width) * img.height * 4)
                return;
            const auto argb = rgba_to_argb32_network(img.rgba);
            // The bytes are copied into the variant, so the local argb buffer may go away after
            // this.
            GVariant* bytes =
                g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", img.width, img.height, bytes);
        };
        add(config_.image);
        for (const auto& larger : config_.image.larger) add(larger);
        return g_variant_builder_end(&list);
    }

    // Returns a new floating value for each known property; unknown names get nullptr.
    static GVariant* on_item_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError**, gpointer self) {
        auto* t = static_cast<SniTray*>(self);
        const std::string_view p = property;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(t->app_.app_identifier().c_str());
        // Title and ToolTip both come from the tooltip text, which is why set_tooltip sends both
        // signals.
        if (p == "Title") return g_variant_new_string(t->config_.tooltip.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        // Empty icon names leave the pixmaps as the only image source.
        if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName")
            return g_variant_new_string("");
        if (p == "IconPixmap") return t->pixmaps();
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap")
            return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
        if (p == "ToolTip") {
            return g_variant_new("(s@a(iiay)ss)", "",
                                 g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0),
                                 t->config_.tooltip.c_str(), "");
        }
        if (p == "ItemIsMenu") return g_variant_new_boolean(t->config_.menu_on_left_click);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        return nullptr;
    }

    // Every method gets an empty reply first, including Scroll, which has no effect; the click
    // handler then runs after the panel is answered.
    static void on_item_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                             gpointer self) {
        auto* t = static_cast<SniTray*>(self);
        const std::string_view m = method;
        g_dbus_method_invocation_return_value(invocation, nullptr);
        if (m == "Activate")
            click(t->config_, t->app_, MouseButton::Left);
        else if (m == "SecondaryActivate")
            click(t->config_, t->app_, MouseButton::Middle);
        else if (m == "ContextMenu")
            click(t->config_, t->app_, MouseButton::Right);
    }

    // Properties for one menu entry: the root (0) only says it shows a submenu, entries 1..n map
    // to config_.menu[id - 1], and any other id gets an empty dictionary.
    GVariant* item_properties(int id) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            g_variant_builder_add(&props, "{sv}", "children-display",
                                  g_variant_new_string("submenu"));
        } else if (id >= 1 && static_cast<std::size_t>(id) <= config_.menu.size()) {
            const auto& item = config_.menu[id - 1];
            g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(item.text.c_str()));
            g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
            g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
        }
        return g_variant_builder_end(&props);
    }

    // Only the root has children, each listed with depth reduced by one; depth -1 means unlimited,
    // so with two menu items GetLayout(0, -1) returns (0, root props, [entry 1, entry 2]), while
    // depth 0 returns the root alone.
    GVariant* layout(int id, int depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0) {
            for (std::size_t i = 1; i <= config_.menu.size(); ++i)
                g_variant_builder_add(&children, "v", layout(static_cast<int>(i), depth - 1));
        }
        return g_variant_new("(i@a{sv}av)", id, item_properties(id), &children);
    }

    static void on_menu_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                             const gchar* method, GVariant* params,
                             GDBusMethodInvocation* invocation, gpointer self) {
        auto* t = static_cast<SniTray*>(self);
        const std::string_view m = method;
        if (m == "GetLayout") {
            gint32 parent = 0, depth = -1;
            // The requested property names are read but not kept; every entry is sent with all its
            // properties.
            g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(u@(ia{sv}av))", t->revision_, t->layout(parent, depth)));
        } else if (m == "GetGroupProperties") {
            // Ids outside 1..n still appear in the reply, with empty property dictionaries.
            GVariantIter* ids = nullptr;
            g_variant_get(params, "(ai^a&s)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            while (g_variant_iter_next(ids, "i", &id))
                g_variant_builder_add(&out, "(i@a{sv})", id, t->item_properties(id));
            g_variant_iter_free(ids);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(a(ia{sv}))", &out));
        } else if (m == "GetProperty") {
            gint32 id = 0;
            const gchar* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            // The built dictionary is floating; sinking and unreffing it frees it while the
            // looked-up value keeps its own reference.
            GVariant* props = t->item_properties(id);
            GVariant* value = g_variant_lookup_value(props, name, nullptr);
            g_variant_unref(g_variant_ref_sink(props));
            // An unknown id yields an empty dictionary, so asking for any property of it ends in
            // this invalid-arguments error.
            if (!value) {
                g_dbus_method_invocation_return_error(
                    invocation, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS, "no such property");
                return;
            }
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
            g_variant_unref(value);
        } else if (m == "Event") {
            gint32 id = 0;
            const gchar* event = nullptr;
            g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
            // The reply goes out before the handler runs, so the panel's call does not wait on the
            // handler.
            g_dbus_method_invocation_return_value(invocation, nullptr);
            t->menu_event(id, event);
        } else if (m == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(params, "(a(isvu))", &events);
            // Events are copied out first and the reply sent before any handler runs; the event
            // strings point into params, so they are copied into std::string.
            std::vector<std::pair<int, std::string>> chosen;
            gint32 id = 0;
            const gchar* event = nullptr;
            GVariant* data = nullptr;
            guint32 ts = 0;
            while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
                chosen.emplace_back(id, event);
                g_variant_unref(data);
            }
            g_variant_iter_free(events);
            // The idErrors reply is always empty, even for ids that menu_event will ignore.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ai)", nullptr));
            for (auto& [i, e] : chosen) t->menu_event(i, e.c_str());
        } else if (m == "AboutToShow") {
            // Answers that no update is needed, for a single entry or a group alike.
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
        } else if (m == "AboutToShowGroup") {
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(aiai)", nullptr, nullptr));
        } else {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
        }
    }

    // Only clicked events on an existing entry reach the handler; other event names such as
    // hovered, or ids out of range, are dropped.
    void menu_event(int id, std::string_view event) {
        if (event != "clicked" || id < 1 || static_cast<std::size_t>(id) > config_.menu.size())
            return;
        const std::string item = config_.menu[id - 1].id;  // the handler may replace the menu
        if (config_.on_menu_event) config_.on_menu_event(app_, item);
    }

    // Fixed answers for the menu object as a whole; the menu's entries are served by on_menu_call.
    static GVariant* on_menu_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                      const gchar* property, GError**, gpointer) {
        const std::string_view p = property;
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        if (p == "Status") return g_variant_new_string("normal");
        if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    AppHandle& app_;
    TrayConfig config_;
    GDBusConnection* bus_;
    // Cancelled in the destructor so registrations still in flight never call back into a
    // destroyed owner.
    GCancellable* cancel_;
    std::string bus_name_;
    // Non-zero while the matching object is exported; zero means nothing to unregister.
    guint item_reg_ = 0, menu_reg_ = 0;
    // Sent with LayoutUpdated and every GetLayout reply; starts at 1 and grows by one per
    // set_menu.
    guint32 revision_ = 1;
};

}  // namespace

// Reorders each 4-byte pixel from R, G, B, A to A, R, G, B: bytes 10 20 30 FF become FF 10 20 30;
// trailing bytes short of a whole pixel stay zero.
std::vector<std::uint8_t> rgba_to_argb32_network(const std::vector<std::uint8_t>& rgba) {
    std::vector<std::uint8_t> out(rgba.size());
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
        out[i] = rgba[i + 3];
        out[i + 1] = rgba[i];
        out[i + 2] = rgba[i + 1];
        out[i + 3] = rgba[i + 2];
    }
    return out;
}

// The item is built but not exported; the caller must call start before register_with_watcher,
// since registration sends the bus name that start chooses.
std::unique_ptr<StatusNotifierItem> make_status_notifier_item(AppHandle& app, TrayConfig config,
                                                              GDBusConnection* bus) {
    return std::make_unique<SniTray>(app, std::move(config), bus);
}

}  // namespace shell
