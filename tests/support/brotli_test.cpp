/*
 * Checks support::brotli_decode against streams made by the real Brotli encoder and against a
 * fixed stream. It also checks the exact error text for truncation, trailing bytes, the output
 * size limit and corrupt input.
 */
#include "support/brotli.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& input) {
    // The buffer is 16 bytes past the encoder's own worst-case bound. `size` goes in as the
    // capacity and comes back as the number of bytes written, which the resize keeps.
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(input.size()) + 16);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, input.size(), input.data(), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

TEST(BrotliDecode, RoundTrips) {
    // The fixed seed makes the noise the same on every run. Next to it, empty input, a single byte
    // and 1 MiB of one repeated byte cover the extremes of compressibility.
    std::mt19937 random(7);
    std::vector<std::uint8_t> noise(300000);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    const std::vector<std::vector<std::uint8_t>> inputs = {
        {}, {'a'}, std::vector<std::uint8_t>(1 << 20, 'x'), noise};
    for (const auto& input : inputs) {
        SCOPED_TRACE(input.size());
        const auto decoded = support::brotli_decode(compress(input));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, input);
    }
}

TEST(BrotliDecode, FixedStream) {
    // Made with the brotli command-line tool from "hello hello hello hello".
    const std::vector<std::uint8_t> stream = {0x1f, 0x16, 0x00, 0xf8, 0x8d, 0x94, 0x6e,
                                              0xde, 0x44, 0x55, 0x86, 0x96, 0x6c, 0x20,
                                              0x6f, 0x21, 0x4f, 0x1c, 0xe0, 0x38};
    const auto decoded = support::brotli_decode(stream);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "hello hello hello hello");
}

TEST(BrotliDecode, Errors) {
    const std::vector<std::uint8_t> text(5000, 'q');
    const auto stream = compress(text);

    auto truncated = stream;
    truncated.pop_back();
    // Dropping the last byte and passing no bytes at all are both reported as truncation.
    EXPECT_EQ(support::brotli_decode(truncated).error(), "brotli: truncated input");
    EXPECT_EQ(support::brotli_decode(std::vector<std::uint8_t>{}).error(),
              "brotli: truncated input");

    auto trailing = stream;
    trailing.push_back(0);
    EXPECT_EQ(support::brotli_decode(trailing).error(), "brotli: data after the end of the stream");

    // The limit is inclusive: 5000 decoded bytes fail with a limit of 4999 and pass with a limit
    // of exactly 5000.
    EXPECT_EQ(support::brotli_decode(stream, 4999).error(),
              "brotli: output exceeds the size limit");
    EXPECT_TRUE(support::brotli_decode(stream, 5000).has_value());

    const std::vector<std::uint8_t> garbage = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    const auto corrupt = support::brotli_decode(garbage);
    ASSERT_FALSE(corrupt.has_value());
    // rfind at position 0 tests for the prefix. A corrupt stream gets its own message under the
    // module's prefix, not the truncation message.
    EXPECT_EQ(corrupt.error().rfind("brotli: ", 0), 0u);
    EXPECT_NE(corrupt.error(), "brotli: truncated input");
}

}  // namespace
