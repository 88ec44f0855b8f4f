#pragma once
// Folders and files that only this user may read: the program's data, configuration and log
// hold the device id, the cached subscription with its token and the servers' credentials.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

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

// A new folder inside `parent` that only this user may enter (0700), named `prefix` followed by
// six random characters; the system's text when it cannot be made.
std::expected<std::filesystem::path, std::string> make_private_temp_folder(
    const std::filesystem::path& parent, std::string_view prefix);

// Creates `file` for reading and writing, close-on-exec and executable by this user only
// (0700). Fails when anything is there already, a symbolic link included, so nothing can have
// been planted in its place.
std::expected<UniqueFd, std::string> create_private_executable(const std::filesystem::path& file);

// From now on every file and folder this process and its children create is this user's alone
// (umask 077): the web engine's storage and caches, the graphics driver's shader cache and the
// cores' files are made by libraries that leave their modes to the umask.
void keep_new_files_private();

// Writes all of `bytes`, going on after interrupted writes.
std::expected<void, std::string> write_all(const UniqueFd& file, std::string_view bytes);
// Waits until what was written to `file` is on the disk.
std::expected<void, std::string> sync_to_disk(const UniqueFd& file);

}  // namespace platform
