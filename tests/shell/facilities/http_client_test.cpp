#include "shell/facilities/http_client.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "shell/facilities/dev_service.h"

namespace {

using shell::http_fetch;
using shell::HttpOptions;
using shell::HttpRequest;

class HttpClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service_ = new facility_test::DevService(); }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(service_->ready()) << "the development service did not start";
    }

    // Only the API origin is allowed, like the first row of the program's allow-list.
    HttpOptions options() const {
        HttpOptions o;
        o.origins = {"https://127.0.0.1:" + std::to_string(service_->api_port)};
        o.ca_file = service_->ca_file;
        return o;
    }
    long connections() const {
        auto r = http_fetch({"GET", service_->api("/__control/stats"), {}, {}}, options());
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? nlohmann::json::parse(r->body)["connections"].get<long>() : -1;
    }
    nlohmann::json control(const std::string& what, const nlohmann::json& body) const {
        auto r =
            http_fetch({"POST", service_->api("/__control/" + what), {}, body.dump()}, options());
        return r ? nlohmann::json::parse(r->body) : nlohmann::json();
    }

    static facility_test::DevService* service_;
};
facility_test::DevService* HttpClientTest::service_ = nullptr;

TEST_F(HttpClientTest, AllowListIsCheckedBeforeAnyConnection) {
    const auto port = std::to_string(service_->api_port);
    struct Case {
        std::string url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://127.0.0.1:" + port + "/launcher/version", true},
        {"https://127.0.0.1:" + port + "/any/deeper/path?q=1#frag", true},
        {"https://127.0.0.1:" + port, true},
        {"https://127.0.0.1/launcher/version", false},  // same host, port 443
        {"https://127.0.0.1:443/launcher/version", false},
        {"http://127.0.0.1:" + port + "/launcher/version", false},   // plain HTTP
        {"https://localhost:" + port + "/launcher/version", false},  // another host name
        {"https://127.0.0.1.:" + port + "/", false},
        {"https://user@127.0.0.1:" + port + "/", false},
        {"https://127.0.0.1:" + port + "@localhost:" + port + "/", false},
        {"ftp://127.0.0.1:" + port + "/", false},
        {"127.0.0.1:" + port + "/", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto before = connections();
        auto r = http_fetch({"GET", c.url, {}, {}}, options());
        EXPECT_EQ(r.has_value(), c.allowed) << (r ? "" : r.error());
        const auto made = connections() - before - 1;  // the second stats call is one
        EXPECT_EQ(made, c.allowed ? 1 : 0);
        if (!c.allowed && !r) {
            EXPECT_EQ(r.error().find("/launcher"), std::string::npos) << r.error();
        }
    }
}

TEST_F(HttpClientTest, HeadersAndBodyArriveUnchanged) {
    const shell::HeaderList sent = {
        {"Accept", "application/json, text/plain, */*"},
        {"Content-Type", "application/json"},
        {"User-Agent", "SFA/1.13.12 (Velmorian; sing-box)"},
        {"Cache-Control", "no-cache"},
        {"Authorization", "Bearer dev-device-session-7"},
        {"X-Device-Id", "7d9c3a10-5b2e-4f61-9a8d-0c1e2f3a4b5c"},
        {"x-ver-os", "Debian GNU/Linux 12 (bookworm)"},
        {"x-device-model", "Модель ПК"},
    };
    const std::string body = R"({"message":"Привет, \"мир\"","n":1})";
    auto r = http_fetch({"POST", service_->api("/__control/echo?x=1"), sent, body}, options());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->status_text, "OK");
    auto echo = nlohmann::json::parse(r->body);
    EXPECT_EQ(echo["method"], "POST");
    EXPECT_EQ(echo["path"], "/__control/echo?x=1");
    EXPECT_EQ(echo["body"].dump(), nlohmann::json::parse(body).dump());
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& h : echo["headers"]) got.emplace_back(h[0], h[1]);
    std::vector<std::pair<std::string, std::string>> ours;
    for (const auto& h : got)
        for (const auto& s : sent)
            if (s.first == h.first) ours.push_back(h);
    const std::vector<std::pair<std::string, std::string>> expected(sent.begin(), sent.end());
    EXPECT_EQ(ours, expected);
    bool typed = false;
    for (const auto& [n, v] : r->headers) typed |= (n == "Content-Type" && v == "application/json");
    EXPECT_TRUE(typed);
}

TEST_F(HttpClientTest, HeadersThatWouldChangeTheRequestAreRefusedBeforeConnecting) {
    const shell::HeaderList bad[] = {
        {{"X-A", "v\r\nX-Injected: 1"}},
        {{"X-A", std::string("v\0w", 3)}},
        {{"Bad Name", "v"}},
        {{"", "v"}},
        {{"Host", "localhost"}},
        {{"content-length", "0"}},
    };
    for (const auto& headers : bad) {
        const auto before = connections();
        auto r = http_fetch({"GET", service_->api("/__control/echo"), headers, {}}, options());
        EXPECT_FALSE(r);
        EXPECT_EQ(connections() - before - 1, 0);
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWithinTheAllowList) {
    const auto port = std::to_string(service_->api_port);
    auto inside = http_fetch({"GET",
                              service_->api("/__control/redirect?to=/__control/echo%3Fhop%3D2"),
                              {{"Authorization", "Bearer t"}},
                              {}},
                             options());
    ASSERT_TRUE(inside) << inside.error();
    auto echo = nlohmann::json::parse(inside->body);
    EXPECT_EQ(echo["path"], "/__control/echo?hop=2");
    EXPECT_NE(echo["headers"].dump().find("Bearer t"), std::string::npos);  // same origin

    const auto before = connections();
    auto outside = http_fetch(
        {"GET",
         service_->api("/__control/redirect?to=https://localhost:" + port + "/__control/echo"),
         {},
         {}},
        options());
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().find("redirected"), std::string::npos) << outside.error();
    EXPECT_EQ(connections() - before - 1, 1);  // the first hop only

    // 303 after a POST goes on as a GET without the body.
    auto see_other = http_fetch({"POST",
                                 service_->api("/__control/redirect?status=303&to=/__control/echo"),
                                 {{"Content-Type", "application/json"}},
                                 std::string("{}")},
                                options());
    ASSERT_TRUE(see_other) << see_other.error();
    EXPECT_EQ(nlohmann::json::parse(see_other->body)["method"], "GET");
}

TEST_F(HttpClientTest, CertificateIsVerifiedAgainstTheTrustedCAsOnly) {
    auto o = options();
    o.ca_file.clear();  // the system store does not know the development CA
    auto r = http_fetch({"GET", service_->api("/launcher/version"), {}, {}}, o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("request failed"), std::string::npos) << r.error();
}

TEST_F(HttpClientTest, TheTimeLimitEndsASlowAnswer) {
    control("slow-next", {{"ms", 3000}});
    auto o = options();
    o.timeout = std::chrono::milliseconds(700);
    auto r = http_fetch({"GET", service_->api("/launcher/version"), {}, {}}, o);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("timed out"), std::string::npos) << r.error();
}

TEST_F(HttpClientTest, ErrorStatusesAreAnswersNotFailures) {
    control("fail-next", {{"status", 502}, {"body", "<html>bad gateway</html>"}});
    auto r = http_fetch({"GET", service_->api("/launcher/version"), {}, {}}, options());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->status, 502);
    EXPECT_EQ(r->body, "<html>bad gateway</html>");
}

}  // namespace
