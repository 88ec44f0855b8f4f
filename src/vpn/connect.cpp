// The connect routine. It runs as one coroutine on the runtime and never blocks a worker: the
// blocking pieces (process kills, the download, /proc scans) hop to the blocking pool.
//
// Races: a disconnect or a later connect claims the state (a new generation) and wakes this
// routine's waits through its cancel channel. The routine checks its generation after every
// step that waits, and VpnState::commit refuses its statuses once the generation is stale;
// whatever it started is stopped on its way out. So of two overlapping connects the later one
// wins, and a connect never publishes "connected" after the user disconnected. From the moment
// it writes the core files (VpnState::engage) until its cores are stopped or handed to the
// session, the request that took over waits for it: no core of an overtaken connect runs beside
// the next one's, or after a disconnect (or a quit) has answered.

#include "vpn/connect.h"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <array>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <system_error>

#include "support/url.h"
#include "vpn/cleanup.h"
#include "vpn/config_source.h"
#include "vpn/connect_attempt.h"
#include "vpn/core_files.h"
#include "vpn/engine_start.h"
#include "vpn/links.h"
#include "vpn/local_proxy.h"
#include "vpn/outbounds.h"
#include "vpn/session_commit.h"
#include "vpn/socks_credentials.h"
#include "vpn/traffic.h"
#include "vpn/xray_config.h"

