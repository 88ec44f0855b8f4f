#pragma once
// Device identity and description: the fresh device id, the display name and the technical
// description the interface sends to the service. Nothing is stored between calls.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/identity_words.h"
#include "platform/registry_reader.h"
#include "shell/app_handle.h"

namespace device {

struct DeviceNameInfo {
    std::string platform;
    std::string name;
};

struct DeviceMeta {
    std::string platform;
    std::string os_version;
    std::string model;
    std::string user_agent;
};

// Reads one environment variable: its bytes, or nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(const char*)>;
std::optional<std::string> process_env(const char* name);

// A new version-4 UUID from the OS random source; ends the process when that source fails.
std::string generate_device_id();
// The lower-case hyphenated UUID text of 16 bytes, with the version and variant bits set.
std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes);

// The computer's name from the system, or nothing (platform::system_host_name in the program).
using HostLookup = std::function<std::optional<std::string>()>;

// COMPUTERNAME, else HOSTNAME (each when set and valid UTF-8, taken unchanged), else the
// system's own name when it is not empty and valid UTF-8, else "PC".
std::string host_name(const EnvLookup& env = process_env,
                      const HostLookup& system = platform::system_host_name);
std::string platform_name();
// The version text composed from HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion".
std::string os_version_text(const platform::RegistryReader& registry);

DeviceNameInfo get_device_name(const EnvLookup& env = process_env,
                               const HostLookup& system = platform::system_host_name);
DeviceMeta get_device_meta(const platform::RegistryReader& registry,
                           const EnvLookup& env = process_env,
                           const HostLookup& system = platform::system_host_name);

shell::Payload to_json(const DeviceNameInfo& info);
shell::Payload to_json(const DeviceMeta& meta);

}  // namespace device
