// The connect routine against the stand-in core: statuses, log lines, attempts, diagnoses and
// the processes left behind (none).

#include "vpn/connect.h"

#include <chrono>
#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "vpn/integration/core_fixture.h"
#include "platform/process_scan.h"
#include "vpn/traffic.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CoreBench;
using testing_support::eventually;
using testing_support::run_awaitable;

constexpr const char* kReadyLine = "+0000 2025-01-01 00:00:00 INFO sing-box started (0.00s)";
constexpr const char* kAdapterBusy =
    "Не удалось поднять сетевой туннель — адаптер занят. Отключите другой VPN и попробуйте снова.";

shell::Payload status_json(const char* phase, const char* label, const char* error = nullptr) {
    shell::Payload p = shell::Payload::object();
    p["phase"] = phase;
    p["server_label"] = label ? shell::Payload(label) : nullptr;
    p["started_at_ms"] = nullptr;
    p["error"] = error ? shell::Payload(error) : nullptr;
    return p;
}

using ConnectRoad = CoreBench;

TEST_F(ConnectRoad, SuccessPublishesTheStatusesAndLinesInOrderAndServesTraffic) {
    testing::internal::CaptureStderr();
    auto result = connect(request(testing_support::kVlessLink, "NL \"1\""));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->phase, vpn::Phase::Connected);
    ASSERT_TRUE(result->started_at_ms.has_value());

    auto seen = statuses();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], status_json("disconnected", nullptr));
    EXPECT_EQ(seen[1], status_json("connecting", "NL \"1\""));
    EXPECT_EQ(seen[2], vpn::status_payload(*result));
    EXPECT_EQ(seen[2]["phase"], "connected");

    EXPECT_EQ(logs("[vpn]"), (std::vector<std::string>{"[vpn] connect server=NL \"1\" proto=vless",
                                                       "[vpn] config-source=link",
                                                       "[vpn] connected"}));
    // The core's lines are forwarded by their reader after it signalled readiness, so where the
    // ready line falls relative to "[vpn] connected" is a race; it is forwarded exactly once.
    EXPECT_TRUE(eventually([&] { return logs(std::string("[sing-box] ") + kReadyLine).size() == 1u; }));

    EXPECT_NE(err.find("[vpn] connect: server=Some(\"NL \\\"1\\\"\") hysteria2=false client_config=0 sub_url=-\n"),
              std::string::npos) << err;
    EXPECT_NE(err.find("[client-config] нет sub_url — пропускаю загрузку\n"), std::string::npos);
    EXPECT_NE(err.find("[vpn] config source: построен из ссылки\n"), std::string::npos);
    EXPECT_NE(err.find("[vpn] sing-box config → " + (data_folder() / "singbox_config.json").string()),
              std::string::npos);
    EXPECT_NE(err.find("[vpn] bin: " + (binaries() / "sing-box").string()), std::string::npos);

    auto config = written_config();
    auto& api = config["experimental"]["clash_api"];
    EXPECT_EQ(api["external_controller"], "127.0.0.1:9797");
    const std::string secret = api["secret"].get<std::string>();
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    {
        std::lock_guard lock(state->mutex);
        EXPECT_EQ(state->core_processes.size(), 1u);
    }
    if (testing_support::tun_permitted())
        EXPECT_TRUE(platform::network_interface_exists("velmorian-tun"));
    else
        std::cout << "[ note ] TUN devices are not permitted here; the adapter check is skipped\n";

    // The counters come from the stand-in, which only answers with the session's secret.
    auto first = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
    auto second = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
    EXPECT_GT(first.up, 0u);
    EXPECT_GT(first.down, 0u);
    EXPECT_GT(second.up, first.up);
    EXPECT_GT(second.down, first.down);

    auto after = run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    EXPECT_EQ(after, vpn::VpnStatus{});
    EXPECT_EQ(phases().back(), "disconnected");
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    EXPECT_FALSE(platform::network_interface_exists("velmorian-tun"));
    auto zeros = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
    EXPECT_EQ(zeros, vpn::TrafficCounters{});
}

