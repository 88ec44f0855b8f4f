#pragma once
// A recording AppHandle for tests: events, tray calls and window calls are kept in order;
// "the UI thread" is a mutex, so run_on_ui from several workers is serialised as in the shell.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace fakes {

struct RecordedEvent {
    std::string target;  // "*" for every window, else the label
    std::string event;
    shell::Payload payload;
};

class RecordingTray : public shell::TrayIcon {
  public:
    void set_image(const shell::TrayImage& image) override { images.push_back(image); }
    void set_tooltip(const std::string& text) override { tooltips.push_back(text); }
    void set_menu(const std::vector<shell::TrayMenuItem>& items) override {
        menus.push_back(items);
    }
    void set_menu_on_left_click(bool enabled) override { menu_on_left_click = enabled; }

    std::vector<shell::TrayImage> images;
    std::vector<std::string> tooltips;
    std::vector<std::vector<shell::TrayMenuItem>> menus;
    std::optional<bool> menu_on_left_click;
};

class RecordingWindow : public shell::Window {
  public:
    void show() override { calls.push_back("show"), visible = true; }
    void hide() override { calls.push_back("hide"), visible = false; }
    void unminimize() override { calls.push_back("unminimize"); }
    void set_focus() override { calls.push_back("set_focus"); }
    bool is_visible() const override { return visible; }
    std::string label() const override { return "main"; }
    void on_event(std::function<void(shell::WindowEvent&)> handler) override {
        handlers.push_back(std::move(handler));
    }

    // Delivers an event as the shell would; for a close request nobody prevents, the window
    // closes (recorded as "close").
    shell::WindowEvent fire(shell::WindowEventKind kind) {
        shell::WindowEvent event{kind};
        for (auto& h : handlers) h(event);
        if (kind == shell::WindowEventKind::CloseRequested && !event.close_prevented)
            calls.push_back("close"), visible = false;
        return event;
    }

    std::vector<std::string> calls;
    bool visible = true;
    std::vector<std::function<void(shell::WindowEvent&)>> handlers;
};

class RecordingAppHandle : public shell::AppHandle {
  public:
    explicit RecordingAppHandle(std::filesystem::path root = std::filesystem::temp_directory_path())
        : root_(std::move(root)) {}
    ~RecordingAppHandle() override {
        runtime_.join();
        blocking_.join();
        // Managed state may hold objects bound to the pools' executors (a connect's canceller),
        // so it goes before the pools do.
        states_.clear();
    }

    void emit(std::string_view event, const shell::Payload& payload) override {
        record("*", event, payload);
    }
    void emit_to(std::string_view label, std::string_view event,
                 const shell::Payload& payload) override {
        record(std::string(label), event, payload);
    }
    // Recorded at once: the order of events is what the shell keeps, batches or not.
    void emit_batched(std::string_view event, const shell::Payload& payload) override {
        record("*", event, payload);
    }
    shell::TrayIcon* tray_by_id(std::string_view id) override {
        return (with_tray && id == "main") ? &tray : nullptr;
    }
    shell::Window* window(std::string_view label) override {
        return label == "main" ? &main_window : nullptr;
    }
    std::expected<shell::TrayIcon*, std::string> create_tray(shell::TrayConfig config) override {
        if (!create_tray_error.empty()) return std::unexpected(create_tray_error);
        tray.images.push_back(config.image);
        tray.tooltips.push_back(config.tooltip);
        tray.menus.push_back(config.menu);
        tray.menu_on_left_click = config.menu_on_left_click;
        tray_config = std::move(config);
        with_tray = true;
        return &tray;
    }
    bool run_on_ui(std::function<void()> fn, std::chrono::milliseconds) override {
        std::lock_guard ui(ui_thread_);
        fn();
        return true;
    }
    std::expected<void, std::string> open_url(const std::string& url) override {
        std::lock_guard lock(mutex_);
        opened_urls.push_back(url);
        if (!open_url_error.empty()) return std::unexpected(open_url_error);
        return {};
    }
    void exit(int code) override {
        std::lock_guard lock(mutex_);
        exit_codes.push_back(code);
        changed_.notify_all();
    }
    std::filesystem::path folder(shell::Folder which) const override {
        switch (which) {
            case shell::Folder::LocalData:
                return root_ / "local" / app_identifier();
            case shell::Folder::RoamingData:
                return root_ / "roaming" / app_identifier();
            case shell::Folder::Temp:
                return root_ / "tmp";
            case shell::Folder::Resource:
                return root_ / "resources";
        }
        return root_;
    }
    std::string app_identifier() const override { return "io.velmorian.test"; }
    asio::thread_pool& runtime() override { return runtime_; }
    asio::thread_pool& blocking() override { return blocking_; }

    // Copies of what was recorded so far (safe while workers still emit).
    std::vector<RecordedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<RecordedEvent> events_named(std::string_view name) const {
        std::vector<RecordedEvent> out;
        for (auto& e : events())
            if (e.event == name) out.push_back(e);
        return out;
    }
    // Forgets what was recorded so far (long runs that only count what is still held).
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
        events_.shrink_to_fit();
    }
    // Waits until `count` events named `name` were recorded, at most `timeout`.
    bool wait_for_events(std::string_view name, std::size_t count,
                         std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] {
            std::size_t n = 0;
            for (auto& e : events_) n += e.event == name;
            return n >= count;
        });
    }

    // Waits until exit was requested at least once, at most `timeout`.
    bool wait_for_exit(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [&] { return !exit_codes.empty(); });
    }

    RecordingTray tray;
    RecordingWindow main_window;
    bool with_tray = true;
    // What create_tray was given (callbacks included), and an error it should answer instead.
    std::optional<shell::TrayConfig> tray_config;
    std::string create_tray_error;
    std::vector<int> exit_codes;
    std::vector<std::string> opened_urls;
    std::string open_url_error;  // answered by open_url when not empty

  protected:
    void put_state(std::type_index type, std::shared_ptr<void> value) override {
        std::lock_guard lock(mutex_);
        states_[type] = std::move(value);
    }
    std::shared_ptr<void> get_state(std::type_index type) override {
        std::lock_guard lock(mutex_);
        auto it = states_.find(type);
        return it == states_.end() ? nullptr : it->second;
    }

  private:
    void record(std::string target, std::string_view event, const shell::Payload& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back({std::move(target), std::string(event), payload});
        changed_.notify_all();
    }

    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::recursive_mutex ui_thread_;
    std::vector<RecordedEvent> events_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    asio::thread_pool runtime_{4};
    asio::thread_pool blocking_{4};
};

}  // namespace fakes
