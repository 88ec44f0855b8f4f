/*
 * Tests the app's startup and window lifecycle against the recording fake: setup_app creating the
 * tray and hooking the main window's close request, the stored minimise-to-tray preference
 * choosing between hiding and quitting, and a second launch bringing the window forward. Each case
 * builds a fresh fake, runs setup_app or on_second_instance, then fires tray callbacks or window
 * events and checks the recorded window calls, emitted events and exit codes. Quitting cases
 * manage a VpnState on the fake first, because the quit path disconnects, and they wait for the
 * exit with a timeout instead of expecting it when the call returns.
 */
#include "app/lifecycle.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/exit_recording_app.h"
#include "app/tray.h"
#include "fakes/recording_app_handle.h"
#include "shell/facilities/call.h"
#include "shell/facilities/facilities.h"
#include "vpn/state.h"

namespace {

using shell::WindowEventKind;
using Calls = std::vector<std::string>;

TEST(SetupApp, CreatesTheDisconnectedTrayIcon) {
    fakes::RecordingAppHandle app;
    // with_tray false makes the fake start without an icon, so setup_app must create one through
    // the handle, and tray_config records the configuration it passed.
    app.with_tray = false;
    ASSERT_TRUE(app::setup_app(app).has_value());
    ASSERT_TRUE(app.tray_config.has_value());
    const auto& config = *app.tray_config;
    EXPECT_EQ(config.id, "main");
    // Compared byte for byte, so the icon must be exactly the Disconnected drawing, matching the
    // tooltip and menu text checked below.
    EXPECT_EQ(config.image.rgba, app::tray_icon_image(vpn::Phase::Disconnected).rgba);
    EXPECT_EQ(config.tooltip, "Velmorian — отключено");
    // Three items, where index 1 is the connect/disconnect entry, here with its Disconnected-phase
    // wording.
    ASSERT_EQ(config.menu.size(), 3u);
    EXPECT_EQ(config.menu[1].text, "Подключить");
    // The left click does not open the menu because on_icon_event handles it by showing the
    // window, as the next test shows.
    EXPECT_FALSE(config.menu_on_left_click);
    ASSERT_TRUE(static_cast<bool>(config.on_icon_event));
    ASSERT_TRUE(static_cast<bool>(config.on_menu_event));
    // Nothing else happens at start: no event, no window call, no state needed.
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(app.main_window.calls.empty());
}

TEST(SetupApp, TrayCallbacksReachTheHandlers) {
    fakes::RecordingAppHandle app;
    ASSERT_TRUE(app::setup_app(app).has_value());
    app.main_window.visible = false;
    // The stored callbacks are called directly with the app in place of the platform firing them;
    // a left release opens the hidden window in the order show, unminimize, set_focus.
    app.tray_config->on_icon_event(
        app, {shell::TrayIconEvent::Kind::Click, shell::MouseButton::Left, shell::ButtonState::Up});
    EXPECT_EQ(app.main_window.calls, (Calls{"show", "unminimize", "set_focus"}));
    app.tray_config->on_menu_event(app, "connect");
    ASSERT_EQ(app.events_named("tray://toggle-connect").size(), 1u);
}

TEST(SetupApp, CloseRequestHidesInsteadOfClosing) {
    fakes::RecordingAppHandle app;
    ASSERT_TRUE(app::setup_app(app).has_value());
    // setup_app installs exactly one handler on window main, the close hook exercised below.
    ASSERT_EQ(app.main_window.handlers.size(), 1u);

    const auto closed = app.main_window.fire(WindowEventKind::CloseRequested);
    // close_prevented true keeps the window alive; the handler hides it instead, so its only
    // recorded call is hide.
    EXPECT_TRUE(closed.close_prevented);
    EXPECT_EQ(app.main_window.calls, Calls{"hide"});
    EXPECT_FALSE(app.main_window.visible);

    // Other window events are left alone.
    for (auto kind : {WindowEventKind::Resized, WindowEventKind::Moved, WindowEventKind::Focused,
                      WindowEventKind::Blurred}) {
        // Non-close events return close_prevented false and add no window calls, as the calls list
        // still holding the single hide confirms.
        EXPECT_FALSE(app.main_window.fire(kind).close_prevented);
    }
    EXPECT_EQ(app.main_window.calls, Calls{"hide"});

    // A second close of the hidden window hides it again; it is never closed.
    app.main_window.fire(WindowEventKind::CloseRequested);
    EXPECT_EQ(app.main_window.calls, (Calls{"hide", "hide"}));
}

// A folder of its own per case: the fake's default root is the shared temporary folder.
struct TempRoot {
    TempRoot() {
        // mkdtemp replaces the trailing XXXXXX in place with unique characters and creates the
        // folder, so the pattern must sit in a writable buffer, which pattern.data() provides.
        std::string pattern =
            (std::filesystem::temp_directory_path() / "lifecycle-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempRoot() {
        // remove_all with an error_code reports failure there instead of throwing, which a
        // destructor must not do.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    std::filesystem::path path;
};

// The page's settings file as the store facility writes it, in the fake's roaming folder.
void store_settings(const fakes::RecordingAppHandle& app, const std::string& json) {
    const auto folder = app.folder(shell::Folder::RoamingData);
    // A fresh temp root has no roaming folder yet, so it is created before the file.
    std::filesystem::create_directories(folder);
    // The temporary stream flushes and closes at the end of this statement, so the file is
    // complete before any close event fires.
    std::ofstream(folder / "settings.json") << json;
}

TEST(SetupApp, CloseFollowsTheStoredMinimiseToTrayPreference) {
    // Hidden unless the stored value is the boolean false.
    for (const char* json :
         {"{\"minimizeToTray\":true}", "{\"lang\":\"en\"}", "{\"minimizeToTray\":\"false\"}",
          "{\"minimizeToTray\":0}", "not json"}) {
        // Each JSON gets its own root so one case's settings file cannot carry over into the next.
        TempRoot root;
        fakes::RecordingAppHandle app(root.path);
        ASSERT_TRUE(app::setup_app(app).has_value());
        // Written after setup_app, so the close handler has to read the preference when the close
        // happens, not at setup.
        store_settings(app, json);
        // The string "false", the number 0, a missing key and unparsable text all count as not
        // false, so each case hides and records no exit.
        EXPECT_TRUE(app.main_window.fire(WindowEventKind::CloseRequested).close_prevented);
        EXPECT_EQ(app.main_window.calls, Calls{"hide"}) << json;
        EXPECT_TRUE(app.exit_codes.empty());
    }

    // Off: the close quits the way the tray does, disconnecting first.
    TempRoot root;
    apptest::ExitRecordingApp app(root.path);
    // An Error-phase state is managed so the quit path has a connection state to disconnect; its
    // publish is the status event counted at exit.
    auto state = std::make_shared<vpn::VpnState>(
        vpn::VpnStatus{vpn::Phase::Error, std::nullopt, std::nullopt, "нет сети"});
    app.manage(state);
    ASSERT_TRUE(app::setup_app(app).has_value());
    store_settings(app, "{\"minimizeToTray\":false,\"lang\":\"ru\"}");
    // Even when quitting, close_prevented is true: the window is not closed directly, the app
    // exits through the quit path instead.
    EXPECT_TRUE(app.main_window.fire(WindowEventKind::CloseRequested).close_prevented);
    // The exit is not there yet when fire returns, so the test waits up to five seconds for it.
    ASSERT_TRUE(app.wait_for_exit(std::chrono::seconds(5)));
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    EXPECT_EQ(app.statuses_at_exit, 1u);
    // No hide call: the quit path leaves the window as it is.
    EXPECT_TRUE(app.main_window.calls.empty());
}

TEST(SetupApp, CloseFollowsThePreferenceThePageSetLastBeforeItsFileIsWritten) {
    // The page's settings as the store facility holds them: the value set a moment ago counts,
    // not the file on disk, which still says the opposite until the automatic save.
    struct Case {
        const char* on_disk;
        nlohmann::json set;
        bool hides;
    };
    // First case: the file says true but the page set false, so the close quits; second: file
    // false, set true, so it hides; third: the non-boolean "no" hides even though the file says
    // false.
    for (const auto& c : {Case{"{\"minimizeToTray\":true}", false, false},
                          Case{"{\"minimizeToTray\":false}", true, true},
                          Case{"{\"minimizeToTray\":false}", "no", true}}) {
        TempRoot root;
        apptest::ExitRecordingApp app(root.path);
        // A default VpnState is managed because the quitting case runs the disconnect before exit.
        app.manage(std::make_shared<vpn::VpnState>());
        // The store facility is set up on the same app before setup_app, so the close handler can
        // reach the settings it holds in memory.
        auto store = shell::make_store_facility();
        ASSERT_TRUE(store->setup(app).has_value());
        ASSERT_TRUE(app::setup_app(app).has_value());
        store_settings(app, c.on_disk);
        // No automatic save: the file keeps its old value for the whole case.
        auto rid = facility_test::call(
            *store, app, "load", {{"path", "settings.json"}, {"options", {{"autoSave", false}}}});
        // load returns the resource id that set needs, or an error text that is printed if the
        // load fails.
        ASSERT_TRUE(rid) << rid.error();
        ASSERT_TRUE(facility_test::call(
            *store, app, "set", {{"rid", *rid}, {"key", "minimizeToTray"}, {"value", c.set}}));
        EXPECT_TRUE(app.main_window.fire(WindowEventKind::CloseRequested).close_prevented);
        if (c.hides) {
            EXPECT_EQ(app.main_window.calls, Calls{"hide"}) << c.set;
            EXPECT_TRUE(app.exit_codes.empty());
        } else {
            // Quitting case: wait for the exit, then confirm that no hide was recorded.
            ASSERT_TRUE(app.wait_for_exit(std::chrono::seconds(5))) << c.set;
            EXPECT_EQ(app.exit_codes, std::vector<int>{0});
            EXPECT_TRUE(app.main_window.calls.empty());
        }
    }
}

TEST(SetupApp, FailsWithTheTrayErrorAndInstallsNothingMore) {
    fakes::RecordingAppHandle app;
    app.create_tray_error = "no tray host on this desktop";
    // The tray is created first, and its error text comes back unchanged as the result's error.
    const auto result = app::setup_app(app);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "no tray host on this desktop");
    // No close handler on the window: setup stops at the tray failure before touching the window.
    EXPECT_TRUE(app.main_window.handlers.empty());
}

TEST(SetupApp, WithoutWindowMainStillSucceeds) {
    class NoWindow : public fakes::RecordingAppHandle {
      public:
        // Every window lookup returns null, so the fake's main_window is never reachable from
        // setup_app.
        shell::Window* window(std::string_view) override { return nullptr; }
    } app;
    // Setup still succeeds and creates the tray, but with no window there is nothing to attach the
    // close handler to.
    EXPECT_TRUE(app::setup_app(app).has_value());
    EXPECT_TRUE(app.tray_config.has_value());
    EXPECT_TRUE(app.main_window.handlers.empty());
}

TEST(SecondInstance, ShowsFocusesThenUnminimizesAndIgnoresArguments) {
    const std::vector<std::vector<std::string>> launches = {
        {}, {"--minimized"}, {"velmorian", "--quit", "https://x.example"}};
    for (const auto& args : launches) {
        fakes::RecordingAppHandle app;
        app.main_window.visible = false;
        // Neither the arguments nor the /tmp working directory change anything; only the window is
        // raised.
        app::on_second_instance(app, args, "/tmp");
        // The order differs from the tray's: set_focus comes before unminimize here.
        EXPECT_EQ(app.main_window.calls, (Calls{"show", "set_focus", "unminimize"}));
        EXPECT_TRUE(app.main_window.visible);
        EXPECT_TRUE(app.events().empty());
        EXPECT_TRUE(app.exit_codes.empty());
    }
}

}  // namespace
