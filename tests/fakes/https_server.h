#pragma once
// The one HTTPS server of the tests, on 127.0.0.1 with a port of its own, signed by a test CA
// made with the openssl tool once per test process. Answers are scripted per path (or one answer
// for every path) and written piece by piece as scripted (raw head, then body pieces, chunked
// framing when asked), so announced and actual lengths can disagree on purpose. One connection
// at a time, on the server's own thread; the heads of the requests are kept for the test.

#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

// A test CA and two server certificates signed by it: `good` names 127.0.0.1 and localhost,
// `wrong` names another host. Made on first use; the folder goes when the process ends.
struct TestPki {
    std::filesystem::path dir, ca, good_cert, good_key, wrong_cert, wrong_key;
    bool ok = false;

    static const TestPki& get() {
        static const TestPki pki = make();
        return pki;
    }

    TestPki() = default;
    TestPki(TestPki&&) = default;
    ~TestPki() {
        // A forked child that exits normally must not take the parent's certificates with it.
        if (owner_ != ::getpid() || dir.empty()) return;
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

  private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }
    static TestPki make() {
        TestPki p;
        p.owner_ = ::getpid();
        p.dir =
            std::filesystem::temp_directory_path() / ("velmorian-pki-" + std::to_string(p.owner_));
        std::filesystem::create_directories(p.dir);
        const auto d = p.dir.string();
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        p.ok =
            run("openssl req -x509 " + key + " -keyout " + d + "/ca.key -out " + d +
                "/ca.pem -days 2 -subj /CN=Velmorian-Test-CA"
                " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
        for (auto [name, san] : {std::pair{"good", "IP:127.0.0.1,DNS:localhost"},
                                 std::pair{"wrong", "DNS:wrong.example"}}) {
            std::ofstream(d + "/" + name + ".ext") << "subjectAltName=" << san << "\n";
            p.ok = p.ok &&
                   run("openssl req " + key + " -keyout " + d + "/" + name + ".key -out " + d +
                       "/" + name + ".csr -subj /CN=" + name) &&
                   run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d +
                       "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -days 2 -out " + d + "/" +
                       name + ".pem -extfile " + d + "/" + name + ".ext");
        }
        p.ca = p.dir / "ca.pem";
        p.good_cert = p.dir / "good.pem";
        p.good_key = p.dir / "good.key";
        p.wrong_cert = p.dir / "wrong.pem";
        p.wrong_key = p.dir / "wrong.key";
        return p;
    }

    pid_t owner_ = 0;
};

struct HttpsResponse {
    std::string head = "HTTP/1.1 200 OK";  // status line and header lines, CRLF-separated
    std::vector<std::string> pieces;       // body, written one piece at a time
    bool chunked = false;

    // A whole answer with its length announced truthfully.
    static HttpsResponse with_body(const std::string& body, int status = 200) {
        return {"HTTP/1.1 " + std::to_string(status) +
                    " X\r\nContent-Length: " + std::to_string(body.size()),
                {body}};
    }
};

class HttpsServer {
  public:
    enum class Certificate { Good, Wrong };

    explicit HttpsServer(Certificate certificate = Certificate::Good) {
        // A client that refuses our certificate or gives up mid-answer hangs up before we write.
        std::signal(SIGPIPE, SIG_IGN);
        const TestPki& pki = TestPki::get();
        const bool good = certificate == Certificate::Good;
        ctx_ = SSL_CTX_new(TLS_server_method());
        ok_ = pki.ok && ctx_ &&
              SSL_CTX_use_certificate_chain_file(
                  ctx_, (good ? pki.good_cert : pki.wrong_cert).c_str()) == 1 &&
              SSL_CTX_use_PrivateKey_file(ctx_, (good ? pki.good_key : pki.wrong_key).c_str(),
                                          SSL_FILETYPE_PEM) == 1;
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        ok_ = ok_ && listener_ >= 0 &&
              ::bind(listener_, reinterpret_cast<sockaddr*>(&address), len) == 0 &&
              ::listen(listener_, 16) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &len) == 0;
        port_ = ntohs(address.sin_port);
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    ~HttpsServer() {
        // Ends a blocked accept; the answer in progress, if any, finishes first.
        if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
        if (ctx_) SSL_CTX_free(ctx_);
    }
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    bool ok() const { return ok_; }
    std::filesystem::path ca_file() const { return TestPki::get().ca; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    // The answer for `path`; paths nobody routed get the answer for every path, else a 404.
    void route(const std::string& path, HttpsResponse response) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }
    void answer_every_path(HttpsResponse response) {
        std::lock_guard lock(mutex_);
        every_path_ = std::move(response);
    }

    // The request heads as they arrived.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    static std::string path_of(const std::string& head) {
        const auto first = head.find(' ');
        if (first == std::string::npos) return "";
        const auto second = head.find(' ', first + 1);
        return head.substr(first + 1, second - first - 1);
    }

    void serve() {
        while (true) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED) continue;
                return;  // shut down
            }
            answer(fd);
            ::close(fd);
        }
    }

    void answer(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            const std::string path = path_of(head);
            HttpsResponse response{"HTTP/1.1 404 Not Found\r\nContent-Length: 0", {}};
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(head);
                if (auto it = routes_.find(path); it != routes_.end())
                    response = it->second;
                else if (every_path_)
                    response = *every_path_;
            }
            write(ssl, response.head + "\r\nConnection: close" +
                           (response.chunked ? "\r\nTransfer-Encoding: chunked" : "") + "\r\n\r\n");
            for (const auto& piece : response.pieces) {
                if (response.chunked) {
                    char size[32];
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    write(ssl, size + piece + "\r\n");
                } else {
                    write(ssl, piece);
                }
                // Separate pieces reach the client as separate reads most of the time.
                if (response.pieces.size() > 1) std::this_thread::sleep_for(kPieceGap);
            }
            if (response.chunked) write(ssl, "0\r\n\r\n");
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }

    static void write(SSL* ssl, const std::string& bytes) {
        if (!bytes.empty()) SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    }

    static constexpr std::chrono::milliseconds kPieceGap{2};

    bool ok_ = false;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, HttpsResponse> routes_;
    std::optional<HttpsResponse> every_path_;
    std::vector<std::string> requests_;
};

}  // namespace fakes
