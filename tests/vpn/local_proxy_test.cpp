#include "vpn/local_proxy.h"

#include <gtest/gtest.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <vector>

#include "vpn/run_awaitable.h"

namespace {

using asio::ip::tcp;
using testing_support::run_awaitable;

TEST(FreeLocalPort, IsALoopbackPortNobodyHolds) {
    asio::thread_pool pool(1);
    auto port = vpn::free_local_port(pool.get_executor());
    ASSERT_NE(port, 0);
    // Free means a listener of our own can take it right away.
    tcp::acceptor again(pool.get_executor());
    asio::error_code ec;
    again.open(tcp::v4(), ec);
    again.bind({asio::ip::address_v4::loopback(), port}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

// A proxy that answers one client with `method_reply` after the greeting and, when the greeting
// was accepted, `connect_reply` after the CONNECT request; then it closes.
asio::awaitable<void> scripted_proxy(tcp::acceptor& acceptor,
                                     std::vector<std::uint8_t> method_reply,
                                     std::vector<std::uint8_t> connect_reply) {
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto [ec, socket] = co_await acceptor.async_accept(token);
    if (ec) co_return;
    std::array<std::uint8_t, 3> greeting{};
    if (auto [e, n] = co_await asio::async_read(socket, asio::buffer(greeting), token); e)
        co_return;
    if (auto [e, n] = co_await asio::async_write(socket, asio::buffer(method_reply), token); e)
        co_return;
    std::array<std::uint8_t, 10> request{};
    if (auto [e, n] = co_await asio::async_read(socket, asio::buffer(request), token); e) co_return;
    EXPECT_EQ(request, (std::array<std::uint8_t, 10>{5, 1, 0, 1, 1, 1, 1, 1, 1, 0xBB}));
    co_await asio::async_write(socket, asio::buffer(connect_reply), token);
}

TEST(Socks5Probe, TrueOnlyWhenBothStepsAreAccepted) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> method_reply;
        std::vector<std::uint8_t> connect_reply;
        bool accepted;
    } cases[] = {
        {"accepted", {5, 0}, {5, 0, 0, 1, 127, 0, 0, 1, 0, 80}, true},
        {"connect refused", {5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, false},
        {"authentication demanded", {5, 2}, {}, false},
        {"no acceptable method", {5, 0xFF}, {}, false},
        {"not SOCKS5", {4, 0}, {}, false},
        {"closed after the method", {5, 0}, {}, false},
        {"short connect reply", {5, 0}, {5, 0}, false},
    };
    asio::thread_pool pool(2);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        tcp::acceptor acceptor(pool, {asio::ip::address_v4::loopback(), 0});
        asio::co_spawn(pool, scripted_proxy(acceptor, c.method_reply, c.connect_reply),
                       asio::detached);
        EXPECT_EQ(run_awaitable(pool, vpn::socks5_probe_once(acceptor.local_endpoint().port())),
                  c.accepted);
    }
}

TEST(Socks5Probe, FalseWhenNothingListens) {
    asio::thread_pool pool(1);
    std::uint16_t port;
    {
        tcp::acceptor taken(pool, {asio::ip::address_v4::loopback(), 0});
        port = taken.local_endpoint().port();
    }
    EXPECT_FALSE(run_awaitable(pool, vpn::socks5_probe_once(port)));
}

}  // namespace
