// The HTTP facility's argument reading and refusals, as the page sees them.

#include <gtest/gtest.h>

#include "fakes/recording_app_handle.h"
#include "shell/facilities/call.h"
#include "shell/facilities/facilities.h"

namespace {

using facility_test::call;

// Each case is a malformed call or a refused address. The loop requires an error whose text
// contains the case's fragment. It checks every case, not only the allow-list one, so that no
// refusal echoes the URL's path or query.
TEST(HttpFacility, MalformedCallsAndRefusedAddressesAnswerWithATextAndNoTransfer) {
    fakes::RecordingAppHandle app;
    auto http = shell::make_http_facility();
    // Setup against the recording app handle must succeed before any call can be made.
    ASSERT_TRUE(http->setup(app));
    struct Case {
        std::string op;
        nlohmann::json args;
        std::string error_part;
    };
    // Fragments are matched as substrings. The headers case passes one entry holding a name and no
    // value. The plain-http case targets the same host and port as the valid https cases, so only
    // the scheme differs. The unavailable operation is refused even with empty arguments.
    const Case cases[] = {
        {"fetch", {{"method", "GET"}}, "url must be a text"},
        {"fetch", {{"url", "https://127.0.0.1:8443/"}, {"method", "G ET"}}, "method is not valid"},
        {"fetch", {{"url", "https://127.0.0.1:8443/"}, {"headers", {{"A"}}}}, "[name, value]"},
        {"fetch", {{"url", "https://127.0.0.1:8443/"}, {"body", 5}}, "body must be a text"},
        // Outside the program's allow-list (the dev build's origins): refused with the origin
        // only, never the path or query.
        {"fetch",
         {{"url", "https://example.invalid/secret-path?token=abc"}},
         "https://example.invalid:443 is not on the allow-list"},
        {"fetch", {{"url", "http://127.0.0.1:8443/"}}, "https only"},
        {"fetch_send", nlohmann::json::object(), "is not available in this program"},
    };
    for (const auto& c : cases) {
        auto answer = call(*http, app, c.op, c.args);
        // The dumped arguments identify which case failed.
        ASSERT_FALSE(answer) << c.args.dump();
        EXPECT_NE(answer.error().find(c.error_part), std::string::npos) << answer.error();
        EXPECT_EQ(answer.error().find("secret-path"), std::string::npos);
        EXPECT_EQ(answer.error().find("token=abc"), std::string::npos);
    }
}

}  // namespace
