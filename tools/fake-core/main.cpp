// stand-in-core: a test double for the engine's two core programs. It is NOT a VPN core; it
// only behaves, as far as the engine relies on it, like one:
//   sing-box role: "run -c FILE -D DIR" — serves GET /connections on the configuration's
//     experimental.clash_api.external_controller (growing counters, Bearer secret checked) and
//     opens a real TUN device named by the tun inbound's interface_name when it may;
//   Xray role: "-c FILE" — a SOCKS5 listener on the configuration's socks inbound that answers
//     the engine's probe, asking for one of the inbound's accounts when its auth is "password".
// What it prints and when it ends follows a behaviour script from the environment:
//   STAND_IN_SINGBOX_SCRIPT / STAND_IN_XRAY_SCRIPT, optionally STAND_IN_SINGBOX_SCRIPT_<n> for
//   the n-th start (counted in STAND_IN_STATE_DIR). Steps, separated by ';':
//     out:TEXT  err:TEXT   a line on stdout / stderr
//     hex:HEX              raw bytes and a line feed on stdout (for broken UTF-8)
//     sleep:MS             pause
//     await:NAME           wait until the file STAND_IN_STATE_DIR/NAME exists (a test's cue)
//     exit:CODE            end with that code
//     signal:N             end by signal N
//     ignore-term          ignore SIGTERM from here on (a core that will not stop when asked)
//     orphan               leave a detached copy running (a stale engine), pid recorded
//     flood:N              N log lines a second on stdout, as a busy core writes them, until
//                          killed
//     hang                 run until killed (also the end of every script without exit)
//   STAND_IN_SOCKS_REPLY: ok (default), fail (SOCKS reply 05 05), none (no listener).
//   STAND_IN_SOCKS_HOLD=NAME: each CONNECT request is noted as a line of
//     STAND_IN_STATE_DIR/socks-requests, and its reply waits until STAND_IN_STATE_DIR/NAME exists
//     (a test's cue: the engine's probe is then known to be waiting for that reply).
//   STAND_IN_XRAY_PORT_TAKEN=N: for the first N Xray starts another listener already holds the
//     socks port when it binds (a program that took the port after the engine picked it).
//   STAND_IN_TUN_LINGER_MS: keep the TUN device that long after this process has ended.
//   STAND_IN_TUN_REQUIRED=1: a TUN device that cannot be opened ends the start as sing-box's
//     does, with its fatal line (the core without its capability).
// Every start is recorded in STAND_IN_STATE_DIR/starts as "<role> <pid>".

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

void line_to(FILE* f, const std::string& text) {
    std::fprintf(f, "%s\n", text.c_str());
    std::fflush(f);
}

std::string stamp(const char* level, const std::string& message) {
    return std::string("+0000 2025-01-01 00:00:00 ") + level + " " + message;
}

// Counts this start among all starts of the role in the state folder.
int record_start(const std::string& role) {
    std::string dir = env("STAND_IN_STATE_DIR");
    if (dir.empty()) return 1;
    int fd = ::open((dir + "/starts").c_str(), O_RDWR | O_CREAT | O_APPEND, 0644);
    if (fd < 0) return 1;
    ::flock(fd, LOCK_EX);
    int count = 1;
    {
        std::ifstream in(dir + "/starts");
        std::string r;
        long pid;
        while (in >> r >> pid) count += r == role;
    }
    std::string rec = role + " " + std::to_string(::getpid()) + "\n";
    (void)!::write(fd, rec.data(), rec.size());
    ::flock(fd, LOCK_UN);
    ::close(fd);
    return count;
}

void append_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app);
    out << text << "\n";
}

