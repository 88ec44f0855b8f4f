/*
 * Exercises the command table and the dispatcher against a recording fake of the shell. It checks
 * which names are known and how each runs, and that declined names leave the call intact. Sync
 * bodies must answer on the calling thread before dispatch returns, and async ones exactly once
 * from a worker. It also pins the exact error texts for unreadable arguments. Each test gives the
 * fake a VpnState through manage_state, a ReplyProbe captures the answers, and RuntimeBlocker pins
 * the workers so a test can look before an async body starts.
 */
#include "app/dispatch.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/exit_recording_app.h"
#include "app/reply_probe.h"
#include "app/tray.h"
#include "fakes/recording_app_handle.h"
#include "vpn/state.h"

namespace {

using apptest::ReplyProbe;
using nlohmann::json;

// The text a default VpnStatus gives; fresh-state and disconnect answers are compared with it.
constexpr const char* kDisconnectedText =
    R"({"phase":"disconnected","server_label":null,"started_at_ms":null,"error":null})";

// The tray-redraw listener makes status changes reach the fake's tray, whose tooltips some tests
// read. Registering the state with the app lets commands find it.
std::shared_ptr<vpn::VpnState> manage_state(fakes::RecordingAppHandle& app,
                                            vpn::VpnStatus current = {}) {
    auto state = std::make_shared<vpn::VpnState>(std::move(current));
    state->add_listener(app::redraw_tray_listener);
    app.manage(state);
    return state;
}

// Dispatches one call that the table knows and waits for its answer (ReplyProbe::text form).
std::string answer_of(fakes::RecordingAppHandle& app, const std::string& name, json args,
                      bool raw_body = false) {
    // The answer's text, or "declined" if the dispatcher refused the name, or "no answer" if the
    // wait ended without one.
    ReplyProbe probe;
    auto call = probe.invocation(name, std::move(args));
    // Set before dispatch, as when the call arrived as a bytes payload.
    call.raw_body = raw_body;
    if (!app::dispatch_command(app, std::move(call))) return "declined";
    if (!probe.wait()) return "no answer";
    return probe.text();
}

struct Named {
    const char* name;
    app::Runs runs;
};
// The fifteen commands with their expected modes; the loops below check every row, so each command
// must be listed here.
const Named kSurface[] = {
    {"vpn_connect", app::Runs::async},        {"vpn_disconnect", app::Runs::async},
    {"vpn_status", app::Runs::sync},          {"vpn_traffic", app::Runs::async},
    {"android_vpn_start", app::Runs::async},  {"ping_host", app::Runs::async},
    {"ping_servers", app::Runs::async},       {"generate_device_id", app::Runs::sync},
    {"get_device_name", app::Runs::sync},     {"get_device_meta", app::Runs::sync},
    {"list_installed_apps", app::Runs::sync}, {"get_app_icon", app::Runs::sync},
    {"open_external", app::Runs::async},      {"download_and_install_update", app::Runs::async},
    {"quit_app", app::Runs::async},
};

TEST(FindCommand, KnowsTheFifteenNamesHowEachRunsAndItsBody) {
    for (const auto& named : kSurface) {
        const app::Command* command = app::find_command(named.name);
        ASSERT_NE(command, nullptr) << named.name;
        EXPECT_EQ(command->name, named.name);
        EXPECT_EQ(command->runs, named.runs) << named.name;
        // The body of its mode, and only that one.
        if (named.runs == app::Runs::sync) {
            EXPECT_NE(command->sync, nullptr) << named.name;
            EXPECT_EQ(command->async, nullptr) << named.name;
        } else {
            EXPECT_NE(command->async, nullptr) << named.name;
            EXPECT_EQ(command->sync, nullptr) << named.name;
        }
    }
}

TEST(FindCommand, OnlyWholeByteExactNamesMatch) {
    // The length of 11 keeps the trailing NUL byte in the name; a comparison that stopped at the
    // NUL would accept it.
    const std::string with_nul("vpn_status\0", 11);
    const std::string declined[] = {
        "",
        "VPN_STATUS",
        "Vpn_status",
        "vpn_status ",
        " vpn_status",
        "vpn_statu",
        "vpn_statuss",
        "vpn_status\n",
        with_nul,
        "quit_apP",
        "vpn_connecT",
        "vpn_traffiC",
        "get_device_mete",
        "plugin:opener|open",
        "download_and_install_updatE",
        "vpn-status",
        "vpn_status\t",
    };
    for (const auto& name : declined) EXPECT_EQ(app::find_command(name), nullptr) << name;
}

TEST(DispatchCommand, DeclinedNamesLeaveTheInvocationUntouched) {
    fakes::RecordingAppHandle app;
    manage_state(app);
    for (const char* name : {"VPN_STATUS", "vpn_status ", "not_a_command"}) {
        ReplyProbe probe;
        auto call = probe.invocation(name, json{{"x", 1}});
        // The call is moved into the dispatcher yet read afterwards; a declined call must come
        // back unconsumed.
        EXPECT_FALSE(app::dispatch_command(app, std::move(call))) << name;
        // The shell answers a declined name itself, so everything must still be there.
        EXPECT_EQ(call.command, name);
        EXPECT_EQ(call.args, (json{{"x", 1}}));
        EXPECT_TRUE(static_cast<bool>(call.reply));
        EXPECT_EQ(probe.count(), 0);
    }
}

TEST(VpnStatusCommand, FreshStateAnswersTheDisconnectedRecord) {
    fakes::RecordingAppHandle app;
    manage_state(app);
    // Arguments of any shape, even null or an array, are ignored by vpn_status.
    const json arguments[] = {json::object(), json{{"state", "connected"}, {"extra", 1}},
                              json::array(), json("text"), json(nullptr)};
    for (const auto& args : arguments) {
        ReplyProbe probe;
        ASSERT_TRUE(app::dispatch_command(app, probe.invocation("vpn_status", args)));
        EXPECT_EQ(probe.text(), kDisconnectedText) << args.dump();
    }
    // A command without arguments does not care about a raw body either.
    ReplyProbe probe;
    auto call = probe.invocation("vpn_status");
    call.raw_body = true;
    ASSERT_TRUE(app::dispatch_command(app, std::move(call)));
    EXPECT_EQ(probe.text(), kDisconnectedText);
    // Reading the status publishes no event.
    EXPECT_TRUE(app.events().empty());
}

TEST(VpnStatusCommand, AnswersTheCurrentStatusOnTheCallingThreadBeforeReturning) {
    fakes::RecordingAppHandle app;
    // Quotes in the label check the escaping in the answer.
    manage_state(app, {vpn::Phase::Connected, "Рига \"2\"", 1712345678901ull, std::nullopt});
    ReplyProbe probe;
    ASSERT_TRUE(app::dispatch_command(app, probe.invocation("vpn_status")));
    // Counted without waiting; a late answer would give 0 here.
    ASSERT_EQ(probe.count(), 1);  // no waiting: a sync body has answered already
    EXPECT_EQ(probe.thread(), std::this_thread::get_id());
    EXPECT_EQ(
        probe.text(),
        R"({"phase":"connected","server_label":"Рига \"2\"","started_at_ms":1712345678901,"error":null})");
}

