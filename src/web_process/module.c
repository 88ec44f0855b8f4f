// Loaded by the engine into the web process that shows the page (from the folder the program
// names at start). The page's process frees much of what it allocates while a screen is built
// (parsed style sheets, the script's source, the painter's buffers, the screen it left), and
// those pages sit in the middle of its heap, where free() hands nothing back; only code in that
// process can give them back. It does so when the program asks, once the first screen has
// settled, and a few seconds after each move to another screen and after the window went to the
// tray.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include "web_process/messages.h"

// How long after a move to another screen (or to the tray) the page is taken to have settled.
#define SETTLE_SECONDS 5

static guint settle_timer;

static void give_back_memory(void) { malloc_trim(0); }

static gboolean give_back(gpointer data) {
    (void)data;
    settle_timer = 0;
    give_back_memory();
    return G_SOURCE_REMOVE;
}

static void settle_again(void) {
    if (settle_timer) g_source_remove(settle_timer);
    settle_timer = g_timeout_add_seconds(SETTLE_SECONDS, give_back, NULL);
}

// The page's address changes with every screen it shows; the last change starts the wait.
static void on_screen_change(WebKitWebPage* page, GParamSpec* spec, gpointer data) {
    (void)page;
    (void)spec;
    (void)data;
    settle_again();
}

// Going to the tray, the engine stops painting the page and runs its own clean-up.
static gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer data) {
    (void)page;
    (void)data;
    if (g_strcmp0(webkit_user_message_get_name(message), VELMORIAN_WINDOW_HIDDEN) != 0)
        return FALSE;
    settle_again();
    return TRUE;
}

static void on_page(WebKitWebExtension* extension, WebKitWebPage* page, gpointer data) {
    (void)extension;
    (void)data;
    g_signal_connect(page, "notify::uri", G_CALLBACK(on_screen_change), NULL);
    g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), NULL);
}

static gboolean on_message(WebKitWebExtension* extension, WebKitUserMessage* message,
                           gpointer data) {
    (void)extension;
    (void)data;
    if (g_strcmp0(webkit_user_message_get_name(message), VELMORIAN_GIVE_BACK_FREE_MEMORY) != 0)
        return FALSE;
    give_back_memory();
    return TRUE;
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "page-created", G_CALLBACK(on_page), NULL);
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), NULL);
}
