#include "support/http_transport.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "fakes/https_server.h"

namespace {

// The one TLS policy of the program: the system store, the development service's CA (named at
// run time, development builds) and a CA a test names; a server signed by anything else fails.
TEST(HttpTransport, TrustsOnlyTheSystemStoreAndTheDevelopmentCa) {
    fakes::HttpsServer server;
    ASSERT_TRUE(server.ok()) << "test TLS server could not start";
    server.route("/x", {"HTTP/1.1 200 OK\r\nContent-Length: 2", {"ok"}});
    const std::string ca = server.ca_file().string();
    struct Case {
        const char* name;
        std::string request_ca;
        std::string development_ca;
        bool trusted;
    } cases[] = {
        {"no extra CA", "", "", false},
        {"the development CA", "", ca, true},
        {"a test's CA", ca, "", true},
        {"a test's CA over another development CA", ca, "/nonexistent/ca.pem", true},
        {"an unreadable development CA", "", "/nonexistent/ca.pem", false},
    };
    for (const auto& c : cases) {
        if (c.development_ca.empty())
            ::unsetenv("VELMORIAN_DEV_CA_FILE");
        else
            ::setenv("VELMORIAN_DEV_CA_FILE", c.development_ca.c_str(), 1);
        support::http::Request request;
        request.url = server.url("/x");
        request.extra_ca = c.request_ca;
        auto got = support::http::fetch(request);
        EXPECT_EQ(got.has_value(), c.trusted) << c.name << ": " << (got ? "" : got.error().text);
        if (got) {
            EXPECT_EQ(got->head.status, 200) << c.name;
            EXPECT_EQ(got->body, "ok") << c.name;
        } else {
            EXPECT_FALSE(got.error().answered) << c.name;
        }
    }
    ::unsetenv("VELMORIAN_DEV_CA_FILE");
}

}  // namespace
