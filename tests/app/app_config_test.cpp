/*
 * Checks the configuration the program starts with. It covers how the start-at-logon flag hides
 * and unfocuses the one window, and the fixed identity, window size, look and allowed origins.
 */
#include "app/app_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(AppConfig, TheStartAtLogonArgumentStartsInTheTray) {
    // Each case pairs a full argv with whether the launch should start hidden.
    struct Case {
        std::vector<const char*> argv;
        bool hidden;
    } cases[] = {
        {{"velmorian"}, false},
        {{"velmorian", "--minimized"}, true},
        {{"velmorian", "--other", "--minimized"}, true},
        {{"velmorian", "--minimised"}, false},
        {{"velmorian", "minimized"}, false},
    };
    // Only the exact "--minimized" counts, in any position; the other spelling and the bare word
    // leave the window shown.
    for (const auto& c : cases) {
        auto launch = app::read_launch_options(static_cast<int>(c.argv.size()), c.argv.data());
        // The case's last argument is streamed so a failure names the case.
        EXPECT_EQ(launch.start_hidden, c.hidden) << c.argv.back();
        const auto config = app::app_config(launch);
        const auto& w = config.windows.at(0);
        // A hidden start makes the window both invisible and unfocused.
        EXPECT_EQ(w.visible, !c.hidden);
        EXPECT_EQ(w.focused, !c.hidden);
    }
}

TEST(AppConfig, IdentityWindowAndOrigins) {
    // With no launch options the window is shown and focused.
    const auto config = app::app_config();
    EXPECT_EQ(config.product_name, "Velmorian");
    EXPECT_EQ(config.version, "0.3.2");
    EXPECT_EQ(config.description, "Velmorian VPN client");
    EXPECT_FALSE(config.identifier.empty());
    // Only the presence of a dot is checked, not the parts.
    EXPECT_NE(config.identifier.find('.'), std::string::npos);  // reverse-domain form

    ASSERT_EQ(config.windows.size(), 1u);
    const auto& w = config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "Velmorian");
    EXPECT_EQ(w.width, 1120);
    EXPECT_EQ(w.height, 720);
    EXPECT_EQ(w.min_width, 900);
    EXPECT_EQ(w.min_height, 620);
    EXPECT_TRUE(w.centered);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.decorations);
    EXPECT_TRUE(w.shadow);
    EXPECT_TRUE(w.visible);
    EXPECT_TRUE(w.focused);
    EXPECT_EQ(w.background.r, 5);
    EXPECT_EQ(w.background.g, 5);
    EXPECT_EQ(w.background.b, 5);
    EXPECT_EQ(w.background.a, 255);

    // Six origins, each https with no trailing slash and no two alike.
    ASSERT_EQ(config.origins.size(), 6u);
    std::set<std::string> distinct;
    for (const auto& origin : config.origins) {
        EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
        EXPECT_NE(origin.back(), '/') << origin;
        distinct.insert(origin);
    }
    EXPECT_EQ(distinct.size(), 6u);
}

}  // namespace
