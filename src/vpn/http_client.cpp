/*
 * Maps the engine's GET requests onto the shared HTTP transport. One path is a one-off fetch with
 * its own connection. The other is a pooled client that lends each call an idle session under a
 * mutex, fetches without holding the lock, and returns the session afterwards.
 */
#include "vpn/http_client.h"

namespace vpn {

std::expected<HttpAnswer, std::string> http_get(const HttpGet& request) {
    support::http::Request get;
    get.url = request.url;
    get.headers = request.headers;
    get.timeout = request.timeout;
    get.extra_ca = request.extra_ca_file;
    auto response = support::http::fetch(get);
    if (!response) return std::unexpected(std::move(response.error().text));
    return HttpAnswer{response->head.status, std::move(response->body)};
}

PooledHttpClient::PooledHttpClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

PooledHttpClient::~PooledHttpClient() = default;

std::expected<HttpAnswer, std::string> PooledHttpClient::get(
    const std::string& url, const std::vector<std::string>& headers) {
    std::unique_ptr<support::http::Session> session;
    {
        std::lock_guard lock(mutex_);
        if (!idle_.empty()) {
            session = std::move(idle_.back());
            idle_.pop_back();
        }
    }
    // An empty pool creates a session, so the pool grows to the most calls that have ever
    // overlapped.
    if (!session) session = std::make_unique<support::http::Session>();
    support::http::Request get;
    get.url = url;
    for (const auto& line : headers) {
        const auto colon = line.find(':');
        // Lines without a colon are dropped; only spaces after the colon are skipped, so "X:  v"
        // becomes ("X", "v").
        if (colon == std::string::npos) continue;
        const auto value = line.find_first_not_of(' ', colon + 1);
        get.headers.emplace_back(line.substr(0, colon),
                                 value == std::string::npos ? std::string() : line.substr(value));
    }
    get.timeout = timeout_;
    auto response = support::http::fetch(get, session.get());
    {
        std::lock_guard lock(mutex_);
        // Returned whether or not the fetch succeeded.
        idle_.push_back(std::move(session));
    }
    if (!response) return std::unexpected(std::move(response.error().text));
    return HttpAnswer{response->head.status, std::move(response->body)};
}

}  // namespace vpn
