/*
 * Checks read_config_text two ways. First it is compared with nlohmann's json::parse over
 * edge-case texts, where acceptance, the parsed value and the dumped form must all agree. Then
 * exact error messages naming a line and a column are checked. The edge cases cover number limits,
 * escapes and surrogates, malformed UTF-8, a leading byte-order mark, trailing text and nesting
 * depth.
 */
#include "vpn/config_text_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vpn {
namespace {

using nlohmann::json;

// For texts nlohmann's parser accepts, the same value; for texts it rejects, an error.
void expect_same_as_nlohmann(const std::string& text) {
    // Holds either the value or an error text; the library's exception is turned into a flag so
    // the two outcomes compare as booleans.
    const auto ours = read_config_text(text);
    json theirs;
    bool accepted = true;
    try {
        theirs = json::parse(text);
    } catch (const json::exception&) {
        accepted = false;
    }
    // On disagreement the message shows the text and, when ours rejected it, our error.
    ASSERT_EQ(ours.has_value(), accepted) << "text: " << text << (ours ? "" : " / " + ours.error());
    if (accepted) {
        EXPECT_EQ(*ours, theirs) << text;
        EXPECT_EQ(ours->dump(), theirs.dump()) << text;  // number kinds and signs too
    }
}

TEST(ReadConfigText, AgreesWithTheLibraryParser) {
    const std::vector<std::string> texts = {
        "{}",
        "[]",
        " \t\r\n{ \"a\" : [1, -2, 3.5, true, false, null, \"x\"] } ",
        R"({"b":1,"a":2,"b":3})",
        R"("\u00e9\ud83d\ude00\n\t\"\\\/\b\f\r")",
        "0",
        "-0",
        "-0.0",
        "1e5",
        "1E+2",
        "2.5e-3",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e308",
        "1e309",
        "-1e400",
        "1e-400",
        "-1e-400",
        "4.9e-324",
        "2.2250738585072011e-308",
        "0.000000000000000000001e-320",
        "123456789012345678901234567890",
        "\xEF\xBB\xBF{\"a\":1}",
        "01",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "1e+",
        "tru",
        "nul",
        "[1,]",
        "{\"a\":1,}",
        "{\"a\" 1}",
        "{1:2}",
        "[1 2]",
        "\"\\x\"",
        "\"\\u12\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"a\x01\"",
        "\"\xff\"",
        "\"\xc0\xaf\"",
        "\"\xed\xa0\x80\"",
        "\"\xf4\x90\x80\x80\"",
        "\"\xe2\x82\"",
        "\"é\"",
        "",
        " ",
        "{} x",
        "[[[]]]",
        "\"unterminated",
        "{\"a\":",
        "[",
        "nan",
        "Infinity",
        "1e999999999999",
        "[1e-99999999999999999999]",
        "0e0",
        "-0e-0",
        "100e-2",
        "0.0001e4",
    };
    for (const auto& text : texts) expect_same_as_nlohmann(text);
}

TEST(ReadConfigText, ErrorsNameLineAndColumn) {
    EXPECT_EQ(read_config_text("{\n  \"a\": [1,]\n}").error(),
              "expected value at line 2 column 11");
    EXPECT_EQ(read_config_text("").error(), "EOF while parsing a value at line 1 column 1");
    EXPECT_EQ(read_config_text("{} x").error(), "trailing characters at line 1 column 4");
    EXPECT_EQ(read_config_text("[\"\xff\"]").error(), "invalid UTF-8 at line 1 column 3");
    // 129 opening brackets fail at the 129th, while 128 nested arrays read, which puts the limit
    // at 128 levels.
    EXPECT_EQ(read_config_text(std::string(129, '[')).error(),
              "recursion limit exceeded at line 1 column 129");
    EXPECT_TRUE(read_config_text(std::string(128, '[') + std::string(128, ']')).has_value());
    // The column is where the number starts, not where it ends.
    EXPECT_EQ(read_config_text("[1e999]").error(), "number out of range at line 1 column 2");
    // Bytes after the value are an error even behind a NUL byte (the library parser stops there).
    EXPECT_EQ(read_config_text(std::string("-400\0x", 6)).error(),
              "trailing characters at line 1 column 5");
}

}  // namespace
}  // namespace vpn
