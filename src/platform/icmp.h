#pragma once
// ICMP echo sockets (IPv4). The Windows build's ICMP service has no counterpart here; a socket
// per echo does the same job: an ICMP datagram socket where net.ipv4.ping_group_range lets this
// user open one, else a raw ICMP socket (needs CAP_NET_RAW) that queues only echo replies,
// each raw socket with an identifier of its own.
//
// The socket is non-blocking and connected to the destination, so plain send/recv work on it
// and the kernel drops datagrams from other sources.

#include <asio/ip/address_v4.hpp>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/unique_fd.h"

namespace platform {

enum class IcmpSocketKind { Datagram, Raw };

struct IcmpEchoSocket {
    UniqueFd fd;
    IcmpSocketKind kind = IcmpSocketKind::Raw;
    std::uint16_t ident = 0;  // the identifier replies carry (datagram: chosen by the kernel)
};

// Opens and connects an echo socket to `destination`. `only` restricts the kind (tests);
// otherwise the datagram kind is tried first.
std::expected<IcmpEchoSocket, std::string> open_icmp_echo_socket(
    const asio::ip::address_v4& destination, std::optional<IcmpSocketKind> only = std::nullopt);

// An echo request: type 8, code 0, identifier, sequence, `data` as payload, checksum filled.
std::vector<std::uint8_t> icmp_echo_request(std::uint16_t ident, std::uint16_t sequence,
                                            std::span<const std::uint8_t> data);

// Whether a received packet is the echo reply (type 0) for ident/sequence. Raw sockets deliver
// the IPv4 header in front of the ICMP message; datagram sockets do not.
bool is_icmp_echo_reply(std::span<const std::uint8_t> packet, IcmpSocketKind kind,
                        std::uint16_t ident, std::uint16_t sequence);

}  // namespace platform