namespace vpn {
namespace {

using namespace asio::experimental::awaitable_operators;
using asio::experimental::as_tuple;

constexpr int kXrayPortTries = 3;
constexpr auto kXrayProbeDeadline = std::chrono::seconds(12);
constexpr auto kXrayProbePause = std::chrono::milliseconds(300);
// One probe attempt has no limit of its own in the routine's description; a proxy that
// accepts and then says nothing must still not hold the routine past its deadline.
constexpr auto kXrayProbeAttemptLimit = std::chrono::seconds(2);

constexpr std::string_view kXrayNoTunnel =
    "xray не смог установить xHTTP-туннель за 12 секунд. Попробуйте другой сервер.";

bool core_present(const std::filesystem::path& path) {
    std::error_code ec;
    auto st = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(st);
}

// The xHTTP road: Xray carries the link and sing-box reaches it through a local SOCKS5 port,
// once that port answers.
asio::awaitable<ConnectStep<nlohmann::json>> xray_path(ConnectAttempt& attempt,
                                                       const VlessLink& link) {
    auto& app = attempt.app();
    auto xray = find_sidecar(app.folder(shell::Folder::Resource), kXrayCore);
    // (Texts are built before each co_await: GCC 12 cannot keep a string literal alive across
    // a suspension inside one full-expression.)
    if (!core_present(xray)) {
        std::string message =
            fmt::format("Для xHTTP-сервера нужен xray: {} не найден", xray.string());
        co_return std::unexpected(co_await attempt.fail(std::move(message)));
    }
    // The port is free when picked, but another program can take it before Xray binds it; Xray
    // then ends at once saying so, and the next try gets a new port.
    std::uint16_t port = 0;
    const SocksCredentials credentials = new_socks_credentials();
    for (int port_try = 1;; ++port_try) {
        port = free_local_port(attempt.executor());
        auto written = write_config_file(app.folder(shell::Folder::LocalData), "xray_config.json",
                                         build_xray_config(link, port, credentials));
        if (!written) co_return std::unexpected(co_await attempt.fail(written.error()));
        std::vector<std::string> args = {"-c", written->string()};
        auto launched =
            co_await launch_sidecar(app, std::string(kXrayCore), xray, std::move(args), {}, {});
        if (!attempt.current()) co_return std::unexpected(co_await attempt.superseded());
        if (launched) {
            attempt.adopt(*launched, kXrayCore);
            break;
        }
        if (!launched.error().port_taken || port_try == kXrayPortTries)
            co_return std::unexpected(co_await attempt.fail(std::move(launched.error().text)));
        log_stderr(fmt::format("[vpn] xray: port {} taken before the bind, trying another", port));
    }

    auto deadline = std::chrono::steady_clock::now() + kXrayProbeDeadline;
    for (;;) {
        asio::steady_timer limit(attempt.executor(), kXrayProbeAttemptLimit);
        auto probe = co_await (socks5_probe_once(port, credentials) ||
                               limit.async_wait(as_tuple(asio::use_awaitable)) ||
                               attempt.cancel().async_receive(as_tuple(asio::use_awaitable)));
        // A take-over during the probe: sing-box is not started, nor its file written.
        if (probe.index() == 2 || !attempt.current())
            co_return std::unexpected(co_await attempt.superseded());
        if (probe.index() == 0 && std::get<0>(probe)) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            std::string message(kXrayNoTunnel);
            co_return std::unexpected(co_await attempt.fail(std::move(message)));
        }
        if (!co_await attempt.pause(kXrayProbePause))
            co_return std::unexpected(co_await attempt.superseded());
    }
    co_return build_xray_socks_config(link.host, port, credentials, attempt.request().routing);
}

asio::awaitable<ConnectStep<nlohmann::json>> config_from_link(ConnectAttempt& attempt) {
    const std::string& link = attempt.request().vless_url;
    const auto& routing = attempt.request().routing;
    if (is_hysteria2_link(link)) {
        auto parsed = parse_hysteria2_url(link);
        if (!parsed) {
            std::string message = fmt::format("Конфигурация: {}", parsed.error());
            co_return std::unexpected(co_await attempt.fail(std::move(message)));
        }
        co_return build_hysteria2_config(*parsed, routing);
    }
    auto parsed = parse_vless_url(link);
    if (!parsed) {
        std::string message = fmt::format("Конфигурация: {}", parsed.error());
        co_return std::unexpected(co_await attempt.fail(std::move(message)));
    }
    if (parsed->type == "xhttp" || parsed->type == "splithttp")
        co_return co_await xray_path(attempt, *parsed);
    auto built = build_vless_config(*parsed, routing);
    if (!built) {
        std::string message = fmt::format("Конфигурация: {}", built.error());
        co_return std::unexpected(co_await attempt.fail(std::move(message)));
    }
    co_return std::move(*built);
}

asio::awaitable<ConnectResult> run_connect(ConnectAttempt& attempt) {
    auto& app = attempt.app();
    VpnState& state = *attempt.state();
    const auto& request = attempt.request();
    const auto& label = request.server_label;
    VpnStatus connecting;
    connecting.phase = Phase::Connecting;
    connecting.server_label = label;
    attempt.claim(connecting);

    // The previous session ends ("disconnected") before this one announces "connecting".
    co_await stop_session(app, state, attempt.generation());
    if (state.commit(app, attempt.generation(), connecting).outcome == CommitOutcome::Refused)
        co_return co_await attempt.superseded();

    // The engine, and its stale copies gone.
    auto singbox = find_sidecar(app.folder(shell::Folder::Resource), kSingBoxCore);
    if (!core_present(singbox)) {
        std::string message = fmt::format("Движок sing-box не найден: {}", singbox.string());
        co_return co_await attempt.fail(std::move(message));
    }
    co_await cleanup_stale_engine(app, singbox);
    if (!attempt.current()) co_return co_await attempt.superseded();

    const bool hysteria2 = is_hysteria2_link(request.vless_url);
    log_stderr(fmt::format("[vpn] connect: server={} hysteria2={} client_config={} sub_url={}",
                           debug_label(label), hysteria2,
                           trimmed_client_config(request.client_config).size(),
                           request.sub_url ? url_for_log(*request.sub_url) : "-"));
    emit_vpn_log(app, fmt::format("[vpn] connect server={} proto={}", label ? *label : "?",
                                  hysteria2 ? "hysteria2" : "vless"));

    // Where the configuration comes from.
    auto config = co_await config_from_subscription(app, request, state.extra_ca_file);
    // From here on the files and the cores are this connect's: a request that takes over waits
    // until it has let go of them.
    if (!attempt.engage()) co_return co_await attempt.superseded();
    log_stderr(fmt::format("[vpn] config source: {}",
                           config ? "клиентский конфиг из подписки" : "построен из ссылки"));
    emit_vpn_log(app, fmt::format("[vpn] config-source={}", config ? "subscription" : "link"));
    if (!config) {
        auto built = co_await config_from_link(attempt);
        if (!built) co_return std::move(built.error());
        config = std::move(*built);
    }

    // The statistics endpoint with this session's secret, and the file.
    const std::string secret = new_controller_secret();
    set_statistics_endpoint(*config, secret);
    auto config_path =
        write_config_file(app.folder(shell::Folder::LocalData), "singbox_config.json", *config);
    if (!config_path) co_return co_await attempt.fail(config_path.error());
    log_stderr(fmt::format("[vpn] sing-box config → {}", config_path->string()));
    log_stderr(fmt::format("[vpn] bin: {}", singbox.string()));

    auto started = co_await start_engine(attempt, singbox, *config_path);
    if (!started) co_return std::move(started.error());
    co_return co_await commit_connected(attempt, secret);
}

}  // namespace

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

asio::awaitable<std::expected<VpnStatus, std::string>> connect_vpn(shell::AppHandle& app,
                                                                   std::shared_ptr<VpnState> state,
                                                                   VpnConnectArg request) {
    ConnectAttempt attempt(app, std::move(state), std::move(request),
                           co_await asio::this_coro::executor);
    std::string surprise;
    try {
        co_return co_await run_connect(attempt);
    } catch (const std::exception& e) {
        surprise = e.what();
    } catch (...) {
        surprise = "unknown error";
    }
    // Nothing should throw in the routine; if something did, end like any failed connect.
    co_return co_await attempt.fail(surprise);
}

}  // namespace vpn
