#include "device/echo_round.h"

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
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
// Echoes that run out of time together are handed back to their probes in jobs of this many,
// spread over the runtime's threads.
constexpr std::size_t kEndsPerJob = 64;

using Clock = EchoRound::Clock;
// The kernel's receive stamp of a reply, when it gave one.
using Stamp = std::optional<platform::IcmpClock::time_point>;

// The completion handler of an echo waiting for its reply, of whatever type the echo's
// coroutine gave it.
class Resume {
  public:
    virtual ~Resume() = default;
    // Runs the echo's handler on its strand: on this thread when it is one of the runtime's and
    // the strand is free, else queued there.
    virtual void now() = 0;
    // Queues the handler on its strand.
    virtual void later() = 0;
};

template <class Handler>
class ResumeWith final : public Resume {
  public:
    explicit ResumeWith(Handler handler)
        : work_(asio::prefer(asio::get_associated_executor(handler),
                             asio::execution::outstanding_work.tracked)),
          handler_(std::move(handler)) {}
    void now() override { asio::dispatch(std::move(handler_)); }
    void later() override { asio::post(std::move(handler_)); }

  private:
    decltype(asio::prefer(asio::get_associated_executor(std::declval<Handler&>()),
                          asio::execution::outstanding_work.tracked)) work_;
    Handler handler_;
};

// What an echo gets back, in the echo's own frame; written before the echo is resumed.
struct Reply {
    std::unique_ptr<Resume> resume;  // under the round's mutex while the echo waits
    bool answered = false;
    Stamp stamp;
    Clock::time_point sent;
    platform::IcmpClock::time_point sent_on_kernel_clock;
};

}  // namespace

// The socket, its readiness watch, the table of waiting echoes and their deadlines. The table
// and the socket's opening are guarded by the mutex (echoes run on their probes' strands); the
// watch and the deadline timer belong to the reader's strand. Sends use the descriptor directly,
// which the kernel serialises.
//
// One timer serves every echo of the round: it is set to the earliest deadline of those
// waiting, and when it fires every echo due by then is taken off the table at once. A round's
// silent targets all share their last echo's deadline, so thousands of them end in one pass
// rather than each through a timer of its own.
struct EchoRound::Shared {
    Shared(asio::any_io_executor executor, std::shared_ptr<ProbeWindow> window)
        : runtime(executor),
          strand(asio::make_strand(executor)),
          window(std::move(window)),
          timer(strand) {}

    struct Waiter {
        asio::ip::address_v4 destination;
        Reply* reply;
        std::multimap<Clock::time_point, std::uint16_t>::iterator due;
    };

    asio::any_io_executor runtime;
    asio::strand<asio::any_io_executor> strand;
    // Replies that arrive faster than the reader takes them in are dropped when the socket's
    // queue is full; the window keeps a round's replies from coming all at once.
    std::shared_ptr<ProbeWindow> window;
    std::mutex mutex;
    std::optional<platform::IcmpEchoSocket> socket;
    std::optional<platform::AsyncStream> readable;        // watches socket->fd, does not own it
    std::map<std::uint16_t, Waiter> waiting;              // by sequence number
    std::multimap<Clock::time_point, std::uint16_t> due;  // the waiting echoes by deadline
    // Under the mutex: the deadline the timer is set for, or is about to be; an echo due
    // earlier sets it anew.
    Clock::time_point armed = Clock::time_point::max();
    std::uint16_t next_sequence = 0;
    asio::steady_timer timer;                              // the strand's
    Clock::time_point set_for = Clock::time_point::max();  // the strand's: the timer's wait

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

    // Under the mutex: takes a waiting echo off the table and hands over its handler.
    std::unique_ptr<Resume> take(std::map<std::uint16_t, Waiter>::iterator it) {
        auto resume = std::move(it->second.reply->resume);
        due.erase(it->second.due);
        waiting.erase(it);
        return resume;
    }

