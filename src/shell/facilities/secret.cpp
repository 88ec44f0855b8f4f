// Protected storage for the page: one secret per key in the user's Secret Service keyring
// (libsecret), never in a plain file. Where no Secret Service answers, the calls fail with a
// text that says so; there is no fallback.
//
//   get {key} -> text, or null when nothing is stored
//   set {key, value} -> null
//   delete {key} -> null
// Keys are short names ("session_token"). The calls block on D-Bus, so they run on the pool for
// blocking work. Secret values never appear in a log line or an error text.

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <asio/post.hpp>

#include "shell/facilities/facilities.h"

namespace shell {
namespace {

const SecretSchema* schema() {
    static const SecretSchema s = {"io.velmorian.ProtectedValue",
                                   SECRET_SCHEMA_NONE,
                                   {{"application", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {"key", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                    {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

bool valid_key(const std::string& key) {
    if (key.empty() || key.size() > 64) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}

std::string failure(GError* error) {
    std::string text = fmt::format("protected storage is not available: {}",
                                   error && error->message ? error->message : "unknown error");
    if (error) g_error_free(error);
    return text;
}

class Secret final : public Facility {
  public:
    std::string_view name() const override { return "secret"; }

    // The page reads its session token during start-up. Reaching the Secret Service (starting
    // it, where the bus starts it on demand) and opening a session take D-Bus round trips that
    // can run beside the window's creation; the library keeps the connection for later calls.
    // A failure here is left to the page's own call to report.
    std::expected<void, std::string> setup(AppHandle& app) override {
        asio::post(app.blocking(), [] {
            GError* error = nullptr;
            if (SecretService* service =
                    secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error))
                g_object_unref(service);
            if (error) g_error_free(error);
        });
        return {};
    }

    void call(AppHandle& app, FacilityCall&& call) override {
        const auto& op = call.operation;
        if (op != "get" && op != "set" && op != "delete")
            return call.reply(std::unexpected(unsupported_operation(name(), op)));
        const auto& args = call.args;
        if (!args.is_object() || !args.contains("key") || !args["key"].is_string() ||
            !valid_key(args["key"].get<std::string>()))
            return call.reply(
                std::unexpected(fmt::format("plugin:secret|{}: key must be a short name", op)));
        std::string value;
        if (op == "set") {
            if (!args.contains("value") || !args["value"].is_string())
                return call.reply(
                    std::unexpected(std::string("plugin:secret|set: value must be a text")));
            value = args["value"].get<std::string>();
        }
        asio::post(app.blocking(), [op, app_id = app.app_identifier(),
                                    key = args["key"].get<std::string>(), value = std::move(value),
                                    reply = std::move(call.reply)] {
            GError* error = nullptr;
            const char* id = app_id.c_str();
            if (op == "get") {
                gchar* stored = secret_password_lookup_sync(
                    schema(), nullptr, &error, "application", id, "key", key.c_str(), nullptr);
                if (error) return reply(std::unexpected(failure(error)));
                if (!stored) return reply(nullptr);
                std::string out(stored);
                secret_password_free(stored);
                return reply(std::move(out));
            }
            if (op == "set") {
                const auto label = fmt::format("{} {}", app_id, key);
                const bool ok = secret_password_store_sync(
                    schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                    &error, "application", id, "key", key.c_str(), nullptr);
                if (!ok || error) return reply(std::unexpected(failure(error)));
                return reply(nullptr);
            }
            secret_password_clear_sync(schema(), nullptr, &error, "application", id, "key",
                                       key.c_str(), nullptr);
            if (error) return reply(std::unexpected(failure(error)));
            reply(nullptr);
        });
    }
};

}  // namespace

std::unique_ptr<Facility> make_secret_facility() { return std::make_unique<Secret>(); }

}  // namespace shell
