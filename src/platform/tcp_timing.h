#pragma once
// The kernel's own measure of a TCP connection's round trip, which does not depend on when the
// program gets round to looking at the connection.

#include <chrono>
#include <optional>

namespace platform {

// The smoothed round-trip time the kernel keeps for a connected TCP socket (a descriptor);
// right after the handshake it is the handshake's own round trip. Nothing when the kernel has no
// measure (a handshake whose only sample was a retransmission) or cannot be asked.
std::optional<std::chrono::microseconds> tcp_round_trip(int socket);

}  // namespace platform