    // Sends one echo request and puts the echo in the table until its reply or its deadline;
    // `resume` is called either way, and at once when the request cannot go out.
    void send(const std::shared_ptr<Shared>& self, asio::ip::address_v4 destination,
              Clock::time_point deadline, Reply& reply, std::unique_ptr<Resume> resume) {
        std::uint16_t sequence = 0;
        const platform::IcmpEchoSocket* sending = nullptr;
        bool earlier = false;
        {
            std::lock_guard lock(mutex);
            auto taken = open(self) ? take_sequence() : std::nullopt;
            if (taken) {
                sequence = *taken;
                reply.resume = std::move(resume);
                waiting.emplace(sequence,
                                Waiter{destination, &reply, due.emplace(deadline, sequence)});
                earlier = deadline < armed;
                if (earlier) armed = deadline;
                sending = &*socket;
            }
        }
        if (!sending) {
            resume->later();
            return;
        }
        if (earlier) asio::post(strand, [self] { self->set_timer(self); });
        // The echo's strand is this thread's until this returns: neither its reply nor its
        // deadline resumes it before then.
        std::array<std::uint8_t, kEchoDataBytes> zeros{};
        auto request = platform::icmp_echo_request(sending->ident, sequence, zeros);
        reply.sent = Clock::now();
        reply.sent_on_kernel_clock = platform::IcmpClock::now();
        if (platform::send_icmp(*sending, destination, request)) return;
        std::unique_ptr<Resume> unsent;
        {
            std::lock_guard lock(mutex);
            auto it = waiting.find(sequence);
            if (it != waiting.end() && it->second.reply == &reply) unsent = take(it);
        }
        if (unsent) unsent->later();
    }

    // On the strand: the timer waits for the earliest deadline of the table.
    void set_timer(const std::shared_ptr<Shared>& self) {
        Clock::time_point next;
        {
            std::lock_guard lock(mutex);
            armed = next = due.empty() ? Clock::time_point::max() : due.begin()->first;
        }
        if (next == Clock::time_point::max() || next == set_for) return;
        set_for = next;
        timer.expires_at(next);  // ends the wait for a later deadline, if any
        timer.async_wait([self](const std::error_code& ec) {
            if (ec) return;
            self->set_for = Clock::time_point::max();
            self->end_due(self);
        });
    }

    // On the strand: every echo whose deadline has come ends now, without a reply. They are all
    // taken off the table under one lock, in jobs of kEndsPerJob; all but the last job then go
    // to the runtime's other threads, the last runs here. (A job is a small block: while a
    // round's probes free their state, every allocation of a kilobyte or more would first have
    // the allocator sort all the small blocks freed so far.)
    void end_due(const std::shared_ptr<Shared>& self) {
        struct Job {
            std::array<std::unique_ptr<Resume>, kEndsPerJob> ends;
            std::size_t count = 0;
            void run() {
                for (std::size_t i = 0; i < count; ++i) ends[i]->now();
            }
        };
        std::vector<std::unique_ptr<Job>> jobs;
        {
            std::lock_guard lock(mutex);
            const auto now = Clock::now();
            while (!due.empty() && due.begin()->first <= now) {
                if (jobs.empty() || jobs.back()->count == kEndsPerJob)
                    jobs.push_back(std::make_unique<Job>());
                auto& job = *jobs.back();
                job.ends[job.count++] = take(waiting.find(due.begin()->second));
            }
        }
        set_timer(self);
        for (std::size_t i = 0; i + 1 < jobs.size(); ++i)
            asio::post(runtime, [job = std::move(jobs[i])] { job->run(); });
        if (!jobs.empty()) jobs.back()->run();
    }

    void deliver(std::uint16_t sequence, const asio::ip::address_v4& source, Stamp stamp) {
        std::unique_ptr<Resume> resume;
        {
            std::lock_guard lock(mutex);
            auto it = waiting.find(sequence);
            if (it == waiting.end() || it->second.destination != source) return;
            it->second.reply->answered = true;
            it->second.reply->stamp = stamp;
            resume = take(it);
        }
        resume->later();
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
        shared->timer.cancel();
    });
}

std::size_t EchoRound::waiting() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->waiting.size();
}

ProbeTask<std::optional<EchoRound::Clock::duration>> EchoRound::echo(
    asio::ip::address_v4 destination, Clock::duration limit, Clock::time_point& deadline) {
    auto ex = co_await asio::this_coro::executor;
    // The limit runs from here: waiting for a place in the window is part of it.
    deadline = next_deadline(Clock::now(), deadline, limit);
    ProbeTimer hold(ex);
    auto place = co_await ProbeWindow::enter(shared_->window, hold, deadline);
    if (!place) co_return std::nullopt;
    Reply reply;
    co_await asio::async_initiate<decltype(use_probe_task), void()>(
        [&](auto handler) {
            shared_->send(shared_, destination, deadline, reply,
                          std::make_unique<ResumeWith<decltype(handler)>>(std::move(handler)));
        },
        use_probe_task);
    place.reset();
    if (!reply.answered) co_return std::nullopt;
    // Without a stamp (or when the wall clock was set back meanwhile) the time is our own.
    if (reply.stamp && *reply.stamp >= reply.sent_on_kernel_clock)
        co_return std::chrono::duration_cast<Clock::duration>(*reply.stamp -
                                                              reply.sent_on_kernel_clock);
    co_return Clock::now() - reply.sent;
}

}  // namespace device
