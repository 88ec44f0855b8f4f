#include "platform/icmp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "fakes/net_namespace.h"

namespace {

using platform::IcmpSocketKind;

asio::ip::address_v4 loopback() { return asio::ip::address_v4::loopback(); }

// Sends one echo and waits up to a second for its reply; true when it came.
bool echo_round_trip(platform::IcmpEchoSocket& socket, std::uint16_t sequence) {
    std::uint8_t data[32] = {};
    auto request = platform::icmp_echo_request(socket.ident, sequence, data);
    if (::send(socket.fd.get(), request.data(), request.size(), 0) !=
        static_cast<ssize_t>(request.size()))
        return false;
    for (int i = 0; i < 10; ++i) {
        pollfd p{socket.fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        std::uint8_t buffer[256];
        auto got = ::recv(socket.fd.get(), buffer, sizeof buffer, 0);
        if (got > 0 && platform::is_icmp_echo_reply(std::span(buffer, std::size_t(got)),
                                                    socket.kind, socket.ident, sequence))
            return true;
    }
    return false;
}

TEST(Icmp, EchoRequestLayoutAndReplyRecognition) {
    std::uint8_t data[4] = {1, 2, 3, 4};
    auto request = platform::icmp_echo_request(0x1234, 7, data);
    ASSERT_EQ(request.size(), 12u);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[4], 0x12);
    EXPECT_EQ(request[5], 0x34);
    EXPECT_EQ(request[7], 7);
    // The one's-complement sum over a packet with a correct checksum is 0xFFFF.
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < request.size(); i += 2) sum += request[i] << 8 | request[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);

    auto reply = request;
    reply[0] = 0;
    EXPECT_TRUE(platform::is_icmp_echo_reply(reply, IcmpSocketKind::Datagram, 1, 7));
    EXPECT_FALSE(platform::is_icmp_echo_reply(reply, IcmpSocketKind::Datagram, 1, 8));
    EXPECT_FALSE(platform::is_icmp_echo_reply(request, IcmpSocketKind::Datagram, 0x1234, 7));
    std::vector<std::uint8_t> with_ip(20, 0);
    with_ip[0] = 0x45;
    with_ip.insert(with_ip.end(), reply.begin(), reply.end());
    EXPECT_TRUE(platform::is_icmp_echo_reply(with_ip, IcmpSocketKind::Raw, 0x1234, 7));
    EXPECT_FALSE(platform::is_icmp_echo_reply(with_ip, IcmpSocketKind::Raw, 0x1235, 7));
    EXPECT_FALSE(
        platform::is_icmp_echo_reply(std::span(with_ip).first(24), IcmpSocketKind::Raw, 0x1234, 7));
}

TEST(Icmp, RawSocketEchoesLoopback) {
    auto socket = platform::open_icmp_echo_socket(loopback(), IcmpSocketKind::Raw);
    if (!socket) GTEST_SKIP() << "raw ICMP needs CAP_NET_RAW: " << socket.error();
    EXPECT_TRUE(echo_round_trip(*socket, 1));
    // A second raw socket to the same peer sees the first one's replies, but never takes them
    // for its own: the identifiers differ.
    auto other = platform::open_icmp_echo_socket(loopback(), IcmpSocketKind::Raw);
    ASSERT_TRUE(other);
    EXPECT_NE(other->ident, socket->ident);
    EXPECT_TRUE(echo_round_trip(*socket, 2));
    std::uint8_t buffer[256];
    int seen = 0;
    for (ssize_t got; (got = ::recv(other->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;
         ++seen)
        EXPECT_FALSE(platform::is_icmp_echo_reply(std::span(buffer, std::size_t(got)),
                                                  IcmpSocketKind::Raw, other->ident, 2));
    EXPECT_GT(seen, 0);
    // Only echo replies are queued: the echo requests on loopback were not.
    for (ssize_t got; (got = ::recv(socket->fd.get(), buffer, sizeof buffer, MSG_DONTWAIT)) > 0;) {
        std::size_t offset = (buffer[0] & 0x0F) * 4u;
        EXPECT_EQ(buffer[offset], 0) << "a packet other than an echo reply was queued";
    }
}

TEST(Icmp, DatagramSocketWhereThePingGroupRangeAllowsIt) {
    fakes::NetNamespace ns;
    if (!ns.unusable_reason().empty()) GTEST_SKIP() << ns.unusable_reason();
    ASSERT_TRUE(ns.enter());
    ASSERT_TRUE(fakes::NetNamespace::write_sysctl("net/ipv4/ping_group_range", "0 2147483647"));
    auto socket = platform::open_icmp_echo_socket(loopback());
    ASSERT_TRUE(socket) << socket.error();
    EXPECT_EQ(socket->kind, IcmpSocketKind::Datagram);
    EXPECT_TRUE(echo_round_trip(*socket, 1));
    ASSERT_TRUE(fakes::NetNamespace::write_sysctl("net/ipv4/ping_group_range", "1 0"));
    auto fallback = platform::open_icmp_echo_socket(loopback());
    ASSERT_TRUE(fallback) << fallback.error();
    EXPECT_EQ(fallback->kind, IcmpSocketKind::Raw);
    EXPECT_TRUE(echo_round_trip(*fallback, 2));
    ns.leave();
}

}  // namespace
