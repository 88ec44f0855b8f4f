// The device command bodies as the dispatcher calls them, on this machine.
#include "device/commands.h"

#include <gtest/gtest.h>

#include "device/installed_apps.h"
#include "fakes/recording_app_handle.h"

namespace {

// Builds an invocation for the named command with stray arguments, to show the commands accept
// them and ignore them.
shell::Invocation call(const char* name) {
    shell::Invocation invocation;
    invocation.command = name;
    invocation.args = {{"state", 1}, {"unused", true}};  // ignored: these commands read nothing
    return invocation;
}

TEST(DeviceCommands, AnswerWithoutArgumentsOnThisMachine) {
    fakes::RecordingAppHandle app;
    auto a = device::generate_device_id_command(app, call("generate_device_id"));
    auto b = device::generate_device_id_command(app, call("generate_device_id"));
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(a->is_string());
    // Two calls give different ids, so each call generates a fresh one.
    EXPECT_NE(*a, *b);

    auto name = device::get_device_name_command(app, call("get_device_name"));
    ASSERT_TRUE(name);
    // The reply is an object with platform and name, and the name carries the "Linux " prefix.
    EXPECT_EQ((*name)["platform"], "linux");
    EXPECT_TRUE((*name)["name"].get<std::string>().starts_with("Linux "));

    auto meta = device::get_device_meta_command(app, call("get_device_meta"));
    ASSERT_TRUE(meta);
    std::vector<std::string> keys;
    for (auto& [key, value] : meta->items()) keys.push_back(key);
    // The reply's key order is fixed, not alphabetical.
    EXPECT_EQ(keys, (std::vector<std::string>{"platform", "os_version", "model", "user_agent"}));
    // The version text comes from os-release here, never the "10" of a missing key.
    EXPECT_NE((*meta)["os_version"], "10");
    EXPECT_TRUE((*meta)["user_agent"].get<std::string>().starts_with("Velmorian/0.3.2 ("));

    // An empty array also passes, so only the shape of any entries found is checked.
    auto apps = device::list_installed_apps_command(app, call("list_installed_apps"));
    ASSERT_TRUE(apps);
    EXPECT_TRUE(apps->is_array());
    // Each listed app has a name, and helper programs such as installers or uninstallers never
    // appear.
    for (auto& item : *apps) {
        EXPECT_FALSE(item["name"].get<std::string>().empty());
        EXPECT_FALSE(device::is_helper_exe(item["exe"].get<std::string>()));
    }
}

}  // namespace
