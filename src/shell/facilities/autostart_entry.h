#pragma once
// The XDG autostart entry that starts the program at logon: "<config>/autostart/<id>.desktop",
// where <config> is $XDG_CONFIG_HOME when it is an absolute path, else ~/.config. Pure text and
// path logic; the facility (autostart.cpp) writes and removes the file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace shell {

// The entry's text: the program `exe` with `args`, quoted by the desktop-entry rules, and the
// icon the installed desktop entry names (the application identifier).
std::string autostart_entry(const std::string& name, const std::string& exe,
                            const std::vector<std::string>& args, const std::string& icon);

// One Exec argument, quoted when it needs to be, with '%' doubled and the string-value escapes
// of the desktop-entry format applied.
std::string desktop_exec_argument(const std::string& arg);

std::optional<std::filesystem::path> autostart_file(const std::string& app_id);

// Whether an entry's text starts the program: present, not Hidden, not disabled for GNOME.
bool autostart_entry_enabled(const std::string& text);

}  // namespace shell
