#pragma once
// The sing-box configuration the engine writes around one proxy outbound made from a share
// link, and the pieces of it that the subscription patcher reuses (TUN inbound, DNS address
// parsing, the IP-check domains). Everything here is a pure function of its arguments.
//
// The documents use the sing-box 1.12+ format: typed DNS servers, an `address` list on the TUN
// inbound, `domain_resolver` on outbounds and `default_domain_resolver` on the route.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vpn/routing_options.h"

namespace vpn {

inline constexpr std::string_view kTunInterfaceName = "velmorian-tun";

// A resolver address split into sing-box's typed DNS server fields.
struct DnsAddress {
    std::string server;
    std::string type;
    std::optional<std::string> path;

    bool operator==(const DnsAddress&) const = default;
};

// "https://host/path", "tls://", "quic://", "h3://", "udp://", "tcp://" or a plain address.
DnsAddress parse_dns_url(std::string_view address);

// {tag, type, server[, path]} for the address.
nlohmann::json dns_server_entry(std::string_view tag, std::string_view address);

// The form in which a user-entered split-tunnelling domain enters the rules, or nothing when
// the entry names no domain.
std::optional<std::string> normalize_domain(std::string_view text);

// The 17 IP-check and leak-test domains, in their fixed order.
nlohmann::json ip_check_domains();

// The TUN inbound "tun-in" on velmorian-tun, 172.19.0.1/30.
nlohmann::json tun_inbound(bool strict_route);

// True when the whole text is an IPv4 address in dotted-decimal form or an IPv6 address in
// textual form (no brackets, no zone).
bool is_ip_address(std::string_view text);

// The whole document: log, dns, inbounds, outbounds (the given ones, then "direct") and route.
// The statistics section is added by the connect routine.
nlohmann::json build_singbox_config(std::vector<nlohmann::json> outbounds,
                                    std::string_view server_host, const VpnRoutingOptions& routing);

}  // namespace vpn
