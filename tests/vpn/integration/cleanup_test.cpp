// The stale-engine clean-up against real processes and a real, lingering TUN device.

#include "vpn/cleanup.h"

#include <chrono>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>

#include "vpn/integration/core_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CoreBench;
using testing_support::run_awaitable;

using StaleEngine = CoreBench;

// Whether the process ignores SIGTERM (the stand-in's script sets this after its start).
bool ignores_term(int pid) {
    // Reads the kernel's per-process status text. If the process is gone, the stream is empty, the
    // loop finds no SigIgn line and the function answers false.
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("SigIgn:"))
            return (std::stoull(line.substr(7), nullptr, 16) >> (SIGTERM - 1)) & 1;
    return false;
}

// Each case starts a sing-box that holds the TUN adapter and an xray that must survive. It runs
// the clean-up, then checks which signal ended sing-box, that xray still runs, that the adapter is
// gone and that the clean-up waited for it.
TEST_F(StaleEngine, StopsCopiesOfThisEngineOnlyAndWaitsForTheAdapterToGo) {
    if (!testing_support::tun_permitted()) GTEST_SKIP() << "TUN devices are not permitted here";
    // stale.json names the adapter whose disappearance the clean-up waits for. x.json only gives
    // the other executable a configuration to start with.
    std::ofstream(root / "stale.json")
        << R"({"inbounds":[{"type":"tun","interface_name":"velmorian-tun"}]})";
    std::ofstream(root / "x.json") << R"({"inbounds":[]})";
    // The expected exit codes put the terminating signal number under the 0x80000000 flag. So the
    // second case, whose process ignores SIGTERM, must end by the SIGKILL that follows.
    const struct {
        const char* script;
        std::uint32_t code;
    } cases[] = {
        {"hang", 0x80000000u | SIGTERM},  // asked first, and it went
        {"ignore-term;hang", 0x80000000u | SIGKILL},
    };
    for (const auto& c : cases) {
        ::setenv("STAND_IN_SINGBOX_SCRIPT", c.script, 1);
        ::setenv("STAND_IN_TUN_LINGER_MS", "1500", 1);  // the adapter outlives its process
        auto args = std::vector<std::string>{"run", "-c", (root / "stale.json").string(), "-D",
                                             root.string()};
        auto stale = platform::ChildProcess::spawn({binaries() / "sing-box", args, false});
        auto other = platform::ChildProcess::spawn(
            {binaries() / "xray", {"-c", (root / "x.json").string()}, false});
        ASSERT_TRUE(stale && other);
        // The adapter must be up before the clean-up runs. Otherwise its absence afterwards would
        // prove nothing.
        ASSERT_TRUE(testing_support::eventually(
            [] { return platform::network_interface_exists("velmorian-tun"); }));
        // Without this wait, the clean-up could send SIGTERM before the script starts ignoring it.
        // The case would then end by SIGTERM and miss the escalation it exists to test.
        if (std::string_view(c.script).starts_with("ignore-term")) {
            ASSERT_TRUE(testing_support::eventually([&] { return ignores_term(stale->pid()); }));
        }

        auto begun = std::chrono::steady_clock::now();
        run_awaitable(app->runtime(), vpn::cleanup_stale_engine(*app, binaries() / "sing-box"));
        auto took = std::chrono::steady_clock::now() - begun;

        EXPECT_EQ(stale->wait()->code, c.code) << c.script;
        EXPECT_FALSE(other->try_wait()->has_value()) << "another executable is left alone";
        EXPECT_FALSE(platform::network_interface_exists("velmorian-tun"));
        // The adapter lingers 1500 ms after its process. A return in under a second means the
        // clean-up did not wait for it.
        EXPECT_GE(took, 1s) << "returned before the adapter was gone";
    }
}

// The core prints the ready line, so connect succeeds, but it ignores SIGTERM. Disconnect must
// escalate past the request before reporting disconnected.
TEST_F(StaleEngine, DisconnectStopsASessionCoreThatIgnoresTheRequest) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT",
             "ignore-term;out:+0000 2025-01-01 00:00:00 INFO sing-box started (0.00s)", 1);
    auto result = connect(request());
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_FALSE(starts().empty());
    // starts() records (role, pid) per start in order, so its last entry is this session's core.
    const int core = starts().back().second;
    ASSERT_TRUE(ignores_term(core));

    run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    EXPECT_EQ(phases().back(), "disconnected");
    EXPECT_FALSE(running(core));
    // processes_running scans by executable path, so it also catches copies that are not this
    // test's children.
    EXPECT_TRUE(platform::processes_running(binaries() / "sing-box").empty());
}

// With no stale engine and no adapter, the clean-up must simply come back, and nothing may be left
// afterwards.
TEST_F(StaleEngine, ReturnsAtOnceWithNothingToDo) {
    run_awaitable(app->runtime(), vpn::cleanup_stale_engine(*app, binaries() / "sing-box"));
    EXPECT_FALSE(platform::network_interface_exists("velmorian-tun"));
}

}  // namespace
