/*
 * Answers registry reads for a fixed set of keys. Each open() builds a fresh MemoryRegistry from
 * os-release files, XDG desktop entries or Steam folders, then opens the requested path in it.
 * Paths are matched after lowering and dropping trailing backslashes. default_registry_sources
 * gathers the source locations from HOME, XDG_DATA_HOME, XDG_DATA_DIRS and PATH, with fallbacks,
 * and make_system_registry joins the two.
 */
#include "platform/linux/system_registry.h"

#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/memory_registry.h"
#include "support/text.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

// The constants are already lowered and have no trailing separator, because open() compares them
// with key_path's output.
constexpr std::string_view kVersionKey = "software\\microsoft\\windows nt\\currentversion";
constexpr std::string_view kUninstallKey =
    "software\\microsoft\\windows\\currentversion\\uninstall";
constexpr std::string_view kSteamKey = "software\\valve\\steam";

// Registry paths compare without case and without trailing separators.
std::string key_path(std::string_view text) {
    std::string out = support::ascii_lower(text);
    while (!out.empty() && out.back() == '\\') out.pop_back();
    return out;
}

std::string env_or(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    // An unset variable and an empty one both yield the fallback.
    return value && *value ? std::string(value) : fallback;
}

// os-release: KEY=VALUE lines, values optionally quoted with shell-style backslash escapes.
bool fill_os_release(const std::vector<fs::path>& files, MemoryRegistry::Node& key) {
    // Files are tried in order, and the first one that opens ends the search even if it holds none
    // of the three names. The result is false only when no file opens.
    for (auto& file : files) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            auto eq = line.find('=');
            // Comment lines and lines without '=' are skipped. The name is taken verbatim, so a
            // space before '=' keeps the line from matching.
            if (eq == std::string::npos || line.starts_with('#')) continue;
            auto name = line.substr(0, eq);
            std::string value;
            std::string_view raw = std::string_view(line).substr(eq + 1);
            // Example: NAME="A \"B\"" yields A "B". A single-quoted value ends at the next single
            // quote and has no escapes. An unquoted value runs to the end of the line with its
            // backslashes kept.
            char quote = (!raw.empty() && (raw[0] == '"' || raw[0] == '\'')) ? raw[0] : 0;
            if (quote) raw.remove_prefix(1);
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (quote && raw[i] == quote) break;
                // A backslash as the last character is kept literally, because nothing follows it
                // to escape.
                if (quote == '"' && raw[i] == '\\' && i + 1 < raw.size()) ++i;
                value += raw[i];
            }
            // Later lines overwrite earlier values of the same name. Every other name is ignored.
            if (name == "NAME") key.values["ProductName"] = reg_sz(value);
            if (name == "VERSION_ID") key.values["DisplayVersion"] = reg_sz(value);
            if (name == "BUILD_ID") key.values["CurrentBuildNumber"] = reg_sz(value);
        }
        return true;
    }
    return false;
}

// Finds the program an Exec line starts. GLib splits the line by shell rules, a leading env and
// its VAR=value or option words are skipped, and the first remaining word is resolved. Example:
// env FOO=1 -i app %U looks up app along search_path.
std::optional<std::string> resolve_program(const std::string& exec,
                                           const std::string& search_path) {
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(exec.c_str(), nullptr, &argv, nullptr)) return std::nullopt;
    std::string program;
    bool after_env = false;
    for (gchar** arg = argv; *arg; ++arg) {
        std::string word = *arg;
        if (!after_env && word == "env") {
            after_env = true;
            continue;
        }
        if (after_env && (word.find('=') != std::string::npos || word.starts_with('-'))) continue;
        program = word;
        break;
    }
    g_strfreev(argv);
    if (program.empty()) return std::nullopt;
    // A word containing a slash counts only as an absolute executable path. A relative one such as
    // bin/app yields nothing and is not searched.
    if (program.find('/') != std::string::npos) {
        if (program.front() == '/' && ::access(program.c_str(), X_OK) == 0) return program;
        return std::nullopt;
    }
    // Each non-empty PATH entry is tried in order, and the first executable regular file wins.
    // Empty entries do not stand for the current directory.
    for (auto& dir : split_nonempty(search_path, ':')) {
        auto candidate = fs::path(dir) / program;
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return std::nullopt;
}

