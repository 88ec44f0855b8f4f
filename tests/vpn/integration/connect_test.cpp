// The connect routine against the stand-in core: statuses, log lines, attempts, diagnoses and
// the processes left behind (none).

#include "vpn/connect.h"

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_future.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "platform/process_scan.h"
#include "vpn/integration/core_fixture.h"
#include "vpn/socks_credentials.h"
#include "vpn/traffic.h"

namespace {

using namespace std::chrono_literals;
using testing_support::CoreBench;
using testing_support::eventually;
using testing_support::run_awaitable;

// The line that tests script the sing-box executable to print once it is up. It is also the text
// the forwarded log line must carry after the "[sing-box] " prefix.
constexpr const char* kReadyLine = "+0000 2025-01-01 00:00:00 INFO sing-box started (0.00s)";
// The error connect returns when all three starts reported FATAL while starting their service.
constexpr const char* kAdapterBusy =
    "Не удалось поднять сетевой туннель — адаптер занят. Отключите другой VPN и попробуйте снова.";

// Builds a status object as it is published, with null for each absent label or error.
// started_at_ms is always null here, so the object can match only statuses without a start time,
// such as connecting or error.
shell::Payload status_json(const char* phase, const char* label, const char* error = nullptr) {
    shell::Payload p = shell::Payload::object();
    p["phase"] = phase;
    p["server_label"] = label ? shell::Payload(label) : nullptr;
    p["started_at_ms"] = nullptr;
    p["error"] = error ? shell::Payload(error) : nullptr;
    return p;
}

using ConnectRoad = CoreBench;

// One SOCKS5 client exchange with 127.0.0.1:port, as another user of the machine could try it:
// the greeting offers user name/password (02) when credentials are given, else no
// authentication (00). Answers the proxy's last reply status, or -1 when it closed or answered
// out of turn. Stops at the first refusal.
int socks5_exchange(std::uint16_t port, std::optional<vpn::SocksCredentials> credentials) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::error_code ec;
    // Any failure to connect ends the exchange with -1 before anything is sent.
    socket.connect({asio::ip::address_v4::loopback(), port}, ec);
    if (ec) return -1;
    auto send = [&](std::vector<std::uint8_t> bytes) {
        asio::write(socket, asio::buffer(bytes), ec);
        return !ec;
    };
    auto receive = [&](std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        asio::read(socket, asio::buffer(bytes), ec);
        // A failed or short read yields an empty vector. Callers turn that into -1 by checking its
        // size.
        return ec ? std::vector<std::uint8_t>{} : bytes;
    };
    // Greeting: version 5 and one method offered, either user name/password (2) or none (0).
    if (!send({5, 1, static_cast<std::uint8_t>(credentials ? 2 : 0)})) return -1;
    auto method = receive(2);
    if (method.size() != 2) return -1;
    // 0xFF is the SOCKS5 reply for no acceptable method. It is returned as is, so a test can tell
    // a refusal from a closed socket.
    if (method[1] == 0xFF) return 0xFF;
    if (credentials) {
        // When credentials are offered, the proxy must choose method 2; any other choice counts as
        // out of turn.
        if (method[1] != 2) return -1;
        // User name/password sub-negotiation: version 1, then the user name and the password, each
        // behind a one-byte length.
        std::vector<std::uint8_t> auth = {1,
                                          static_cast<std::uint8_t>(credentials->username.size())};
        auth.insert(auth.end(), credentials->username.begin(), credentials->username.end());
        auth.push_back(static_cast<std::uint8_t>(credentials->password.size()));
        auth.insert(auth.end(), credentials->password.begin(), credentials->password.end());
        if (!send(auth)) return -1;
        auto verdict = receive(2);
        if (verdict.size() != 2) return -1;
        // A nonzero status byte is the proxy's refusal of the pair and becomes the result.
        if (verdict[1] != 0) return verdict[1];
    } else if (method[1] != 0) {
        return -1;
    }
    if (!send({5, 1, 0, 1, 1, 1, 1, 1, 1, 0xBB})) return -1;
    auto reply = receive(4);
    // reply[1] is the reply field of the answer, where 0 means the proxy granted the connection.
    return reply.size() == 4 ? reply[1] : -1;
}

