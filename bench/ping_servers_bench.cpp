// ping_servers over many targets at once: wall time to the reply, CPU time (with the heap given
// back after the reply, as the command does), the peak number of threads and
// descriptors of the process while it runs, its private memory and the allocator's bytes in use
// before and at their peak during the round, and the figures reported. Sets: 500 loopback
// listeners that answer; six rounds over 5000 of them, as a long server list pings them, with
// the reported figures' median and maximum (the real round trip on loopback is far below a
// millisecond) and the process's private memory before and after the first and the sixth
// round; and (when a network namespace can be made) 500 and 5000 targets whose packets are
// dropped, which take the full time limits (TCP 2 x 1.2 s, ICMP 3 x 1.2 s) — the per-target
// bound is 3.6 s; each of those is timed once without the memory sampler, then sampled.
//
// Usage: bench_ping_servers [build directory] [set ...], where a set is `answering` (the 500
// answering targets), `long` (the six rounds over 5000) or `silent` (the dropped targets); all
// sets when none is named.

#include <arpa/inet.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/latency.h"
#include "fakes/net_namespace.h"
#include "fakes/recording_app_handle.h"
#include "platform/thread.h"

namespace {

constexpr int kTargets = 500;
constexpr int kLongList = 5000;
constexpr int kLongListRounds = 6;

int thread_count() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
    return -1;
}

// The sampler asks for this every few milliseconds while a round holds thousands of sockets:
// a walk over the directory would take a core's worth of time from the round it measures. The
// directory's size is its number of entries (Linux 6.2 and later); older kernels give 0.
int descriptor_count() {
    struct stat info {};
    if (::stat("/proc/self/fd", &info) == 0 && info.st_size > 0)
        return static_cast<int>(info.st_size);
    std::filesystem::directory_iterator fds("/proc/self/fd");
    return static_cast<int>(std::distance(begin(fds), end(fds)));
}

// Private memory of this process (clean and dirty pages only it maps), in MB.
double private_mb() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string line;
    double kb = 0;
    while (std::getline(rollup, line))
        if (line.rfind("Private_Clean:", 0) == 0 || line.rfind("Private_Dirty:", 0) == 0)
            kb += std::stod(line.substr(line.find(':') + 1));
    return kb / 1024;
}

// The bytes the C library's allocator has handed out and not yet had back, in MB (at most a
// 5 ms old figure while a round runs: the sampler's).
double heap_in_use_mb() {
    auto info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1024 * 1024);
}

// One listener per target, each on its own loopback address (127.0.1.1, 127.0.1.2, ...) when
// `distinct`, else all on 127.0.0.1.
struct Listeners {
    explicit Listeners(bool distinct, int count = kTargets) {
        for (int i = 0; i < count; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            std::uint32_t host =
                distinct ? (127u << 24 | (1 + i / 250) << 8 | (1 + i % 250)) : INADDR_LOOPBACK;
            address.sin_addr.s_addr = htonl(host);
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
            hosts.emplace_back(text);
            socklen_t len = sizeof address;
            ::bind(fd, reinterpret_cast<sockaddr*>(&address), len);
            ::listen(fd, 128);
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
            fds.push_back(fd);
            ports.push_back(ntohs(address.sin_port));
        }
    }
    ~Listeners() {
        for (int fd : fds) ::close(fd);
    }
    std::vector<int> fds;
    std::vector<std::string> hosts;
    std::vector<std::uint16_t> ports;
};

