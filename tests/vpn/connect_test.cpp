/*
 * Checks that url_for_log reduces an address to scheme, host and port followed by an ellipsis. It
 * drops path, query and user info, and gives a fixed marker for text it cannot parse.
 */
#include "vpn/connect.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlForLog, KeepsOnlyWhereTheAddressPoints) {
    struct Case {
        const char* url;
        const char* logged;
    } cases[] = {
        {"https://sub.example.net:8443/api/sub/s3cr3t-token", "https://sub.example.net:8443/…"},
        {"https://sub.example.net/sub?token=s3cr3t", "https://sub.example.net/…"},
        {"https://user:pw@sub.example.net/", "https://sub.example.net/…"},
        {"https://sub.example.net", "https://sub.example.net/…"},  // the parser gives path "/"
        {"not a url s3cr3t", "<unreadable>"},
    };
    for (const auto& c : cases) {
        std::string logged = vpn::url_for_log(c.url);
        EXPECT_EQ(logged, c.logged) << c.url;
        // Checked apart from the exact text, so any logged form still carrying the token or the
        // password fails.
        EXPECT_EQ(logged.find("s3cr3t"), std::string::npos) << c.url;
        EXPECT_EQ(logged.find("pw"), std::string::npos) << c.url;
    }
}

}  // namespace
