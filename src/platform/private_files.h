#pragma once
// Folders and files that only this user may read: the program's data, configuration and log
// hold the device id, the cached subscription with its token and the servers' credentials.

#include <expected>
#include <filesystem>
#include <string>

#include "platform/unique_fd.h"

namespace platform {

// Creates the folder and its missing parents, each with mode 0700. An existing folder of this
// user that others may enter (left by an earlier version) is narrowed to 0700; existing parents
// and another user's folder are left as they are. Something that is not a folder fails with the
// system's text.
std::expected<void, std::string> make_private_folder(const std::filesystem::path& folder);

// Opens the file for appending, creating it with mode 0600, close-on-exec and never through a
// symbolic link; an existing file that others may read is narrowed to 0600.
std::expected<UniqueFd, std::string> open_private_log(const std::filesystem::path& file);

}  // namespace platform
