#pragma once
// The sing-box "proxy" outbound for a connect's server, wrapped into the whole document by
// build_singbox_config. Pure functions.

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "vpn/links.h"
#include "vpn/routing_options.h"
#include "vpn/socks_credentials.h"

namespace vpn {

// VLESS over TCP, WebSocket, gRPC or HTTP upgrade, with TLS or Reality. Errors:
// "Reality без public key (pbk)", "неподдерживаемый security: {}",
// "транспорт {} обрабатывается через xray" (security is checked first).
std::expected<nlohmann::json, std::string> build_vless_config(const VlessLink& link,
                                                              const VpnRoutingOptions& routing);

nlohmann::json build_hysteria2_config(const Hysteria2Link& link, const VpnRoutingOptions& routing);

// For xHTTP servers: sing-box forwards proxied traffic to Xray's SOCKS5 inbound on
// 127.0.0.1:`local_port` with the session's credentials, and the Xray process itself is
// routed around the tunnel.
nlohmann::json build_xray_socks_config(std::string_view server_host, std::uint16_t local_port,
                                       const SocksCredentials& credentials,
                                       const VpnRoutingOptions& routing);

}  // namespace vpn
