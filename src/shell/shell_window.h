#pragma once
// One window of the shell: a GtkWindow holding a WebKitWebView that shows the embedded front
// end with the bridge script installed. UI thread only.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "shell/application.h"

namespace shell {

class ShellApp;

// The URI scheme serving the embedded front end; pages live at kPageOrigin.
inline constexpr const char* kScheme = "velmorian";
inline constexpr std::string_view kPageOrigin = "velmorian://localhost";

class ShellWindow final : public Window {
  public:
    ShellWindow(ShellApp& app, const WindowConfig& config, bool controlled_by_automation);
    ~ShellWindow() override;

    void show() override;
    void hide() override;
    void unminimize() override;
    void set_focus() override;
    bool is_visible() const override;
    std::string label() const override { return config_.label; }
    void on_event(std::function<void(WindowEvent&)> handler) override;

    void minimize();
    void maximize();
    void unmaximize();
    bool is_maximized() const;
    bool is_minimized() const;
    bool is_focused() const;
    // Moves the window with the pointer, from the last primary-button press in the page.
    bool start_dragging();
    // Delivers `event` to the installed handlers; returns it for the close decision.
    WindowEvent fire(WindowEventKind kind);
    void evaluate(const std::string& script);
    // True when the page shown is the program's own (the bridge answers nothing else).
    bool shows_own_page() const;

    GtkWindow* gtk_window() const { return window_; }
    WebKitWebView* web_view() const { return view_; }
    const WindowConfig& config() const { return config_; }

  private:
    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
    static gboolean on_state(GtkWidget*, GdkEventWindowState*, gpointer self);
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer self);
    static gboolean on_press(GtkWidget*, GdkEventButton*, gpointer self);
    static gboolean on_message(WebKitUserContentManager*, JSCValue*, WebKitScriptMessageReply*,
                               gpointer self);
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*,
                                     WebKitPolicyDecisionType, gpointer self);
    void report_size();

    ShellApp& app_;
    WindowConfig config_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::vector<std::function<void(WindowEvent&)>> handlers_;
    GdkWindowState state_ = GdkWindowState(0);
    int last_width_ = -1, last_height_ = -1;
    bool last_maximized_ = false;
    // The last primary-button press in the page, for start_dragging.
    guint press_button_ = 0;
    gint press_x_ = 0, press_y_ = 0;
    guint32 press_time_ = 0;
    // An idle source pending while the window was mapped in the current turn of the loop.
    guint mapped_now_source_ = 0;
};

}  // namespace shell
