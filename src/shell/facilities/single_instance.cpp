// Single instance over the session bus: the first process owns a bus name derived from the
// application identifier; a later launch finds the name taken, hands its arguments, working
// folder and the launcher's activation token to the owner and ends with code 0. The bus makes
// the race between two launches harmless: only one RequestName can win.

#include <fmt/format.h>
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "shell/facilities/facilities.h"
#include "shell/shell_app.h"

namespace shell {
namespace {

constexpr const char* kInterface = "io.velmorian.SingleInstance";
constexpr const char* kIntrospection =
    "<node><interface name='io.velmorian.SingleInstance'>"
    "<method name='SecondInstance'><arg type='as' name='args' direction='in'/>"
    "<arg type='s' name='cwd' direction='in'/>"
    "<arg type='a{sv}' name='platform_data' direction='in'/></method>"
    "</interface></node>";
// These are the D-Bus RequestName codes: flag 4 is DO_NOT_QUEUE, and replies 1 and 4 mean this
// connection is primary or already owns the name.
constexpr guint32 kRequestNameDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1, kAlreadyOwner = 4;
// Bounds how long a second launch waits for the running instance before giving up with code 1.
constexpr int kHandOverTimeoutMs = 10000;
// What a launcher gives the program it starts so that its window may take the focus: the
// Wayland activation token and the X11 startup-notification id, as the launch's platform data.
constexpr struct {
    const char* env;
    const char* key;
} kActivationKeys[] = {{"XDG_ACTIVATION_TOKEN", "activation-token"},
                       {"DESKTOP_STARTUP_ID", "desktop-startup-id"}};

// Maps each '.' to '/' and any other non-alphanumeric to '_' so the result is a valid object path,
// e.g. "org.sample.my-app" gives "/org/sample/my_app". An empty identifier gives "/".
std::string object_path(std::string_view identifier) {
    std::string path = "/";
    for (char c : identifier) path += (c == '.') ? '/' : (g_ascii_isalnum(c) ? c : '_');
    return path;
}

class SingleInstance final : public Facility {
  public:
    explicit SingleInstance(SecondInstanceHandler handler) : handler_(std::move(handler)) {}
    // The object is unexported before the connection reference is dropped; either may be absent
    // when setup stopped early.
    ~SingleInstance() override {
        if (connection_ && registration_)
            g_dbus_connection_unregister_object(connection_, registration_);
        if (connection_) g_object_unref(connection_);
    }

    std::string_view name() const override { return "single-instance"; }

    std::expected<void, std::string> setup(AppHandle& app) override {
        app_ = &app;
        bus_name_ = app.app_identifier();
        path_ = object_path(bus_name_);
        GError* error = nullptr;
        // Without a session bus, setup still succeeds and the program runs with no single-instance
        // check.
        connection_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!connection_) {
            std::fprintf(stderr,
                         "velmorian: no session bus (%s); a second launch will not be "
                         "noticed\n",
                         error ? error->message : "unknown");
            if (error) g_error_free(error);
            return {};
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        // Static so it outlives the registration; only method calls are dispatched, with no
        // properties.
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        // Exported before the name is requested, so a later launch that finds the name taken can
        // call SecondInstance straight away.
        registration_ = g_dbus_connection_register_object(
            connection_, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (!registration_) return failure("cannot export the instance object", error);

        // With DO_NOT_QUEUE a losing request is not queued to inherit the name later; it gets
        // another code and falls through to the hand-over.
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", bus_name_.c_str(), kRequestNameDoNotQueue),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (!reply) return failure("cannot request the instance name", error);
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        g_variant_unref(reply);
        if (answer == kPrimaryOwner || answer == kAlreadyOwner) {
            // Lets a restart give the name up before the fresh copy asks for it, so that copy
            // becomes the owner instead of handing over to this one.
            ShellApp::from(app).set_release_hook([this] { release(); });
            return {};
        }
        // Any answer other than owner ends this process here, so setup never returns in that case.
        hand_over_and_exit();
    }

    void call(AppHandle&, FacilityCall&& call) override {
        call.reply(std::unexpected(unsupported_operation(name(), call.operation)));
    }

  private:
    std::expected<void, std::string> failure(const char* what, GError* error) {
        std::string text = fmt::format("{}: {}", what, error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return std::unexpected(text);
    }

    [[noreturn]] void hand_over_and_exit() {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("as"));
        for (const auto& a : ShellApp::from(*app_).argv())
            g_variant_builder_add(&args, "s", a.c_str());
        GVariantBuilder platform;
        g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
        for (const auto& k : kActivationKeys) {
            const char* value = std::getenv(k.env);
            // Empty values are skipped, and so are values that are not valid UTF-8, because
            // GVariant strings must be valid UTF-8.
            if (value && *value && g_utf8_validate(value, -1, nullptr))
                g_variant_builder_add(&platform, "{sv}", k.key, g_variant_new_string(value));
        }
        std::error_code ec;
        // The error_code overload keeps a failed lookup from throwing; the folder is then sent as
        // an empty text.
        const std::string cwd = std::filesystem::current_path(ec).string();
        // Sinking makes `full` non-floating, so the first call takes its own reference and `full`
        // stays readable for the fallback below.
        GVariant* full =
            g_variant_ref_sink(g_variant_new("(assa{sv})", &args, cwd.c_str(), &platform));
        GError* error = nullptr;
        GVariant* reply = hand_over(full, &error);
        if (!reply && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS)) {
            // An older release still runs (an upgrade under its window): it takes the arguments
            // and the folder only.
            g_clear_error(&error);
            GVariant* args_only = g_variant_get_child_value(full, 0);
            GVariant* folder = g_variant_get_child_value(full, 1);
            GVariant* older[] = {args_only, folder};
            // The new tuple is floating and is consumed by the call; the two children were
            // separate references, so they are released here.
            reply = hand_over(g_variant_new_tuple(older, 2), &error);
            g_variant_unref(args_only);
            g_variant_unref(folder);
        }
        g_variant_unref(full);
        if (!reply) {
            std::fprintf(stderr, "velmorian: the running instance did not answer: %s\n",
                         error ? error->message : "unknown error");
            std::exit(1);
        }
        g_variant_unref(reply);
        // Flushes outgoing messages before exit(0) ends the process.
        g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
        std::exit(0);
    }

