#pragma once
// A name server stand-in for tests and benchmarks, and the namespaces it runs in.
//
// with_private_name_server(options, body) runs `body` on a thread of its own inside fresh
// network and mount namespaces: only loopback up, and /etc/resolv.conf replaced (in that mount
// namespace only) by "nameserver 127.0.0.1" plus `options`. Threads the body starts (thread
// pools made inside it) are in both namespaces too, so the system resolver and anything else
// that reads the resolver configuration there asks the stand-in. Needs root; answers why not
// when the namespaces cannot be made (the body then does not run).
//
// NameServer answers on UDP 127.0.0.1:53 of the namespace it is made in: A queries for any name
// with 127.0.0.1, every other type with an empty answer. Each answer goes out `delay` after its
// query arrived, or, while the server is held, only once release() is called.

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fakes {

class NameServer {
  public:
    using Clock = std::chrono::steady_clock;

    explicit NameServer(std::chrono::milliseconds delay, bool held = false)
        : delay_(delay), held_(held) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(53);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Room for the bursts of a round of hundreds of lookups, so that none is dropped here.
        const int buffer = 8 << 20;
        if (fd_ >= 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
        ok_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~NameServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;

    bool ok() const { return ok_; }

    // Answers everything held, and from now on each query after the delay.
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
    }
    // Waits until A queries for `count` different names have arrived, at most `limit`.
    bool wait_for_names(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return names_.size() >= count; });
    }
    std::set<std::string> names() const {
        std::lock_guard lock(mutex_);
        return names_;
    }
    std::size_t answered() const {
        std::lock_guard lock(mutex_);
        return answered_;
    }

  private:
    struct Pending {
        Clock::time_point due;
        sockaddr_in from{};
        std::vector<std::uint8_t> answer;
    };

    // The name of the question (dotted, as asked) and the end of the question section, or an
    // empty name when the packet is not a query we can read.
    static std::pair<std::string, std::size_t> question(const std::uint8_t* p, std::size_t n) {
        std::string name;
        std::size_t at = 12;
        while (at < n && p[at] != 0) {
            std::size_t length = p[at];
            if (length > 63 || at + 1 + length > n) return {};
            if (!name.empty()) name += '.';
            name.append(reinterpret_cast<const char*>(p + at + 1), length);
            at += 1 + length;
        }
        if (at + 5 > n) return {};
        return {name, at + 5};
    }

    static std::vector<std::uint8_t> answer_for(const std::uint8_t* p, std::size_t end,
                                                bool type_a) {
        std::vector<std::uint8_t> out(p, p + end);
        out[2] = 0x81;  // a response to a recursive query, recursion available, no error
        out[3] = 0x80;
        out[4] = 0, out[5] = 1;                   // one question
        out[6] = 0, out[7] = type_a ? 1 : 0;      // answers
        out[8] = out[9] = out[10] = out[11] = 0;  // no authority, no additional records
        if (type_a) {
            const std::uint8_t record[] = {0xC0, 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4, 127, 0, 0, 1};
            out.insert(out.end(), std::begin(record), std::end(record));
        }
        return out;
    }

    void serve() {
        std::vector<Pending> pending;
        while (!stop_) {
            pollfd watch{fd_, POLLIN, 0};
            ::poll(&watch, 1, 5);
            std::array<std::uint8_t, 1500> packet{};
            sockaddr_in from{};
            socklen_t length = sizeof from;
            ssize_t got;
            while ((got = ::recvfrom(fd_, packet.data(), packet.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length)) > 12) {
                auto [name, end] = question(packet.data(), static_cast<std::size_t>(got));
                length = sizeof from;
                if (name.empty()) continue;
                const bool type_a = packet[end - 4] == 0 && packet[end - 3] == 1;
                std::lock_guard lock(mutex_);
                if (type_a) names_.insert(name);
                pending.push_back(
                    {Clock::now() + delay_, from, answer_for(packet.data(), end, type_a)});
                changed_.notify_all();
            }
            std::lock_guard lock(mutex_);
            if (held_) continue;
            auto now = Clock::now();
            std::erase_if(pending, [&](const Pending& p) {
                if (p.due > now) return false;
                ::sendto(fd_, p.answer.data(), p.answer.size(), 0,
                         reinterpret_cast<const sockaddr*>(&p.from), sizeof p.from);
                ++answered_;
                return true;
            });
        }
    }

    std::chrono::milliseconds delay_;
    bool held_;
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::set<std::string> names_;
    std::size_t answered_ = 0;
    std::thread thread_;
};

inline std::string with_private_name_server(const std::string& options,
                                            const std::function<void()>& body) {
    std::string reason;
    std::thread runner([&] {
        if (::unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
            reason =
                std::string("cannot make network and mount namespaces: ") + std::strerror(errno);
            return;
        }
        // Private first, so that the bind mount below never reaches the machine's namespace.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason = std::string("cannot make the mounts private: ") + std::strerror(errno);
            return;
        }
        auto conf = std::filesystem::temp_directory_path() /
                    ("resolv-" + std::to_string(::getpid()) + "-" +
                     std::to_string(std::hash<std::thread::id>{}(std::this_thread::get_id())));
        std::ofstream(conf) << "nameserver 127.0.0.1\n" << options << "\n";
        const bool mounted =
            ::mount(conf.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
        std::error_code ignored;
        std::filesystem::remove(conf, ignored);  // the mount keeps the file's contents
        if (!mounted) {
            reason = std::string("cannot replace /etc/resolv.conf: ") + std::strerror(errno);
            return;
        }
        int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq lo{};
        std::strncpy(lo.ifr_name, "lo", IFNAMSIZ - 1);
        bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &lo) == 0;
        lo.ifr_flags |= IFF_UP;
        up = up && ::ioctl(s, SIOCSIFFLAGS, &lo) == 0;
        if (s >= 0) ::close(s);
        if (!up) {
            reason = "cannot bring loopback up in the new network namespace";
            return;
        }
        body();
    });
    runner.join();
    return reason;
}

}  // namespace fakes
