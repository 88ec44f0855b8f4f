// Protected storage against a real Secret Service: a private D-Bus session with
// gnome-keyring-daemon unlocked for it, in a private home folder.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "fakes/recording_app_handle.h"
#include "shell/facilities/call.h"
#include "shell/facilities/facilities.h"

namespace {

namespace fs = std::filesystem;
using facility_test::call;

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    return out;
}

// The suite's own session bus and keyring; the process's first D-Bus use must come after it,
// because GLib keeps one session connection per process.
class SecretServiceTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ = fs::temp_directory_path() / ("keyring-" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        ::setenv("HOME", home_.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home_ / "run").c_str(), 1);
        auto out = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
        auto nl = out.find('\n');
        if (nl == std::string::npos) return;
        address_ = out.substr(0, nl);
        bus_pid_ = std::atoi(out.c_str() + nl + 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        run("printf 'test password' | gnome-keyring-daemon --unlock --components=secrets "
            "--daemonize");
    }
    static void TearDownTestSuite() {
        if (bus_pid_ > 0) ::kill(bus_pid_, SIGTERM);  // the keyring daemon leaves with its bus
        // The daemon removes its own sockets as it leaves, so an entry can vanish while the
        // folder is being removed: go on until the folder is gone.
        std::error_code ec;
        for (int attempt = 0; attempt < 100 && fs::exists(home_, ec); ++attempt) {
            if (fs::remove_all(home_, ec) == static_cast<std::uintmax_t>(-1))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static inline fs::path home_;
    static inline std::string address_;
    static inline int bus_pid_ = 0;
};

TEST_F(SecretServiceTest, TokenRoundTripThroughTheKeyring) {
    ASSERT_FALSE(address_.empty()) << "no private D-Bus session";
    fakes::RecordingAppHandle app(home_);
    auto secret = shell::make_secret_facility();

    auto absent = call(*secret, app, "get", {{"key", "session_token"}});
    ASSERT_TRUE(absent) << absent.error();
    EXPECT_TRUE(absent->is_null());

    ASSERT_TRUE(
        call(*secret, app, "set", {{"key", "session_token"}, {"value", "dev-device-session-1"}}));
    ASSERT_TRUE(
        call(*secret, app, "set", {{"key", "session_token"}, {"value", "dev-email-session-2"}}));
    EXPECT_EQ(*call(*secret, app, "get", {{"key", "session_token"}}), "dev-email-session-2");
    // Kept by the keyring, not in any file of the program's folders.
    EXPECT_EQ(run("grep -rl dev-email-session-2 " + (home_ / "roaming").string() + " " +
                  (home_ / "local").string() + " 2>/dev/null"),
              "");

    ASSERT_TRUE(call(*secret, app, "delete", {{"key", "session_token"}}));
    EXPECT_TRUE(call(*secret, app, "get", {{"key", "session_token"}})->is_null());
    ASSERT_TRUE(call(*secret, app, "delete", {{"key", "session_token"}}));  // nothing left: fine

    for (const auto& bad : {nlohmann::json{{"key", "../x"}}, nlohmann::json{{"key", ""}},
                            nlohmann::json{{"value", "v"}}})
        EXPECT_FALSE(call(*secret, app, "get", bad)) << bad.dump();
    EXPECT_FALSE(call(*secret, app, "set", {{"key", "session_token"}, {"value", 5}}));
}

TEST(SecretServiceMissing, CallsFailWithAClearTextAndNoFallback) {
    // Run alone (CTest runs each case in its own process): no bus at all here.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/velmorian-bus", 1);
    const auto root = fs::temp_directory_path() / ("no-keyring-" + std::to_string(::getpid()));
    fakes::RecordingAppHandle app(root);
    auto secret = shell::make_secret_facility();
    auto set = call(*secret, app, "set", {{"key", "session_token"}, {"value", "tok-123"}});
    ASSERT_FALSE(set);
    EXPECT_TRUE(set.error().starts_with("protected storage is not available")) << set.error();
    EXPECT_EQ(set.error().find("tok-123"), std::string::npos);
    auto get = call(*secret, app, "get", {{"key", "session_token"}});
    ASSERT_FALSE(get);
    EXPECT_FALSE(fs::exists(root));  // nothing written anywhere instead
}

}  // namespace
