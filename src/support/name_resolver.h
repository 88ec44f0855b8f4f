#pragma once
// Host-name lookups that hold no thread while they wait. The system's getaddrinfo blocks its
// thread for as long as the name server takes, so a few hundred names that each take a while
// would need as many threads; here one thread per resolver multiplexes every lookup on a few
// sockets (c-ares). The lookups follow the system's resolver configuration: name servers,
// search rules and options of /etc/resolv.conf (and RES_OPTIONS / LOCALDOMAIN), and the hosts
// file, in the order nsswitch.conf gives. That configuration is read when the resolver is made:
// make one per round of lookups to follow changes.

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace support {

using Endpoints = std::vector<asio::ip::tcp::endpoint>;

class NameResolver {
  public:
    NameResolver();
    // Ends every lookup still under way (their callbacks get no addresses) and the thread.
    ~NameResolver();
    NameResolver(const NameResolver&) = delete;
    NameResolver& operator=(const NameResolver&) = delete;

    // Looks `host` up for TCP `port`. `done` runs exactly once, on the resolver's thread, with
    // the addresses in the order the resolver prefers: none when the name is unknown, the lookup
    // failed or the resolver went first. `done` must neither block nor throw. Any thread.
    void lookup(std::string host, std::uint16_t port, std::function<void(Endpoints)> done);

    // lookup() as an awaitable that gives up at `deadline` (nothing then; the lookup itself runs
    // on to the resolver's own limits and its answer is dropped).
    asio::awaitable<std::optional<Endpoints>> resolve(
        std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace support
