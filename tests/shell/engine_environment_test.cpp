#include "shell/engine_environment.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/environment_probe.h"

namespace {

TEST(WithTunable, AddsTheTunableAndKeepsEveryValueAlreadySet) {
    constexpr std::string_view kOurs = "glibc.malloc.mmap_threshold=131072";
    struct Case {
        std::string_view current;
        std::string expected;
    };
    for (const Case& c : {
             Case{"", std::string(kOurs)},
             Case{"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:" + std::string(kOurs)},
             Case{"glibc.malloc.mmap_threshold=65536", "glibc.malloc.mmap_threshold=65536"},
             Case{"glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=0",
                  "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=0"},
             // A name that only starts like ours is another tunable.
             Case{"glibc.malloc.mmap_threshold_x=1",
                  "glibc.malloc.mmap_threshold_x=1:" + std::string(kOurs)},
         })
        EXPECT_EQ(shell::with_tunable(c.current, kOurs), c.expected) << c.current;
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// What a program the desktop starts for us finds in its environment, one NAME=value a line.
std::string launched_environment(GAppLaunchContext* context, const fs::path& out) {
    const std::string command = "sh -c 'env > " + out.string() + ".part && mv " + out.string() +
                                ".part " + out.string() + "'";
    GAppInfo* app = g_app_info_create_from_commandline(command.c_str(), "probe",
                                                       G_APP_INFO_CREATE_NONE, nullptr);
    EXPECT_TRUE(g_app_info_launch(app, nullptr, context, nullptr));
    g_object_unref(app);
    for (int i = 0; i < 1000 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EngineEnvironment, ProgramsWeLaunchGetTheUsersEnvironmentNotTheEngines) {
    platform::keep_start_environment();  // as the program does first thing
    const fs::path out = fs::temp_directory_path() /
                         ("velmorian-launched-env-" +
                          std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                          std::to_string(::getpid()));
    fs::remove(out);
    const char* tunables = g_getenv("GLIBC_TUNABLES");
    const std::string user_tunables = tunables ? tunables : "";
    g_unsetenv("GDK_GL");
    g_setenv("VELMORIAN_SET_AFTER_START", "1", TRUE);
    shell::prepare_engine_environment(WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The engine's own processes and the toolkit take these.
    EXPECT_EQ(g_getenv("JSC_useJIT"), nullptr);
    EXPECT_STREQ(g_getenv("GDK_GL"), "disable");
    EXPECT_NE(std::string(g_getenv("GLIBC_TUNABLES")), user_tunables);

    GAppLaunchContext* context = shell::launch_context();
    const std::string env = launched_environment(context, out);
    g_object_unref(context);
    g_unsetenv("VELMORIAN_SET_AFTER_START");
    fs::remove(out);
    // The launcher names the entry it started; the shell, its working folder.
    auto seen = probe::split(env, '\n');
    auto start = probe::start_environment_of();
    for (const char* name : {"PWD", "GIO_LAUNCHED_DESKTOP_FILE", "GIO_LAUNCHED_DESKTOP_FILE_PID"}) {
        seen = probe::without(seen, name);
        start = probe::without(start, name);
    }
    EXPECT_EQ(seen, start);
}

// The toolkit's GL is off where the web views get the plain painter, and kept where they
// composite with the GPU (the engine's compositing goes through it) or where the user set it.
TEST(EngineEnvironment, TheToolkitsGLIsOffOnlyWithThePlainPainter) {
    struct Case {
        const char* user;  // GDK_GL before, nullptr: unset
        WebKitHardwareAccelerationPolicy policy;
        const char* expected;
    };
    for (const Case& c : {
             Case{nullptr, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS, nullptr},
             Case{nullptr, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "disable"},
             Case{"gles", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, "gles"},
         }) {
        if (c.user)
            g_setenv("GDK_GL", c.user, TRUE);
        else
            g_unsetenv("GDK_GL");
        shell::prepare_engine_environment(c.policy);
        const char* now = g_getenv("GDK_GL");
        EXPECT_EQ(now ? std::string(now) : "(unset)", c.expected ? c.expected : "(unset)")
            << (c.user ? c.user : "(unset)") << " " << c.policy;
    }
    g_unsetenv("GDK_GL");
}

}  // namespace
