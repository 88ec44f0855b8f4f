#pragma once
// The engine's own HTTP requests (the subscription's configuration and the core's statistics
// endpoint), over libcurl. Blocking: call from the blocking pool. Certificates and host names
// are always verified; no header or body is ever logged.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace vpn {

struct HttpAnswer {
    long status = 0;
    std::string body;
};

struct HttpGet {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds timeout{0};  // the whole request; 0 = none
    std::filesystem::path extra_ca_file;   // trusted in addition to the system store when set
};

// One GET with a fresh connection. Fails with the HTTP library's error text.
std::expected<HttpAnswer, std::string> http_get(const HttpGet& request);

// The standard reason phrase of a status code, "<unknown status code>" when it has none.
std::string_view reason_phrase(long status);

// A client kept for the life of the process: it reuses its connections across calls and
// serves overlapping calls with one transfer handle each (handles are pooled, never shared
// by two calls at once).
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
    std::vector<void*> idle_;  // CURL* handles
};

}  // namespace vpn
