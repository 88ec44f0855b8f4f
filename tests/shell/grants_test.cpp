/*
 * Checks the grant table that decides which window may call which facility operation. Every entry
 * must name window main, no facility|operation pair may repeat, and the per-facility counts must
 * total 148. is_granted must match window, facility and operation exactly and case-sensitively.
 * parse_plugin_name must split "plugin:facility|operation" into two non-empty parts. refusal_text
 * must build the message naming the call and the window.
 */
#include "shell/grants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

TEST(Grants, TableHoldsTheOperationsOfWindowMainPerFacility) {
    std::map<std::string, std::size_t> per_facility;
    std::set<std::string> seen;
    for (const auto& g : shell::grant_table()) {
        EXPECT_EQ(g.window, "main");
        ++per_facility[std::string(g.facility)];
        // insert reports false for a pair already seen, which flags a duplicate grant.
        EXPECT_TRUE(seen.insert(std::string(g.facility) + "|" + std::string(g.operation)).second)
            << "granted twice: " << g.facility << "|" << g.operation;
    }
    // These counts sum to 148, the table size checked below.
    const std::map<std::string, std::size_t> expected = {
        {"app", 7},       {"autostart", 3},     {"event", 4},  {"http", 5},   {"image", 5},
        {"menu", 20},     {"notification", 16}, {"os", 6},     {"path", 8},   {"process", 2},
        {"resources", 1}, {"opener", 1},        {"secret", 3}, {"store", 14}, {"tray", 11},
        {"webview", 4},   {"window", 38}};
    EXPECT_EQ(per_facility, expected);
    // The 145 operations of the page's facilities, and protected storage's get, set, delete.
    EXPECT_EQ(shell::grant_table().size(), 148u);
}

TEST(Grants, CheckMatchesWindowFacilityAndOperationExactly) {
    struct Case {
        const char* window;
        const char* facility;
        const char* operation;
        bool granted;
    };
    // The denied cases differ from a granted one by window, letter case, a trailing space, a near
    // facility name, an operation outside the table, or empty parts.
    const Case cases[] = {
        {"main", "window", "minimize", true},
        {"main", "window", "start_dragging", true},
        {"main", "store", "set", true},
        {"main", "process", "restart", true},
        {"main", "log", "log", false},           // registered, never granted
        {"other", "window", "minimize", false},  // grants name window main only
        {"main", "window", "Minimize", false},
        {"main", "window", "minimize ", false},
        {"main", "windows", "minimize", false},
        {"main", "window", "set_title", false},  // an operation outside the table
        {"main", "", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(shell::is_granted(c.window, c.facility, c.operation), c.granted)
            << c.window << " " << c.facility << "|" << c.operation;
}

TEST(Grants, PluginNamesSplitIntoFacilityAndOperation) {
    auto ok = shell::parse_plugin_name("plugin:window|toggle_maximize");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->facility, "window");
    EXPECT_EQ(ok->operation, "toggle_maximize");
    // The refused names cover a missing facility or operation, an empty side of the bar, a second
    // bar, a capitalised prefix, no prefix, and a plain command name.
    for (const char* bad : {"plugin:", "plugin:window", "plugin:|close", "plugin:window|",
                            "plugin:a|b|c", "Plugin:window|close", "window|close", "vpn_status"})
        EXPECT_FALSE(shell::parse_plugin_name(bad)) << bad;
}

TEST(Grants, RefusalNamesTheCallAndTheWindow) {
    // The message quotes the full call name and the window exactly.
    EXPECT_EQ(shell::refusal_text("plugin:log|log", "main"),
              "plugin:log|log is not allowed for window main");
}

}  // namespace
