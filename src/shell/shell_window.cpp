#include "shell/shell_window.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "shell/bridge.h"
#include "shell/engine_environment.h"
#include "shell/shell_app.h"
#include "shell/window_icon.h"
#include "web_process/messages.h"

namespace shell {
namespace {

// Leading slashes are stripped so the join never doubles them: page "//index.html" yields
// kPageOrigin + "/index.html", and an empty page yields kPageOrigin + "/".
std::string page_uri(const WindowConfig& config) {
    std::string page = config.page;
    while (!page.empty() && page.front() == '/') page.erase(0, 1);
    return std::string(kPageOrigin) + "/" + page;
}

void apply_background(GtkWidget* widget, Rgba c) {
    // The window's own background shows until the web view has painted its first frame.
    auto* provider = gtk_css_provider_new();
    // Colour channels stay as 0–255 integers, while alpha becomes a fraction: a = 128 gives
    // 0.501961 through std::to_string.
    const std::string css =
        "window.velmorian-window, window.velmorian-window decoration { "
        "background-color: rgba(" +
        std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
        std::to_string(c.a / 255.0) + "); }";
    gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr);
    auto* style = gtk_widget_get_style_context(widget);
    gtk_style_context_add_class(style, "velmorian-window");
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so ours is dropped here.
    g_object_unref(provider);
}

bool on_wayland(GdkDisplay* display) { return GDK_IS_WAYLAND_DISPLAY(display); }

// Whether the compositor offers xdg-activation, the one way a Wayland client may bring its
// window forward (GTK asks for it when it presents a window). Its globals are read once, on a
// queue of our own so that GTK's events stay where they are.
bool compositor_offers_activation(GdkDisplay* display) {
    // The static is computed once, from the first display passed; later calls return that answer
    // whatever display they pass.
    static const bool offered = [display] {
        wl_display* wl = gdk_wayland_display_get_wl_display(display);
        wl_event_queue* queue = wl_display_create_queue(wl);
        auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(wl));
        wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
        wl_registry* registry = wl_display_get_registry(wrapper);
        bool found = false;
        static const wl_registry_listener listener = {
            [](void* data, wl_registry*, uint32_t, const char* interface, uint32_t) {
                if (std::strcmp(interface, "xdg_activation_v1") == 0)
                    *static_cast<bool*>(data) = true;
            },
            [](void*, wl_registry*, uint32_t) {}};
        wl_registry_add_listener(registry, &listener, &found);
        // The roundtrip on the private queue dispatches only the registry's events, so found is
        // final afterwards; the registry, wrapper and queue are then torn down.
        wl_display_roundtrip_queue(wl, queue);
        wl_registry_destroy(registry);
        wl_proxy_wrapper_destroy(wrapper);
        wl_event_queue_destroy(queue);
        return found;
    }();
    return offered;
}

}  // namespace

