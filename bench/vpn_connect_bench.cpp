// The engine's own overhead with the stand-in core: a connect whose core is ready at once
// (minus the 900 ms start check every launch waits), vpn_traffic round trips, and repeated
// connect/disconnect cycles checked for leftover processes and open files. Prints figures only.
//
// Usage: bench_vpn_connect [build-dir] [cycles]   (cycles default 1000; each takes ~1 s)

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include "fakes/recording_app_handle.h"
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

vpn::VpnConnectArg request() {
    vpn::VpnConnectArg arg;
    arg.vless_url =
        "vless://0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@127.0.0.1:443?security=tls&type=tcp&sni=vpn.example.com#b";
    arg.server_label = "bench";
    return arg;
}

}  // namespace

int main(int argc, char** argv) {
    int cycles = argc > 2 ? std::atoi(argv[2]) : 1000;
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

    std::vector<double> overhead, traffic;
    std::set<std::string> files_before, files_after;
    std::size_t leftover_children = 0, leftover_cores = 0;
    double cycles_s = 0;
    {
        fakes::RecordingAppHandle app(root);
        auto state = std::make_shared<vpn::VpnState>();

        // Connect overhead: from the call to the "connected" commit, minus the start check.
        for (int i = 0; i < 20; ++i) {
            auto begun = Clock::now();
            auto result = await(app.runtime(), vpn::connect_vpn(app, state, request()));
            auto took = ms(Clock::now() - begun);
            if (!result) {
                std::fprintf(stdout, "connect failed: %s\n", result.error().c_str());
                return 1;
            }
            overhead.push_back(took - kStartCheckMs);
            if (i + 1 < 20) await(app.runtime(), vpn::disconnect_vpn(app, *state));
        }

        // vpn_traffic against the running stand-in.
        for (int i = 0; i < 1000; ++i) {
            auto begun = Clock::now();
            auto counters = await(app.runtime(), vpn::vpn_traffic(app, *state));
            traffic.push_back(ms(Clock::now() - begun));
            if (counters.down == 0) {
                std::fprintf(stdout, "vpn_traffic answered zeros\n");
                return 1;
            }
        }
        await(app.runtime(), vpn::disconnect_vpn(app, *state));

        // Cycles: no process left behind, no descriptor growth.
        files_before = open_files();
        auto begun = Clock::now();
        for (int i = 0; i < cycles; ++i) {
            auto result = await(app.runtime(), vpn::connect_vpn(app, state, request()));
            if (!result) {
                std::fprintf(stdout, "cycle %d: connect failed: %s\n", i, result.error().c_str());
                return 1;
            }
            await(app.runtime(), vpn::disconnect_vpn(app, *state));
        }
        cycles_s = ms(Clock::now() - begun) / 1000.0;
        // The last session's readers and exit watcher let go of their descriptors a moment
        // after the disconnect (the watcher waits up to 500 ms for the last lines).
        std::this_thread::sleep_for(std::chrono::seconds(1));
        files_after = open_files();
        leftover_children = child_count();
        leftover_cores = platform::processes_running(root / "resources" / "binaries" / "sing-box").size();
    }
    ::dup2(saved_err, 2);
    fs::remove_all(root);

    std::printf("connect overhead (call → connected, minus the 900 ms start check), 20 runs: "
                "median %.2f ms, min %.2f ms, max %.2f ms (goal ≤ 20 ms)\n",
                median(overhead), *std::min_element(overhead.begin(), overhead.end()),
                *std::max_element(overhead.begin(), overhead.end()));
    std::printf("vpn_traffic round trip, 1000 calls: median %.3f ms, p99 %.3f ms (goal ≤ 2 ms)\n",
                median(traffic), [&] {
                    auto v = traffic;
                    std::sort(v.begin(), v.end());
                    return v[v.size() * 99 / 100];
                }());
    std::printf("%d connect/disconnect cycles in %.1f s: open files %zu before, %zu after; "
                "child processes left %zu, cores left %zu\n",
                cycles, cycles_s, files_before.size(), files_after.size(), leftover_children,
                leftover_cores);
    for (auto& f : files_after)
        if (!files_before.contains(f)) std::printf("  opened meanwhile: %s\n", f.c_str());
    return 0;
}
