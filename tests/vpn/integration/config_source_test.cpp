// Where the sing-box configuration comes from: split tunnelling, the page's own subscription
// configuration, the engine's download (against a local HTTPS server with a test CA) and the
// fallback to the share link.

#include <fstream>
#include <sstream>

#include "fakes/https_server.h"
#include "support/text.h"
#include "vpn/connect.h"
#include "vpn/integration/core_fixture.h"

namespace {

using fakes::HttpsServer;
using fakes::TestPki;
using testing_support::CoreBench;

// Reads the same input that the patch golden tests use. An unreadable file yields an empty string,
// which the tests would then feed in as the configuration.
std::string subscription_config() {
    std::ifstream in(std::string(VELMORIAN_SOURCE_DIR) +
                     "/tests/vpn/data/patch/subscription.input.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A subscription server that answers every path with `body`.
std::unique_ptr<HttpsServer> serving(
    const std::string& body, int status = 200,
    HttpsServer::Certificate certificate = HttpsServer::Certificate::Good) {
    // With Certificate::Wrong the server presents a certificate for another host. Because SetUp
    // trusts the test CA, only the host-name check can refuse it.
    auto server = std::make_unique<HttpsServer>(certificate);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(server->ok()) << "test TLS server could not start";
    server->answer_every_path(fakes::HttpsResponse::with_body(body, status));
    return server;
}

class ConfigSource : public CoreBench {
  protected:
    void SetUp() override {
        CoreBench::SetUp();
        // Makes the engine's download trust the test CA that signs the local HTTPS server's
        // certificate.
        state->extra_ca_file = TestPki::get().ca;
    }
    // Connects and returns what went to the standard error stream meanwhile.
    std::string connect_logged(vpn::VpnConnectArg arg) {
        // The capture must be ended by GetCapturedStderr even when connect fails. That is why the
        // result is checked only after the text is taken.
        testing::internal::CaptureStderr();
        auto result = connect(std::move(arg));
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        return err;
    }
    static bool has(const std::string& text, const std::string& piece) {
        return text.find(piece) != std::string::npos;
    }
};

// Both a page configuration and a live subscription URL are offered. In include mode the
// configuration is still built from the link, and the server records no request at all.
TEST_F(ConfigSource, SplitTunnellingNeverUsesTheSubscription) {
    auto server = serving(subscription_config());
    auto arg = request();
    arg.routing.split_mode = "include";
    arg.routing.split_apps = {"firefox"};
    arg.client_config = subscription_config();
    arg.sub_url = server->url("/sub/token");
    std::string err = connect_logged(arg);
    EXPECT_TRUE(
        has(err,
            "[client-config] раздельное туннелирование (include) — конфиг из подписки пропущен\n"));
    EXPECT_EQ(logs("[vpn] split"), std::vector<std::string>{"[vpn] split=include"});
    EXPECT_EQ(logs("[vpn] config-source"), std::vector<std::string>{"[vpn] config-source=link"});
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ConfigSource, ThePagesConfigIsTrimmedAndPatched) {
    const std::string own = subscription_config();
    auto arg = request();
    arg.routing.split_mode = "off";
    // The page configuration is wrapped in whitespace. The logged byte count must be that of the
    // trimmed text, not of the argument.
    arg.client_config = " \n\t" + own + "\n  ";
    std::string err = connect_logged(arg);
    EXPECT_TRUE(has(err, "[client-config] взят из фронтенда (" +
                             std::to_string(support::trim_unicode_whitespace(own).size()) +
                             " байт)\n"))
        << err;
    EXPECT_TRUE(has(err, "[vpn] config source: клиентский конфиг из подписки\n"));
    EXPECT_EQ(logs("[vpn] config-source"),
              std::vector<std::string>{"[vpn] config-source=subscription"});
    auto config = written_config();
    EXPECT_EQ(config["experimental"]["clash_api"]["external_controller"], "127.0.0.1:9797");
    // After patching, clash_api holds only the controller address and the secret; any other keys
    // from the input are gone.
    EXPECT_EQ(config["experimental"]["clash_api"].size(), 2u);  // address and secret only
    // The adapter name appearing anywhere in the dump shows the TUN part of the patch.
    EXPECT_TRUE(has(config.dump(), "velmorian-tun"));
}

TEST_F(ConfigSource, DownloadIsAcceptedWithTheHeadersOfTheRequest) {
    auto server = serving(subscription_config());
    auto arg = request();
    // A page configuration that is not usable does not stop the download from being tried.
    arg.client_config = "not a configuration";  // falls through to the download
    arg.sub_url = server->url("/sub/token");
    // With an empty device id, the test checks that the x-hwid header is still sent with an empty
    // value.
    arg.hwid = "";
    std::string err = connect_logged(arg);
    auto seen = server->requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].starts_with("GET /sub/token HTTP/1.1\r\n")) << seen[0];
    EXPECT_TRUE(has(seen[0], "User-Agent: SFA/1.13.12 (Velmorian; sing-box)\r\n"));
    EXPECT_TRUE(has(seen[0], "Accept: application/json, text/plain, */*\r\n"));
    // Either form is accepted, since an empty header value may be written with or without the
    // space after the colon.
    EXPECT_TRUE(has(seen[0], "\r\nx-hwid:\r\n") || has(seen[0], "\r\nx-hwid: \r\n"))
        << "an empty device id is still sent:\n"
        << seen[0];
    // The logged size must equal the length of the body the server sent, here the whole input
    // file.
    EXPECT_TRUE(has(err, "[client-config] GET → 200 OK (" +
                             std::to_string(subscription_config().size()) + " байт)\n"))
        << err;
    EXPECT_EQ(logs("[vpn] config-source"),
              std::vector<std::string>{"[vpn] config-source=subscription"});
}

TEST_F(ConfigSource, DownloadedShareLinkListIsRejected) {
    // A plain share-link list served with 404. The download is logged with its status, the body is
    // rejected as not a sing-box configuration, and the link is used.
    auto server = serving("vless://a@b:1#one\nvless://c@d:2#two\n", 404);
    auto arg = request();
    arg.sub_url = server->url("/sub/token");
    arg.hwid = "device-1";
    std::string err = connect_logged(arg);
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_TRUE(has(server->requests()[0], "x-hwid: device-1\r\n"));
    EXPECT_TRUE(has(err, "[client-config] GET → 404 Not Found ("));
    EXPECT_TRUE(has(err,
                    "[client-config] ответ не похож на sing-box конфиг (панель отдала другой "
                    "формат для этого UA)\n"));
    EXPECT_EQ(logs("[vpn] config-source"), std::vector<std::string>{"[vpn] config-source=link"});
}

// A TLS failure is logged as a request error with no status line, and the configuration falls back
// to the link.
TEST_F(ConfigSource, ServerWithAnotherHostsCertificateIsRefused) {
    auto server = serving(subscription_config(), 200, HttpsServer::Certificate::Wrong);
    auto arg = request();
    arg.sub_url = server->url("/sub/token");
    std::string err = connect_logged(arg);
    EXPECT_TRUE(has(err, "[client-config] ошибка запроса: ")) << err;
    EXPECT_FALSE(has(err, "[client-config] GET → "));
    EXPECT_EQ(logs("[vpn] config-source"), std::vector<std::string>{"[vpn] config-source=link"});
}

TEST_F(ConfigSource, ConfigThatCannotBePatchedFallsBackToTheLink) {
    auto arg = request();
    // "route" appears only inside a string value. The patch must find that no route key exists, so
    // a plain text search for "route" would give the wrong answer.
    arg.client_config =
        R"({"outbounds": [{"type": "direct", "tag": "d"}], "note": "\"route\" is only mentioned"})";
    std::string err = connect_logged(arg);
    // The same fallback reason goes to stderr under the [vpn] prefix and to the published log
    // under the [client-config] prefix.
    EXPECT_TRUE(has(err, "[vpn] client-config откат на ссылку: нет route\n")) << err;
    EXPECT_EQ(logs("[client-config]"),
              std::vector<std::string>{"[client-config] откат на ссылку: нет route"});
    EXPECT_EQ(logs("[vpn] config-source"), std::vector<std::string>{"[vpn] config-source=link"});
    EXPECT_TRUE(has(err, "[vpn] config source: построен из ссылки\n"));
}

}  // namespace
