#include "shell/assets.h"

#include <gtest/gtest.h>

namespace {

std::vector<shell::EmbeddedAsset> sample() {
    return {{"/index.html", "text/html", nullptr, 0, ""},
            {"/assets/index-abc.js", "text/javascript", nullptr, 0, "AAA="},
            {"/assets/logo.svg", "image/svg+xml", nullptr, 0, ""}};
}

TEST(Assets, ResolvesFilesAndSendsExtensionlessRoutesToThePage) {
    const auto assets = sample();
    struct Case {
        const char* path;
        const char* expected;  // nullptr: not found
    };
    const Case cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/settings", "/index.html"},  // a client-side route
        {"/servers/de", "/index.html"},
        {"/assets/missing.js", nullptr},  // has an extension: a real miss
        {"/favicon.ico", nullptr},
        {"/assets/index-abc.js/", "/index.html"},
    };
    for (const auto& c : cases) {
        const auto* asset = shell::resolve_asset(assets, c.path);
        if (!c.expected) {
            EXPECT_EQ(asset, nullptr) << c.path;
        } else {
            ASSERT_NE(asset, nullptr) << c.path;
            EXPECT_EQ(asset->path, c.expected) << c.path;
        }
    }
}

TEST(Assets, NoPageWithoutAnIndex) {
    const std::vector<shell::EmbeddedAsset> none;
    EXPECT_EQ(shell::resolve_asset(none, "/"), nullptr);
    EXPECT_EQ(shell::resolve_asset(none, "/settings"), nullptr);
}

TEST(Assets, PolicyAdmitsOwnFilesOriginsAndScriptHashesOnly) {
    const auto csp = shell::content_security_policy(
        {"https://api.example:8443", "https://ip.example"}, {"sha256-AAA=", "sha256-BBB="});
    EXPECT_EQ(csp,
              "default-src 'self' 'sha256-AAA=' 'sha256-BBB='; img-src 'self' data: https:; "
              "style-src 'self' 'unsafe-inline'; font-src 'self' data:; "
              "connect-src 'self' https://api.example:8443 https://ip.example");
}

TEST(Assets, ContextCarriesTheEmbeddedScriptHashes) {
    shell::AppConfig config;
    config.identifier = "io.velmorian.test";
    config.windows.push_back({});
    auto context = shell::make_context(config);
    ASSERT_TRUE(context);
    for (const auto& asset : *context->assets) {
        if (asset.path.ends_with(".js")) {
            EXPECT_FALSE(asset.sha256_base64.empty()) << asset.path;
            EXPECT_NE(context->content_security_policy.find("'sha256-" +
                                                            std::string(asset.sha256_base64) + "'"),
                      std::string::npos);
        }
    }
    config.identifier.clear();
    EXPECT_FALSE(shell::make_context(config));
}

}  // namespace