TEST_F(ConnectRoad, SuccessPublishesTheStatusesAndLinesInOrderAndServesTraffic) {
    testing::internal::CaptureStderr();
    // The label holds quotes, so the test can check how they are escaped in the stderr line and
    // kept in the published status.
    auto result = connect(request(testing_support::kVlessLink, "NL \"1\""));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->phase, vpn::Phase::Connected);
    ASSERT_TRUE(result->started_at_ms.has_value());

    // From the fresh state the first step ("disconnected") changes nothing, so it is not sent.
    auto seen = statuses();
    // Exactly two statuses are published: connecting with the label, then the final one.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], status_json("connecting", "NL \"1\""));
    // The last published status must equal status_payload of the returned one, start time
    // included.
    EXPECT_EQ(seen[1], vpn::status_payload(*result));
    EXPECT_EQ(seen[1]["phase"], "connected");

    EXPECT_EQ(logs("[vpn]"),
              (std::vector<std::string>{"[vpn] connect server=NL \"1\" proto=vless",
                                        "[vpn] config-source=link", "[vpn] connected"}));
    // The core's lines are forwarded by their reader after it signalled readiness, so where the
    // ready line falls relative to "[vpn] connected" is a race; it is forwarded exactly once.
    EXPECT_TRUE(
        eventually([&] { return logs(std::string("[sing-box] ") + kReadyLine).size() == 1u; }));

    // The debug line shows the label wrapped as Some("…") with its quotes escaped, a zero-length
    // page configuration, and "-" for the absent subscription URL.
    EXPECT_NE(err.find("[vpn] connect: server=Some(\"NL \\\"1\\\"\") hysteria2=false "
                       "client_config=0 sub_url=-\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[client-config] нет sub_url — пропускаю загрузку\n"), std::string::npos);
    EXPECT_NE(err.find("[vpn] config source: построен из ссылки\n"), std::string::npos);
    EXPECT_NE(
        err.find("[vpn] sing-box config → " + (data_folder() / "singbox_config.json").string()),
        std::string::npos);
    EXPECT_NE(err.find("[vpn] bin: " + (binaries() / "sing-box").string()), std::string::npos);

    auto config = written_config();
    auto& api = config["experimental"]["clash_api"];
    EXPECT_EQ(api["external_controller"], "127.0.0.1:9797");
    const std::string secret = api["secret"].get<std::string>();
    // The clash secret is 64 lowercase hexadecimal characters.
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
    // A session of sing-box alone tracks exactly one process.
    EXPECT_EQ(state->session_pids().size(), 1u);
    if (testing_support::tun_permitted())
        EXPECT_TRUE(platform::network_interface_exists("velmorian-tun"));
    else
        std::cout << "[ note ] TUN devices are not permitted here; the adapter check is skipped\n";

    // The counters come from the stand-in, which only answers with the session's secret. A query
    // that misses its time limit on a busy machine answers zeros, so each is awaited.
    vpn::TrafficCounters first;
    // first is assigned inside the predicate, so the values from the query that succeeded become
    // the baseline the next check must exceed.
    EXPECT_TRUE(eventually([&] {
        first = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
        return first.up > 0 && first.down > 0;
    })) << "the counters stayed zero";
    vpn::TrafficCounters second;
    EXPECT_TRUE(eventually([&] {
        second = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
        return second.up > first.up && second.down > first.down;
    })) << "the counters did not grow";

    auto after = run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    // VpnStatus{} is the disconnected status, with no label, start time or error.
    EXPECT_EQ(after, vpn::VpnStatus{});
    EXPECT_EQ(phases().back(), "disconnected");
    // child_pids lists the test process's live children, so an empty set means no core outlived
    // the disconnect.
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    EXPECT_FALSE(platform::network_interface_exists("velmorian-tun"));
    // After a disconnect, the traffic counters are all zero.
    auto zeros = run_awaitable(app->runtime(), vpn::vpn_traffic(*app, *state));
    EXPECT_EQ(zeros, vpn::TrafficCounters{});
}

// "orphan" leaves a stale engine copy behind, "err:" prints the FATAL line on stderr, and "hang"
// keeps the process alive. So the FATAL line alone must make connect give up on the start and try
// again.
TEST_F(ConnectRoad, FatalLineRestartsThreeTimesWithTheCleanUpBeforeTheSecondAndThird) {
    // Each start leaves a stale copy of the engine behind, then reports FATAL and keeps running.
    ::setenv("STAND_IN_SINGBOX_SCRIPT", "orphan;err:+0000 FATAL[0000] start service: boom;hang", 1);
    auto result = connect(request());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), kAdapterBusy);
    EXPECT_EQ(starts().size(), 3u);
    // orphans() lists the stale copies in start order, one per start.
    auto stale = orphans();
    ASSERT_EQ(stale.size(), 3u);
    EXPECT_FALSE(running(stale[0])) << "cleaned up before attempt 2";
    EXPECT_FALSE(running(stale[1])) << "cleaned up before attempt 3";
    EXPECT_TRUE(running(stale[2])) << "no clean-up after the last attempt";
    // The error status keeps NL-1, the label request() gives by default.
    EXPECT_EQ(statuses().back(), status_json("error", "NL-1", kAdapterBusy));
    EXPECT_EQ(logs("[vpn] ERROR"),
              std::vector<std::string>{std::string("[vpn] ERROR: ") + kAdapterBusy});
    // Forwarding follows the start-up signal, so the last line may trail the routine's end.
    EXPECT_TRUE(eventually([&] { return logs("[sing-box] +0000 FATAL").size() == 3u; }));
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    // After the failure, no process is counted as the session's.
    EXPECT_TRUE(state->session_pids().empty());
}

