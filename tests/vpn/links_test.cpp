/*
 * Checks how parse_vless_url and parse_hysteria2_url turn share links into VlessLink and
 * Hysteria2Link records. The tests compare whole records against expected values, with bare_vless
 * from link_fixtures.h supplying the parser's defaults. They also cover query-key rules, host and
 * port normalisation, and IDNA conversion of international host names. Errors must match exact
 * texts: URL-parser messages behind a per-scheme prefix, plus separate texts for a wrong scheme
 * and a missing credential.
 */
#include "vpn/links.h"

#include <gtest/gtest.h>

#include <vector>

#include "link_fixtures.h"

namespace vpn {
namespace {

// A link holding only a user and a host must equal bare_vless. That means reality security, tcp,
// the default SNI, the chrome fingerprint, path "/", mode auto and port 443.
TEST(ParseVlessUrl, BareLinkTakesEveryDefault) {
    const auto link =
        parse_vless_url("vless://0f6c1b2e-7d4a-4c3b-9e21-5a8f3c9d0b11@vpn.example.com");
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(*link, vpn_test::bare_vless());
}

// The scheme matches regardless of case, and the ASCII host keeps its case. The user part stays
// percent-encoded ("id%2Bx"), while query values are decoded: "+" becomes a space and "%2F%3F%3D"
// becomes "/?=". The "#My%20server" fragment leaves no field in the record.
TEST(ParseVlessUrl, ReadsEveryQueryKey) {
    const auto link = parse_vless_url(
        "VLESS://id%2Bx@VPN.Example.com:8443/?security=tls&type=ws&sni=front.example&"
        "flow=xtls-rprx-vision&fp=firefox&pbk=K&sid=ab&path=%2Fws%3Fed%3D2048&serviceName=a+b&"
        "mode=stream-one&host=cdn.example#My%20server");
    ASSERT_TRUE(link.has_value()) << link.error();
    VlessLink expected{"id%2Bx",
                       "VPN.Example.com",
                       "tls",
                       "ws",
                       "front.example",
                       "xtls-rprx-vision",
                       "firefox",
                       "K",
                       "ab",
                       "/ws?ed=2048",
                       "a b",
                       "stream-one",
                       "cdn.example",
                       8443};
    EXPECT_EQ(*link, expected);
}

TEST(ParseVlessUrl, QueryRules) {
    // A repeated key keeps its last value ("grpc"). An explicit empty value replaces the default,
    // and unknown keys and empty "&&" pairs are skipped without error.
    auto link = parse_vless_url("vless://u@h?type=ws&type=grpc&security=&sni=&host=&unknown=1&&");
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(link->type, "grpc");
    EXPECT_EQ(link->security, "");
    EXPECT_EQ(link->sni, "");
    EXPECT_EQ(link->host_header, "");
    link = parse_vless_url("vless://u@h?Type=ws&security");
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(link->type, "tcp");   // key names match with case
    EXPECT_EQ(link->security, "");  // a key without "=" has the empty value
    // After decoding, "%FF" is not valid UTF-8, so it becomes the UTF-8 replacement character
    // while the following "%2F" still decodes to "/".
    link = parse_vless_url("vless://u@h?path=%FF%2F");
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(link->path, "\xEF\xBF\xBD/");
}

// IPv6 hosts keep their brackets and are lowercased and compressed ("2001:DB8:0::1" becomes
// "2001:db8::1"). A missing port means 443, and ports 0 and 65535 are both accepted. With
// "u:secret" only the part before the colon becomes the uuid, and the path and fragment are
// ignored.
TEST(ParseVlessUrl, HostsAndPorts) {
    struct Case {
        std::string url;
        std::string host;
        std::uint16_t port;
    };
    const std::vector<Case> cases = {
        {"vless://u@[2001:db8::1]:443", "[2001:db8::1]", 443},
        {"vless://u@[2001:DB8:0::1]", "[2001:db8::1]", 443},
        {"vless://u@198.51.100.4:0", "198.51.100.4", 0},
        {"vless://u@Host.Example:65535", "Host.Example", 65535},
        {"vless://u:secret@h:8443/path#frag", "h", 8443},
    };
    for (const auto& c : cases) {
        const auto link = parse_vless_url(c.url);
        ASSERT_TRUE(link.has_value()) << c.url << ": " << link.error();
        EXPECT_EQ(link->host, c.host) << c.url;
        EXPECT_EQ(link->port, c.port) << c.url;
        EXPECT_EQ(link->uuid, "u") << c.url;
    }
}

// The hosts of these schemes are opaque to the URL parser, which percent-encodes a name outside
// ASCII; no core can resolve that. Both parsers hand over the name's IDNA ASCII form instead.
TEST(ShareLinkHosts, InternationalNamesReachTheCoresInAsciiForm) {
    struct Case {
        std::string authority;  // after "scheme://u@"
        std::string host;       // or the error text after the parser's prefix
        bool ok = true;
    };
    // The ideographic full stop acts as a label separator, and percent-escaped UTF-8 is decoded
    // before the IDNA step, so these spellings all give the same ASCII name. Non-ASCII names are
    // lowercased during conversion ("bücher.Example"), whereas pure ASCII is left alone. An
    // escaped "/" fails as a domain character, not as an IDNA error.
    const std::vector<Case> cases = {
        {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
        {"Пример.РФ:8443", "xn--e1afmkfd.xn--p1ai"},
        {"bücher.Example", "xn--bcher-kva.example"},
        {"пример。рф", "xn--e1afmkfd.xn--p1ai"},
        // The same name written with escapes in the link.
        {"%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84", "xn--e1afmkfd.xn--p1ai"},
        {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
        {"Host.Example", "Host.Example"},  // ASCII stays as written
        {"☃.com", "invalid international domain name", false},
        {"%FF.example", "invalid international domain name", false},
        {"ab%2Fcd.example", "invalid domain character", false},
    };
    // Both parsers receive the same authority, so the host handling is shared. Their error texts
    // differ only in the scheme-specific prefix.
    for (const auto& c : cases) {
        const auto vless = parse_vless_url("vless://u@" + c.authority);
        const auto hy2 = parse_hysteria2_url("hy2://p@" + c.authority);
        if (!c.ok) {
            ASSERT_FALSE(vless.has_value()) << c.authority << " gave " << vless->host;
            EXPECT_EQ(vless.error(), "неверный VLESS URL: " + c.host);
            ASSERT_FALSE(hy2.has_value()) << c.authority << " gave " << hy2->host;
            EXPECT_EQ(hy2.error(), "неверный hysteria2 URL: " + c.host);
            continue;
        }
        ASSERT_TRUE(vless.has_value()) << c.authority << ": " << vless.error();
        EXPECT_EQ(vless->host, c.host) << c.authority;
        ASSERT_TRUE(hy2.has_value()) << c.authority << ": " << hy2.error();
        EXPECT_EQ(hy2->host, c.host) << c.authority;
        EXPECT_EQ(hy2->sni, c.host) << c.authority;  // the default server name is that host too
    }
    // The port after an international host survives the rewrite of the host.
    EXPECT_EQ(parse_vless_url("vless://u@пример.рф:8443")->port, 8443);
}

TEST(ParseVlessUrl, ErrorTexts) {
    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"", "неверный VLESS URL: relative URL without a base"},
        {"u@h:443", "неверный VLESS URL: relative URL without a base"},
        {"vless://u@h:65536", "неверный VLESS URL: invalid port number"},
        {"vless://u@h:44x", "неверный VLESS URL: invalid port number"},
        {"vless://u@[::1", "неверный VLESS URL: invalid IPv6 address"},
        {"vless://u@", "неверный VLESS URL: empty host"},
        {"https://u@h", "ожидался vless:// URL"},
        {"hysteria2://u@h", "ожидался vless:// URL"},
        {"vless://@h", "в VLESS URL отсутствует UUID"},
        {"vless://h:443", "в VLESS URL отсутствует UUID"},
        {"vless:u@h", "в VLESS URL отсутствует UUID"},
        {"vless:///path", "в VLESS URL отсутствует UUID"},
    };
    for (const auto& c : cases) {
        const auto link = parse_vless_url(c.url);
        ASSERT_FALSE(link.has_value()) << c.url;
        EXPECT_EQ(link.error(), c.error) << c.url;
    }
}

// The short "hy2" and uppercase schemes are accepted, and the password stays percent-encoded. sni
// defaults to the host, port to 443 and insecure to false. With "user:pass" only "user" becomes
// the password, and an explicit empty sni overrides the default.
TEST(ParseHysteria2Url, SchemesDefaultsAndCredentials) {
    auto link = parse_hysteria2_url("hy2://p%40ss@hy.example.com");
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(*link, (Hysteria2Link{"p%40ss", "hy.example.com", "hy.example.com", 443, false}));

    link = parse_hysteria2_url("HYSTERIA2://user:pass@[2001:db8::2]:8443/?sni=s.example#x");
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(*link, (Hysteria2Link{"user", "[2001:db8::2]", "s.example", 8443, false}));

    link = parse_hysteria2_url("hysteria2://p@h?sni=");
    ASSERT_TRUE(link.has_value()) << link.error();
    EXPECT_EQ(link->sni, "");
}

// insecure is true only for the exact values "1" or "true", with "true" in any case. Leading
// characters after decoding ("+" or "%20") make it false. The last repeated value wins, and the
// key itself is case-sensitive.
TEST(ParseHysteria2Url, InsecureValues) {
    struct Case {
        std::string query;
        bool insecure;
    };
    const std::vector<Case> cases = {
        {"insecure=1", true},
        {"insecure=true", true},
        {"insecure=TrUe", true},
        {"insecure=yes", false},
        {"insecure=01", false},
        {"insecure=", false},
        {"insecure=+true", false},
        {"insecure=%20true", false},
        {"insecure=0", false},
        {"", false},
        {"insecure=1&insecure=0", false},
        {"Insecure=1", false},
    };
    for (const auto& c : cases) {
        const auto link = parse_hysteria2_url("hysteria2://p@h?" + c.query);
        ASSERT_TRUE(link.has_value()) << c.query << ": " << link.error();
        EXPECT_EQ(link->insecure, c.insecure) << c.query;
    }
}

// A missing "//" makes the link relative, and a port above 65535 is rejected. Any scheme other
// than hy2 or hysteria2, vless included, gets the scheme text, and an empty or absent user reports
// the missing password.
TEST(ParseHysteria2Url, ErrorTexts) {
    struct Case {
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"hy2//p@h", "неверный hysteria2 URL: relative URL without a base"},
        {"hy2://p@h:99999", "неверный hysteria2 URL: invalid port number"},
        {"vless://p@h", "ожидался hysteria2:// URL"},
        {"hy3://p@h", "ожидался hysteria2:// URL"},
        {"hysteria2://@h", "в hysteria2 URL отсутствует пароль"},
        {"hysteria2://h", "в hysteria2 URL отсутствует пароль"},
    };
    for (const auto& c : cases) {
        const auto link = parse_hysteria2_url(c.url);
        ASSERT_FALSE(link.has_value()) << c.url;
        EXPECT_EQ(link.error(), c.error) << c.url;
    }
}

}  // namespace
}  // namespace vpn
