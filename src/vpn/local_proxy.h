#pragma once
// The local SOCKS5 listener of the Xray road: the port it is given and the probe that tells when
// it carries traffic.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>

#include "vpn/socks_credentials.h"

namespace vpn {

// A free TCP port on 127.0.0.1 as the system assigns it, 10808 when that fails.
std::uint16_t free_local_port(const asio::any_io_executor& executor);

// One SOCKS5 probe of 127.0.0.1:port: a greeting that offers only user name/password, the
// session's credentials (RFC 1929), then CONNECT 1.1.1.1:443; true when the proxy accepts all
// three. A proxy that lets the probe in without the credentials is not the session's and
// fails it. No deadline of its own: the caller bounds it.
asio::awaitable<bool> socks5_probe_once(std::uint16_t port, const SocksCredentials& credentials);

}  // namespace vpn
