/*
 * Checks the JSON documents that build_vless_config, build_hysteria2_config and
 * build_xray_socks_config produce. Whole documents are compared with stored golden files through
 * expect_golden, and selected fragments are compared with inline JSON. Failed VLESS builds must
 * return exact texts, and the order of the security and transport checks is pinned down. Link
 * records start from bare_vless and are adjusted field by field.
 */
#include "vpn/outbounds.h"

#include <gtest/gtest.h>

#include <vector>

#include "golden.h"
#include "link_fixtures.h"

namespace vpn {
namespace {

using nlohmann::json;
using vpn_test::bare_vless;
using vpn_test::expect_golden;

// bare_vless alone fails because reality needs a pbk. This adds a pbk, a short id, the vision
// flow, its own SNI and port 8443.
VlessLink reality_link() {
    VlessLink link = bare_vless();
    link.pbk = "Jd8qL0wYv3nq9yZkR2xTQm5bF1cH7sP4uE6aN0gV3kA";
    link.sid = "6ba85179e30d4fc2";
    link.flow = "xtls-rprx-vision";
    link.sni = "www.example.org";
    link.port = 8443;
    return link;
}

// Golden cases: reality over tcp, then tls over ws with an IP host, an empty fingerprint and a
// Host header. After that come none over grpc with a service name containing a space, and empty
// security over httpupgrade with the kill switch on. The empty security string builds without
// error.
TEST(BuildVlessConfig, GoldenDocuments) {
    expect_golden(*build_vless_config(reality_link(), {}), "outbounds/vless_reality_tcp.json");

    VlessLink ws = bare_vless("203.0.113.9");
    ws.security = "tls";
    ws.type = "ws";
    ws.path = "/ws?ed=2048";
    ws.host_header = "cdn.example.net";
    ws.fp = "";
    expect_golden(*build_vless_config(ws, {}), "outbounds/vless_tls_ws.json");

    VlessLink grpc = bare_vless();
    grpc.security = "none";
    grpc.type = "grpc";
    grpc.service_name = "tun service";
    expect_golden(*build_vless_config(grpc, {}), "outbounds/vless_none_grpc.json");

    VlessLink upgrade = bare_vless();
    upgrade.security = "";
    upgrade.type = "httpupgrade";
    upgrade.path = "/up";
    upgrade.host_header = "";
    VpnRoutingOptions routing;
    routing.kill_switch = true;
    expect_golden(*build_vless_config(upgrade, routing), "outbounds/vless_plain_httpupgrade.json");
}

// Security values match case-sensitively ("TLS" is refused), and the security check runs before
// the transport check. xhttp, splithttp, an empty type and uppercase "WS" are all refused with the
// transport named, which leaves a double space when the type is empty.
TEST(BuildVlessConfig, RejectsWhatSingBoxCannotCarry) {
    struct Case {
        std::string security;
        std::string pbk;
        std::string type;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"TLS", "", "tcp", "неподдерживаемый security: TLS"},
        {"xtls", "k", "ws", "неподдерживаемый security: xtls"},
        {"reality", "", "tcp", "Reality без public key (pbk)"},
        {"reality", "", "xhttp", "Reality без public key (pbk)"},  // security is decided first
        {"tls", "", "xhttp", "транспорт xhttp обрабатывается через xray"},
        {"tls", "", "splithttp", "транспорт splithttp обрабатывается через xray"},
        {"none", "", "", "транспорт  обрабатывается через xray"},
        {"none", "", "WS", "транспорт WS обрабатывается через xray"},
    };
    for (const auto& c : cases) {
        VlessLink link = bare_vless();
        link.security = c.security;
        link.pbk = c.pbk;
        link.type = c.type;
        const auto built = build_vless_config(link, {});
        ASSERT_FALSE(built.has_value()) << c.security << "/" << c.type;
        EXPECT_EQ(built.error(), c.error);
    }
    // The parser's defaults (reality, no pbk) need a pbk.
    EXPECT_EQ(build_vless_config(bare_vless(), {}).error(), "Reality без public key (pbk)");
}

// Reality with an empty sid and fingerprint still emits utls and short_id as empty strings. An
// empty flow omits "flow", and tcp emits no "transport". Security "none" omits "tls", and an unset
// host_header adds no headers, while an explicit empty one emits an empty Host header.
TEST(BuildVlessConfig, OutboundShapes) {
    auto outbound = [](const VlessLink& link) {
        return (*build_vless_config(link, {}))["outbounds"][0];
    };
    VlessLink link = reality_link();
    link.sid = "";
    link.fp = "";
    link.flow = "";
    const json reality = outbound(link);
    EXPECT_EQ(reality["tls"], json::parse(R"({"enabled":true,"server_name":"www.example.org",
        "utls":{"enabled":true,"fingerprint":""},
        "reality":{"enabled":true,"public_key":"Jd8qL0wYv3nq9yZkR2xTQm5bF1cH7sP4uE6aN0gV3kA",
                   "short_id":""}})"));
    EXPECT_FALSE(reality.contains("flow"));
    EXPECT_FALSE(reality.contains("transport"));

    VlessLink ws = bare_vless();
    ws.security = "none";
    ws.type = "ws";
    ws.flow = "xtls-rprx-vision";
    const json no_host = outbound(ws);
    EXPECT_EQ(no_host["transport"], json::parse(R"({"type":"ws","path":"/"})"));
    EXPECT_EQ(no_host["flow"], "xtls-rprx-vision");
    EXPECT_FALSE(no_host.contains("tls"));
    ws.host_header = "";
    EXPECT_EQ(outbound(ws)["transport"],
              json::parse(R"({"type":"ws","path":"/","headers":{"Host":""}})"));
}

// Hysteria2 with bypass_ru off and bittorrent_bypass on goes to the golden file. Setting insecure
// only adds "insecure":true to the tls block.
TEST(BuildHysteria2Config, GoldenDocument) {
    Hysteria2Link link;
    link.password = "p%40ss";
    link.host = "hy.example.com";
    link.sni = "hy.example.com";
    link.port = 8443;
    VpnRoutingOptions routing;
    routing.bypass_ru = false;
    routing.bittorrent_bypass = true;
    expect_golden(build_hysteria2_config(link, routing), "outbounds/hysteria2.json");

    link.insecure = true;
    EXPECT_EQ(build_hysteria2_config(link, {})["outbounds"][0]["tls"],
              json::parse(R"({"enabled":true,"server_name":"hy.example.com","insecure":true})"));
}

// With exclude-mode split routing the socks outbound points at the given address and port with
// version "5" and the session's credentials. The xray process is routed direct first, so its own
// connections do not go back through that outbound, and sniffing follows as the second rule.
TEST(BuildXraySocksConfig, GoldenDocument) {
    VpnRoutingOptions routing;
    routing.split_mode = "exclude";
    routing.split_domains = {"bank.example.ru"};
    const json doc = build_xray_socks_config("198.51.100.20", 41234, {"user-1", "pass-1"}, routing);
    expect_golden(doc, "outbounds/xray_socks.json");
    EXPECT_EQ(doc["route"]["rules"][0],
              json::parse(R"({"process_name":["xray"],"outbound":"direct"})"));
    EXPECT_EQ(doc["route"]["rules"][1], json::parse(R"({"action":"sniff"})"));
    EXPECT_EQ(doc["outbounds"][0]["version"], "5");
    EXPECT_EQ(doc["outbounds"][0]["username"], "user-1");
    EXPECT_EQ(doc["outbounds"][0]["password"], "pass-1");
}

}  // namespace
}  // namespace vpn
