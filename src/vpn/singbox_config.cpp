#include "vpn/singbox_config.h"

#include <array>
#include <utility>

#include "support/text.h"
#include "vpn/domain_lists.h"

namespace vpn {
namespace {

using nlohmann::json;

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr clamps to the text's size, so a text shorter than the prefix simply compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Dotted decimal, four parts of 0..255 without leading zeros.
bool is_ipv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        // An empty part rejects "1..2" and leading or trailing dots; at most three digits keeps
        // value small before the range check.
        if (part.empty() || part.size() > 3) return false;
        // "0" is accepted, but "01" or "00" is not.
        if (part.size() > 1 && part[0] == '0') return false;
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    // "1.2.3" ends with 3 parts and "1.2.3.4.5" with 5, so both fail.
    return parts == 4;
}

// Counts the 16-bit groups of one side of "::"; -1 when a group is malformed. An IPv4 tail is
// allowed only as the last group of the whole address (`may_end_in_ipv4`).
int count_groups(std::string_view side, bool may_end_in_ipv4) {
    // An empty side, as in the head of "::1", counts zero groups.
    if (side.empty()) return 0;
    int groups = 0;
    while (true) {
        const std::size_t colon = side.find(':');
        const std::string_view group = side.substr(0, colon);
        const bool last = colon == std::string_view::npos;
        if (last && may_end_in_ipv4 && group.find('.') != std::string_view::npos) {
            return is_ipv4(group) ? groups + 2 : -1;
        }
        // An empty group catches a stray single colon, e.g. "1:" leaves an empty last group.
        if (group.empty() || group.size() > 4) return -1;
        for (char c : group) {
            if (!is_hex_digit(c)) return -1;
        }
        ++groups;
        if (last) return groups;
        side.remove_prefix(colon + 1);
    }
}

bool is_ipv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    // Without "::" all eight groups must be written out, e.g. "1:2:3:4:5:6:7:8".
    if (gap == std::string_view::npos) return count_groups(text, true) == 8;
    const std::string_view head = text.substr(0, gap);
    const std::string_view tail = text.substr(gap + 2);
    if (tail.find("::") != std::string_view::npos) return false;
    // The head may end in IPv4 only when nothing follows the "::", since only then is its last
    // group the address's last.
    const int head_groups = count_groups(head, tail.empty());
    const int tail_groups = count_groups(tail, true);
    if (head_groups < 0 || tail_groups < 0) return false;
    // "::" replaces at least one zero group, so at most seven groups may be written; "::" alone is
    // 0 + 0.
    return head_groups + tail_groups <= 7;
}

struct DnsPair {
    std::string remote;
    std::string local;
};

DnsPair dns_addresses(const VpnRoutingOptions& routing) {
    const std::string_view mode = routing.dns_mode;
    if (mode == "quad9") return {"https://9.9.9.9", "https://9.9.9.9"};
    if (mode == "google") return {"https://8.8.8.8", "https://8.8.8.8"};
    if (mode == "cloudflare") return {"https://1.1.1.1", "https://1.1.1.1"};
    if (mode == "custom") {
        const std::string_view custom = support::trim_unicode_whitespace(routing.dns_custom);
        if (!custom.empty()) return {std::string(custom), std::string(custom)};
    }
    return {"https://1.1.1.1", "8.8.8.8"};
}

json server_rule(std::string_view host) {
    if (is_ip_address(host)) {
        const bool v6 = host.find(':') != std::string_view::npos;
        return json{{"ip_cidr", json::array({std::string(host) + (v6 ? "/128" : "/32")})},
                    {"outbound", "direct"}};
    }
    return json{{"domain", json::array({std::string(host)})}, {"outbound", "direct"}};
}

json string_array(const std::vector<std::string>& items) {
    json out = json::array();
    for (const auto& item : items) out.push_back(item);
    return out;
}

}  // namespace

bool is_ip_address(std::string_view text) {
    if (text.find(':') != std::string_view::npos) return is_ipv6(text);
    return is_ipv4(text);
}

DnsAddress parse_dns_url(std::string_view address) {
    const std::string_view text = support::trim_unicode_whitespace(address);
    constexpr std::string_view kHttps = "https://";
    if (starts_with(text, kHttps)) {
        const std::string_view rest = text.substr(kHttps.size());
        const std::size_t slash = rest.find('/');
        DnsAddress out{std::string(rest.substr(0, slash)), "https", std::nullopt};
        if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash));
        return out;
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kPrefixes{{
        {"tls://", "tls"},
        {"quic://", "quic"},
        {"h3://", "https"},
        {"udp://", "udp"},
        {"tcp://", "tcp"},
    }};
    for (const auto& [prefix, type] : kPrefixes) {
        if (starts_with(text, prefix)) {
            const std::string_view rest = text.substr(prefix.size());
            // Other schemes keep only the part before the first slash; h3 maps to type "https"
            // without a path.
            return DnsAddress{std::string(rest.substr(0, rest.find('/'))), std::string(type),
                              std::nullopt};
        }
    }
    return DnsAddress{std::string(text), "udp", std::nullopt};
}

json dns_server_entry(std::string_view tag, std::string_view address) {
    DnsAddress parsed = parse_dns_url(address);
    json entry{{"tag", std::string(tag)},
               {"type", std::move(parsed.type)},
               {"server", std::move(parsed.server)}};
    if (parsed.path) entry["path"] = std::move(*parsed.path);
    return entry;
}

