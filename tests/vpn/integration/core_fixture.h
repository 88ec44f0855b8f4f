#pragma once
// A test bench for the engine: a recording AppHandle over a private folder tree, the stand-in
// core installed as binaries/sing-box and binaries/xray of that tree, its behaviour set
// through the environment, and checks that no core outlives a test.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/recording_app_handle.h"
#include "platform/process_scan.h"
#include "vpn/connect.h"
#include "vpn/run_awaitable.h"
#include "vpn/state.h"

namespace vpn {
// Failure messages show a status as its JSON text.
inline void PrintTo(const VpnStatus& status, std::ostream* out) {
    *out << status_reply_text(status);
}
}  // namespace vpn

namespace testing_support {

namespace fs = std::filesystem;

inline constexpr const char* kVlessLink =
    "vless://"
    "0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@127.0.0.1:443?security=tls&type=tcp&sni=vpn.example.com#"
    "t";
inline constexpr const char* kXhttpLink =
    "vless://"
    "0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@127.0.0.1:443?security=tls&type=xhttp&sni=vpn.example."
    "com&path=%2Fx#t";

// Polls until pred() holds, at most `limit`.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Pids of this process's children (zombies included), read from /proc.
inline std::set<int> child_pids() {
    std::set<int> out;
    for (auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (int pid; in >> pid;) out.insert(pid);
    }
    return out;
}

// Whether this machine lets us create a TUN device (CI runs as root).
inline bool tun_permitted() {
    static const bool permitted = [] {
        int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
        if (fd < 0) return false;
        ifreq ifr{};
        ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::snprintf(ifr.ifr_name, IFNAMSIZ, "vlm-probe%d", ::getpid() % 10000);
        bool ok = ::ioctl(fd, TUNSETIFF, &ifr) == 0;
        ::close(fd);
        return ok;
    }();
    return permitted;
}

class CoreBench : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/velmorian-core-XXXXXX";
        root = ::mkdtemp(tmpl);
        fs::create_directories(binaries());
        fs::create_directories(root / "state");
        for (const char* name : {"sing-box", "xray"})
            fs::copy_file(STAND_IN_CORE, binaries() / name, fs::copy_options::overwrite_existing);
        ::setenv("STAND_IN_STATE_DIR", (root / "state").c_str(), 1);
        clear_behaviour();
        app = std::make_unique<fakes::RecordingAppHandle>(root);
        state = std::make_shared<vpn::VpnState>();
    }

    void TearDown() override {
        if (state) run_awaitable(app->runtime(), vpn::disconnect_vpn(*app, *state));
        state.reset();
        app.reset();  // joins the runtime: every reader and watcher has ended
        for (int pid : orphans()) ::kill(pid, SIGKILL);  // stale copies a test left on purpose
        for (int pid : orphans())
            for (int i = 0; i < 100 && running(pid); ++i) ::usleep(10000);
        EXPECT_EQ(child_pids(), std::set<int>{}) << "a child process outlived the test";
        EXPECT_TRUE(platform::processes_running(binaries() / "sing-box").empty());
        EXPECT_TRUE(platform::processes_running(binaries() / "xray").empty());
        clear_behaviour();
        fs::remove_all(root);
    }

    static void clear_behaviour() {
        for (const char* v :
             {"STAND_IN_SINGBOX_SCRIPT", "STAND_IN_SINGBOX_SCRIPT_1", "STAND_IN_SINGBOX_SCRIPT_2",
              "STAND_IN_SINGBOX_SCRIPT_3", "STAND_IN_SINGBOX_SCRIPT_4", "STAND_IN_XRAY_SCRIPT",
              "STAND_IN_SOCKS_REPLY", "STAND_IN_SOCKS_HOLD", "STAND_IN_TUN_LINGER_MS",
              "STAND_IN_XRAY_PORT_TAKEN"})
            ::unsetenv(v);
    }

    fs::path binaries() const { return root / "resources" / "binaries"; }
    fs::path data_folder() const { return app->folder(shell::Folder::LocalData); }

    static vpn::VpnConnectArg request(std::string link = kVlessLink,
                                      std::optional<std::string> label = "NL-1") {
        vpn::VpnConnectArg arg;
        arg.vless_url = std::move(link);
        arg.server_label = std::move(label);
        return arg;
    }

    std::expected<vpn::VpnStatus, std::string> connect(vpn::VpnConnectArg arg) {
        return run_awaitable(app->runtime(), vpn::connect_vpn(*app, state, std::move(arg)));
    }

    std::vector<std::string> phases() const {
        std::vector<std::string> out;
        for (auto& e : app->events_named("vpn://status")) out.push_back(e.payload["phase"]);
        return out;
    }
    std::vector<shell::Payload> statuses() const {
        std::vector<shell::Payload> out;
        for (auto& e : app->events_named("vpn://status")) out.push_back(e.payload);
        return out;
    }
    // vpn://log lines, optionally only those starting with a prefix.
    std::vector<std::string> logs(std::string_view prefix = "") const {
        std::vector<std::string> out;
        for (auto& e : app->events_named("vpn://log")) {
            std::string line = e.payload.get<std::string>();
            if (line.starts_with(prefix)) out.push_back(line);
        }
        return out;
    }

    // "<role> <pid>" records of every start of the stand-in.
    std::vector<std::pair<std::string, int>> starts() const {
        std::vector<std::pair<std::string, int>> out;
        std::ifstream in(root / "state" / "starts");
        std::string role;
        for (int pid; in >> role >> pid;) out.emplace_back(role, pid);
        return out;
    }
    std::size_t starts_of(std::string_view role) const {
        std::size_t n = 0;
        for (auto& [r, pid] : starts()) n += r == role;
        return n;
    }
    // CONNECT requests the Xray stand-in holds (STAND_IN_SOCKS_HOLD) or has held.
    std::size_t socks_requests() const {
        std::ifstream in(root / "state" / "socks-requests");
        std::size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // Creates the cue file a stand-in's script or held reply waits for.
    void cue(const char* name) const { std::ofstream(root / "state" / name).put('\n'); }
    std::vector<int> orphans() const {
        std::vector<int> out;
        std::ifstream in(root / "state" / "orphans");
        for (int pid; in >> pid;) out.push_back(pid);
        return out;
    }
    static bool running(int pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return false;
        auto close = line.rfind(')');
        return close != std::string::npos && line[close + 2] != 'Z';
    }

    nlohmann::json written_config(const char* name = "singbox_config.json") const {
        std::ifstream in(data_folder() / name);
        return nlohmann::json::parse(in, nullptr, false);
    }

    fs::path root;
    std::unique_ptr<fakes::RecordingAppHandle> app;
    std::shared_ptr<vpn::VpnState> state;
};

}  // namespace testing_support
