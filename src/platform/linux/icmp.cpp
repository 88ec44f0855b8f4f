/*
 * Opens ICMP echo sockets, builds echo requests, sends and receives single packets without
 * waiting, and picks sequence numbers out of replies. A raw socket gets a reply-only filter and an
 * identifier from a process-wide counter. Both kinds ask for kernel receive stamps.
 */
#include "platform/icmp.h"

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/random.h"

namespace platform {
namespace {

constexpr int kReceiveQueueBytes = 1 << 20;

std::string errno_text() { return std::strerror(errno); }

// Raw sockets see every ICMP packet the host receives; give each socket its own identifier so
// that replies to another program's (or another round's) echoes are told apart.
std::uint16_t next_raw_ident() {
    // Seeded once from random bytes, or 0 when fill_random fails. Each raw socket then takes the
    // next value, and the 16-bit counter wraps from 65535 to 0.
    static std::atomic<std::uint16_t> counter = [] {
        std::uint16_t seed = 0;
        std::uint8_t bytes[2] = {0, 0};
        if (fill_random(bytes)) seed = static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
        return seed;
    }();
    return counter.fetch_add(1, std::memory_order_relaxed);
}

// Only echo replies reach the queue; the identifier is checked on receipt.
bool accept_only_echo_replies(int fd) {
    // Each set bit in the filter mask drops that ICMP type, and every bit except the echo-reply
    // type is set.
    icmp_filter filter{~(1u << ICMP_ECHOREPLY)};
    return ::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

std::uint16_t checksum(std::span<const std::uint8_t> bytes) {
    std::uint32_t sum = 0;
    // The Internet checksum sums big-endian 16-bit words, counts an odd last byte as a high byte,
    // folds carries back in and inverts the result. For bytes 08 00 00 00 the sum is 0x0800 and
    // the checksum 0xF7FF.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) sum += (bytes[i] << 8) | bytes[i + 1];
    if (bytes.size() % 2) sum += bytes.back() << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<std::uint16_t>(~sum);
}

std::expected<IcmpEchoSocket, std::string> open_kind(IcmpSocketKind kind) {
    int type = kind == IcmpSocketKind::Datagram ? SOCK_DGRAM : SOCK_RAW;
    UniqueFd fd(::socket(AF_INET, type | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP));
    if (!fd) return std::unexpected(errno_text());
    // Datagram sockets keep ident 0, because the kernel sets the identifier when sending.
    IcmpEchoSocket out{std::move(fd), kind, 0};
    if (kind == IcmpSocketKind::Raw) {
        out.ident = next_raw_ident();
        if (!accept_only_echo_replies(out.fd.get())) return std::unexpected(errno_text());
    }
    const int on = 1;
    // Failing to enable timestamps fails the whole open, and the descriptor closes with out.
    if (::setsockopt(out.fd.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0)
        return std::unexpected(errno_text());
    // The replies of a whole round come into this one queue; the kernel caps the size at
    // net.core.rmem_max, and a smaller queue only means fewer replies may arrive at once.
    const int queue_bytes = kReceiveQueueBytes;
    (void)::setsockopt(out.fd.get(), SOL_SOCKET, SO_RCVBUF, &queue_bytes, sizeof queue_bytes);
    return out;
}

}  // namespace

std::expected<IcmpEchoSocket, std::string> open_icmp_echo_socket(
    std::optional<IcmpSocketKind> only) {
    if (only) return open_kind(*only);
    auto datagram = open_kind(IcmpSocketKind::Datagram);
    // A datagram failure of any kind falls through to the raw kind, and only the raw attempt's
    // error is reported.
    if (datagram) return datagram;
    return open_kind(IcmpSocketKind::Raw);
}

std::vector<std::uint8_t> icmp_echo_request(std::uint16_t ident, std::uint16_t sequence,
                                            std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> packet(8 + data.size(), 0);
    packet[0] = 8;
    packet[4] = static_cast<std::uint8_t>(ident >> 8);
    packet[5] = static_cast<std::uint8_t>(ident);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::copy(data.begin(), data.end(), packet.begin() + 8);
    // The checksum field is still zero when the sum is taken, as the checksum requires.
    auto sum = checksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
    return packet;
}

bool send_icmp(const IcmpEchoSocket& socket, const asio::ip::address_v4& destination,
               std::span<const std::uint8_t> packet) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = htonl(destination.to_uint());
    auto sent = ::sendto(socket.fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL,
                         reinterpret_cast<sockaddr*>(&peer), sizeof peer);
    // A partial send counts as a failure, just like an error.
    return sent == static_cast<ssize_t>(packet.size());
}

std::optional<IcmpReceived> receive_icmp(const IcmpEchoSocket& socket,
                                         std::span<std::uint8_t> buffer) {
    sockaddr_in from{};
    iovec data{buffer.data(), buffer.size()};
    // Room for exactly one control message holding a timespec, aligned for cmsghdr.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof from;
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    auto got = ::recvmsg(socket.fd.get(), &message, MSG_DONTWAIT);
    if (got < 0) return std::nullopt;
    IcmpReceived out;
    out.size = static_cast<std::size_t>(got);
    out.source = asio::ip::address_v4(ntohl(from.sin_addr.s_addr));
    // Only the SCM_TIMESTAMPNS message is used. Its seconds and nanoseconds since the epoch become
    // a system_clock time point.
    for (auto* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS) continue;
        timespec stamp{};
        std::memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
        out.received_at = IcmpClock::time_point(std::chrono::duration_cast<IcmpClock::duration>(
            std::chrono::seconds(stamp.tv_sec) + std::chrono::nanoseconds(stamp.tv_nsec)));
    }
    return out;
}

std::optional<std::uint16_t> icmp_echo_reply_sequence(std::span<const std::uint8_t> packet,
                                                      IcmpSocketKind kind, std::uint16_t ident) {
    std::size_t offset = 0;
    if (kind == IcmpSocketKind::Raw) {
        if (packet.empty() || (packet[0] >> 4) != 4) return std::nullopt;
        // The low nibble of the first byte is the IPv4 header length in 32-bit words, so 0x45
        // gives an offset of 20 bytes.
        offset = (packet[0] & 0x0F) * 4u;
    }
    // At least the eight-byte ICMP header must follow the offset, or the packet yields nothing.
    if (packet.size() < offset + 8) return std::nullopt;
    auto icmp = packet.subspan(offset);
    auto id = static_cast<std::uint16_t>(icmp[4] << 8 | icmp[5]);
    // Datagram sockets rewrite the identifier themselves and demultiplex by it.
    bool id_ok = kind == IcmpSocketKind::Datagram || id == ident;
    if (icmp[0] != 0 || icmp[1] != 0 || !id_ok) return std::nullopt;
    return static_cast<std::uint16_t>(icmp[6] << 8 | icmp[7]);
}

}  // namespace platform
