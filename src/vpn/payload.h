#pragma once
// The connect payload records read from the command bridge's parsed JSON arguments, with the
// reading rules and error texts of support/json_record.h. Readers are pure and thread-safe.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "vpn/routing_options.h"

namespace vpn {

// The argument `payload` of `vpn_connect`.
struct VpnConnectArg {
    std::string vless_url;  // the share link, VLESS or Hysteria2
    std::optional<std::string> server_label;
    VpnRoutingOptions routing;
    std::optional<std::string> client_config;  // the subscription's sing-box configuration text
    std::optional<std::string> sub_url;
    std::optional<std::string> hwid;
};

// The argument `payload` of `android_vpn_start` (read, then refused on this platform).
struct AndroidVpnStartArg {
    std::int32_t tun_fd = 0;
    std::string native_lib_dir;
    std::string files_dir;
    std::string vless_url;
    std::optional<std::string> server_label;
    VpnRoutingOptions routing;
    std::optional<std::string> client_config;
    std::optional<std::string> sub_url;
    std::optional<std::string> hwid;
};

std::expected<VpnRoutingOptions, std::string> read_vpn_routing_options(const nlohmann::json& value);
std::expected<VpnConnectArg, std::string> read_vpn_connect_arg(const nlohmann::json& value);
std::expected<AndroidVpnStartArg, std::string> read_android_vpn_start_arg(
    const nlohmann::json& value);

}  // namespace vpn
