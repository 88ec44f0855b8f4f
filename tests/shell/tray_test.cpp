// The tray on a private session bus, with a StatusNotifierWatcher of the test's own on a second
// connection: watchers that appear after the tray, go away and come back, a watcher that
// refuses, and the signals that announce a changed tooltip. The fallback icon is a recording
// fake, so no display is needed.

#include "shell/tray.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_app_handle.h"
#include "fakes/session_bus.h"

namespace {

using namespace std::chrono_literals;

// Introspection data for the fake watcher: one method and one read-only property. The constructor
// registers node->interfaces[0], so this must declare exactly one interface.
constexpr const char* kWatcherXml =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "</interface></node>";

// Runs the thread's main context until `done` holds or `limit` has passed.
bool turn_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s) {
    // The deadline is checked only after `done`, so a condition that already holds returns true at
    // once; a false return means the limit passed first.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        // This iteration does not block. When nothing was ready to dispatch, it sleeps 1 ms
        // instead of spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A StatusNotifierWatcher on a connection of its own; destroying it gives the name up and
// closes that connection, as a panel that quits does.
class Watcher {
  public:
    // Opens a connection of its own to the private bus, registers the watcher object and then asks
    // for the well-known name. Ownership arrives later through on_owned, so callers must turn the
    // loop until owned() holds, as start_watcher does.
    explicit Watcher(const std::string& address, bool refuse = false) : refuse_(refuse) {
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {}};
        object_ = g_dbus_connection_register_object(
            bus_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this, nullptr, nullptr);
        // Registration keeps its own reference to the interface info, so the parsed node can be
        // dropped here.
        g_dbus_node_info_unref(node);
        // There is no name-lost handler: if the name cannot be owned, owned_ stays false and
        // start_watcher's wait fails.
        name_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher",
                                             G_BUS_NAME_OWNER_FLAGS_NONE, on_owned, nullptr, this,
                                             nullptr);
    }
    ~Watcher() {
        // Signal subscriptions are removed first, so no callback can reach this object while it is
        // being torn down.
        for (guint s : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, s);
        g_bus_unown_name(name_);
        g_dbus_connection_unregister_object(bus_, object_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    bool owned() const { return owned_; }
    int refused() const { return refused_; }
    const std::vector<std::string>& items() const { return items_; }
    const std::vector<std::string>& signals() const { return signals_; }

    // Records every StatusNotifierItem signal on the bus by its name.
    void listen_to_items() {
        // A null sender and a null member match every signal of that interface on that path, from
        // any connection. The callback keeps only the member name, in arrival order.
        subscriptions_.push_back(g_dbus_connection_signal_subscribe(
            bus_, nullptr, "org.kde.StatusNotifierItem", nullptr, "/StatusNotifierItem", nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
               GVariant*, gpointer self) { static_cast<Watcher*>(self)->signals_.push_back(name); },
            this, nullptr));
    }

    // A string property of the item that last asked to be shown, read over the bus; empty when
    // unreadable.
    std::string item_property(const char* property) {
        // The call is asynchronous because a blocking call would not turn the main context in
        // which the tray answers. The loop is turned below until the reply handler sets
        // `answered`.
        std::string value;
        bool answered = false;
        // Pending points into this frame. That holds because the 5000 ms call timeout is shorter
        // than turn_until's 15 s limit, so the handler runs (on reply, error or timeout) before
        // this function returns.
        struct Pending {
            std::string* value;
            bool* answered;
        };
        // Addressed to the service named in the latest RegisterStatusNotifierItem call, whether
        // that call was refused or not.
        g_dbus_connection_call(
            bus_, asker_.c_str(), "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* bus, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                // A failed call leaves `value` empty; `answered` is set either way, so the wait
                // ends.
                if (GVariant* r =
                        g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr)) {
                    GVariant* v = nullptr;
                    g_variant_get(r, "(v)", &v);
                    // A value that is not a string also leaves `value` empty.
                    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING))
                        *p->value = g_variant_get_string(v, nullptr);
                    g_variant_unref(v);
                    g_variant_unref(r);
                }
                *p->answered = true;
                // The handler owns the heap-allocated Pending and frees it after its single run.
                delete p;
            },
            new Pending{&value, &answered});
        turn_until([&] { return answered; });
        return value;
    }

  private:
    static void on_owned(GDBusConnection*, const gchar*, gpointer self) {
        static_cast<Watcher*>(self)->owned_ = true;
    }
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
        auto* w = static_cast<Watcher*>(self);
        const gchar* service = nullptr;
        // The argument is borrowed from `params` by the &s format and copied into asker_ before
        // the handler returns.
        g_variant_get(params, "(&s)", &service);
        // Recorded before the refuse check, so item_property can also read an item that was
        // refused, as the refusing-watcher test does.
        w->asker_ = service;
        if (w->refuse_) {
            ++w->refused_;
            // A refused call is counted and answered with a D-Bus error; it never enters items_.
            g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED,
                                                  "no room in this panel");
            return;
        }
        w->items_.push_back(service);
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                 const gchar*, GError**, gpointer) {
        // Every property read answers true; the interface declares only
        // IsStatusNotifierHostRegistered.
        return g_variant_new_boolean(TRUE);
    }

    bool refuse_;
    GDBusConnection* bus_ = nullptr;
    // Ids for the registration and the name ownership, kept so the destructor can undo them.
    guint object_ = 0, name_ = 0;
    bool owned_ = false;
    int refused_ = 0;
    // Service name from the latest register call; it stays empty until one arrives.
    std::string asker_;
    std::vector<std::string> items_, signals_;
    std::vector<guint> subscriptions_;
};

