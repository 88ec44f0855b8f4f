/*
 * Checks that start_installer_after_exit runs the installer with the environment kept by
 * keep_start_environment, not the current one. A variable set after start exists only around the
 * call, so it shows in the installer's output only if the current environment leaked in.
 */
#include "platform/handover.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/environment.h"
#include "platform/environment_probe.h"

namespace {

namespace fs = std::filesystem;

// The installer the hand-over starts finds the environment the program was started with.
TEST(Handover, TheInstallerGetsTheEnvironmentThisProcessStartedWith) {
    platform::keep_start_environment();  // as the program does first thing
    const fs::path folder =
        fs::temp_directory_path() / ("velmorian-handover-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const fs::path out = folder / "env";
    const fs::path installer = folder / "installer";
    {
        // The script writes env's output to a .part file and renames it, so the poll below never
        // reads a half-written file.
        std::ofstream script(installer);
        script << "#!/bin/sh\n/usr/bin/env > '" << out.string() << ".part' && mv '" << out.string()
               << ".part' '" << out.string() << "'\n";
    }
    ::chmod(installer.c_str(), 0755);
    // A process that has ended already: the hand-over goes on at once.
    const pid_t ended = ::fork();
    // The child exits at once, and it is reaped before the call, so the process to wait for has
    // already ended.
    if (ended == 0) ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);

    ASSERT_EQ(::getenv("VELMORIAN_SET_AFTER_START"), nullptr);
    ::setenv("VELMORIAN_SET_AFTER_START", "1", 1);
    auto started = platform::start_installer_after_exit(ended, installer);
    ::unsetenv("VELMORIAN_SET_AFTER_START");
    ASSERT_TRUE(started.has_value()) << started.error();
    // Polls every 10 ms, up to 30 s in all.
    for (int i = 0; i < 3000 && !fs::exists(out); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    const auto seen = probe::split(std::string(std::istreambuf_iterator<char>(in), {}), '\n');
    fs::remove_all(folder);
    // sh sets PWD itself, so PWD is dropped from both sides before they are compared.
    EXPECT_EQ(probe::without(seen, "PWD"), probe::without(probe::start_environment_of(), "PWD"));
}

}  // namespace
