/*
 * Tests the routing-document builder and its helpers: DNS address parsing, domain normalisation,
 * IP literal detection, the TUN inbound, the bundled domain lists, and whole documents from
 * build_singbox_config. The with_split, proxy_outbound and build helpers turn a few option values
 * into a call with one vless outbound tagged "proxy", which is the tag the route rules send
 * traffic to. Golden files pin complete documents. Table tests and an exhaustive loop check how
 * each option changes the route rules, the `final` outbound and the DNS servers and rules.
 */
#include "vpn/singbox_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "golden.h"
#include "vpn/domain_lists.h"

namespace vpn {
namespace {

using nlohmann::json;
using vpn_test::expect_golden;

TEST(ParseDnsUrl, SplitsEveryAddressForm) {
    struct Case {
        std::string input;
        DnsAddress expected;
    };
    const std::vector<Case> cases = {
        {"https://1.1.1.1", {"1.1.1.1", "https", std::nullopt}},
        {"https://dns.google/dns-query", {"dns.google", "https", "/dns-query"}},
        {"https://1.1.1.1/", {"1.1.1.1", "https", "/"}},
        {"https://doh.example:8443/a/b?c", {"doh.example:8443", "https", "/a/b?c"}},
        {"https://", {"", "https", std::nullopt}},
        {"  tls://1.1.1.1:853/dns-query \t", {"1.1.1.1:853", "tls", std::nullopt}},
        {"quic://dns.adguard.com", {"dns.adguard.com", "quic", std::nullopt}},
        {"h3://8.8.8.8/dns-query", {"8.8.8.8", "https", std::nullopt}},
        {"udp://8.8.4.4", {"8.8.4.4", "udp", std::nullopt}},
        {"tcp://1.0.0.1:53/", {"1.0.0.1:53", "tcp", std::nullopt}},
        {"8.8.8.8", {"8.8.8.8", "udp", std::nullopt}},
        {"TLS://1.1.1.1", {"TLS://1.1.1.1", "udp", std::nullopt}},
        {"HTTPS://1.1.1.1/dns-query", {"HTTPS://1.1.1.1/dns-query", "udp", std::nullopt}},
        {"", {"", "udp", std::nullopt}},
        {"\u00a0 local \u3000", {"local", "udp", std::nullopt}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_dns_url(c.input), c.expected) << c.input;
    }
}

// The "path" key is written only when parse_dns_url returned one, so a plain udp address gets
// exactly three keys.
TEST(DnsServerEntry, WritesPathOnlyWhenTheAddressHasOne) {
    EXPECT_EQ(dns_server_entry("remote", "https://dns.google/dns-query"),
              json::parse(R"({"tag":"remote","type":"https","server":"dns.google",
                              "path":"/dns-query"})"));
    EXPECT_EQ(dns_server_entry("local", "8.8.8.8"),
              json::parse(R"({"tag":"local","type":"udp","server":"8.8.8.8"})"));
}

TEST(NormalizeDomain, TableOfUserEntries) {
    struct Case {
        std::string input;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"  HTTPS://www.Example.COM:8443/path?q=1  ", "example.com"},
        {"example.com", "example.com"},
        {"*.*.example.com", "example.com"},
        {"..example.com.", "example.com."},
        {"www.localhost", std::nullopt},
        {"www.www.example.com", "www.example.com"},
        {"2001:db8::1", std::nullopt},
        {"localhost", std::nullopt},
        {"*.", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"ПРИМЕР.РФ", "пример.рф"},
        {"sub.example.org/", "sub.example.org"},
        {"a://b://c.d", std::nullopt},  // cut after the first scheme, then at "/" and ":"
        {"*.www.example.com", "example.com"},
        {".*.example.com", "*.example.com"},  // "*." is removed only at the very start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(normalize_domain(c.input), c.expected) << "input: '" << c.input << "'";
    }
}

// The whole string must be one address with nothing around it. IPv4 octets must be 0–255 without
// leading zeros. IPv6 allows at most one "::", at most four hex digits per group and an IPv4 tail
// in the last two groups. Brackets, zone ids, CIDR suffixes and trailing spaces are all rejected.
TEST(IsIpAddress, WholeTextMustBeAnAddress) {
    for (const char* yes :
         {"1.2.3.4", "255.255.255.255", "0.0.0.0", "::1", "::", "2001:db8::1", "::ffff:1.2.3.4",
          "1:2:3:4:5:6:7:8", "fe80::1:2", "1:2:3:4:5:6:1.2.3.4", "1::", "ABCD:ef01::"}) {
        EXPECT_TRUE(is_ip_address(yes)) << yes;
    }
    for (const char* no :
         {"[::1]", "1.2.3", "1.2.3.4.5", "256.1.1.1", "01.2.3.4", "example.com", "",
          "1:2:3:4:5:6:7:8:9", ":::1", "1::2::3", "fe80::1%eth0", "1.2.3.4 ", "12345::1",
          "::1.2.3.4:1", "1:2:3:4:5:6:7", "1.2.3.-4", "::g", "1:2:3:4:5:6:7:8::", "1.2.3.4/32"}) {
        EXPECT_FALSE(is_ip_address(no)) << no;
    }
}

// The flag only sets strict_route; the name, address, MTU, stack and auto_route are the same in
// both cases.
TEST(TunInbound, IsTheAdapterOfEveryDocument) {
    EXPECT_EQ(tun_inbound(true), json::parse(R"({
        "type": "tun", "tag": "tun-in", "interface_name": "velmorian-tun",
        "address": ["172.19.0.1/30"], "mtu": 9000, "auto_route": true,
        "strict_route": true, "stack": "mixed"})"));
    EXPECT_EQ(tun_inbound(false)["strict_route"], false);
}

// The data files are the lists: their sizes and kinds are fixed, the names are real domains.
TEST(DomainLists, HaveTheirCountsAndKinds) {
    const auto& checks = ip_check_domain_list();
    const auto& labels = ru_top_level_labels();
    const auto& services = ru_service_domains();
    // ASSERT stops the test here, so the format checks below never index a list of the wrong size.
    ASSERT_EQ(checks.size(), 17u);
    ASSERT_EQ(labels.size(), 5u);
    ASSERT_EQ(services.size(), 101u);

    // Accepts only lowercase ASCII letters, digits, '.' and '-', with at least one dot and no
    // empty label at either end or in the middle. The top-level labels are checked separately
    // below because "рф" is not ASCII.
    auto ascii_domain = [](const std::string& name) {
        if (name.empty() || name.front() == '.' || name.back() == '.') return false;
        if (name.find('.') == std::string::npos || name.find("..") != std::string::npos) {
            return false;
        }
        for (char c : name) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-')) {
                return false;
            }
        }
        return true;
    };
    for (const auto& name : checks) EXPECT_TRUE(ascii_domain(name)) << name;
    for (const auto& name : services) EXPECT_TRUE(ascii_domain(name)) << name;
    EXPECT_EQ(std::set<std::string>(checks.begin(), checks.end()).size(), checks.size());
    EXPECT_EQ(std::set<std::string>(services.begin(), services.end()).size(), services.size());

    std::map<std::string, int> by_tld;
    // Keys each name by its text from the last dot on, so "mail.example.ru" counts under ".ru".
    for (const auto& name : services) by_tld[name.substr(name.rfind('.'))]++;
    EXPECT_EQ(by_tld,
              (std::map<std::string, int>{{".ru", 95}, {".com", 4}, {".net", 1}, {".tv", 1}}));

    EXPECT_EQ(std::set<std::string>(labels.begin(), labels.end()),
              (std::set<std::string>{"ru", "su", "рф", "moscow", "tatar"}));
    // ip_check_domains must be the same list as ip_check_domain_list, converted to a JSON array.
    EXPECT_EQ(ip_check_domains(), json(checks));
}

