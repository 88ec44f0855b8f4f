/*
 * Tests construct a Server, check ok() before use, and register answers with route(). They then
 * point the client at url() with ca_file() as its trust anchor and read requested() afterwards.
 * The constructor sets things up in order: key material, TLS context, a listening socket on a
 * kernel-chosen loopback port, then the serving thread. If a step fails, ok() is false and no
 * thread runs. The route map and the request log are shared by the test thread and the serving
 * thread under one mutex.
 */
#pragma once
// A small HTTPS server for the updater's tests: a CA and a certificate for 127.0.0.1 made with
// the openssl tool at start, scripted answers per path, one connection at a time on its own
// thread. Answers are written piece by piece as scripted (raw head, then body pieces, chunked
// framing when asked), so announced and actual lengths can disagree on purpose.

#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_https {

struct Response {
    std::string head = "HTTP/1.1 200 OK";  // status line and header lines, CRLF-separated
    std::vector<std::string> pieces;       // body, written one piece at a time
    // Adds the Transfer-Encoding header and frames each piece as a hex-sized chunk.
    bool chunked = false;
};

class Server {
  public:
    explicit Server(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_);
        // A client that gives up mid-answer must not end the test process.
        std::signal(SIGPIPE, SIG_IGN);
        auto d = dir_.string();
        // The subjectAltName lets a client that verifies by IP accept the certificate for
        // 127.0.0.1.
        std::ofstream(dir_ / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:localhost\n";
        // Three steps that stop at the first failure: a self-signed CA, then a key and request for
        // the server, then the CA signing that request.
        ok_ =
            run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                "-subj /CN=Updater-Test-CA -keyout " +
                d + "/ca.key -out " + d + "/ca.pem") &&
            run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "
                "/CN=127.0.0.1 -keyout " +
                d + "/server.key -out " + d + "/server.csr") &&
            run("openssl x509 -req -days 1 -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " +
                d + "/ca.key -CAcreateserial -extfile " + d + "/ext.cnf -out " + d + "/server.pem");
        if (!ok_) return;
        ctx_ = SSL_CTX_new(TLS_server_method());
        ok_ = ctx_ &&
              SSL_CTX_use_certificate_file(ctx_, (d + "/server.pem").c_str(), SSL_FILETYPE_PEM) ==
                  1 &&
              SSL_CTX_use_PrivateKey_file(ctx_, (d + "/server.key").c_str(), SSL_FILETYPE_PEM) == 1;
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // The port stays 0, so bind picks a free port, and getsockname reads it back into address.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        ok_ = ok_ && ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), len) == 0 &&
              ::listen(listen_fd_, 16) == 0 &&
              ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &len) == 0;
        port_ = ntohs(address.sin_port);
        if (ok_) thread_ = std::thread([this] { serve(); });
    }
    // stop_ ends the serving loop within one 50 ms poll once any current answer completes; the
    // thread is joined before the socket and context it uses are released.
    ~Server() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listen_fd_ >= 0) ::close(listen_fd_);
        if (ctx_) SSL_CTX_free(ctx_);
    }

    bool ok() const { return ok_; }
    std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
    std::string url(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }
    // A later route for the same path replaces the earlier one.
    void route(const std::string& path, Response response) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(response);
    }
    // Returns a copy taken under the lock, since the serving thread may still append.
    std::vector<std::string> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }

  private:
    // Output is discarded; success means std::system returned 0.
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    void serve() {
        while (!stop_) {
            pollfd p{listen_fd_, POLLIN, 0};
            // The 50 ms timeout lets the loop notice stop_ even when no connection arrives.
            if (::poll(&p, 1, 50) <= 0) continue;
            int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            // Connections are answered one after another on this thread, so a slow client delays
            // the next one.
            answer(fd);
            ::close(fd);
        }
    }

    void answer(int fd) {
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string request;
            char buffer[4096];
            // Reads only until the blank line that ends the headers; any request body is left
            // unread.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int got = SSL_read(ssl, buffer, sizeof buffer);
                if (got <= 0) break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            auto first_space = request.find(' ');
            auto second_space = request.find(' ', first_space + 1);
            // For "GET /a HTTP/1.1" the text between the first two spaces gives "/a"; with no
            // space at all the path is empty.
            std::string path =
                first_space == std::string::npos
                    ? ""
                    : request.substr(first_space + 1, second_space - first_space - 1);
            Response response;
            {
                std::lock_guard lock(mutex_);
                // Every path is logged, including those answered with 404.
                requested_.push_back(path);
                auto it = routes_.find(path);
                if (it != routes_.end()) {
                    response = it->second;
                } else {
                    response.head = "HTTP/1.1 404 Not Found\r\nContent-Length: 0";
                }
            }
            // Connection: close is always added, so a body without a length ends when the
            // connection closes.
            auto head = response.head + "\r\nConnection: close" +
                        (response.chunked ? "\r\nTransfer-Encoding: chunked" : "") + "\r\n\r\n";
            write(ssl, head);
            for (auto& piece : response.pieces) {
                if (response.chunked) {
                    char size[32];
                    // Chunk size in hex: a 26-byte piece is framed as "1a\r\n".
                    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                    write(ssl, size + piece + "\r\n");
                } else {
                    write(ssl, piece);
                }
                // Separate pieces reach the client as separate reads most of the time.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            // The zero-size chunk ends the chunked body.
            if (response.chunked) write(ssl, "0\r\n\r\n");
            SSL_shutdown(ssl);
        }
        SSL_free(ssl);
    }

    static void write(SSL* ssl, const std::string& bytes) {
        // Empty strings are skipped, so an empty head or piece writes nothing.
        if (!bytes.empty()) SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    }

    std::filesystem::path dir_;
    bool ok_ = false;
    SSL_CTX* ctx_ = nullptr;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    // Atomic because the destructor sets it while the serving thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // Mutable so the const requested() can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, Response> routes_;
    std::vector<std::string> requested_;
};

}  // namespace testing_https
