#pragma once
// Where the core programs and their rule-set files are found, and how the engine writes its
// configuration files. The caller supplies the folders (from shell::AppHandle::folder): the
// resource folder for lookups and the local data folder for writing.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vpn {

inline constexpr std::string_view kSingBoxCore = "sing-box";
inline constexpr std::string_view kXrayCore = "xray";

// The file name of a core on Windows, where the cores ship as "<name>.exe".
std::string windows_executable_name(std::string_view core);

// The file name of a core on the platform this program was built for ("sing-box" here).
std::string core_executable_name(std::string_view core);

// The process name under which the Xray core runs (sing-box sends it around the tunnel).
std::string xray_process_name();

// The development fallback for binaries/: the binaries folder of the source tree this program
// was built from, as an absolute path, so it works whatever the working folder is.
std::filesystem::path development_binaries_folder();

// `<resource>/binaries/<file>` when the resource folder is known (non-empty) and has a
// binaries folder, whether or not the file is there; otherwise `<fallback>/<file>`. The file
// itself is not tested.
std::filesystem::path find_in_binaries(const std::filesystem::path& resource_folder,
                                       std::string_view file_name,
                                       const std::filesystem::path& fallback_binaries);

// The executable of a core ("sing-box" or "xray"). Never fails: the caller tests whether the
// path exists and reports a missing core itself.
std::filesystem::path find_sidecar(
    const std::filesystem::path& resource_folder, std::string_view name,
    const std::filesystem::path& fallback_binaries = development_binaries_folder());

// The text written to a configuration file: two-blank indentation, keys in ascending byte
// order (nlohmann::json keeps them so), non-ASCII characters as they are, no final line feed.
std::string config_file_text(const nlohmann::json& value);

// Writes `value` as `<folder>/<name>` and returns that path. The files hold server
// credentials: the folder is created (with missing parents) with mode 0700 and the file gets
// mode 0600; the text goes to a temporary file in the same folder that is then renamed over the
// target, so a crash leaves either the old file or the new one, never a half-written one.
// Fails with the file system's own message.
std::expected<std::filesystem::path, std::string> write_config_file(
    const std::filesystem::path& folder, std::string_view name, const nlohmann::json& value);

}  // namespace vpn
