#pragma once
// The large icon the desktop shows for a file, as 32-bit pixels in blue-green-red-alpha order
// (the layout of a Windows icon bitmap). An image without an alpha channel comes with every
// alpha byte 0, as such bitmaps do.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct BgraImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4 bytes, top row first
};

// A source is used from one thread at a time (GTK objects are not thread-safe).
class FileIconSource {
  public:
    virtual ~FileIconSource() = default;
    // The icon for `path` exactly as given; nothing when the file is unknown or has none.
    virtual std::optional<BgraImage> large_icon(const std::string& path) = 0;
};

// Linux: the desktop entry's icon for a .desktop file or for a program that a desktop entry
// starts, else the icon of the file's content type, looked up in the icon theme at 32 pixels.
std::unique_ptr<FileIconSource> make_file_icon_source();

}  // namespace platform
