#include "vpn/state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/recording_app_handle.h"
#include "vpn/run_awaitable.h"

namespace {

using testing_support::run_awaitable;
using vpn::CommitOutcome;
using vpn::Phase;
using vpn::VpnStatus;

// All four keys are always written in this order, with null for any missing value. Quotes and
// newlines are escaped, and non-ASCII text is written as UTF-8 bytes.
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

// A failed spawn is reported through EXPECT and skipped, so the list can be shorter than count.
vpn::CoreProcessList sleepers(int count) {
    vpn::CoreProcessList out;
    for (int i = 0; i < count; ++i) {
        auto child = platform::ChildProcess::spawn({"/bin/sleep", {"30"}, false});
        EXPECT_TRUE(child.has_value());
        if (child) out.push_back(std::move(*child));
    }
    return out;
}

// A process counts as alive while /proc still has a directory for its pid.
bool alive(int pid) { return std::filesystem::exists("/proc/" + std::to_string(pid)); }

// The listener runs after the event was emitted (events=1). It reads state.status() from inside
// the callback, which would deadlock if commit still held the lock.
TEST(Commit, EmitsFirstThenTellsTheListenersWithoutHoldingTheLock) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    std::vector<std::string> order;
    state.add_listener([&](shell::AppHandle&, const VpnStatus& s) {
        order.push_back("listener:" + std::string(vpn::phase_text(s.phase)) +
                        " events=" + std::to_string(app.events_named("vpn://status").size()));
        // The UI thread answers vpn_status with the same lock: publishing must not hold it.
        order.push_back("status:" + std::string(vpn::phase_text(state.status().phase)));
    });
    // claim returns a generation token; a commit is accepted only while that token is the current
    // one.
    auto generation = state.claim(VpnStatus{});
    auto result = state.commit(app, generation, VpnStatus{Phase::Connecting, "a", {}, {}});
    EXPECT_EQ(result.outcome, CommitOutcome::Published);
    EXPECT_EQ(order,
              (std::vector<std::string>{"listener:connecting events=1", "status:connecting"}));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "*");
    EXPECT_EQ(events[0].payload.dump(),
              R"({"phase":"connecting","server_label":"a","started_at_ms":null,"error":null})");
}

// Outcomes: a stale generation or an unmet only_from phase gives Refused; a status equal to the
// current one gives Unchanged; any other gives Published.
TEST(Commit, ChangesTheStatusOnlyForTheCurrentGenerationAndOnlyWhenItDiffers) {
    const VpnStatus connected{Phase::Connected, "a", 5, {}};
    const VpnStatus error{Phase::Error, "a", {}, "xray остановился (exit code: 1)"};
    struct Case {
        const char* name;
        bool stale;
        VpnStatus status;
        std::optional<Phase> only_from;
        CommitOutcome outcome;
    };
    const Case cases[] = {
        {"a new status", false, error, std::nullopt, CommitOutcome::Published},
        {"the precondition holds", false, error, Phase::Connected, CommitOutcome::Published},
        {"the same status again", false, connected, std::nullopt, CommitOutcome::Unchanged},
        {"a later request owns the state", true, error, std::nullopt, CommitOutcome::Refused},
        {"the phase moved on", false, error, Phase::Connecting, CommitOutcome::Refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::RecordingAppHandle app;
        vpn::VpnState state;
        auto mine = state.claim(VpnStatus{});
        auto running = sleepers(1);
        const int pid = running[0].pid();
        // Installs a one-process session with the secret "secret" as the starting point for each
        // case.
        ASSERT_EQ(state.commit(app, mine, connected, {std::move(running), "secret"}).outcome,
                  CommitOutcome::Published);
        // A second claim makes `mine` stale, so the commit below must be refused.
        if (c.stale) state.claim(VpnStatus{});

        auto offered = sleepers(1);
        const int offered_pid = offered[0].pid();
        // Only "connected" brings a session; here it tells what the caller gets back.
        auto result = state.commit(app, mine, c.status, {std::move(offered), {}}, c.only_from);
        EXPECT_EQ(result.outcome, c.outcome);
        const bool changed = c.outcome == CommitOutcome::Published;
        EXPECT_EQ(app.events_named("vpn://status").size(), changed ? 2u : 1u);
        EXPECT_EQ(state.status(), changed ? c.status : connected);
        // A change hands the replaced session out; anything else gives the offer back.
        ASSERT_EQ(result.released.processes.size(), 1u);
        EXPECT_EQ(result.released.processes[0].pid(), changed ? pid : offered_pid);
        EXPECT_EQ(state.session_pids(),
                  changed ? std::vector<int>{offered_pid} : std::vector<int>{pid});
        // Publishing installs the offered session, whose secret is empty, so the secret is
        // cleared.
        EXPECT_EQ(state.controller_secret(), changed ? "" : "secret");
    }
}

// After the first call both sleepers are gone and the state is back to the default. The second
// call finds nothing to change and emits no event.
TEST(DisconnectVpn, StopsEveryProcessAndPublishesDisconnectedOnlyOnChange) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    auto running = sleepers(2);
    std::vector<int> pids = {running[0].pid(), running[1].pid()};
    state.commit(app, state.claim(VpnStatus{}), {Phase::Connected, "x", 5, {}},
                 {std::move(running), "s"});
    auto status = run_awaitable(app.runtime(), vpn::disconnect_vpn(app, state));
    EXPECT_EQ(status, VpnStatus{});
    EXPECT_EQ(state.status(), VpnStatus{});
    EXPECT_TRUE(state.session_pids().empty());
    EXPECT_TRUE(state.controller_secret().empty());
    for (int pid : pids) EXPECT_FALSE(alive(pid));
    EXPECT_EQ(app.events_named("vpn://status").size(), 2u);  // connected, disconnected

    EXPECT_EQ(run_awaitable(app.runtime(), vpn::disconnect_vpn(app, state)), VpnStatus{});
    EXPECT_EQ(app.events_named("vpn://status").size(), 2u);  // already disconnected
}

