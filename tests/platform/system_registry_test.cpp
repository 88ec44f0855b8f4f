/*
 * Tests for the Linux registry reader, which answers registry-style key lookups from files:
 * os-release text for the version key, desktop entries for the Uninstall key, and a list of
 * folders for the SteamPath key. The fixture builds every source under a temporary root and points
 * LinuxRegistrySources at it. Each registry() call builds a new reader, so a test can open a key,
 * write files, and open it again.
 */
#include "platform/linux/system_registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

namespace fs = std::filesystem;
using platform::Hive;

// Each installed application appears as one sub-key of this path.
constexpr const char* kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

class LinuxRegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The pid in the name keeps concurrent runs apart, and remove_all clears anything left by
        // an earlier run with the same pid.
        root_ = fs::temp_directory_path() / ("registry-test-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        // The first os-release file, "no-steam" and "nothing" are never created, so each lookup
        // must pass over a missing entry before it finds the real one.
        sources_.os_release_files = {root_ / "missing-os-release", root_ / "os-release"};
        sources_.user_data_dir = root_ / "home";
        sources_.system_data_dirs = {root_ / "sys1", root_ / "sys2"};
        sources_.steam_folders = {root_ / "no-steam", root_ / "steam"};
        // Colon-separated like PATH; only bin ever holds programs.
        sources_.search_path = (root_ / "nothing").string() + ":" + (root_ / "bin").string();
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates parent directories first; mode 0755 makes the file a program the search-path lookup
    // can find.
    void write(const fs::path& relative, const std::string& text, bool executable = false) {
        auto path = root_ / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
        if (executable) ::chmod(path.c_str(), 0755);
    }
    // A new reader each time, so files written after an earlier open are seen.
    std::unique_ptr<platform::RegistryReader> registry() {
        return platform::make_linux_registry(sources_);
    }
    // Sub-key name -> "DisplayName|DisplayIcon|SystemComponent-or-empty".
    std::map<std::string, std::string> entries(Hive hive) {
        std::map<std::string, std::string> out;
        auto key = registry()->open(hive, kUninstall);
        if (!key) return out;
        // Sub-keys are read by index until the step reports anything other than Ok, which ends the
        // listing.
        for (std::size_t i = 0;; ++i) {
            auto step = key->subkey(i);
            if (step.status != platform::SubkeyStep::Status::Ok) break;
            auto entry = key->open(step.name);
            // When SystemComponent is present, its first data byte is recorded as a number; when
            // it is absent, the field stays empty.
            auto system = entry->value("SystemComponent");
            out[*platform::utf16_to_utf8(step.name)] =
                platform::registry_text(entry->value("DisplayName")) + "|" +
                platform::registry_text(entry->value("DisplayIcon")) + "|" +
                (system ? std::to_string(system->data.at(0)) : "");
        }
        return out;
    }

    fs::path root_;
    platform::LinuxRegistrySources sources_;
};

TEST_F(LinuxRegistryTest, VersionKeyFromOsRelease) {
    EXPECT_EQ(
        registry()->open(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"),
        nullptr);
    // The comment line is skipped, and quotes are removed from both the double-quoted NAME and the
    // single-quoted VERSION_ID. BUILD_ID becomes CurrentBuildNumber.
    write("os-release",
          "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID='12'\nID=debian\n"
          "BUILD_ID=rolling\n");
    auto key =
        registry()->open(Hive::LocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(platform::registry_text(key->value("ProductName")), "Debian GNU/Linux");
    EXPECT_EQ(platform::registry_text(key->value("DisplayVersion")), "12");
    EXPECT_EQ(platform::registry_text(key->value("CurrentBuildNumber")), "rolling");
    // Only the known keys exist; any other path gives nullptr.
    EXPECT_EQ(registry()->open(Hive::LocalMachine, "SOFTWARE\\Other"), nullptr);
}

TEST_F(LinuxRegistryTest, DesktopEntriesBecomeUninstallEntries) {
    write("bin/editor", "#!/bin/sh\n", true);
    write("bin/plain", "not executable\n");
    write("sys1/applications/editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Editor\nExec=editor %F\n");
    write("sys1/applications/kde/viewer.desktop",
          "[Desktop Entry]\nType=Application\nName=Viewer\nExec=env A=1 \"" +
              (root_ / "bin" / "editor").string() + "\" --view\nNoDisplay=true\n");
    write("sys1/applications/link.desktop", "[Desktop Entry]\nType=Link\nName=Web\nURL=x\n");
    write("sys1/applications/plain.desktop",
          "[Desktop Entry]\nType=Application\nName=Plain\nExec=plain\nHidden=true\n");
    write("sys1/applications/broken.desktop", "no group here\n");
    // The same id in a later system directory is shadowed by the earlier one.
    write("sys2/applications/editor.desktop",
          "[Desktop Entry]\nType=Application\nName=Shadowed\nExec=editor\n");
    write("home/applications/mine.desktop",
          "[Desktop Entry]\nType=Application\nName=Mine\nExec=/no/such/program\n");

    // How the expected entries arise. "editor %F" resolves through the search path to bin/editor.
    // The viewer in the kde subfolder becomes "kde-viewer.desktop", and its env-prefixed quoted
    // Exec resolves to the same file, with NoDisplay giving 1. Plain is not executable, so it has
    // no icon, and Hidden gives 1. Link and broken are dropped, and sys2's editor is shadowed.
    // Mine goes to CurrentUser with an empty icon because its program is missing.
    auto editor = (root_ / "bin" / "editor").string();
    EXPECT_EQ(entries(Hive::LocalMachine),
              (std::map<std::string, std::string>{{"editor.desktop", "Editor|" + editor + "|"},
                                                  {"kde-viewer.desktop", "Viewer|" + editor + "|1"},
                                                  {"plain.desktop", "Plain||1"}}));
    EXPECT_EQ(entries(Hive::CurrentUser),
              (std::map<std::string, std::string>{{"mine.desktop", "Mine||"}}));
    // The WOW6432Node view of the Uninstall key is not provided.
    EXPECT_EQ(
        registry()->open(Hive::LocalMachine,
                         "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall"),
        nullptr);
}

TEST_F(LinuxRegistryTest, SteamPathIsTheFirstExistingFolder) {
    // No folder in steam_folders exists yet, so the key is absent.
    EXPECT_EQ(registry()->open(Hive::CurrentUser, "Software\\Valve\\Steam"), nullptr);
    fs::create_directories(root_ / "steam");
    auto key = registry()->open(Hive::CurrentUser, "Software\\Valve\\Steam");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(platform::registry_text(key->value("SteamPath")), (root_ / "steam").string());
    // The key exists under CurrentUser only.
    EXPECT_EQ(registry()->open(Hive::LocalMachine, "SOFTWARE\\Valve\\Steam"), nullptr);
}

}  // namespace
