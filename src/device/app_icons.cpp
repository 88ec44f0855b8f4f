/*
 * Turns a platform BGRA icon into a PNG data URL. get_app_icon rejects blank paths, asks the
 * source for the large icon and passes it to icon_data_url, which checks the size, makes all-zero
 * alpha opaque, swaps channels in place and encodes.
 */
#include "device/app_icons.h"

#include <algorithm>
#include <utility>

#include "support/base64.h"
#include "support/png.h"
#include "support/text.h"

namespace device {

std::optional<std::string> icon_data_url(platform::BgraImage image) {
    if (image.width <= 0 || image.height <= 0 ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4)
        return std::nullopt;
    auto& px = image.pixels;
    bool any_alpha = false;
    // An icon whose alpha is zero everywhere is treated as having no alpha channel; the scan stops
    // at the first nonzero alpha byte.
    for (std::size_t i = 3; i < px.size() && !any_alpha; i += 4) any_alpha = px[i] != 0;
    for (std::size_t i = 0; i < px.size(); i += 4) {
        if (!any_alpha) px[i + 3] = 255;
        std::swap(px[i], px[i + 2]);
    }
    auto png = support::encode_png_rgba(static_cast<std::uint32_t>(image.width),
                                        static_cast<std::uint32_t>(image.height), px);
    if (!png) return std::nullopt;
    return "data:image/png;base64," + support::base64_encode(*png);
}

std::optional<std::string> get_app_icon(const std::string& path, platform::FileIconSource& source) {
    if (support::trim_unicode_whitespace(path).empty()) return std::nullopt;
    auto image = source.large_icon(path);
    if (!image) return std::nullopt;
    return icon_data_url(std::move(*image));
}

}  // namespace device
