/*
 * Looks for a DRM render node this user can open for reading and writing whose driver is not on
 * the non-drawing list. The answer becomes the web engine's compositing policy.
 */
#include "shell/acceleration.h"

#include <unistd.h>

#include <array>
#include <string>
#include <string_view>

namespace shell {
namespace {

// Kernel drivers that expose a render node without drawing anything themselves.
constexpr std::array<std::string_view, 1> kNonDrawingDrivers{"vgem"};

}  // namespace

bool gpu_offered(const std::filesystem::path& dri, const std::filesystem::path& drm_class) {
    std::error_code ec;
    // A missing or unreadable folder sets ec and ends the loop at once, so the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator(dri, ec)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("renderD")) continue;
        if (::access(entry.path().c_str(), R_OK | W_OK) != 0) continue;
        std::error_code link_ec;
        // When the driver link cannot be read the name is empty, which matches no listed driver,
        // so the node counts as drawing.
        const auto driver =
            std::filesystem::read_symlink(drm_class / name / "device" / "driver", link_ec)
                .filename()
                .string();
        bool draws = true;
        for (auto stand_in : kNonDrawingDrivers) draws &= driver != stand_in;
        if (draws) return true;
    }
    return false;
}

WebKitHardwareAccelerationPolicy acceleration_policy() {
    return gpu_offered() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER;
}

}  // namespace shell
