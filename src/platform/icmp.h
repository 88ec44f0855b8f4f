#pragma once
// ICMP echo sockets (IPv4). The Windows build's ICMP service has no counterpart here; one socket
// serves every echo of a round of probes: an ICMP datagram socket where
// net.ipv4.ping_group_range lets this user open one, else a raw ICMP socket (needs CAP_NET_RAW)
// that queues only echo replies, with an identifier of its own.
//
// The socket is non-blocking and not connected: requests go to any destination, and replies are
// told apart by their source address and sequence number. The kernel stamps each packet with the
// time it took it in (SO_TIMESTAMPNS), so a round trip does not depend on when the reader gets to
// the packet.

#include <asio/ip/address_v4.hpp>
#include <chrono>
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
    std::uint16_t ident = 0;  // the identifier requests carry (datagram: the kernel rewrites it)
};

// The clock of the kernel's receive stamps (and of the send stamps compared with them).
using IcmpClock = std::chrono::system_clock;

// Opens an echo socket. `only` restricts the kind (tests); otherwise the datagram kind is tried
// first.
std::expected<IcmpEchoSocket, std::string> open_icmp_echo_socket(
    std::optional<IcmpSocketKind> only = std::nullopt);

// An echo request: type 8, code 0, identifier, sequence, `data` as payload, checksum filled.
std::vector<std::uint8_t> icmp_echo_request(std::uint16_t ident, std::uint16_t sequence,
                                            std::span<const std::uint8_t> data);

// Sends one request to `destination` without waiting; false when the kernel did not take it.
bool send_icmp(const IcmpEchoSocket& socket, const asio::ip::address_v4& destination,
               std::span<const std::uint8_t> packet);

struct IcmpReceived {
    std::size_t size = 0;  // bytes placed in the caller's buffer
    asio::ip::address_v4 source;
    std::optional<IcmpClock::time_point> received_at;  // the kernel's stamp, when it gave one
};

// Takes one queued packet without waiting; nothing when none is queued (or reading failed).
std::optional<IcmpReceived> receive_icmp(const IcmpEchoSocket& socket,
                                         std::span<std::uint8_t> buffer);

// The sequence number of an echo reply (type 0) carrying `ident`; nothing for any other packet.
// Raw sockets deliver the IPv4 header in front of the ICMP message; datagram sockets do not, and
// they hand over only replies to their own identifier.
std::optional<std::uint16_t> icmp_echo_reply_sequence(std::span<const std::uint8_t> packet,
                                                      IcmpSocketKind kind, std::uint16_t ident);

}  // namespace platform
