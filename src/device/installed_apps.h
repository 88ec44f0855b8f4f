#pragma once
// The installed programs for the split-tunnelling picker: the uninstall lists of the registry,
// then the Steam games found through Steam's own library files. Pure over a RegistryReader and
// the file system; nothing is cached between calls.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry_reader.h"
#include "shell/app_handle.h"

namespace device {

struct InstalledApp {
    std::string name;
    std::string exe;
    std::string path;
    bool operator==(const InstalledApp&) const = default;
};

// What counts as a program file. Windows: the "exe" extension, judged on the name alone (and
// '\' and '/' both separate path components). This build also accepts a regular file with an
// execute bit, since Linux programs carry no extension.
enum class ProgramRule { WindowsExe, ExeOrExecutable };

struct ExeCandidate {
    std::string file_name;
    std::filesystem::path path;
    std::uintmax_t size = 0;
};

bool is_helper_exe(std::string_view file_name);
std::optional<std::pair<std::string, std::string>> parse_vdf_line(std::string_view line);

// The library folders a libraryfolders.vdf text names, in file order, each doubled backslash
// made single; whether they exist is the caller's question.
std::vector<std::string> vdf_library_paths(std::string_view text);

// What a game's app manifest (.acf) gives: its first non-empty `installdir` and `name`.
struct AppManifest {
    std::optional<std::string> installdir;
    std::optional<std::string> name;
    bool operator==(const AppManifest&) const = default;
};
AppManifest read_app_manifest(std::string_view text);
void find_main_exe(const std::filesystem::path& folder, int depth,
                   std::vector<ExeCandidate>& candidates, ProgramRule rule);

std::vector<InstalledApp> list_installed_apps(const platform::RegistryReader& registry,
                                              ProgramRule rule);
shell::Payload to_json(const std::vector<InstalledApp>& apps);

}  // namespace device
