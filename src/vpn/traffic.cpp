#include "vpn/traffic.h"

#include <fmt/format.h>

#include "support/blocking.h"
#include "vpn/http_client.h"

namespace vpn {
namespace {

constexpr auto kTrafficTimeout = std::chrono::milliseconds(800);

// Created on the first call (thread-safe), kept for the life of the process.
PooledHttpClient& traffic_client() {
    static PooledHttpClient client(kTrafficTimeout);
    return client;
}

std::uint64_t counter(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    auto value = it->get<std::int64_t>();
    return value < 0 ? 0 : static_cast<std::uint64_t>(value);
}

}  // namespace

shell::Payload traffic_payload(const TrafficCounters& counters) {
    shell::Payload out = shell::Payload::object();
    out["up"] = counters.up;
    out["down"] = counters.down;
    return out;
}

TrafficCounters parse_traffic_answer(std::string_view body) {
    // Numbers beyond 64 bits parse as floating point and so count as 0 below.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return {};
    return {counter(json, "uploadTotal"), counter(json, "downloadTotal")};
}

asio::awaitable<TrafficCounters> vpn_traffic(shell::AppHandle& app, VpnState& state) {
    std::string secret = state.controller_secret();
    // A named lambda, not a temporary: GCC 12 destroys a capturing temporary twice when it
    // sits inside a co_await expression.
    auto request = [secret = std::move(secret)] {
        std::vector<std::string> headers;
        if (!secret.empty()) headers.push_back("Authorization: Bearer " + secret);
        auto answer = traffic_client().get(
            fmt::format("http://127.0.0.1:{}/connections", kClashApiPort), headers);
        return answer ? parse_traffic_answer(answer->body) : TrafficCounters{};
    };
    TrafficCounters counters = co_await support::run_blocking(app.blocking(), std::move(request));
    co_return counters;
}

}  // namespace vpn