// With `sampled`, a thread reads the process's threads, descriptors, private memory and heap
// every 5 ms while the round runs. Those reads take the allocator's locks and the address
// space's while the round's probes allocate and free: they slow the round down by tens of
// milliseconds, which the program, reading none of it, does not pay. A round's time to its reply
// is therefore taken from a round without the sampler (see timed).
std::vector<device::PingResult> measure(fakes::RecordingAppHandle& app, const char* label,
                                        std::vector<device::PingArg> targets, bool sampled = true) {
    std::atomic<bool> running{sampled};
    std::atomic<int> peak{0}, peak_fds{0};
    std::atomic<double> peak_private{0}, peak_heap{0};
    std::thread sampler([&] {
        while (running) {
            int now = thread_count() - 1;  // not counting the sampler itself
            if (now > peak) peak = now;
            int fds = descriptor_count();
            if (fds > peak_fds) peak_fds = fds;
            if (double mb = private_mb(); mb > peak_private) peak_private = mb;
            if (double mb = heap_in_use_mb(); mb > peak_heap) peak_heap = mb;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    int before = thread_count() - 1;
    int fds_before = descriptor_count();
    double private_before = private_mb(), heap_before = heap_in_use_mb();
    rusage usage_before{};
    ::getrusage(RUSAGE_SELF, &usage_before);
    auto start = std::chrono::steady_clock::now();
    // The round's own resolver, as the command makes one per round.
    std::optional<support::NameResolver> names(std::in_place);
    auto results =
        asio::co_spawn(app.runtime(), device::ping_targets({app.runtime(), *names}, targets),
                       asio::use_future)
            .get();
    auto wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // What the command does once it has answered: the heap goes back to the system after the
    // reply, so that is counted in the CPU time and the memory after the round, not in the wall
    // time to the reply.
    platform::give_free_heap_back();
    names.reset();  // the descriptors after the round are counted without it
    rusage usage_after{};
    ::getrusage(RUSAGE_SELF, &usage_after);
    auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    double cpu = seconds(usage_after.ru_utime) - seconds(usage_before.ru_utime) +
                 seconds(usage_after.ru_stime) - seconds(usage_before.ru_stime);
    running = false;
    sampler.join();
    int answered = 0;
    for (auto& r : results) answered += r.ms.has_value();
    if (!sampled) {
        std::printf(
            "%-34s targets %zu  results %zu  with ms %d  wall %.3f s  cpu %.3f s  (unsampled)\n",
            label, targets.size(), results.size(), answered, wall, cpu);
        return results;
    }
    std::printf(
        "%-34s targets %zu  results %zu  with ms %d  wall %.3f s  cpu %.3f s  "
        "threads before %d, peak %d  descriptors before %d, peak %d, after %d\n"
        "  memory during the round: private %.1f MB, peak %.1f MB; heap in use %.1f MB, peak "
        "%.1f MB (%.1f KB a target)\n",
        label, targets.size(), results.size(), answered, wall, cpu, before, peak.load(), fds_before,
        peak_fds.load(), descriptor_count(), private_before, peak_private.load(), heap_before,
        peak_heap.load(), (peak_heap.load() - heap_before) * 1024 / targets.size());
    return results;
}

void measure(const char* label, std::vector<device::PingArg> targets) {
    fakes::RecordingAppHandle app;  // 4 runtime workers, 4 blocking threads, as in the program
    measure(app, label, std::move(targets));
}

// A round's time to its reply as the program has it (no sampler), then the same round sampled
// for its memory, threads and descriptors.
void timed(const char* label, const std::vector<device::PingArg>& targets) {
    {
        fakes::RecordingAppHandle app;
        measure(app, label, targets, false);
    }
    measure(label, targets);
}

// The reported figures of a round: median and maximum over the targets with a figure.
void print_figures(const std::vector<device::PingResult>& results) {
    std::vector<std::uint32_t> ms;
    for (auto& r : results)
        if (r.ms) ms.push_back(*r.ms);
    if (ms.empty()) {
        std::printf("  reported figures: none\n");
        return;
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  reported figures: median %u ms, maximum %u ms (goal <= 2 ms)\n",
                ms[ms.size() / 2], ms.back());
}

void long_list() {
    Listeners listeners(true, kLongList);
    std::vector<device::PingArg> targets;
    for (std::size_t i = 0; i < listeners.ports.size(); ++i)
        targets.push_back({listeners.hosts[i], listeners.ports[i]});
    fakes::RecordingAppHandle app;
    std::printf("%d answering, distinct addresses: private memory before %.1f MB\n", kLongList,
                private_mb());
    for (int round = 1; round <= kLongListRounds; ++round) {
        auto label = std::to_string(kLongList) + " answering, round " + std::to_string(round);
        auto results = measure(app, label.c_str(), targets);
        if (round == 1 || round == kLongListRounds) {
            print_figures(results);
            std::printf("  private memory after round %d: %.1f MB\n", round, private_mb());
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    platform::share_heaps_between_threads();  // as the program's start-up does
    std::vector<std::string> sets(argv + std::min(argc, 2), argv + argc);
    auto wanted = [&](const char* set) {
        return sets.empty() || std::find(sets.begin(), sets.end(), set) != sets.end();
    };
    for (bool distinct : {true, false}) {
        if (!wanted("answering")) break;
        Listeners listeners(distinct);
        std::vector<device::PingArg> targets;
        for (std::size_t i = 0; i < listeners.ports.size(); ++i)
            targets.push_back({listeners.hosts[i], listeners.ports[i]});
        // On one address every raw echo socket sees every reply (the worst case for them).
        measure(distinct ? "500 answering, distinct addresses" : "500 answering, one address",
                targets);
    }
    if (wanted("long")) long_list();
    if (!wanted("silent")) return 0;
    fakes::NetNamespace ns;
    if (!ns.unusable_reason().empty() || !ns.enter()) {
        std::printf("500 silent targets: skipped (%s)\n", ns.unusable_reason().c_str());
        return 0;
    }
    // One silent target first: the per-target time on this machine, to compare the 500 with.
    timed("1 silent target (dropped)", {device::PingArg{ns.kDroppedAddress, 443}});
    std::vector<device::PingArg> silent(kTargets, device::PingArg{ns.kDroppedAddress, 443});
    timed("500 silent targets (dropped)", silent);
    // The windows let a round's requests out a few dozen at a time: a long list of targets that
    // do not answer is where that shows.
    std::vector<device::PingArg> many_silent(kLongList, device::PingArg{ns.kDroppedAddress, 443});
    timed("5000 silent targets (dropped)", many_silent);
    ns.leave();
    return 0;
}
