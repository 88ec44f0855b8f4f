#pragma once
// Share-link records as the parsers produce them, for the builder tests.

#include <string>

#include "vpn/links.h"

namespace vpn_test {

// A VLESS link with only a user name and a host: every other field at the parser's default.
inline vpn::VlessLink bare_vless(std::string host = "vpn.example.com") {
    vpn::VlessLink link;
    link.uuid = "0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11";
    link.host = std::move(host);
    link.security = "reality";
    link.type = "tcp";
    link.sni = std::string(vpn::kDefaultVlessSni);
    link.fp = "chrome";
    link.path = "/";
    link.mode = "auto";
    link.port = 443;
    return link;
}

}  // namespace vpn_test
