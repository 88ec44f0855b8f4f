#pragma once
// The traffic counters of the running core, read from its statistics endpoint.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <string_view>

#include "shell/app_handle.h"
#include "vpn/state.h"

namespace vpn {

// The port of the core's statistics endpoint on 127.0.0.1; the connect routine writes it into
// every configuration.
inline constexpr std::uint16_t kClashApiPort = 9797;

struct TrafficCounters {
    std::uint64_t up = 0;
    std::uint64_t down = 0;
    bool operator==(const TrafficCounters&) const = default;
};

// {"up":…,"down":…}
shell::Payload traffic_payload(const TrafficCounters& counters);

// The counters of an answer body: members uploadTotal / downloadTotal when they are integers
// from 0 to 2^64−1, else 0; a body that is not a JSON object gives zeros.
TrafficCounters parse_traffic_answer(std::string_view body);

// The counters of the running core: never fails, zeros whatever goes wrong. Sends the
// session's controller secret as a Bearer token.
asio::awaitable<TrafficCounters> vpn_traffic(shell::AppHandle& app, VpnState& state);

}  // namespace vpn
