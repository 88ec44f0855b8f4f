// ping_servers over 500 named targets whose every name lookup takes 0.3 s (a name server
// stand-in on 127.0.0.1:53 inside network and mount namespaces of the benchmark's own, named by
// a private /etc/resolv.conf). Prints when each half of the probe ends when run alone, how many
// answers of the name server were lost, how many targets got a figure and, while the round runs,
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
#include <cmath>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/latency.h"
#include "fakes/name_server.h"
#include "fakes/recording_app_handle.h"
#include "shell/facilities/call.h"
#include "shell/facilities/facilities.h"
#include "vpn/commands.h"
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

// RcvbufErrors of this network namespace's UDP counters: name server answers that never reached
// the resolver.
long udp_receive_losses() {
    std::ifstream in("/proc/thread-self/net/snmp");
    std::vector<std::string> names, values;
    for (std::string line; std::getline(in, line);) {
        if (!line.starts_with("Udp: ")) continue;
        std::istringstream fields(line.substr(5));
        auto& into = names.empty() ? names : values;
        for (std::string f; fields >> f;) into.push_back(f);
    }
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i)
        if (names[i] == "RcvbufErrors") return std::stol(values[i]);
    return -1;
}

// Each half of the probe alone over the same targets, every probe timed from the round's start
// to its own end: where the round's wall time goes.
template <class Half>
void time_half(const char* name, asio::thread_pool& runtime, int count, Half half) {
    std::vector<std::future<double>> ends;
    auto start = Clock::now();
    for (int i = 0; i < count; ++i)
        ends.push_back(asio::co_spawn(
            runtime,
            [start, probe = half(i)]() mutable -> asio::awaitable<double> {
                auto got = co_await std::move(probe);
                co_return got ? ms_since(start) : -ms_since(start);
            },
            asio::use_future));
    std::vector<double> at;
    int with_ms = 0;
    for (auto& end : ends) {
        double t = end.get();
        with_ms += t >= 0;
        at.push_back(std::abs(t));
    }
    std::sort(at.begin(), at.end());
    std::printf("  %-11s alone: %d of %d with ms, ended after median %.0f ms, last %.0f ms\n", name,
                with_ms, count, at[at.size() / 2], at.back());
}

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

    // A fresh network namespace lets nobody open ICMP datagram sockets, so every probe would get
    // a raw socket, and each raw socket is handed a copy of every echo on the machine (500 probes:
    // 2.7 s for echoes to 127.0.0.1 alone). Desktop systems allow the datagram kind to every
    // group, as here.
    std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647";
    support::NameResolver names;
    {
        std::printf(" the halves alone (to explain the round's wall time):\n");
        support::NameResolver tcp_names;
        time_half("TCP halves", app.runtime(), kTargets, [&](int i) {
            return device::tcp_probe({app.runtime(), tcp_names}, targets[i].host, targets[i].port);
        });
        support::NameResolver icmp_names;
        time_half("ICMP halves", app.runtime(), kTargets, [&](int i) {
            return device::icmp_probe({app.runtime(), icmp_names}, targets[i].host);
        });
    }
    auto start = Clock::now();
    auto round = asio::co_spawn(
        app.runtime(), device::ping_targets({app.runtime(), names}, targets), asio::use_future);
    Samples status, load, disconnect;
    shell::Invocation none;
    for (int n = 0; round.wait_for(kSampleEvery) != std::future_status::ready; ++n) {
        auto t = Clock::now();
        (void)vpn::vpn_status_command(app, none);
        status.ms.push_back(ms_since(t));
        t = Clock::now();
        auto loaded = facility_test::call(*store, app, "load",
                                          {{"path", "bench-" + std::to_string(n) + ".json"}});
        load.ms.push_back(ms_since(t));
        if (!loaded) std::printf("  store load failed: %s\n", loaded.error().c_str());
        t = Clock::now();
        (void)asio::co_spawn(app.runtime(), vpn::vpn_disconnect_command(app, none),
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
    std::printf("  UDP datagrams lost to a full receive buffer, whole run: %ld\n",
                udp_receive_losses());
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
