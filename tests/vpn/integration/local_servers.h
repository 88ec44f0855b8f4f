/*
 * Both servers run on one accept thread over a loopback listener. listen_local binds it, and port
 * 0 lets the kernel choose a port that bound_port then reads back. TestPki builds its certificates
 * once per process by running the openssl command, and HttpsServer loads them. Each destructor
 * sets the stop flag and shuts the listener down so the blocked accept fails, joins the thread,
 * and only then closes descriptors. HttpsServer keeps request heads under a mutex, so tests can
 * read them while the thread keeps serving.
 */
#pragma once
// Small local servers for the engine's tests: an HTTPS server with a test CA made at test
// time (openssl CLI), and plain TCP listeners on 127.0.0.1 that answer HTTP or stay silent.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// Returns the listening descriptor, or -1 when bind or listen fails. SO_REUSEADDR lets a fixed
// port be bound again while connections from an earlier test still sit in TIME_WAIT.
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

// Reports the port the kernel gave the socket; after listen_local(0) this is the ephemeral port
// that url() puts into the address.
inline int bound_port(int fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    return ntohs(addr.sin_port);
}

// A test CA and server certificates signed by it, made once per test process.
struct TestPki {
    // Named with the pid, so test processes running in parallel each build their own files.
    std::filesystem::path dir;
    std::filesystem::path ca, good_cert, good_key, wrong_cert, wrong_key;

    // The function-local static runs make once, on first use, and the language makes that
    // initialisation thread-safe; every later call returns the same paths.
    static const TestPki& get() {
        static TestPki pki = make();
        return pki;
    }

  private:
    static void run(const std::string& command) {
        // A nonzero exit records a fatal failure that names the command. Output goes to /dev/null,
        // so this message is the only trace.
        ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    static TestPki make() {
        TestPki p;
        p.dir = std::filesystem::temp_directory_path() /
                ("velmorian-pki-" + std::to_string(::getpid()));
        std::filesystem::create_directories(p.dir);
        auto d = p.dir.string();
        // Each certificate gets a fresh unencrypted P-256 key.
        const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // A self-signed CA with critical CA:TRUE and keyCertSign, so verifiers accept it as an
        // issuer.
        run("openssl req -x509 " + key + " -keyout " + d + "/ca.key -out " + d +
            "/ca.pem -days 2 -subj /CN=Velmorian-Test-CA -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign");
        for (auto [name, san] : {std::pair{"good", "IP:127.0.0.1,DNS:localhost"},
                                 std::pair{"wrong", "DNS:wrong.example"}}) {
            // The SAN is written to an extension file and handed to openssl x509 through -extfile
            // when signing.
            std::ofstream(d + "/" + name + ".ext") << "subjectAltName=" << san << "\n";
            run("openssl req " + key + " -keyout " + d + "/" + name + ".key -out " + d + "/" +
                name + ".csr -subj /CN=" + name);
            run("openssl x509 -req -in " + d + "/" + name + ".csr -CA " + d + "/ca.pem -CAkey " +
                d + "/ca.key -CAcreateserial -days 2 -out " + d + "/" + name + ".pem -extfile " +
                d + "/" + name + ".ext");
        }
        p.ca = p.dir / "ca.pem";
        p.good_cert = p.dir / "good.pem";
        p.good_key = p.dir / "good.key";
        p.wrong_cert = p.dir / "wrong.pem";
        p.wrong_key = p.dir / "wrong.key";
        return p;
    }
};

// Answers every request with one fixed HTTP response; remembers the request heads.
class HttpsServer {
  public:
    // The response is built once. For example, body "ok" with status 200 gives "HTTP/1.1 200 X",
    // then "Content-Length: 2" and "Connection: close", then the body.
    HttpsServer(const std::filesystem::path& cert, const std::filesystem::path& key,
                std::string body, int status = 200)
        : response_("HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body) {
        // A client that refuses our certificate hangs up before we write.
        ::signal(SIGPIPE, SIG_IGN);
        ctx_ = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx_, cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
        listener_ = listen_local(0);
        port_ = bound_port(listener_);
        thread_ = std::thread([this] { serve(); });
    }
    ~HttpsServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    std::string url(const std::string& path = "/sub/token") const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    // Serves one connection at a time. When the handshake fails, for instance because a client
    // rejects the wrong certificate, nothing is recorded.
    void serve() {
        while (!stop_) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            SSL* ssl = SSL_new(ctx_);
            SSL_set_fd(ssl, c);
            if (SSL_accept(ssl) == 1) {
                std::string head;
                char buf[2048];
                // Reads until the blank line that ends the headers, or until the peer stops
                // sending; any body is never read.
                while (head.find("\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(ssl, buf, sizeof buf);
                    if (n <= 0) break;
                    head.append(buf, static_cast<size_t>(n));
                }
                {
                    std::lock_guard lock(mutex_);
                    requests_.push_back(head);
                }
                SSL_write(ssl, response_.data(), static_cast<int>(response_.size()));
                SSL_shutdown(ssl);
            }
            SSL_free(ssl);
            ::close(c);
        }
    }

    std::string response_;
    SSL_CTX* ctx_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A plain HTTP listener on a fixed port: answers every request with `response`, or, when
// `response` is empty, accepts and never answers.
class PlainServer {
  public:
    // EXPECT rather than ASSERT lets the test go on when the port is taken. With listener_ at -1,
    // serve returns at once.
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
        // Held connections are closed only after the join, once the serve thread can no longer
        // touch held_.
        for (int c : held_) ::close(c);
        if (listener_ >= 0) ::close(listener_);
    }

  private:
    void serve() {
        while (!stop_ && listener_ >= 0) {
            int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) break;
            // An empty response means the connection is kept open and never answered, so clients
            // see a server that accepts but stays silent.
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