TEST_F(ConnectRoad, FatalLineRestartsThreeTimesWithTheCleanUpBeforeTheSecondAndThird) {
    // Each start leaves a stale copy of the engine behind, then reports FATAL and keeps running.
    ::setenv("STAND_IN_SINGBOX_SCRIPT", "orphan;err:+0000 FATAL[0000] start service: boom;hang", 1);
    auto result = connect(request());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kAdapterBusy);
    EXPECT_EQ(starts().size(), 3u);
    auto stale = orphans();
    ASSERT_EQ(stale.size(), 3u);
    EXPECT_FALSE(running(stale[0])) << "cleaned up before attempt 2";
    EXPECT_FALSE(running(stale[1])) << "cleaned up before attempt 3";
    EXPECT_TRUE(running(stale[2])) << "no clean-up after the last attempt";
    EXPECT_EQ(statuses().back(), status_json("error", "NL-1", kAdapterBusy));
    EXPECT_EQ(logs("[vpn] ERROR"), std::vector<std::string>{std::string("[vpn] ERROR: ") + kAdapterBusy});
    // Forwarding follows the start-up signal, so the last line may trail the routine's end.
    EXPECT_TRUE(eventually([&] { return logs("[sing-box] +0000 FATAL").size() == 3u; }));
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->core_processes.empty());
}

TEST_F(ConnectRoad, FatalTwiceThenReadyConnectsOnTheThirdStart) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT_1", "err:panic: runtime error;hang", 1);
    ::setenv("STAND_IN_SINGBOX_SCRIPT_2", "out:FATAL again;hang", 1);
    auto result = connect(request());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(starts().size(), 3u);
    EXPECT_EQ(phases(), (std::vector<std::string>{"disconnected", "connecting", "connected"}));
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->core_processes.size(), 1u);
    EXPECT_EQ(state->core_processes[0].pid(), starts().back().second);
}

TEST_F(ConnectRoad, SilenceForTwentySecondsCountsAsReady) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT", "hang", 1);
    auto begun = std::chrono::steady_clock::now();
    auto result = connect(request());
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_GE(took, 20s);
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(phases().back(), "connected");
}

TEST_F(ConnectRoad, EveryEarlyExitHasItsDiagnosisAfterThreeStarts) {
    struct Case {
        const char* script;
        std::string expected;
    };
    const Case cases[] = {
        {"err:open /dev/net/tun: operation not permitted;exit:1",
         "Не хватает прав администратора для TUN. Запустите Velmorian от имени администратора."},
        {"err:FATAL listen tcp 127.0.0.1:9797: bind: address already in use;exit:1",
         "sing-box: локальный порт занят другим VPN (например HAPP). Закройте другой VPN-клиент и "
         "попробуйте снова."},
        // Both lines on one stream: the two readers race, so only one stream has a defined order.
        {"err:loading;err:decode config: unexpected EOF;exit:1", "sing-box: decode config: unexpected EOF"},
        {"exit:3", "sing-box завершился сразу (exit code: 3)"},
        {"signal:11", "sing-box завершился сразу (exit code: 0x8000000b)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.script);
        ::setenv("STAND_IN_SINGBOX_SCRIPT", c.script, 1);
        std::filesystem::remove(root / "state" / "starts");
        auto result = connect(request());
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.expected);
        EXPECT_EQ(starts().size(), 3u);
        EXPECT_EQ(statuses().back(), status_json("error", "NL-1", c.expected.c_str()));
        EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    }
}

TEST_F(ConnectRoad, MissingEngineFailsWithItsPath) {
    std::filesystem::remove(binaries() / "sing-box");
    auto result = connect(request());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Движок sing-box не найден: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with("/binaries/sing-box")) << result.error();
    EXPECT_EQ(phases(), (std::vector<std::string>{"disconnected", "connecting", "error"}));
}

