/*
 * Checks that rgba_to_argb32_network moves each pixel's alpha byte to the front: RGBA 1, 2, 3, 4
 * becomes 4, 1, 2, 3.
 */
#include "shell/tray_sni.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

TEST(TraySni, PixmapIsArgbInNetworkOrder) {
    const std::vector<std::uint8_t> rgba = {1, 2, 3, 4, 52, 211, 130, 255};
    EXPECT_EQ(shell::rgba_to_argb32_network(rgba),
              (std::vector<std::uint8_t>{4, 1, 2, 3, 255, 52, 211, 130}));
}

}  // namespace