    // Calls the running instance's SecondInstance with `parameters` (floating ones are taken).
    GVariant* hand_over(GVariant* parameters, GError** error) {
        return g_dbus_connection_call_sync(
            connection_, bus_name_.c_str(), path_.c_str(), kInterface, "SecondInstance", parameters,
            nullptr, G_DBUS_CALL_FLAGS_NONE, kHandOverTimeoutMs, nullptr, error);
    }

    // Reply and errors are ignored; with no bus there is nothing to release.
    void release() {
        if (!connection_) return;
        GVariant* reply = g_dbus_connection_call_sync(
            connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", g_variant_new("(s)", bus_name_.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) g_variant_unref(reply);
    }

    // On the main loop's thread (the bus dispatches where the object was exported).
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer self) {
        auto* guard = static_cast<SingleInstance*>(self);
        if (g_strcmp0(method, "SecondInstance") != 0) {
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR,
                                                  G_DBUS_ERROR_UNKNOWN_METHOD, "unknown method");
            return;
        }
        GVariantIter* iter = nullptr;
        const gchar* cwd = nullptr;
        GVariant* platform = nullptr;
        // `&s` borrows cwd from `parameters`, while `@a{sv}` and the iterator are new references
        // freed below.
        g_variant_get(parameters, "(as&s@a{sv})", &iter, &cwd, &platform);
        std::vector<std::string> args;
        const gchar* arg = nullptr;
        while (g_variant_iter_next(iter, "&s", &arg)) args.emplace_back(arg);
        g_variant_iter_free(iter);
        auto text = [platform](const char* key) {
            const gchar* value = nullptr;
            // A key missing from the platform data gives an empty text.
            return g_variant_lookup(platform, key, "&s", &value) ? std::string(value)
                                                                 : std::string();
        };
        LaunchActivation activation{text("activation-token"), text("desktop-startup-id")};
        g_variant_unref(platform);
        std::string folder = cwd ? cwd : "";
        // Answered before the handler runs, so the second launch can exit without waiting for the
        // windows to appear.
        g_dbus_method_invocation_return_value(invocation, nullptr);
        // Without a handler the launch is acknowledged and otherwise dropped.
        if (!guard->handler_) return;
        // The windows the handler presents take the launch's token; it is good for this
        // launch only.
        auto& shell = ShellApp::from(*guard->app_);
        shell.set_launch_activation(std::move(activation));
        guard->handler_(*guard->app_, std::move(args), std::move(folder));
        // Cleared afterwards so windows opened later do not present this launch's token.
        shell.set_launch_activation({});
    }

    SecondInstanceHandler handler_;
    AppHandle* app_ = nullptr;
    std::string bus_name_, path_;
    GDBusConnection* connection_ = nullptr;
    // Zero means the object is not exported, and the destructor skips unexporting it.
    guint registration_ = 0;
};

}  // namespace

std::unique_ptr<Facility> make_single_instance_facility(SecondInstanceHandler on_second_instance) {
    return std::make_unique<SingleInstance>(std::move(on_second_instance));
}

}  // namespace shell