int listen_on(const std::string& host, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool read_exact(int fd, unsigned char* buf, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, buf + got, n - got);
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

void write_all(int fd, const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// --- sing-box role: statistics endpoint -------------------------------------------------

std::atomic<unsigned long long> g_up{0}, g_down{0};

void serve_controller(int listener, std::string secret) {
    for (;;) {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::thread([c, secret] {
            // Keep-alive, as a real core's HTTP server does: requests until the client hangs up.
            std::string buffered;
            char buf[4096];
            for (;;) {
                std::size_t end;
                while ((end = buffered.find("\r\n\r\n")) == std::string::npos) {
                    ssize_t r = ::read(c, buf, sizeof buf);
                    if (r <= 0) {
                        ::close(c);
                        return;
                    }
                    buffered.append(buf, static_cast<size_t>(r));
                }
                std::string req = buffered.substr(0, end + 4);
                buffered.erase(0, end + 4);
                std::string status = "200 OK", body;
                bool authorised = secret.empty() || req.find("Authorization: Bearer " + secret +
                                                             "\r\n") != std::string::npos;
                if (req.rfind("GET /connections", 0) != 0) {
                    status = "404 Not Found";
                    body = "{\"message\":\"not found\"}";
                } else if (!authorised) {
                    status = "401 Unauthorized";
                    body = "{\"message\":\"Unauthorized\"}";
                } else {
                    auto up = g_up += 1536, down = g_down += 40960;
                    body = "{\"downloadTotal\":" + std::to_string(down) +
                           ",\"uploadTotal\":" + std::to_string(up) +
                           ",\"connections\":[],\"memory\":1048576}";
                }
                std::string resp = "HTTP/1.1 " + status +
                                   "\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " +
                                   std::to_string(body.size()) + "\r\n\r\n" + body;
                write_all(c, resp.data(), resp.size());
            }
        }).detach();
    }
}

// The helper that deletes a persistent TUN device `linger_ms` after this process has ended. It
// must not run from this executable, since the engine's clean-up stops every process started from
// it: a shell waits for the end of a pipe that only we hold (our end closes when we die, zombie or
// not), then lingers and deletes the device. Returns once the helper runs as the shell: until its
// exec the forked child is still an image of this executable, and a clean-up that ran then would
// stop it and leave the device behind for good. The device must therefore not exist before this
// returns. Gives the helper's pid, or -1 when it could not be started.
pid_t start_remover(const std::string& name, int linger_ms) {
    int alive_pipe[2], exec_pipe[2];
    if (::pipe2(alive_pipe, O_CLOEXEC) != 0) return -1;
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        ::close(alive_pipe[0]), ::close(alive_pipe[1]);
        return -1;
    }
    std::string script = "read -r _ <&3; sleep " + std::to_string(linger_ms / 1000.0) +
                         "; ip tuntap del dev " + name + " mode tun";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        // The alive pipe was made first, so exec_pipe[1] is never descriptor 3.
        if (alive_pipe[0] == 3)
            ::fcntl(3, F_SETFD, 0);
        else
            ::dup2(alive_pipe[0], 3);
        ::execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(alive_pipe[0]);  // alive_pipe[1] stays open for as long as we live
    ::close(exec_pipe[1]);
    if (pid < 0) ::close(alive_pipe[1]);
    // The child's copy of the write end closes at its exec (or its end): then read sees the end.
    char byte;
    while (pid > 0 && ::read(exec_pipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(exec_pipe[0]);
    return pid;
}

// Opens a TUN device with this name, silently: the behaviour script alone decides what the
// engine reads. Without the right to do so there is simply no device. With a linger time the
// device is made persistent and a helper removes it that long after this process has ended.
void open_tun(const std::string& name) {
    std::string linger = env("STAND_IN_TUN_LINGER_MS");
    pid_t remover = linger.empty() ? -1 : start_remover(name, std::atoi(linger.c_str()));
    // Without a device there is nothing for the helper to remove (a same-named device may be
    // someone else's).
    auto no_device = [remover] {
        if (remover > 0) ::kill(remover, SIGKILL), ::waitpid(remover, nullptr, 0);
    };
    auto failed = [&] {
        const int error = errno;
        no_device();
        if (env("STAND_IN_TUN_REQUIRED") != "1") return;
        line_to(stderr, stamp("FATAL",
                              "start service: start inbound/tun[tun-in]: configure tun "
                              "interface: " +
                                  std::string(std::strerror(error))));
        std::exit(1);
    };
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return failed();
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
        ::close(fd);
        return failed();
    }
    // Otherwise the device goes with our descriptor, at our end.
    if (remover > 0 && ::ioctl(fd, TUNSETPERSIST, 1) != 0) no_device();
}

void start_singbox_services(const nlohmann::json& config) {
    std::string controller, secret;
    if (auto e = config.find("experimental"); e != config.end() && e->is_object())
        if (auto c = e->find("clash_api"); c != e->end() && c->is_object()) {
            controller = c->value("external_controller", "");
            secret = c->value("secret", "");
        }
    if (!controller.empty()) {
        auto colon = controller.rfind(':');
        int fd = listen_on(controller.substr(0, colon), std::atoi(controller.c_str() + colon + 1));
        if (fd < 0) {
            line_to(stderr, stamp("FATAL", "start service: start clash-server: listen tcp " +
                                               controller + ": bind: address already in use"));
            std::exit(1);
        }
        std::thread(serve_controller, fd, secret).detach();
    }
    if (auto in = config.find("inbounds"); in != config.end() && in->is_array())
        for (auto& inbound : *in)
            if (inbound.is_object() && inbound.value("type", "") == "tun")
                open_tun(inbound.value("interface_name", "tun0"));
}

// --- Xray role: SOCKS5 listener ----------------------------------------------------------

void await_cue(const std::string& name) {
    const std::string cue = env("STAND_IN_STATE_DIR") + "/" + name;
    while (::access(cue.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The inbound's "accounts" when its "auth" is "password", none for "noauth". A client is
// served only through the method the inbound asks for.
struct SocksAccount {
    std::string user, pass;
};
using SocksAccounts = std::optional<std::vector<SocksAccount>>;

bool socks_greeting(int c, const SocksAccounts& accounts) {
    unsigned char head[2];
    if (!read_exact(c, head, 2) || head[0] != 5 || head[1] == 0) return false;
    std::vector<unsigned char> methods(head[1]);
    if (!read_exact(c, methods.data(), methods.size())) return false;
    const unsigned char wanted = accounts ? 2 : 0;
    const bool offered = std::find(methods.begin(), methods.end(), wanted) != methods.end();
    unsigned char choice[2] = {5, static_cast<unsigned char>(offered ? wanted : 0xFF)};
    write_all(c, choice, 2);
    if (!offered) return false;
    if (!accounts) return true;
    // RFC 1929: version 1, user name and password each with a one-byte length.
    unsigned char len[2];
    std::string user, pass;
    if (!read_exact(c, len, 2) || len[0] != 1) return false;
    user.resize(len[1]);
    auto* user_bytes = reinterpret_cast<unsigned char*>(user.data());
    if (!read_exact(c, user_bytes, user.size()) || !read_exact(c, len + 1, 1)) return false;
    pass.resize(len[1]);
    if (!read_exact(c, reinterpret_cast<unsigned char*>(pass.data()), pass.size())) return false;
    const bool known = std::any_of(accounts->begin(), accounts->end(), [&](const SocksAccount& a) {
        return a.user == user && a.pass == pass;
    });
    unsigned char verdict[2] = {1, static_cast<unsigned char>(known ? 0 : 1)};
    write_all(c, verdict, 2);
    return known;
}

void serve_socks(int listener, std::string mode, SocksAccounts accounts) {
    for (;;) {
        int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        std::thread([c, mode, accounts] {
            unsigned char req[10];
            if (socks_greeting(c, accounts) && read_exact(c, req, 10)) {
                if (const std::string hold = env("STAND_IN_SOCKS_HOLD"); !hold.empty()) {
                    append_file(env("STAND_IN_STATE_DIR") + "/socks-requests", "connect");
                    await_cue(hold);
                }
                unsigned char reply[10] = {
                    5, static_cast<unsigned char>(mode == "fail" ? 5 : 0), 0, 1, 0, 0, 0, 0, 0, 0};
                write_all(c, reply, 10);
            }
            ::close(c);
        }).detach();
    }
}

SocksAccounts socks_accounts(const nlohmann::json& inbound) {
    auto settings = inbound.value("settings", nlohmann::json::object());
    if (!settings.is_object() || settings.value("auth", "noauth") != "password") return {};
    std::vector<SocksAccount> out;
    if (auto list = settings.find("accounts"); list != settings.end() && list->is_array())
        for (auto& a : *list)
            if (a.is_object()) out.push_back({a.value("user", ""), a.value("pass", "")});
    return out;
}

void start_xray_services(const nlohmann::json& config, int start) {
    std::string mode = env("STAND_IN_SOCKS_REPLY");
    if (mode == "none") return;
    const bool taken = start <= std::atoi(env("STAND_IN_XRAY_PORT_TAKEN").c_str());
    if (auto in = config.find("inbounds"); in != config.end() && in->is_array())
        for (auto& inbound : *in)
            if (inbound.is_object() && inbound.value("protocol", "") == "socks") {
                int port = inbound.value("port", 0);
                std::string host = inbound.value("listen", "127.0.0.1");
                if (taken) (void)listen_on(host, port);  // held until this process ends
                int fd = listen_on(host, port);
                if (fd < 0) {
                    line_to(stderr,
                            "Failed to start: app/proxyman/inbound: failed to listen TCP on " +
                                std::to_string(port) + " > address already in use");
                    std::exit(23);
                }
                std::thread(serve_socks, fd, mode, socks_accounts(inbound)).detach();
            }
}

// --- behaviour script --------------------------------------------------------------------

void leave_orphan(const std::string& self, char** argv) {
    pid_t pid = ::fork();
    if (pid != 0) return;
    ::setsid();
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    std::string dir = env("STAND_IN_STATE_DIR");
    if (!dir.empty()) append_file(dir + "/orphans", std::to_string(::getpid()));
    ::setenv("STAND_IN_SINGBOX_SCRIPT", "hang", 1);
    ::setenv("STAND_IN_XRAY_SCRIPT", "hang", 1);
    ::setenv("STAND_IN_ORPHAN", "1", 1);
    ::execv(self.c_str(), argv);
    ::_exit(127);
}

[[noreturn]] void hang() {
    for (;;) ::pause();
}

std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lines as a core routing many connections writes them, paced to `per_second` on a steady
// clock (behind schedule it catches up at once, so the rate holds on average).
[[noreturn]] void flood(int per_second) {
    if (per_second <= 0) hang();
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0;; ++n) {
        const auto due = start + std::chrono::nanoseconds(n * 1'000'000'000LL / per_second);
        std::this_thread::sleep_until(due);
        line_to(stdout, stamp("INFO", "[" + std::to_string(1000000 + n % 9000000) +
                                          " 0ms] outbound/vless[proxy]: outbound connection to "
                                          "host" +
                                          std::to_string(n % 500) + ".example.com:443"));
    }
}

[[noreturn]] void run_script(const std::string& script, const std::string& self, char** argv) {
    std::stringstream steps(script);
    std::string step;
    while (std::getline(steps, step, ';')) {
        auto colon = step.find(':');
        std::string op = step.substr(0, colon);
        std::string arg = colon == std::string::npos ? "" : step.substr(colon + 1);
        if (op == "out")
            line_to(stdout, arg);
        else if (op == "err")
            line_to(stderr, arg);
        else if (op == "hex") {
            std::string bytes = unhex(arg) + "\n";
            std::fwrite(bytes.data(), 1, bytes.size(), stdout);
            std::fflush(stdout);
        } else if (op == "sleep")
            std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(arg.c_str())));
        else if (op == "await")
            await_cue(arg);
        else if (op == "exit")
            std::_Exit(std::atoi(arg.c_str()));
        else if (op == "signal") {
            ::signal(std::atoi(arg.c_str()), SIG_DFL);
            ::raise(std::atoi(arg.c_str()));
        } else if (op == "ignore-term")
            ::signal(SIGTERM, SIG_IGN);
        else if (op == "orphan")
            leave_orphan(self, argv);
        else if (op == "flood")
            flood(std::atoi(arg.c_str()));
        else if (op == "hang")
            hang();
    }
    hang();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string role, config_path;
    if (args.size() >= 3 && args[0] == "run" && args[1] == "-c")
        role = "sing-box", config_path = args[2];
    else if (args.size() >= 2 && args[0] == "-c")
        role = "xray", config_path = args[1];
    else {
        line_to(stderr, "stand-in-core: usage: run -c FILE -D DIR | -c FILE");
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    std::string self = "/proc/self/exe";
    bool orphan = !env("STAND_IN_ORPHAN").empty();
    int start = orphan ? 0 : record_start(role);

    nlohmann::json config;
    {
        std::ifstream in(config_path);
        config = nlohmann::json::parse(in, nullptr, false);
    }
    if (!orphan) {
        if (!config.is_object()) {
            line_to(stderr, stamp("FATAL", "decode config at " + config_path + ": invalid JSON"));
            return 1;
        }
        if (role == "sing-box")
            start_singbox_services(config);
        else
            start_xray_services(config, start);
    }

    std::string var = role == "sing-box" ? "STAND_IN_SINGBOX_SCRIPT" : "STAND_IN_XRAY_SCRIPT";
    std::string script = env((var + "_" + std::to_string(start)).c_str());
    if (script.empty()) script = env(var.c_str());
    if (script.empty())
        script = role == "sing-box" ? "out:" + stamp("INFO", "sing-box started (0.00s)")
                                    : "out:Xray 0.0.0 (stand-in) started";
    run_script(script, self, argv);
}
