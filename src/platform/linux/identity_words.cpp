#include "platform/identity_words.h"

#include <limits.h>
#include <unistd.h>

namespace platform {

std::string_view platform_word() { return "linux"; }
std::string_view device_name_prefix() { return "Linux "; }

std::optional<std::string> system_host_name() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return std::nullopt;
    const std::string text = name;
    // "(none)" is the kernel's name for a host that was never given one.
    if (text.empty() || text == "(none)") return std::nullopt;
    return text;
}

}  // namespace platform

namespace platform {

bool program_files_need_exe_extension() { return false; }

}  // namespace platform