// Occupies every worker of the fake's runtime until released, so a test can see that the
// dispatcher returns before an async body has even started.
class RuntimeBlocker {
  public:
    // The constructor waits until `workers` tasks are all running. A count above the pool's
    // threads never returns, and one below leaves threads free.
    explicit RuntimeBlocker(asio::thread_pool& pool, int workers = 4) {
        for (int i = 0; i < workers; ++i) {
            asio::post(pool, [this] {
                std::unique_lock lock(mutex_);
                ++busy_;
                changed_.notify_all();
                // Each task holds its thread until the blocker is released.
                changed_.wait(lock, [this] { return released_; });
                --busy_;
                changed_.notify_all();
            });
        }
        std::unique_lock lock(mutex_);
        // Returning only once all are busy ensures that no thread is free to run a dispatched
        // body.
        changed_.wait(lock, [&] { return busy_ == workers; });
    }
    // Releases the workers and waits until each has left, so none touches a dead blocker.
    ~RuntimeBlocker() {
        std::unique_lock lock(mutex_);
        released_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return busy_ == 0; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int busy_ = 0;
    bool released_ = false;
};

// A fresh app and state for each command, so no answer leaks into the next row.
TEST(DispatchCommand, SyncRowsAnswerBeforeReturningAsyncRowsFromATaskExactlyOnce) {
    for (const auto& named : kSurface) {
        fakes::RecordingAppHandle app;
        manage_state(app);
        ReplyProbe probe;
        {
            // The blocker's scope ends before the wait below; leaving it releases the workers.
            RuntimeBlocker blocker(app.runtime());
            ASSERT_TRUE(app::dispatch_command(app, probe.invocation(named.name))) << named.name;
            if (named.runs == app::Runs::sync) {
                ASSERT_EQ(probe.count(), 1) << named.name;
                EXPECT_EQ(probe.thread(), std::this_thread::get_id()) << named.name;
            } else {
                // With every worker held, an async body cannot have answered yet.
                EXPECT_EQ(probe.count(), 0) << named.name << " did not wait for its task";
            }
        }
        ASSERT_TRUE(probe.wait()) << named.name << " was never answered";
        if (named.runs == app::Runs::async) {
            // The async answer must come from a pool thread, not the test's own.
            EXPECT_NE(probe.thread(), std::this_thread::get_id()) << named.name;
        }
        // Give a stray second answer the chance to show up.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // A second answer arriving within the pause would push the count past one.
        EXPECT_EQ(probe.count(), 1) << named.name;
    }
}

TEST(VpnDisconnectCommand, IsSpawnedAndAnsweredFromAWorker) {
    fakes::RecordingAppHandle app;
    manage_state(app);
    ReplyProbe probe;
    {
        RuntimeBlocker blocker(app.runtime());
        ASSERT_TRUE(app::dispatch_command(app, probe.invocation("vpn_disconnect")));
        EXPECT_EQ(probe.count(), 0);  // the dispatcher did not wait for the task
        // Not even the status event can appear while the workers are held.
        EXPECT_TRUE(app.events().empty());
    }
    ASSERT_TRUE(probe.wait());
    EXPECT_NE(probe.thread(), std::this_thread::get_id());
    EXPECT_EQ(probe.text(), kDisconnectedText);
}

TEST(VpnDisconnectCommand, PublishesDisconnectedOnceAndNothingWhenAlreadyDisconnected) {
    fakes::RecordingAppHandle app;
    // The test starts in Error, so the first disconnect changes the state and the second finds it
    // already disconnected.
    manage_state(app, {vpn::Phase::Error, "Рига", std::nullopt, "нет сети"});
    for (int call = 0; call < 2; ++call) {
        ReplyProbe probe;
        ASSERT_TRUE(app::dispatch_command(app, probe.invocation("vpn_disconnect", json{{"x", 1}})));
        ASSERT_TRUE(probe.wait());
        EXPECT_EQ(probe.text(), kDisconnectedText);
    }
    const auto statuses = app.events_named("vpn://status");
    ASSERT_EQ(statuses.size(), 1u);
    // Exactly one status event, addressed to target "*".
    EXPECT_EQ(statuses[0].target, "*");
    EXPECT_EQ(statuses[0].payload.dump(), kDisconnectedText);
    ASSERT_EQ(app.tray.tooltips.size(), 1u);
    // The listener redrew the tray once, matching the single status change.
    EXPECT_EQ(app.tray.tooltips[0], "Velmorian — отключено");
}

TEST(OpenExternalCommand, ArgumentErrorsUseTheBridgeTexts) {
    struct Case {
        json args;
        bool raw_body;
        std::string expected;
    };
    // Missing key, an array in place of an object, a key in the wrong case, wrong types, null, and
    // a raw body.
    const Case cases[] = {
        {json::object(), false,
         "error: invalid args `url` for command `open_external`: command open_external missing "
         "required key url"},
        {json::array({"https://a.example"}), false,
         "error: invalid args `url` for command `open_external`: command open_external missing "
         "required key url"},
        {json{{"URL", "https://a.example"}}, false,
         "error: invalid args `url` for command `open_external`: command open_external missing "
         "required key url"},
        {json{{"url", 5}}, false,
         "error: invalid args `url` for command `open_external`: invalid type: integer `5`, "
         "expected a string"},
        {json{{"url", nullptr}}, false,
         "error: invalid args `url` for command `open_external`: invalid type: null, expected a "
         "string"},
        {json{{"url", "https://a.example"}}, true,
         "error: invalid args `url` for command `open_external`: command open_external expected "
         "a value for key url but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        fakes::RecordingAppHandle app;
        manage_state(app);
        EXPECT_EQ(answer_of(app, "open_external", c.args, c.raw_body), c.expected) << c.args.dump();
        // An argument error must stop before anything is opened.
        EXPECT_TRUE(app.opened_urls.empty());
    }
}

TEST(OpenExternalCommand, HandsTheTextOverUnchanged) {
    fakes::RecordingAppHandle app;
    manage_state(app);
    // The text reaches the opener unchanged: spaces, a non-URL and an empty string alike.
    const std::string targets[] = {"https://t.me/velmorian_bot?start=abc def", "not a url", ""};
    for (const auto& target : targets) {
        ReplyProbe probe;
        ASSERT_TRUE(app::dispatch_command(
            app, probe.invocation("open_external", json{{"url", target}, {"extra", true}})));
        ASSERT_TRUE(probe.wait());
        EXPECT_EQ(probe.text(), "null");
    }
    EXPECT_EQ(app.opened_urls, (std::vector<std::string>(std::begin(targets), std::end(targets))));
    // Opening leaves the main window alone.
    EXPECT_EQ(app.main_window.calls, std::vector<std::string>{});
}

TEST(OpenExternalCommand, TheOpenersErrorIsTheAnswer) {
    fakes::RecordingAppHandle app;
    manage_state(app);
    // The fake's opener fails with this text, which the answer carries after "error: ".
    app.open_url_error = "Operation not supported";
    ReplyProbe probe;
    ASSERT_TRUE(
        app::dispatch_command(app, probe.invocation("open_external", json{{"url", "x:y"}})));
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.text(), "error: Operation not supported");
}

TEST(QuitAppCommand, DisconnectsThenExitsWithZeroAndAnswersNull) {
    // A fake that records each exit code and how many status events had been sent at the moment of
    // exit.
    apptest::ExitRecordingApp app;
    auto state = manage_state(app, {vpn::Phase::Error, "Рига", std::nullopt, "нет сети"});
    ReplyProbe probe;
    ASSERT_TRUE(app::dispatch_command(app, probe.invocation("quit_app")));
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.text(), "null");
    // The answer comes after the exit request, and that after the one "disconnected".
    EXPECT_EQ(app.exit_codes, std::vector<int>{0});
    // One status event before exit: the disconnect was published before the exit request.
    EXPECT_EQ(app.statuses_at_exit, 1u);
    const auto statuses = app.events_named("vpn://status");
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0].payload.dump(), kDisconnectedText);
    EXPECT_EQ(state->status(), vpn::VpnStatus{});
}

