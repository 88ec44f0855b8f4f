/*
 * Tests the ICMP echo helpers. It checks packet layout and checksum, and reply recognition for
 * datagram and raw sockets with and without an IP header. It also runs real round trips over
 * loopback on raw and default sockets. In a throw-away network namespace, it checks that
 * ping_group_range decides between a datagram socket and the raw fallback.
 */
#include "platform/icmp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <map>

#include "fakes/net_namespace.h"

namespace {

using platform::IcmpSocketKind;

asio::ip::address_v4 loopback() { return asio::ip::address_v4::loopback(); }

// Sends one echo to `to` and waits up to a second for its reply; the reply as received, or
// nothing.
std::optional<platform::IcmpReceived> echo_round_trip(platform::IcmpEchoSocket& socket,
                                                      std::uint16_t sequence,
                                                      asio::ip::address_v4 to = loopback()) {
    std::uint8_t data[32] = {};
    auto request = platform::icmp_echo_request(socket.ident, sequence, data);
    if (!platform::send_icmp(socket, to, request)) return std::nullopt;
    // Ten polls of 100 ms give the one-second limit; an empty poll just moves on to the next try.
    for (int i = 0; i < 10; ++i) {
        pollfd p{socket.fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t buffer[256];
        // Drains every queued packet. Replies with another sequence or identifier, such as late
        // replies or another socket's, are skipped.
        while (auto got = platform::receive_icmp(socket, buffer))
            if (platform::icmp_echo_reply_sequence(std::span(buffer, got->size), socket.kind,
                                                   socket.ident) == sequence)
                return got;
    }
    return std::nullopt;
}

TEST(Icmp, EchoRequestLayoutAndReplyRecognition) {
    std::uint8_t data[4] = {1, 2, 3, 4};
    // Identifier 0x1234, sequence 7 and 4 data bytes after the 8-byte header make 12 bytes.
    auto request = platform::icmp_echo_request(0x1234, 7, data);
    ASSERT_EQ(request.size(), 12u);
    // Type 8 is echo request. The identifier is big-endian in bytes 4–5, and byte 6, the
    // sequence's high byte, is zero.
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[4], 0x12);
    EXPECT_EQ(request[5], 0x34);
    EXPECT_EQ(request[7], 7);
    // The one's-complement sum over a packet with a correct checksum is 0xFFFF.
    std::uint32_t sum = 0;
    // Adds big-endian 16-bit words (12 bytes, so none is left over), then folds carries back into
    // the low 16 bits.
    for (std::size_t i = 0; i < request.size(); i += 2) sum += request[i] << 8 | request[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);

    auto reply = request;
    // Type 0 makes it an echo reply. The checksum is left stale, and the reply is still
    // recognised.
    reply[0] = 0;
    // For a datagram socket, the identifier is not compared: 1 still matches a reply sent as
    // 0x1234.
    EXPECT_EQ(platform::icmp_echo_reply_sequence(reply, IcmpSocketKind::Datagram, 1), 7);
    EXPECT_EQ(platform::icmp_echo_reply_sequence(request, IcmpSocketKind::Datagram, 0x1234),
              std::nullopt);
    // Raw sockets receive the IPv4 header. 0x45 means version 4 with a header of 5 words, so 20
    // bytes.
    std::vector<std::uint8_t> with_ip(20, 0);
    with_ip[0] = 0x45;
    with_ip.insert(with_ip.end(), reply.begin(), reply.end());
    EXPECT_EQ(platform::icmp_echo_reply_sequence(with_ip, IcmpSocketKind::Raw, 0x1234), 7);
    // Raw sockets do compare the identifier: 0x1235 is rejected.
    EXPECT_EQ(platform::icmp_echo_reply_sequence(with_ip, IcmpSocketKind::Raw, 0x1235),
              std::nullopt);
    // 24 bytes hold the IP header but only half of the ICMP header, which is too short.
    EXPECT_EQ(platform::icmp_echo_reply_sequence(std::span(with_ip).first(24), IcmpSocketKind::Raw,
                                                 0x1234),
              std::nullopt);
}

TEST(Icmp, RawSocketEchoesLoopbackWithTheKernelsReceiveTime) {
    auto socket = platform::open_icmp_echo_socket(IcmpSocketKind::Raw);
    if (!socket) GTEST_SKIP() << "raw ICMP needs CAP_NET_RAW: " << socket.error();
    auto sent = platform::IcmpClock::now();
    auto reply = echo_round_trip(*socket, 1);
    auto back = platform::IcmpClock::now();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->source, loopback());
    // The kernel's receive time must lie between the moments just before the send and just after
    // the reply was taken.
    ASSERT_TRUE(reply->received_at) << "no receive stamp";
    EXPECT_GE(*reply->received_at, sent);
    EXPECT_LE(*reply->received_at, back);
    // A second raw socket sees the first one's replies, but never takes them for its own: the
    // identifiers differ.
    auto other = platform::open_icmp_echo_socket(IcmpSocketKind::Raw);
    ASSERT_TRUE(other);
    EXPECT_NE(other->ident, socket->ident);
    EXPECT_TRUE(echo_round_trip(*socket, 2));
    std::uint8_t buffer[256];
    int seen = 0;
    // Counts every packet queued on the second socket and checks that none passes for its own
    // reply.
    for (; auto got = platform::receive_icmp(*other, buffer); ++seen)
        EXPECT_EQ(platform::icmp_echo_reply_sequence(std::span(buffer, got->size),
                                                     IcmpSocketKind::Raw, other->ident),
                  std::nullopt);
    EXPECT_GT(seen, 0);
    // Only echo replies are queued: the echo requests on loopback were not.
    while (auto got = platform::receive_icmp(*socket, buffer)) {
        // The low nibble of the first byte is the IP header length in words, so this offset points
        // at the ICMP type; 0 is echo reply.
        std::size_t offset = (buffer[0] & 0x0F) * 4u;
        EXPECT_EQ(buffer[offset], 0) << "a packet other than an echo reply was queued";
    }
}

