#pragma once
// The synthesised registry of this build: the keys the device services read, filled from the
// Linux facilities that hold the same facts.
//   HKLM SOFTWARE\Microsoft\Windows NT\CurrentVersion   os-release: ProductName = NAME,
//                                                         DisplayVersion = VERSION_ID,
//                                                         CurrentBuildNumber = BUILD_ID
//   HKLM ...\CurrentVersion\Uninstall                    desktop entries of the system data dirs
//   HKCU ...\CurrentVersion\Uninstall                    desktop entries of the user data dir
//                                                         (DisplayName = Name, DisplayIcon = the
//                                                         resolved Exec program, SystemComponent
//                                                         = 1 for NoDisplay or Hidden entries)
//   HKCU Software\Valve\Steam  SteamPath                 the first Steam folder found in its
//                                                         Linux locations
// Every other key is missing. Each open() reads the sources again.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/registry_reader.h"

namespace platform {

struct LinuxRegistrySources {
    std::vector<std::filesystem::path> os_release_files;  // the first readable one counts
    std::filesystem::path user_data_dir;                  // XDG_DATA_HOME
    std::vector<std::filesystem::path> system_data_dirs;  // XDG_DATA_DIRS, in precedence order
    std::vector<std::filesystem::path> steam_folders;     // candidates, in order
    std::string search_path;                              // PATH, for Exec programs
};

// The sources named by this process's environment (XDG variables, HOME, PATH).
LinuxRegistrySources default_registry_sources();
std::unique_ptr<RegistryReader> make_linux_registry(LinuxRegistrySources sources);

}  // namespace platform
