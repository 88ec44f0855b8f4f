/*
 * Tests the tray's drawing and event handling: tray_icon_image paints a phase-coloured antialiased
 * disc at 32 and 64 pixels, tray_tooltip and tray_menu derive their text from the status or phase,
 * redraw_tray pushes all three to the icon, and the icon and menu handlers show the window, emit
 * the toggle event or quit. Image checks read bytes straight from the RGBA buffer. Event tests use
 * fresh fakes with a hidden window, so any show is visible in the recorded calls and visibility.
 * The quit test needs a managed VpnState with the tray listener, since quitting disconnects,
 * publishes and redraws before exiting.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_recording_app.h"
#include "fakes/recording_app_handle.h"
#include "vpn/state.h"

namespace {

using app::tray_icon_image;
using app::tray_menu;
using app::tray_tooltip;
using shell::ButtonState;
using shell::MouseButton;
using shell::TrayIconEvent;
using vpn::Phase;

// Row-major RGBA 32 pixels wide: pixel (x, y) starts at byte (y*32 + x)*4 and alpha is its fourth
// byte, so (15, 15) has its alpha at byte 1983.
int alpha_at(const shell::TrayImage& image, int x, int y) {
    return image.rgba[static_cast<std::size_t>(y * 32 + x) * 4 + 3];
}

TEST(TrayIconImage, ConnectedDiscMatchesTheFigures) {
    const auto image = tray_icon_image(Phase::Connected);
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 32);
    // 32 × 32 pixels × 4 bytes = 4096.
    ASSERT_EQ(image.rgba.size(), 4096u);

    // Byte offset 1980 of pixel (15,15), one of the four middle pixels, fully inside the disc.
    const std::size_t centre = (15 * 32 + 15) * 4;
    EXPECT_EQ(image.rgba[centre + 0], 52);
    EXPECT_EQ(image.rgba[centre + 1], 211);
    EXPECT_EQ(image.rgba[centre + 2], 130);
    EXPECT_EQ(image.rgba[centre + 3], 255);

    // The top row is fully transparent, leaving a margin above the disc.
    for (int x = 0; x < 32; ++x) EXPECT_EQ(alpha_at(image, x, 0), 0) << "row 0, column " << x;

    for (int x = 0; x < 32; ++x) {
        int expected = 255;
        // Row 15 crosses the middle: columns 0–1 and 30–31 are clear, 2 and 29 are the partly
        // covered rim, and everything between is opaque.
        if (x <= 1 || x >= 30) expected = 0;
        if (x == 2 || x == 29) expected = 109;
        EXPECT_EQ(alpha_at(image, x, 15), expected) << "row 15, column " << x;
    }

    const int row2[] = {53, 91, 109, 109, 91, 53};
    for (int x = 0; x < 32; ++x) {
        // Row 2, near the top of the disc, has only six covered columns, 13 to 18, which mirror
        // each other since 31 - 13 = 18.
        const int expected = (x >= 13 && x <= 18) ? row2[x - 13] : 0;
        EXPECT_EQ(alpha_at(image, x, 2), expected) << "row 2, column " << x;
    }
}

TEST(TrayIconImage, OpaqueAndRimPixelCountsAndSymmetry) {
    const auto image = tray_icon_image(Phase::Disconnected);
    int opaque = 0, partial = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const int a = alpha_at(image, x, y);
            opaque += a == 255;
            partial += a > 0 && a < 255;
            // Centred between the middle pixels: mirror images across both axes.
            EXPECT_EQ(a, alpha_at(image, 31 - x, y));
            EXPECT_EQ(a, alpha_at(image, x, 31 - y));
        }
    }
    // For the Disconnected image: 532 fully opaque pixels and 76 rim pixels, 608 of the 1024.
    EXPECT_EQ(opaque, 532);
    EXPECT_EQ(partial, 76);
}

// Beside the 32 px image the icon offers the same disc at 64 px, so that a panel drawn at twice
// the scale shows a sharp rim rather than an enlarged one. Each is centred, mirror-symmetric,
// with a rim one pixel wide, and covers the disc's area.
TEST(TrayIconImage, OffersTheDiscAt32And64Pixels) {
    const auto image = tray_icon_image(Phase::Connected);
    ASSERT_EQ(image.larger.size(), 1u);
    struct Case {
        const shell::TrayImage* image;
        int size;
        double radius;
    };
    // Radius 13.44 at 32 px doubles to 26.88 at 64 px, so both discs fill the same share of their
    // square.
    const Case cases[] = {{&image, 32, 13.44}, {&image.larger[0], 64, 26.88}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const auto& img = *c.image;
        ASSERT_EQ(img.width, c.size);
        ASSERT_EQ(img.height, c.size);
        // 32*32*4 = 4096 bytes and 64*64*4 = 16384 bytes.
        ASSERT_EQ(img.rgba.size(), static_cast<std::size_t>(c.size * c.size * 4));
        const auto at = [&](int x, int y) {
            return &img.rgba[static_cast<std::size_t>(y * c.size + x) * 4];
        };
        double covered = 0;
        for (int y = 0; y < c.size; ++y) {
            for (int x = 0; x < c.size; ++x) {
                const auto* px = at(x, y);
                ASSERT_EQ(px[0], 52);
                ASSERT_EQ(px[1], 211);
                ASSERT_EQ(px[2], 130);
                // The colour is the same on every pixel, transparent ones included; only alpha
                // shapes the disc.
                ASSERT_EQ(px[3], at(c.size - 1 - x, y)[3]);
                ASSERT_EQ(px[3], at(x, c.size - 1 - y)[3]);
                // Summing alpha/255 counts each partly covered rim pixel by its share of coverage.
                covered += px[3] / 255.0;
            }
        }
        const double area = 3.14159265358979 * c.radius * c.radius;
        // π·13.44² ≈ 567.5 pixels at 32 px, so the sum must lie within about ±5.7; at 64 px
        // π·26.88² ≈ 2269.9, within about ±22.7.
        EXPECT_NEAR(covered, area, area * 0.01);
        // c.size/2 is 16 or 32, a middle pixel that must be opaque, while the corner is clear.
        EXPECT_EQ(at(c.size / 2, c.size / 2)[3], 255);
        EXPECT_EQ(at(0, 0)[3], 0);
        // Along the middle row the alpha climbs from 0 to 255 within two pixels.
        int x = 0;
        while (at(x, c.size / 2)[3] == 0) ++x;
        // At 32 px the middle row mirrors row 15, so the scan stops at column 2, the rim pixel,
        // and column 3 must be opaque.
        EXPECT_EQ(at(x + 1, c.size / 2)[3], 255) << "rim at column " << x;
    }
    // There is only one larger size: the 64 px image carries none of its own.
    EXPECT_TRUE(image.larger[0].larger.empty());
}

TEST(TrayIconImage, EveryPixelCarriesThePhaseColour) {
    struct Case {
        Phase phase;
        int r, g, b;
    };
    // Each phase's RGB, checked on every pixel including the fully transparent ones.
    const Case cases[] = {{Phase::Disconnected, 150, 150, 160},
                          {Phase::Connecting, 240, 180, 40},
                          {Phase::Connected, 52, 211, 130},
                          {Phase::Error, 240, 80, 80}};
    for (const auto& c : cases) {
        const auto image = tray_icon_image(c.phase);
        ASSERT_EQ(image.rgba.size(), 4096u);
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            ASSERT_EQ(image.rgba[i], c.r) << "phase " << int(c.phase) << " byte " << i;
            ASSERT_EQ(image.rgba[i + 1], c.g) << "phase " << int(c.phase) << " byte " << i;
            ASSERT_EQ(image.rgba[i + 2], c.b) << "phase " << int(c.phase) << " byte " << i;
        }
    }
    // Alpha does not depend on the phase.
    const auto grey = tray_icon_image(Phase::Disconnected);
    const auto red = tray_icon_image(Phase::Error);
    // Alpha bytes at offsets 3, 7, 11 and onward match between the two phases, so the disc's shape
    // does not change with the phase.
    for (std::size_t i = 3; i < grey.rgba.size(); i += 4) ASSERT_EQ(grey.rgba[i], red.rgba[i]);
}

vpn::VpnStatus status_of(Phase phase, std::optional<std::string> label = std::nullopt,
                         std::optional<std::string> error = std::nullopt) {
    vpn::VpnStatus status;
    status.phase = phase;
    status.server_label = std::move(label);
    status.error = std::move(error);
    // A start time is set only for Connected; the other phases keep it empty.
    if (phase == Phase::Connected) status.started_at_ms = 1700000000000ull;
    return status;
}

TEST(TrayTooltip, NamesTheStateOrTheServer) {
    const std::string long_label(500, 'x');
    struct Case {
        vpn::VpnStatus status;
        std::string expected;
    };
    // Only Connected uses the server label, verbatim and untrimmed: 500 characters, quotes and a
    // single space all pass through, the space giving two spaces after the dash; an empty or
    // missing label falls back to the generic connected text. Other phases show fixed wording and
    // ignore both the label and the error text.
    const Case cases[] = {
        {status_of(Phase::Disconnected), "Velmorian — отключено"},
        {status_of(Phase::Disconnected, "Frankfurt"), "Velmorian — отключено"},
        {status_of(Phase::Connecting, "Frankfurt"), "Velmorian — подключение…"},
        {status_of(Phase::Connected, "🇩🇪 Германия \"1\""), "Velmorian — 🇩🇪 Германия \"1\""},
        {status_of(Phase::Connected, long_label), "Velmorian — " + long_label},
        {status_of(Phase::Connected, " "), "Velmorian —  "},
        {status_of(Phase::Connected, ""), "Velmorian — подключено"},
        {status_of(Phase::Connected), "Velmorian — подключено"},
        {status_of(Phase::Error, "Frankfurt", "sing-box не запустился"),
         "Velmorian — ошибка подключения"},
    };
    for (const auto& c : cases) EXPECT_EQ(tray_tooltip(c.status), c.expected);
}

TEST(TrayTooltip, UsesTheExactDashAndEllipsis) {
    // U+2014 is E2 80 94, U+2026 is E2 80 A6 in UTF-8.
    EXPECT_EQ(tray_tooltip(status_of(Phase::Connecting)),
              "Velmorian \xE2\x80\x94 \xD0\xBF\xD0\xBE\xD0\xB4\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"
              "\xD0\xB5\xD0\xBD\xD0\xB8\xD0\xB5\xE2\x80\xA6");
}

TEST(TrayMenu, ItemsPerPhase) {
    struct Case {
        Phase phase;
        std::string connect_text;
    };
    // Connecting shares its item text with Connected, and Error shares its text with Disconnected.
    const Case cases[] = {{Phase::Disconnected, "Подключить"},
                          {Phase::Connecting, "Отключить"},
                          {Phase::Connected, "Отключить"},
                          {Phase::Error, "Подключить"}};
    for (const auto& c : cases) {
        const auto menu = tray_menu(c.phase);
        ASSERT_EQ(menu.size(), 3u);
        // Ids and positions are fixed for every phase; only item 1's text changes.
        EXPECT_EQ(menu[0].id, "show");
        EXPECT_EQ(menu[0].text, "Открыть");
        EXPECT_EQ(menu[1].id, "connect");
        EXPECT_EQ(menu[1].text, c.connect_text) << "phase " << int(c.phase);
        EXPECT_EQ(menu[2].id, "quit");
        EXPECT_EQ(menu[2].text, "Выход");
    }
}

TEST(RedrawTray, SetsImageTooltipAndMenuOfTheStatus) {
    fakes::RecordingAppHandle app;
    app::redraw_tray(app, status_of(Phase::Connected, "Амстердам"));
    ASSERT_EQ(app.tray.images.size(), 1u);
    // The image is compared with tray_icon_image's bytes for the phase of the status.
    EXPECT_EQ(app.tray.images[0].rgba, tray_icon_image(Phase::Connected).rgba);
    ASSERT_EQ(app.tray.tooltips.size(), 1u);
    EXPECT_EQ(app.tray.tooltips[0], "Velmorian — Амстердам");
    ASSERT_EQ(app.tray.menus.size(), 1u);
    EXPECT_EQ(app.tray.menus[0][1].text, "Отключить");
}

TEST(RedrawTray, WithoutTheIconNothingHappens) {
    fakes::RecordingAppHandle app;
    // With no icon, redraw_tray makes no setter call at all.
    app.with_tray = false;
    app::redraw_tray(app, status_of(Phase::Error, "x", "y"));
    EXPECT_TRUE(app.tray.images.empty());
    EXPECT_TRUE(app.tray.tooltips.empty());
    EXPECT_TRUE(app.tray.menus.empty());
}

TEST(TrayIconEvents, OnlyALeftReleaseShowsTheWindow) {
    struct Case {
        TrayIconEvent event;
        bool shows;
    };
    using Kind = TrayIconEvent::Kind;
    // Only the Click kind with the left button released counts; a press, other buttons, double
    // clicks and hover events do nothing.
    const Case cases[] = {
        {{Kind::Click, MouseButton::Left, ButtonState::Up}, true},
        {{Kind::Click, MouseButton::Left, ButtonState::Down}, false},
        {{Kind::Click, MouseButton::Right, ButtonState::Up}, false},
        {{Kind::Click, MouseButton::Middle, ButtonState::Up}, false},
        {{Kind::DoubleClick, MouseButton::Left, ButtonState::Up}, false},
        {{Kind::Enter, MouseButton::Left, ButtonState::Up}, false},
        {{Kind::Move, MouseButton::Left, ButtonState::Up}, false},
        {{Kind::Leave, MouseButton::Left, ButtonState::Up}, false},
    };
    for (const auto& c : cases) {
        fakes::RecordingAppHandle app;
        app.main_window.visible = false;
        app::on_tray_icon_event(app, c.event);
        if (c.shows) {
            EXPECT_EQ(app.main_window.calls,
                      (std::vector<std::string>{"show", "unminimize", "set_focus"}));
        } else {
            EXPECT_TRUE(app.main_window.calls.empty()) << int(c.event.kind);
        }
        // No icon event emits anything to the page.
        EXPECT_TRUE(app.events().empty());
    }
}

TEST(TrayMenuEvents, ConnectAsksWindowMainOnlyAndLeavesItHidden) {
    fakes::RecordingAppHandle app;
    app.main_window.visible = false;
    app::on_tray_menu_event(app, "connect");
    const auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    // The event goes to window main only, with a null payload, and the window is neither shown nor
    // called.
    EXPECT_EQ(events[0].target, "main");
    EXPECT_EQ(events[0].event, "tray://toggle-connect");
    EXPECT_TRUE(events[0].payload.is_null());
    EXPECT_TRUE(app.main_window.calls.empty());
    EXPECT_FALSE(app.main_window.visible);
}

TEST(TrayMenuEvents, ShowRestoresThenFocuses) {
    fakes::RecordingAppHandle app;
    app.main_window.visible = false;
    app::on_tray_menu_event(app, "show");
    // The order show, unminimize, set_focus is the same as for a left click on the icon.
    EXPECT_EQ(app.main_window.calls, (std::vector<std::string>{"show", "unminimize", "set_focus"}));
    EXPECT_TRUE(app.main_window.visible);
}

TEST(TrayMenuEvents, UnknownIdsDoNothing) {
    fakes::RecordingAppHandle app;
    // Ids are matched exactly: empty, different case, trailing space or newline, and the unlisted
    // "exit" all do nothing.
    for (const char* id : {"", "Show", "quit ", "connect\n", "exit"})
        app::on_tray_menu_event(app, id);
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.main_window.calls.empty());
    EXPECT_TRUE(app.exit_codes.empty());
}

TEST(TrayMenuEvents, QuitDisconnectsAndThenExitsWithZero) {
    apptest::ExitRecordingApp app;
    // Connecting, so quitting has a connection to stop; the listener makes each commit redraw the
    // tray.
    auto state = std::make_shared<vpn::VpnState>(status_of(Phase::Connecting, "Рига"));
    state->add_listener(app::redraw_tray_listener);
    app.manage(state);

    app::on_tray_menu_event(app, "quit");
    // The exit arrives after the call returns, so the test waits for it.
    ASSERT_TRUE(app.wait_for_exit(std::chrono::seconds(5)));
    // The exit follows the disconnect, which has published and redrawn by then.
    const auto statuses = app.events_named("vpn://status");
    ASSERT_EQ(statuses.size(), 1u);
    // Exactly one status was published, the Disconnected one with every optional field null.
    EXPECT_EQ(statuses[0].payload.dump(),
              R"({"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null})");
    ASSERT_FALSE(app.tray.tooltips.empty());
    EXPECT_EQ(app.tray.tooltips.back(), "Velmorian — отключено");
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    // The exit came after that publish: one status event existed when exit(0) was called.
    EXPECT_EQ(app.statuses_at_exit, 1u);
    // The state itself ends Disconnected, not just the published copy.
    EXPECT_EQ(state->status().phase, Phase::Disconnected);
}

TEST(MainWindow, MissingWindowIsHarmless) {
    class NoWindow : public fakes::RecordingAppHandle {
      public:
        shell::Window* window(std::string_view) override { return nullptr; }
    } app;
    // main_window returns null when the window lookup fails, and both show paths then return
    // without calling any window.
    EXPECT_EQ(app::main_window(app), nullptr);
    app::show_main_window(app);
    app::on_tray_menu_event(app, "show");
    EXPECT_TRUE(app.main_window.calls.empty());
}

}  // namespace
