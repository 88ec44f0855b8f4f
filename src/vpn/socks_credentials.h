#pragma once
// The user name and password of a session's local SOCKS5 inbound (the Xray road). The port
// listens on 127.0.0.1 only, but every user of the machine can reach that address: without
// them anyone could send traffic through the tunnel. Never written to a log.

#include <string>

namespace vpn {

struct SocksCredentials {
    std::string username;
    std::string password;
};

// Fresh random credentials for one session: hexadecimal texts, 32 and 64 digits, short enough
// for the SOCKS5 user name/password exchange (at most 255 bytes each). The system's random
// source failing ends the process: there is no safe credential to fall back to.
SocksCredentials new_socks_credentials();

}  // namespace vpn
