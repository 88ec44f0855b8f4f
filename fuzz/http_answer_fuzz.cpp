// Arbitrary bytes as an HTTP answer. First line by line through the head reader: every field it
// keeps has a name without a colon and a value without surrounding blanks or a line feed, and it
// notes a Location field exactly when the current head has one. Then the same bytes are what a
// loopback server answers to a real request through the transport: it gives an answer with a
// final status and a body within its bound, or one failure text, and never waits out its time
// limit, since the server has closed the connection long before.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "support/http_transport.h"
#include "support/text.h"

namespace {

constexpr std::size_t kMaxBody = 4096;

bool blank(char c) { return c == ' ' || c == '\t'; }

void check_head_reader(std::string_view bytes) {
    support::http::HeadReader reader;
    for (std::size_t at = 0; at < bytes.size();) {
        const auto lf = bytes.find('\n', at);
        const auto end = lf == std::string_view::npos ? bytes.size() : lf + 1;
        (void)reader.take(bytes.substr(at, end - at));
        at = end;
        bool location = false;
        for (const auto& [name, value] : reader.head.headers) {
            if (name.empty() || name.find(':') != std::string::npos) std::abort();
            if (value.find('\n') != std::string::npos ||
                (!value.empty() && (blank(value.front()) || blank(value.back()))))
                std::abort();
            location = location || support::equals_ascii_case_insensitive(name, "location");
        }
        if (location != reader.saw_location) std::abort();
    }
}

// Answers every connection with the current input, then closes it.
class LoopbackServer {
  public:
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 16) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            std::abort();
        port_ = ntohs(address.sin_port);
        std::thread([this] { serve(); }).detach();
    }
    std::uint16_t port() const { return port_; }
    void set_answer(std::string_view bytes) {
        std::lock_guard lock(mutex_);
        answer_.assign(bytes);
    }

  private:
    void serve() {
        for (;;) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            std::string request;
            char buffer[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const auto n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0) break;
                request.append(buffer, static_cast<std::size_t>(n));
            }
            std::string answer;
            {
                std::lock_guard lock(mutex_);
                answer = answer_;
            }
            for (std::size_t sent = 0; sent < answer.size();) {
                const auto n =
                    ::send(client, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            ::shutdown(client, SHUT_WR);
            while (::recv(client, buffer, sizeof buffer, 0) > 0) {
            }
            ::close(client);
        }
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::mutex mutex_;
    std::string answer_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // A proxy of the environment would answer instead of the loopback server.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        ::unsetenv(name);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    check_head_reader(bytes);

    static LoopbackServer server;
    static support::http::Session session;
    server.set_answer(bytes);
    support::http::Request request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/connections";
    request.max_redirects = 0;
    request.timeout = std::chrono::seconds(5);
    request.accept_compressed = (size & 1) != 0;
    const auto answer = support::http::fetch(request, &session, kMaxBody);
    if (answer) {
        if (answer->head.status < 200 || answer->body.size() > kMaxBody) std::abort();
    } else if (answer.error().text.empty() || answer.error().timed_out) {
        std::abort();
    }
    return 0;
}