TEST(VpnConnectCommand, AnUnreadablePayloadIsAnsweredBeforeAnythingHappens) {
    const std::string prefix = "error: invalid args `payload` for command `vpn_connect`: ";
    struct Case {
        json args;
        std::string expected;
    };
    // No payload key, a different key, a payload without vless_url, and a vless_url of the wrong
    // type.
    const Case cases[] = {
        {json::object(), prefix + "command vpn_connect missing required key payload"},
        {json{{"state", json::object()}},
         prefix + "command vpn_connect missing required key payload"},
        {json{{"payload", json::object()}}, prefix + "missing field `vless_url`"},
        {json{{"payload", {{"vless_url", 1}}}},
         prefix + "invalid type: integer `1`, expected a string"},
    };
    for (const auto& c : cases) {
        fakes::RecordingAppHandle app;
        auto state = manage_state(app, {vpn::Phase::Error, "Рига", std::nullopt, "прошлая ошибка"});
        EXPECT_EQ(answer_of(app, "vpn_connect", c.args), c.expected) << c.args.dump();
        // No disconnect, no status event, no change to the state.
        EXPECT_TRUE(app.events().empty());
        // The previous error is still there, so no disconnect ran.
        EXPECT_EQ(state->status().error, "прошлая ошибка");
    }
}

