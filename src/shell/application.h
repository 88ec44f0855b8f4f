#pragma once
// Assembling and running the desktop shell: the application configuration, the builder that
// start-up fills in (facilities in registration order, managed state, command handler, set-up
// hook) and the application that owns the event loop. Free of GTK: app/ builds against this.
//
//   shell::Builder builder;
//   builder.single_instance(on_second_instance).process().autostart({"--minimized"})
//          .log(shell::LogOptions{}).http().store().opener().notification().os_info();
//   builder.manage(std::make_shared<vpn::VpnState>());
//   builder.command_handler(dispatch_command).setup(setup_app);
//   auto context = shell::make_context(config);          // on the 8 MiB thread
//   auto app = builder.build(std::move(*context), argc, argv);
//   if (!app) { ... "error while running Velmorian: " + app.error() ... }
//   (*app)->run();                                        // never returns

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "shell/app_handle.h"
#include "shell/invocation.h"

namespace shell {

class Facility;

struct Rgba {
    std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowConfig {
    std::string label = "main";
    std::string page = "index.html";  // path inside the embedded front end
    std::string title;
    int width = 800, height = 600;      // logical pixels
    int min_width = 0, min_height = 0;  // 0: no minimum
    bool centered = true;
    bool resizable = true;
    bool decorations = true;  // false: frameless, the page draws its own title bar
    bool shadow = true;
    bool visible = true;
    bool focused = true;
    Rgba background;  // shown before the page paints
};

struct AppConfig {
    std::string product_name;
    std::string version;
    std::string description;
    std::string identifier;  // reverse-domain; names the data folders and the single-instance key
    std::vector<WindowConfig> windows;
    // HTTPS origins ("https://host:port") the page may connect to; the HTTP facility's
    // allow-list is these origins followed by "/*".
    std::vector<std::string> origins;
};

struct EmbeddedAsset {
    std::string_view path;          // "/index.html", "/assets/index-abc.js"
    std::string_view content_type;  // "text/html", ...
    const unsigned char* brotli = nullptr;
    std::size_t brotli_size = 0;
    std::string_view sha256_base64;  // digest of the uncompressed file (scripts only)
};

// The front end compiled into this executable (empty when the build had no ui/).
const std::vector<EmbeddedAsset>& embedded_assets();

// The page's content security policy: the directives of the program's policy with `origins`
// admitted for connections and `script_hashes` ("sha256-<base64>") added as script sources.
std::string content_security_policy(const std::vector<std::string>& origins,
                                    const std::vector<std::string>& script_hashes);

// The application context: configuration, the complete policy and the embedded files.
struct Context {
    AppConfig config;
    std::string content_security_policy;
    const std::vector<EmbeddedAsset>* assets = nullptr;
};

// Builds the context from the configuration and the embedded front end.
std::expected<Context, std::string> make_context(AppConfig config);

enum class LogLevel { Trace, Debug, Info, Warn, Error, Off };

struct LogOptions {
    LogLevel level = LogLevel::Info;
    // Log targets with their own level (the HTTP facility's targets at Warn by default).
    std::vector<std::pair<std::string, LogLevel>> targets = {{"http", LogLevel::Warn},
                                                             {"http::client", LogLevel::Warn},
                                                             {"http::proto", LogLevel::Warn}};
    std::size_t max_file_size = 40000;
    bool console = true;
    bool file = true;  // "<local data>/logs/<product>.log"
};

// Called for every command whose name does not begin with "plugin:". Returns false to decline
// (the shell then answers "Command <name> not found") and must leave the invocation untouched
// in that case; returning true means it answered or took over the invocation.
using CommandHandler = std::function<bool(AppHandle&, Invocation&&)>;
using SetupHook = std::function<std::expected<void, std::string>(AppHandle&)>;
using SecondInstanceHandler =
    std::function<void(AppHandle&, std::vector<std::string> args, std::string cwd)>;

class Application {
  public:
    virtual ~Application() = default;
    virtual AppHandle& handle() = 0;
    // Runs the event loop on the calling (main) thread. Once the loop is ready the shell creates
    // the configured windows, then runs the set-up hook (a failure prints "Failed to setup app: "
    // and the error on stderr and ends the process). Ends the process when exit is requested.
    [[noreturn]] virtual void run() = 0;
};

class Builder {
  public:
    Builder();
    ~Builder();
    Builder(Builder&&) noexcept;
    Builder& operator=(Builder&&) noexcept;

    // Facilities, registered in the order the calls are made. Each is set up in that order
    // while the application is built.
    Builder& single_instance(SecondInstanceHandler on_second_instance);
    Builder& process();
    Builder& autostart(std::vector<std::string> launch_args);
    Builder& log(LogOptions options);
    Builder& http();
    Builder& store();
    Builder& opener();
    Builder& notification();
    Builder& os_info();
    Builder& facility(std::unique_ptr<Facility> facility);

    template <class T>
    Builder& manage(std::shared_ptr<T> value) {
        put_state(std::type_index(typeid(T)), std::move(value));
        return *this;
    }
    Builder& command_handler(CommandHandler handler);
    Builder& command_handler(std::function<bool(Invocation&&)> handler);
    Builder& setup(SetupHook hook);

    // Sets up GTK and the facilities. A second launch of a running program ends here: the
    // single-instance guard hands argv and the working folder to the running one and the
    // process exits with code 0. Any other failure is answered as an error text.
    std::expected<std::unique_ptr<Application>, std::string> build(Context context, int argc,
                                                                   char** argv);

    struct Parts;

  private:
    void put_state(std::type_index type, std::shared_ptr<void> value);
    std::unique_ptr<Parts> parts_;
};

}  // namespace shell
