/*
 * Finds a file's icon through GIO, renders it at 32 pixels through a GTK icon theme and returns
 * the pixels reordered to BGRA. icon_for picks the icon: a .desktop file's own entry first, then,
 * for an executable regular file, the first installed entry whose program resolves to the same
 * file, else the content-type icon GIO reports. ThemeIconSource looks that icon up in its single
 * theme object and converts the loaded pixbuf with to_bgra, while GObjectPtr drops each reference
 * at scope end.
 */
#include "platform/file_icons.h"

#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include <cstring>
#include <filesystem>

namespace platform {
namespace {

// The size of a Windows "large" shell icon.
constexpr int kIconPixels = 32;

// Owns one GObject reference: it unrefs on destruction and cannot be copied, so every pointer
// stored in it must already be a reference of its own.
template <class T>
struct GObjectPtr {
    T* p = nullptr;
    explicit GObjectPtr(T* value = nullptr) : p(value) {}
    ~GObjectPtr() {
        if (p) g_object_unref(p);
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Resolves links and relative parts so that two spellings of one file compare equal. When
// resolution fails, the path as given is compared instead.
std::string canonical(const std::string& path) {
    std::error_code ec;
    auto resolved = std::filesystem::canonical(path, ec);
    return ec ? path : resolved.string();
}

// The icon of the first desktop entry whose Exec program is this file.
GIcon* icon_of_program(const std::string& path) {
    auto wanted = canonical(path);
    GIcon* found = nullptr;
    GList* all = g_app_info_get_all();
    for (GList* item = all; item && !found; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        const char* exe = g_app_info_get_executable(info);
        GIcon* icon = g_app_info_get_icon(info);
        if (!exe || !icon) continue;
        // An entry's executable may be a bare name such as "foo". Looking it up in PATH gives the
        // file actually started, and that file is what gets compared.
        gchar* program = g_find_program_in_path(exe);
        // The found icon takes its own reference, because the list and every app info in it are
        // released below.
        if (program && canonical(program) == wanted) found = G_ICON(g_object_ref(icon));
        g_free(program);
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

GIcon* icon_for(const std::string& path) {
    GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(),
                                                 G_FILE_ATTRIBUTE_STANDARD_ICON
                                                 "," G_FILE_ATTRIBUTE_ACCESS_CAN_EXECUTE
                                                 "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    // A file GIO cannot query gets no icon at all, even a .desktop file.
    if (!info) return nullptr;
    if (path.ends_with(".desktop")) {
        GObjectPtr<GDesktopAppInfo> entry(g_desktop_app_info_new_from_filename(path.c_str()));
        if (entry) {
            if (GIcon* icon = g_app_info_get_icon(G_APP_INFO(entry.get())))
                return G_ICON(g_object_ref(icon));
        }
    }
    if (g_file_info_get_file_type(info.get()) == G_FILE_TYPE_REGULAR &&
        g_file_info_get_attribute_boolean(info.get(), G_FILE_ATTRIBUTE_ACCESS_CAN_EXECUTE)) {
        if (GIcon* icon = icon_of_program(path)) return icon;
    }
    GIcon* icon = g_file_info_get_icon(info.get());
    return icon ? G_ICON(g_object_ref(icon)) : nullptr;
}

BgraImage to_bgra(GdkPixbuf* pixbuf) {
    BgraImage image;
    image.width = gdk_pixbuf_get_width(pixbuf);
    image.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* data = gdk_pixbuf_read_pixels(pixbuf);
    image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            // Each input row starts stride bytes after the previous one, which may be more than
            // width * channels. Output rows are packed at width * 4.
            const guchar* in = data + y * stride + x * channels;
            std::uint8_t* out = &image.pixels[(static_cast<std::size_t>(y) * image.width + x) * 4];
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            // For three-channel data, in[3] would be the next pixel's first byte, so it is read
            // only when the pixbuf has alpha.
            out[3] = alpha ? in[3] : 0;
        }
    }
    return image;
}

class ThemeIconSource : public FileIconSource {
  public:
    std::optional<BgraImage> large_icon(const std::string& path) override {
        GObjectPtr<GIcon> icon(icon_for(path));
        if (!icon) return std::nullopt;
        GObjectPtr<GtkIconInfo> info(gtk_icon_theme_lookup_by_gicon(
            theme_.get(), icon.get(), kIconPixels, GTK_ICON_LOOKUP_FORCE_SIZE));
        if (!info) return std::nullopt;
        GObjectPtr<GdkPixbuf> pixbuf(gtk_icon_info_load_icon(info.get(), nullptr));
        // to_bgra reads one byte per sample in RGB order, so a pixbuf of any other depth or colour
        // space is refused.
        if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
            gdk_pixbuf_get_colorspace(pixbuf.get()) != GDK_COLORSPACE_RGB)
            return std::nullopt;
        return to_bgra(pixbuf.get());
    }

  private:
    // Loading a theme's index costs tens of milliseconds; one theme object serves every call
    // of this source (it notices changed theme folders by itself).
    GObjectPtr<GtkIconTheme> theme_{gtk_icon_theme_new()};
};

}  // namespace

std::unique_ptr<FileIconSource> make_file_icon_source() {
    return std::make_unique<ThemeIconSource>();
}

}  // namespace platform
