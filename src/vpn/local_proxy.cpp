/*
 * Picks a loopback port for the core's SOCKS5 listener and probes that listener with a full user
 * name/password handshake. The port comes from binding a listener to port 0 and reading what the
 * system assigned. The probe runs the three SOCKS5 steps in order and gives up with false at the
 * first error or unexpected reply.
 */
#include "vpn/local_proxy.h"

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <system_error>
#include <vector>

namespace vpn {
namespace {

constexpr std::uint16_t kFallbackLocalPort = 10808;

// RFC 1929: version 1, then the user name and the password, each after its length in one byte
// (1 to 255). Empty when a credential does not fit.
std::vector<std::uint8_t> password_request(const SocksCredentials& credentials) {
    const auto& user = credentials.username;
    const auto& pass = credentials.password;
    // Both lengths must be non-zero and fit the single length byte; a 300-byte password, for
    // example, gives an empty request, which the probe treats as failure.
    if (user.empty() || user.size() > 255 || pass.empty() || pass.size() > 255) return {};
    std::vector<std::uint8_t> out{0x01, static_cast<std::uint8_t>(user.size())};
    out.insert(out.end(), user.begin(), user.end());
    out.push_back(static_cast<std::uint8_t>(pass.size()));
    out.insert(out.end(), pass.begin(), pass.end());
    return out;
}

}  // namespace

std::uint16_t free_local_port(const asio::any_io_executor& executor) {
    // The port is free when the listener closes; the core binds it moments later.
    asio::ip::tcp::acceptor acceptor(executor);
    asio::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.bind({asio::ip::address_v4::loopback(), 0}, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // Any failure along the way falls back to the fixed port instead of reporting an error.
    if (ec) return kFallbackLocalPort;
    auto endpoint = acceptor.local_endpoint(ec);
    return ec ? kFallbackLocalPort : endpoint.port();
}

asio::awaitable<bool> socks5_probe_once(std::uint16_t port, const SocksCredentials& credentials) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    auto token = asio::experimental::as_tuple(asio::use_awaitable);
    auto [connect_ec] =
        co_await socket.async_connect({asio::ip::address_v4::loopback(), port}, token);
    if (connect_ec) co_return false;
    static constexpr std::array<std::uint8_t, 3> greeting = {0x05, 0x01, 0x02};
    static constexpr std::array<std::uint8_t, 10> request = {0x05, 0x01, 0x00, 0x01, 0x01,
                                                             0x01, 0x01, 0x01, 0x01, 0xBB};
    std::array<std::uint8_t, 4> reply{};
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(greeting), token); ec)
        co_return false;
    // The server's method choice must be 0x02, the user name/password method the greeting offered;
    // a proxy choosing no authentication fails here.
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(reply.data(), 2), token);
        ec || reply[0] != 0x05 || reply[1] != 0x02)
        co_return false;
    auto authentication = password_request(credentials);
    if (authentication.empty()) co_return false;
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(authentication), token); ec)
        co_return false;
    // The RFC 1929 reply is version 1, then status 0 for accepted credentials.
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(reply.data(), 2), token);
        ec || reply[0] != 0x01 || reply[1] != 0x00)
        co_return false;
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), token); ec)
        co_return false;
    // Only the first four bytes of the CONNECT reply are read; the second is the status, 0 on
    // success, and the bound address after it is left unread.
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(reply.data(), 4), token); ec)
        co_return false;
    co_return reply[1] == 0x00;
}

}  // namespace vpn
