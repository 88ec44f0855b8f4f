// The connect routine. It runs as one coroutine on the runtime and never blocks a worker: the
// blocking pieces (process kills, the download, /proc scans) hop to the blocking pool.
//
// Races: a disconnect or a later connect claims the state (a new generation) and wakes this
// routine's waits through its cancel channel. The routine checks its generation after every
// step that waits, and VpnState::commit refuses its statuses once the generation is stale;
// whatever it started is stopped on its way out. So of two overlapping connects the later one
// wins, and a connect never publishes "connected" after the user disconnected.

#include "vpn/connect.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/read.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <chrono>
#include <system_error>

#include "support/blocking.h"
#include "support/text.h"
#include "support/url.h"
#include "vpn/cleanup.h"
#include "vpn/core_files.h"
#include "vpn/http_client.h"
#include "vpn/links.h"
#include "vpn/outbounds.h"
#include "vpn/sidecar.h"
#include "vpn/traffic.h"
#include "vpn/xray_config.h"

namespace vpn {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;
using Result = std::expected<VpnStatus, std::string>;
using CancelChannel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;

constexpr std::uint16_t kFallbackLocalPort = 10808;
constexpr auto kXrayProbeDeadline = std::chrono::seconds(12);
constexpr auto kXrayProbePause = std::chrono::milliseconds(300);
// One probe attempt has no limit of its own in the routine's description; a proxy that
// accepts and then says nothing must still not hold the routine past its deadline.
constexpr auto kXrayProbeAttemptLimit = std::chrono::seconds(2);
constexpr auto kStartupWait = std::chrono::seconds(20);
constexpr auto kDownloadLimit = std::chrono::seconds(20);
constexpr auto kLastLinesWait = std::chrono::milliseconds(500);
constexpr int kStartAttempts = 3;

constexpr std::string_view kSubscriptionUserAgent = "SFA/1.13.12 (Velmorian; sing-box)";
constexpr std::string_view kSubscriptionAccept = "application/json, text/plain, */*";
constexpr std::string_view kAdapterBusy =
    "Не удалось поднять сетевой туннель — адаптер занят. Отключите другой VPN и попробуйте снова.";
constexpr std::string_view kXrayNoTunnel =
    "xray не смог установить xHTTP-туннель за 12 секунд. Попробуйте другой сервер.";

bool core_present(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(st);
}

std::string trimmed(const std::optional<std::string>& text) {
    return text ? std::string(support::trim_unicode_whitespace(*text)) : std::string();
}

// Downloads the subscription's sing-box configuration; nullopt when there is none to use.
std::optional<std::string> download_client_config(const std::string& url,
                                                  const std::optional<std::string>& hwid,
                                                  const std::filesystem::path& extra_ca) {
    HttpGet get;
    get.url = url;
    get.timeout = kDownloadLimit;
    get.extra_ca_file = extra_ca;
    get.headers = {{"User-Agent", std::string(kSubscriptionUserAgent)},
                   {"Accept", std::string(kSubscriptionAccept)}};
    if (hwid) get.headers.emplace_back("x-hwid", *hwid);
    auto answer = http_get(get);
    if (!answer) {
        log_stderr(fmt::format("[client-config] ошибка запроса: {}", answer.error()));
        return std::nullopt;
    }
    log_stderr(fmt::format("[client-config] GET → {} {} ({} байт)", answer->status,
                           reason_phrase(answer->status), answer->body.size()));
    if (!looks_like_singbox_config(answer->body)) {
        log_stderr(
            "[client-config] ответ не похож на sing-box конфиг (панель отдала другой "
            "формат для этого UA)");
        return std::nullopt;
    }
    return std::move(answer->body);
}

// What the watcher of a session core needs from its launch.
struct CoreOutput {
    std::string name;
    std::shared_ptr<OutputTail> tail;
    std::shared_ptr<ReadersDoneChannel> readers_done;
};

// Watches one core of the committed session: when it ends on its own while its session is still
// the current one and connected, "error" is committed ("<core> остановился (<exit status>):
// <its last line>") and the session's other cores are stopped. A core killed by a disconnect or
// a later connect finds its generation gone; the second core of a session that was already
// ended finds the phase no longer "connected".
asio::awaitable<void> watch_core_exit(shell::AppHandle& app, std::weak_ptr<VpnState> weak,
                                      std::uint64_t generation, std::optional<std::string> label,
                                      CoreOutput core, platform::UniqueFd notifier) {
    auto executor = co_await asio::this_coro::executor;
    asio::posix::stream_descriptor exit_event(executor, notifier.get());
    co_await exit_event.async_wait(asio::posix::descriptor_base::wait_read,
                                   as_tuple(asio::use_awaitable));
    auto status = platform::peek_exit_status(notifier);
    exit_event.release();  // `notifier` still owns the descriptor
    // Let the readers hand over the core's last lines before the tail is read.
    asio::steady_timer limit(executor, kLastLinesWait);
    co_await (core.readers_done->async_receive(as_tuple(asio::use_awaitable)) ||
              limit.async_wait(as_tuple(asio::use_awaitable)));

    auto state = weak.lock();
    if (!state) co_return;
    std::string exit_text = status ? platform::exit_status_text(*status) : "exit code: ?";
    std::string last = last_tail_line(core.tail->copy());
    std::string message = last.empty()
                              ? fmt::format("{} остановился ({})", core.name, exit_text)
                              : fmt::format("{} остановился ({}): {}", core.name, exit_text, last);
    VpnStatus error;
    error.phase = Phase::Error;
    error.server_label = std::move(label);
    error.error = message;
    auto ended = state->commit(app, generation, std::move(error), {}, Phase::Connected);
    if (ended.outcome != CommitOutcome::Published) co_return;
    emit_vpn_log(app, "[vpn] ERROR: " + message);
    co_await kill_children(app, ended.released.processes);
}

class ConnectRun {
  public:
    ConnectRun(shell::AppHandle& app, std::shared_ptr<VpnState> state, VpnConnectArg request,
               asio::any_io_executor executor)
        : app_(app),
          state_(std::move(state)),
          request_(std::move(request)),
          executor_(executor),
          cancel_(std::make_shared<CancelChannel>(executor, 1)),
          claimant_(std::make_shared<Claimant>()) {
        claimant_->wake = [cancel = cancel_] { cancel->try_send(asio::error_code{}, true); };
    }

