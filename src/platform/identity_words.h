#pragma once
// How this build names its own platform to the service: the platform word of the device records
// and the prefix of the device's display name. One pair per platform.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

std::string_view platform_word();       // "linux" on this build
std::string_view device_name_prefix();  // "Linux " on this build

// The computer's own name as the system keeps it (desktop sessions seldom export it in the
// environment); nothing when the system has none or cannot tell.
std::optional<std::string> system_host_name();

}  // namespace platform

namespace platform {

// Whether this platform's program files are told by the ".exe" extension alone (Windows) or
// may carry no extension and are told by their execute permission (Linux).
bool program_files_need_exe_extension();

}  // namespace platform
