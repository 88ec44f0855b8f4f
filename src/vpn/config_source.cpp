/*
 * Picks the configuration source for a connect in priority order: none under split tunnelling,
 * then the page's own JSON text, then a download from the subscription address. The chosen text
 * then goes through patch_client_config. The download runs on the blocking pool and yields text
 * only when the body looks like a configuration. Every miss returns nullopt and is logged to
 * standard error; a patch error also goes to the page's VPN log.
 */
#include "vpn/config_source.h"

#include <fmt/format.h>

#include <chrono>
#include <string>
#include <utility>

#include "support/blocking.h"
#include "support/text.h"
#include "support/url.h"
#include "vpn/http_client.h"
#include "vpn/state.h"

namespace vpn {
namespace {

// The timeout handed to the subscription request.
constexpr auto kDownloadLimit = std::chrono::seconds(20);
constexpr std::string_view kSubscriptionUserAgent = "SFA/1.13.12 (Velmorian; sing-box)";
constexpr std::string_view kSubscriptionAccept = "application/json, text/plain, */*";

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
    // The x-hwid header is sent only when the request carries a hardware id.
    if (hwid) get.headers.emplace_back("x-hwid", *hwid);
    auto answer = http_get(get);
    if (!answer) {
        log_stderr(fmt::format("[client-config] ошибка запроса: {}", answer.error()));
        return std::nullopt;
    }
    log_stderr(fmt::format("[client-config] GET → {} {} ({} байт)", answer->status,
                           reason_phrase(answer->status), answer->body.size()));
    // The status code is only logged; a body that passes the shape test is used even with an error
    // status.
    if (!looks_like_singbox_config(answer->body)) {
        log_stderr(
            "[client-config] ответ не похож на sing-box конфиг (панель отдала другой "
            "формат для этого UA)");
        return std::nullopt;
    }
    return std::move(answer->body);
}

}  // namespace

asio::awaitable<std::optional<nlohmann::json>> config_from_subscription(
    shell::AppHandle& app, const VpnConnectArg& request, std::filesystem::path extra_ca) {
    const auto& routing = request.routing;
    std::optional<std::string> text;
    if (split_tunnelling_on(routing.split_mode)) {
        log_stderr(fmt::format(
            "[client-config] раздельное туннелирование ({}) — конфиг из подписки пропущен",
            routing.split_mode));
        emit_vpn_log(app, fmt::format("[vpn] split={}", routing.split_mode));
    } else if (std::string own = trimmed_client_config(request.client_config);
               !own.empty() && own[0] == '{') {
        log_stderr(fmt::format("[client-config] взят из фронтенда ({} байт)", own.size()));
        text = std::move(own);
    } else if (request.sub_url && !request.sub_url->empty()) {
        // Named, not a temporary inside the co_await (GCC 12 would destroy it twice).
        auto download = [url = *request.sub_url, hwid = request.hwid, ca = std::move(extra_ca)] {
            return download_client_config(url, hwid, ca);
        };
        // The lambda holds its own copies of url, hwid and the CA path, so the blocking call reads
        // nothing from `request`.
        text = co_await support::run_blocking(app.blocking(), std::move(download));
    } else {
        log_stderr("[client-config] нет sub_url — пропускаю загрузку");
    }
    if (!text) co_return std::nullopt;

    PatchEnvironment environment;
    environment.resource_folder = app.folder(shell::Folder::Resource);
    // A link without a usable host passes nullopt, and the main selector is then not repointed.
    auto patched = patch_client_config(*text, selected_server(request.vless_url),
                                       routing.kill_switch, environment);
    if (!patched) {
        log_stderr(fmt::format("[vpn] client-config откат на ссылку: {}", patched.error()));
        emit_vpn_log(app, fmt::format("[client-config] откат на ссылку: {}", patched.error()));
        co_return std::nullopt;
    }
    co_return std::move(*patched);
}

std::string trimmed_client_config(const std::optional<std::string>& text) {
    return text ? std::string(support::trim_unicode_whitespace(*text)) : std::string();
}

bool split_tunnelling_on(std::string_view split_mode) {
    return !split_mode.empty() && split_mode != "off";
}

bool looks_like_singbox_config(std::string_view body) {
    auto text = support::trim_unicode_whitespace(body);
    // Only the trimmed text's first character is checked; the two key names are searched anywhere
    // in the raw body. Example: {"outbounds":[],"route":{}} passes, while a body starting with "["
    // fails.
    return !text.empty() && text.front() == '{' &&
           body.find("\"outbounds\"") != std::string_view::npos &&
           body.find("\"route\"") != std::string_view::npos;
}

std::optional<ServerEndpoint> selected_server(std::string_view link) {
    auto url = support::parse_url(link);
    if (!url || !url->host || url->host->empty()) return std::nullopt;
    auto host = support::resolvable_host(*url->host);  // as the link parsers give it
    if (!host) return std::nullopt;
    // Example: a link to example.com without a port gives example.com with port 443.
    return ServerEndpoint{std::move(*host), url->port.value_or(443)};
}

}  // namespace vpn