// The _1 and _2 variables script the first and second starts. The third start has no script of its
// own, and it is the one that connects.
TEST_F(ConnectRoad, FatalTwiceThenReadyConnectsOnTheThirdStart) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT_1", "err:panic: runtime error;hang", 1);
    ::setenv("STAND_IN_SINGBOX_SCRIPT_2", "out:FATAL again;hang", 1);
    auto result = connect(request());
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(starts().size(), 3u);
    // Failed starts add no phases, so only connecting and connected are published.
    EXPECT_EQ(phases(), (std::vector<std::string>{"connecting", "connected"}));
    EXPECT_EQ(state->session_pids(), std::vector<int>{starts().back().second});
}

// "hang" prints nothing. After the 20-second wait, connect treats the silent core as up, using a
// single start.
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

// Each script ends the core before it is ready. Every case uses all three starts and ends with the
// diagnosis drawn from the core's output or exit code.
TEST_F(ConnectRoad, EveryEarlyExitHasItsDiagnosisAfterThreeStarts) {
    struct Case {
        const char* script;
        std::string expected;
    };
    const std::string capability =
        "Ядру sing-box не хватает права CAP_NET_ADMIN для TUN. Выдайте его командой: sudo setcap "
        "cap_net_admin,cap_net_bind_service=eip " +
        (binaries() / "sing-box").string();
    // The signal case reports 0x80000000 plus signal 11, that is 0x8000000b, as its exit code.
    const Case cases[] = {
        {"err:open /dev/net/tun: operation not permitted;exit:1", capability},
        {"err:FATAL listen tcp 127.0.0.1:9797: bind: address already in use;exit:1",
         "sing-box: локальный порт занят другим VPN (например HAPP). Закройте другой VPN-клиент и "
         "попробуйте снова."},
        // Both lines on one stream: the two readers race, so only one stream has a defined order.
        {"err:loading;err:decode config: unexpected EOF;exit:1",
         "sing-box: decode config: unexpected EOF"},
        {"exit:3", "sing-box завершился сразу (exit code: 3)"},
        {"signal:11", "sing-box завершился сразу (exit code: 0x8000000b)"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.script);
        ::setenv("STAND_IN_SINGBOX_SCRIPT", c.script, 1);
        // Clears the record of starts, so each case counts only its own.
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
    // Removes the executable from the test's resource folder, so connect fails before any start
    // and names the path it looked in.
    std::filesystem::remove(binaries() / "sing-box");
    auto result = connect(request());
    ASSERT_FALSE(result.has_value());
    // The test's own resource folder is the one looked in, whatever the source tree holds.
    EXPECT_EQ(result.error(), "Движок sing-box не найден: " + (binaries() / "sing-box").string());
    EXPECT_EQ(phases(), (std::vector<std::string>{"connecting", "error"}));
}

TEST_F(ConnectRoad, BrokenLinkFailsWithTheParserText) {
    // This link fails to parse. The error carries the parser's text behind the "Конфигурация: "
    // prefix, and no core is started.
    auto result = connect(request("VLESS://x@h:1"));
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(result.error().starts_with("Конфигурация: ")) << result.error();
    EXPECT_TRUE(starts().empty());
}

// The xHTTP link runs Xray behind sing-box, writing a configuration for each, and Xray is started
// at least once before sing-box.
TEST_F(ConnectRoad, XrayRoadProbesTheSocksPortAndKeepsBothProcesses) {
    auto result = connect(request(testing_support::kXhttpLink));
    ASSERT_TRUE(result.has_value()) << result.error();
    auto xray = written_config("xray_config.json");
    ASSERT_TRUE(xray.is_object());
    auto config = written_config();
    EXPECT_EQ(config["experimental"]["clash_api"]["external_controller"], "127.0.0.1:9797");
    // On a busy machine another program can take the picked port before Xray binds it; Xray is
    // then started again on a new one, so only the last Xray start belongs to the session.
    auto who = starts();
    ASSERT_GE(who.size(), 2u);
    // Every start but the last is an Xray start.
    EXPECT_EQ(starts_of("xray"), who.size() - 1);
    EXPECT_EQ(who.back().first, "sing-box");
    // The session's pids are the last Xray first, then sing-box.
    EXPECT_EQ(state->session_pids(),
              (std::vector<int>{who[who.size() - 2].second, who.back().second}));  // Xray first
}

TEST_F(ConnectRoad, XraySocksPortServesOnlyTheSessionsCredentials) {
    testing::internal::CaptureStderr();
    auto result = connect(request(testing_support::kXhttpLink));
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(result.has_value()) << result.error();
    // The first inbound of the Xray configuration is the local SOCKS port that sing-box reaches
    // Xray through.
    auto inbound = written_config("xray_config.json")["inbounds"][0];
    ASSERT_EQ(inbound["settings"]["auth"], "password");
    ASSERT_EQ(inbound["settings"]["accounts"].size(), 1u);
    const vpn::SocksCredentials mine{inbound["settings"]["accounts"][0]["user"],
                                     inbound["settings"]["accounts"][0]["pass"]};
    // The session's user name has 32 characters and its password 64; the end of the test checks
    // they are fresh per session.
    EXPECT_EQ(mine.username.size(), 32u);
    EXPECT_EQ(mine.password.size(), 64u);
    const std::uint16_t port = inbound["port"].get<std::uint16_t>();
    EXPECT_EQ(inbound["listen"], "127.0.0.1");

    // sing-box, the tunnel's way into Xray, carries the same pair.
    nlohmann::json socks_outbound;
    const auto config = written_config();
    for (auto& outbound : config["outbounds"])
        if (outbound.value("type", "") == "socks") socks_outbound = outbound;
    EXPECT_EQ(socks_outbound["username"], mine.username);
    EXPECT_EQ(socks_outbound["password"], mine.password);

    // A client offering no authentication is refused with 0xFF at method selection.
    EXPECT_EQ(socks5_exchange(port, std::nullopt), 0xFF) << "a client without credentials";
    // Any answer but success passes here: a wrong password may draw a nonzero status byte or a
    // closed socket (-1).
    EXPECT_NE(socks5_exchange(port, vpn::SocksCredentials{mine.username, "guess"}), 0)
        << "a client with a guessed password";
    // The session's own pair completes the whole exchange, and the CONNECT reply is 0.
    EXPECT_EQ(socks5_exchange(port, mine), 0) << "the session's own client";

    // logs() without a prefix returns every published line. Neither half of the pair may appear in
    // any of them or on stderr.
    for (auto& line : logs()) {
        EXPECT_EQ(line.find(mine.password), std::string::npos) << line;
        EXPECT_EQ(line.find(mine.username), std::string::npos) << line;
    }
    EXPECT_EQ(err.find(mine.password), std::string::npos);
    EXPECT_EQ(err.find(mine.username), std::string::npos);

    // Each session has its own pair.
    ASSERT_TRUE(connect(request(testing_support::kXhttpLink)).has_value());
    auto next = written_config("xray_config.json")["inbounds"][0]["settings"]["accounts"][0];
    EXPECT_NE(next["pass"], mine.password);
    EXPECT_NE(next["user"], mine.username);
}

TEST_F(ConnectRoad, XrayPortTakenBeforeItsBindIsTriedOnANewPort) {
    struct Case {
        const char* taken_starts;  // how many Xray starts find their port held by another listener
        bool connects;
        std::size_t xray_starts;
    };
    // With STAND_IN_XRAY_PORT_TAKEN set to n, the first n Xray starts find their port held. Three
    // taken starts use up every try, so connect fails.
    const Case cases[] = {{"1", true, 2}, {"2", true, 3}, {"3", false, 3}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.taken_starts);
        ::setenv("STAND_IN_XRAY_PORT_TAKEN", c.taken_starts, 1);
        std::filesystem::remove(root / "state" / "starts");
        auto result = connect(request(testing_support::kXhttpLink));
        auto who = starts();
        // (at least: a busy machine can take a port on its own, see above)
        EXPECT_GE(starts_of("xray"), c.xray_starts);
        if (c.connects) {
            ASSERT_TRUE(result.has_value()) << result.error();
            EXPECT_EQ(who.back().first, "sing-box");
            // The engine reaches the port the last Xray start was given.
            auto xray = written_config("xray_config.json");
            auto config = written_config();
            // An optional, so that a missing socks outbound makes the comparison fail instead of
            // matching a default of 0.
            std::optional<int> socks_port;
            for (auto& outbound : config["outbounds"])
                if (outbound.value("type", "") == "socks")
                    socks_port = outbound.value("server_port", 0);
            EXPECT_EQ(socks_port, xray["inbounds"][0]["port"].get<int>());
            EXPECT_EQ(state->session_pids(),
                      (std::vector<int>{who[who.size() - 2].second, who.back().second}));
        } else {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(),
                      "xray: локальный порт занят другим VPN (например HAPP). Закройте другой "
                      "VPN-клиент и попробуйте снова.");
            // Only Xray's three starts are recorded in this case.
            EXPECT_EQ(who.size(), c.xray_starts);  // the last try, and sing-box never started
            EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
        }
        // Disconnects between cases, so each case starts from a stopped session.
        run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    }
}

