// A running instance of an older release for the whole-program tests: owns the application's
// single-instance name on the test's session bus with the hand-over method as that release had
// it (arguments and working folder only), prints "ready" once it owns the name and then one
// line "second-instance <arguments>" for each hand-over it gets.

#include <gio/gio.h>

#include <cstdio>
#include <string>

namespace {

constexpr const char* kXml =
    "<node><interface name='io.velmorian.SingleInstance'>"
    "<method name='SecondInstance'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/></method>"
    "</interface></node>";

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    GVariantIter* iter = nullptr;
    const gchar* cwd = nullptr;
    g_variant_get(params, "(as&s)", &iter, &cwd);
    std::string line = "second-instance";
    const gchar* arg = nullptr;
    while (g_variant_iter_next(iter, "&s", &arg)) line += std::string(" ") + arg;
    g_variant_iter_free(iter);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <application identifier>\n", argv[0]);
        return 2;
    }
    const std::string name = argv[1];
    std::string path = "/";
    for (char c : name) path += (c == '.') ? '/' : (g_ascii_isalnum(c) ? c : '_');
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, path.c_str(), node->interfaces[0], &vtable, nullptr,
                                      nullptr, nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(
        bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer) {
            std::printf("ready\n");
            std::fflush(stdout);
        },
        [](GDBusConnection*, const gchar*, gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
        },
        loop, nullptr);
    g_main_loop_run(loop);
    return 1;
}
