/*
 * Exercises free_local_port and socks5_probe_once against real loopback sockets. For each probe
 * case the test binds an acceptor on port 0, detaches scripted_proxy on the pool to play one
 * SOCKS5 server exchange, and runs the probe to completion through run_awaitable. The probe's
 * boolean is then compared with the expected verdict, and the bytes the script recorded in Heard
 * show what the probe sent. The Heard object and the acceptor must outlive the detached
 * coroutine's use of them, which the per-iteration scope arranges.
 */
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

// The returned port must be non-zero, and a fresh listener must be able to bind it on IPv4
// loopback at once.
TEST(FreeLocalPort, IsALoopbackPortNobodyHolds) {
    asio::thread_pool pool(1);
    auto port = vpn::free_local_port(pool.get_executor());
    ASSERT_NE(port, 0);
    // Free means a listener of our own can take it right away.
    tcp::acceptor again(pool.get_executor());
    asio::error_code ec;
    // The error_code overloads turn a bind failure into a test failure with its message instead of
    // an exception.
    again.open(tcp::v4(), ec);
    again.bind({asio::ip::address_v4::loopback(), port}, ec);
    EXPECT_FALSE(ec) << ec.message();
}

// The names are 6 and 8 bytes long, which are the length bytes that appear in the expected RFC
// 1929 message.
const vpn::SocksCredentials kCredentials{"user-7", "secret-7"};

// What the proxy was sent before it answered: the greeting and the user name/password exchange.
struct Heard {
    // Exactly three bytes: version, method count and one method.
    std::vector<std::uint8_t> greeting;
    // Version byte, user name length, user name, password length byte and password, in wire order.
    std::vector<std::uint8_t> authentication;
};

// A proxy that answers one client with `method_reply` after the greeting, with `auth_reply`
// after the user name/password exchange when it chose that method (02), and with
// `connect_reply` after the CONNECT request; then it closes.
asio::awaitable<void> scripted_proxy(tcp::acceptor& acceptor,
                                     std::vector<std::uint8_t> method_reply,
                                     std::vector<std::uint8_t> auth_reply,
                                     std::vector<std::uint8_t> connect_reply, Heard& heard) {
    // as_tuple makes each operation yield its error code instead of throwing, so a probe that
    // hangs up early just ends the script.
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto [ec, socket] = co_await acceptor.async_accept(token);
    if (ec) co_return;
    heard.greeting.resize(3);
    if (auto [e, n] = co_await asio::async_read(socket, asio::buffer(heard.greeting), token); e)
        co_return;
    if (auto [e, n] = co_await asio::async_write(socket, asio::buffer(method_reply), token); e)
        co_return;
    // The credentials exchange is read only when the script chose method 02. Any other method
    // reply goes straight to the CONNECT request.
    if (method_reply == std::vector<std::uint8_t>{5, 2}) {
        // version, user name length, user name, password length, password
        std::array<std::uint8_t, 2> head{};
        if (auto [e, n] = co_await asio::async_read(socket, asio::buffer(head), token); e)
            co_return;
        // One read takes the user name plus the password-length byte after it, so user.back() is
        // the password length. For kCredentials, head {1,6} means 7 bytes are read, "user-7"
        // followed by 8.
        std::vector<std::uint8_t> user(head[1] + 1);
        if (auto [e, n] = co_await asio::async_read(socket, asio::buffer(user), token); e)
            co_return;
        std::vector<std::uint8_t> pass(user.back());
        if (auto [e, n] = co_await asio::async_read(socket, asio::buffer(pass), token); e)
            co_return;
        heard.authentication = {head[0], head[1]};
        heard.authentication.insert(heard.authentication.end(), user.begin(), user.end());
        heard.authentication.insert(heard.authentication.end(), pass.begin(), pass.end());
        // An empty auth_reply makes the script hang up right after reading the credentials.
        if (auth_reply.empty()) co_return;
        if (auto [e, n] = co_await asio::async_write(socket, asio::buffer(auth_reply), token); e)
            co_return;
    }
    std::array<std::uint8_t, 10> request{};
    if (auto [e, n] = co_await asio::async_read(socket, asio::buffer(request), token); e) co_return;
    EXPECT_EQ(request, (std::array<std::uint8_t, 10>{5, 1, 0, 1, 1, 1, 1, 1, 1, 0xBB}));
    co_await asio::async_write(socket, asio::buffer(connect_reply), token);
}

TEST(Socks5Probe, TrueOnlyWhenTheSessionsCredentialsAndTheConnectAreAccepted) {
    const std::vector<std::uint8_t> ok = {5, 0, 0, 1, 127, 0, 0, 1, 0, 80};
    struct Case {
        const char* what;
        std::vector<std::uint8_t> method_reply;
        std::vector<std::uint8_t> auth_reply;
        std::vector<std::uint8_t> connect_reply;
        bool accepted;
    } cases[] = {
        {"accepted", {5, 2}, {1, 0}, ok, true},
        {"credentials refused", {5, 2}, {1, 1}, ok, false},
        {"credentials answer of another version", {5, 2}, {5, 0}, ok, false},
        {"closed after the credentials", {5, 2}, {}, {}, false},
        // A proxy that lets anyone in is not the one this session started.
        {"no authentication chosen", {5, 0}, {}, ok, false},
        {"no acceptable method", {5, 0xFF}, {}, {}, false},
        {"not SOCKS5", {4, 2}, {}, {}, false},
        {"connect refused", {5, 2}, {1, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}, false},
        {"short connect reply", {5, 2}, {1, 0}, {5, 0}, false},
    };
    asio::thread_pool pool(2);
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Heard heard;
        // A fresh acceptor per case, with the system picking the port, gives each case its own
        // listener.
        tcp::acceptor acceptor(pool, {asio::ip::address_v4::loopback(), 0});
        asio::co_spawn(
            pool, scripted_proxy(acceptor, c.method_reply, c.auth_reply, c.connect_reply, heard),
            asio::detached);
        EXPECT_EQ(run_awaitable(
                      pool, vpn::socks5_probe_once(acceptor.local_endpoint().port(), kCredentials)),
                  c.accepted);
        // The probe offers user name/password only (RFC 1929) and sends the session's pair.
        EXPECT_EQ(heard.greeting, (std::vector<std::uint8_t>{5, 1, 2}));
        if (c.method_reply == std::vector<std::uint8_t>{5, 2}) {
            const std::vector<std::uint8_t> expected = {1,   6,   'u', 's', 'e', 'r', '-', '7', 8,
                                                        's', 'e', 'c', 'r', 'e', 't', '-', '7'};
            EXPECT_EQ(heard.authentication, expected);
        }
    }
}

// The acceptor is closed when the block ends, so the port it held has nothing listening when the
// probe connects, and the probe reports false.
TEST(Socks5Probe, FalseWhenNothingListens) {
    asio::thread_pool pool(1);
    std::uint16_t port;
    {
        tcp::acceptor taken(pool, {asio::ip::address_v4::loopback(), 0});
        port = taken.local_endpoint().port();
    }
    EXPECT_FALSE(run_awaitable(pool, vpn::socks5_probe_once(port, kCredentials)));
}

}  // namespace
