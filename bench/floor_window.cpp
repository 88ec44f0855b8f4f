// The floor the program's start-up, idle CPU and memory are measured against: one GTK window with
// one web view showing a one-line page, nothing else. It takes the window size, background
// colour, compositing choice and every setting the program gives the engine (its environment,
// the web context's and the view's settings: shell/engine_environment.h), and the same WebDriver
// launch path (`--automation`), and it serves its page from a URI scheme of its own as the program
// does (a page from a URI brings the engine's network process; an inline string would not), so the
// difference the benchmark prints is the program's own. SIGUSR1 hides the window, as the program's
// goes to the tray, for the floor of the hidden figures.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>
#include <string_view>

#include "shell/acceleration.h"
#include "shell/engine_environment.h"

namespace {

constexpr const char* kPage =
    "<!doctype html><html><body style=\"background:#050505;color:#fff\">Velmorian</body></html>";

WebKitWebView* the_view = nullptr;

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, std::strlen(kPage), nullptr);
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                     "text/html");
    g_object_unref(stream);
}

gboolean hide_window(gpointer window) {
    gtk_widget_hide(GTK_WIDGET(window));
    return G_SOURCE_CONTINUE;
}

WebKitWebView* automation_view(WebKitAutomationSession*, gpointer) { return the_view; }

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "floor");
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(automation_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    bool automation = false;
    for (int i = 1; i < argc; ++i) automation |= std::string_view(argv[i]) == "--automation";
    const WebKitHardwareAccelerationPolicy policy = shell::acceleration_policy();
    shell::prepare_engine_environment(policy);
    if (!gtk_init_check(nullptr, nullptr)) return 1;

    WebKitWebContext* context = webkit_web_context_new();
    shell::configure_web_context(context);
    webkit_web_context_register_uri_scheme(context, "floor", serve_page, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(
        webkit_web_context_get_security_manager(context), "floor");
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(automation_started), nullptr);
    }
    WebKitSettings* settings = webkit_settings_new();
    shell::configure_view(settings, policy);
    the_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "settings", settings, "is-controlled-by-automation",
                                            automation ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    const GdkRGBA background{5 / 255.0, 5 / 255.0, 5 / 255.0, 1.0};
    webkit_web_view_set_background_color(the_view, &background);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1120, 720);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(the_view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGUSR1, hide_window, window);
    webkit_web_view_load_uri(the_view, "floor://page/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
