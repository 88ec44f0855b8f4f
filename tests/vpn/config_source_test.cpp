#include "vpn/config_source.h"

#include <gtest/gtest.h>

namespace {

// The subscription's configuration names the server as the cores need it, so the link's host is
// compared in the same ASCII form the link parsers give.
TEST(SelectedServer, HostInTheFormTheCoresUse) {
    struct Case {
        const char* link;
        std::optional<std::pair<std::string, std::uint16_t>> server;
    } cases[] = {
        {"vless://u@пример.рф:8443", std::pair{"xn--e1afmkfd.xn--p1ai", 8443}},
        {"vless://u@Host.Example", std::pair{"Host.Example", 443}},
        {"hy2://p@[2001:db8::1]:2053", std::pair{"[2001:db8::1]", 2053}},
        {"vless://u@☃.com", std::nullopt},
        {"not a link", std::nullopt},
    };
    for (const auto& c : cases) {
        auto server = vpn::selected_server(c.link);
        ASSERT_EQ(server.has_value(), c.server.has_value()) << c.link;
        if (!server) continue;
        EXPECT_EQ(server->host, c.server->first) << c.link;
        EXPECT_EQ(server->port, c.server->second) << c.link;
    }
}

}  // namespace
