#include "device/latency.h"

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <exception>

#include "device/echo_round.h"
#include "platform/resources.h"
#include "platform/tcp_timing.h"
#include "platform/thread.h"
#include "support/blocking.h"
#include "support/url.h"

namespace device {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Samples = std::vector<std::uint32_t>;

constexpr int kTcpAttempts = 2;
constexpr auto kTcpDeadline = std::chrono::milliseconds(1200);
constexpr int kEchoes = 3;
constexpr auto kEchoTimeout = std::chrono::milliseconds(1200);
// The echoes' name lookup has no time limit of the probe's own; this bounds the wait at what the
// system resolver allows by default (two tries of 5 s), whatever the resolver's settings are.
constexpr auto kIcmpLookupLimit = std::chrono::seconds(10);

std::uint32_t whole_ms(Clock::duration elapsed) {
    return static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// "host:port" as a socket address: a dotted IPv4 address, or an IPv6 one in brackets.
std::optional<tcp::endpoint> parse_socket_address(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    auto host = text.substr(0, colon);
    auto port_text = text.substr(colon + 1);
    if (port_text.empty() || port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(),
                     [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    auto port = std::stoul(port_text);
    if (port > 65535) return std::nullopt;
    std::error_code ec;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        auto v6 = asio::ip::make_address_v6(host.substr(1, host.size() - 2), ec);
        if (ec) return std::nullopt;
        return tcp::endpoint(v6, static_cast<std::uint16_t>(port));
    }
    auto v4 = asio::ip::make_address_v4(host, ec);
    if (ec) return std::nullopt;
    return tcp::endpoint(v4, static_cast<std::uint16_t>(port));
}

// What the resolver is asked for: the host with escapes (an international name as a URL parser
// hands it over) in its ASCII form; a host that has none stays as given.
std::string name_to_look_up(const std::string& host) {
    auto ascii = support::resolvable_host(host);
    return ascii ? *ascii : host;
}

std::optional<asio::ip::address_v4> first_ipv4(const support::Endpoints& endpoints) {
    for (const auto& endpoint : endpoints)
        if (endpoint.address().is_v4()) return endpoint.address().to_v4();
    return std::nullopt;
}

asio::awaitable<bool> connect_any(tcp::socket& socket,
                                  const std::vector<tcp::endpoint>& endpoints) {
    std::error_code ec;
    co_await asio::async_connect(socket, endpoints, asio::redirect_error(asio::use_awaitable, ec));
    co_return !ec;
}

asio::awaitable<void> sleep_until(asio::steady_timer& timer) {
    std::error_code ignored;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

// Addresses found for a name, and when the resolver had them (on its own thread: the time the
// runtime then takes to resume the probe is not part of the lookup).
struct Found {
    support::Endpoints endpoints;
    Clock::time_point at;
};

asio::awaitable<std::optional<Found>> look_up(ProbeContext ctx, std::string name,
                                              std::uint16_t port, Clock::time_point deadline) {
    auto start = [&names = ctx.names, name = std::move(name), port](auto deliver) mutable {
        names.lookup(std::move(name), port, [deliver](support::Endpoints endpoints) mutable {
            deliver(Found{std::move(endpoints), Clock::now()});
        });
    };
    co_return co_await support::await_delivery<Found>(deadline, std::move(start));
}

asio::awaitable<std::optional<std::uint32_t>> tcp_attempt(ProbeContext ctx, const std::string& host,
                                                          std::uint16_t port,
                                                          Clock::time_point& deadline) {
    auto ex = co_await asio::this_coro::executor;
    // The limit runs from here: waiting for a place in the window is part of it.
    deadline = next_deadline(Clock::now(), deadline, kTcpDeadline);
    asio::steady_timer hold(ex);
    auto place = co_await ProbeWindow::enter(ctx.window, hold, deadline);
    if (!place) co_return std::nullopt;
    auto start = Clock::now();
    std::vector<tcp::endpoint> endpoints;
    Clock::duration lookup{};
    if (auto address = parse_socket_address(host + ":" + std::to_string(port))) {
        endpoints.push_back(*address);
    } else {
        // The deadline counts from this attempt's start: the lookup is part of the 1.2 s. (The
        // name is not a temporary inside the co_await: GCC 12 would destroy it twice.)
        auto name = name_to_look_up(host);
        auto found = co_await look_up(ctx, std::move(name), port, deadline);
        if (!found) co_return std::nullopt;
        endpoints = std::move(found->endpoints);
        lookup = found->at - start;
    }
    if (endpoints.empty()) co_return std::nullopt;
    tcp::socket socket(ex);
    asio::steady_timer timer(ex, deadline);
    auto connecting = Clock::now();
    auto outcome = co_await (connect_any(socket, endpoints) || sleep_until(timer));
    place.reset();
    if (outcome.index() != 0 || !std::get<0>(outcome)) co_return std::nullopt;
    // The handshake's round trip as the kernel timed it; our own clock only when it has none.
    auto handshake = platform::tcp_round_trip(socket.native_handle());
    auto ms =
        whole_ms(lookup + (handshake ? Clock::duration(*handshake) : Clock::now() - connecting));
    std::error_code ignored;
    socket.close(ignored);
    co_return ms;
}

// A half that ends abnormally counts as none.
template <class Half>
asio::awaitable<std::optional<std::uint32_t>> guarded(Half half) {
    try {
        co_return co_await std::move(half);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

}  // namespace

const support::RecordSpec<PingArg>& ping_arg_spec() {
    static const support::RecordSpec<PingArg> spec{
        "PingArg",
        {support::field("host", &PingArg::host, support::Required::yes),
         support::field("port", &PingArg::port, support::Required::yes)}};
    return spec;
}

shell::Payload to_json(const PingResult& result) {
    shell::Payload out = shell::Payload::object();
    out["host"] = result.host;
    out["ms"] = result.ms ? shell::Payload(*result.ms) : shell::Payload(nullptr);
    return out;
}

std::chrono::steady_clock::time_point next_deadline(std::chrono::steady_clock::time_point start,
                                                    std::chrono::steady_clock::time_point previous,
                                                    std::chrono::steady_clock::duration limit) {
    return std::min(start, previous) + limit;
}

std::optional<std::uint32_t> median_ms(std::vector<std::uint32_t> samples) {
    if (samples.empty()) return std::nullopt;
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

namespace {

asio::awaitable<std::optional<std::uint32_t>> tcp_half(ProbeContext ctx, std::string host,
                                                       std::uint16_t port) {
    Samples samples;
    // The first attempt's limit counts from the probe's start, as if an attempt had run out then.
    auto deadline = ctx.started.value_or(Clock::time_point::max());
    for (int attempt = 0; attempt < kTcpAttempts; ++attempt)
        if (auto ms = co_await tcp_attempt(ctx, host, port, deadline)) samples.push_back(*ms);
    co_return median_ms(std::move(samples));
}

asio::awaitable<std::optional<std::uint32_t>> icmp_half(ProbeContext ctx, std::string host) {
    // The first echo's limit counts from the probe's start, or after the name lookup when there
    // is one (which has no limit of the probe's own).
    auto deadline = ctx.started.value_or(Clock::time_point::max());
    std::error_code not_an_address;
    auto destination = asio::ip::make_address_v4(host, not_an_address);
    if (not_an_address) {
        deadline = Clock::time_point::max();
        auto name = name_to_look_up(host);
        auto found =
            co_await ctx.names.resolve(std::move(name), 0, Clock::now() + kIcmpLookupLimit);
        if (!found) co_return std::nullopt;
        auto v4 = first_ipv4(*found);
        if (!v4) co_return std::nullopt;
        destination = *v4;
    }
    std::optional<EchoRound> own;
    if (!ctx.echoes) ctx.echoes = &own.emplace(co_await asio::this_coro::executor);
    Samples samples;
    for (int n = 0; n < kEchoes; ++n)
        if (auto rtt = co_await ctx.echoes->echo(destination, kEchoTimeout, deadline))
            samples.push_back(whole_ms(*rtt));
    co_return median_ms(std::move(samples));
}

asio::awaitable<std::optional<std::uint32_t>> both_halves(ProbeContext ctx, std::string host,
                                                          std::uint16_t port) {
    auto [tcp_ms, icmp_ms] =
        co_await (guarded(tcp_half(ctx, host, port)) && guarded(icmp_half(ctx, host)));
    co_return tcp_ms ? tcp_ms : icmp_ms;
}

// The sockets and timers of one probe are touched from its strand only: the `||` and `&&`
// joins cancel the losing operation from the winner's completion, which must not run
// concurrently with that operation's own handler.
asio::awaitable<std::optional<std::uint32_t>> on_own_strand(
    ProbeContext ctx, asio::awaitable<std::optional<std::uint32_t>> work) {
    co_return co_await asio::co_spawn(asio::make_strand(ctx.runtime), std::move(work),
                                      asio::use_awaitable);
}

// A target of a round, spawned on a strand of its own by ping_targets.
asio::awaitable<PingResult> probe_target(ProbeContext ctx, PingArg target) {
    auto ms = co_await both_halves(ctx, target.host, target.port);
    co_return PingResult{std::move(target.host), ms};
}

}  // namespace

asio::awaitable<std::optional<std::uint32_t>> tcp_probe(ProbeContext ctx, std::string host,
                                                        std::uint16_t port) {
    co_return co_await on_own_strand(ctx, tcp_half(ctx, std::move(host), port));
}

asio::awaitable<std::optional<std::uint32_t>> icmp_probe(ProbeContext ctx, std::string host) {
    co_return co_await on_own_strand(ctx, icmp_half(ctx, std::move(host)));
}

asio::awaitable<std::optional<std::uint32_t>> probe_latency(ProbeContext ctx, std::string host,
                                                            std::uint16_t port) {
    co_return co_await on_own_strand(ctx, both_halves(ctx, std::move(host), port));
}

ProbeWindow::ProbeWindow(std::size_t size, Clock::duration hold) : free_(size), hold_(hold) {}

std::size_t ProbeWindow::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

// Shared by the place and its hold timer: whichever comes first gives the place back.
struct ProbeWindow::Place::Held {
    explicit Held(std::shared_ptr<ProbeWindow> window) : window(std::move(window)) {}
    void give_back() {
        if (!given_back.exchange(true)) window->give_back();
    }
    std::shared_ptr<ProbeWindow> window;
    std::atomic<bool> given_back{false};
};

ProbeWindow::Place& ProbeWindow::Place::operator=(Place&& other) noexcept {
    if (this != &other) {
        if (held_) held_->give_back();
        held_ = std::move(other.held_);
    }
    return *this;
}

ProbeWindow::Place::~Place() {
    if (held_) held_->give_back();
}

void ProbeWindow::give_back() {
    std::shared_ptr<Wake> next;
    {
        std::lock_guard lock(mutex_);
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
    }
    // Outside the lock: the channel has room for this one signal, so it cannot fail.
    next->try_send(asio::error_code{}, true);
}

asio::awaitable<std::optional<ProbeWindow::Place>> ProbeWindow::enter(
    std::shared_ptr<ProbeWindow> window, asio::steady_timer& hold, Clock::time_point deadline) {
    if (!window) co_return Place{};
    auto ex = co_await asio::this_coro::executor;
    std::shared_ptr<Wake> wake;
    {
        std::lock_guard lock(window->mutex_);
        if (window->free_ > 0)
            --window->free_;
        else
            window->waiting_.push_back(wake = std::make_shared<Wake>(ex, 1));
    }
    if (wake) {
        asio::steady_timer timer(ex, deadline);
        auto outcome = co_await (wake->async_receive(asio::use_awaitable) || sleep_until(timer));
        bool handed_over = true;
        {
            std::lock_guard lock(window->mutex_);
            auto it = std::find(window->waiting_.begin(), window->waiting_.end(), wake);
            if (it != window->waiting_.end()) {
                window->waiting_.erase(it);
                handed_over = false;
            }
        }
        if (!handed_over) co_return std::nullopt;
        // A place that came with the deadline is not used.
        if (outcome.index() != 0) {
            window->give_back();
            co_return std::nullopt;
        }
    }
    auto held = std::make_shared<Place::Held>(window);
    hold.expires_after(window->hold_);
    // The handler runs once, when the time is up or the timer is cancelled or destroyed.
    hold.async_wait([held](const std::error_code&) { held->give_back(); });
    co_return Place(std::move(held));
}

asio::awaitable<std::vector<PingResult>> ping_targets(ProbeContext ctx,
                                                      std::vector<PingArg> targets) {
    if (targets.empty()) co_return std::vector<PingResult>{};
    platform::raise_open_file_limit();
    if (!ctx.window) ctx.window = std::make_shared<ProbeWindow>(kConnectWindow, kConnectHold);
    // The echo window is only looked at when the round made it.
    std::shared_ptr<ProbeWindow> echo_window;
    std::optional<EchoRound> own_echoes;
    if (!ctx.echoes) {
        echo_window = std::make_shared<ProbeWindow>(kEchoWindow, kEchoHold);
        ctx.echoes = &own_echoes.emplace(ctx.runtime.get_executor(), echo_window);
    }
    // The results are gathered on one strand; the caller waits on a timer of that strand that
    // the last finishing probe cancels.
    struct Gather {
        explicit Gather(asio::strand<asio::thread_pool::executor_type> s)
            : strand(s), done(s, Clock::time_point::max()) {}
        asio::strand<asio::thread_pool::executor_type> strand;
        asio::steady_timer done;
        std::vector<PingResult> results;
        std::size_t pending = 0;
    };
    auto gather = std::make_shared<Gather>(asio::make_strand(ctx.runtime));
    auto wait = [](ProbeContext ctx, std::shared_ptr<ProbeWindow> echo_window,
                   std::shared_ptr<Gather> gather,
                   std::vector<PingArg> targets) -> asio::awaitable<std::vector<PingResult>> {
        gather->pending = targets.size();
        gather->results.reserve(targets.size());
        // Every probe's limits count from the round's start, however long it was held back.
        ctx.started = Clock::now();
        auto room = [&] {
            return ctx.window->waiting() < kRoundStartAhead &&
                   (!echo_window || echo_window->waiting() < kRoundStartAhead);
        };
        asio::steady_timer tick(gather->strand);
        for (std::size_t next = 0; next < targets.size();) {
            for (std::size_t batch = 0; batch < kRoundStartBatch && next < targets.size() && room();
                 ++batch) {
                // Posted, not spawned from here: a spawn from inside this strand would queue
                // every probe's start on this one thread, and the last of a batch would start
                // late.
                asio::post(
                    ctx.runtime, [ctx, gather, target = std::move(targets[next++])]() mutable {
                        asio::co_spawn(
                            asio::make_strand(ctx.runtime), probe_target(ctx, std::move(target)),
                            asio::bind_executor(gather->strand, [gather](std::exception_ptr error,
                                                                         PingResult result) {
                                if (!error) gather->results.push_back(std::move(result));
                                if (--gather->pending == 0) gather->done.cancel();
                            }));
                    });
            }
            if (next == targets.size()) break;
            tick.expires_after(kRoundStartTick);
            std::error_code ignored;
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        targets = {};
        if (gather->pending > 0) {
            std::error_code ignored;
            co_await gather->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        co_return std::move(gather->results);
    };
    auto results = co_await asio::co_spawn(
        gather->strand, wait(ctx, std::move(echo_window), gather, std::move(targets)),
        asio::use_awaitable);
    // A round of thousands of targets frees megabytes of probe state all over the heap, which
    // the allocator would keep.
    own_echoes.reset();
    platform::give_free_heap_back();
    co_return results;
}

}  // namespace device