// Sets only the three split fields; every other routing option keeps the default from
// VpnRoutingOptions.
VpnRoutingOptions with_split(std::string mode, std::vector<std::string> domains,
                             std::vector<std::string> apps) {
    VpnRoutingOptions routing;
    routing.split_mode = std::move(mode);
    routing.split_domains = std::move(domains);
    routing.split_apps = std::move(apps);
    return routing;
}

// The tag "proxy" is what the route rules and `final` name, so tests that build through this
// helper can compare against "proxy".
json proxy_outbound() {
    return json{
        {"type", "vless"}, {"tag", "proxy"}, {"server", "vpn.example.com"}, {"server_port", 443}};
}

// Passes exactly one outbound; the builder adds the "direct" outbound itself, as the last test
// shows.
json build(std::string_view host, const VpnRoutingOptions& routing) {
    return build_singbox_config({proxy_outbound()}, host, routing);
}

// Inputs are deliberately untidy (mixed case, spaces, paths, blank app names, a bracketed IPv6
// host, a duplicate domain after normalisation) so the stored documents show how each is cleaned.
TEST(BuildSingboxConfig, GoldenDocuments) {
    expect_golden(build("vpn.example.com", {}), "singbox/defaults.json");

    expect_golden(
        build("203.0.113.7", with_split("include", {"Example.com", " *.news.example.org/x"}, {})),
        "singbox/include_domains.json");

    expect_golden(
        build("2001:db8::7", with_split("exclude", {}, {" Telegram.exe ", "  ", "steam.exe"})),
        "singbox/exclude_apps.json");

    VpnRoutingOptions external = with_split("include", {}, {"Telegram.exe"});
    external.app_filter_external = true;
    expect_golden(build("vpn.example.com", external), "singbox/include_apps_external.json");

    VpnRoutingOptions everything =
        with_split("include", {"www.youtube.com", "YouTube.com", "localhost"}, {"chrome.exe"});
    everything.bypass_ru = true;
    everything.bittorrent_bypass = true;
    everything.kill_switch = true;
    everything.dns_mode = "custom";
    everything.dns_custom = "  tls://9.9.9.9:853/dns-query ";
    expect_golden(build("[2001:db8::7]", everything), "singbox/everything_on.json");
}