std::optional<std::string> normalize_domain(std::string_view text) {
    std::string domain = support::utf8_lower(support::trim_unicode_whitespace(text));
    if (const auto scheme = domain.find("://"); scheme != std::string::npos) {
        domain.erase(0, scheme + 3);
    }
    if (const auto slash = domain.find('/'); slash != std::string::npos) domain.erase(slash);
    while (starts_with(domain, "*.")) domain.erase(0, 2);
    while (starts_with(domain, ".")) domain.erase(0, 1);
    if (starts_with(domain, "www.")) domain.erase(0, 4);
    if (const auto colon = domain.find(':'); colon != std::string::npos) domain.erase(colon);
    // A dot is required, so "localhost" or an entry that was only a scheme gives nullopt.
    if (domain.empty() || domain.find('.') == std::string::npos) return std::nullopt;
    return domain;
}

json ip_check_domains() { return string_array(ip_check_domain_list()); }

json tun_inbound(bool strict_route) {
    return json{{"type", "tun"},
                {"tag", "tun-in"},
                {"interface_name", std::string(kTunInterfaceName)},
                {"address", json::array({"172.19.0.1/30"})},
                {"mtu", 9000},
                {"auto_route", true},
                {"strict_route", strict_route},
                {"stack", "mixed"}};
}

json build_singbox_config(std::vector<json> outbounds, std::string_view server_host,
                          const VpnRoutingOptions& routing) {
    // Appended after the given outbounds; every "direct" rule and a "direct" route_final refer to
    // this tag.
    outbounds.push_back(json{{"type", "direct"}, {"tag", "direct"}});

    // Any other split_mode turns split tunnelling off; "exclude" sends listed traffic direct,
    // "include" through the proxy.
    const bool split_active = routing.split_mode == "exclude" || routing.split_mode == "include";
    const char* split_outbound = routing.split_mode == "exclude" ? "direct" : "proxy";

    std::vector<std::string> domains;
    if (split_active) {
        for (const auto& entry : routing.split_domains) {
            if (auto domain = normalize_domain(entry)) domains.push_back(std::move(*domain));
        }
    }
    std::vector<std::string> apps;
    for (const auto& entry : routing.split_apps) {
        const std::string_view app = support::trim_unicode_whitespace(entry);
        if (!app.empty()) apps.emplace_back(app);
    }

    // sing-box applies the first matching rule, so sniffing and DNS hijack come first, and split
    // rules take precedence over the ru bypass rules below.
    json rules = json::array();
    rules.push_back(json{{"action", "sniff"}});
    rules.push_back(json{{"protocol", "dns"}, {"action", "hijack-dns"}});
    rules.push_back(json{{"ip_is_private", true}, {"outbound", "direct"}});
    rules.push_back(server_rule(server_host));
    if (routing.bittorrent_bypass) {
        rules.push_back(json{{"protocol", json::array({"bittorrent"})}, {"outbound", "direct"}});
    }
    // The fake-IP machinery is added only when at least one entry survived normalize_domain.
    const bool fake_ip = split_active && !domains.empty();
    if (fake_ip) {
        // Split domains resolve to addresses in this range, so their connections match here even
        // when sniffing yields no name.
        rules.push_back(
            json{{"ip_cidr", json::array({"198.18.0.0/15"})}, {"outbound", split_outbound}});
        rules.push_back(
            json{{"domain_suffix", string_array(domains)}, {"outbound", split_outbound}});
    }
    // With app_filter_external set, no process_name rule is written.
    if (split_active && !apps.empty() && !routing.app_filter_external) {
        rules.push_back(json{{"process_name", string_array(apps)}, {"outbound", split_outbound}});
    }
    if (routing.bypass_ru) {
        rules.push_back(json{{"domain_suffix", ip_check_domains()}, {"outbound", "proxy"}});
        rules.push_back(
            json{{"domain_suffix", string_array(ru_top_level_labels())}, {"outbound", "direct"}});
        rules.push_back(
            json{{"domain", string_array(ru_service_domains())}, {"outbound", "direct"}});
    }

    // Example: "include" with domains gives final "direct", so only listed traffic is proxied;
    // "include" with only apps and external filtering, or with nothing listed, keeps final
    // "proxy".
    const bool include_choice = routing.split_mode == "include" &&
                                (!domains.empty() || !apps.empty()) &&
                                !(!apps.empty() && routing.app_filter_external);
    const char* route_final = include_choice ? "direct" : "proxy";

    const DnsPair dns = dns_addresses(routing);
    json servers =
        json::array({dns_server_entry("remote", dns.remote), dns_server_entry("local", dns.local)});
    json dns_rules = json::array();
    if (fake_ip) {
        servers.push_back(
            json{{"tag", "fakeip"}, {"type", "fakeip"}, {"inet4_range", "198.18.0.0/15"}});
        // Routes DNS lookups for the split domains to the fakeip server; all other names fall to
        // "remote".
        dns_rules.push_back(json{{"domain_suffix", string_array(domains)}, {"server", "fakeip"}});
    }

    json outbound_array = json::array();
    for (auto& outbound : outbounds) outbound_array.push_back(std::move(outbound));

    return json{
        {"log", json{{"level", "info"}, {"timestamp", true}}},
        {"dns", json{{"servers", std::move(servers)},
                     {"rules", std::move(dns_rules)},
                     {"strategy", "ipv4_only"},
                     {"final", "remote"}}},
        {"inbounds", json::array({tun_inbound(routing.kill_switch)})},
        {"outbounds", std::move(outbound_array)},
        {"route", json{{"rules", std::move(rules)},
                       {"final", route_final},
                       {"auto_detect_interface", true},
                       {"default_domain_resolver", "local"}}},
    };
}

}  // namespace vpn
