// The stale-engine clean-up against real processes and a real, lingering TUN device.

#include "vpn/cleanup.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "vpn/integration/core_fixture.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CoreBench;
using testing_support::run_awaitable;

using StaleEngine = CoreBench;

TEST_F(StaleEngine, StopsCopiesOfThisEngineOnlyAndWaitsForTheAdapterToGo) {
    if (!testing_support::tun_permitted()) GTEST_SKIP() << "TUN devices are not permitted here";
    std::ofstream(root / "stale.json") << R"({"inbounds":[{"type":"tun","interface_name":"velmorian-tun"}]})";
    std::ofstream(root / "x.json") << R"({"inbounds":[]})";
    ::setenv("STAND_IN_SINGBOX_SCRIPT", "hang", 1);
    ::setenv("STAND_IN_TUN_LINGER_MS", "1500", 1);  // the adapter outlives its process
    auto args = std::vector<std::string>{"run", "-c", (root / "stale.json").string(), "-D", root.string()};
    auto stale = platform::ChildProcess::spawn({binaries() / "sing-box", args, false});
    auto other = platform::ChildProcess::spawn({binaries() / "xray", {"-c", (root / "x.json").string()}, false});
    ASSERT_TRUE(stale && other);
    for (int i = 0; i < 200 && !platform::network_interface_exists("velmorian-tun"); ++i)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(platform::network_interface_exists("velmorian-tun"));

    auto begun = std::chrono::steady_clock::now();
    run_awaitable(app->runtime(), vpn::cleanup_stale_engine(*app, binaries() / "sing-box"));
    auto took = std::chrono::steady_clock::now() - begun;

    EXPECT_EQ(stale->wait()->code, 0x80000000u | SIGKILL);
    EXPECT_FALSE(other->try_wait()->has_value()) << "another executable is left alone";
    EXPECT_FALSE(platform::network_interface_exists("velmorian-tun"));
    EXPECT_GE(took, 1s) << "returned before the adapter was gone";
}

TEST_F(StaleEngine, ReturnsAtOnceWithNothingToDo) {
    run_awaitable(app->runtime(), vpn::cleanup_stale_engine(*app, binaries() / "sing-box"));
    EXPECT_FALSE(platform::network_interface_exists("velmorian-tun"));
}

}  // namespace
