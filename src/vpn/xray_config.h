#pragma once
// The Xray core's configuration for VLESS servers with the xHTTP (splithttp) transport: a
// SOCKS5 inbound on 127.0.0.1:`local_port`, open only to the session's `credentials`, forwarded
// over VLESS to the server. Never rejects a link. Pure.

#include <cstdint>
#include <nlohmann/json.hpp>

#include "vpn/links.h"
#include "vpn/socks_credentials.h"

namespace vpn {

nlohmann::json build_xray_config(const VlessLink& link, std::uint16_t local_port,
                                 const SocksCredentials& credentials);

}  // namespace vpn