// What became of the fallback icons the tray made.
struct Fallbacks {
    int made = 0;
    int alive = 0;
    std::vector<std::string> tooltips_at_birth;
    fakes::RecordingTray* current = nullptr;
};

class CountedTray final : public fakes::RecordingTray {
  public:
    explicit CountedTray(Fallbacks& log) : log_(log) {
        ++log_.made, ++log_.alive;
        log_.current = this;
    }
    ~CountedTray() override {
        --log_.alive;
        // Cleared only when the dying icon is still the newest. An older icon destroyed after a
        // newer one was made therefore leaves the pointer to the newer one in place.
        if (log_.current == this) log_.current = nullptr;
    }

  private:
    Fallbacks& log_;
};

class TrayTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { bus_ = new fakes::PrivateSessionBus(); }
    static void TearDownTestSuite() { delete bus_; }

    void SetUp() override { ASSERT_FALSE(bus_->address().empty()) << "no private D-Bus session"; }
    // The tray goes before the watcher, and both go while `fallbacks` is alive, because a dying
    // CountedTray decrements it.
    void TearDown() override {
        tray.reset();
        watcher.reset();
    }

    void make_tray() {
        shell::TrayConfig config;
        config.id = "main";
        config.tooltip = "first";
        // 32 × 32 pixels at 4 bytes each makes 4096 bytes, all set to 0x80.
        config.image = {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 0x80), {}};
        config.menu = {{"show", "Открыть"}};
        // The factory is how the tray builds a fallback icon. Each call logs the new icon in
        // `fallbacks` along with the tooltip the tray passed to it.
        auto made = shell::make_tray(app, std::move(config),
                                     [this](shell::AppHandle&, const shell::TrayConfig& c) {
                                         auto t = std::make_unique<CountedTray>(fallbacks);
                                         fallbacks.tooltips_at_birth.push_back(c.tooltip);
                                         return std::unique_ptr<shell::TrayIcon>(std::move(t));
                                     });
        ASSERT_TRUE(made.has_value()) << made.error();
        tray = std::move(*made);
    }

    void start_watcher(bool refuse = false) {
        watcher = std::make_unique<Watcher>(bus_->address(), refuse);
        // Waits until the name is owned, so the watcher is on the bus before the test goes on.
        ASSERT_TRUE(turn_until([&] { return watcher->owned(); }));
    }

    static inline fakes::PrivateSessionBus* bus_ = nullptr;
    fakes::RecordingAppHandle app;
    Fallbacks fallbacks;
    std::unique_ptr<Watcher> watcher;
    std::unique_ptr<shell::TrayIcon> tray;
};

