/*
 * Builder gathers facilities, the command handler, the setup hook and registered states into one
 * Parts record. build hands that record to a ShellApp, runs the app's own build step and returns
 * the app as an Application, or the step's error text.
 */
#include "shell/application.h"

#include "shell/facilities/facilities.h"
#include "shell/shell_app.h"

namespace shell {

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;

Builder& Builder::single_instance(SecondInstanceHandler on_second_instance) {
    return facility(make_single_instance_facility(std::move(on_second_instance)));
}
Builder& Builder::process() { return facility(make_process_facility()); }
Builder& Builder::autostart(std::vector<std::string> launch_args) {
    return facility(make_autostart_facility(std::move(launch_args)));
}
Builder& Builder::log(LogOptions options) {
    return facility(make_log_facility(std::move(options)));
}
Builder& Builder::http() { return facility(make_http_facility()); }
// Protected storage travels with the store: the page keeps its one secret beside the files.
Builder& Builder::store() {
    // Adds the store facility first and the secret facility after it.
    return facility(make_store_facility()).facility(make_secret_facility());
}
Builder& Builder::opener() { return facility(make_opener_facility()); }
Builder& Builder::notification() { return facility(make_notification_facility()); }
Builder& Builder::os_info() { return facility(make_os_facility()); }

// Facilities keep the order of the calls that added them.
Builder& Builder::facility(std::unique_ptr<Facility> facility) {
    parts_->facilities.push_back(std::move(facility));
    return *this;
}

Builder& Builder::command_handler(CommandHandler handler) {
    // A later call replaces the handler set before.
    parts_->command_handler = std::move(handler);
    return *this;
}

Builder& Builder::command_handler(std::function<bool(Invocation&&)> handler) {
    // Adapts a handler that takes only the invocation to the two-argument form; the AppHandle is
    // ignored.
    parts_->command_handler = [handler = std::move(handler)](AppHandle&, Invocation&& invocation) {
        return handler(std::move(invocation));
    };
    return *this;
}

Builder& Builder::setup(SetupHook hook) {
    parts_->setup = std::move(hook);
    return *this;
}

void Builder::put_state(std::type_index type, std::shared_ptr<void> value) {
    // Each call appends an entry, so a type registered twice is kept twice.
    parts_->states.emplace_back(type, std::move(value));
}

std::expected<std::unique_ptr<Application>, std::string> Builder::build(Context context, int argc,
                                                                        char** argv) {
    auto app = std::make_unique<ShellApp>(std::move(context), std::move(*parts_), argc, argv);
    // Gives the builder an empty Parts in place of the moved-from one.
    parts_ = std::make_unique<Parts>();
    auto built = app->build();
    // On failure the app is destroyed here and only the text is returned.
    if (!built) return std::unexpected(built.error());
    return std::unique_ptr<Application>(std::move(app));
}

}  // namespace shell