// STAND_IN_SOCKS_REPLY=fail makes Xray fail the probe's request. Connect gives up after 12
// seconds, never starts sing-box and leaves no Xray running.
TEST_F(ConnectRoad, XrayProbeFailureEndsAfterTwelveSecondsWithNothingLeft) {
    ::setenv("STAND_IN_SOCKS_REPLY", "fail", 1);
    auto begun = std::chrono::steady_clock::now();
    auto result = connect(request(testing_support::kXhttpLink));
    auto took = std::chrono::steady_clock::now() - begun;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(),
              "xray не смог установить xHTTP-туннель за 12 секунд. Попробуйте другой сервер.");
    EXPECT_GE(took, 12s);
    EXPECT_EQ(starts_of("sing-box"), 0u);
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    // Also catches Xray processes that are not this test's children.
    EXPECT_TRUE(platform::processes_running(binaries() / "xray").empty());
}

// Starts a connect in the background; the returned future holds its result.
std::future<std::expected<vpn::VpnStatus, std::string>> start_connect(
    CoreBench& bench, fakes::RecordingAppHandle& app, std::shared_ptr<vpn::VpnState> state,
    vpn::VpnConnectArg arg) {
    (void)bench;
    // co_spawn with use_future runs the connect on the app's runtime and makes the future ready
    // once it returns.
    return asio::co_spawn(app.runtime(), vpn::connect_vpn(app, std::move(state), std::move(arg)),
                          asio::use_future);
}

