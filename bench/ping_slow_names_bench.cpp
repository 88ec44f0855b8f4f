// ping_servers over 500 named targets whose every name lookup takes 0.3 s (a name server
// stand-in on 127.0.0.1:53 inside network and mount namespaces of the benchmark's own, named by
// a private /etc/resolv.conf). Prints how many targets got a figure and, while the round runs,
// how long `vpn_status`, `plugin:store|load` (a file not loaded before, so it goes to the pool
// for blocking work) and `vpn_disconnect` take, through the real command bodies on the same
// pools as the probes.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "device/latency.h"
#include "facilities/call.h"
#include "fakes/name_server.h"
#include "fakes/recording_app_handle.h"
#include "shell/facilities/facilities.h"
#include "vpn/state.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kTargets = 500;
constexpr auto kLookupTime = 300ms;
constexpr auto kSampleEvery = 100ms;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Samples {
    std::vector<double> ms;
    void print(const char* name) {
        if (ms.empty()) return (void)std::printf("  %-22s no samples\n", name);
        std::sort(ms.begin(), ms.end());
        std::printf("  %-22s %3zu calls  median %8.2f ms  max %8.2f ms\n", name, ms.size(),
                    ms[ms.size() / 2], ms.back());
    }
};

void round_with_slow_names() {
    fakes::NameServer dns(std::chrono::duration_cast<std::chrono::milliseconds>(kLookupTime));
    if (!dns.ok()) return (void)std::printf("no name server stand-in on 127.0.0.1:53\n");
    auto root =
        std::filesystem::temp_directory_path() / ("bench-slow-names-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    fakes::RecordingAppHandle app(root);  // 4 runtime workers, 4 blocking threads
    app.manage(std::make_shared<vpn::VpnState>());
    auto store = shell::make_store_facility();

    std::vector<int> listeners;
    std::vector<device::PingArg> targets;
    for (int i = 0; i < kTargets; ++i) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), len);
        ::listen(fd, 8);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
        listeners.push_back(fd);
        targets.push_back({"server-" + std::to_string(i) + ".bench.test", ntohs(address.sin_port)});
    }

    support::NameResolver names;
    auto start = Clock::now();
    auto round = asio::co_spawn(
        app.runtime(), device::ping_targets({app.runtime(), names}, targets), asio::use_future);
    Samples status, load, disconnect;
    shell::Invocation none;
    for (int n = 0; round.wait_for(kSampleEvery) != std::future_status::ready; ++n) {
        auto t = Clock::now();
        (void)app::vpn_status_command(app, none);
        status.ms.push_back(ms_since(t));
        t = Clock::now();
        auto loaded = facility_test::call(*store, app, "load",
                                          {{"path", "bench-" + std::to_string(n) + ".json"}});
        load.ms.push_back(ms_since(t));
        if (!loaded) std::printf("  store load failed: %s\n", loaded.error().c_str());
        t = Clock::now();
        (void)asio::co_spawn(app.runtime(), app::vpn_disconnect_command(app, none),
                             asio::use_future)
            .get();
        disconnect.ms.push_back(ms_since(t));
    }
    auto results = round.get();
    double wall = ms_since(start) / 1000;
    int with_ms = 0;
    for (auto& r : results) with_ms += r.ms.has_value();
    std::printf(
        "500 named targets, %lld ms per lookup: results %zu  with ms %d  wall %.3f s  "
        "(names asked %zu)\n",
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(kLookupTime).count()),
        results.size(), with_ms, wall, dns.names().size());
    std::printf(" during the round:\n");
    status.print("vpn_status");
    load.print("plugin:store|load");
    disconnect.print("vpn_disconnect");
    for (int fd : listeners) ::close(fd);
    store.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}

}  // namespace

int main() {
    auto skipped = fakes::with_private_name_server("", round_with_slow_names);
    if (!skipped.empty()) std::printf("500 named targets: skipped (%s)\n", skipped.c_str());
    return 0;
}
