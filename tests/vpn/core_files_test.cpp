/*
 * Covers the file side of running the cores: executable names, where a core binary is looked up,
 * how a document becomes configuration text, and how write_config_file puts it on disk. Each test
 * gets a randomly named temporary folder that it removes afterwards. The write tests check
 * contents, permission bits, error messages and that no extra entries remain.
 */
#include "vpn/core_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "golden.h"

namespace vpn {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Creates a randomly named folder under the temp directory and removes it with all its contents on
// destruction.
class TempFolder {
  public:
    TempFolder() {
        std::random_device rd;
        path_ = fs::temp_directory_path() / ("vpn-core-files-" + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ec;
        // Owner permissions are added back first so remove_all can enter a tree whose mode a test
        // narrowed; the error_code overloads keep the destructor from throwing.
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // The temporary stream writes and closes at the end of the statement.
    std::ofstream(path) << "x";
}

// Masks off set-uid, set-gid and sticky bits so comparisons see only the nine permission bits.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::all; }

TEST(CoreNames, PlatformAndWindowsFileNames) {
    EXPECT_EQ(windows_executable_name(kSingBoxCore), "sing-box.exe");
    EXPECT_EQ(windows_executable_name(kXrayCore), "xray.exe");
    EXPECT_EQ(core_executable_name(kSingBoxCore), "sing-box");
    EXPECT_EQ(xray_process_name(), "xray");
}

TEST(FindSidecar, ResourceBinariesFolderFirstThenTheDevelopmentFallback) {
    TempFolder resource;
    TempFolder fallback;
    touch(fallback.path() / "sing-box");
    touch(fallback.path() / "xray");
    // No binaries folder in the resource folder: the fallback path, returned without a test.
    EXPECT_EQ(find_sidecar(resource.path(), "sing-box", fallback.path()),
              fallback.path() / "sing-box");
    touch(resource.path() / "binaries" / "sing-box");
    EXPECT_EQ(find_sidecar(resource.path(), "sing-box", fallback.path()),
              resource.path() / "binaries" / "sing-box");
    // The resource folder's binaries folder holds no xray: that missing path, not the fallback's
    // copy (an installation never takes one core from another tree).
    EXPECT_EQ(find_sidecar(resource.path(), "xray", fallback.path()),
              resource.path() / "binaries" / "xray");
    // No resource folder at all.
    EXPECT_EQ(find_sidecar({}, "sing-box", fallback.path()), fallback.path() / "sing-box");
    // The built-in fallback is this source tree's binaries folder.
    EXPECT_EQ(find_sidecar({}, "xray"), fs::path(VELMORIAN_SOURCE_DIR) / "binaries" / "xray");
}

TEST(ConfigFileText, PrettyTwoBlanksKeysInByteOrderNoFinalLineFeed) {
    json doc = json::object();
    doc["log"] = {{"level", "info"}};
    doc["dns"] = {{"servers", json::array()}, {"Zeta", "\"q\"\\\n"}};
    doc["inbounds"] = json::array({json::object()});
    doc["outbounds"] = json::array({1, "рф"});
    doc["route"] = {{"b", true}, {"a", nullptr}, {"\xc3\xa9", 1}, {"z", 2}};
    // 'Zeta' precedes 'servers' because 'Z' is 0x5A and 's' is 0x73. The é key, whose first byte
    // is 0xC3, comes after 'z' at 0x7A.
    EXPECT_EQ(config_file_text(doc),
              "{\n"
              "  \"dns\": {\n"
              "    \"Zeta\": \"\\\"q\\\"\\\\\\n\",\n"
              "    \"servers\": []\n"
              "  },\n"
              "  \"inbounds\": [\n"
              "    {}\n"
              "  ],\n"
              "  \"log\": {\n"
              "    \"level\": \"info\"\n"
              "  },\n"
              "  \"outbounds\": [\n"
              "    1,\n"
              "    \"рф\"\n"
              "  ],\n"
              "  \"route\": {\n"
              "    \"a\": null,\n"
              "    \"b\": true,\n"
              "    \"z\": 2,\n"
              "    \"\xc3\xa9\": 1\n"
              "  }\n"
              "}");
}

TEST(WriteConfigFile, CreatesPrivateFoldersAndFile) {
    TempFolder root;
    const fs::path folder = root.path() / "data" / "org.example.app";
    const json doc = {{"route", {{"final", "proxy"}}}, {"dns", json::object()}};
    const auto written = write_config_file(folder, "singbox_config.json", doc);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(*written, folder / "singbox_config.json");
    EXPECT_EQ(vpn_test::read_text(*written), config_file_text(doc));
    // The file ends owner read/write only, and both folders the call created end owner rwx only.
    EXPECT_EQ(mode_of(*written), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
    EXPECT_EQ(mode_of(root.path() / "data"), fs::perms::owner_all);
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST(WriteConfigFile, ReplacesAnOldFileWhole) {
    TempFolder root;
    const fs::path target = root.path() / "xray_config.json";
    std::ofstream(target) << std::string(10000, 'o');
    // The old content is 10000 bytes and readable by group and others. The exact read below shows
    // no old tail survives, and the mode check shows it is narrowed.
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                fs::perms::others_read);
    const auto written = write_config_file(root.path(), "xray_config.json", json{{"log", 1}});
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(vpn_test::read_text(target), "{\n  \"log\": 1\n}");
    EXPECT_EQ(mode_of(target), fs::perms::owner_read | fs::perms::owner_write);
    // The folder existed already: its mode is left alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

TEST(WriteConfigFile, FailuresCarryTheSystemMessageAndLeaveNothingBehind) {
    TempFolder root;
    touch(root.path() / "file");
    auto result = write_config_file(root.path() / "file" / "sub", "a.json", json::object());
    ASSERT_FALSE(result.has_value());
    // The error is the bare system message, with no path or operation added.
    EXPECT_EQ(result.error(), "Not a directory");

    fs::create_directories(root.path() / "busy" / "a.json");  // a folder where the file goes
    result = write_config_file(root.path() / "busy", "a.json", json::object());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Is a directory");
    // The one entry is the blocking folder itself, so the failed write left nothing beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path() / "busy"), fs::directory_iterator()),
              1);

    // An empty folder path also fails.
    EXPECT_FALSE(write_config_file({}, "a.json", json::object()).has_value());
}

}  // namespace
}  // namespace vpn