TEST_F(ConnectRoad, DisconnectDuringConnectStopsItWithoutConnected) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT", "hang", 1);  // the 20-second wait
    auto pending = start_connect(*this, *app, state, request());
    // Waits until the core has started, so the disconnect meets a connect that is in its start-up
    // wait.
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    std::this_thread::sleep_for(1200ms);  // past the 900 ms check, inside the start-up wait
    auto after = run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    EXPECT_EQ(after.phase, vpn::Phase::Disconnected);
    // The connect must notice the disconnect and return well before its 20-second wait would end.
    ASSERT_EQ(pending.wait_for(3s), std::future_status::ready) << "the connect keeps waiting";
    auto result = pending.get();
    ASSERT_TRUE(result.has_value());
    // An interrupted connect answers with the disconnected status, not with an error.
    EXPECT_EQ(result->phase, vpn::Phase::Disconnected);
    EXPECT_EQ(phases(), (std::vector<std::string>{"connecting", "disconnected"}));
    EXPECT_EQ(state->status(), vpn::VpnStatus{});
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
    EXPECT_TRUE(logs("[vpn] connected").empty());
}

TEST_F(ConnectRoad, OfTwoOverlappingConnectsTheLaterWins) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT_1", "hang", 1);  // the first waits out its start
    auto first = start_connect(*this, *app, state, request(testing_support::kVlessLink, "first"));
    ASSERT_TRUE(eventually([&] { return starts().size() == 1; }));
    std::this_thread::sleep_for(1200ms);
    // The later connect runs while the first still waits out its start. It takes over and reaches
    // connected itself.
    auto second = connect(request(testing_support::kVlessLink, "second"));
    ASSERT_TRUE(second.has_value()) << second.error();
    ASSERT_EQ(first.wait_for(3s), std::future_status::ready);
    auto earlier = first.get();
    ASSERT_TRUE(earlier.has_value());
    // The status the later request announced: not "connected", and not the first's label.
    EXPECT_EQ(*earlier,
              (vpn::VpnStatus{vpn::Phase::Connecting, "second", std::nullopt, std::nullopt}));
    for (auto& s : statuses()) {
        if (s["phase"] == "connected") {
            EXPECT_EQ(s["server_label"], "second");
        }
    }
    EXPECT_EQ(state->status().phase, vpn::Phase::Connected);
    EXPECT_EQ(state->status().server_label, "second");
    EXPECT_EQ(state->session_pids(), std::vector<int>{starts().back().second});
    // Only the later connect's core is still a child; the first one's core was stopped.
    EXPECT_EQ(testing_support::child_pids(), std::set<int>{starts().back().second});
}

