#include "device/latency.h"

#include <algorithm>
#include <array>
#include <asio/bind_executor.hpp>
#include <asio/co_spawn.hpp>
#include <asio/connect.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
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
#include "support/blocking.h"
#include "support/url.h"

namespace device {
namespace {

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
// The probes a round spawns with one job of the runtime.
constexpr std::size_t kProbesPerJob = 32;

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

ProbeTask<std::optional<std::uint32_t>> tcp_attempt(const ProbeContext& ctx,
                                                    const std::string& host, std::uint16_t port,
                                                    Clock::time_point& deadline) {
    auto ex = co_await asio::this_coro::executor;
    // The limit runs from here: waiting for a place in the window is part of it.
    deadline = next_deadline(Clock::now(), deadline, kTcpDeadline);
    ProbeTimer hold(ex);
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
        auto found = co_await asio::co_spawn(ex, look_up(ctx, std::move(name), port, deadline),
                                             use_probe_task);
        if (!found) co_return std::nullopt;
        endpoints = std::move(found->endpoints);
        lookup = found->at - start;
    }
    if (endpoints.empty()) co_return std::nullopt;
    asio::basic_stream_socket<tcp, ProbeStrand> socket(ex);
    ProbeTimer timer(ex, deadline);
    auto connecting = Clock::now();
    // The connect and its time limit as two operations of one group, not two coroutines.
    auto [order, connect_error, endpoint, timer_error] =
        co_await asio::experimental::make_parallel_group(
            asio::async_connect(socket, endpoints, asio::experimental::deferred),
            timer.async_wait(asio::experimental::deferred))
            .async_wait(asio::experimental::wait_for_one(), use_probe_task);
    place.reset();
    if (order[0] != 0 || connect_error) co_return std::nullopt;
    // The handshake's round trip as the kernel timed it; our own clock only when it has none.
    auto handshake = platform::tcp_round_trip(socket.native_handle());
    auto ms =
        whole_ms(lookup + (handshake ? Clock::duration(*handshake) : Clock::now() - connecting));
    std::error_code ignored;
    socket.close(ignored);
    co_return ms;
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

// The halves take the context by reference: it lives in the frame of the probe that awaits them.
ProbeTask<std::optional<std::uint32_t>> tcp_half(const ProbeContext& ctx, std::string host,
                                                 std::uint16_t port) {
    Samples samples;
    // The first attempt's limit counts from the probe's start, as if an attempt had run out then.
    auto deadline = ctx.started.value_or(Clock::time_point::max());
    for (int attempt = 0; attempt < kTcpAttempts; ++attempt)
        if (auto ms = co_await tcp_attempt(ctx, host, port, deadline)) samples.push_back(*ms);
    co_return median_ms(std::move(samples));
}

ProbeTask<std::optional<std::uint32_t>> icmp_half(const ProbeContext& ctx, std::string host) {
    // The first echo's limit counts from the probe's start, or after the name lookup when there
    // is one (which has no limit of the probe's own).
    auto deadline = ctx.started.value_or(Clock::time_point::max());
    std::error_code not_an_address;
    auto destination = asio::ip::make_address_v4(host, not_an_address);
    if (not_an_address) {
        deadline = Clock::time_point::max();
        auto name = name_to_look_up(host);
        auto found = co_await asio::co_spawn(
            co_await asio::this_coro::executor,
            ctx.names.resolve(std::move(name), 0, Clock::now() + kIcmpLookupLimit), use_probe_task);
        if (!found) co_return std::nullopt;
        auto v4 = first_ipv4(*found);
        if (!v4) co_return std::nullopt;
        destination = *v4;
    }
    std::optional<EchoRound> own;
    auto* echoes = ctx.echoes ? ctx.echoes : &own.emplace(co_await asio::this_coro::executor);
    Samples samples;
    for (int n = 0; n < kEchoes; ++n)
        if (auto rtt = co_await echoes->echo(destination, kEchoTimeout, deadline))
            samples.push_back(whole_ms(*rtt));
    co_return median_ms(std::move(samples));
}

// The TCP half runs beside the ICMP half on the same strand, spawned, and this frame waits for
// it to end before it ends itself (its completion writes into this frame). The ICMP half runs in
// this frame: a round's silent targets all end at once, in their last echo, and every frame and
// hand-over less there is work less when all of them end.
ProbeTask<std::optional<std::uint32_t>> both_halves(ProbeContext ctx, std::string host,
                                                    std::uint16_t port) {
    auto ex = co_await asio::this_coro::executor;
    std::optional<std::uint32_t> tcp_ms;
    bool tcp_ended = false;
    ProbeTimer tcp_end(ex, Clock::time_point::max());
    asio::co_spawn(ex, tcp_half(ctx, host, port),
                   [&](std::exception_ptr error, std::optional<std::uint32_t> ms) {
                       // A half that ends abnormally counts as none.
                       if (!error) tcp_ms = ms;
                       tcp_ended = true;
                       tcp_end.cancel();
                   });
    std::optional<std::uint32_t> icmp_ms;
    try {
        icmp_ms = co_await icmp_half(ctx, host);
    } catch (const std::exception&) {
    }
    if (!tcp_ended) {
        std::error_code ignored;
        co_await tcp_end.async_wait(asio::redirect_error(use_probe_task, ignored));
    }
    co_return tcp_ms ? tcp_ms : icmp_ms;
}

// The sockets and timers of one probe are touched from its strand only: the `||` join of a
// connect and its time limit cancels the losing operation from the winner's completion, which
// must not run concurrently with that operation's own handler.
asio::awaitable<std::optional<std::uint32_t>> on_own_strand(
    asio::thread_pool& runtime, ProbeTask<std::optional<std::uint32_t>> work) {
    co_return co_await asio::co_spawn(asio::make_strand(runtime), std::move(work),
                                      asio::use_awaitable);
}

}  // namespace

asio::awaitable<std::optional<std::uint32_t>> tcp_probe(ProbeContext ctx, std::string host,
                                                        std::uint16_t port) {
    co_return co_await on_own_strand(ctx.runtime, tcp_half(ctx, std::move(host), port));
}

asio::awaitable<std::optional<std::uint32_t>> icmp_probe(ProbeContext ctx, std::string host) {
    co_return co_await on_own_strand(ctx.runtime, icmp_half(ctx, std::move(host)));
}

asio::awaitable<std::optional<std::uint32_t>> probe_latency(ProbeContext ctx, std::string host,
                                                            std::uint16_t port) {
    co_return co_await on_own_strand(ctx.runtime, both_halves(ctx, std::move(host), port));
}

ProbeWindow::ProbeWindow(std::size_t size, Clock::duration hold) : free_(size), hold_(hold) {}

std::size_t ProbeWindow::waiting() const {
    std::lock_guard lock(mutex_);
    return still_waiting_;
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

struct ProbeWindow::Waiter {
    Waiter(ProbeStrand executor, Clock::time_point deadline)
        : timer(std::move(executor), deadline) {}
    ProbeTimer timer;
    bool handed_over = false;  // under the window's mutex
    bool gone = false;         // under the window's mutex
};

void ProbeWindow::give_back() {
    std::shared_ptr<Waiter> next;
    {
        std::lock_guard lock(mutex_);
        while (!waiting_.empty() && waiting_.front()->gone) waiting_.pop_front();
        if (waiting_.empty()) {
            ++free_;
            return;
        }
        next = std::move(waiting_.front());
        waiting_.pop_front();
        next->handed_over = true;
        --still_waiting_;
    }
    // The timer belongs to the waiting request's strand.
    auto ex = next->timer.get_executor();
    asio::post(ex, [next = std::move(next)] { next->timer.cancel(); });
}

ProbeTask<std::optional<ProbeWindow::Place>> ProbeWindow::enter(std::shared_ptr<ProbeWindow> window,
                                                                ProbeTimer& hold,
                                                                Clock::time_point deadline) {
    if (!window) co_return Place{};
    std::shared_ptr<Waiter> waiter;
    {
        std::lock_guard lock(window->mutex_);
        if (window->free_ > 0) {
            --window->free_;
        } else {
            window->waiting_.push_back(waiter =
                                           std::make_shared<Waiter>(hold.get_executor(), deadline));
            ++window->still_waiting_;
        }
    }
    if (waiter) {
        std::error_code ec;
        co_await waiter->timer.async_wait(asio::redirect_error(use_probe_task, ec));
        bool handed_over = false;
        {
            std::lock_guard lock(window->mutex_);
            handed_over = waiter->handed_over;
            waiter->gone = !handed_over;
            if (!handed_over) --window->still_waiting_;
        }
        if (!handed_over) co_return std::nullopt;
        // A place that came with the deadline is not used.
        if (ec != asio::error::operation_aborted) {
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
    // Each finishing probe writes its result into the next free slot, in the order they
    // finish, on its own strand: the ends of a round's probes, which come together when their
    // targets do not answer, do not queue up on one strand. The caller waits on a timer of its
    // strand that the last one cancels.
    struct Gather {
        Gather(asio::strand<asio::thread_pool::executor_type> s, std::size_t count)
            : strand(s), done(s, Clock::time_point::max()), results(count), pending(count) {}
        asio::strand<asio::thread_pool::executor_type> strand;
        asio::steady_timer done;
        // Any thread, once per probe; nothing for a probe that ended abnormally.
        void finish(std::shared_ptr<Gather> self, std::optional<PingResult> result) {
            if (result) results[filled++] = std::move(*result);
            // The last one hands the results over (acquire and release: the caller sees every
            // slot written).
            if (pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
                asio::post(strand, [self = std::move(self)] { self->done.cancel(); });
        }
        std::vector<PingResult> results;
        std::atomic<std::size_t> filled{0};
        std::atomic<std::size_t> pending;
    };
    auto gather = std::make_shared<Gather>(asio::make_strand(ctx.runtime), targets.size());
    auto wait = [](ProbeContext ctx, std::shared_ptr<ProbeWindow> echo_window,
                   std::shared_ptr<Gather> gather,
                   std::vector<PingArg> targets) -> asio::awaitable<std::vector<PingResult>> {
        // Every probe's limits count from the round's start, however long it was held back.
        ctx.started = Clock::now();
        auto room = [&] {
            return ctx.window->waiting() < kRoundStartAhead &&
                   (!echo_window || echo_window->waiting() < kRoundStartAhead);
        };
        asio::steady_timer tick(gather->strand);
        for (std::size_t next = 0; next < targets.size();) {
            // The targets a look lets go are spawned from the pool a batch at a time: not from
            // this strand, which would queue every probe's start on this one thread, and not one
            // post each, which made a long list's start take milliseconds.
            for (std::size_t taken = 0;
                 taken < kRoundStartBatch && next < targets.size() && room();) {
                std::vector<PingArg> batch;
                batch.reserve(std::min(kProbesPerJob, targets.size() - next));
                for (; taken < kRoundStartBatch && next < targets.size() &&
                       batch.size() < kProbesPerJob;
                     ++taken)
                    batch.push_back(std::move(targets[next++]));
                asio::post(ctx.runtime, [ctx, gather, batch = std::move(batch)]() mutable {
                    for (auto& target : batch) {
                        auto probe = both_halves(ctx, target.host, target.port);
                        auto finish = [gather, host = std::move(target.host)](
                                          std::exception_ptr error,
                                          std::optional<std::uint32_t> ms) mutable {
                            gather->finish(gather,
                                           error ? std::nullopt
                                                 : std::optional(PingResult{std::move(host), ms}));
                        };
                        asio::co_spawn(asio::make_strand(ctx.runtime), std::move(probe),
                                       std::move(finish));
                    }
                });
            }
            if (next == targets.size()) break;
            tick.expires_after(kRoundStartTick);
            std::error_code ignored;
            co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        // Freed now, not with this frame: `= {}` would keep the list's storage, and a block that
        // large freed while the round's probes end has the allocator sort every small block they
        // freed so far, with the reply waiting.
        std::vector<PingArg>().swap(targets);
        if (gather->pending.load(std::memory_order_acquire) > 0) {
            std::error_code ignored;
            co_await gather->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        }
        gather->results.resize(gather->filled.load());
        co_return std::move(gather->results);
    };
    auto results = co_await asio::co_spawn(
        gather->strand, wait(ctx, std::move(echo_window), gather, std::move(targets)),
        asio::use_awaitable);
    // A round of thousands of targets frees megabytes of probe state all over the heap, which
    // the allocator keeps until the command gives it back after its reply: the allocator takes
    // milliseconds to sort a long round's freed blocks, and the reply need not wait for that.
    own_echoes.reset();
    co_return results;
}

}  // namespace device
