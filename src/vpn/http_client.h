#pragma once
// The engine's own HTTP requests (the subscription's configuration and the core's statistics
// endpoint), over the program's one transport (support/http_transport.h, which holds the TLS
// policy). Blocking: call from the blocking pool. No header or body is ever logged.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/http_transport.h"

namespace vpn {

struct HttpAnswer {
    long status = 0;
    std::string body;
};

struct HttpGet {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{0};  // the whole request; 0 = none
    std::filesystem::path extra_ca_file;   // trusted besides the system store (tests)
};

// One GET with a fresh connection. Fails with the HTTP library's error text.
std::expected<HttpAnswer, std::string> http_get(const HttpGet& request);

using support::http::reason_phrase;

// A client kept for the life of the process: it reuses its connections across calls and
// serves overlapping calls with one session each (sessions are pooled, never shared by two
// calls at once). Headers are "Name: value" lines.
class PooledHttpClient {
  public:
    explicit PooledHttpClient(std::chrono::milliseconds timeout);
    ~PooledHttpClient();
    PooledHttpClient(const PooledHttpClient&) = delete;
    PooledHttpClient& operator=(const PooledHttpClient&) = delete;

    std::expected<HttpAnswer, std::string> get(const std::string& url,
                                               const std::vector<std::string>& headers);

  private:
    std::chrono::milliseconds timeout_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<support::http::Session>> idle_;
};

}  // namespace vpn
