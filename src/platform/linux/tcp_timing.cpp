/*
 * Reads the kernel's round-trip time estimate for a TCP socket through TCP_INFO, in microseconds.
 */
#include "platform/tcp_timing.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace platform {

std::optional<std::chrono::microseconds> tcp_round_trip(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // The field counts only if the returned length covers it. A zero is reported as no value.
    if (length < offsetof(tcp_info, tcpi_rtt) + sizeof info.tcpi_rtt || info.tcpi_rtt == 0)
        return std::nullopt;
    return std::chrono::microseconds(info.tcpi_rtt);
}

}  // namespace platform
