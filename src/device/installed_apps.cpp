/*
 * Collects the installed programs in two passes over one map keyed by the lower-cased executable
 * file name. The first pass reads the uninstall entries of three registry keys; the second reads
 * the games listed in the app manifests of each Steam library folder. An uninstall entry yields a
 * program from its DisplayIcon path, or else from a program file directly inside its
 * InstallLocation. A game yields the file under its install folder whose name matches the title,
 * or else the largest such file. Insertion keeps the first entry per key, so registry entries win
 * over games and earlier keys win over later ones.
 */
#include "device/installed_apps.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "device/text_rules.h"
#include "platform/identity_words.h"
#include "support/text.h"

namespace device {
namespace fs = std::filesystem;
namespace {

using platform::Hive;

// Searched in this order; the order decides which entry keeps an executable name that several
// entries share.
constexpr std::array<std::pair<Hive, std::string_view>, 3> kUninstallKeys{{
    {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
    {Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
}};

struct SteamValue {
    Hive hive;
    std::string_view key;
    std::string_view value;
};
// Tried in order; the first value that names an existing folder is taken as the Steam folder.
constexpr std::array<SteamValue, 3> kSteamValues{{
    {Hive::CurrentUser, "Software\\Valve\\Steam", "SteamPath"},
    {Hive::LocalMachine, "SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
    {Hive::LocalMachine, "SOFTWARE\\Valve\\Steam", "InstallPath"},
}};

// Sub-key names longer than this do not fit the enumeration's name buffer (2,048 units with
// the terminating NUL) and are skipped like any other enumeration error.
constexpr std::size_t kNameBufferUnits = 2048;
// find_main_exe scans depths 0 to 2: the game folder and two levels of sub-folders below it.
constexpr int kExeSearchDepth = 3;

using AppMap = std::map<std::string, InstalledApp>;

// Removes every quote at either end, not just a matching pair, and leaves inner quotes alone.
std::string strip_quotes(std::string_view text) {
    while (!text.empty() && text.front() == '"') text.remove_prefix(1);
    while (!text.empty() && text.back() == '"') text.remove_suffix(1);
    return std::string(text);
}

// The text after the last dot of a file name; none when the only dot starts the name.
std::optional<std::string_view> extension_of(std::string_view file_name) {
    // "a.tar.gz" gives "gz", ".profile" gives none, and "name." gives an empty extension rather
    // than none.
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

// Mirrors extension_of: "game.exe" gives "game", and a name with no dot, or with only a leading
// dot, is returned whole.
std::string_view stem_of(std::string_view file_name) {
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return file_name;
    return file_name.substr(0, dot);
}

bool has_extension(std::string_view file_name, std::string_view wanted) {
    auto ext = extension_of(file_name);
    return ext && support::equals_ascii_case_insensitive(*ext, wanted);
}

// fs::status follows links. Any error, or a target that is not a regular file, counts as not
// executable.
bool is_executable_file(const fs::path& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    constexpr auto kAnyExec =
        fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return !error && fs::is_regular_file(status) &&
           (status.permissions() & kAnyExec) != fs::perms::none;
}

bool is_program(std::string_view file_name, const fs::path& path, ProgramRule rule) {
    if (has_extension(file_name, "exe")) return true;
    return rule == ProgramRule::ExeOrExecutable && is_executable_file(path);
}

// The final path component of a registry path text, as the path rules of the rule's platform
// see it; none for a text ending in a separator-only, "." or ".." component.
std::optional<std::string> final_component(std::string_view text, ProgramRule rule) {
    // Under the Windows rule a leading drive such as "C:" is dropped, so "C:" alone yields none
    // and C:\Apps\tool.exe yields "tool.exe". Trailing separators are removed next, so "/opt/app/"
    // yields "app".
    if (rule == ProgramRule::WindowsExe && text.size() >= 2 && text[1] == ':' &&
        std::isalpha(static_cast<unsigned char>(text[0])))
        text.remove_prefix(2);
    auto is_sep = [rule](char c) {
        return c == '/' || (rule == ProgramRule::WindowsExe && c == '\\');
    };
    while (!text.empty() && is_sep(text.back())) text.remove_suffix(1);
    std::size_t start = text.size();
    while (start > 0 && !is_sep(text[start - 1])) --start;
    auto name = text.substr(start);
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    return std::string(name);
}

bool names_folder(const std::string& text) {
    std::error_code ec;
    return !text.empty() && fs::is_directory(fs::path(text), ec);
}

std::optional<std::string> read_utf8_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    // Only a read failure, not the end-of-file state, rejects the file. Text that is not valid
    // UTF-8 is rejected too.
    if (in.bad()) return std::nullopt;
    auto text = std::move(buffer).str();
    if (!support::is_valid_utf8(text)) return std::nullopt;
    return text;
}

template <class Fn>
void for_each_line(std::string_view text, Fn&& fn) {
    std::size_t pos = 0;
    // The `<=` test lets an empty text, or a text that ends in a newline, still pass one final
    // empty line. A trailing carriage return is cut from each line.
    while (pos <= text.size()) {
        auto end = text.find('\n', pos);
        auto line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        fn(line);
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
}

bool is_system_component(const std::optional<platform::RegValue>& value) {
    // Only four-byte data of a DWORD type counts. Bytes 01 00 00 00 read as little-endian give 1
    // and hide the entry; the same bytes read as big-endian give 0x01000000 and keep it.
    if (!value || value->data.size() != 4) return false;
    const auto& d = value->data;
    std::uint32_t number = 0;
    if (value->type == platform::RegType::Dword) {
        number = d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t(d[3]) << 24);
    } else if (value->type == platform::RegType::DwordBigEndian) {
        number = d[3] | (d[2] << 8) | (d[1] << 16) | (std::uint32_t(d[0]) << 24);
    } else {
        return false;
    }
    return number == 1;
}

bool is_excluded_name(const std::string& lowered) {
    static constexpr std::array<std::string_view, 5> kWords{"update for", "redistributable",
                                                            "runtime", "driver", "hotfix"};
    for (auto word : kWords)
        if (lowered.find(word) != std::string::npos) return true;
    // Names that begin with "kb" are excluded, as well as names that contain any listed word.
    return lowered.starts_with("kb");
}

std::optional<InstalledApp> exe_from_display_icon(const platform::RegistryKey& key,
                                                  const std::string& name, ProgramRule rule) {
    auto raw = platform::registry_text(key.value("DisplayIcon"));
    auto trimmed = support::trim_unicode_whitespace(raw);
    if (trimmed.empty()) return std::nullopt;
    auto text = strip_quotes(trimmed);
    // A trailing icon index after the last comma, such as ",0" or ", -101", is cut off, so
    // C:\App\app.exe,0 becomes C:\App\app.exe. A comma followed by anything else stays in the
    // path.
    if (auto comma = text.rfind(','); comma != std::string::npos) {
        auto index = support::trim_unicode_whitespace(std::string_view(text).substr(comma + 1));
        bool numeric = !index.empty() && std::all_of(index.begin(), index.end(), [](char c) {
            return (c >= '0' && c <= '9') || c == '-';
        });
        if (numeric)
            text = std::string(
                support::trim_unicode_whitespace(std::string_view(text).substr(0, comma)));
    }
    auto file = final_component(text, rule);
    if (!file || is_helper_exe(*file)) return std::nullopt;
    // The file name must come out of the path and must not be a helper. The whole text must then
    // end in .exe in any letter case, or, under the wider rule, name an executable file.
    bool program = support::utf8_lower(text).ends_with(".exe") ||
                   (rule == ProgramRule::ExeOrExecutable && is_executable_file(text));
    if (!program) return std::nullopt;
    return InstalledApp{name, *file, text};
}

std::optional<InstalledApp> exe_from_install_location(const platform::RegistryKey& key,
                                                      const std::string& display_name,
                                                      const std::string& name, ProgramRule rule) {
    auto folder = strip_quotes(
        support::trim_unicode_whitespace(platform::registry_text(key.value("InstallLocation"))));
    if (!names_folder(folder)) return std::nullopt;
    std::error_code ec;
    // Only the folder's own entries are scanned, in iteration order. An error part way through
    // stops the scan with the candidates found so far.
    fs::directory_iterator it(folder, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> candidates;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        auto file = it->path().filename().string();
        if (is_program(file, it->path(), rule) && !is_helper_exe(file)) candidates.push_back(file);
    }
    if (candidates.empty()) return std::nullopt;
    auto lowered_name = support::utf8_lower(display_name);
    const std::string* chosen = &candidates.front();
    // The first candidate whose lower-cased stem has at least three bytes and occurs in the
    // lower-cased display name wins; otherwise the first one found wins. For "Foo Editor" with
    // bar.exe and foo.exe, foo.exe is chosen.
    for (auto& candidate : candidates) {
        auto stem = support::utf8_lower(stem_of(candidate));
        if (stem.size() >= 3 && lowered_name.find(stem) != std::string::npos) {
            chosen = &candidate;
            break;
        }
    }
    return InstalledApp{name, *chosen, (fs::path(folder) / *chosen).string()};
}

void insert(AppMap& apps, InstalledApp app) {
    auto key = support::utf8_lower(app.exe);
    // try_emplace keeps the first entry for a key, so a later program with the same file name in
    // any letter case is dropped.
    apps.try_emplace(std::move(key), std::move(app));
}

void registry_pass(const platform::RegistryReader& registry, AppMap& apps, ProgramRule rule) {
    for (auto [hive, path] : kUninstallKeys) {
        auto root = registry.open(hive, path);
        if (!root) continue;
        // Sub-keys are read by index until the enumeration reports no more items. A failing index,
        // an over-long name or a name that does not convert to UTF-8 is skipped rather than ending
        // the walk.
        for (std::size_t index = 0;; ++index) {
            auto step = root->subkey(index);
            if (step.status == platform::SubkeyStep::Status::NoMoreItems) break;
            if (step.status != platform::SubkeyStep::Status::Ok ||
                step.name.size() >= kNameBufferUnits || !platform::utf16_to_utf8(step.name))
                continue;
            auto entry = root->open(step.name);
            if (!entry) continue;
            auto display_name = platform::registry_text(entry->value("DisplayName"));
            auto name = std::string(support::trim_unicode_whitespace(display_name));
            if (name.empty()) continue;
            if (is_system_component(entry->value("SystemComponent"))) continue;
            if (is_excluded_name(support::utf8_lower(display_name))) continue;
            auto app = exe_from_display_icon(*entry, name, rule);
            // The install folder is searched only when DisplayIcon gives no program.
            if (!app) app = exe_from_install_location(*entry, display_name, name, rule);
            if (app) insert(apps, std::move(*app));
        }
    }
}

std::optional<fs::path> steam_folder(const platform::RegistryReader& registry) {
    for (auto& source : kSteamValues) {
        auto key = registry.open(source.hive, source.key);
        if (!key) continue;
        auto text = platform::registry_text(key->value(source.value));
        if (names_folder(text)) return fs::path(text);
    }
    return std::nullopt;
}

std::vector<fs::path> library_folders(const fs::path& steam) {
    // The Steam folder itself is always a library; the extra folders named in libraryfolders.vdf
    // count only when they exist. Sorting and then removing adjacent equal paths leaves each
    // spelling once.
    std::vector<fs::path> libraries{steam};
    if (auto text = read_utf8_file(steam / "steamapps" / "libraryfolders.vdf")) {
        for (auto& value : vdf_library_paths(*text))
            if (names_folder(value)) libraries.emplace_back(value);
    }
    std::sort(libraries.begin(), libraries.end());
    libraries.erase(std::unique(libraries.begin(), libraries.end()), libraries.end());
    return libraries;
}

std::string game_word(std::string_view text) { return keep_alnum(support::utf8_lower(text)); }

void steam_game(const fs::path& steamapps, const fs::path& manifest, AppMap& apps,
                ProgramRule rule) {
    auto text = read_utf8_file(manifest);
    if (!text) return;
    const auto [installdir, name] = read_app_manifest(*text);
    // One folder name under steamapps/common; anything else would send the scan elsewhere.
    if (!installdir || *installdir == "." || *installdir == ".." ||
        installdir->find_first_of("/\\") != std::string::npos)
        return;
    auto game_folder = steamapps / "common" / *installdir;
    std::error_code ec;
    if (!fs::is_directory(game_folder, ec)) return;
    std::vector<ExeCandidate> candidates;
    find_main_exe(game_folder, 0, candidates, rule);
    if (candidates.empty()) return;
    const auto& title = name ? *name : *installdir;
    auto key = game_word(title);
    const ExeCandidate* chosen = nullptr;
    // A candidate matches when its game_word stem, taken without a .exe ending, has at least three
    // characters and either contains the title's word or is contained in it. The manifest's name
    // is the title, or else its installdir.
    for (auto& candidate : candidates) {
        std::string_view file = candidate.file_name;
        if (has_extension(file, "exe")) file.remove_suffix(4);
        auto stem = game_word(file);
        if (stem.size() >= 3 && !key.empty() &&
            (stem.find(key) != std::string::npos || key.find(stem) != std::string::npos)) {
            chosen = &candidate;
            break;
        }
    }
    // Without a match the largest file wins; because the test is `>=`, a tie goes to the candidate
    // found later.
    if (!chosen) {
        for (auto& candidate : candidates)
            if (!chosen || candidate.size >= chosen->size) chosen = &candidate;
    }
    insert(apps, {std::string(support::trim_unicode_whitespace(title)), chosen->file_name,
                  chosen->path.string()});
}

void steam_pass(const platform::RegistryReader& registry, AppMap& apps, ProgramRule rule) {
    auto steam = steam_folder(registry);
    if (!steam) return;
    // Each library's steamapps folder is scanned for .acf manifests. A library whose folder cannot
    // be listed is passed over, and an iteration error ends the scan of that library only.
    for (auto& library : library_folders(*steam)) {
        auto steamapps = library / "steamapps";
        std::error_code ec;
        fs::directory_iterator it(steamapps, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            if (has_extension(it->path().filename().string(), "acf"))
                steam_game(steamapps, it->path(), apps, rule);
        }
    }
}

}  // namespace

bool is_helper_exe(std::string_view file_name) {
    static constexpr std::array<std::string_view, 8> kWords{
        "uninstall",    "setup",  "installer", "crashpad",
        "crashhandler", "update", "helper",    "redist"};
    auto lowered = support::utf8_lower(file_name);
    // "unins000.exe" is a helper through its prefix, and "GameUpdate.exe" through the word
    // "update"; the match ignores letter case.
    if (lowered.starts_with("unins")) return true;
    for (auto word : kWords)
        if (lowered.find(word) != std::string::npos) return true;
    return false;
}

std::optional<std::pair<std::string, std::string>> parse_vdf_line(std::string_view line) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // The line is split at quotes into at most five pieces. For "path" "/games" they are the
    // leading blank, the key, the gap, the value and the rest, so pieces 1 and 3 hold the key and
    // the value.
    while (true) {
        auto quote = line.find('"', start);
        pieces.push_back(line.substr(
            start, quote == std::string_view::npos ? std::string_view::npos : quote - start));
        if (quote == std::string_view::npos || pieces.size() > 4) break;
        start = quote + 1;
    }
    // A line with fewer than two quoted strings, such as a lone "key" or a brace, gives nothing,
    // and so does a line with an empty key. The value may be empty.
    if (pieces.size() < 4 || pieces[1].empty()) return std::nullopt;
    return std::pair{std::string(pieces[1]), std::string(pieces[3])};
}

std::vector<std::string> vdf_library_paths(std::string_view text) {
    std::vector<std::string> paths;
    for_each_line(text, [&](std::string_view line) {
        auto pair = parse_vdf_line(line);
        if (!pair || pair->first != "path") return;
        std::string value;
        // Each doubled backslash in the value becomes single: the text D:\\Lib, with two
        // backslashes, comes out as D:\Lib.
        for (std::size_t i = 0; i < pair->second.size(); ++i) {
            value += pair->second[i];
            if (pair->second[i] == '\\' && i + 1 < pair->second.size() &&
                pair->second[i + 1] == '\\')
                ++i;
        }
        paths.push_back(std::move(value));
    });
    return paths;
}

AppManifest read_app_manifest(std::string_view text) {
    AppManifest manifest;
    for_each_line(text, [&](std::string_view line) {
        auto pair = parse_vdf_line(line);
        if (!pair || pair->second.empty()) return;
        if (pair->first == "installdir" && !manifest.installdir) manifest.installdir = pair->second;
        if (pair->first == "name" && !manifest.name) manifest.name = pair->second;
    });
    return manifest;
}

void find_main_exe(const fs::path& folder, int depth, std::vector<ExeCandidate>& candidates,
                   ProgramRule rule) {
    if (depth == kExeSearchDepth) return;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        std::error_code entry_ec;
        // Sub-folders are descended into, and only other entries are judged as program files. A
        // listing error returns with what has been collected so far, and a file whose size cannot
        // be read is skipped.
        if (fs::is_directory(it->path(), entry_ec)) {
            find_main_exe(it->path(), depth + 1, candidates, rule);
            continue;
        }
        auto file = it->path().filename().string();
        if (!is_program(file, it->path(), rule) || is_helper_exe(file)) continue;
        auto size = it->file_size(entry_ec);
        if (entry_ec) continue;
        candidates.push_back({std::move(file), it->path(), size});
    }
}

std::vector<InstalledApp> list_installed_apps(const platform::RegistryReader& registry,
                                              ProgramRule rule) {
    AppMap apps;
    registry_pass(registry, apps, rule);
    steam_pass(registry, apps, rule);
    // Each program is paired with its lower-cased display name for sorting. stable_sort keeps
    // programs with equal names in the map's order, which is by lower-cased exe name.
    std::vector<std::pair<std::string, InstalledApp>> ordered;
    ordered.reserve(apps.size());
    for (auto& [key, app] : apps)
        ordered.emplace_back(support::utf8_lower(app.name), std::move(app));
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<InstalledApp> out;
    out.reserve(ordered.size());
    for (auto& entry : ordered) out.push_back(std::move(entry.second));
    return out;
}

shell::Payload to_json(const std::vector<InstalledApp>& apps) {
    shell::Payload out = shell::Payload::array();
    for (auto& app : apps) {
        shell::Payload item = shell::Payload::object();
        item["name"] = app.name;
        item["exe"] = app.exe;
        item["path"] = app.path;
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace device