ShellWindow::ShellWindow(ShellApp& app, const WindowConfig& config, bool controlled_by_automation)
    : app_(app), config_(config) {
    // Made first because both user scripts and the message handler are attached to it, and the
    // view receives it at construction.
    content_ = webkit_user_content_manager_new();
    const std::string script(bridge_script());
    const std::string allowed = std::string(kPageOrigin) + "/*";
    const char* allow_list[] = {allowed.c_str(), nullptr};
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    const std::string marker =
        compositing_script(app.acceleration() == WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    user_script =
        webkit_user_script_new(marker.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content_, user_script);
    webkit_user_script_unref(user_script);
    const std::string handler(kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content_, handler.c_str(), nullptr);
    // The signal is detailed with the handler name, so only messages sent to kMessageHandler reach
    // on_message.
    const std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(content_, signal.c_str(), G_CALLBACK(on_message), this);

    view_ = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app.web_context(), "user-content-manager", content_,
        "is-controlled-by-automation", controlled_by_automation ? TRUE : FALSE, nullptr));
    // Scaled from 0–255 to the 0–1 range GDK takes; the view paints this colour until the page
    // draws.
    const GdkRGBA background{config.background.r / 255.0, config.background.g / 255.0,
                             config.background.b / 255.0, config.background.a / 255.0};
    webkit_web_view_set_background_color(view_, &background);
    configure_view(webkit_web_view_get_settings(view_), app.acceleration());
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(on_press), this);
    // A size request is set only when at least one configured minimum is positive.
    if (config.min_width > 0 || config.min_height > 0)
        gtk_widget_set_size_request(GTK_WIDGET(view_), config.min_width, config.min_height);

    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // ref_sink takes the floating toplevel reference as our own, which the destructor's
    // g_object_unref after gtk_widget_destroy balances.
    g_object_ref_sink(window_);
    if (GList* icons = window_icon_pixbufs()) {
        gtk_window_set_icon_list(window_, icons);
        // gtk_window_set_icon_list takes its own references, so the list and our pixbuf references
        // are freed here.
        g_list_free_full(icons, g_object_unref);
    }
    gtk_window_set_title(window_, config.title.c_str());
    gtk_window_set_default_size(window_, config.width, config.height);
    gtk_window_set_resizable(window_, config.resizable);
    if (config.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (!config.decorations) {
        if (config.shadow) {
            // Client-side decoration with a title bar that is never shown: no system frame, but
            // GTK keeps the shadow (where a compositor draws it) and the resize edges.
            GtkWidget* no_title_bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            gtk_window_set_titlebar(window_, no_title_bar);
            gtk_widget_hide(no_title_bar);
        } else {
            gtk_window_set_decorated(window_, FALSE);
        }
    }
    apply_background(GTK_WIDGET(window_), config.background);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);

    // The page starts loading before the window is shown; a window configured invisible stays
    // hidden until show() is called.
    webkit_web_view_load_uri(view_, page_uri(config).c_str());
    gtk_widget_show(GTK_WIDGET(view_));
    if (config.visible) {
        gtk_widget_show(GTK_WIDGET(window_));
        if (config.focused) gtk_window_present(window_);
    }
}

ShellWindow::~ShellWindow() {
    // The pending idle source holds this and would otherwise run after the window is gone.
    // Handlers are disconnected for the same reason, before the widgets are destroyed.
    if (mapped_now_source_) g_source_remove(mapped_now_source_);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
    g_object_unref(content_);
}

void ShellWindow::show() {
    // The idle source marks the window as mapped in the current loop turn; unminimize checks the
    // mark to skip its remap, and the source clears it when the loop next goes idle.
    if (!gtk_widget_get_visible(GTK_WIDGET(window_)) && !mapped_now_source_) {
        // Mapped in this turn of the loop: nothing can have minimised it yet.
        mapped_now_source_ = g_idle_add(
            [](gpointer self) {
                static_cast<ShellWindow*>(self)->mapped_now_source_ = 0;
                return G_SOURCE_REMOVE;
            },
            this);
    }
    gtk_widget_show(GTK_WIDGET(window_));
}
void ShellWindow::hide() {
    gtk_widget_hide(GTK_WIDGET(window_));
    // Tells the web process the window was hidden; the message has no parameters and no reply is
    // awaited.
    webkit_web_view_send_message_to_page(view_,
                                         webkit_user_message_new(VELMORIAN_WINDOW_HIDDEN, nullptr),
                                         nullptr, nullptr, nullptr);
}
void ShellWindow::unminimize() {
    gtk_window_deiconify(window_);
    // A Wayland compositor tells the program nothing of a minimised state, and brings a window
    // back only through activation. Where it offers none, it shows a window mapped afresh:
    // unmap and map it again.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    // Hides and shows the window so the compositor presents it afresh, but only when it is
    // visible, was not just mapped in this turn, is on Wayland and has no xdg-activation.
    if (gtk_widget_get_visible(GTK_WIDGET(window_)) && !mapped_now_source_ && on_wayland(display) &&
        !compositor_offers_activation(display)) {
        gtk_widget_hide(GTK_WIDGET(window_));
        gtk_widget_show(GTK_WIDGET(window_));
    }
}

