/*
 * Checks support::base64 against the RFC 4648 test vectors, a round trip of every byte value, and
 * a set of malformed texts the decoder must reject.
 */
#include "support/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(support::base64_encode(std::string_view(plain)), encoded);
        const auto decoded = support::base64_decode(encoded);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(std::string(decoded->begin(), decoded->end()), plain);
    }
}

TEST(Base64, AllByteValuesRoundTrip) {
    std::vector<std::uint8_t> bytes;
    // The bytes descend from 255 to 0, so all 256 values appear. The first six, 255 down to 250,
    // give the eight characters checked below.
    for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<std::uint8_t>(255 - i));
    const std::string encoded = support::base64_encode(bytes);
    EXPECT_EQ(encoded.substr(0, 8), "//79/Pv6");
    EXPECT_EQ(support::base64_decode(encoded), bytes);
}

TEST(Base64, RejectsMalformedText) {
    const char* bad[] = {
        "Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zg==Zg==", "Zm 9v", "Zm9v\n", "Zm-_", "====", "Zm=v"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(support::base64_decode(text).has_value());
    }
}

}  // namespace
