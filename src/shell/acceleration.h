#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

namespace shell {

// Whether this machine offers the web engine a GPU to composite with: a DRM render node this
// user may open whose driver draws (a memory-only stand-in such as vgem does not). Without one
// the engine's GL is a software rasteriser, and accelerated compositing then costs a core's
// share of CPU on every frame and tens of megabytes for its buffers.
bool gpu_offered(const std::filesystem::path& dri = "/dev/dri",
                 const std::filesystem::path& drm_class = "/sys/class/drm");

// Chosen once, before the first web view exists: the engine's accelerated compositing where a
// GPU is offered, the plain painter where it is not.
WebKitHardwareAccelerationPolicy acceleration_policy();

}  // namespace shell
