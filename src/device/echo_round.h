#pragma once
// The echoes of a round of latency probes share one ICMP socket: a socket per echo would mean
// thousands of descriptors for a long server list, and on a raw socket every reply of the round
// would be copied into every socket's queue. One reader takes the replies in and hands each to
// the echo waiting for its sequence number; the round trip runs from the send to the kernel's
// receipt of the reply, so it does not depend on when the runtime gets round to the reader.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address_v4.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "device/probe_strand.h"

namespace device {

class ProbeWindow;

class EchoRound {
  public:
    using Clock = std::chrono::steady_clock;

    // The reader runs on a strand of `executor`. The socket is opened at the first echo. The
    // echoes wait for places in `window` (by default one of kEchoWindow places and kEchoHold).
    explicit EchoRound(asio::any_io_executor executor);
    EchoRound(asio::any_io_executor executor, std::shared_ptr<ProbeWindow> window);
    // Closes the socket; the reader ends on its own. Echoes must have ended before.
    ~EchoRound();
    EchoRound(const EchoRound&) = delete;
    EchoRound& operator=(const EchoRound&) = delete;

    // Waits for a place in the window, sends one echo request to `destination` and waits for
    // its reply. `deadline` comes in as the previous echo's deadline (time_point::max() for the
    // first) and goes out as this one's: `limit` after the call, or after the previous deadline
    // when that was earlier (see next_deadline); the wait for a place is part of it. The round
    // trip from the send, or nothing when no place came in time, no socket could be opened, the
    // request could not be sent or no reply came in time.
    ProbeTask<std::optional<Clock::duration>> echo(asio::ip::address_v4 destination,
                                                   Clock::duration limit,
                                                   Clock::time_point& deadline);

    // The echoes sent and waiting for their reply now.
    std::size_t waiting() const;

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace device
