// The engine's own overhead with the stand-in core: a connect whose core is ready at once
// (minus the 900 ms start check every launch waits), a disconnect, what stopping a core costs
// (asked to end first, killed after the grace period), vpn_traffic round trips, and repeated
// connect/disconnect cycles checked for leftover processes, open files and memory (resident
// size and heap in use every 100 cycles). Prints figures only.
//
// Usage: bench_vpn_connect [build-dir] [cycles] [cycles-only]   (cycles default 1000; each takes
// ~1 s). "cycles-only" skips everything but the cycles, for a run under a leak checker, which
// slows the stand-in's answers down too much for the other figures.

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_app_handle.h"
#include "platform/process.h"
#include "platform/process_scan.h"
#include "vpn/connect.h"
#include "vpn/traffic.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr double kStartCheckMs = 900.0;

template <class T>
T await(asio::thread_pool& pool, asio::awaitable<T> work) {
    return asio::co_spawn(pool, std::move(work), asio::use_future).get();
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

std::set<std::string> open_files() {
    std::set<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator("/proc/self/fd"))
        out.insert(e.path().filename().string() + " → " + fs::read_symlink(e.path(), ec).string());
    return out;
}

std::size_t child_count() {
    std::set<int> out;
    for (auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (int pid; in >> pid;) out.insert(pid);
    }
    return out.size();
}

// Resident set size of this process, in kB.
long rss_kb() {
    std::ifstream status("/proc/self/status");
    for (std::string key; status >> key;) {
        long value = 0;
        if (key == "VmRSS:" && status >> value) return value;
    }
    return -1;
}

