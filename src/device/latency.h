#pragma once
// Latency probes: TCP connection times to the server's port and, side by side, ICMP echoes to
// its IPv4 address. The targets of a call are probed side by side, as many at once as the
// windows below take in; probes are coroutines on the runtime (no thread per target). Name lookups
// go to a resolver of the call's own that waits on its sockets, and the echoes wait on theirs
// asynchronously too: nothing holds a thread of the pool for blocking work (which the page's
// requests, the store and the core kill need), and hundreds of targets finish within one target's
// time limits however slow the name server is.
//
// A figure is what the network gave: the handshake's round trip as the kernel measured it, and
// an echo's from its send to the kernel's receipt of the reply. So the time the runtime takes to
// get round to an answer, however many probes wait with it, is not part of the figure.

#include <asio/awaitable.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/probe_strand.h"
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
// (time_point::max() for the first). An attempt starts when it asks for its place in the
// window, so the time it waits there is part of its limit and a round ends within its targets'
// limits however many of them wait. After an attempt that ran into its deadline the limit
// counts from that deadline, not from the moment a busy runtime got round to starting the next
// one: with hundreds of probes expiring at once the scheduling delay would otherwise add up over
// the attempts. The figure itself is always measured from the moment the request went out.
std::chrono::steady_clock::time_point next_deadline(std::chrono::steady_clock::time_point start,
                                                    std::chrono::steady_clock::time_point previous,
                                                    std::chrono::steady_clock::duration limit);

class EchoRound;

// Bounds the requests of a round (TCP connects, echoes) that wait for their answer at once, so
// that thousands of targets do not open thousands of sockets together and their answers do not
// all arrive in one burst (more than a socket's receive queue holds). A request keeps its place
// until it is answered, fails or runs out of time, or for `hold` at most: a target that does not
// answer must not keep the others waiting beyond that. Any thread.
class ProbeWindow {
  public:
    using Clock = std::chrono::steady_clock;

    ProbeWindow(std::size_t size, Clock::duration hold);

    // A place taken in a window; given back when destroyed, or earlier when the hold has passed.
    // A place of no window holds nothing.
    class Place {
      public:
        Place() = default;
        Place(Place&&) noexcept = default;
        Place& operator=(Place&& other) noexcept;
        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;
        ~Place();

      private:
        friend class ProbeWindow;
        struct Held;
        explicit Place(std::shared_ptr<Held> held) : held_(std::move(held)) {}
        std::shared_ptr<Held> held_;
    };

    // Waits for a free place (first come, first served) until `deadline` and arms `hold`, a
    // timer on the caller's strand, to give it back when the hold time has passed. A free place
    // is taken without a trip through the runtime, and a place given back goes straight to the
    // longest waiting request. Nothing when the deadline came first. A null window lets the
    // caller in at once.
    static ProbeTask<std::optional<Place>> enter(std::shared_ptr<ProbeWindow> window,
                                                 ProbeTimer& hold, Clock::time_point deadline);

    // The requests waiting for a place now.
    std::size_t waiting() const;

  private:
    // A request waiting for a place: a timer of its strand set to its deadline, cancelled when
    // a place is handed to it.
    struct Waiter;
    // Hands the place to the longest waiting request, or frees it.
    void give_back();

    mutable std::mutex mutex_;
    std::size_t free_;
    // Requests that gave up stay here until they come to the front, and are skipped then.
    std::deque<std::shared_ptr<Waiter>> waiting_;
    std::size_t still_waiting_ = 0;  // those of waiting_ that have not given up
    Clock::duration hold_;
};

// The connect window a round gets when its context names none, and the echo window of every
// EchoRound. Both let a target that does not answer go on waiting after its hold, so a round
// sends at most size / hold requests a second (6400 connects, 25600 echoes) and a long list's
// requests all go out well within their limits. The connects have few places held briefly
// rather than many held long: answered connects free their places at once, so the places are
// what the kernel has in flight at a time, and a handshake queued behind hundreds of others'
// packets on loopback would carry their processing time in its round trip.
inline constexpr std::size_t kConnectWindow = 16;
inline constexpr std::chrono::microseconds kConnectHold{2500};
inline constexpr std::size_t kEchoWindow = 256;
inline constexpr std::chrono::microseconds kEchoHold{10000};

// A round starts its targets as the windows take their requests in, not all at once: a target
// not yet started costs its address, one whose requests wait in a window its probe's coroutines,
// timers and wake-ups (some 17 KB). A look at the windows lets up to kRoundStartBatch targets
// go while fewer than kRoundStartAhead requests wait in each; the next look comes after
// kRoundStartTick. The limits still count from the round's start, so a target held back is
// where it would be waiting in the window: a long list takes no longer.
inline constexpr std::size_t kRoundStartAhead = 128;
inline constexpr std::size_t kRoundStartBatch = 128;
inline constexpr std::chrono::microseconds kRoundStartTick{2500};

// Where the probes run: coroutines on `runtime`, name lookups on `names`, which must outlive
// the probes. `window` (for the connects) and `echoes` are shared by the probes of a round; without
// them a probe connects without a window and makes its own echo socket (ping_targets makes both for
// its round when they are not given).
struct ProbeContext {
    asio::thread_pool& runtime;
    support::NameResolver& names;
    std::shared_ptr<ProbeWindow> window = nullptr;
    EchoRound* echoes = nullptr;
    // When the probe was started: its limits count from here. Unset, from when it runs.
    std::optional<std::chrono::steady_clock::time_point> started = std::nullopt;
};

// Two TCP attempts of at most 1.2 s each (resolution included); the median of their times.
asio::awaitable<std::optional<std::uint32_t>> tcp_probe(ProbeContext ctx, std::string host,
                                                        std::uint16_t port);
// Three echoes of at most 1200 ms each to the host's IPv4 address; the median round trip.
asio::awaitable<std::optional<std::uint32_t>> icmp_probe(ProbeContext ctx, std::string host);
// Both halves at once; the TCP figure when there is one, else the ICMP figure. Never fails.
asio::awaitable<std::optional<std::uint32_t>> probe_latency(ProbeContext ctx, std::string host,
                                                            std::uint16_t port);
// Every target of the list, started as the windows take them in (above); the results in the
// order the probes finished.
asio::awaitable<std::vector<PingResult>> ping_targets(ProbeContext ctx,
                                                      std::vector<PingArg> targets);

}  // namespace device
