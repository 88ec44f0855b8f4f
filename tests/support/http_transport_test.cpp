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

// A session carries nothing of one answer into the next: an answer whose first header line is
// a continuation (nothing before it to continue) once reached the library's freed record of the
// previous answer's last header. It fails or answers; the session goes on working either way.
TEST(HttpTransport, ASessionTakesAFoldedFirstHeaderAfterAnotherAnswer) {
    fakes::HttpsServer server;
    ASSERT_TRUE(server.ok()) << "test TLS server could not start";
    server.route("/plain", fakes::HttpsResponse::with_body("ok"));
    server.route("/folded", {"HTTP/1.1 200 OK\r\n\tContinued: value\r\nContent-Length: 2", {"ok"}});
    support::http::Session session;
    auto get = [&](const char* path) {
        support::http::Request request;
        request.url = server.url(path);
        request.extra_ca = server.ca_file();
        return support::http::fetch(request, &session);
    };
    for (int round = 0; round < 3; ++round) {
        auto plain = get("/plain");
        ASSERT_TRUE(plain) << plain.error().text;
        EXPECT_EQ(plain->body, "ok");
        auto folded = get("/folded");
        if (folded)
            EXPECT_EQ(folded->head.status, 200);
        else
            EXPECT_FALSE(folded.error().text.empty());
    }
}

}  // namespace
