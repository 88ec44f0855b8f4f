#pragma once
// Latency probes: TCP connection times to the server's port and, side by side, ICMP echoes to
// its IPv4 address. Every target of a call is probed at once; probes are coroutines on the
// runtime (no thread per target). Name lookups go to a resolver of the call's own that waits on
// its sockets, and the echoes wait on theirs asynchronously too: nothing holds a thread of the
// pool for blocking work (which the page's requests, the store and the core kill need), and
// hundreds of targets finish within one target's time limits however slow the name server is.

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "support/json_record.h"
#include "support/name_resolver.h"

namespace device {

struct PingArg {
    std::string host;
    std::uint16_t port = 0;
};

struct PingResult {
    std::string host;
    std::optional<std::uint32_t> ms;
    bool operator==(const PingResult&) const = default;
};

const support::RecordSpec<PingArg>& ping_arg_spec();
shell::Payload to_json(const PingResult& result);

// The element at index n/2 of the sorted samples; nothing for no samples.
std::optional<std::uint32_t> median_ms(std::vector<std::uint32_t> samples);

// The deadline of an attempt that starts at `start` after one whose deadline was `previous`
// (time_point::max() for the first). After an attempt that ran into its deadline the limit
// counts from that deadline, not from the moment a busy runtime got round to starting the next
// one: with hundreds of probes expiring at once the scheduling delay would otherwise add up over
// the attempts. The figure itself is always measured from the attempt's real start.
std::chrono::steady_clock::time_point next_deadline(std::chrono::steady_clock::time_point start,
                                                    std::chrono::steady_clock::time_point previous,
                                                    std::chrono::steady_clock::duration limit);

// Where the probes run: coroutines on `runtime`, name lookups on `names`, which must outlive
// the probes.
struct ProbeContext {
    asio::thread_pool& runtime;
    support::NameResolver& names;
};

// Two TCP attempts of at most 1.2 s each (resolution included); the median of their times.
asio::awaitable<std::optional<std::uint32_t>> tcp_probe(ProbeContext ctx, std::string host,
                                                        std::uint16_t port);
// Three echoes of at most 1200 ms each to the host's IPv4 address; the median round trip.
asio::awaitable<std::optional<std::uint32_t>> icmp_probe(ProbeContext ctx, std::string host);
// Both halves at once; the TCP figure when there is one, else the ICMP figure. Never fails.
asio::awaitable<std::optional<std::uint32_t>> probe_latency(ProbeContext ctx, std::string host,
                                                            std::uint16_t port);
// Every target at once; the results in the order the probes finished.
asio::awaitable<std::vector<PingResult>> ping_targets(ProbeContext ctx,
                                                      std::vector<PingArg> targets);

}  // namespace device
