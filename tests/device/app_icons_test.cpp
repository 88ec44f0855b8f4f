/*
 * Checks how an app icon becomes a PNG data URL. Blank paths are rejected before the icon source
 * is asked. BGRA pixels are swapped to RGBA, and every alpha becomes opaque when all of them are
 * zero. The written PNG holds only critical chunks. RecordingIcons stands in for the desktop icon
 * source, and decode() reads each URL back twice: once by walking the raw chunks and once through
 * libpng's simplified reader.
 */
#include "device/app_icons.h"

#include <gtest/gtest.h>
#include <png.h>

#include "device/commands.h"
#include "fakes/recording_app_handle.h"
#include "support/base64.h"

namespace {

using platform::BgraImage;

// Returns the same preset image for every path and records each path it was asked for, so a test
// can prove a lookup never happened.
class RecordingIcons : public platform::FileIconSource {
  public:
    std::optional<BgraImage> large_icon(const std::string& path) override {
        asked.push_back(path);
        return image;
    }
    std::vector<std::string> asked;
    std::optional<BgraImage> image;
};

struct Decoded {
    std::uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    std::vector<std::string> chunks;
    std::vector<std::uint8_t> rgba;
};

// Strips the data-URL prefix and base64-decodes the rest, then walks the chunks from byte 8, just
// past the 8-byte PNG signature.
Decoded decode(const std::string& url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_TRUE(url.starts_with(prefix));
    auto bytes = support::base64_decode(url.substr(prefix.size()));
    EXPECT_TRUE(bytes);
    Decoded out;
    auto& b = *bytes;
    // IHDR fields and the chunk list straight from the file.
    for (std::size_t pos = 8; pos + 8 <= b.size();) {
        // Big-endian 4-byte data length; the 4-byte chunk type follows it.
        std::uint32_t len = b[pos] << 24 | b[pos + 1] << 16 | b[pos + 2] << 8 | b[pos + 3];
        out.chunks.emplace_back(reinterpret_cast<const char*>(&b[pos + 4]), 4);
        if (out.chunks.back() == "IHDR") {
            // IHDR data holds width and height as 4-byte big-endian numbers, then bit depth,
            // colour type, compression and filter bytes, and interlace at offset 12.
            auto* d = &b[pos + 8];
            out.width = d[0] << 24 | d[1] << 16 | d[2] << 8 | d[3];
            out.height = d[4] << 24 | d[5] << 16 | d[6] << 8 | d[7];
            out.bit_depth = d[8];
            out.color_type = d[9];
            out.interlace = d[12];
        }
        // Skips length, type, data and the 4-byte CRC: a 13-byte IHDR advances pos by 25.
        pos += 12 + len;
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, b.data(), b.size()));
    // Asks libpng for 8-bit RGBA output so the pixels compare directly against the expected RGBA
    // bytes.
    image.format = PNG_FORMAT_RGBA;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
    return out;
}

BgraImage image_of(int w, int h, std::vector<std::uint8_t> bgra) { return {w, h, std::move(bgra)}; }

TEST(AppIcons, BlankPathsAnswerNullWithoutAskingTheDesktop) {
    RecordingIcons icons;
    icons.image = image_of(1, 1, {1, 2, 3, 4});
    // Whitespace-only paths count as blank too.
    for (auto path : {"", "   ", "\t\n"})
        EXPECT_EQ(device::get_app_icon(path, icons), std::nullopt);
    EXPECT_TRUE(icons.asked.empty());
    // A path with blanks around it is passed on exactly as received.
    EXPECT_TRUE(device::get_app_icon("  /usr/bin/x ", icons));
    EXPECT_EQ(icons.asked, std::vector<std::string>{"  /usr/bin/x "});
    // With no image, a real path is asked about and answers null.
    icons.image.reset();
    EXPECT_EQ(device::get_app_icon("/missing", icons), std::nullopt);
}

