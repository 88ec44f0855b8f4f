/*
 * Runs the shell on one GTK main loop. build() makes the private folders, sets up the facilities
 * in order, opens the display and registers the asset scheme on the web context. run() then
 * creates the windows and runs the setup hook once the loop turns. Page calls arrive through
 * handle_message, which answers each one through a ReplySlot that hands the result back to the UI
 * thread. Events leave through the emit family, which queues scripts onto the UI thread under one
 * lock so they arrive in sending order. Other threads reach the loop through post and run_on_ui,
 * and exit and finish end the process with _Exit rather than unwinding.
 */
#include "shell/shell_app.h"

#include <fmt/format.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>

#include "platform/private_files.h"
#include "shell/acceleration.h"
#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/engine_environment.h"
#include "shell/facilities/facilities.h"
#include "shell/grants.h"
#include "shell/shell_window.h"
#include "shell/tray.h"
#include "shell/ui_call.h"
#include "support/brotli.h"
#include "web_process/messages.h"

namespace shell {
namespace {

// After an exit request the event loop gets this long to let go of the windows.
constexpr auto kExitGrace = std::chrono::seconds(5);
// How long open_url waits for the UI thread to hand the address to the desktop.
constexpr auto kOpenUrlWait = std::chrono::seconds(10);

// hardware_concurrency may report 0 when it cannot tell; the max keeps the runtime pool at two
// threads or more, e.g. 0 gives 2 and 16 gives 16.
unsigned runtime_threads() { return std::max(2u, std::thread::hardware_concurrency()); }
constexpr unsigned kBlockingThreads = 8;

// A folder only this user can enter: created with mode 0700, refused when it is a link or
// someone else's.
bool private_folder(const std::filesystem::path& path) {
    std::error_code ec;
    // Parents are made first and mkdir's failure (an existing folder, say) is ignored; only the
    // lstat check below decides.
    std::filesystem::create_directories(path.parent_path(), ec);
    ::mkdir(path.c_str(), 0700);
    struct stat st {};
    // lstat does not follow links, so a link at this path fails S_ISDIR. For example, an owned
    // folder of mode 0755 gives 0755 & 0077 = 0055, which is non-zero, so it is refused.
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::getuid() && (st.st_mode & 0077) == 0;
}

// The executable's folder; empty where it cannot be read.
std::filesystem::path executable_folder() {
    std::error_code ec;
    // On failure ec is set and an empty path comes back, which callers treat as unknown.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : exe.parent_path();
}

// The folder of the program's module for the web process (web_process/module.c), which the
// build and the installation both put beside the executable.
void name_web_process_module(WebKitWebContext* context, gpointer) {
    const auto exe_dir = executable_folder();
    // When the executable's folder is unknown, the extension directory is left as WebKit's
    // default; the hook runs on the initialize-web-extensions signal connected in build().
    if (exe_dir.empty()) return;
    webkit_web_context_set_web_extensions_directory(
        context, (exe_dir / VELMORIAN_WEB_PROCESS_MODULE_DIR).c_str());
}

// The executable's folder wins when it holds a binaries folder. Only development builds try the
// environment and the source tree; otherwise the executable's folder is returned anyway, possibly
// empty.
std::filesystem::path resource_folder() {
    const auto exe_dir = executable_folder();
    if (!exe_dir.empty() && std::filesystem::is_directory(exe_dir / "binaries")) return exe_dir;
#ifdef VELMORIAN_DEV_SOURCE_DIR
    // Development builds: a resource folder named in the environment, else the source tree.
    if (const char* dir = std::getenv("VELMORIAN_RESOURCE_DIR"); dir && *dir) return dir;
    const std::filesystem::path source = VELMORIAN_DEV_SOURCE_DIR;
    if (std::filesystem::is_directory(source / "binaries")) return source;
#endif
    return exe_dir;
}

// One reply channel: answers exactly once; an invocation dropped unanswered answers an error.
class ReplySlot {
  public:
    // Takes its own references to the reply and the JS context; the single delivery, from answer
    // or from the destructor, releases both.
    ReplySlot(ShellApp& app, WebKitScriptMessageReply* reply, JSCContext* context,
              std::string command)
        : app_(app),
          reply_(webkit_script_message_reply_ref(reply)),
          context_(JSC_CONTEXT(g_object_ref(context))),
          command_(std::move(command)) {}
    // Runs when the last shared owner goes, e.g. a command handler dropping its reply function
    // without calling it; the exchange makes this a no-op after an answer.
    ~ReplySlot() {
        if (!answered_.exchange(true))
            deliver(reply_envelope(
                std::unexpected(fmt::format("the command {} ended without an answer", command_))));
    }
    ReplySlot(const ReplySlot&) = delete;
    ReplySlot& operator=(const ReplySlot&) = delete;

