#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "fakes/recording_app_handle.h"
#include "shell/facilities/autostart_entry.h"
#include "shell/facilities/call.h"
#include "shell/facilities/facilities.h"

namespace {

namespace fs = std::filesystem;
using facility_test::call;

TEST(AutostartEntry, ExecArgumentsAreQuotedByTheDesktopEntryRules) {
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/velmorian/velmorian", "/opt/velmorian/velmorian"},
        {"--minimized", "--minimized"},
        {"/home/a b/velmorian", "\"/home/a b/velmorian\""},
        {"/x/100%/v", "/x/100%%/v"},
        {"/x/$HOME/v", "\"/x/\\\\$HOME/v\""},
        {"/x/a\"b", "\"/x/a\\\\\"b\""},
        {"/x/back\\slash", "\"/x/back\\\\\\\\slash\""},
        {"", "\"\""},
    };
    for (const auto& [arg, quoted] : cases)
        EXPECT_EQ(shell::desktop_exec_argument(arg), quoted) << arg;
}

TEST(AutostartEntry, EnabledUnlessHiddenOrSwitchedOff) {
    const std::string entry = shell::autostart_entry("Velmorian", "/usr/bin/velmorian",
                                                     {"--minimized"}, "io.velmorian.client");
    EXPECT_TRUE(shell::autostart_entry_enabled(entry));
    EXPECT_FALSE(shell::autostart_entry_enabled("[Desktop Entry]\nExec=x\nHidden=true\n"));
    EXPECT_FALSE(
        shell::autostart_entry_enabled("[Desktop Entry]\r\nX-GNOME-Autostart-enabled=false\r\n"));
    EXPECT_FALSE(shell::autostart_entry_enabled("garbage"));
    EXPECT_TRUE(shell::autostart_entry_enabled("[Other]\nHidden=true\n[Desktop Entry]\nExec=x\n"));
}

TEST(AutostartFacility, EnableWritesTheEntryWithMinimizedAndDisableRemovesIt) {
    const auto root = fs::temp_directory_path() / ("autostart-" + std::to_string(::getpid()));
    fs::remove_all(root);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    fakes::RecordingAppHandle app(root);
    auto autostart = shell::make_autostart_facility({"--minimized"});
    const auto file = root / "config" / "autostart" / "io.velmorian.test.desktop";

    EXPECT_EQ(*call(*autostart, app, "is_enabled"), false);
    ASSERT_TRUE(call(*autostart, app, "enable"));
    EXPECT_EQ(*call(*autostart, app, "is_enabled"), true);
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const auto exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(text.str(), "[Desktop Entry]\nType=Application\nName=Velmorian\nExec=" +
                              shell::desktop_exec_argument(exe) +
                              " --minimized\nIcon=io.velmorian.test\nTerminal=false\nHidden=false\n"
                              "NoDisplay=false\n"
                              "X-GNOME-Autostart-enabled=true\n");
    ASSERT_TRUE(call(*autostart, app, "disable"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(*call(*autostart, app, "is_enabled"), false);
    ASSERT_TRUE(call(*autostart, app, "disable"));  // already off: still fine
    EXPECT_FALSE(call(*autostart, app, "toggle"));
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root);
}

}  // namespace
