#pragma once
// Share links: the parsed forms of vless:// and hysteria2:// (also hy2://) URLs that the
// configuration builders consume. Both parsers are pure and callable from any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace vpn {

// The server name sent in TLS when a VLESS link names none: one fixed public website.
inline constexpr std::string_view kDefaultVlessSni = "www.microsoft.com";

struct VlessLink {
    std::string uuid;      // the URL's user name as serialised (not percent-decoded)
    std::string host;      // IPv6 literals keep their brackets
    std::string security;  // "reality" when absent
    std::string type;      // transport; "tcp" when absent
    std::string sni;       // kDefaultVlessSni when absent
    std::string flow;
    std::string fp;    // TLS client fingerprint; "chrome" when absent
    std::string pbk;   // Reality public key
    std::string sid;   // Reality short id
    std::string path;  // "/" when absent
    std::string service_name;
    std::string mode;  // xHTTP mode; "auto" when absent
    std::optional<std::string> host_header;
    std::uint16_t port = 443;

    bool operator==(const VlessLink&) const = default;
};

struct Hysteria2Link {
    std::string password;  // the URL's user name as serialised (not percent-decoded)
    std::string host;
    std::string sni;  // a copy of host when absent
    std::uint16_t port = 443;
    bool insecure = false;

    bool operator==(const Hysteria2Link&) const = default;
};

std::expected<VlessLink, std::string> parse_vless_url(std::string_view link);
std::expected<Hysteria2Link, std::string> parse_hysteria2_url(std::string_view link);

}  // namespace vpn
