/*
 * Builds the core's JSON configuration from a parsed link. Stream settings are chosen from the
 * link's security and transport type. A VLESS outbound tagged "proxy" carries a single user, and a
 * "direct" freedom outbound follows it. A SOCKS inbound on loopback takes a password and allows
 * UDP. The function reads only its arguments and returns a new object each call.
 */
#include "vpn/xray_config.h"

namespace vpn {

using nlohmann::json;

json build_xray_config(const VlessLink& link, std::uint16_t local_port,
                       const SocksCredentials& credentials) {
    // The network is copied from link.type as it stands, so an unknown transport still appears
    // here; it only gets no settings block below.
    json stream{{"network", link.type}};
    // Only "tls" and "reality" are recognised; any other security value, including an empty one,
    // falls through to "none".
    if (link.security == "tls") {
        stream["security"] = "tls";
        stream["tlsSettings"] = json{{"serverName", link.sni}, {"fingerprint", link.fp}};
    } else if (link.security == "reality") {
        stream["security"] = "reality";
        // Reality settings add the link's public key and short id; spiderX is always "/" whatever
        // the link says.
        stream["realitySettings"] = json{{"serverName", link.sni},
                                         {"fingerprint", link.fp},
                                         {"publicKey", link.pbk},
                                         {"shortId", link.sid},
                                         {"spiderX", "/"}};
    } else {
        stream["security"] = "none";
    }

    if (link.type == "ws") {
        json ws{{"path", link.path}};
        // The host key is written only when the link carries a host header; otherwise the key is
        // absent, not empty.
        if (link.host_header) ws["host"] = *link.host_header;
        stream["wsSettings"] = std::move(ws);
    } else if (link.type == "grpc") {
        stream["grpcSettings"] = json{{"serviceName", link.service_name}};
    } else if (link.type == "xhttp" || link.type == "splithttp") {
        json xhttp{{"path", link.path}, {"mode", link.mode}};
        if (link.host_header) xhttp["host"] = *link.host_header;
        stream["xhttpSettings"] = std::move(xhttp);
    }

    json user{{"id", link.uuid}, {"encryption", "none"}};
    // Flow is kept only on the tcp transport; for example a "ws" link with a non-empty flow sends
    // no flow at all.
    if (link.type == "tcp" && !link.flow.empty()) user["flow"] = link.flow;

    json vless{{"tag", "proxy"},
               {"protocol", "vless"},
               {"settings", json{{"vnext", json::array({json{{"address", link.host},
                                                             {"port", link.port},
                                                             {"users", json::array({user})}}})}}},
               {"streamSettings", std::move(stream)}};

    // The inbound listens on loopback only and admits the single account from the session's
    // credentials; sniffing reads http, tls and quic destinations.
    json inbound{
        {"tag", "socks-in"},
        {"listen", "127.0.0.1"},
        {"port", local_port},
        {"protocol", "socks"},
        {"settings", json{{"auth", "password"},
                          {"accounts", json::array({json{{"user", credentials.username},
                                                         {"pass", credentials.password}}})},
                          {"udp", true}}},
        {"sniffing",
         json{{"enabled", true}, {"destOverride", json::array({"http", "tls", "quic"})}}}};

    // The proxy outbound is listed before "direct", and the log level is fixed at "warning".
    return json{{"log", json{{"loglevel", "warning"}}},
                {"inbounds", json::array({std::move(inbound)})},
                {"outbounds", json::array({std::move(vless),
                                           json{{"tag", "direct"}, {"protocol", "freedom"}}})}};
}

}  // namespace vpn
