#include "shell/window_icon.h"

namespace shell {

GList* window_icon_pixbufs() {
    GList* list = nullptr;
    for (const auto& icon : window_icon_pngs()) {
        GInputStream* in = g_memory_input_stream_new_from_data(
            icon.png.data(), static_cast<gssize>(icon.png.size()), nullptr);
        GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
        g_object_unref(in);
        if (pixbuf) list = g_list_append(list, pixbuf);
    }
    return list;
}

}  // namespace shell
