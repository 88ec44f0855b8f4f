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
    return "\n" + std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(EngineEnvironment, ProgramsWeLaunchGetTheUsersEnvironmentNotTheEngines) {
    const fs::path out = fs::temp_directory_path() /
                         ("velmorian-launched-env-" +
                          std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                          std::to_string(::getpid()));
    fs::remove(out);
    g_unsetenv("JSC_useJIT");
    g_unsetenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR");
    g_setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=2", TRUE);

    shell::prepare_engine_environment();
    // The engine's own processes take these.
    EXPECT_STREQ(g_getenv("JSC_useJIT"), "0");
    EXPECT_NE(std::string(g_getenv("GLIBC_TUNABLES")), "glibc.malloc.arena_max=2");

    GAppLaunchContext* context = shell::launch_context();
    const std::string env = launched_environment(context, out);
    g_object_unref(context);
    fs::remove(out);
    EXPECT_NE(env.find("\nGLIBC_TUNABLES=glibc.malloc.arena_max=2\n"), std::string::npos) << env;
    EXPECT_EQ(env.find("JSC_useJIT"), std::string::npos) << env;
    EXPECT_EQ(env.find("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR"), std::string::npos) << env;
    EXPECT_NE(env.find("\nHOME="), std::string::npos) << env;
}

}  // namespace
