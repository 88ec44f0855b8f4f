// Desktop notifications for the page through the desktop's notification service
// (org.freedesktop.Notifications on the session bus):
//   is_permission_granted {} -> boolean: a notification service answers
//   request_permission {}    -> "granted" when one answers, else "denied" (there is nothing to ask)
//   notify {title, body}     -> null once the service took the notification
// D-Bus calls block, so they run on the pool for blocking work, each with a deadline.

#include <fmt/format.h>
#include <gio/gio.h>

#include <asio/post.hpp>

#include "shell/facilities/facilities.h"

#ifndef VELMORIAN_PRODUCT_NAME
// Sent as the application name in every notification.
#define VELMORIAN_PRODUCT_NAME "Velmorian"
#endif

namespace shell {
namespace {

// Each D-Bus call waits at most 5 s for its answer.
constexpr int kCallTimeoutMs = 5000;
constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

// Returns the error's message and frees the error; a null error gives "unknown error".
std::string take_error(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

// The service's answer to `method`, or the error text.
std::expected<GVariant*, std::string> notifications_call(const char* method, GVariant* params,
                                                         const GVariantType* reply_type) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // On this path params was never handed to a call, so it is sunk and released here to free
        // it.
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return std::unexpected(take_error(error));
    }
    // A reply that arrives belongs to the caller, who must unref it.
    GVariant* reply =
        g_dbus_connection_call_sync(bus, kName, kPath, kName, method, params, reply_type,
                                    G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
    // Releases the reference that g_bus_get_sync returned.
    g_object_unref(bus);
    if (!reply) return std::unexpected(take_error(error));
    return reply;
}

// Permission means only that a service answered GetServerInformation within the time-out.
bool service_answers() {
    auto reply = notifications_call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
    if (!reply) return false;
    g_variant_unref(*reply);
    return true;
}

bool has_body_markup() {
    auto reply = notifications_call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    if (!reply) return false;
    GVariantIter* iter = nullptr;
    // The "&s" strings are borrowed from the reply, which stays alive until after the loop.
    g_variant_get(*reply, "(as)", &iter);
    bool markup = false;
    const gchar* cap = nullptr;
    while (g_variant_iter_next(iter, "&s", &cap)) markup |= std::string_view(cap) == "body-markup";
    g_variant_iter_free(iter);
    g_variant_unref(*reply);
    return markup;
}

class Notification final : public Facility {
  public:
    std::string_view name() const override { return "notification"; }

    void call(AppHandle& app, FacilityCall&& call) override {
        // Copied so the posted task owns the operation name it compares.
        const auto op = call.operation;
        if (op == "is_permission_granted" || op == "request_permission") {
            asio::post(app.blocking(), [op, reply = std::move(call.reply)] {
                const bool ok = service_answers();
                if (op == "is_permission_granted") return reply(ok);
                reply(ok ? "granted" : "denied");
            });
            return;
        }
        if (op != "notify") return call.reply(std::unexpected(unsupported_operation(name(), op)));
        const auto& args = call.args;
        // A missing, null or non-text field becomes empty, so {title: 5, body: "x"} sends an empty
        // title.
        auto text = [&](const char* key) {
            return args.is_object() && args.contains(key) && args[key].is_string()
                       ? args[key].get<std::string>()
                       : std::string();
        };
        auto title = text("title");
        auto body = text("body");
        if (title.empty() && body.empty())
            return call.reply(
                std::unexpected(std::string("plugin:notification|notify needs a title or a body")));
        // Each notify makes two D-Bus calls on the pool: one for the capabilities, one to send.
        asio::post(app.blocking(), [title = std::move(title), body = std::move(body),
                                    reply = std::move(call.reply)] {
            // A service that reads markup in bodies gets the text escaped, so it shows as written.
            std::string shown = body;
            if (has_body_markup()) {
                gchar* escaped = g_markup_escape_text(body.c_str(), -1);
                shown = escaped;
                g_free(escaped);
            }
            GVariantBuilder actions;
            g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
            GVariantBuilder hints;
            g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
            // Notify's arguments: application name, replaces-id 0 for a new notification, no icon,
            // summary, body, no actions, no hints, and expire time-out -1 for the server's
            // default.
            GVariant* params = g_variant_new("(susssasa{sv}i)", VELMORIAN_PRODUCT_NAME, 0u, "",
                                             title.c_str(), shown.c_str(), &actions, &hints, -1);
            // The answer carries the notification's id, which is released unread.
            auto answer = notifications_call("Notify", params, G_VARIANT_TYPE("(u)"));
            if (!answer)
                return reply(
                    std::unexpected("the notification could not be shown: " + answer.error()));
            g_variant_unref(*answer);
            reply(nullptr);
        });
    }
};

}  // namespace

std::unique_ptr<Facility> make_notification_facility() { return std::make_unique<Notification>(); }

}  // namespace shell
