/*
 * Checks the device identity helpers with injected inputs: environment lookups come from a map,
 * the system host name from a fixed optional, and registry values from an in-memory registry. The
 * tests cover device-id UUID formatting and the order in which a host name is chosen. They also
 * cover how the OS version text is built from the Windows version key and the field order of the
 * JSON records.
 */
#include "device/identity.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <map>
#include <set>

#include "platform/memory_registry.h"

namespace {

using platform::Hive;
using platform::RegType;

constexpr const char* kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";

// Wraps a map as an environment lookup; names absent from the map read as unset.
device::EnvLookup env_of(std::map<std::string, std::string> vars) {
    return [vars](const char* name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

TEST(DeviceId, IdsAreFreshVersion4UuidsInLowerCase) {
    std::set<std::string> seen;
    // Two hundred ids with no repeat show that each call produces a new id.
    for (int i = 0; i < 200; ++i) {
        auto id = device::generate_device_id();
        ASSERT_EQ(id.size(), 36u);
        for (std::size_t pos : {8u, 13u, 18u, 23u}) EXPECT_EQ(id[pos], '-') << id;
        // Position 14 holds the version nibble, and position 19 holds the variant nibble, which
        // must be 8, 9, a or b.
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        for (char c : id) EXPECT_TRUE(c == '-' || std::isdigit(c) || (c >= 'a' && c <= 'f')) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(DeviceId, VersionAndVariantBitsAreForcedAndTheRestKept) {
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xFF);
    // All-ones input turns byte 6 into 0x4f and byte 8 into 0xbf, so only the version and variant
    // bits change.
    EXPECT_EQ(device::format_uuid_v4(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    std::array<std::uint8_t, 16> zeros{};
    EXPECT_EQ(device::format_uuid_v4(zeros), "00000000-0000-4000-8000-000000000000");
}

// A host lookup that always answers the given optional.
device::HostLookup system_of(std::optional<std::string> name) {
    return [name] { return name; };
}

// The order is COMPUTERNAME, then HOSTNAME, then the system's name, then "PC". A variable holding
// text that is not valid UTF-8 counts as unset, while an empty one is taken as is. An empty or
// invalid system name falls back to "PC".
TEST(HostName, EnvironmentThenTheSystemsOwnName) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> system;
        std::string host;
    } cases[] = {
        {{{"COMPUTERNAME", "desk"}, {"HOSTNAME", "box"}}, "sys", "desk"},
        {{{"HOSTNAME", "box"}}, "sys", "box"},
        {{}, std::nullopt, "PC"},
        {{{"COMPUTERNAME", ""}, {"HOSTNAME", "box"}}, "sys", ""},             // empty counts as set
        {{{"COMPUTERNAME", " a b "}}, "sys", " a b "},                        // not trimmed
        {{{"COMPUTERNAME", "\xff\xfe"}, {"HOSTNAME", "box"}}, "sys", "box"},  // not valid Unicode
        {{{"COMPUTERNAME", "\xff"}}, std::nullopt, "PC"},
        // A desktop session exports neither variable: the system's name.
        {{}, "workstation", "workstation"},
        {{{"COMPUTERNAME", "\xff"}}, "workstation", "workstation"},
        {{}, "", "PC"},
        {{}, "\xff", "PC"},
    };
    // Each case also checks that the device name is "Linux " plus the host and that the meta model
    // is the host itself.
    for (auto& c : cases) {
        auto env = env_of(c.env);
        auto system = system_of(c.system);
        EXPECT_EQ(device::host_name(env, system), c.host);
        auto name = device::get_device_name(env, system);
        EXPECT_EQ(name.platform, "linux");
        EXPECT_EQ(name.name, "Linux " + c.host);
        EXPECT_EQ(device::get_device_meta(platform::MemoryRegistry{}, env, system).model, c.host);
    }
}

// No system lookup is injected here, so the default reads uname's nodename, and an empty name or
// "(none)" counts as missing.
TEST(HostName, TheProgramAsksTheKernelForTheSystemsName) {
    utsname uts{};
    ASSERT_EQ(::uname(&uts), 0);
    const std::string node = uts.nodename;
    EXPECT_EQ(device::host_name(env_of({})), node.empty() || node == "(none)" ? "PC" : node);
}

// ProductName and DisplayVersion join with a space. Without DisplayVersion, the build number is
// added as "build N". Empty strings count as absent, and nothing usable gives "10". Non-string
// types are ignored, expandable strings are taken unexpanded, and string bytes are read as
// UTF-16LE.
TEST(OsVersion, ComposedFromTheVersionKey) {
    struct Case {
        std::map<std::string, platform::RegValue> values;
        std::string text;
    } cases[] = {
        {{{"ProductName", platform::reg_sz("Windows 10 Pro")},
          {"DisplayVersion", platform::reg_sz("22H2")},
          {"CurrentBuildNumber", platform::reg_sz("19045")}},
         "Windows 10 Pro 22H2"},
        {{{"ProductName", platform::reg_sz("Windows 10 Pro")},
          {"CurrentBuildNumber", platform::reg_sz("19045")}},
         "Windows 10 Pro build 19045"},
        {{{"DisplayVersion", platform::reg_sz("23H2")}}, "23H2"},
        {{{"CurrentBuildNumber", platform::reg_sz("22631")}}, "build 22631"},
        {{}, "10"},
        {{{"ProductName", platform::reg_sz("")},
          {"DisplayVersion", platform::reg_sz("")},
          {"CurrentBuildNumber", platform::reg_sz("")}},
         "10"},
        {{{"ProductName", platform::reg_dword(7)}, {"DisplayVersion", platform::reg_sz("22H2")}},
         "22H2"},
        {{{"ProductName", platform::reg_sz("Win", RegType::ExpandSz)},
          {"DisplayVersion", platform::reg_sz("%X%", RegType::ExpandSz)}},
         "Win %X%"},
        // A multi-string: inner NULs become line feeds, the trailing ones go.
        {{{"ProductName",
           platform::RegValue{RegType::MultiSz, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}}}},
         "a\nb"},
        {{{"ProductName", platform::RegValue{RegType::Binary, {'a', 0}}}}, "10"},
        // An unpaired surrogate is replaced, not fatal.
        {{{"ProductName", platform::RegValue{RegType::Sz, {0x00, 0xD8, 'x', 0}}}}, "\xEF\xBF\xBDx"},
    };
    for (auto& c : cases) {
        platform::MemoryRegistry registry;
        registry.key(Hive::LocalMachine, kVersionKey).values = c.values;
        EXPECT_EQ(device::os_version_text(registry), c.text);
    }
    // A missing key and a key that cannot be opened both give "10", even when the locked key holds
    // a ProductName.
    platform::MemoryRegistry empty;
    EXPECT_EQ(device::os_version_text(empty), "10");
    platform::MemoryRegistry locked;
    locked.key(Hive::LocalMachine, kVersionKey).values["ProductName"] = platform::reg_sz("X");
    locked.key(Hive::LocalMachine, kVersionKey).unopenable = true;
    EXPECT_EQ(device::os_version_text(locked), "10");
}

TEST(DeviceMeta, RecordAndItsJsonOrder) {
    platform::MemoryRegistry registry;
    auto& key = registry.key(Hive::LocalMachine, kVersionKey);
    key.values["ProductName"] = platform::reg_sz("Windows 10 Pro");
    key.values["DisplayVersion"] = platform::reg_sz("22H2");
    // No system lookup is passed, but HOSTNAME decides before the system name is needed.
    auto meta = device::get_device_meta(registry, env_of({{"HOSTNAME", "box"}}));
    // The user agent is the product and version, followed by the OS text and the model in
    // parentheses.
    EXPECT_EQ(device::to_json(meta).dump(),
              R"({"platform":"linux","os_version":"Windows 10 Pro 22H2","model":"box",)"
              R"j("user_agent":"Velmorian/0.3.2 (Windows 10 Pro 22H2; box)"})j");
    EXPECT_EQ(device::to_json(device::get_device_name(env_of({}), system_of(std::nullopt))).dump(),
              R"({"platform":"linux","name":"Linux PC"})");
}

}  // namespace
