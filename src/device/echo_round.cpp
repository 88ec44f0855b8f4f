#include "device/echo_round.h"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <map>
#include <mutex>

#include "device/latency.h"
#include "platform/async_io.h"
#include "platform/icmp.h"

namespace device {
namespace {

constexpr std::size_t kEchoDataBytes = 32;
constexpr std::size_t kReplyBufferBytes = 256;

// The kernel's receive stamp of a reply, when it gave one.
using Stamp = std::optional<platform::IcmpClock::time_point>;

// One echo waiting for its reply: a timer on the echo's strand set to its deadline, which the
// reader cancels when the reply comes. One wait per echo, however it ends: a round's echoes
// that run out of time together cost the runtime no more than their timers' handlers.
struct Reply {
    Reply(ProbeStrand executor, EchoRound::Clock::time_point deadline)
        : timer(std::move(executor), deadline) {}
    ProbeTimer timer;
    bool answered = false;  // under the round's mutex
    Stamp stamp;
};

}  // namespace

// The socket, its readiness watch and the table of waiting echoes. The table and the socket's
// opening are guarded by the mutex (echoes run on their probes' strands); the watch belongs to
// the reader's strand. Sends use the descriptor directly, which the kernel serialises.
struct EchoRound::Shared {
    Shared(asio::any_io_executor executor, std::shared_ptr<ProbeWindow> window)
        : strand(asio::make_strand(executor)), window(std::move(window)) {}

    struct Waiter {
        asio::ip::address_v4 destination;
        std::shared_ptr<Reply> reply;
    };

    asio::strand<asio::any_io_executor> strand;
    // Replies that arrive faster than the reader takes them in are dropped when the socket's
    // queue is full; the window keeps a round's replies from coming all at once.
    std::shared_ptr<ProbeWindow> window;
    std::mutex mutex;
    std::optional<platform::IcmpEchoSocket> socket;
    std::optional<platform::AsyncStream> readable;  // watches socket->fd, does not own it
    std::map<std::uint16_t, Waiter> waiting;        // by sequence number
    std::uint16_t next_sequence = 0;

    // Under the mutex. False when no socket can be opened (this echo is skipped; the next one
    // tries again).
    bool open(const std::shared_ptr<Shared>& self) {
        if (socket) return true;
        auto opened = platform::open_icmp_echo_socket();
        if (!opened) return false;
        socket.emplace(std::move(*opened));
        readable.emplace(strand, socket->fd.get());
        asio::co_spawn(strand, read_replies(self), asio::detached);
        return true;
    }

    // Under the mutex: a sequence number no waiting echo holds, or nothing when all are taken.
    std::optional<std::uint16_t> take_sequence() {
        for (std::size_t tries = 0; tries <= 0xFFFF; ++tries) {
            auto candidate = ++next_sequence;
            if (!waiting.contains(candidate)) return candidate;
        }
        return std::nullopt;
    }

    void deliver(std::uint16_t sequence, const asio::ip::address_v4& source, Stamp stamp) {
        std::shared_ptr<Reply> reply;
        {
            std::lock_guard lock(mutex);
            auto it = waiting.find(sequence);
            if (it == waiting.end() || it->second.destination != source) return;
            reply = std::move(it->second.reply);
            reply->answered = true;
            reply->stamp = stamp;
            waiting.erase(it);
        }
        // The timer belongs to the echo's strand.
        asio::post(reply->timer.get_executor(), [reply] { reply->timer.cancel(); });
    }

    static asio::awaitable<void> read_replies(std::shared_ptr<Shared> self) {
        std::array<std::uint8_t, kReplyBufferBytes> buffer{};
        for (;;) {
            std::error_code ec;
            co_await self->readable->async_wait(platform::AsyncStream::wait_read,
                                                asio::redirect_error(asio::use_awaitable, ec));
            if (ec) co_return;
            while (auto got = platform::receive_icmp(*self->socket, buffer)) {
                auto sequence = platform::icmp_echo_reply_sequence(
                    std::span(buffer.data(), got->size), self->socket->kind, self->socket->ident);
                if (sequence) self->deliver(*sequence, got->source, got->received_at);
            }
        }
    }
};

EchoRound::EchoRound(asio::any_io_executor executor)
    : EchoRound(std::move(executor), std::make_shared<ProbeWindow>(kEchoWindow, kEchoHold)) {}

EchoRound::EchoRound(asio::any_io_executor executor, std::shared_ptr<ProbeWindow> window)
    : shared_(std::make_shared<Shared>(std::move(executor), std::move(window))) {}

EchoRound::~EchoRound() {
    // The watch is let go on the reader's strand, which ends the reader's wait; the socket
    // closes with the last holder of the shared part (the reader).
    asio::post(shared_->strand, [shared = shared_] {
        if (shared->readable) (void)shared->readable->release();
    });
}

ProbeTask<std::optional<EchoRound::Clock::duration>> EchoRound::echo(
    asio::ip::address_v4 destination, Clock::duration limit, Clock::time_point& deadline) {
    auto ex = co_await asio::this_coro::executor;
    // The limit runs from here: waiting for a place in the window is part of it.
    deadline = next_deadline(Clock::now(), deadline, limit);
    ProbeTimer hold(ex);
    auto place = co_await ProbeWindow::enter(shared_->window, hold, deadline);
    if (!place) co_return std::nullopt;
    auto reply = std::make_shared<Reply>(ex, deadline);
    std::uint16_t sequence = 0;
    const platform::IcmpEchoSocket* socket = nullptr;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->open(shared_)) co_return std::nullopt;
        auto taken = shared_->take_sequence();
        if (!taken) co_return std::nullopt;
        sequence = *taken;
        shared_->waiting[sequence] = {destination, reply};
        socket = &*shared_->socket;
    }
    // True when the reply came; else the echo is no longer waited for.
    auto answered = [&] {
        std::lock_guard lock(shared_->mutex);
        if (reply->answered) return true;
        auto it = shared_->waiting.find(sequence);
        if (it != shared_->waiting.end() && it->second.reply == reply) shared_->waiting.erase(it);
        return false;
    };
    Clock::time_point sent;
    platform::IcmpClock::time_point sent_on_kernel_clock;
    {
        // Freed at once, not with the rest of the echo: a round's last echoes end together.
        std::array<std::uint8_t, kEchoDataBytes> zeros{};
        auto request = platform::icmp_echo_request(socket->ident, sequence, zeros);
        sent = Clock::now();
        sent_on_kernel_clock = platform::IcmpClock::now();
        if (!platform::send_icmp(*socket, destination, request)) {
            (void)answered();
            co_return std::nullopt;
        }
    }
    std::error_code ignored;
    co_await reply->timer.async_wait(asio::redirect_error(use_probe_task, ignored));
    place.reset();
    if (!answered()) co_return std::nullopt;
    auto stamp = reply->stamp;
    // Without a stamp (or when the wall clock was set back meanwhile) the time is our own.
    if (stamp && *stamp >= sent_on_kernel_clock)
        co_return std::chrono::duration_cast<Clock::duration>(*stamp - sent_on_kernel_clock);
    co_return Clock::now() - sent;
}

}  // namespace device
