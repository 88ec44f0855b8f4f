/*
 * Parses vless and hysteria2 share links with the shared URL parser. It rejects links that lack
 * the expected scheme, user name or host, and converts the host to the form the cores resolve.
 * Query parameters go through a name-to-value map and fill each field, with a fixed default where
 * a parameter is absent. Errors are Russian messages, prefixed with the parser's own text when the
 * URL itself fails.
 */
#include "vpn/links.h"

#include <fmt/format.h>

#include <map>

#include "support/text.h"
#include "support/url.h"

namespace vpn {
namespace {

using QueryMap = std::map<std::string, std::string, std::less<>>;

// The query's form pairs by name; a repeated name keeps its last value.
QueryMap query_map(const support::Url& url) {
    QueryMap map;
    if (!url.query) return map;
    for (auto& [name, value] : support::parse_form_urlencoded(*url.query)) {
        map.insert_or_assign(std::move(name), std::move(value));
    }
    return map;
}

std::string value_or(const QueryMap& map, std::string_view key, std::string_view fallback) {
    const auto it = map.find(key);
    // Returns a copy; a parameter present with an empty value gives "", not the fallback.
    return it != map.end() ? it->second : std::string(fallback);
}

// A host that is present but empty counts as absent.
bool has_host(const support::Url& url) { return url.host && !url.host->empty(); }

// The cores resolve the host themselves and need the ASCII form of an international name.
std::expected<std::string, std::string> core_host(const support::Url& url) {
    return support::resolvable_host(*url.host);
}

}  // namespace

std::expected<VlessLink, std::string> parse_vless_url(std::string_view link) {
    auto url = support::parse_url(link);
    if (!url) return std::unexpected(fmt::format("неверный VLESS URL: {}", url.error()));
    if (url->scheme != "vless") return std::unexpected(std::string("ожидался vless:// URL"));
    if (url->username.empty()) {
        return std::unexpected(std::string("в VLESS URL отсутствует UUID"));
    }
    if (!has_host(*url)) return std::unexpected(std::string("в VLESS URL отсутствует хост"));
    auto host = core_host(*url);
    if (!host) return std::unexpected(fmt::format("неверный VLESS URL: {}", host.error()));

    const QueryMap query = query_map(*url);
    VlessLink out;
    out.uuid = url->username;
    out.host = std::move(*host);
    out.security = value_or(query, "security", "reality");
    out.type = value_or(query, "type", "tcp");
    out.sni = value_or(query, "sni", kDefaultVlessSni);
    out.flow = value_or(query, "flow", "");
    out.fp = value_or(query, "fp", "chrome");
    out.pbk = value_or(query, "pbk", "");
    out.sid = value_or(query, "sid", "");
    out.path = value_or(query, "path", "/");
    out.service_name = value_or(query, "serviceName", "");
    out.mode = value_or(query, "mode", "auto");
    // Only here does an absent parameter stay unset, so "host=" keeps an empty header distinct
    // from none.
    if (const auto it = query.find("host"); it != query.end()) out.host_header = it->second;
    out.port = url->port.value_or(443);
    return out;
}

std::expected<Hysteria2Link, std::string> parse_hysteria2_url(std::string_view link) {
    auto url = support::parse_url(link);
    if (!url) return std::unexpected(fmt::format("неверный hysteria2 URL: {}", url.error()));
    // hy2 is accepted as a short form of the scheme.
    if (url->scheme != "hysteria2" && url->scheme != "hy2") {
        return std::unexpected(std::string("ожидался hysteria2:// URL"));
    }
    if (url->username.empty()) {
        return std::unexpected(std::string("в hysteria2 URL отсутствует пароль"));
    }
    if (!has_host(*url)) return std::unexpected(std::string("в hysteria2 URL отсутствует хост"));
    auto host = core_host(*url);
    if (!host) return std::unexpected(fmt::format("неверный hysteria2 URL: {}", host.error()));

    const QueryMap query = query_map(*url);
    Hysteria2Link out;
    out.password = url->username;
    out.host = std::move(*host);
    // Defaults to the converted host, so an international name is sent in its ASCII form.
    out.sni = value_or(query, "sni", out.host);
    out.port = url->port.value_or(443);
    if (const auto it = query.find("insecure"); it != query.end()) {
        const std::string& value = it->second;
        // Only "1", or "true" in any letter case, enables it; "0", "yes" or an empty value leave
        // it false.
        out.insecure = (value.size() == 1 && value == "1") ||
                       support::equals_ascii_case_insensitive(value, "true");
    }
    return out;
}

}  // namespace vpn