    asio::awaitable<Result> run();
    asio::awaitable<Result> fail(std::string message);
    // Stops what this connect started and answers the status of the request that took over.
    asio::awaitable<Result> superseded();

  private:
    bool current() const { return state_->is_current(generation_); }
    // Waits for the timer unless cancelled first; false when cancelled.
    asio::awaitable<bool> pause(std::chrono::steady_clock::duration duration);
    asio::awaitable<std::optional<nlohmann::json>> config_from_subscription();
    asio::awaitable<std::expected<nlohmann::json, Result>> config_from_link();
    asio::awaitable<std::expected<nlohmann::json, Result>> xray_path(const VlessLink& link);
    // Keeps a started core (and what its watcher will need) with this connect's processes.
    void adopt(LaunchedSidecar& launched, std::string_view name);
    void drop_last(CoreProcessList& into);
    asio::awaitable<Result> commit_connected(std::string secret);

    shell::AppHandle& app_;
    std::shared_ptr<VpnState> state_;
    VpnConnectArg request_;
    asio::any_io_executor executor_;
    std::shared_ptr<CancelChannel> cancel_;
    std::shared_ptr<Claimant> claimant_;
    std::uint64_t generation_ = 0;
    CoreProcessList local_;
    std::vector<CoreOutput> outputs_;  // one per entry of local_, in the same order
};

asio::awaitable<bool> ConnectRun::pause(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(executor_, duration);
    auto r = co_await (timer.async_wait(as_tuple(asio::use_awaitable)) ||
                       cancel_->async_receive(as_tuple(asio::use_awaitable)));
    co_return r.index() == 0 && current();
}

void ConnectRun::adopt(LaunchedSidecar& launched, std::string_view name) {
    local_.push_back(std::move(launched.process));
    outputs_.push_back({std::string(name), launched.tail, launched.readers_done});
}

void ConnectRun::drop_last(CoreProcessList& into) {
    into.push_back(std::move(local_.back()));
    local_.pop_back();
    outputs_.pop_back();
}

asio::awaitable<Result> ConnectRun::superseded() {
    co_await kill_children(app_, local_);
    // Whoever made this generation stale announced what it does: "disconnected" for a
    // disconnect, "connecting" with its label for a later connect. Never "connected", so the
    // page can tell this answer from its own connect's success.
    co_return state_->overtaken_by(*claimant_).value_or(VpnStatus{});
}

asio::awaitable<Result> ConnectRun::fail(std::string message) {
    co_await kill_children(app_, local_);
    if (!fail_connect(app_, *state_, generation_, request_.server_label, message))
        co_return co_await superseded();
    co_return std::unexpected(std::move(message));
}

asio::awaitable<Result> ConnectRun::commit_connected(std::string secret) {
    std::vector<platform::UniqueFd> notifiers;
    for (auto& process : local_) notifiers.push_back(process.exit_notifier());
    VpnStatus connected;
    connected.phase = Phase::Connected;
    connected.server_label = request_.server_label;
    connected.started_at_ms = now_unix_ms();
    auto committed =
        state_->commit(app_, generation_, connected, Session{std::move(local_), std::move(secret)});
    local_ = std::move(committed.released.processes);  // ours when refused, else a replaced one
    if (committed.outcome != CommitOutcome::Published) co_return co_await superseded();
    co_await kill_children(app_, local_);
    emit_vpn_log(app_, "[vpn] connected");
    for (std::size_t i = 0; i < notifiers.size(); ++i) {
        if (!notifiers[i]) continue;
        asio::co_spawn(app_.runtime(),
                       watch_core_exit(app_, state_, generation_, request_.server_label,
                                       outputs_[i], std::move(notifiers[i])),
                       asio::detached);
    }
    co_return connected;
}

asio::awaitable<std::optional<nlohmann::json>> ConnectRun::config_from_subscription() {
    const auto& routing = request_.routing;
    std::optional<std::string> text;
    if (split_tunnelling_on(routing.split_mode)) {
        log_stderr(fmt::format(
            "[client-config] раздельное туннелирование ({}) — конфиг из подписки пропущен",
            routing.split_mode));
        emit_vpn_log(app_, fmt::format("[vpn] split={}", routing.split_mode));
    } else if (std::string own = trimmed(request_.client_config); !own.empty() && own[0] == '{') {
        log_stderr(fmt::format("[client-config] взят из фронтенда ({} байт)", own.size()));
        text = std::move(own);
    } else if (request_.sub_url && !request_.sub_url->empty()) {
        // Named, not a temporary inside the co_await (GCC 12 would destroy it twice).
        auto download = [url = *request_.sub_url, hwid = request_.hwid,
                         ca = state_->extra_ca_file] {
            return download_client_config(url, hwid, ca);
        };
        text = co_await support::run_blocking(app_.blocking(), std::move(download));
    } else {
        log_stderr("[client-config] нет sub_url — пропускаю загрузку");
    }
    if (!text) co_return std::nullopt;

    PatchEnvironment environment;
    environment.resource_folder = app_.folder(shell::Folder::Resource);
    auto patched = patch_client_config(*text, selected_server(request_.vless_url),
                                       routing.kill_switch, environment);
    if (!patched) {
        log_stderr(fmt::format("[vpn] client-config откат на ссылку: {}", patched.error()));
        emit_vpn_log(app_, fmt::format("[client-config] откат на ссылку: {}", patched.error()));
        co_return std::nullopt;
    }
    co_return std::move(*patched);
}

asio::awaitable<std::expected<nlohmann::json, Result>> ConnectRun::xray_path(
    const VlessLink& link) {
    auto xray = find_sidecar(app_.folder(shell::Folder::Resource), kXrayCore);
    // (Texts are built before each co_await: GCC 12 cannot keep a string literal alive across
    // a suspension inside one full-expression.)
    if (!core_present(xray)) {
        std::string message =
            fmt::format("Для xHTTP-сервера нужен xray: {} не найден", xray.string());
        co_return std::unexpected(co_await fail(std::move(message)));
    }
    std::uint16_t port = free_local_port();
    auto written = write_config_file(app_.folder(shell::Folder::LocalData), "xray_config.json",
                                     build_xray_config(link, port));
    if (!written) co_return std::unexpected(co_await fail(written.error()));
    std::vector<std::string> args = {"-c", written->string()};
    auto launched =
        co_await launch_sidecar(app_, std::string(kXrayCore), xray, std::move(args), {}, {});
    if (!current()) co_return std::unexpected(co_await superseded());
    if (!launched) co_return std::unexpected(co_await fail(launched.error()));
    adopt(*launched, kXrayCore);

    auto deadline = std::chrono::steady_clock::now() + kXrayProbeDeadline;
    for (;;) {
        asio::steady_timer limit(executor_, kXrayProbeAttemptLimit);
        auto probe =
            co_await (socks5_probe_once(port) || limit.async_wait(as_tuple(asio::use_awaitable)));
        if (probe.index() == 0 && std::get<0>(probe)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string message(kXrayNoTunnel);
            co_return std::unexpected(co_await fail(std::move(message)));
        }
        if (!co_await pause(kXrayProbePause)) co_return std::unexpected(co_await superseded());
    }
    co_return build_xray_socks_config(link.host, port, request_.routing);
}

asio::awaitable<std::expected<nlohmann::json, Result>> ConnectRun::config_from_link() {
    const std::string& link = request_.vless_url;
    if (is_hysteria2_link(link)) {
        auto parsed = parse_hysteria2_url(link);
        if (!parsed) {
            std::string message = fmt::format("Конфигурация: {}", parsed.error());
            co_return std::unexpected(co_await fail(std::move(message)));
        }
        co_return build_hysteria2_config(*parsed, request_.routing);
    }
    auto parsed = parse_vless_url(link);
    if (!parsed) {
        std::string message = fmt::format("Конфигурация: {}", parsed.error());
        co_return std::unexpected(co_await fail(std::move(message)));
    }
    if (parsed->type == "xhttp" || parsed->type == "splithttp")
        co_return co_await xray_path(*parsed);
    auto built = build_vless_config(*parsed, request_.routing);
    if (!built) {
        std::string message = fmt::format("Конфигурация: {}", built.error());
        co_return std::unexpected(co_await fail(std::move(message)));
    }
    co_return std::move(*built);
}

asio::awaitable<Result> ConnectRun::run() {
    VpnState& state = *state_;
    const auto& label = request_.server_label;
    VpnStatus connecting;
    connecting.phase = Phase::Connecting;
    connecting.server_label = label;
    generation_ = state.claim(connecting, claimant_);

    // 1. Stop the previous session ("disconnected"); 2. "connecting".
    co_await stop_session(app_, state, generation_);
    if (state.commit(app_, generation_, connecting).outcome == CommitOutcome::Refused)
        co_return co_await superseded();

    // 3, 4. The engine and its stale copies.
    auto singbox = find_sidecar(app_.folder(shell::Folder::Resource), kSingBoxCore);
    if (!core_present(singbox)) {
        std::string message = fmt::format("Движок sing-box не найден: {}", singbox.string());
        co_return co_await fail(std::move(message));
    }
    co_await cleanup_stale_engine(app_, singbox);
    if (!current()) co_return co_await superseded();

    // 5.–8. What is asked for.
    const bool hysteria2 = is_hysteria2_link(request_.vless_url);
    log_stderr(fmt::format("[vpn] connect: server={} hysteria2={} client_config={} sub_url={}",
                           debug_label(label), hysteria2, trimmed(request_.client_config).size(),
                           request_.sub_url ? url_for_log(*request_.sub_url) : "-"));
    emit_vpn_log(app_, fmt::format("[vpn] connect server={} proto={}", label ? *label : "?",
                                   hysteria2 ? "hysteria2" : "vless"));

    // 9.–13. Where the configuration comes from.
    auto config = co_await config_from_subscription();
    if (!current()) co_return co_await superseded();
    log_stderr(fmt::format("[vpn] config source: {}",
                           config ? "клиентский конфиг из подписки" : "построен из ссылки"));
    emit_vpn_log(app_, fmt::format("[vpn] config-source={}", config ? "subscription" : "link"));
    if (!config) {
        auto built = co_await config_from_link();
        if (!built) co_return std::move(built.error());
        config = std::move(*built);
    }

    // 15., 16. Statistics endpoint with this session's secret; the file.
    const std::string secret = new_controller_secret();
    set_statistics_endpoint(*config, secret);
    auto config_path =
        write_config_file(app_.folder(shell::Folder::LocalData), "singbox_config.json", *config);
    if (!config_path) co_return co_await fail(config_path.error());
    log_stderr(fmt::format("[vpn] sing-box config → {}", config_path->string()));
    log_stderr(fmt::format("[vpn] bin: {}", singbox.string()));

    // 17., 18. Start attempts.
    auto folder = config_path->parent_path();
    std::vector<std::string> args = {"run", "-c", config_path->string(), "-D",
                                     folder.empty() ? "." : folder.string()};
    const std::vector<std::string> ready_patterns = {"sing-box started"};
    const std::vector<std::string> error_patterns = {"FATAL", "panic:"};
    std::optional<std::string> latest_launch_failure;
    bool started = false;
    for (int attempt = 1; attempt <= kStartAttempts && !started; ++attempt) {
        if (attempt > 1) {
            co_await cleanup_stale_engine(app_, singbox);
            if (!current()) co_return co_await superseded();
        }
        auto launched = co_await launch_sidecar(app_, std::string(kSingBoxCore), singbox, args,
                                                ready_patterns, error_patterns);
        if (!current()) co_return co_await superseded();
        if (!launched) {
            latest_launch_failure = launched.error();
            continue;
        }
        adopt(*launched, kSingBoxCore);
        asio::steady_timer limit(executor_, kStartupWait);
        auto outcome = co_await (launched->startup->async_receive(as_tuple(asio::use_awaitable)) ||
                                 limit.async_wait(as_tuple(asio::use_awaitable)) ||
                                 cancel_->async_receive(as_tuple(asio::use_awaitable)));
        if (outcome.index() == 2 || !current()) co_return co_await superseded();
        bool ready = outcome.index() == 1;  // silence counts as ready
        if (outcome.index() == 0) {
            auto& [ec, signal] = std::get<0>(outcome);
            ready = !ec && signal.ready;
        }
        if (ready) {
            started = true;
            break;
        }
        CoreProcessList failed;
        drop_last(failed);
        co_await kill_children(app_, failed);
    }
    if (!started) {
        std::string message = latest_launch_failure.value_or(std::string(kAdapterBusy));
        co_return co_await fail(std::move(message));
    }

    // 20. Commit.
    co_return co_await commit_connected(secret);
}

}  // namespace