// Bytes the allocator has handed out and not had back, over all arenas, in kB.
long heap_in_use_kb() {
    const auto info = ::mallinfo2();
    return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

// Milliseconds one way of ending a running stand-in core takes, median of `runs`.
template <class End>
double core_end_ms(const fs::path& core, const fs::path& config, const char* script, int runs,
                   End end) {
    ::setenv("STAND_IN_SINGBOX_SCRIPT", script, 1);
    std::vector<double> took;
    for (int i = 0; i < runs; ++i) {
        auto child = platform::ChildProcess::spawn(
            {core, {"run", "-c", config.string(), "-D", "/tmp"}, true});
        if (!child) return -1;
        // Running its script (and so, for a deaf core, ignoring SIGTERM) once the first line is
        // out.
        auto out = child->take_stdout();
        char c;
        while (::read(out.get(), &c, 1) == 1 && c != '\n') {
        }
        auto begun = Clock::now();
        end(*child);
        took.push_back(ms(Clock::now() - begun));
    }
    ::unsetenv("STAND_IN_SINGBOX_SCRIPT");
    return median(took);
}

vpn::VpnConnectArg request() {
    vpn::VpnConnectArg arg;
    arg.vless_url =
        "vless://"
        "0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@127.0.0.1:443?security=tls&type=tcp&sni=vpn.example."
        "com#b";
    arg.server_label = "bench";
    return arg;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
    const bool cycles_only = argc > 3 && std::string(argv[3]) == "cycles-only";
    char tmpl[] = "/tmp/velmorian-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    fs::create_directories(root / "resources" / "binaries");
    fs::copy_file(STAND_IN_CORE, root / "resources" / "binaries" / "sing-box");
    ::unsetenv("STAND_IN_SINGBOX_SCRIPT");
    ::unsetenv("STAND_IN_STATE_DIR");
    std::fprintf(stderr, "(core output of the benchmark goes to /dev/null)\n");
    std::fflush(stderr);
    int saved_err = ::dup(2);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ::dup2(null, 2);
    ::close(null);

    // Ending one core, outside the engine: what SIGTERM first costs over SIGKILL at once.
    std::ofstream(root / "idle.json") << R"({"inbounds":[]})";
    const auto core = root / "resources" / "binaries" / "sing-box";
    double kill_ms = 0, term_ms = 0, deaf_ms = 0;
    if (!cycles_only) {
        kill_ms = core_end_ms(core, root / "idle.json", "out:up", 20, [](auto& child) {
            (void)child.kill();
            (void)child.wait();
        });
        term_ms = core_end_ms(core, root / "idle.json", "out:up", 20,
                              [](auto& child) { (void)child.stop(); });
        deaf_ms = core_end_ms(core, root / "idle.json", "ignore-term;out:up", 3,
                              [](auto& child) { (void)child.stop(); });
    }

    std::vector<double> overhead, traffic, disconnect;
    std::set<std::string> files_before, files_after;
    std::vector<double> deaf_disconnect;
    struct MemoryPoint {
        int cycle;
        long rss_kb, heap_kb;
    };
    std::vector<MemoryPoint> memory;
    std::size_t leftover_children = 0, leftover_cores = 0;
    double cycles_s = 0;
    {
        fakes::RecordingAppHandle app(root);
        auto state = std::make_shared<vpn::VpnState>();

        // Connect overhead: from the call to the "connected" commit, minus the start check.
        for (int i = 0; i < 20 && !cycles_only; ++i) {
            auto begun = Clock::now();
            auto result = await(app.runtime(), vpn::connect_vpn(app, state, request()));
            auto took = ms(Clock::now() - begun);
            if (!result) {
                std::fprintf(stdout, "connect failed: %s\n", result.error().c_str());
                return 1;
            }
            overhead.push_back(took - kStartCheckMs);
            if (i + 1 < 20) {
                begun = Clock::now();
                await(app.runtime(), vpn::disconnect_vpn(app, *state));
                disconnect.push_back(ms(Clock::now() - begun));
            }
        }

        // vpn_traffic against the running stand-in.
        for (int i = 0; i < 1000 && !cycles_only; ++i) {
            auto begun = Clock::now();
            auto counters = await(app.runtime(), vpn::vpn_traffic(app, *state));
            traffic.push_back(ms(Clock::now() - begun));
            if (counters.down == 0) {
                std::fprintf(stdout, "vpn_traffic answered zeros\n");
                return 1;
            }
        }
        await(app.runtime(), vpn::disconnect_vpn(app, *state));

        // A disconnect whose sing-box ignores SIGTERM: the grace period, then the kill.
        ::setenv("STAND_IN_SINGBOX_SCRIPT",
                 "ignore-term;out:+0000 2025-01-01 00:00:00 INFO sing-box started (0.00s)", 1);
        for (int i = 0; i < 3 && !cycles_only; ++i) {
            if (!await(app.runtime(), vpn::connect_vpn(app, state, request()))) return 1;
            auto begun = Clock::now();
            await(app.runtime(), vpn::disconnect_vpn(app, *state));
            deaf_disconnect.push_back(ms(Clock::now() - begun));
        }
        ::unsetenv("STAND_IN_SINGBOX_SCRIPT");

        // Cycles: no process left behind, no descriptor growth, memory every 100 cycles. The
        // recording handle's events are dropped each cycle so that only the engine's own
        // holdings count.
        app.clear_events();
        files_before = open_files();
        memory.push_back({0, rss_kb(), heap_in_use_kb()});
        auto begun = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            auto result = await(app.runtime(), vpn::connect_vpn(app, state, request()));
            if (!result) {
                std::fprintf(stdout, "cycle %d: connect failed: %s\n", i, result.error().c_str());
                return 1;
            }
            await(app.runtime(), vpn::disconnect_vpn(app, *state));
            app.clear_events();
            if ((i + 1) % 100 == 0 || i + 1 == cycles)
                memory.push_back({i + 1, rss_kb(), heap_in_use_kb()});
        }
        cycles_s = ms(Clock::now() - begun) / 1000.0;
        // The last session's readers and exit watcher let go of their descriptors a moment
        // after the disconnect (the watcher waits up to 500 ms for the last lines).
        std::this_thread::sleep_for(std::chrono::seconds(1));
        files_after = open_files();
        leftover_children = child_count();
        leftover_cores =
            platform::processes_running(root / "resources" / "binaries" / "sing-box").size();
    }
    ::dup2(saved_err, 2);
    fs::remove_all(root);

    if (!cycles_only) {
        std::printf(
            "connect overhead (call → connected, minus the 900 ms start check), 20 runs: "
            "median %.2f ms, min %.2f ms, max %.2f ms (goal ≤ 20 ms)\n",
            median(overhead), *std::min_element(overhead.begin(), overhead.end()),
            *std::max_element(overhead.begin(), overhead.end()));
        std::printf(
            "disconnect (call → disconnected published), 19 runs: median %.2f ms, max %.2f ms; "
            "with a sing-box that ignores SIGTERM, 3 runs: median %.0f ms\n",
            median(disconnect), *std::max_element(disconnect.begin(), disconnect.end()),
            median(deaf_disconnect));
        std::printf(
            "ending one stand-in core, median: SIGKILL and reap %.2f ms (20 runs), SIGTERM "
            "first %.2f ms (20 runs), SIGTERM ignored %.0f ms (3 runs; grace %lld ms)\n",
            kill_ms, term_ms, deaf_ms, static_cast<long long>(platform::kStopGrace.count()));
        std::printf(
            "vpn_traffic round trip, 1000 calls: median %.3f ms, p99 %.3f ms (goal ≤ 2 ms)\n",
            median(traffic), [&] {
                auto v = traffic;
                std::sort(v.begin(), v.end());
                return v[v.size() * 99 / 100];
            }());
    }
    std::printf(
        "%d connect/disconnect cycles in %.1f s: open files %zu before, %zu after; "
        "child processes left %zu, cores left %zu\n",
        cycles, cycles_s, files_before.size(), files_after.size(), leftover_children,
        leftover_cores);
    std::printf("memory over the cycles (cycle: resident kB, heap in use kB):");
    for (const auto& m : memory) std::printf(" %d: %ld, %ld;", m.cycle, m.rss_kb, m.heap_kb);
    if (memory.size() > 2) {
        // From the first checkpoint after the start, when the pools and caches have filled.
        const auto& a = memory[1];
        const auto& b = memory.back();
        const double span = b.cycle - a.cycle;
        std::printf("\n  per cycle from cycle %d to %d: resident %+.2f kB, heap %+.2f kB", a.cycle,
                    b.cycle, (b.rss_kb - a.rss_kb) / span, (b.heap_kb - a.heap_kb) / span);
    }
    std::printf("\n");
    for (auto& f : files_after)
        if (!files_before.contains(f)) std::printf("  opened meanwhile: %s\n", f.c_str());
    return 0;
}
