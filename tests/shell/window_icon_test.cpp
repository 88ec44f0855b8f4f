// The icon linked into the executable for the window: every size a window's icon property
// takes (none larger, which the toolkit would only keep as an unseen X image), each a PNG of
// that size that decodes, with the tile's corners clear and its middle drawn.

#include "shell/window_icon.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(WindowIcon, EverySizeDecodesToThatSizeWithClearCornersAndADrawnMiddle) {
    std::vector<int> sizes;
    for (const auto& icon : shell::window_icon_pngs()) sizes.push_back(icon.size);
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128}));

    GList* pixbufs = shell::window_icon_pixbufs();
    ASSERT_EQ(g_list_length(pixbufs), sizes.size());
    std::size_t i = 0;
    for (GList* l = pixbufs; l; l = l->next, ++i) {
        auto* p = GDK_PIXBUF(l->data);
        const int n = sizes[i];
        SCOPED_TRACE(n);
        ASSERT_EQ(gdk_pixbuf_get_width(p), n);
        ASSERT_EQ(gdk_pixbuf_get_height(p), n);
        ASSERT_TRUE(gdk_pixbuf_get_has_alpha(p));
        const guchar* px = gdk_pixbuf_read_pixels(p);
        const int stride = gdk_pixbuf_get_rowstride(p);
        auto alpha = [&](int x, int y) { return px[y * stride + x * 4 + 3]; };
        EXPECT_EQ(alpha(0, 0), 0);  // rounded tile: the corners stay clear
        EXPECT_EQ(alpha(n - 1, n - 1), 0);
        EXPECT_EQ(alpha(n / 2, n / 2), 255);
        EXPECT_EQ(alpha(n / 2, n / 8), 255);  // the shield's top on the tile
    }
    g_list_free_full(pixbufs, g_object_unref);
}

}  // namespace