    void answer(Reply reply) {
        // The atomic exchange lets only the first caller through, even when answers race on
        // several threads.
        if (answered_.exchange(true)) return;
        deliver(reply_envelope(reply));
    }

  private:
    void deliver(std::string text) {
        auto* reply = reply_;
        auto* context = context_;
        // The task copies the raw pointers, not the slot, so it can run after the slot is gone; it
        // drops the references taken in the constructor. WebKit is touched only on the UI thread,
        // inline when already there, else posted.
        auto send = [reply, context, text = std::move(text)] {
            JSCValue* value = jsc_value_new_string(context, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
        };
        if (app_.on_ui_thread())
            send();
        else
            app_.post(std::move(send));
    }

    ShellApp& app_;
    WebKitScriptMessageReply* reply_;
    JSCContext* context_;
    std::string command_;
    std::atomic<bool> answered_{false};
};

// GLib callback for tasks queued by post and run_on_ui. Exceptions are logged to stderr rather
// than escaping into C code, and G_SOURCE_REMOVE runs each task once, after which delete_posted
// frees it.
gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    try {
        (*fn)();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "velmorian: UI task failed: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "velmorian: UI task failed\n");
    }
    return G_SOURCE_REMOVE;
}
void delete_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// Serves the program's scheme from assets embedded in the binary: the host must be kPageOrigin,
// the path is resolved among the assets, and the Brotli body is decoded before it is served.
void serve_asset(WebKitURISchemeRequest* request, gpointer self) {
    auto& app = *static_cast<ShellApp*>(self);
    const auto& assets = *app.context().assets;
    const std::string_view uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto fail = [&](GIOErrorEnum code, const std::string& text) {
        GError* error = g_error_new_literal(G_IO_ERROR, code, text.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    };
    // The prefix includes the trailing slash, so a URI that only begins with kPageOrigin's text
    // followed by other characters is refused.
    if (!uri.starts_with(std::string(kPageOrigin) + "/")) {
        return fail(G_IO_ERROR_NOT_FOUND, "unknown host");
    }
    if (assets.empty()) {
        return fail(G_IO_ERROR_NOT_FOUND,
                    "This build of the program carries no front end: ui/ was not built into it.");
    }
    // A request without a path is served as "/".
    const EmbeddedAsset* asset = resolve_asset(assets, path ? path : "/");
    if (!asset) return fail(G_IO_ERROR_NOT_FOUND, fmt::format("no file {}", path ? path : ""));
    auto body = support::brotli_decode(std::span(asset->brotli, asset->brotli_size));
    if (!body) return fail(G_IO_ERROR_FAILED, body.error());

    // The decoded body moves to the heap and the GBytes free function deletes it, so it lives as
    // long as GLib holds the bytes, not just this function's scope.
    auto* holder = new std::vector<std::uint8_t>(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(
        holder->data(), holder->size(),
        [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, holder);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    const std::string_view type = asset->content_type;
    // Parameters after ';' are cut: "text/html; charset=utf-8" becomes "text/html", the exact text
    // the policy test below compares.
    const std::string mime(type.substr(0, type.find(';')));
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Only HTML responses get the context's Content-Security-Policy header.
    if (mime == "text/html")
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    app.context().content_security_policy.c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-cache");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    // The response holds the stream and the stream holds the bytes, so dropping these three
    // references leaves the body alive until WebKit has read it.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

#ifdef VELMORIAN_AUTOMATION
// Automation sessions get the main window's view, or null when no window is labelled main.
WebKitWebView* automation_web_view(WebKitAutomationSession*, gpointer self) {
    auto& app = *static_cast<ShellApp*>(self);
    auto* main = static_cast<ShellWindow*>(app.window("main"));
    return main ? main->web_view() : nullptr;
}

// Names the application to the automation session and routes its create-web-view requests to
// automation_web_view.
void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto& app = *static_cast<ShellApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app.context().config.product_name.c_str());
    webkit_application_info_set_version(info, 0, 3, 2);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_web_view), self);
}
#endif

}  // namespace

// The UI thread is first taken as the constructing thread, and run() records it again. The pools
// start with runtime_threads() and kBlockingThreads threads.
ShellApp::ShellApp(Context context, Builder::Parts parts, int argc, char** argv)
    : context_(std::move(context)),
      facilities_(std::move(parts.facilities)),
      command_handler_(std::move(parts.command_handler)),
      setup_(std::move(parts.setup)),
      ui_thread_(std::this_thread::get_id()),
      runtime_(runtime_threads()),
      blocking_(kBlockingThreads) {
    for (int i = 0; i < argc; ++i) argv_.emplace_back(argv[i]);
    // A later state entry of the same type replaces an earlier one.
    for (auto& [type, value] : parts.states) states_[type] = std::move(value);
#ifdef VELMORIAN_AUTOMATION
    // Automation is on only when the exact argument "--automation" appears anywhere in argv,
    // argv[0] included.
    automation_ = std::find(argv_.begin(), argv_.end(), "--automation") != argv_.end();
#endif
    // The shell's own facilities, reachable from the page like the registered ones.
    facilities_.push_back(make_window_facility());
    // These are appended after the builder's facilities, so build() sets them up last, and
    // handle_message's search by name finds a registered facility of the same name first.
    facilities_.push_back(make_app_facility());
    facilities_.push_back(make_event_facility());
}

ShellApp::~ShellApp() {
    runtime_.stop();
    blocking_.stop();
    trays_.clear();
    windows_.clear();
    // web_context_ is still null when build() stopped before creating it.
    if (web_context_) g_object_unref(web_context_);
}

// Order matters here. Folders come first, then facility setup, which can end the launch. The
// acceleration policy and engine environment are settled before gtk_init_check, and the web
// context is made only once GTK is up.
std::expected<void, std::string> ShellApp::build() {
    const auto& id = context_.config.identifier;
    local_ = std::filesystem::path(g_get_user_data_dir()) / id;
    roaming_ = std::filesystem::path(g_get_user_config_dir()) / id;
    temp_ = std::filesystem::path(g_get_user_runtime_dir()) / id;
    // The runtime folder is preferred. When it fails the private check, a fresh folder under the
    // temporary directory is used instead; mkdtemp replaces the XXXXXX in pattern in place and
    // creates the folder with mode 0700.
    if (!private_folder(temp_)) {
        std::string pattern = (std::filesystem::path(g_get_tmp_dir()) / (id + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            return std::unexpected("cannot create a private temporary folder");
        temp_ = pattern;
    }
    resource_ = resource_folder();
    // Owner-only, and narrowed at every start in case an earlier version left them open to
    // others: they hold the device id, the cached subscription and the log. A folder that
    // cannot be made shows up as the error of whatever writes there.
    const auto cache = std::filesystem::path(g_get_user_cache_dir()) / id;
    for (const auto& folder : {local_, roaming_, cache})
        (void)platform::make_private_folder(folder);

    // In registration order; the single-instance guard ends a second launch here.
    for (auto& facility : facilities_) {
        // The first facility whose setup fails stops build(), leaving the later ones not set up;
        // the error text names the failing facility.
        auto ready = facility->setup(*this);
        if (!ready)
            return std::unexpected(fmt::format("{} facility: {}", facility->name(), ready.error()));
    }

    acceleration_ = acceleration_policy();
    prepare_engine_environment(acceleration_);
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected("cannot open the display");

    // Web data goes under the local folder and the web cache under the cache folder, both made
    // private above.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", (local_ / "webview").c_str(), "base-cache-directory",
        (cache / "webview").c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    configure_web_context(web_context_);
    g_signal_connect(web_context_, "initialize-web-extensions", G_CALLBACK(name_web_process_module),
                     nullptr);
    // serve_asset receives this ShellApp as its data, so the ShellApp must outlive the web
    // context.
    webkit_web_context_register_uri_scheme(web_context_, kScheme, serve_asset, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
#ifdef VELMORIAN_AUTOMATION
    if (automation_) {
        webkit_web_context_set_automation_allowed(web_context_, TRUE);
        g_signal_connect(web_context_, "automation-started", G_CALLBACK(automation_started), this);
    }
#endif
    return {};
}

void ShellApp::run() {
    // Recorded again so on_ui_thread follows the thread that actually runs the loop.
    ui_thread_ = std::this_thread::get_id();
    // Queued before gtk_main at high priority, so on_loop_ready runs ahead of default-priority
    // sources once the loop starts.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer self) -> gboolean {
            static_cast<ShellApp*>(self)->on_loop_ready();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
    gtk_main();
    // gtk_main returns only when the loop quits; finish then ends the process with the last
    // recorded exit code.
    finish(exit_code_);
}

void ShellApp::on_loop_ready() {
    // Windows exist before the setup hook runs, so the hook can find them through window().
    create_windows();
    if (!setup_) return;
    std::expected<void, std::string> ready;
    // An exception from the hook counts as a failure, which ends the process with code 1.
    try {
        ready = setup_(*this);
    } catch (const std::exception& e) {
        ready = std::unexpected(std::string(e.what()));
    }
    if (!ready) {
        std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
        finish(1);
        return;
    }
    // Start-up frees more than the program holds afterwards (settings and files read whole, the
    // page's assets, the first replies), in the middle of the heap where free() cannot hand it
    // back. Once the first screen has settled the free pages go back to the system (1.3 MB),
    // and the web process, which does the same while it builds the page, is asked to do so too.
    g_timeout_add_seconds(
        8,
        [](gpointer self) -> gboolean {
            // Runs once, eight seconds after setup succeeded; malloc_trim(0) keeps no extra
            // padding at the top of the heap.
            malloc_trim(0);
            webkit_web_context_send_message_to_all_extensions(
                static_cast<ShellApp*>(self)->web_context_,
                webkit_user_message_new(VELMORIAN_GIVE_BACK_FREE_MEMORY, nullptr));
            return G_SOURCE_REMOVE;
        },
        this);
}

void ShellApp::create_windows() {
    // The flag keeps a second call from creating the windows twice.
    if (windows_created_) return;
    windows_created_ = true;
    for (const auto& config : context_.config.windows) {
        // Only the window labelled main is put under automation, and only when automation was
        // requested.
        const bool automated = automation_ && config.label == "main";
        windows_.push_back(std::make_unique<ShellWindow>(*this, config, automated));
    }
}

void ShellApp::post(std::function<void()> fn) {
    // The function is heap-allocated and handed to GLib; delete_posted frees it once run_posted
    // has run it, or when the source is removed before running.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)),
                    delete_posted);
}

bool ShellApp::run_on_ui(std::function<void()> fn, std::chrono::milliseconds timeout) {
    // Runs inline on the UI thread, so the loop never waits on a task queued behind itself.
    if (on_ui_thread()) {
        fn();
        return true;
    }
    struct Wait {
        std::mutex mutex;
        std::condition_variable done_cv;
        bool done = false;
    };
    // The wait state is shared with the task, so a caller that timed out and returned leaves it
    // valid for the task's later completion.
    auto wait = std::make_shared<Wait>();
    auto task = new std::function<void()>([wait, fn = std::move(fn)] {
        try {
            fn();
        } catch (...) {
            std::lock_guard lock(wait->mutex);
            wait->done = true;
            wait->done_cv.notify_all();
            throw;
        }
        std::lock_guard lock(wait->mutex);
        wait->done = true;
        wait->done_cv.notify_all();
    });
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_posted, task, delete_posted);
    std::unique_lock lock(wait->mutex);
    // Returns false on timeout, in which case fn may still run later.
    return wait->done_cv.wait_for(lock, timeout, [&] { return wait->done; });
}

void ShellApp::evaluate_in(std::optional<std::string> label, std::string script) {
    // windows_ is read only on the UI thread. nullopt sends the script to every window; a label
    // sends it to each window with that label, or to none when no such window exists.
    post([this, label = std::move(label), script = std::move(script)] {
        for (auto& w : windows_)
            if (!label || w->label() == *label) w->evaluate(script);
    });
}

void ShellApp::emit(std::string_view event, const Payload& payload) {
    // The lock orders this script after any already queued by other emits; the script from
    // take_with goes to every window.
    std::lock_guard lock(batch_mutex_);
    evaluate_in(std::nullopt, batch_.take_with(event, payload));
}

void ShellApp::emit_to(std::string_view label, std::string_view event, const Payload& payload) {
    std::lock_guard lock(batch_mutex_);
    // The waiting batch goes to every web view, ahead of this event.
    if (!batch_.empty()) evaluate_in(std::nullopt, batch_.take());
    evaluate_in(std::string(label), event_script(event, payload));
}

void ShellApp::emit_batched(std::string_view event, const Payload& payload) {
    std::lock_guard lock(batch_mutex_);
    // When add returns true, the whole batch is sent at once. Otherwise a kBatchWait timer is
    // armed, unless one is already pending.
    if (batch_.add(event, payload)) {
        evaluate_in(std::nullopt, batch_.take());
        return;
    }
    // A timer still running after a full batch went sends the next one a little early.
    if (batch_timer_) return;
    batch_timer_ = true;
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(kBatchWait.count()), send_batch, this,
                       nullptr);
}

gboolean ShellApp::send_batch(gpointer self) {
    auto& app = *static_cast<ShellApp*>(self);
    std::lock_guard lock(app.batch_mutex_);
    // Cleared under the lock, so an emit_batched after this point arms a new timer.
    app.batch_timer_ = false;
    // Queued behind the deliveries posted before, like every other.
    if (!app.batch_.empty()) app.evaluate_in(std::nullopt, app.batch_.take());
    return G_SOURCE_REMOVE;
}

TrayIcon* ShellApp::tray_by_id(std::string_view id) {
    // The std::less<> comparator allows lookup by string_view without building a string; the
    // result is null when no tray has the id.
    auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second.get();
}

Window* ShellApp::window(std::string_view label) {
    for (auto& w : windows_)
        if (w->label() == label) return w.get();
    return nullptr;
}

std::vector<ShellWindow*> ShellApp::windows() {
    std::vector<ShellWindow*> out;
    for (auto& w : windows_) out.push_back(w.get());
    return out;
}

std::expected<TrayIcon*, std::string> ShellApp::create_tray(TrayConfig config) {
    // An id already in use is refused before make_tray runs, leaving the existing tray untouched.
    if (trays_.contains(config.id))
        return std::unexpected(fmt::format("a tray icon with id {} exists already", config.id));
    // Copied because config is moved into make_tray.
    const std::string id = config.id;
    auto tray = make_tray(*this, std::move(config));
    if (!tray) return std::unexpected(tray.error());
    auto* raw = tray->get();
    trays_.emplace(id, std::move(*tray));
    return raw;
}

std::expected<void, std::string> ShellApp::open_url(const std::string& url) {
    using Opened = std::expected<void, std::string>;
    // The launch uses the context from launch_context(). On failure the GError's message becomes
    // the error text, or "cannot open" when none was set.
    auto launch = [url]() -> Opened {
        GError* error = nullptr;
        GAppLaunchContext* context = launch_context();
        const bool opened = g_app_info_launch_default_for_uri(url.c_str(), context, &error);
        g_object_unref(context);
        if (opened) return {};
        Opened failed = std::unexpected(std::string(error ? error->message : "cannot open"));
        if (error) g_error_free(error);
        return failed;
    };
    return call_on_ui<Opened>(*this, std::move(launch),
                              std::unexpected(std::string("the UI thread did not answer")),
                              kOpenUrlWait);
}

void ShellApp::exit(int code) {
    // Only the first call proceeds; later calls return without effect.
    if (exiting_.exchange(true)) return;
    // Should the loop never get to it, the process still ends with the requested code.
    std::thread([code] {
        std::this_thread::sleep_for(kExitGrace);
        std::fflush(nullptr);
        std::_Exit(code);
    }).detach();
    // The loop normally runs finish first; the watchdog ends the process with the same code if it
    // has not done so within kExitGrace.
    post([this, code] { finish(code); });
}

void ShellApp::finish(int code) {
    exit_code_ = code;
    // Trays and windows are destroyed and the logger and streams flushed here, because _Exit below
    // runs no destructors and flushes nothing.
    trays_.clear();
    windows_.clear();
    spdlog::shutdown();
    std::fflush(nullptr);
    // Worker tasks may still be waiting on timers or pipes; nothing of theirs must outlive the
    // exit request, so the process ends here rather than unwinding them.
    std::_Exit(code);
}

void ShellApp::release_single_instance() {
    if (release_single_instance_) release_single_instance_();
}

std::filesystem::path ShellApp::folder(Folder which) const {
    switch (which) {
        case Folder::LocalData:
            return local_;
        case Folder::RoamingData:
            return roaming_;
        case Folder::Temp:
            return temp_;
        case Folder::Resource:
            return resource_;
    }
    // Reached only for a Folder value outside the four cases, which falls back to the local data
    // folder.
    return local_;
}

std::string ShellApp::app_identifier() const { return context_.config.identifier; }

void ShellApp::put_state(std::type_index type, std::shared_ptr<void> value) {
    std::lock_guard lock(state_mutex_);
    // Replaces any earlier value of the same type; get_state returns null for a type never stored.
    states_[type] = std::move(value);
}

std::shared_ptr<void> ShellApp::get_state(std::type_index type) {
    std::lock_guard lock(state_mutex_);
    auto it = states_.find(type);
    return it == states_.end() ? nullptr : it->second;
}

void ShellApp::request_close(ShellWindow& window) {
    // A handler may set close_prevented on the returned event, which keeps the window open.
    const auto event = window.fire(WindowEventKind::CloseRequested);
    if (event.close_prevented) return;
    // Closed for good: let go of it after the current signal has returned.
    const std::string label = window.label();
    // Deletion is posted because this usually runs inside the window's own delete-event handler.
    // Erasing by label drops every window with that label, and once the last window is gone the
    // program exits with 0.
    post([this, label] {
        std::erase_if(windows_, [&](const auto& w) { return w->label() == label; });
        if (windows_.empty()) exit(0);
    });
}

void ShellApp::handle_message(ShellWindow& from, JSCValue* message,
                              WebKitScriptMessageReply* reply) {
    // Starts as discarded, so a message that cannot be read falls through to the missing-command
    // error.
    nlohmann::json parsed = nlohmann::json::value_t::discarded;
    // A string message is parsed as JSON text, while any other value is serialized to JSON first.
    // Parsing without exceptions yields discarded for bad text.
    gchar* text =
        jsc_value_is_string(message) ? jsc_value_to_string(message) : jsc_value_to_json(message, 0);
    if (text) {
        parsed = nlohmann::json::parse(text, nullptr, false);
        g_free(text);
    }
    std::string command;
    if (parsed.is_object() && parsed.contains("cmd") && parsed["cmd"].is_string())
        command = parsed["cmd"].get<std::string>();
    // The slot is made before any check, so every path answers exactly once. The answer lambda
    // shares it, so a handler that keeps the lambda and drops it unused triggers the destructor's
    // error reply.
    auto slot = std::make_shared<ReplySlot>(*this, reply, jsc_value_get_context(message), command);
    if (command.empty()) {
        return slot->answer(std::unexpected("a command call needs a command name"));
    }
    // Commands from a page outside the program's origin are refused.
    if (!from.shows_own_page()) {
        return slot->answer(std::unexpected("commands are answered only for the program's page"));
    }
    // Only a raw field equal to true selects a raw body; a missing field means JSON arguments.
    const bool raw_body = parsed.value("raw", false) == true;
    nlohmann::json args = nlohmann::json::object();
    // A missing args field leaves an empty object; any value present is passed on as it is.
    if (auto it = parsed.find("args"); it != parsed.end()) args = std::move(*it);
    auto answer = [slot](Reply r) { slot->answer(std::move(r)); };

    try {
        // A "plugin:" command must parse, be granted for this window's label and name a registered
        // facility. For example, "plugin:|x" fails to parse, because its facility is empty, and
        // gets the refusal text.
        if (command.starts_with("plugin:")) {
            const auto plugin = parse_plugin_name(command);
            if (!plugin || !is_granted(from.label(), plugin->facility, plugin->operation))
                return slot->answer(std::unexpected(refusal_text(command, from.label())));
            auto it = std::find_if(facilities_.begin(), facilities_.end(),
                                   [&](const auto& f) { return f->name() == plugin->facility; });
            if (it == facilities_.end())
                return slot->answer(std::unexpected(fmt::format(
                    "{}: the {} facility is not registered", command, plugin->facility)));
            (*it)->call(*this, FacilityCall{from.label(), std::string(plugin->operation),
                                            std::move(args), raw_body, std::move(answer)});
            return;
        }
        // A missing handler, or one returning false, gives "Command X not found"; a handler that
        // returns true has taken over the answer.
        const bool handled =
            command_handler_ && command_handler_(*this, Invocation{command, std::move(args),
                                                                   raw_body, std::move(answer)});
        if (!handled) slot->answer(std::unexpected(fmt::format("Command {} not found", command)));
    } catch (const std::exception& e) {
        slot->answer(std::unexpected(fmt::format("the command {} failed: {}", command, e.what())));
    } catch (...) {
        slot->answer(std::unexpected(fmt::format("the command {} failed", command)));
    }
}

}  // namespace shell
