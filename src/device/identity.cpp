/*
 * Builds the device's identity texts: a random version-4 UUID, a host name taken from the
 * environment or the system, and an OS version text read from the registry. It then packs the name
 * and the metadata into JSON payloads. Every value is computed fresh on each call from the lookups
 * passed in, so callers can supply their own environment, host and registry sources.
 */
#include "device/identity.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "device/text_rules.h"
#include "platform/identity_words.h"
#include "platform/random.h"
#include "support/text.h"

namespace device {
namespace {

constexpr std::string_view kVersionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr std::string_view kFallbackVersion = "10";

// A variable whose bytes are not valid UTF-8 counts as unset, so host_name moves on to its next
// source.
std::optional<std::string> env_text(const EnvLookup& env, const char* name) {
    auto value = env(name);
    if (!value || !support::is_valid_utf8(*value)) return std::nullopt;
    return value;
}

}  // namespace

std::optional<std::string> process_env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

std::string format_uuid_v4(std::array<std::uint8_t, 16> bytes) {
    // Byte 6's high nibble becomes 4 (the version) and byte 8's top two bits become 10 (the
    // variant): 0xA7 turns into 0x47, and 0xFF into 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4
        // hyphens fill the 36 reserved characters.
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 0x0F];
    }
    return out;
}

std::string generate_device_id() {
    std::array<std::uint8_t, 16> bytes{};
    if (auto filled = platform::fill_random(bytes); !filled) {
        // Without randomness there is no sound id to give; this is an invariant failure.
        std::fprintf(stderr, "could not retrieve random bytes for uuid: %s\n",
                     filled.error().c_str());
        std::abort();
    }
    return format_uuid_v4(bytes);
}

std::string host_name(const EnvLookup& env, const HostLookup& system) {
    if (auto name = env_text(env, "COMPUTERNAME")) return *name;
    if (auto name = env_text(env, "HOSTNAME")) return *name;
    if (auto name = system(); name && !name->empty() && support::is_valid_utf8(*name)) return *name;
    return "PC";
}

std::string platform_name() { return std::string(platform::platform_word()); }

std::string os_version_text(const platform::RegistryReader& registry) {
    auto key = registry.open(platform::Hive::LocalMachine, kVersionKey);
    // A version key that cannot be opened gives the fixed fallback text rather than an empty one.
    if (!key) return std::string(kFallbackVersion);
    auto display = platform::registry_text(key->value("DisplayVersion"));
    auto product = platform::registry_text(key->value("ProductName"));
    auto build = platform::registry_text(key->value("CurrentBuildNumber"));
    std::vector<std::string> parts;
    if (!product.empty()) parts.push_back(product);
    // DisplayVersion wins over the build number: ProductName P with DisplayVersion D gives "P D",
    // and P with only CurrentBuildNumber B gives "P build B". An empty ProductName leaves just the
    // second part.
    if (!display.empty()) {
        parts.push_back(display);
    } else if (!build.empty()) {
        parts.push_back("build " + build);
    }
    if (parts.empty()) return std::string(kFallbackVersion);
    std::string text = parts[0];
    for (std::size_t i = 1; i < parts.size(); ++i) text += " " + parts[i];
    return text;
}

DeviceNameInfo get_device_name(const EnvLookup& env, const HostLookup& system) {
    return {platform_name(), std::string(platform::device_name_prefix()) + host_name(env, system)};
}

DeviceMeta get_device_meta(const platform::RegistryReader& registry, const EnvLookup& env,
                           const HostLookup& system) {
    auto host = host_name(env, system);
    auto version = os_version_text(registry);
    // The user agent joins the program name and its compile-time version with the OS version and
    // the host, as "name/version (os; host)". The host also fills the model field.
    auto agent = "Velmorian/" VELMORIAN_VERSION " (" + version + "; " + host + ")";
    return {platform_name(), version, host, agent};
}

shell::Payload to_json(const DeviceNameInfo& info) {
    shell::Payload out = shell::Payload::object();
    out["platform"] = info.platform;
    out["name"] = info.name;
    return out;
}

shell::Payload to_json(const DeviceMeta& meta) {
    shell::Payload out = shell::Payload::object();
    out["platform"] = meta.platform;
    out["os_version"] = meta.os_version;
    out["model"] = meta.model;
    out["user_agent"] = meta.user_agent;
    return out;
}

}  // namespace device