void ShellWindow::set_focus() {
    // During a second launch's hand-over, the token its launcher gave it lets the window come
    // forward where the desktop prevents focus stealing.
    const LaunchActivation& launch = app_.launch_activation();
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    if (on_wayland(display)) {
        // The xdg-activation token is preferred and the startup id is the fallback; with both
        // empty, present runs without a token.
        const std::string& token =
            launch.wayland_token.empty() ? launch.startup_id : launch.wayland_token;
        // The next focus request (the one present makes) activates with it.
        if (!token.empty()) gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    } else if (!launch.startup_id.empty()) {
        // Marks the window with the launch's id, takes the launch's user time and ends the
        // launcher's startup notification.
        gtk_window_set_startup_id(window_, launch.startup_id.c_str());
    }
    gtk_window_present(window_);
}
bool ShellWindow::is_visible() const { return gtk_widget_get_visible(GTK_WIDGET(window_)); }
void ShellWindow::on_event(std::function<void(WindowEvent&)> handler) {
    handlers_.push_back(std::move(handler));
}
void ShellWindow::minimize() { gtk_window_iconify(window_); }
void ShellWindow::maximize() { gtk_window_maximize(window_); }
void ShellWindow::unmaximize() { gtk_window_unmaximize(window_); }
bool ShellWindow::is_maximized() const { return gtk_window_is_maximized(window_); }
// Read from the last window-state event, so it is false until one arrives.
bool ShellWindow::is_minimized() const { return state_ & GDK_WINDOW_STATE_ICONIFIED; }
bool ShellWindow::is_focused() const { return gtk_window_is_active(window_); }

bool ShellWindow::start_dragging() {
    // Only a primary-button press recorded by on_press starts a drag, and only once: the reset
    // below makes a second call without a new press return false.
    if (press_button_ != 1) return false;
    gtk_window_begin_move_drag(window_, press_button_, press_x_, press_y_, press_time_);
    press_button_ = 0;
    return true;
}

WindowEvent ShellWindow::fire(WindowEventKind kind) {
    WindowEvent event{kind};
    // A handler may install another handler; iterate over a snapshot.
    auto handlers = handlers_;
    for (auto& h : handlers) h(event);
    return event;
}

void ShellWindow::evaluate(const std::string& script) {
    // The script's result and errors are not collected.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

bool ShellWindow::shows_own_page() const {
    // The URI is null before anything loads, which counts as not showing the program's page.
    const char* uri = webkit_web_view_get_uri(view_);
    return uri && std::string_view(uri).starts_with(std::string(kPageOrigin) + "/");
}

void ShellWindow::report_size() {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    const bool maximized = is_maximized();
    // Repeated configure and state events with unchanged width, height and maximized state send
    // nothing.
    if (width == last_width_ && height == last_height_ && maximized == last_maximized_) return;
    last_width_ = width, last_height_ = height, last_maximized_ = maximized;
    Payload payload;
    payload["width"] = width;
    payload["height"] = height;
    payload["maximized"] = maximized;
    // Sent only to this window's label, after any batch still waiting.
    app_.emit_to(config_.label, "window://resized", payload);
}

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    w->app_.request_close(*w);
    return TRUE;  // the shell decides whether the window goes
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    const int before_w = w->last_width_, before_h = w->last_height_;
    w->report_size();
    if (before_w != w->last_width_ || before_h != w->last_height_)
        w->fire(WindowEventKind::Resized);
    return FALSE;
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Stored for is_minimized.
    w->state_ = event->new_window_state;
    w->report_size();
    return FALSE;
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<ShellWindow*>(self)->fire(WindowEventKind::Focused);
    return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    static_cast<ShellWindow*>(self)->fire(WindowEventKind::Blurred);
    return FALSE;
}

gboolean ShellWindow::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Only single presses are recorded; GDK's double- and triple-press events leave the last
    // recorded press in place.
    if (event->type == GDK_BUTTON_PRESS) {
        w->press_button_ = event->button;
        w->press_x_ = static_cast<gint>(event->x_root);
        w->press_y_ = static_cast<gint>(event->y_root);
        w->press_time_ = event->time;
    }
    return FALSE;  // the page still gets the press
}

gboolean ShellWindow::on_message(WebKitUserContentManager*, JSCValue* message,
                                 WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    w->app_.handle_message(*w, message, reply);
    // TRUE tells WebKit the reply is being handled; the ReplySlot made in handle_message answers
    // it later on the UI thread.
    return TRUE;
}

gboolean ShellWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                       WebKitPolicyDecisionType type, gpointer) {
    // The bridge belongs to the program's own page: the window never navigates away from it,
    // and the page opens no windows of its own (links go out through the opener).
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        auto* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        // A navigation without a URI, or outside kPageOrigin/, is ignored. Every other decision,
        // responses included, is left to WebKit's default by returning FALSE.
        if (!uri || !std::string_view(uri).starts_with(std::string(kPageOrigin) + "/")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

}  // namespace shell