bool split_tunnelling_on(std::string_view split_mode) {
    return !split_mode.empty() && split_mode != "off";
}

bool is_hysteria2_link(std::string_view link) {
    return link.starts_with("hysteria2://") || link.starts_with("hy2://");
}

std::string debug_label(const std::optional<std::string>& label) {
    if (!label) return "None";
    std::string out = "Some(\"";
    for (unsigned char c : *label) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out.push_back(static_cast<char>(c));
        }
    }
    out += "\")";
    return out;
}

bool looks_like_singbox_config(std::string_view body) {
    auto text = support::trim_unicode_whitespace(body);
    return !text.empty() && text.front() == '{' &&
           body.find("\"outbounds\"") != std::string_view::npos &&
           body.find("\"route\"") != std::string_view::npos;
}

std::optional<ServerEndpoint> selected_server(std::string_view link) {
    auto url = support::parse_url(link);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    auto host = support::resolvable_host(*url->host);  // as the link parsers give it
    if (!host) return std::nullopt;
    return ServerEndpoint{std::move(*host), url->port.value_or(443)};
}

void set_statistics_endpoint(nlohmann::json& config, std::string_view secret) {
    if (!config.is_object()) return;
    auto& experimental = config["experimental"];
    if (experimental.is_null()) experimental = nlohmann::json::object();
    if (!experimental.is_object()) return;
    experimental["clash_api"] = {
        {"external_controller", fmt::format("127.0.0.1:{}", kClashApiPort)},
        {"secret", std::string(secret)},
    };
}

