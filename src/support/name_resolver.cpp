#include "support/name_resolver.h"

#include <ares.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/blocking.h"

namespace support {
namespace {

struct Lookup {
    std::string host;
    std::string service;
    std::function<void(Endpoints)> done;
};

Endpoints endpoints_of(const ares_addrinfo& info) {
    Endpoints out;
    for (auto* node = info.nodes; node; node = node->ai_next) {
        asio::ip::tcp::endpoint endpoint;
        const auto length = static_cast<std::size_t>(node->ai_addrlen);
        if (!node->ai_addr || length > endpoint.capacity()) continue;
        std::memcpy(endpoint.data(), node->ai_addr, length);
        endpoint.resize(length);
        out.push_back(endpoint);
    }
    return out;
}

// Milliseconds until c-ares next needs to look at its time-outs; -1 when it has none pending.
int channel_timeout_ms(ares_channel channel) {
    timeval limit{};
    if (!ares_timeout(channel, nullptr, &limit)) return -1;
    return static_cast<int>(limit.tv_sec * 1000 + (limit.tv_usec + 999) / 1000);
}

}  // namespace

// Lookups are spread over several channels, each with a UDP socket of its own: a few hundred
// answers that arrive together (a name server answering from its cache) overflow one socket's
// receive buffer, and c-ares asks a lost answer again only after its retry time, seconds later.
constexpr std::size_t kChannels = 16;

// The channels and the socket table belong to the resolver's thread; the queue and the stop flag
// are shared with callers under the mutex.
struct NameResolver::Impl {
    struct Channel {
        Impl* impl = nullptr;
        ares_channel handle = nullptr;
    };
    struct Watched {
        short events = 0;
        Channel* channel = nullptr;
    };
    std::vector<std::unique_ptr<Channel>> channels;
    std::size_t next_channel = 0;
    int wake = -1;  // eventfd: a lookup was queued, or the resolver is stopping
    std::mutex mutex;
    std::deque<std::unique_ptr<Lookup>> queued;
    bool stopping = false;
    std::map<ares_socket_t, Watched> sockets;  // what c-ares waits for on each of its sockets
    std::thread thread;

    static void on_socket_state(void* data, ares_socket_t fd, int readable, int writable) {
        auto& channel = *static_cast<Channel*>(data);
        const short events = static_cast<short>((readable ? POLLIN : 0) | (writable ? POLLOUT : 0));
        if (events)
            channel.impl->sockets[fd] = {events, &channel};
        else
            channel.impl->sockets.erase(fd);
    }

    static void on_answer(void* arg, int status, int /*timeouts*/, ares_addrinfo* info) {
        std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(arg));
        Endpoints found;
        if (status == ARES_SUCCESS && info) found = endpoints_of(*info);
        if (info) ares_freeaddrinfo(info);
        lookup->done(std::move(found));
    }

    // Milliseconds until the first channel needs to look at its time-outs; -1 when none has any.
    int next_timeout_ms() const {
        int soonest = -1;
        for (const auto& channel : channels) {
            const int ms = channel_timeout_ms(channel->handle);
            if (ms >= 0 && (soonest < 0 || ms < soonest)) soonest = ms;
        }
        return soonest;
    }

    void start(std::unique_ptr<Lookup> lookup) {
        ares_addrinfo_hints hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = ARES_AI_NUMERICSERV;
        auto* raw = lookup.release();  // owned by on_answer from here on
        ares_channel channel = channels[next_channel]->handle;
        next_channel = (next_channel + 1) % channels.size();
        // No service for port 0: c-ares then finds nothing at all.
        ares_getaddrinfo(channel, raw->host.c_str(),
                         raw->service == "0" ? nullptr : raw->service.c_str(), &hints, &on_answer,
                         raw);
    }

    void run() {
        std::vector<pollfd> watch;
        std::vector<Channel*> owners;
        for (;;) {
            watch.assign(1, pollfd{wake, POLLIN, 0});
            owners.assign(1, nullptr);
            for (const auto& [fd, watched] : sockets) {
                watch.push_back({fd, watched.events, 0});
                owners.push_back(watched.channel);
            }
            ::poll(watch.data(), watch.size(), next_timeout_ms());
            if (watch[0].revents) {
                std::uint64_t count = 0;
                (void)::read(wake, &count, sizeof count);
            }
            std::deque<std::unique_ptr<Lookup>> next;
            bool stop = false;
            {
                std::lock_guard lock(mutex);
                next.swap(queued);
                stop = stopping;
            }
            if (stop) {
                for (auto& lookup : next) lookup->done({});
                break;
            }
            for (std::size_t i = 1; i < watch.size(); ++i) {
                const short got = watch[i].revents;
                if (!got) continue;
                const bool failed = got & (POLLERR | POLLHUP | POLLNVAL);
                ares_process_fd(owners[i]->handle,
                                (got & POLLIN) || failed ? watch[i].fd : ARES_SOCKET_BAD,
                                (got & POLLOUT) || failed ? watch[i].fd : ARES_SOCKET_BAD);
            }
            for (const auto& channel : channels)  // time-outs and retries
                ares_process_fd(channel->handle, ARES_SOCKET_BAD, ARES_SOCKET_BAD);
            for (auto& lookup : next) start(std::move(lookup));
        }
        // Ends what is still under way: each lookup's callback runs with ARES_EDESTRUCTION.
        destroy_channels();
    }

    void destroy_channels() {
        for (auto& channel : channels) ares_destroy(channel->handle);
        channels.clear();
    }
};

NameResolver::NameResolver() : impl_(std::make_unique<Impl>()) {
    static const bool library_ready = ares_library_init(ARES_LIB_INIT_ALL) == ARES_SUCCESS;
    if (!library_ready) return;
    for (std::size_t i = 0; i < kChannels; ++i) {
        auto channel = std::make_unique<Impl::Channel>();
        channel->impl = impl_.get();
        ares_options options{};
        options.sock_state_cb = &Impl::on_socket_state;
        options.sock_state_cb_data = channel.get();
        if (ares_init_options(&channel->handle, &options, ARES_OPT_SOCK_STATE_CB) != ARES_SUCCESS) {
            impl_->destroy_channels();
            return;
        }
        impl_->channels.push_back(std::move(channel));
    }
    impl_->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->wake < 0) {
        impl_->destroy_channels();
        return;
    }
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

NameResolver::~NameResolver() {
    if (impl_->thread.joinable()) {
        {
            std::lock_guard lock(impl_->mutex);
            impl_->stopping = true;
        }
        const std::uint64_t one = 1;
        (void)::write(impl_->wake, &one, sizeof one);
        impl_->thread.join();
    }
    if (impl_->wake >= 0) ::close(impl_->wake);
}

void NameResolver::lookup(std::string host, std::uint16_t port,
                          std::function<void(Endpoints)> done) {
    auto request =
        std::make_unique<Lookup>(Lookup{std::move(host), std::to_string(port), std::move(done)});
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->thread.joinable() && !impl_->stopping) {
            impl_->queued.push_back(std::move(request));
            const std::uint64_t one = 1;
            (void)::write(impl_->wake, &one, sizeof one);
            return;
        }
    }
    request->done({});  // a resolver that could not start finds nothing
}

asio::awaitable<std::optional<Endpoints>> NameResolver::resolve(
    std::string host, std::uint16_t port, std::chrono::steady_clock::time_point deadline) {
    auto start = [this, host = std::move(host), port](auto deliver) mutable {
        lookup(std::move(host), port, std::move(deliver));
    };
    co_return co_await await_delivery<Endpoints>(deadline, std::move(start));
}

}  // namespace support