TEST(VpnConnectCommand, TheRoutinesFailureTextIsTheAnswer) {
    // No core executable where this fake's resource folder points, so the routine fails.
    const auto root = std::filesystem::path(VELMORIAN_BINARY_DIR) / "tests" / "app" / "no_cores";
    // The fake's resource folder points where no core executable exists.
    fakes::RecordingAppHandle app(root);
    manage_state(app);
    // A payload that reads fine, so the failure comes from starting the core.
    const json payload = {{"vless_url", "vless://00000000-0000-0000-0000-000000000000@127.0.0.1:9"},
                          {"server_label", "Тест"}};
    const std::string answer = answer_of(app, "vpn_connect", json{{"payload", payload}});

    const auto statuses = app.events_named("vpn://status");
    ASSERT_FALSE(statuses.empty());
    const auto& last = statuses.back().payload;
    ASSERT_EQ(last["phase"], "error") << answer;
    EXPECT_EQ(last["server_label"], "Тест");
    // The answer is the last status's error text with "error: " in front.
    EXPECT_EQ(answer, "error: " + last["error"].get<std::string>());
    // Already disconnected: the connect's first step changes nothing and so publishes nothing.
    EXPECT_EQ(statuses.front().payload["phase"], "connecting");
}

TEST(AndroidVpnStartCommand, ReadsThePayloadThenDeclines) {
    // A payload with every field present.
    const json complete = {{"tun_fd", 7},
                           {"native_lib_dir", "/data/lib"},
                           {"files_dir", "/data/files"},
                           {"vless_url", "vless://u@h:443"},
                           {"server_label", "Рига"},
                           {"routing", {{"split_mode", "off"}}}};
    const std::string prefix = "error: invalid args `payload` for command `android_vpn_start`: ";
    struct Case {
        json args;
        bool raw_body;
        std::string expected;
    };
    // A complete payload with an extra key, and the array form of the payload, both pass reading
    // and reach the decline. Missing or mistyped fields and a raw body fail while the payload is
    // read.
    const Case cases[] = {
        {json{{"payload", complete}, {"state", 1}}, false, "error: android only"},
        {json{{"payload", json::array({3, "/l", "/f", "vless://u@h:443", nullptr})}}, false,
         "error: android only"},
        {json::object(), false, prefix + "command android_vpn_start missing required key payload"},
        {json{{"payload", json::object()}}, false, prefix + "missing field `tun_fd`"},
        {json{{"payload", {{"tun_fd", "7"}}}}, false,
         prefix + "invalid type: string \"7\", expected i32"},
        {json{{"payload", complete}}, true,
         prefix + "command android_vpn_start expected a value for key payload but the IPC call "
                  "used a bytes payload"},
    };
    for (const auto& c : cases) {
        fakes::RecordingAppHandle app;
        auto state = manage_state(app);
        EXPECT_EQ(answer_of(app, "android_vpn_start", c.args, c.raw_body), c.expected)
            << c.args.dump();
        EXPECT_TRUE(app.events().empty());
        // Neither reading nor declining changes the state.
        EXPECT_EQ(state->status(), vpn::VpnStatus{});
    }
}

