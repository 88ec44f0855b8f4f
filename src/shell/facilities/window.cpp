// The shell's own facilities: window operations for the page's title bar, application facts
// and page-initiated events. All run on the UI thread.

#include <fmt/format.h>

#include "shell/facilities/facilities.h"
#include "shell/shell_app.h"
#include "shell/shell_window.h"

#ifndef VELMORIAN_SHELL_VERSION
// Fallback when the build does not define the shell version; it is the value app|shell_version
// replies with.
#define VELMORIAN_SHELL_VERSION "0"
#endif

namespace shell {
namespace {

// The {width, height} object that inner_size and outer_size reply with.
Payload size_record(int width, int height) {
    Payload p;
    p["width"] = width;
    p["height"] = height;
    return p;
}

class WindowFacility final : public Facility {
  public:
    std::string_view name() const override { return "window"; }

    // A string "label" argument targets that window; otherwise the calling window is used. An
    // unknown label gets an error before any operation runs. Action operations fall through to the
    // null reply at the end, queries reply and return, and an unknown operation gets the
    // unsupported-operation error.
    void call(AppHandle& app, FacilityCall&& call) override {
        auto& shell = ShellApp::from(app);
        std::string label = call.window_label;
        if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
            label = call.args["label"].get<std::string>();
        auto* window = static_cast<ShellWindow*>(shell.window(label));
        if (!window) return call.reply(std::unexpected(fmt::format("window not found: {}", label)));
        const auto& op = call.operation;
        auto* gtk = window->gtk_window();
        if (op == "minimize")
            window->minimize();
        else if (op == "maximize")
            window->maximize();
        else if (op == "unmaximize")
            window->unmaximize();
        else if (op == "toggle_maximize" || op == "internal_toggle_maximize")
            window->is_maximized() ? window->unmaximize() : window->maximize();
        else if (op == "unminimize")
            window->unminimize();
        else if (op == "show")
            window->show();
        else if (op == "hide")
            window->hide();
        else if (op == "set_focus")
            window->set_focus();
        else if (op == "close") {
            // Answer first: a window that goes away takes its page with it.
            call.reply(nullptr);
            shell.request_close(*window);
            return;
        } else if (op == "start_dragging") {
            // start_dragging returning false is turned into an error reply.
            if (!window->start_dragging())
                return call.reply(std::unexpected(
                    "plugin:window|start_dragging: no primary button is held on the page"));
        } else if (op == "is_maximized")
            return call.reply(window->is_maximized());
        else if (op == "is_minimized")
            return call.reply(window->is_minimized());
        else if (op == "is_visible")
            return call.reply(window->is_visible());
        else if (op == "is_focused")
            return call.reply(window->is_focused());
        else if (op == "is_decorated")
            return call.reply(window->config().decorations);
        else if (op == "is_resizable")
            return call.reply(static_cast<bool>(gtk_window_get_resizable(gtk)));
        else if (op == "is_fullscreen")
            return call.reply(false);
        else if (op == "title")
            return call.reply(
                std::string(gtk_window_get_title(gtk) ? gtk_window_get_title(gtk) : ""));
        else if (op == "scale_factor")
            return call.reply(gtk_widget_get_scale_factor(GTK_WIDGET(gtk)));
        else if (op == "inner_size" || op == "outer_size") {
            // Physical pixels, like the page's devicePixelRatio-scaled sizes.
            const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(gtk));
            // Multiplies GTK's logical sizes by the scale factor. For example, an 800 by 600
            // allocation at scale 2 replies 1600 by 1200.
            int width = 0, height = 0;
            if (op == "inner_size") {
                GtkAllocation a{};
                // inner_size measures the web view's allocation, the area the page draws in.
                // outer_size takes the window's size as gtk_window_get_size reports it.
                gtk_widget_get_allocation(GTK_WIDGET(window->web_view()), &a);
                width = a.width, height = a.height;
            } else {
                gtk_window_get_size(gtk, &width, &height);
            }
            return call.reply(size_record(width * scale, height * scale));
        } else
            return call.reply(std::unexpected(unsupported_operation(name(), op)));
        // Reached only by the action operations, each of which answers null once it has run.
        call.reply(nullptr);
    }
};

class AppFacility final : public Facility {
  public:
    std::string_view name() const override { return "app"; }
    void call(AppHandle& app, FacilityCall&& call) override {
        // Answers from the application's config, or with the compiled-in shell version. Any other
        // operation gets the unsupported-operation error.
        const auto& config = ShellApp::from(app).context().config;
        if (call.operation == "version") return call.reply(config.version);
        if (call.operation == "identifier") return call.reply(config.identifier);
        if (call.operation == "shell_version") return call.reply(VELMORIAN_SHELL_VERSION);
        call.reply(std::unexpected(unsupported_operation(name(), call.operation)));
    }
};

// Events the page sends: to every page ("emit") or to the pages of one window ("emit_to").
// Listening needs no call: listen() of window.__VELMORIAN__ keeps its handlers in the page.
class EventFacility final : public Facility {
  public:
    std::string_view name() const override { return "event"; }
    // Checks happen in order: the operation, then a string event name, then, for emit_to only, a
    // string target. A missing payload is sent as a default Payload.
    void call(AppHandle& app, FacilityCall&& call) override {
        const auto& args = call.args;
        if (call.operation != "emit" && call.operation != "emit_to")
            return call.reply(std::unexpected(unsupported_operation(name(), call.operation)));
        if (!args.is_object() || !args.contains("event") || !args["event"].is_string())
            return call.reply(std::unexpected(
                fmt::format("plugin:event|{} needs an event name", call.operation)));
        const auto event = args["event"].get<std::string>();
        const Payload payload = args.contains("payload") ? Payload(args["payload"]) : Payload();
        if (call.operation == "emit") {
            // Sent to every page; emit_to below reaches only the pages of the window with the
            // target label.
            app.emit(event, payload);
        } else {
            if (!args.contains("target") || !args["target"].is_string())
                return call.reply(std::unexpected("plugin:event|emit_to needs a target label"));
            app.emit_to(args["target"].get<std::string>(), event, payload);
        }
        call.reply(nullptr);
    }
};

}  // namespace

// Each factory returns a fresh instance, while the facility classes themselves stay in the
// anonymous namespace.
std::unique_ptr<Facility> make_window_facility() { return std::make_unique<WindowFacility>(); }
std::unique_ptr<Facility> make_app_facility() { return std::make_unique<AppFacility>(); }
std::unique_ptr<Facility> make_event_facility() { return std::make_unique<EventFacility>(); }

}  // namespace shell
