#pragma once
// The one door through which vpn/, device/ and app/ reach the desktop shell. Nothing behind
// this header pulls in GTK, WebKit or D-Bus; the real implementation lives in shell/, and
// tests use the recording fake in tests/fakes/.

#include <any>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

namespace shell {

// Records sent to the interface keep their fields in declaration order.
using Payload = nlohmann::ordered_json;

struct TrayImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, row by row
    // The same picture at larger sizes, for a panel drawn at a higher scale (which would
    // otherwise enlarge this one). A tray that takes a single picture uses this one.
    std::vector<TrayImage> larger;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
};

enum class MouseButton { Left, Right, Middle };
enum class ButtonState { Up, Down };

// What happened on the tray icon. A completed click is reported as Down followed by Up.
struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    ButtonState state = ButtonState::Up;
};

class AppHandle;

// Everything the shell needs to put an icon into the tray (AppHandle::create_tray).
struct TrayConfig {
    std::string id;
    TrayImage image;
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool menu_on_left_click = true;
    // Both are called on the UI thread.
    std::function<void(AppHandle&, const TrayIconEvent&)> on_icon_event;
    std::function<void(AppHandle&, std::string_view item_id)> on_menu_event;
};

// The tray icon. Every member must be called on the UI thread (see AppHandle::run_on_ui).
class TrayIcon {
  public:
    virtual ~TrayIcon() = default;
    virtual void set_image(const TrayImage& image) = 0;
    virtual void set_tooltip(const std::string& text) = 0;
    virtual void set_menu(const std::vector<TrayMenuItem>& items) = 0;
    virtual void set_menu_on_left_click(bool enabled) = 0;
};

enum class WindowEventKind { CloseRequested, Resized, Moved, Focused, Blurred };

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::CloseRequested;
    // CloseRequested only: a handler that calls prevent_close() keeps the window open.
    void prevent_close() { close_prevented = true; }
    bool close_prevented = false;
};

// A window of the shell. UI thread only. Failures of these operations are ignored by callers.
class Window {
  public:
    virtual ~Window() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void unminimize() = 0;
    virtual void set_focus() = 0;
    virtual bool is_visible() const = 0;
    virtual std::string label() const = 0;
    // Adds a handler called on the UI thread for every event of this window, in order of
    // installation. A close request nobody prevents closes the window.
    virtual void on_event(std::function<void(WindowEvent&)> handler) = 0;
};

enum class Folder {
    LocalData,    // per-user local data folder named after the application identifier
    RoamingData,  // per-user roaming (config) folder named after the application identifier
    Temp,         // the temporary folder
    Resource,     // the folder holding the program's resources (binaries/ lives there)
};

class AppHandle {
  public:
    virtual ~AppHandle() = default;

    // Events. Safe from any thread; delivery happens on the UI thread.
    virtual void emit(std::string_view event, const Payload& payload) = 0;  // every web view
    virtual void emit_to(std::string_view label, std::string_view event,
                         const Payload& payload) = 0;  // web views with this label only
    // An event that comes in floods (a core's log lines): to every web view like emit() and in
    // order with every other event, but delivered several at a time, within kBatchWait of the
    // first waiting one or at once when kBatchEvents wait (shell/event_batch.h). Each payload
    // is still one event to the page's listeners.
    virtual void emit_batched(std::string_view event, const Payload& payload) = 0;

    // UI-thread only: the tray icon with this id and the window with this label, or nullptr.
    virtual TrayIcon* tray_by_id(std::string_view id) = 0;
    virtual Window* window(std::string_view label) = 0;

    // UI-thread only: puts an icon into the tray (one per id); the error says why it could not.
    virtual std::expected<TrayIcon*, std::string> create_tray(TrayConfig config) = 0;

    // Runs fn on the UI thread and waits for it, at most `timeout`; runs it inline when called
    // on the UI thread. Returns false when the wait timed out (fn may still run later).
    // This is the only way from a worker into GTK or the web view.
    virtual bool run_on_ui(std::function<void()> fn,
                           std::chrono::milliseconds timeout = std::chrono::seconds(5)) = 0;

    // Opens a URL (or any text) with the system's default handler, without a shell and without
    // waiting for the opened program; the error is the system's own text. Any thread.
    virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

    // Ends the process with `code` after the shell has let go of its windows.
    virtual void exit(int code) = 0;

    virtual std::filesystem::path folder(Folder which) const = 0;
    virtual std::string app_identifier() const = 0;

    // Worker threads for coroutines and tasks, and the pool for blocking work.
    virtual asio::thread_pool& runtime() = 0;
    virtual asio::thread_pool& blocking() = 0;

    // Managed state: one shared object per type, registered at start-up.
    template <class T>
    void manage(std::shared_ptr<T> value) {
        put_state(std::type_index(typeid(T)), std::move(value));
    }
    // The registered object of type T; a missing one is an invariant failure (the process ends).
    template <class T>
    std::shared_ptr<T> state() {
        auto slot = get_state(std::type_index(typeid(T)));
        if (!slot) missing_state(typeid(T).name());
        return std::static_pointer_cast<T>(slot);
    }

    // The registered object of type T, or null when there is none.
    template <class T>
    std::shared_ptr<T> find_state() {
        return std::static_pointer_cast<T>(get_state(std::type_index(typeid(T))));
    }

  protected:
    virtual void put_state(std::type_index type, std::shared_ptr<void> value) = 0;
    virtual std::shared_ptr<void> get_state(std::type_index type) = 0;
    [[noreturn]] static void missing_state(const char* type_name) {
        std::fprintf(stderr, "managed state missing: %s\n", type_name);
        std::abort();
    }
};

}  // namespace shell