// Keys are read host first, then port, and the first one that fails is the one named in the error.
TEST(PingHostCommand, ArgumentsAreReadInOrderAndCheckedBeforeAnyProbe) {
    const std::string prefix = "error: invalid args `{}` for command `ping_host`: ";
    // Puts the key into the prefix; fmt::runtime is needed because the format string is not known
    // at compile time.
    auto texts = [&](const char* key, const std::string& text) {
        return fmt::format(fmt::runtime(prefix), key) + text;
    };
    struct Case {
        json args;
        std::string expected;
    };
    // A bad host with a bad port reports the host, so the host is checked first.
    const Case cases[] = {
        {json::object(), texts("host", "command ping_host missing required key host")},
        {json{{"port", 443}}, texts("host", "command ping_host missing required key host")},
        {json{{"host", "127.0.0.1"}}, texts("port", "command ping_host missing required key port")},
        {json{{"host", "127.0.0.1"}, {"port", 70000}},
         texts("port", "invalid value: integer `70000`, expected u16")},
        {json{{"host", "127.0.0.1"}, {"port", -1}},
         texts("port", "invalid value: integer `-1`, expected u16")},
        {json{{"host", 5}, {"port", 70000}},
         texts("host", "invalid type: integer `5`, expected a string")},
    };
    for (const auto& c : cases) {
        fakes::RecordingAppHandle app;
        manage_state(app);
        EXPECT_EQ(answer_of(app, "ping_host", c.args), c.expected) << c.args.dump();
    }
}

// A shell whose facilities throw: the dispatcher turns the surprise into an error answer.
class ThrowingAppHandle : public fakes::RecordingAppHandle {
  public:
    // Opening throws instead of returning an error.
    std::expected<void, std::string> open_url(const std::string&) override {
        throw std::runtime_error("opener exploded");
    }

  protected:
    // Looking up any state throws, so vpn_status fails as soon as it reads the state.
    std::shared_ptr<void> get_state(std::type_index) override {
        throw std::runtime_error("state registry exploded");
    }
};

TEST(DispatchCommand, ExceptionsBecomeErrorAnswers) {
    // No state is registered; the throwing lookup answers instead.
    ThrowingAppHandle app;
    ReplyProbe sync_probe;
    ASSERT_TRUE(app::dispatch_command(app, sync_probe.invocation("vpn_status")));
    // A sync body's exception becomes the answer "error: command <name> failed: <message>".
    EXPECT_EQ(sync_probe.text(), "error: command vpn_status failed: state registry exploded");

    ReplyProbe async_probe;
    ASSERT_TRUE(app::dispatch_command(
        app, async_probe.invocation("open_external", json{{"url", "https://a.example"}})));
    ASSERT_TRUE(async_probe.wait());
    // An async body's exception is answered in the same form from its task.
    EXPECT_EQ(async_probe.text(), "error: command open_external failed: opener exploded");
}

}  // namespace