TEST(AppIcons, PixelPipeline) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> bgra;
        std::vector<std::uint8_t> rgba;
    } cases[] = {
        {"channel swap keeps alpha", {0x10, 0x20, 0x30, 0x40}, {0x30, 0x20, 0x10, 0x40}},
        {"all-zero alpha becomes opaque",
         {0x10, 0x20, 0x30, 0, 1, 2, 3, 0},
         {0x30, 0x20, 0x10, 255, 3, 2, 1, 255}},
        {"one non-zero alpha keeps the transparent pixels",
         {0x10, 0x20, 0x30, 0, 1, 2, 3, 7},
         {0x30, 0x20, 0x10, 0, 3, 2, 1, 7}},
    };
    for (auto& c : cases) {
        // One row with one pixel per 4 bytes: for example, 8 bytes give a 2x1 image.
        auto url = device::icon_data_url(image_of(static_cast<int>(c.bgra.size() / 4), 1, c.bgra));
        ASSERT_TRUE(url) << c.what;
        auto png = decode(*url);
        EXPECT_EQ(png.rgba, c.rgba) << c.what;
    }
}

TEST(AppIcons, PngHeaderAndOnlyCriticalChunks) {
    std::vector<std::uint8_t> pixels(32 * 16 * 4);
    // Multiplying by 7 makes neighbouring bytes differ, so a swapped or shifted channel shows up.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    auto url = device::icon_data_url(image_of(32, 16, pixels));
    ASSERT_TRUE(url);
    auto png = decode(*url);
    EXPECT_EQ(png.width, 32u);
    EXPECT_EQ(png.height, 16u);
    EXPECT_EQ(png.bit_depth, 8);
    EXPECT_EQ(png.color_type, 6);  // RGBA
    EXPECT_EQ(png.interlace, 0);
    for (auto& chunk : png.chunks)
        EXPECT_TRUE(chunk == "IHDR" || chunk == "IDAT" || chunk == "IEND") << chunk;
    EXPECT_EQ(png.chunks.front(), "IHDR");
    EXPECT_EQ(png.chunks.back(), "IEND");
    // Rows run top to bottom: the first pixel of the second row is where it was.
    std::size_t second_row = 32 * 4;
    // The output's red byte is input byte 2 of that pixel, and its blue byte is input byte 0.
    EXPECT_EQ(png.rgba[second_row], pixels[second_row + 2]);
    EXPECT_EQ(png.rgba[second_row + 2], pixels[second_row]);
}

TEST(AppIcons, InconsistentImagesAnswerNull) {
    // Zero width, too few bytes for 2x2 (16 needed, 4 given) and a negative height all answer
    // null.
    EXPECT_EQ(device::icon_data_url(image_of(0, 1, {})), std::nullopt);
    EXPECT_EQ(device::icon_data_url(image_of(2, 2, {1, 2, 3, 4})), std::nullopt);
    EXPECT_EQ(device::icon_data_url(image_of(1, -1, {1, 2, 3, 4})), std::nullopt);
}

TEST(AppIcons, CommandReadsPathAndAnswersNullForUnknownFiles) {
    fakes::RecordingAppHandle app;
    shell::Invocation invocation;
    invocation.command = "get_app_icon";
    invocation.args = {{"path", "/no/such/file/anywhere"}};
    auto reply = device::get_app_icon_command(app, invocation);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->is_null());
    // A non-string path is an argument error, not a null reply.
    invocation.args = {{"path", 5}};
    reply = device::get_app_icon_command(app, invocation);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "invalid args `path` for command `get_app_icon`: invalid type: integer `5`, expected "
              "a string");
    // Depends on this machine's icon theme giving /bin/sh a 32-pixel-wide icon.
    invocation.args = {{"path", "/bin/sh"}};
    reply = device::get_app_icon_command(app, invocation);
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->is_string()) << "no icon theme icon for /bin/sh";
    EXPECT_EQ(decode(reply->get<std::string>()).width, 32u);
}

}  // namespace
