/*
 * Tests ConnectAttempt::fail in the two situations it tells apart: while the attempt's claimed
 * status is still current, and after a later claim has replaced it. Each test claims a Connecting
 * status, runs fail on the fake app's runtime, and then inspects the returned value, the shared
 * VpnState and the events the fake app recorded.
 */
#include "vpn/connect_attempt.h"

#include <gtest/gtest.h>

#include "fakes/recording_app_handle.h"
#include "vpn/run_awaitable.h"

namespace {

using testing_support::run_awaitable;
using vpn::Phase;
using vpn::VpnStatus;

// A connect request carrying nothing but the server label.
vpn::VpnConnectArg labelled(std::optional<std::string> label) {
    vpn::VpnConnectArg request;
    request.server_label = std::move(label);
    return request;
}

TEST(ConnectAttemptFail, PublishesErrorAndLogsTheMessageWhileCurrent) {
    fakes::RecordingAppHandle app;
    auto state = std::make_shared<vpn::VpnState>();
    vpn::ConnectAttempt attempt(app, state, labelled(std::nullopt), app.runtime().get_executor());
    attempt.claim(VpnStatus{Phase::Connecting, std::nullopt, std::nullopt, std::nullopt});

    auto answer = run_awaitable(app.runtime(), attempt.fail("Конфигурация: bad"));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "Конфигурация: bad");
    EXPECT_EQ(state->status(),
              (VpnStatus{Phase::Error, std::nullopt, std::nullopt, "Конфигурация: bad"}));
    auto events = app.events();
    // First the status event carrying the error, with a null server_label because the request had
    // none, then the log line with the ERROR prefix.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "vpn://status");
    EXPECT_EQ(events[0].payload["server_label"], nullptr);
    EXPECT_EQ(events[1].event, "vpn://log");
    EXPECT_EQ(events[1].payload, "[vpn] ERROR: Конфигурация: bad");
}

TEST(ConnectAttemptFail, AfterATakeOverAnswersWhatTookOverAndPublishesNothing) {
    fakes::RecordingAppHandle app;
    auto state = std::make_shared<vpn::VpnState>();
    vpn::ConnectAttempt attempt(app, state, labelled("NL-1"), app.runtime().get_executor());
    attempt.claim(VpnStatus{Phase::Connecting, "NL-1", std::nullopt, std::nullopt});
    const VpnStatus later{Phase::Connecting, "DE-2", std::nullopt, std::nullopt};
    state->claim(later);  // a later connect

    auto answer = run_awaitable(app.runtime(), attempt.fail("boom"));
    // The answer is the later status rather than an error. The state then reads back as a default
    // VpnStatus.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, later);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(state->status(), VpnStatus{});
}

}  // namespace