TEST_F(TrayTest, FollowsAWatcherThatComesLateGoesAndComesBack) {
    make_tray();
    // No panel yet: the fallback stands in at once, with what the tray shows.
    EXPECT_EQ(fallbacks.alive, 1);
    EXPECT_EQ(fallbacks.tooltips_at_birth, std::vector<std::string>{"first"});
    tray->set_tooltip("second");
    ASSERT_NE(fallbacks.current, nullptr);
    EXPECT_EQ(fallbacks.current->tooltips.back(), "second");

    start_watcher();
    // Registration and the fallback's destruction are awaited together, since both follow from the
    // watcher's arrival.
    ASSERT_TRUE(turn_until([&] { return watcher->items().size() == 1 && fallbacks.alive == 0; }))
        << "registered " << watcher->items().size() << ", fallbacks alive " << fallbacks.alive;
    // This is what the tray passed to RegisterStatusNotifierItem, and it is the name item_property
    // then addresses.
    EXPECT_TRUE(watcher->items()[0].starts_with("org.kde.StatusNotifierItem-"));
    // The Title read over the bus is the tooltip set while the fallback stood in, so the item
    // carries over what was set before it registered.
    EXPECT_EQ(watcher->item_property("Title"), "second");

    // Set before the panel quits, so the second fallback must be born with this tooltip.
    tray->set_tooltip("third");
    watcher.reset();  // the panel quits
    ASSERT_TRUE(turn_until([&] { return fallbacks.alive == 1; }));
    EXPECT_EQ(fallbacks.made, 2);
    EXPECT_EQ(fallbacks.tooltips_at_birth.back(), "third");

    start_watcher();  // and starts again
    ASSERT_TRUE(turn_until([&] { return watcher->items().size() == 1 && fallbacks.alive == 0; }));
    EXPECT_EQ(watcher->item_property("Title"), "third");
    // Still 2: coming back under a new watcher removed the second fallback without building a
    // third.
    EXPECT_EQ(fallbacks.made, 2);
}

TEST_F(TrayTest, AWatcherAlreadyThereNeedsNoFallback) {
    start_watcher();
    make_tray();
    ASSERT_TRUE(turn_until([&] { return watcher->items().size() == 1; }));
    // The tray answers after it has handled the watcher's reply (one connection, in order).
    EXPECT_EQ(watcher->item_property("Title"), "first");
    // With a watcher present from the start, the fallback factory is never called.
    EXPECT_EQ(fallbacks.made, 0);
}

TEST_F(TrayTest, ARefusingWatcherLeavesTheFallbackInPlace) {
    make_tray();
    start_watcher(/*refuse=*/true);
    tray->set_tooltip("after");
    // Waits for the refusal itself; refused() counts only the calls the watcher turned down.
    ASSERT_TRUE(turn_until([&] { return watcher->refused() == 1; }));
    // Answered after the tray has handled the refusal: the fallback made at start stays.
    EXPECT_EQ(watcher->item_property("Title"), "after");
    // Exactly one fallback was built and it is still alive, and it received the tooltip set after
    // the refusal.
    EXPECT_EQ(fallbacks.made, 1);
    EXPECT_EQ(fallbacks.alive, 1);
    ASSERT_NE(fallbacks.current, nullptr);
    EXPECT_EQ(fallbacks.current->tooltips.back(), "after");
}

TEST_F(TrayTest, ANewTooltipAnnouncesTheTitleAndTheToolTip) {
    start_watcher();
    watcher->listen_to_items();
    make_tray();
    ASSERT_TRUE(turn_until([&] { return watcher->items().size() == 1; }));
    tray->set_tooltip("Velmorian — подключено");
    // Waiting for at least two signals and then comparing the whole list also checks their order,
    // NewTitle before NewToolTip, and that nothing else had arrived by then.
    ASSERT_TRUE(turn_until([&] { return watcher->signals().size() >= 2; }));
    EXPECT_EQ(watcher->signals(), (std::vector<std::string>{"NewTitle", "NewToolTip"}));
    EXPECT_EQ(watcher->item_property("Title"), "Velmorian — подключено");
}

}  // namespace
