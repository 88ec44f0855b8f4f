/*
 * Tests for finding running processes by the executable they were started from, stopping them, and
 * checking whether a network interface name exists. The process test starts a shell that execs one
 * copy of sleep and a plain process running a second copy, waits until the scan sees the first,
 * then stops what it found. The expected exit status shows whether the stop was a polite request
 * or a forced kill.
 */
#include "platform/process_scan.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace {

using platform::ChildProcess;

TEST(ProcessScan, FindsAndStopsOnlyProcessesOfThatExecutable) {
    // The process id in the name keeps concurrent test runs from sharing one directory.
    auto dir = std::filesystem::temp_directory_path() / ("scan-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // "core" and "other" hold the same bytes, so the scan can only tell them apart by path.
    std::filesystem::copy_file("/bin/sleep", dir / "core",
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::copy_file("/bin/sleep", dir / "other",
                               std::filesystem::copy_options::overwrite_existing);
    // A status of 0x80000000 with a signal number means death by that signal. The second case
    // ignores SIGTERM, so the expected SIGKILL shows the stop escalated.
    const struct {
        std::string script;
        std::uint32_t code;
    } cases[] = {
        {"exec " + (dir / "core").string() + " 30", 0x80000000u | SIGTERM},
        // An ignored disposition survives exec: this copy is deaf to the request.
        {"trap '' TERM; exec " + (dir / "core").string() + " 30", 0x80000000u | SIGKILL},
    };
    for (const auto& c : cases) {
        // The shell execs "core" in place, so the process the scan finds keeps the shell's pid,
        // a->pid().
        auto a = ChildProcess::spawn({"/bin/sh", {"-c", c.script}, false});
        auto b = ChildProcess::spawn({dir / "other", {"30"}, false});
        ASSERT_TRUE(a && b);
        // The exe link appears once exec has happened.
        for (int i = 0; i < 400 && platform::processes_running(dir / "core").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto found = platform::processes_running(dir / "core");
        // Exactly one pid: b runs identical bytes from another path and must not match.
        ASSERT_EQ(found, std::vector<int>{a->pid()}) << c.script;
        platform::stop_processes(found);
        EXPECT_EQ(a->wait()->code, c.code) << c.script;
        // An empty optional from try_wait means b has not exited.
        EXPECT_FALSE(b->try_wait()->has_value());  // the other copy still runs
    }
    // A path that nothing runs gives an empty list.
    EXPECT_TRUE(platform::processes_running(dir / "missing").empty());
    std::filesystem::remove_all(dir);
}

TEST(ProcessScan, NetworkInterfaceExists) {
    EXPECT_TRUE(platform::network_interface_exists("lo"));
    EXPECT_FALSE(platform::network_interface_exists("velmorian-none0"));
}

}  // namespace