std::string url_for_log(std::string_view url) {
    auto parsed = support::parse_url(url);
    if (!parsed) return "<unreadable>";
    std::string out = parsed->scheme + ":";
    if (parsed->host) out += "//" + *parsed->host;
    if (parsed->port) out += fmt::format(":{}", *parsed->port);
    if (!parsed->path.empty() || parsed->query || !parsed->username.empty()) out += "/…";
    return out;
}

std::string new_controller_secret() {
    std::array<unsigned char, 32> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // No secure randomness: leave the endpoint without a secret rather than a guessable one.
        return {};
    }
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::uint16_t free_local_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return kFallbackLocalPort;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    std::uint16_t port = kFallbackLocalPort;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::listen(fd, 128) == 0 && ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

asio::awaitable<bool> socks5_probe_once(std::uint16_t port) {
    asio::ip::tcp::socket socket(co_await asio::this_coro::executor);
    auto token = as_tuple(asio::use_awaitable);
    auto [connect_ec] =
        co_await socket.async_connect({asio::ip::make_address_v4("127.0.0.1"), port}, token);
    if (connect_ec) co_return false;
    static constexpr std::array<std::uint8_t, 3> greeting = {0x05, 0x01, 0x00};
    static constexpr std::array<std::uint8_t, 10> request = {0x05, 0x01, 0x00, 0x01, 0x01,
                                                             0x01, 0x01, 0x01, 0x01, 0xBB};
    std::array<std::uint8_t, 4> reply{};
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(greeting), token); ec)
        co_return false;
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(reply.data(), 2), token);
        ec || reply[0] != 0x05 || reply[1] != 0x00)
        co_return false;
    if (auto [ec, n] = co_await asio::async_write(socket, asio::buffer(request), token); ec)
        co_return false;
    if (auto [ec, n] = co_await asio::async_read(socket, asio::buffer(reply.data(), 4), token); ec)
        co_return false;
    co_return reply[1] == 0x00;
}

asio::awaitable<std::expected<VpnStatus, std::string>> connect_vpn(shell::AppHandle& app,
                                                                   std::shared_ptr<VpnState> state,
                                                                   VpnConnectArg request) {
    auto label = request.server_label;
    ConnectRun run(app, state, std::move(request), co_await asio::this_coro::executor);
    std::string surprise;
    try {
        co_return co_await run.run();
    } catch (const std::exception& e) {
        surprise = e.what();
    } catch (...) {
        surprise = "unknown error";
    }
    // Nothing should throw in the routine; if something did, end like any failed connect.
    co_return co_await run.fail(surprise);
}

}  // namespace vpn