// One socket serves echoes to several destinations; each reply names its source.
TEST(Icmp, OneSocketEchoesSeveralDestinations) {
    // No kind is given, so the helper picks the kind itself.
    auto socket = platform::open_icmp_echo_socket();
    if (!socket) GTEST_SKIP() << "no ICMP socket: " << socket.error();
    std::map<std::uint16_t, asio::ip::address_v4> to = {
        {11, asio::ip::make_address_v4("127.0.0.1")},
        {12, asio::ip::make_address_v4("127.0.0.2")},
        {13, asio::ip::make_address_v4("127.0.0.3")}};
    for (auto& [sequence, destination] : to) {
        auto reply = echo_round_trip(*socket, sequence, destination);
        ASSERT_TRUE(reply) << destination.to_string();
        EXPECT_EQ(reply->source, destination);
    }
}

TEST(Icmp, DatagramSocketWhereThePingGroupRangeAllowsIt) {
    // Skipped without root or `ip`. The sysctl writes below act on this namespace only because the
    // thread entered it.
    fakes::NetNamespace ns;
    if (!ns.unusable_reason().empty()) GTEST_SKIP() << ns.unusable_reason();
    ASSERT_TRUE(ns.enter());
    // A range covering every group ID lets any process open a datagram ICMP socket, so the default
    // choice is datagram.
    ASSERT_TRUE(fakes::NetNamespace::write_sysctl("net/ipv4/ping_group_range", "0 2147483647"));
    auto socket = platform::open_icmp_echo_socket();
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_EQ(socket->kind, IcmpSocketKind::Datagram);
    auto reply = echo_round_trip(*socket, 1);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->received_at);
    // A minimum above the maximum is an empty range, so datagram sockets are refused and the
    // helper must fall back to raw.
    ASSERT_TRUE(fakes::NetNamespace::write_sysctl("net/ipv4/ping_group_range", "1 0"));
    auto fallback = platform::open_icmp_echo_socket();
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->kind, IcmpSocketKind::Raw);
    EXPECT_TRUE(echo_round_trip(*fallback, 2));
    // Also done by the destructor if an ASSERT returns early.
    ns.leave();
}

}  // namespace
