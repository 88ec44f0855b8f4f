#include "shell/window_icon.h"

namespace shell {
namespace {

// Decoded as PNG by name: a loader left to guess the format from the bytes asks GIO's content
// types, which reads the whole MIME database into our process for these few icons.
GdkPixbuf* decode_png(std::span<const std::uint8_t> png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        if (GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader))
            pixbuf = GDK_PIXBUF(g_object_ref(decoded));
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

}  // namespace

GList* window_icon_pixbufs() {
    GList* list = nullptr;
    for (const auto& icon : window_icon_pngs())
        if (GdkPixbuf* pixbuf = decode_png(icon.png)) list = g_list_append(list, pixbuf);
    return list;
}

}  // namespace shell
