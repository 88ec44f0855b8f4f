#pragma once
// The shell's application object: the GTK main loop on the UI thread, the windows, the trays,
// the facilities and the command bridge. Internal to shell/ (includes GTK and WebKit).

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/application.h"
#include "shell/event_batch.h"
#include "shell/facility.h"

namespace shell {

class ShellWindow;

// What the launcher of a second launch gave it for taking the focus (empty when nothing).
struct LaunchActivation {
    std::string wayland_token;  // XDG_ACTIVATION_TOKEN
    std::string startup_id;     // DESKTOP_STARTUP_ID (X11 startup notification)
};

struct Builder::Parts {
    std::vector<std::unique_ptr<Facility>> facilities;
    std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
    CommandHandler command_handler;
    SetupHook setup;
};

class ShellApp final : public AppHandle, public Application {
  public:
    ShellApp(Context context, Builder::Parts parts, int argc, char** argv);
    ~ShellApp() override;

    // AppHandle
    void emit(std::string_view event, const Payload& payload) override;
    void emit_to(std::string_view label, std::string_view event, const Payload& payload) override;
    void emit_batched(std::string_view event, const Payload& payload) override;
    TrayIcon* tray_by_id(std::string_view id) override;
    Window* window(std::string_view label) override;
    std::expected<TrayIcon*, std::string> create_tray(TrayConfig config) override;
    bool run_on_ui(std::function<void()> fn, std::chrono::milliseconds timeout) override;
    std::expected<void, std::string> open_url(const std::string& url) override;
    void exit(int code) override;
    std::filesystem::path folder(Folder which) const override;
    std::string app_identifier() const override;
    asio::thread_pool& runtime() override { return runtime_; }
    asio::thread_pool& blocking() override { return blocking_; }

    // Application
    AppHandle& handle() override { return *this; }
    [[noreturn]] void run() override;

    // Sets up the facilities in order, then GTK and the web context.
    std::expected<void, std::string> build();

    static ShellApp& from(AppHandle& app) { return static_cast<ShellApp&>(app); }
    const Context& context() const { return context_; }
    const std::vector<std::string>& argv() const { return argv_; }
    bool automation() const { return automation_; }
    WebKitWebContext* web_context() const { return web_context_; }
    // Chosen once at start from what the machine offers (shell/acceleration.h).
    WebKitHardwareAccelerationPolicy acceleration() const { return acceleration_; }
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
    // Fire-and-forget onto the UI thread (inline when already there is NOT done: always queued).
    void post(std::function<void()> fn);

    // One message of a page's bridge; the reply is answered exactly once.
    void handle_message(ShellWindow& from, JSCValue* message, WebKitScriptMessageReply* reply);
    // A close request for `window` from any source.
    void request_close(ShellWindow& window);
    std::vector<ShellWindow*> windows();

    // Hooks of the single-instance facility (the key is released before a restart).
    void set_release_hook(std::function<void()> hook) {
        release_single_instance_ = std::move(hook);
    }
    void release_single_instance();
    // The activation of the launch being handed over, while the single-instance facility runs
    // its handler; a window presented meanwhile uses it.
    void set_launch_activation(LaunchActivation activation) {
        launch_activation_ = std::move(activation);
    }
    const LaunchActivation& launch_activation() const { return launch_activation_; }

  protected:
    void put_state(std::type_index type, std::shared_ptr<void> value) override;
    std::shared_ptr<void> get_state(std::type_index type) override;

  private:
    void on_loop_ready();
    void create_windows();
    void evaluate_in(std::optional<std::string> label, std::string script);
    static gboolean send_batch(gpointer self);
    [[noreturn]] void finish(int code);
    void start_automation();

    Context context_;
    std::vector<std::unique_ptr<Facility>> facilities_;
    CommandHandler command_handler_;
    SetupHook setup_;
    std::vector<std::string> argv_;
    bool automation_ = false;

    std::thread::id ui_thread_;
    WebKitWebContext* web_context_ = nullptr;
    WebKitHardwareAccelerationPolicy acceleration_ = WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS;
    std::vector<std::unique_ptr<ShellWindow>> windows_;
    std::map<std::string, std::unique_ptr<TrayIcon>, std::less<>> trays_;
    bool windows_created_ = false;

    // Batched events waiting for their delivery, and whether a timer will send them. Every
    // emit takes the lock while it queues its script, so deliveries keep the order of sending.
    std::mutex batch_mutex_;
    EventBatch batch_;
    bool batch_timer_ = false;

    std::mutex state_mutex_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::filesystem::path local_, roaming_, temp_, resource_;

    std::atomic<bool> exiting_{false};
    int exit_code_ = 0;
    std::function<void()> release_single_instance_;
    LaunchActivation launch_activation_;

    asio::thread_pool runtime_;
    asio::thread_pool blocking_;
};

}  // namespace shell
