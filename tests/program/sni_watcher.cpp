// A StatusNotifierWatcher for the whole-program tests: owns the watcher name on the test's
// session bus, accepts item registrations and prints each one as "item <bus name> <path>" on
// standard output, so a test can then call the item's methods (Activate, ...) with gdbus.

#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Introspection data for the watcher object. Method calls go to on_call, property reads go to
// on_property, and the one signal is emitted from on_call.
constexpr const char* kXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "</interface></node>";

// Each registered item is stored as its bus name followed by its object path, in order of
// registration; entries are only ever added.
std::vector<std::string> items;

void on_call(GDBusConnection* bus, const gchar* sender, const gchar*, const gchar*,
             const gchar* method, GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    // The argument is either a bus name or an object path. A leading '/' means a path, and the
    // caller's unique name is used as the bus name. Otherwise the path defaults to
    // /StatusNotifierItem. Example: "/a/Item" from ":1.5" prints "item :1.5 /a/Item".
    if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        std::string name = service, path = "/StatusNotifierItem";
        if (!name.empty() && name[0] == '/') path = name, name = sender;
        items.push_back(name + path);
        // The caller gets its reply before the signal is emitted and the line is printed.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        g_dbus_connection_emit_signal(
            bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
            "StatusNotifierItemRegistered", g_variant_new("(s)", (name + path).c_str()), nullptr);
        std::printf("item %s %s\n", name.c_str(), path.c_str());
        // The test reads standard output as it arrives, so each line is flushed at once.
        std::fflush(stdout);
        return;
    }
    // RegisterStatusNotifierHost and any other method get an empty reply and are otherwise
    // ignored.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* property, GError**, gpointer) {
    if (g_strcmp0(property, "RegisteredStatusNotifierItems") == 0) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
        for (auto& i : items) g_variant_builder_add(&b, "s", i.c_str());
        return g_variant_builder_end(&b);
    }
    // Always reported true, so items see a host as present.
    if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
        return g_variant_new_boolean(TRUE);
    // ProtocolVersion, and any other property, reads as 0.
    return g_variant_new_int32(0);
}

// Registers the watcher object once the bus connection is available.
void on_bus(GDBusConnection* bus, const gchar*, gpointer) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                      nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

void on_name(GDBusConnection*, const gchar*, gpointer) {
    // "ready" tells the test that the watcher name is now owned.
    std::printf("ready\n");
    std::fflush(stdout);
}

// Called when the name cannot be owned or is lost; quitting the loop makes main return 1.
void on_lost(GDBusConnection*, const gchar*, gpointer loop) {
    std::fprintf(stderr, "sni_watcher: cannot own the watcher name\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                   on_bus, on_name, on_lost, loop, nullptr);
    g_main_loop_run(loop);
    // The loop only ends when the name is lost, so reaching this line is always a failure.
    return 1;
}