// Each claim can register a Claimant. A later claim calls the previous holder's wake once, and
// overtaken_by then returns the status that replaced it.
TEST(Claim, WakesTheConnectThatHeldTheStateAndTellsItWhatCameNext) {
    fakes::RecordingAppHandle app;
    vpn::VpnState state;
    int woken = 0;
    auto connect = std::make_shared<vpn::Claimant>();
    connect->wake = [&] { ++woken; };
    auto generation = state.claim(VpnStatus{Phase::Connecting, "first", {}, {}}, connect);
    EXPECT_TRUE(state.is_current(generation));
    EXPECT_EQ(state.overtaken_by(*connect), std::nullopt);

    const VpnStatus next{Phase::Connecting, "second", {}, {}};
    auto later = state.claim(next, std::make_shared<vpn::Claimant>());
    EXPECT_EQ(woken, 1);
    EXPECT_FALSE(state.is_current(generation));
    EXPECT_EQ(state.overtaken_by(*connect), next);
    // disconnect_vpn also overtakes the current claim; `connect` was already overtaken, so its
    // wake is not called a second time.
    run_awaitable(app.runtime(), vpn::disconnect_vpn(app, state));  // overtakes `later`'s holder
    EXPECT_FALSE(state.is_current(later));
    EXPECT_EQ(woken, 1);
}

// letting_go lists only claimants that engaged and were overtaken before calling let_go. A
// claimant overtaken before engaging is never listed.
TEST(Claim, WaitsOnlyForAConnectOvertakenWhileEngagedUntilItLetsGo) {
    vpn::VpnState state;
    auto engaged = std::make_shared<vpn::Claimant>();
    ASSERT_TRUE(
        state.engage(state.claim(VpnStatus{Phase::Connecting, "a", {}, {}}, engaged), *engaged));
    auto idle = std::make_shared<vpn::Claimant>();  // overtaken before it wrote anything
    const auto later = state.claim(VpnStatus{Phase::Connecting, "b", {}, {}}, idle);
    EXPECT_EQ(state.letting_go(), std::vector<std::shared_ptr<vpn::Claimant>>{engaged});
    state.claim(VpnStatus{});
    // engage needs the current generation, so `idle` cannot engage once the state was claimed
    // again.
    EXPECT_FALSE(state.engage(later, *idle)) << "a stale connect cannot engage";
    EXPECT_EQ(state.letting_go(), std::vector<std::shared_ptr<vpn::Claimant>>{engaged});

    // let_go removes the claimant from the waiting list.
    state.let_go(*engaged);
    EXPECT_TRUE(state.letting_go().empty());
    // A connect that let go before it was overtaken (its session committed) is not waited for.
    auto committed = std::make_shared<vpn::Claimant>();
    auto mine = state.claim(VpnStatus{Phase::Connecting, "c", {}, {}}, committed);
    ASSERT_TRUE(state.engage(mine, *committed));
    state.let_go(*committed);
    state.claim(VpnStatus{});
    EXPECT_TRUE(state.letting_go().empty());
}

}  // namespace
