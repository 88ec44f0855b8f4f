#pragma once
// The routing options of a connect, as the interface sends them inside the connect payload.
// A plain value; the reader lives in vpn/payload.h.

#include <string>
#include <vector>

namespace vpn {

struct VpnRoutingOptions {
    bool bypass_ru = false;          // Russian sites go around the tunnel
    bool bittorrent_bypass = false;  // BitTorrent goes around the tunnel
    bool kill_switch = false;        // strict routing on the TUN adapter
    std::string dns_mode;            // "auto", "quad9", "google", "cloudflare" or "custom"
    std::string dns_custom;          // resolver address used with "custom"
    std::string split_mode;          // "off", "exclude" or "include"
    std::vector<std::string> split_domains;
    std::vector<std::string> split_apps;  // executable file names (process names)
    bool app_filter_external = false;     // the platform filters applications itself

    bool operator==(const VpnRoutingOptions&) const = default;
};

}  // namespace vpn
