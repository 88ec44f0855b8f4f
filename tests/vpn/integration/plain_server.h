#pragma once
// A plain HTTP listener on 127.0.0.1 for the engine's tests: answers every request with one
// fixed response, or accepts and stays silent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

inline int listen_local(int port, int backlog = 16) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A plain HTTP listener on a fixed port: answers every request with `response`, or, when
// `response` is empty, accepts and never answers.
class PlainServer {
  public:
    PlainServer(int port, std::string response) : response_(std::move(response)) {
        ::signal(SIGPIPE, SIG_IGN);
        listener_ = listen_local(port);
        EXPECT_GE(listener_, 0) << "port " << port << " is taken";
        thread_ = std::thread([this] { serve(); });
    }
    ~PlainServer() {
        stop_ = true;
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        for (int c : held_) ::close(c);
        if (listener_ >= 0) ::close(listener_);
    }

  private:
    void serve() {
        while (!stop_ && listener_ >= 0) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            if (response_.empty()) {
                held_.push_back(c);
                continue;
            }
            char buf[2048];
            std::string head;
            while (head.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                head.append(buf, static_cast<size_t>(n));
            }
            (void)!::write(c, response_.data(), response_.size());
            ::close(c);
        }
    }

    std::string response_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::vector<int> held_;
};

}  // namespace testing_support
