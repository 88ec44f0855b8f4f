/*
 * Checks support::encode_png_rgba against the PNG format from outside. A hand-written chunk walker
 * verifies the signature, chunk framing, CRCs, header fields and chunk order. libpng's simplified
 * reader decodes the output back to pixels, and further cases cover byte-for-byte determinism and
 * refused sizes.
 */
#include "support/png.h"

#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>

namespace {

// Reads a big-endian 32-bit value, the byte order PNG uses for chunk lengths, CRCs and header
// integers.
std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           p[3];
}

// Builds width*height*4 RGBA bytes, row by row, with channels that vary with x and y so a row or
// column mix-up changes the bytes; values wrap modulo 256, e.g. x = 40 gives red 280 & 255 = 24.
std::vector<std::uint8_t> gradient(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            rgba.insert(rgba.end(),
                        {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 13),
                         static_cast<std::uint8_t>(x ^ y), static_cast<std::uint8_t>(255 - x)});
        }
    }
    return rgba;
}

TEST(EncodePng, OnlyCriticalChunksWithValidCrcs) {
    const auto png = support::encode_png_rgba(17, 5, gradient(17, 5));
    ASSERT_TRUE(png.has_value()) << png.error();
    const std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(png->size(), 8u);
    ASSERT_EQ(std::memcmp(png->data(), signature, 8), 0);

    std::vector<std::string> chunks;
    std::size_t pos = 8;
    // Each chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence the 12 bytes
    // of framing; the CRC covers the type and data but not the length.
    while (pos + 12 <= png->size()) {
        const std::uint32_t length = be32(png->data() + pos);
        ASSERT_LE(pos + 12 + length, png->size());
        const std::string type(reinterpret_cast<const char*>(png->data() + pos + 4), 4);
        const std::uint32_t crc = be32(png->data() + pos + 8 + length);
        EXPECT_EQ(crc, crc32(0, png->data() + pos + 4, 4 + length)) << type;
        if (type == "IHDR") {
            ASSERT_EQ(length, 13u);
            const std::uint8_t* h = png->data() + pos + 8;
            EXPECT_EQ(be32(h), 17u);
            EXPECT_EQ(be32(h + 4), 5u);
            EXPECT_EQ(h[8], 8);   // bit depth
            EXPECT_EQ(h[9], 6);   // colour type RGBA
            EXPECT_EQ(h[12], 0);  // not interlaced
        }
        // Runs of one type collapse, so any number of IDAT chunks count once and the list records
        // only the order; the expected list also proves no ancillary chunk is written.
        if (chunks.empty() || chunks.back() != type) chunks.push_back(type);
        pos += 12 + length;
    }
    // Landing exactly on the end proves there are no stray bytes after IEND.
    EXPECT_EQ(pos, png->size());
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(EncodePng, DecodesToTheSamePixels) {
    const auto pixels = gradient(64, 33);
    const auto png = support::encode_png_rgba(64, 33, pixels);
    ASSERT_TRUE(png.has_value()) << png.error();

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png->data(), png->size()));
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE uses the format set just above, so 64*33 pixels need 64*33*4 = 8448 bytes;
    // the row stride of 0 on the next line asks for the packed stride.
    std::vector<std::uint8_t> decoded(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, decoded.data(), 0, nullptr));
    EXPECT_EQ(image.width, 64u);
    EXPECT_EQ(image.height, 33u);
    EXPECT_EQ(decoded, pixels);
}

TEST(EncodePng, SameInputSameBytes) {
    const auto pixels = gradient(9, 9);
    EXPECT_EQ(support::encode_png_rgba(9, 9, pixels), support::encode_png_rgba(9, 9, pixels));
}

TEST(EncodePng, RejectsBadSizes) {
    EXPECT_FALSE(support::encode_png_rgba(0, 1, {}).has_value());
    EXPECT_FALSE(support::encode_png_rgba(1, 0, {}).has_value());
    // A 2x2 image needs exactly 16 bytes, so one byte short and one byte extra are both refused.
    EXPECT_FALSE(support::encode_png_rgba(2, 2, std::vector<std::uint8_t>(15)).has_value());
    EXPECT_FALSE(support::encode_png_rgba(2, 2, std::vector<std::uint8_t>(17)).has_value());
    // The buffer matches width*4 exactly, yet the call must still fail, so encode_png_rgba also
    // bounds the width itself.
    EXPECT_FALSE(
        support::encode_png_rgba(2000000, 1, std::vector<std::uint8_t>(8000000)).has_value());
}

}  // namespace
