#include "platform/identity_words.h"

namespace platform {

std::string_view platform_word() { return "linux"; }
std::string_view device_name_prefix() { return "Linux "; }

}  // namespace platform

namespace platform {

bool program_files_need_exe_extension() { return false; }

}  // namespace platform
