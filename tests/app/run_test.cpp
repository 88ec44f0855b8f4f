#include "app/run.h"

#include <gtest/gtest.h>

#include <string>

#include "fakes/recording_app_handle.h"
#include "vpn/state.h"

namespace {

TEST(MakeVpnState, StartsDisconnectedAndPublishingRedrawsTheTray) {
    fakes::RecordingAppHandle app;
    auto state = app::make_vpn_state();
    // status_reply_text serialises the status; every optional field is null before any commit.
    EXPECT_EQ(vpn::status_reply_text(state->status()),
              R"({"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null})");
    EXPECT_TRUE(state->session_pids().empty());

    vpn::VpnStatus connected{vpn::Phase::Connected, "Хельсинки", 1700000000000ull, std::nullopt};
    // The status goes through claim first, and commit takes what claim returned together with the
    // same status to publish it through the app.
    state->commit(app, state->claim(connected), connected);
    // Event first, then the tray.
    ASSERT_EQ(app.events_named("vpn://status").size(), 1u);
    ASSERT_EQ(app.tray.tooltips.size(), 1u);
    EXPECT_EQ(app.tray.tooltips[0], "Velmorian — Хельсинки");
    ASSERT_EQ(app.tray.menus.size(), 1u);
    EXPECT_EQ(app.tray.menus[0][1].text, "Отключить");
    ASSERT_EQ(app.tray.images.size(), 1u);
    // Byte (15*32+15)*4+1 = 1981 is the green channel of pixel (15,15), 211 in the Connected
    // colour.
    EXPECT_EQ(app.tray.images[0].rgba[(15 * 32 + 15) * 4 + 1], 211);  // the green disc
}

TEST(MakeVpnState, PublishingBeforeTheIconExistsOnlyEmits) {
    fakes::RecordingAppHandle app;
    app.with_tray = false;
    auto state = app::make_vpn_state();
    const vpn::VpnStatus error{vpn::Phase::Error, std::nullopt, std::nullopt, "x"};
    state->commit(app, state->claim(error), error);
    // With no icon the event is still emitted, but none of the image, tooltip or menu setters
    // runs.
    EXPECT_EQ(app.events_named("vpn://status").size(), 1u);
    EXPECT_TRUE(app.tray.images.empty());
    EXPECT_TRUE(app.tray.tooltips.empty());
}

}  // namespace
