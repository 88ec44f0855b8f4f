#pragma once
// The product's icon as the window shows it: the PNG sizes the build rendered from
// icons/velmorian.svg up to the largest a window's icon property takes here (128 px), linked
// into the executable so the icon is there installed or not.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <span>
#include <vector>

namespace shell {

struct IconPng {
    int size;  // width and height in pixels
    std::span<const std::uint8_t> png;
};

// Every embedded size, smallest first (defined in the build's generated window_icon_data.cpp).
const std::vector<IconPng>& window_icon_pngs();

// The sizes decoded for gtk_window_set_icon_list: a list of GdkPixbuf*, smallest first, that the
// caller frees with g_list_free_full(list, g_object_unref); a PNG that does not decode is left
// out.
GList* window_icon_pixbufs();

}  // namespace shell
