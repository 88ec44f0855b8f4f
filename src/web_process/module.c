// Loaded by the engine into the web process that shows the page (from the folder the program
// names at start). The page's process frees much of what it allocates while the first screen is
// built (parsed style sheets, the script's source, the painter's buffers), and those pages sit in
// the middle of its heap, where free() hands nothing back; only code in that process can give
// them back. It does so when the program asks, once the first screen has settled.
#include <malloc.h>
#include <webkit2/webkit-web-extension.h>

#include "web_process/messages.h"

static gboolean on_message(WebKitWebExtension* extension, WebKitUserMessage* message,
                           gpointer data) {
    (void)extension;
    (void)data;
    if (g_strcmp0(webkit_user_message_get_name(message), VELMORIAN_GIVE_BACK_FREE_MEMORY) != 0)
        return FALSE;
    malloc_trim(0);
    return TRUE;
}

G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
    g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), NULL);
}
