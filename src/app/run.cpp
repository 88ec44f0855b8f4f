#include "app/run.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/app_config.h"
#include "app/dispatch.h"
#include "app/lifecycle.h"
#include "app/tray.h"
#include "platform/environment.h"
#include "platform/private_files.h"
#include "platform/thread.h"
#include "shell/application.h"
#include "vpn/state.h"

namespace app {

namespace {

// The context is built on its own thread with this stack; the main thread keeps its default.
constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

[[noreturn]] void die(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace

std::shared_ptr<vpn::VpnState> make_vpn_state() {
    auto state = std::make_shared<vpn::VpnState>();
    // Registered before the state is shared, never removed.
    state->add_listener(redraw_tray_listener);
    return state;
}

shell::Builder make_builder() {
    shell::Builder builder;
    builder.single_instance(on_second_instance)
        .process()
        .autostart({"--minimized"})
        .log(shell::LogOptions{})
        .http()
        .store()
        .opener()
        .notification()
        .os_info();
    builder.manage(make_vpn_state());
    builder.command_handler(dispatch_command);
    builder.setup([](shell::AppHandle& app) {
        quit_on_termination_signals(app);
        return setup_app(app);
    });
    return builder;
}

int run(int argc, char** argv) {
    platform::keep_start_environment();  // before anything of ours sets the engine's variables
    platform::keep_new_files_private();
    platform::share_heaps_between_threads();
    shell::Builder builder = make_builder();

    std::optional<std::expected<shell::Context, std::string>> context;
    const LaunchOptions launch = read_launch_options(argc, argv);
    auto started = platform::run_on_thread_with_stack(kContextStackBytes, [&context, &launch] {
        try {
            context = shell::make_context(app_config(launch));
        } catch (const std::exception& e) {
            context = std::unexpected(std::string(e.what()));
        }
    });
    if (!started) die("unable to create thread with 8MiB stack: " + started.error());
    if (!context || !*context) {
        die("the generated application context failed during creation: " +
            (context ? context->error() : std::string("no context")));
    }

    auto application = builder.build(std::move(**context), argc, argv);
    if (!application) die("error while running Velmorian: " + application.error());
    (*application)->run();  // never returns: the process ends through an exit request
    std::abort();           // unreachable; a virtual call does not carry [[noreturn]]
}

}  // namespace app