// A request of the engine held on an executor of the test's: advance_until() runs it only until
// `reached` holds (say, it has handed its kill to the blocking pool), and it comes back from
// whatever it then waits for only in finish(). So its end falls after whatever the test does in
// between, as when the blocking pool or the runtime is busy.
template <class T>
class Held {
  public:
    // Spawns on home_, which nothing runs yet, so the work moves only inside advance_until or
    // finish.
    explicit Held(asio::awaitable<T> work)
        : done_(asio::co_spawn(home_, std::move(work), asio::use_future)) {}
    template <class Pred>
    bool advance_until(Pred reached) {
        // poll_one runs at most one ready handler per check, so the work halts soon after
        // reached() turns true. The comma operator discards poll_one's count.
        return eventually([&] { return home_.poll_one(), reached(); });
    }
    T finish() {
        // run() drives the remaining work to its end, after which the future holds the result.
        home_.run();
        return done_.get();
    }

  private:
    // Declared before done_, so the context exists when the constructor's initialiser spawns onto
    // it.
    asio::io_context home_;
    std::future<T> done_;
};

TEST_F(ConnectRoad, ALateDisconnectLeavesTheNewerConnectsStatus) {
    struct Case {
        const char* name;
        bool engine_present;
        const char* last_phase;
    };
    for (const Case& c : {Case{"the newer connect fails", false, "error"},
                          Case{"the newer connect comes up", true, "connected"}}) {
        SCOPED_TRACE(c.name);
        // Puts the executable back each round, since the first case removes it.
        std::filesystem::copy_file(STAND_IN_CORE, binaries() / "sing-box",
                                   std::filesystem::copy_options::overwrite_existing);
        ASSERT_TRUE(connect(request(testing_support::kVlessLink, "first")).has_value());
        const int first_core = starts().back().second;

        Held<vpn::VpnStatus> late(vpn::disconnect_vpn(*app, *state));
        // Lets the disconnect run only until it has taken the session's pids, then holds it before
        // it publishes its end.
        ASSERT_TRUE(late.advance_until([&] { return state->session_pids().empty(); }));
        ASSERT_TRUE(eventually([&] { return !running(first_core); }));
        // Without the engine, the newer connect fails, which gives the error case.
        if (!c.engine_present) std::filesystem::remove(binaries() / "sing-box");
        const std::size_t seen_before = phases().size();
        auto newer = connect(request(testing_support::kVlessLink, "second"));
        // The held disconnect ends only now, after the newer connect, and still answers
        // disconnected.
        EXPECT_EQ(late.finish(), vpn::VpnStatus{});

        auto now = state->status();
        // The disconnect ended late, but it did not overwrite the newer connect's phase or label.
        EXPECT_EQ(vpn::phase_text(now.phase), c.last_phase);
        EXPECT_EQ(now.server_label, "second");
        auto seen = phases();
        // Drops the phases from before the held disconnect, leaving only the ones published since.
        seen.erase(seen.begin(), seen.begin() + static_cast<std::ptrdiff_t>(seen_before));
        EXPECT_EQ(seen, (std::vector<std::string>{"disconnected", "connecting", c.last_phase}));
        if (newer) {
            auto cores = state->session_pids();
            ASSERT_EQ(cores.size(), 1u);
            EXPECT_TRUE(running(cores[0]));
        }
        run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    }
}

// The core reports ready, runs for 1.5 s, prints a FATAL line and exits with code 2. The published
// error must combine that exit code with its last line.
TEST_F(ConnectRoad, SessionCoreEndingOnItsOwnPublishesError) {
    ::setenv(
        "STAND_IN_SINGBOX_SCRIPT",
        (std::string("out:") + kReadyLine + ";sleep:1500;err:FATAL tun device lost;exit:2").c_str(),
        1);
    auto result = connect(request());
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_TRUE(eventually([&] { return phases().back() == "error"; }));
    const char* text = "sing-box остановился (exit code: 2): FATAL tun device lost";
    EXPECT_EQ(statuses().back(), status_json("error", "NL-1", text));
    EXPECT_EQ(logs("[vpn] ERROR").back(), std::string("[vpn] ERROR: ") + text);
    EXPECT_TRUE(state->session_pids().empty());
}