// Any split_mode other than exactly "include" or "exclude" gives the same document as no split
// options, so the given domains and apps are ignored.
TEST(BuildSingboxConfig, SplitModeIsComparedExactly) {
    const json plain = build("vpn.example.com", {});
    for (const char* mode : {"Include", "off", "", "EXCLUDE", " include"}) {
        EXPECT_EQ(build("vpn.example.com", with_split(mode, {"example.com"}, {"a.exe"})), plain)
            << mode;
    }
}

TEST(BuildSingboxConfig, ServerRuleByHostKind) {
    struct Case {
        std::string host;
        json rule;
    };
    const std::vector<Case> cases = {
        {"198.51.100.4", json::parse(R"({"ip_cidr":["198.51.100.4/32"],"outbound":"direct"})")},
        {"2001:db8::1", json::parse(R"({"ip_cidr":["2001:db8::1/128"],"outbound":"direct"})")},
        {"[2001:db8::1]", json::parse(R"({"domain":["[2001:db8::1]"],"outbound":"direct"})")},
        {"VPN.Example.com", json::parse(R"({"domain":["VPN.Example.com"],"outbound":"direct"})")},
        {"198.51.100.004", json::parse(R"({"domain":["198.51.100.004"],"outbound":"direct"})")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(build(c.host, {})["route"]["rules"][3], c.rule) << c.host;
    }
}

TEST(BuildSingboxConfig, DnsServersByMode) {
    struct Case {
        std::string mode;
        std::string custom;
        json remote;
        json local;
    };
    const json default_remote =
        json::parse(R"({"tag":"remote","type":"https","server":"1.1.1.1"})");
    const json default_local = json::parse(R"({"tag":"local","type":"udp","server":"8.8.8.8"})");
    auto https = [](const char* tag, const char* server) {
        return json{{"tag", tag}, {"type", "https"}, {"server", server}};
    };
    const std::vector<Case> cases = {
        {"auto", "", default_remote, default_local},
        {"", "", default_remote, default_local},
        {"Quad9", "", default_remote, default_local},
        {"custom", " \t ", default_remote, default_local},
        {"something", "tls://1.1.1.1", default_remote, default_local},
        {"quad9", "", https("remote", "9.9.9.9"), https("local", "9.9.9.9")},
        {"google", "", https("remote", "8.8.8.8"), https("local", "8.8.8.8")},
        {"cloudflare", "tls://9.9.9.9", https("remote", "1.1.1.1"), https("local", "1.1.1.1")},
        {"custom", "  tls://9.9.9.9:853/x ",
         json::parse(R"({"tag":"remote","type":"tls","server":"9.9.9.9:853"})"),
         json::parse(R"({"tag":"local","type":"tls","server":"9.9.9.9:853"})")},
        {"custom", "https://dns.example/dns-query",
         json::parse(
             R"({"tag":"remote","type":"https","server":"dns.example","path":"/dns-query"})"),
         json::parse(
             R"({"tag":"local","type":"https","server":"dns.example","path":"/dns-query"})")},
    };
    for (const auto& c : cases) {
        VpnRoutingOptions routing;
        routing.dns_mode = c.mode;
        routing.dns_custom = c.custom;
        const json servers = build("vpn.example.com", routing)["dns"]["servers"];
        EXPECT_EQ(servers, json::array({c.remote, c.local})) << c.mode << " / " << c.custom;
    }
}

// Every combination of the options that shape the route: the rules present, their order, the
// split outbound, the fake-address server and `final`, checked against the rule table.
TEST(BuildSingboxConfig, RouteRuleTableInEveryCombination) {
    struct Host {
        std::string text;
        json rule;
    };
    const std::vector<Host> hosts = {
        {"198.51.100.4", {{"ip_cidr", {"198.51.100.4/32"}}, {"outbound", "direct"}}},
        {"2001:db8::1", {{"ip_cidr", {"2001:db8::1/128"}}, {"outbound", "direct"}}},
        {"[2001:db8::1]", {{"domain", {"[2001:db8::1]"}}, {"outbound", "direct"}}},
        {"vpn.example.com", {{"domain", {"vpn.example.com"}}, {"outbound", "direct"}}},
    };
    struct Choice {
        std::vector<std::string> given;
        std::vector<std::string> used;
    };
    // `used` is the expected output after normalisation: rejected entries disappear and duplicates
    // are kept, so "*.Example.com" and "example.com" both yield "example.com".
    const std::vector<Choice> domain_choices = {
        {{}, {}},
        {{"localhost", "*.", "   "}, {}},
        {{" *.Example.com", "www.news.example.org:443", "example.com"},
         {"example.com", "news.example.org", "example.com"}},
    };
    // App names are only trimmed: case is kept, blank names are dropped and duplicates stay.
    const std::vector<Choice> app_choices = {
        {{}, {}},
        {{"  ", "\t"}, {}},
        {{" Telegram.exe ", "steam.exe", "steam.exe"}, {"Telegram.exe", "steam.exe", "steam.exe"}},
    };
    const json checks = ip_check_domains();
    const json labels = json(ru_top_level_labels());
    const json services = json(ru_service_domains());

    // 5 modes × 3 domain choices × 3 app choices × 2 × 2 × 2 × 4 hosts gives 1440 documents, each
    // checked against the table rebuilt below.
    for (const std::string mode : {"", "off", "Include", "include", "exclude"}) {
        for (const auto& domains : domain_choices) {
            for (const auto& apps : app_choices) {
                for (bool external : {false, true}) {
                    for (bool bypass_ru : {false, true}) {
                        for (bool torrent : {false, true}) {
                            for (const auto& host : hosts) {
                                VpnRoutingOptions routing =
                                    with_split(mode, domains.given, apps.given);
                                routing.app_filter_external = external;
                                routing.bypass_ru = bypass_ru;
                                routing.bittorrent_bypass = torrent;
                                const json doc = build(host.text, routing);

                                const bool active = mode == "include" || mode == "exclude";
                                // The split outbound: exclude sends the chosen traffic direct,
                                // include sends it through the proxy.
                                const char* x = mode == "exclude" ? "direct" : "proxy";
                                const bool has_domains = active && !domains.used.empty();
                                json rules = json::array();
                                rules.push_back({{"action", "sniff"}});
                                rules.push_back({{"protocol", "dns"}, {"action", "hijack-dns"}});
                                rules.push_back({{"ip_is_private", true}, {"outbound", "direct"}});
                                rules.push_back(host.rule);
                                if (torrent) {
                                    rules.push_back({{"protocol", json::array({"bittorrent"})},
                                                     {"outbound", "direct"}});
                                }
                                if (has_domains) {
                                    rules.push_back(
                                        {{"ip_cidr", {"198.18.0.0/15"}}, {"outbound", x}});
                                    rules.push_back(
                                        {{"domain_suffix", domains.used}, {"outbound", x}});
                                }
                                // With external app filtering the process_name rule is left out,
                                // because apps are then handled outside this document.
                                if (active && !apps.used.empty() && !external) {
                                    rules.push_back({{"process_name", apps.used}, {"outbound", x}});
                                }
                                // The IP-check domains are placed ahead of the Russian labels and
                                // service list, and they go through the proxy while those two go
                                // direct.
                                if (bypass_ru) {
                                    rules.push_back(
                                        {{"domain_suffix", checks}, {"outbound", "proxy"}});
                                    rules.push_back(
                                        {{"domain_suffix", labels}, {"outbound", "direct"}});
                                    rules.push_back({{"domain", services}, {"outbound", "direct"}});
                                }
                                // Example: mode "include", no domains and apps {"Telegram.exe"}
                                // with external=false gives "direct". The same apps with
                                // external=true give "proxy" even when domains are also set, since
                                // only_external_apps ignores the domains.
                                const bool chosen = !domains.used.empty() || !apps.used.empty();
                                const bool only_external_apps = !apps.used.empty() && external;
                                const std::string final =
                                    mode == "include" && chosen && !only_external_apps ? "direct"
                                                                                       : "proxy";
                                const std::string where =
                                    mode + "/" + std::to_string(domains.given.size()) + "/" +
                                    std::to_string(apps.given.size()) + (external ? "/ext" : "") +
                                    (bypass_ru ? "/ru" : "") + (torrent ? "/bt" : "") + "/" +
                                    host.text;
                                ASSERT_EQ(doc["route"]["rules"], rules) << where;
                                ASSERT_EQ(doc["route"]["final"], final) << where;
                                // The third DNS server is the fakeip server; it and its DNS rule
                                // appear only when a domain rule was written.
                                ASSERT_EQ(doc["dns"]["servers"].size(), has_domains ? 3u : 2u)
                                    << where;
                                ASSERT_EQ(doc["dns"]["rules"],
                                          has_domains
                                              ? json::array({{{"domain_suffix", domains.used},
                                                              {"server", "fakeip"}}})
                                              : json::array())
                                    << where;
                            }
                        }
                    }
                }
            }
        }
    }
}

// The given outbounds are copied in order and unchanged, and a {"type":"direct","tag":"direct"}
// outbound is appended after them.
TEST(BuildSingboxConfig, KeepsTheGivenOutboundsInOrderBeforeDirect) {
    const json doc = build_singbox_config(
        {json{{"tag", "proxy"}, {"type", "socks"}}, json{{"tag", "second"}, {"type", "vless"}}},
        "vpn.example.com", {});
    EXPECT_EQ(doc["outbounds"], json::parse(R"([{"tag":"proxy","type":"socks"},
        {"tag":"second","type":"vless"},{"type":"direct","tag":"direct"}])"));
}

}  // namespace
}  // namespace vpn