TEST_F(ConnectRoad, BrokenLinkFailsWithTheParserText) {
    auto result = connect(request("VLESS://x@h:1"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Конфигурация: ")) << result.error();
    EXPECT_TRUE(starts().empty());
}

TEST_F(ConnectRoad, XrayRoadProbesTheSocksPortAndKeepsBothProcesses) {
    auto result = connect(request(testing_support::kXhttpLink));
    ASSERT_TRUE(result.has_value()) << result.error();
    auto xray = written_config("xray_config.json");
    ASSERT_TRUE(xray.is_object());
    auto config = written_config();
    EXPECT_EQ(config["experimental"]["clash_api"]["external_controller"], "127.0.0.1:9797");
    auto who = starts();
    ASSERT_EQ(who.size(), 2u);
    EXPECT_EQ(who[0].first, "xray");
    EXPECT_EQ(who[1].first, "sing-box");
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->core_processes.size(), 2u);
    EXPECT_EQ(state->core_processes[0].pid(), who[0].second);  // Xray first
}

TEST_F(ConnectRoad, XrayProbeFailureEndsAfterTwelveSecondsWithNothingLeft) {
    ::setenv("STAND_IN_SOCKS_REPLY", "fail", 1);
    auto begun = std::chrono::steady_clock::now();
    auto result = connect(request(testing_support::kXhttpLink));
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "xray не смог установить xHTTP-туннель за 12 секунд. Попробуйте другой сервер.");
    EXPECT_GE(took, 12s);
    EXPECT_EQ(starts().size(), 1u);  // sing-box never started
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    EXPECT_TRUE(platform::processes_running(binaries() / "xray").empty());
}

// Starts a connect in the background; the returned future holds its result.
std::future<std::expected<vpn::VpnStatus, std::string>> start_connect(CoreBench& bench,
                                                                      fakes::RecordingAppHandle& app,
                                                                      std::shared_ptr<vpn::VpnState> state,
                                                                      vpn::VpnConnectArg arg) {
    (void)bench;
    return asio::co_spawn(app.runtime(), vpn::connect_vpn(app, std::move(state), std::move(arg)),
                          asio::use_future);
}

TEST_F(ConnectRoad, DisconnectDuringConnectStopsItWithoutConnected) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT", "hang", 1);  // the 20-second wait
    auto pending = start_connect(*this, *app, state, request());
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    std::this_thread::sleep_for(1200ms);  // past the 900 ms check, inside the start-up wait
    auto after = run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    EXPECT_EQ(after.phase, vpn::Phase::Disconnected);
    ASSERT_EQ(pending.wait_for(3s), std::future_status::ready) << "the connect keeps waiting";
    auto result = pending.get();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->phase, vpn::Phase::Disconnected);
    EXPECT_EQ(phases(), (std::vector<std::string>{"disconnected", "connecting", "disconnected"}));
    EXPECT_EQ(state->status(), vpn::VpnStatus{});
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    EXPECT_TRUE(logs("[vpn] connected").empty());
}

TEST_F(ConnectRoad, OfTwoOverlappingConnectsTheLaterWins) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT_1", "hang", 1);  // the first waits out its start
    auto first = start_connect(*this, *app, state, request(testing_support::kVlessLink, "first"));
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    std::this_thread::sleep_for(1200ms);
    auto second = connect(request(testing_support::kVlessLink, "second"));
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_EQ(first.wait_for(3s), std::future_status::ready);
    auto earlier = first.get();
    ASSERT_TRUE(earlier.has_value());
    EXPECT_EQ(earlier->server_label, "second");  // the status current when it stopped
    for (auto& s : statuses()) {
        if (s["phase"] == "connected") {
            EXPECT_EQ(s["server_label"], "second");
        }
    }
    EXPECT_EQ(state->status().phase, vpn::Phase::Connected);
    EXPECT_EQ(state->status().server_label, "second");
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->core_processes.size(), 1u);
    EXPECT_EQ(state->core_processes[0].pid(), starts().back().second);
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{starts().back().second});
}

TEST_F(ConnectRoad, SessionCoreEndingOnItsOwnPublishesError) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT",
             (std::string("out:") + kReadyLine + ";sleep:1500;err:FATAL tun device lost;exit:2").c_str(), 1);
    auto result = connect(request());
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(eventually([&] { return phases().back() == "error"; }));
    const char* text = "sing-box остановился (exit code: 2): FATAL tun device lost";
    EXPECT_EQ(statuses().back(), status_json("error", "NL-1", text));
    EXPECT_EQ(logs("[vpn] ERROR").back(), std::string("[vpn] ERROR: ") + text);
    std::lock_guard lock(state->mutex);
    EXPECT_TRUE(state->core_processes.empty());
}

TEST_F(ConnectRoad, CoreKilledByDisconnectIsNoSessionError) {
    auto result = connect(request());
    ASSERT_TRUE(result.has_value()) << result.error();
    run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    std::this_thread::sleep_for(700ms);  // longer than the watcher's wait for the last lines
    EXPECT_EQ(phases().back(), "disconnected");
    EXPECT_TRUE(logs("[vpn] ERROR").empty());
}

}  // namespace
