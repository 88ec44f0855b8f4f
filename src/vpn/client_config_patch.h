#pragma once
// Adapts a subscription's own sing-box configuration for this client: typed DNS servers, this
// client's TUN inbound, local copies of the two bundled rule sets, filled-in empty groups, the
// main selector pointed at the chosen server, and the IP-check rule ahead of the Russian
// direct rules. Pure but for the existence test of the rule-set files.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/core_files.h"

namespace vpn {

// The chosen server as its share link names it.
struct ServerEndpoint {
    std::string host;
    std::uint16_t port = 0;
};

// Where the patcher looks for the bundled rule-set files, and where its three diagnostic lines
// go (standard error by default; each line ends with a line feed).
struct PatchEnvironment {
    std::filesystem::path resource_folder;  // empty when the shell cannot name it
    std::filesystem::path fallback_binaries = development_binaries_folder();
    std::function<void(std::string_view line)> diagnostic;
};

// Errors: "не JSON: {}", "ожидался JSON-объект", "нет outbounds", "нет route".
std::expected<nlohmann::json, std::string> patch_client_config(
    std::string_view config_text, const std::optional<ServerEndpoint>& server, bool kill_switch,
    const PatchEnvironment& environment = {});

// Tags of the outbound objects whose `type` is "direct" and whose `tag` is a text, in order.
std::vector<std::string> collect_direct_outbound_tags(const nlohmann::json& outbounds);

// Removes the outbound objects whose `type` is "dns", keeping the order of the rest.
void drop_dns_outbounds(nlohmann::json& outbounds);

// A route rule that sends Russian domains or the geoip-ru rule set direct.
bool is_ru_direct_rule(const nlohmann::json& rule);

void drop_ru_direct_rules(nlohmann::json& rules);

// Removes the DNS rule objects whose `server` is "dns-local".
void drop_local_dns_rules(nlohmann::json& rules);

}  // namespace vpn
