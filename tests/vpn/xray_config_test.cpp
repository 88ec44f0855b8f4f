/*
 * Tests build_xray_config by turning links from bare_vless into Xray configurations and checking
 * the JSON they produce: the SOCKS inbound, the first outbound's user and port, and its
 * streamSettings for each transport and security. Two documents are compared whole through
 * expect_golden under the named paths, and the other tests compare single keys or objects.
 */
#include "vpn/xray_config.h"

#include <gtest/gtest.h>

#include "golden.h"
#include "link_fixtures.h"

namespace vpn {
namespace {

using nlohmann::json;
using vpn_test::bare_vless;
using vpn_test::expect_golden;

// Every build here uses these credentials, so the inbound test below expects exactly these strings
// as its one account.
const SocksCredentials kCredentials{
    "0a1b2c3d4e5f60718293a4b5c6d7e8f9",
    "f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f"};

TEST(BuildXrayConfig, GoldenDocuments) {
    VlessLink xhttp = bare_vless("203.0.113.50");
    xhttp.type = "xhttp";
    xhttp.pbk = "Jd8qL0wYv3nq9yZkR2xTQm5bF1cH7sP4uE6aN0gV3kA";
    xhttp.sid = "ab12";
    xhttp.flow = "xtls-rprx-vision";  // never written for xHTTP
    xhttp.port = 2053;
    expect_golden(build_xray_config(xhttp, 40123, kCredentials), "xray/xhttp_reality.json");

    VlessLink split = bare_vless();
    split.type = "splithttp";
    split.security = "tls";
    split.path = "/sh";
    split.mode = "packet-up";
    split.host_header = "front.example.net";
    expect_golden(build_xray_config(split, 40124, kCredentials), "xray/splithttp_tls.json");
}

// The port 1080 plays no part in what is returned, which is only the first outbound's
// streamSettings.
json stream_of(const VlessLink& link) {
    return build_xray_config(link, 1080, kCredentials)["outbounds"][0]["streamSettings"];
}

TEST(BuildXrayConfig, TheSocksInboundAsksForTheSessionsCredentials) {
    const json inbound = build_xray_config(bare_vless(), 1080, kCredentials)["inbounds"][0];
    EXPECT_EQ(inbound["listen"], "127.0.0.1");
    EXPECT_EQ(inbound["settings"], json::parse(R"({"auth":"password","udp":true,
        "accounts":[{"user":"0a1b2c3d4e5f60718293a4b5c6d7e8f9",
                     "pass":"f0e1d2c3b4a5968778695a4b3c2d1e0ff0e1d2c3b4a5968778695a4b3c2d1e0f"}]})"));
}

TEST(BuildXrayConfig, SecurityAndTransportKeys) {
    VlessLink link = bare_vless();
    link.type = "xhttp";
    link.pbk = "";
    link.sid = "";
    EXPECT_EQ(stream_of(link), json::parse(R"({"network":"xhttp","security":"reality",
        "realitySettings":{"serverName":"www.microsoft.com","fingerprint":"chrome","publicKey":"",
                           "shortId":"","spiderX":"/"},
        "xhttpSettings":{"path":"/","mode":"auto"}})"));

    // Each of these values, uppercase TLS included, yields security none with no realitySettings,
    // so anything other than the expected spelling falls back to none.
    for (const char* security : {"TLS", "none", "", "xtls"}) {
        link.security = security;
        EXPECT_EQ(stream_of(link), json::parse(R"({"network":"xhttp","security":"none",
            "xhttpSettings":{"path":"/","mode":"auto"}})"))
            << security;
    }

    link.security = "none";
    link.type = "ws";
    link.host_header = "h.example";
    EXPECT_EQ(stream_of(link)["wsSettings"], json::parse(R"({"path":"/","host":"h.example"})"));
    // host_header is still set from the ws case, yet the grpc object holds only grpcSettings, so
    // settings for other networks are left out.
    link.type = "grpc";
    link.service_name = "svc";
    EXPECT_EQ(stream_of(link), json::parse(R"({"network":"grpc","security":"none",
        "grpcSettings":{"serviceName":"svc"}})"));
    // quic gets no transport settings object at all, and the leftover service_name is dropped.
    link.type = "quic";
    EXPECT_EQ(stream_of(link), json::parse(R"({"network":"quic","security":"none"})"));
}

TEST(BuildXrayConfig, FlowOnlyForTcpAndPortsNeverSwapped) {
    VlessLink link = bare_vless();
    link.flow = "xtls-rprx-vision";
    // The link port 8443 and the inbound port 20000 differ, so a build that swapped them would
    // fail both checks below.
    link.port = 8443;
    const json tcp = build_xray_config(link, 20000, kCredentials);
    EXPECT_EQ(tcp["outbounds"][0]["settings"]["vnext"][0]["users"][0],
              json::parse(R"({"id":"0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11","encryption":"none",
                              "flow":"xtls-rprx-vision"})"));
    EXPECT_EQ(tcp["outbounds"][0]["settings"]["vnext"][0]["port"], 8443);
    EXPECT_EQ(tcp["inbounds"][0]["port"], 20000);
    // The same flow is left out once the type becomes xhttp.
    link.type = "xhttp";
    EXPECT_FALSE(build_xray_config(link, 20000,
                                   kCredentials)["outbounds"][0]["settings"]["vnext"][0]["users"][0]
                     .contains("flow"));
}

}  // namespace
}  // namespace vpn
