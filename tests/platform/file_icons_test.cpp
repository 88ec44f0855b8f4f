/*
 * Builds a desktop entry whose Icon key names a 32×32 PNG and checks that the file icon source
 * returns that PNG's pixels reordered from RGBA to BGRA with alpha untouched. Paths that name no
 * file give nothing, and an ordinary text file gets an icon 32 pixels wide.
 */
#include "platform/file_icons.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/png.h"

namespace {

namespace fs = std::filesystem;

TEST(FileIcons, DesktopEntryIconFileGivesItsPixelsAsBgra) {
    auto dir = fs::temp_directory_path() / ("icons-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<std::uint8_t> rgba(32 * 32 * 4);
    // Every pixel is R=0x30, G=0x20, B=0x10, and alpha alternates by pixel index i/4: even pixels
    // get 0xFF and odd ones 0x40. For example, byte 7 is pixel 1's alpha, which is 0x40.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 0x30, rgba[i + 1] = 0x20, rgba[i + 2] = 0x10;
        rgba[i + 3] = static_cast<std::uint8_t>(i / 4 % 2 ? 0x40 : 0xFF);
    }
    auto png = support::encode_png_rgba(32, 32, rgba);
    ASSERT_TRUE(png);
    std::ofstream(dir / "icon.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
    std::ofstream(dir / "app.desktop") << "[Desktop Entry]\nType=Application\nName=App\nExec=true\n"
                                       << "Icon=" << (dir / "icon.png").string() << "\n";

    auto source = platform::make_file_icon_source();
    auto image = source->large_icon((dir / "app.desktop").string());
    ASSERT_TRUE(image);
    ASSERT_EQ(image->width, 32);
    ASSERT_EQ(image->height, 32);
    ASSERT_EQ(image->pixels.size(), rgba.size());
    // In BGRA, bytes 0 and 2 swap, so blue 0x10 comes first and red 0x30 third. Colours must stay
    // unchanged even where alpha is 0x40, so the pixels are not premultiplied.
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        ASSERT_EQ(image->pixels[i], 0x10) << i;
        ASSERT_EQ(image->pixels[i + 1], 0x20) << i;
        ASSERT_EQ(image->pixels[i + 2], 0x30) << i;
        ASSERT_EQ(image->pixels[i + 3], rgba[i + 3]) << i;
    }
    EXPECT_EQ(source->large_icon((dir / "missing.desktop").string()), std::nullopt);
    // With a blank in front the name is another file, which does not exist.
    EXPECT_EQ(source->large_icon(" " + (dir / "app.desktop").string()), std::nullopt);
    // An ordinary file gets its content type's icon from the theme.
    auto text = source->large_icon((dir / "app.desktop").string() + "x");
    EXPECT_EQ(text, std::nullopt);
    std::ofstream(dir / "notes.txt") << "hello\n";
    auto notes = source->large_icon((dir / "notes.txt").string());
    ASSERT_TRUE(notes);
    EXPECT_EQ(notes->width, 32);
    // Only reached when no ASSERT above failed.
    fs::remove_all(dir);
}

}  // namespace
