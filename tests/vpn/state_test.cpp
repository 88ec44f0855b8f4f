#include "vpn/state.h"

#include <gtest/gtest.h>

#include "fakes/recording_app_handle.h"
#include "vpn/run_awaitable.h"

namespace {

using testing_support::run_awaitable;
using vpn::Phase;
using vpn::VpnStatus;

TEST(VpnStatus, SerialisesFourKeysInOrderWithNulls) {
    EXPECT_EQ(vpn::status_reply_text(VpnStatus{}),
              R"({"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null})");
    VpnStatus connected{Phase::Connected, "Нидерланды \"1\"", 1734000000123ull, std::nullopt};
    EXPECT_EQ(vpn::status_reply_text(connected),
              "{\"phase\":\"connected\",\"server_label\":\"Нидерланды \\\"1\\\"\","
              "\"started_at_ms\":1734000000123,\"error\":null}");
    VpnStatus failed{Phase::Error, std::nullopt, std::nullopt, "x\ny"};
    EXPECT_EQ(vpn::status_reply_text(failed),
              R"({"phase":"error","server_label":null,"started_at_ms":null,"error":"x\ny"})");
    EXPECT_EQ(vpn::phase_text(Phase::Connecting), "connecting");
}

TEST(PublishStatus, EmitsFirstThenRefreshesTheTrayOnTheUiThread) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    std::vector<std::string> order;
    state.tray_refresh = [&](shell::AppHandle& a, const VpnStatus& s) {
        order.push_back("tray:" + std::string(vpn::phase_text(s.phase)) + " events=" +
                        std::to_string(app.events_named("vpn://status").size()));
        // The UI thread answers vpn_status with the same lock: publishing must not hold it.
        order.push_back("status:" + std::string(vpn::phase_text(state.status().phase)));
        (void)a;
    };
    state.current_status.phase = Phase::Connecting;
    vpn::publish_status(app, state, VpnStatus{Phase::Connecting, "a", {}, {}});
    EXPECT_EQ(order, (std::vector<std::string>{"tray:connecting events=1", "status:connecting"}));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].payload.dump(),
              R"({"phase":"connecting","server_label":"a","started_at_ms":null,"error":null})");
}

TEST(PublishStatus, WithoutATrayHookOnlyTheEventLeaves) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    vpn::publish_status(app, state, VpnStatus{});
    EXPECT_EQ(app.events_named("vpn://status").size(), 1u);
    EXPECT_TRUE(app.tray.images.empty());
}

TEST(DisconnectVpn, AlwaysPublishesDisconnectedOnceAndStopsEveryProcess) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    std::vector<int> pids;
    for (int i = 0; i < 2; ++i) {
        auto child = platform::ChildProcess::spawn({"/bin/sleep", {"30"}, false});
        ASSERT_TRUE(child.has_value());
        pids.push_back(child->pid());
        state.core_processes.push_back(std::move(*child));
    }
    state.current_status = {Phase::Connected, "x", 5, {}};
    state.controller_secret = "s";
    auto status = run_awaitable(app.runtime(), vpn::disconnect_vpn(app, state));
    EXPECT_EQ(status, VpnStatus{});
    EXPECT_TRUE(state.core_processes.empty());
    EXPECT_TRUE(state.controller_secret.empty());
    for (int pid : pids) EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));

    auto again = run_awaitable(app.runtime(), vpn::disconnect_vpn(app, state));
    EXPECT_EQ(again, VpnStatus{});
    EXPECT_EQ(app.events_named("vpn://status").size(), 2u);  // once per call
}

TEST(DisconnectVpn, TakesTheStateOverFromARunningConnect) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    int woken = 0;
    auto generation = vpn::claim_state(state, [&] { ++woken; });
    run_awaitable(app.runtime(), vpn::disconnect_vpn(app, state));
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(vpn::is_current(state, generation));
}

TEST(FailConnect, PublishesErrorAndLogsTheMessage) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    auto failure = vpn::fail_connect(app, state, std::nullopt, "Конфигурация: bad");
    EXPECT_EQ(failure.error(), "Конфигурация: bad");
    EXPECT_EQ(state.status(), (VpnStatus{Phase::Error, std::nullopt, std::nullopt, "Конфигурация: bad"}));
    auto events = app.events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "vpn://status");
    EXPECT_EQ(events[0].payload["server_label"], nullptr);
    EXPECT_EQ(events[1].event, "vpn://log");
    EXPECT_EQ(events[1].payload, "[vpn] ERROR: Конфигурация: bad");
}

TEST(FailConnect, ASupersededConnectPublishesNothing) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    auto mine = vpn::claim_state(state);
    vpn::claim_state(state);  // a disconnect or a later connect
    auto failure = vpn::fail_connect_if_current(app, state, mine, "x", "boom");
    EXPECT_EQ(failure.error(), "boom");
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(state.status(), VpnStatus{});
}

}  // namespace
