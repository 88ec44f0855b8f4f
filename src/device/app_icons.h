#pragma once
// Application icons for the split-tunnelling picker: the desktop's icon of a file as a PNG
// data URL. Anything that goes wrong answers null, never an error.

#include <optional>
#include <string>

#include "platform/file_icons.h"

namespace device {

// The pixel pipeline: all-zero alpha becomes opaque, BGRA becomes RGBA, the PNG holds only its
// critical chunks, and the result is "data:image/png;base64,<Base64>". Nothing for an empty or
// inconsistent image, or when encoding fails.
std::optional<std::string> icon_data_url(platform::BgraImage image);

// Blank (after trimming) → nothing, without asking the source; else the path goes to the
// source unchanged.
std::optional<std::string> get_app_icon(const std::string& path, platform::FileIconSource& source);

}  // namespace device
