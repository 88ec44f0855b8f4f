// list_installed_apps over 2000 uninstall entries (1600 with an icon path, 400 found through
// their install folder) and 200 Steam games in a temporary folder tree. Goal: at most 100 ms.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "device/installed_apps.h"
#include "platform/memory_registry.h"

namespace fs = std::filesystem;
using platform::Hive;
using platform::reg_sz;

namespace {

// The parent folders are made first. The unnamed stream is closed at the end of the statement, so
// the file holds size bytes of 'x' once touch returns.
void touch(const fs::path& path, std::size_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

}  // namespace

int main() {
    // The process id keeps concurrent runs apart, and remove_all clears anything left under the
    // same name.
    auto root = fs::temp_directory_path() / ("apps-bench-" + std::to_string(::getpid()));
    fs::remove_all(root);
    platform::MemoryRegistry registry;
    const std::pair<Hive, const char*> keys[] = {
        {Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {Hive::LocalMachine,
         "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"},
        {Hive::CurrentUser, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall"}};
    for (int i = 0; i < 2000; ++i) {
        // i % 3 spreads the entries over the three Uninstall keys: 667, 667 and 666 of the 2000.
        auto [hive, key] = keys[i % 3];
        auto& entry = registry.key(hive, std::string(key) + "\\App" + std::to_string(i));
        auto name = "Application Number " + std::to_string(i);
        entry.values["DisplayName"] = reg_sz(name);
        // The first 1600 entries give a DisplayIcon path ending in ",0"; the remaining 400 give
        // only an InstallLocation, whose folder holds an uninstaller, one other exe and a text
        // file.
        if (i < 1600) {
            entry.values["DisplayIcon"] = reg_sz("C:\\Program Files\\App" + std::to_string(i) +
                                                 "\\app" + std::to_string(i) + ".exe,0");
        } else {
            auto folder = root / "install" / ("App" + std::to_string(i));
            touch(folder / "unins000.exe", 10);
            touch(folder / ("number" + std::to_string(i) + ".exe"), 10);
            touch(folder / "readme.txt", 10);
            entry.values["InstallLocation"] = reg_sz(folder.string());
        }
    }
    auto steam = root / "Steam";
    for (int g = 0; g < 200; ++g) {
        auto dir = "Game" + std::to_string(g);
        auto game = steam / "steamapps" / "common" / dir;
        // Each game folder has a main exe, a crash handler and an engine exe in subfolders, and a
        // non-exe file.
        touch(game / ("game" + std::to_string(g) + ".exe"), 100);
        touch(game / "bin" / "crashhandler.exe", 50);
        touch(game / "bin" / "x64" / "engine.exe", 500);
        touch(game / "data" / "pak0.bin", 10);
        // Each manifest gives appid, name and installdir, and installdir matches the game's folder
        // under common.
        std::ofstream(steam / "steamapps" / ("appmanifest_" + std::to_string(g) + ".acf"))
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"" << g << "\"\n\t\"name\"\t\t\"Game " << g
            << "\"\n\t\"installdir\"\t\t\"" << dir << "\"\n}\n";
    }
    // SteamPath in the in-memory registry points at the temporary tree.
    registry.key(Hive::CurrentUser, "Software\\Valve\\Steam").values["SteamPath"] =
        reg_sz(steam.string());

    std::vector<double> runs;
    std::size_t count = 0;
    for (int run = 0; run < 20; ++run) {
        auto start = std::chrono::steady_clock::now();
        // Only this call is inside the timed span; count keeps the result size of the last run.
        auto apps = device::list_installed_apps(registry, device::ProgramRule::WindowsExe);
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        count = apps.size();
    }
    // After sorting, index size / 2 is 10 of the 20 runs, the upper of the two middle values.
    std::sort(runs.begin(), runs.end());
    std::printf(
        "list_installed_apps: 2000 entries + 200 Steam games -> %zu apps; "
        "median %.2f ms, min %.2f ms, max %.2f ms over %zu runs (goal <= 100 ms)\n",
        count, runs[runs.size() / 2], runs.front(), runs.back(), runs.size());
    fs::remove_all(root);
    return 0;
}
