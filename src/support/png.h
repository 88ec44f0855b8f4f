#pragma once
// PNG encoding of 8-bit RGBA pixels. The file holds only IHDR, IDAT and IEND: no gamma, colour
// profile, time or text chunks, so equal pixels always give equal bytes.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace support {

// `rgba` holds `height` rows of `width` pixels, 4 bytes each (red, green, blue, alpha), top row
// first, no padding. Both sizes must be at least 1.
std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba);

}  // namespace support
