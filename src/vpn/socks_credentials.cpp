/*
 * Makes a session's SOCKS5 user name and password from the platform random source, writing each
 * byte as two lowercase hexadecimal digits.
 */
#include "vpn/socks_credentials.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "platform/random.h"

namespace vpn {
namespace {

std::string random_hex(std::span<std::uint8_t> bytes) {
    // A failed random fill prints the error and aborts instead of returning predictable bytes.
    if (auto filled = platform::fill_random(bytes); !filled) {
        std::fprintf(stderr, "could not retrieve random bytes for the local proxy: %s\n",
                     filled.error().c_str());
        std::abort();
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        // High nibble first: byte 0xA7 becomes "a7".
        out += kHex[b >> 4];
        out += kHex[b & 0x0F];
    }
    return out;
}

}  // namespace

SocksCredentials new_socks_credentials() {
    // 16 and 32 bytes give 32 and 64 hex digits.
    std::array<std::uint8_t, 16> user{};
    std::array<std::uint8_t, 32> pass{};
    return {random_hex(user), random_hex(pass)};
}

}  // namespace vpn