// The first connect is held after its core's start. The test checks that it answers with the
// status of whatever overtook it, and that it never publishes beyond connecting under its own
// label.
TEST_F(ConnectRoad, AnOvertakenConnectAnswersWhatTookItOverNeverConnected) {
    struct Case {
        const char* name;
        bool by_connect;
        vpn::VpnStatus answer;
    };
    for (const Case& c :
         {Case{"a disconnect", false, vpn::VpnStatus{}},
          Case{"a later connect that came up", true,
               vpn::VpnStatus{vpn::Phase::Connecting, "second", std::nullopt, std::nullopt}}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(root / "state" / "starts");
        Held<std::expected<vpn::VpnStatus, std::string>> first(
            vpn::connect_vpn(*app, state, request(testing_support::kVlessLink, "first")));
        ASSERT_TRUE(first.advance_until([&] { return starts().size() == 1; }));
        // generation() identifies the first connect's claim on the state. is_current(held) turns
        // false once another request claims the state.
        const auto held = state->generation();
        // The later request waits for the held connect to let go of its core, so the held one
        // comes back while that request is under way.
        auto later = asio::co_spawn(
            app->runtime(),
            [&]() -> asio::awaitable<vpn::VpnStatus> {
                if (!c.by_connect) co_return co_await vpn::disconnect_vpn(*app, *state);
                auto connected = co_await vpn::connect_vpn(
                    *app, state, request(testing_support::kVlessLink, "second"));
                // A failed later connect becomes an Error status, so the coroutine has a single
                // return type.
                co_return connected.value_or(vpn::VpnStatus{vpn::Phase::Error, {}, {}, {}});
            },
            asio::use_future);
        // The take-over must happen before the held connect is let go.
        ASSERT_TRUE(eventually([&] { return !state->is_current(held); }));

        auto answer = first.finish();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, c.answer);
        const auto now = later.get();
        EXPECT_EQ(now.phase, c.by_connect ? vpn::Phase::Connected : vpn::Phase::Disconnected);
        EXPECT_EQ(state->status(), now) << "the overtaken connect changed the status";
        // No status under the label "first" may go beyond connecting.
        for (auto& s : statuses()) {
            if (s["server_label"] == "first") {
                EXPECT_EQ(s["phase"], "connecting") << s.dump();
            }
        }
        run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    }
}

// Xray reports that it started, then waits for the file xray-ends in the state folder before it
// prints its error and exits with 5.
TEST_F(ConnectRoad, XrayEndingOnItsOwnPublishesErrorAndStopsSingBox) {
    ::setenv("STAND_IN_XRAY_SCRIPT", "out:Xray started;await:xray-ends;err:proxy: core lost;exit:5",
             1);
    auto result = connect(request(testing_support::kXhttpLink));
    ASSERT_TRUE(result.has_value()) << result.error();
    // Writing the file lets Xray's script go on to its exit.
    std::ofstream(root / "state" / "xray-ends").put('\n');

    ASSERT_TRUE(eventually([&] { return phases().back() == "error"; }));
    const char* text = "xray остановился (exit code: 5): proxy: core lost";
    EXPECT_EQ(statuses().back(), status_json("error", "NL-1", text));
    EXPECT_EQ(logs("[vpn] ERROR"), std::vector<std::string>{std::string("[vpn] ERROR: ") + text});
    // Xray's end must also stop sing-box, leaving no children.
    EXPECT_TRUE(eventually([] { return testing_support::child_pids().empty(); }))
        << "sing-box outlived its Xray";
    EXPECT_TRUE(state->session_pids().empty());
}

TEST_F(ConnectRoad, ATakeOverWhileXrayIsProbedStartsNoEngine) {
    // Xray's answer to the probe waits for the test's cue, so the take-over falls between the
    // probe's request and its success.
    ::setenv("STAND_IN_SOCKS_HOLD", "socks-go", 1);
    struct Case {
        const char* name;
        vpn::VpnStatus intent;
    };
    for (const Case& c : {Case{"a disconnect", vpn::VpnStatus{}},
                          Case{"a later connect", vpn::VpnStatus{vpn::Phase::Connecting, "second",
                                                                 std::nullopt, std::nullopt}}}) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"starts", "socks-requests", "socks-go"})
            std::filesystem::remove(root / "state" / name);
        // Removing the configuration lets the test see whether a sing-box configuration was
        // written after the take-over.
        std::filesystem::remove(data_folder() / "singbox_config.json");
        auto pending =
            start_connect(*this, *app, state, request(testing_support::kXhttpLink, "first"));
        // Waits until Xray has received exactly one probe request, which it holds unanswered.
        ASSERT_TRUE(eventually([&] { return socks_requests() == 1; }));
        state->claim(c.intent);  // the first thing a disconnect or a later connect does
        // Releases the probe answer that Xray was holding.
        cue("socks-go");

        auto answer = pending.get();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // The answer is the intent that took over, not connected.
        EXPECT_EQ(*answer, c.intent);
        EXPECT_EQ(starts_of("sing-box"), 0u) << "an engine was started after the take-over";
        EXPECT_FALSE(std::filesystem::exists(data_folder() / "singbox_config.json"))
            << "the configuration of whoever took over could have been replaced";
        EXPECT_EQ(testing_support::child_pids(), std::set<int>{});
        run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    }
}

