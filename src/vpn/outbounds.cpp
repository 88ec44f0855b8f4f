/*
 * Builds the sing-box "proxy" outbound for each kind of server link and hands it to
 * build_singbox_config, which wraps it into the whole document together with the server host and
 * the routing options. VLESS links are checked for security first and transport second, and a
 * combination sing-box is not given here comes back as an error text. Hysteria2 always yields a
 * document. The Xray variant points sing-box at a local SOCKS5 inbound and then puts a rule in
 * front of the document's own rules that sends the Xray process direct.
 */
#include "vpn/outbounds.h"

#include <fmt/format.h>

#include <vector>

#include "vpn/core_files.h"
#include "vpn/singbox_config.h"

namespace vpn {
namespace {

using nlohmann::json;

// Shared by plain TLS and Reality: SNI and uTLS fingerprint from the link, with Reality adding its
// own sub-object on top of this one.
json tls_object(const VlessLink& link) {
    return json{{"enabled", true},
                {"server_name", link.sni},
                {"utls", json{{"enabled", true}, {"fingerprint", link.fp}}}};
}

// The builder takes a list of outbounds; every caller here passes a one-element list holding the
// proxy outbound.
json document_around(json outbound, std::string_view host, const VpnRoutingOptions& routing) {
    std::vector<json> outbounds;
    outbounds.push_back(std::move(outbound));
    return build_singbox_config(std::move(outbounds), host, routing);
}

}  // namespace

std::expected<json, std::string> build_vless_config(const VlessLink& link,
                                                    const VpnRoutingOptions& routing) {
    json outbound{{"type", "vless"},          {"tag", "proxy"},    {"server", link.host},
                  {"server_port", link.port}, {"uuid", link.uuid}, {"domain_resolver", "local"}};
    // The key is left out rather than written as an empty string when the link has no flow.
    if (!link.flow.empty()) outbound["flow"] = link.flow;

    if (link.security == "tls") {
        outbound["tls"] = tls_object(link);
    } else if (link.security == "reality") {
        // A Reality link without a public key is refused here, before its transport is looked at.
        if (link.pbk.empty()) return std::unexpected(std::string("Reality без public key (pbk)"));
        json tls = tls_object(link);
        tls["reality"] = json{{"enabled", true}, {"public_key", link.pbk}, {"short_id", link.sid}};
        outbound["tls"] = std::move(tls);
    } else if (!link.security.empty() && link.security != "none") {
        return std::unexpected(fmt::format("неподдерживаемый security: {}", link.security));
    }

    if (link.type == "ws") {
        json transport{{"type", "ws"}, {"path", link.path}};
        // The Host header map is written only when the link carries one; httpupgrade below takes
        // it as a plain "host" field instead.
        if (link.host_header) transport["headers"] = json{{"Host", *link.host_header}};
        outbound["transport"] = std::move(transport);
    } else if (link.type == "grpc") {
        outbound["transport"] = json{{"type", "grpc"}, {"service_name", link.service_name}};
    } else if (link.type == "httpupgrade") {
        json transport{{"type", "httpupgrade"}, {"path", link.path}};
        if (link.host_header) transport["host"] = *link.host_header;
        outbound["transport"] = std::move(transport);
    } else if (link.type != "tcp") {
        return std::unexpected(fmt::format("транспорт {} обрабатывается через xray", link.type));
    }

    return document_around(std::move(outbound), link.host, routing);
}

json build_hysteria2_config(const Hysteria2Link& link, const VpnRoutingOptions& routing) {
    json outbound{
        {"type", "hysteria2"},
        {"tag", "proxy"},
        {"server", link.host},
        {"server_port", link.port},
        {"password", link.password},
        {"domain_resolver", "local"},
        {"tls", json{{"enabled", true}, {"server_name", link.sni}, {"insecure", link.insecure}}}};
    return document_around(std::move(outbound), link.host, routing);
}

json build_xray_socks_config(std::string_view server_host, std::uint16_t local_port,
                             const SocksCredentials& credentials,
                             const VpnRoutingOptions& routing) {
    // Points at loopback on local_port; the real server host goes only to the document builder,
    // not into this outbound.
    json outbound{{"type", "socks"},
                  {"tag", "proxy"},
                  {"server", "127.0.0.1"},
                  {"server_port", local_port},
                  {"version", "5"},
                  {"username", credentials.username},
                  {"password", credentials.password}};
    json document = document_around(std::move(outbound), server_host, routing);
    // Inserted at the front so the Xray process rule is matched before any rule the builder
    // produced, keeping Xray's own connection to the server out of the tunnel.
    json& rules = document["route"]["rules"];
    rules.insert(rules.begin(), json{{"process_name", json::array({xray_process_name()})},
                                     {"outbound", "direct"}});
    return document;
}

}  // namespace vpn