// Adds one Uninstall sub-key, named by the desktop id, for an entry whose Type is Application. A
// file that fails to load, or has another type, adds nothing.
void add_desktop_entry(const fs::path& file, const std::string& id, const std::string& search_path,
                       MemoryRegistry::Node& uninstall) {
    GKeyFile* keys = g_key_file_new();
    constexpr const char* kGroup = G_KEY_FILE_DESKTOP_GROUP;
    if (!g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        g_key_file_free(keys);
        return;
    }
    gchar* type = g_key_file_get_string(keys, kGroup, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
    bool application = type && std::string_view(type) == "Application";
    g_free(type);
    if (application) {
        // The sub-key exists before any value is set, so an Application entry with no Name and no
        // resolvable Exec still appears, just without values.
        auto& entry = MemoryRegistry::child(uninstall, utf8_to_utf16(id));
        if (gchar* name = g_key_file_get_locale_string(keys, kGroup, "Name", nullptr, nullptr)) {
            entry.values["DisplayName"] = reg_sz(name);
            g_free(name);
        }
        if (gchar* exec = g_key_file_get_string(keys, kGroup, "Exec", nullptr)) {
            if (auto program = resolve_program(exec, search_path))
                entry.values["DisplayIcon"] = reg_sz(*program);
            g_free(exec);
        }
        // A missing key reads as false, so only an explicit true marks the entry as
        // SystemComponent.
        bool hidden = g_key_file_get_boolean(keys, kGroup, "NoDisplay", nullptr) ||
                      g_key_file_get_boolean(keys, kGroup, "Hidden", nullptr);
        if (hidden) entry.values["SystemComponent"] = reg_dword(1);
    }
    g_key_file_free(keys);
}

// Desktop file ids are the paths below applications/ with '/' turned into '-'; the first
// directory that holds an id wins, as XDG precedence has it.
void add_desktop_entries(const std::vector<fs::path>& data_dirs, const std::string& search_path,
                         MemoryRegistry::Node& uninstall) {
    // seen spans all data dirs. Example: applications/kde/foo.desktop in the first dir and
    // kde-foo.desktop in a later one share the id kde-foo.desktop, and only the first is added.
    std::set<std::string> seen;
    for (auto& dir : data_dirs) {
        auto apps = dir / "applications";
        std::error_code ec;
        fs::recursive_directory_iterator it(apps, fs::directory_options::skip_permission_denied,
                                            ec);
        // A missing or unreadable applications folder is skipped. An error during iteration stops
        // only that folder.
        if (ec) continue;
        for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (it->path().extension() != ".desktop") continue;
            // The id keeps its .desktop extension.
            auto id = fs::relative(it->path(), apps, ec).string();
            if (ec) continue;
            for (auto& c : id)
                if (c == '/') c = '-';
            if (!seen.insert(id).second) continue;
            add_desktop_entry(it->path(), id, search_path, uninstall);
        }
    }
}

class LinuxRegistry : public RegistryReader {
  public:
    explicit LinuxRegistry(LinuxRegistrySources sources) : sources_(std::move(sources)) {}

    std::unique_ptr<RegistryKey> open(Hive hive, std::string_view path) const override {
        // The comparison uses the lowered path, but the tree is filled and opened with the
        // caller's own path; MemoryRegistry matches names regardless of case.
        auto lowered = key_path(path);
        MemoryRegistry view;
        // The version key is served only for LocalMachine, Uninstall for both hives, and Steam
        // only for CurrentUser.
        if (hive == Hive::LocalMachine && lowered == kVersionKey) {
            // If no os-release file is readable, the key is missing rather than empty.
            if (!fill_os_release(sources_.os_release_files, view.key(hive, path))) return nullptr;
        } else if (lowered == kUninstallKey) {
            std::vector<fs::path> dirs = hive == Hive::CurrentUser
                                             ? std::vector<fs::path>{sources_.user_data_dir}
                                             : sources_.system_data_dirs;
            // Uninstall always opens, as an empty key when no desktop entry is found.
            add_desktop_entries(dirs, sources_.search_path, view.key(hive, path));
        } else if (hive == Hive::CurrentUser && lowered == kSteamKey) {
            // Only the first existing folder is reported. If none exists, the Steam key still
            // opens, without SteamPath.
            for (auto& folder : sources_.steam_folders) {
                std::error_code ec;
                if (fs::is_directory(folder, ec)) {
                    view.key(hive, path).values["SteamPath"] = reg_sz(folder.string());
                    break;
                }
            }
        } else {
            return nullptr;
        }
        // The returned key holds the tree's root, so the view outlives this call.
        return view.open(hive, path);
    }

  private:
    LinuxRegistrySources sources_;
};

}  // namespace

LinuxRegistrySources default_registry_sources() {
    LinuxRegistrySources sources;
    auto home = fs::path(env_or("HOME", "/"));
    sources.os_release_files = {"/etc/os-release", "/usr/lib/os-release"};
    // XDG_DATA_HOME replaces the whole default. With HOME unset the default becomes /.local/share.
    sources.user_data_dir = env_or("XDG_DATA_HOME", (home / ".local" / "share").string());
    for (auto& dir : split_nonempty(env_or("XDG_DATA_DIRS", "/usr/local/share/:/usr/share/"), ':'))
        sources.system_data_dirs.emplace_back(dir);
    sources.steam_folders = {
        home / ".steam" / "steam", home / ".local" / "share" / "Steam",
        home / ".var" / "app" / "com.valvesoftware.Steam" / ".local" / "share" / "Steam"};
    sources.search_path = env_or("PATH", "/usr/local/bin:/usr/bin:/bin");
    return sources;
}

std::unique_ptr<RegistryReader> make_linux_registry(LinuxRegistrySources sources) {
    return std::make_unique<LinuxRegistry>(std::move(sources));
}

std::unique_ptr<RegistryReader> make_system_registry() {
    return make_linux_registry(default_registry_sources());
}

}  // namespace platform