TEST_F(ConnectRoad, ADisconnectAnswersOnlyOnceTheConnectItOvertookHasStoppedItsCores) {
    // The core that ignores SIGTERM ends only at the kill after the grace period.
    struct Case {
        const char* name;
        const char* link;
        const char* singbox_script;
        const char* xray_script;
    };
    for (const Case& c :
         {Case{"sing-box in its start", testing_support::kVlessLink, "ignore-term;hang", nullptr},
          Case{"Xray under a sing-box in its start", testing_support::kXhttpLink, "hang",
               "ignore-term;out:Xray started;hang"}}) {
        SCOPED_TRACE(c.name);
        clear_behaviour();
        ::setenv("STAND_IN_SINGBOX_SCRIPT", c.singbox_script, 1);
        if (c.xray_script) ::setenv("STAND_IN_XRAY_SCRIPT", c.xray_script, 1);
        std::filesystem::remove(root / "state" / "starts");
        app->clear_events();
        auto pending = start_connect(*this, *app, state, request(c.link, "first"));
        ASSERT_TRUE(eventually([&] { return starts_of("sing-box") == 1; }));
        std::vector<int> cores;
        // Collects every core started so far, sing-box and Xray alike, for the check after the
        // disconnect.
        for (auto& [role, pid] : starts()) cores.push_back(pid);

        auto after = run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
        EXPECT_EQ(after, vpn::VpnStatus{});
        // What quitting relies on: the process ends right after this answer.
        for (int pid : cores) EXPECT_FALSE(running(pid)) << "core " << pid << " still runs";

        auto answer = pending.get();
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, vpn::VpnStatus{});
        // Only connecting and disconnected are published, with nothing from the overtaken connect.
        EXPECT_EQ(phases(), (std::vector<std::string>{"connecting", "disconnected"}));
        EXPECT_EQ(state->status(), vpn::VpnStatus{});
    }
}

TEST_F(ConnectRoad, ADisconnectAnswersOnlyOnceTheCoresBeingStoppedByAnotherHaveEnded) {
    // The session's sing-box ignores SIGTERM, so whoever stops it takes the whole grace period.
    struct Case {
        const char* name;
        bool after_xray_ended;  // else: a first disconnect is still stopping the session
    };
    for (const Case& c : {Case{"the session's Xray ended on its own", true},
                          Case{"a first disconnect stops the session", false}}) {
        SCOPED_TRACE(c.name);
        clear_behaviour();
        // Removes the cue left by the last case, so Xray waits again.
        std::filesystem::remove(root / "state" / "xray-ends");
        ::setenv("STAND_IN_XRAY_SCRIPT", "out:Xray started;await:xray-ends;exit:5", 1);
        ::setenv("STAND_IN_SINGBOX_SCRIPT",
                 (std::string("ignore-term;out:") + kReadyLine + ";hang").c_str(), 1);
        ASSERT_TRUE(connect(request(testing_support::kXhttpLink)).has_value());
        // The last start is sing-box, because Xray starts before it.
        const int singbox = starts().back().second;
        std::optional<std::future<vpn::VpnStatus>> first;
        if (c.after_xray_ended) {
            cue("xray-ends");
            ASSERT_TRUE(eventually([&] { return phases().back() == "error"; }));
        } else {
            first =
                asio::co_spawn(app->runtime(), vpn::disconnect_vpn(*app, *state), asio::use_future);
            // The first disconnect has taken the pids but is still in the grace period of the
            // sing-box that ignores SIGTERM.
            ASSERT_TRUE(eventually([&] { return state->session_pids().empty(); }));
        }

        // As quitting does: the process ends right after this answer.
        EXPECT_EQ(run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state)),
                  vpn::VpnStatus{});
        // The second disconnect answered only after the other stopper's sing-box had ended.
        EXPECT_FALSE(running(singbox)) << "sing-box still runs";
        EXPECT_EQ(phases().back(), "disconnected");
        if (first) {
            EXPECT_EQ(first->get(), vpn::VpnStatus{});
        }
        cue("xray-ends");  // lets Xray's reader end, whoever stopped it
    }
}

// A core ended by a disconnect must not be reported as a session error.
TEST_F(ConnectRoad, CoreKilledByDisconnectIsNoSessionError) {
    auto result = connect(request());
    ASSERT_TRUE(result.has_value()) << result.error();
    run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
    std::this_thread::sleep_for(700ms);  // longer than the watcher's wait for the last lines
    EXPECT_EQ(phases().back(), "disconnected");
    EXPECT_TRUE(logs("[vpn] ERROR").empty());
}

}  // namespace
