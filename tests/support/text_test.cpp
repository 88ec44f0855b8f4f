/*
 * Table-driven checks of the support text helpers: UTF-8 validation and lossy decoding, Unicode
 * and ASCII-only lowering, Unicode white-space trimming, cutting at character boundaries and
 * encoding code points. Many cases pin down invalid bytes, which the helpers treat differently:
 * lossy decoding and Unicode lowering replace them, while trimming and cutting return them raw.
 */
#include "support/text.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

// Expected replacement sequence for each invalid piece in the lossy and lowered results.
constexpr const char* fffd = "\xEF\xBF\xBD";

TEST(Utf8, ValidityAndLossyDecoding) {
    struct Case {
        std::string input;
        bool valid;
        std::string lossy;
    };
    const std::string r = fffd;
    // Replacement follows the maximal-subpart rule. Bytes that form a valid but cut-short prefix
    // of one sequence give a single replacement. A lead followed by a byte it does not allow gives
    // one per byte, which is why the three-byte overlong and surrogate rows expect three.
    const Case cases[] = {
        {"", true, ""},
        {"plain", true, "plain"},
        {"a\0b"s, true, "a\0b"s},
        {"é✓😀", true, "é✓😀"},
        {"\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},  // U+10FFFF
        {"\x80", false, r},
        {"\xC0\xAF", false, r + r},                  // overlong lead bytes are single errors
        {"\xE0\x80\x80", false, r + r + r},          // E0 needs A0..BF next
        {"\xED\xA0\x80", false, r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // past U+10FFFF
        {"\xF5\x80", false, r + r},
        {"\xE2\x9C", false, r},  // truncated: one maximal subpart
        {"\xF0\x9F\x98", false, r},
        {"\xF0\x9F\x98"
         "a",
         false, r + "a"},
        {"\xE2\x9C"
         "\xE2\x9C\x93",
         false, r + "✓"},
        {"a\xFF"
         "b\xFE",
         false, "a" + r + "b" + r},
        // The example of the Unicode standard, section 3.9 (U+FFFD substitution).
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
         "a" + r + r + r + "b" + r + "c" + r + r + "d"},
    };
    for (const auto& c : cases) {
        // Puts the raw input into failure messages so the failing row can be identified.
        SCOPED_TRACE(c.input);
        EXPECT_EQ(support::is_valid_utf8(c.input), c.valid);
        EXPECT_EQ(support::utf8_lossy(c.input), c.lossy);
    }
}

TEST(Utf8, LowerCase) {
    EXPECT_EQ(support::utf8_lower("HeLLo"), "hello");
    EXPECT_EQ(support::utf8_lower("ПРИВЕТ Ёж"), "привет ёж");
    EXPECT_EQ(support::utf8_lower("ÀÉÎ ΣΑΣ"), "àéî σας");  // final sigma
    EXPECT_EQ(support::utf8_lower("A\0B"s), "a\0b"s);
    // Unlike trimming and cutting, lowering replaces the invalid byte instead of copying it.
    EXPECT_EQ(support::utf8_lower("A\xFF"), "a"s + fffd);
}

// Only A-Z change: the neighbours of the letter ranges, UTF-8 bytes and UTF-16 units whose low
// bits look like a capital (U+0141 is 'A' + 0x100) stay as they are.
TEST(AsciiCase, LowersOnlyAsciiCapitals) {
    // Multi-byte letters such as Ä and İ pass through while the ASCII letters around them are
    // lowered, and embedded NULs survive.
    const struct {
        std::string input, lowered;
    } cases[] = {
        {"HeLLo-World_09", "hello-world_09"},
        {"@[`{", "@[`{"},
        {"ÄÖ İSTANBUL", "ÄÖ İstanbul"},
        {"A\0B"s, "a\0b"s},
        {"\xC1\xDA", "\xC1\xDA"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(support::ascii_lower(c.input), c.lowered);
    }
    // '@'/'`' and '['/'{' differ only in the 0x20 bit that separates ASCII case, so a comparison
    // that merely masked that bit would wrongly call them equal.
    const struct {
        std::string_view a, b;
        bool equal;
    } pairs[] = {
        {"Location", "lOCATION", true},
        {"%2E", "%2e", true},
        {"", "", true},
        {"@", "`", false},
        {"[", "{", false},
        {"Ä", "ä", false},
        {"abc", "abcd", false},
        {"abc", "abd", false},
    };
    for (const auto& p : pairs) {
        SCOPED_TRACE(std::string(p.a) + " / " + std::string(p.b));
        EXPECT_EQ(support::equals_ascii_case_insensitive(p.a, p.b), p.equal);
    }
    // The char16_t overload follows the same rule: units outside A-Z never fold, even when they
    // too differ only by 0x20.
    EXPECT_TRUE(support::equals_ascii_case_insensitive(u"SOFTWARE\\Valve", u"software\\valve"));
    EXPECT_FALSE(support::equals_ascii_case_insensitive(u"\u0141", u"\u0161"));
    EXPECT_FALSE(support::equals_ascii_case_insensitive(u"\u00C4", u"\u00E4"));
}

TEST(Utf8, TrimUnicodeWhitespace) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"   ", ""},
        {" a b ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        {"\u00A0\u2003\u3000x\u2028\u2029\u202F\u205F\u0085", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"},  // zero-width space is not white space
        {"\u1680a\u180E", "a\u180E"},        // U+180E lost the property in Unicode 6.3
        {" \xFF ", "\xFF"},
    };
    // Only code points with the Unicode White_Space property are stripped, from both ends. An
    // invalid byte is not white space and is kept unreplaced, so trimming stops at it.
    for (const auto& [input, trimmed] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(support::trim_unicode_whitespace(input), trimmed);
    }
}

TEST(Utf8, CutAtCharacterBoundary) {
    const std::string text = "aé✓😀";  // 1 + 2 + 3 + 4 bytes
    const std::pair<std::size_t, std::string> by_bytes[] = {{0, ""},    {1, "a"},   {2, "a"},
                                                            {3, "aé"},  {5, "aé"},  {6, "aé✓"},
                                                            {9, "aé✓"}, {10, text}, {100, text}};
    // cut_utf8_bytes returns the longest prefix of at most limit bytes that ends on a character
    // boundary: limit 2 falls inside é (bytes 1-2) and gives "a", limit 5 falls inside ✓ (bytes
    // 3-5) and gives "aé".
    for (const auto& [limit, prefix] : by_bytes) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(support::cut_utf8_bytes(text, limit), prefix);
    }
    // cut_utf8_chars counts characters instead of bytes; asking for more than the four present
    // returns the whole text.
    EXPECT_EQ(support::cut_utf8_chars(text, 0), "");
    EXPECT_EQ(support::cut_utf8_chars(text, 2), "aé");
    EXPECT_EQ(support::cut_utf8_chars(text, 4), text);
    EXPECT_EQ(support::cut_utf8_chars(text, 9), text);
    // A truncated sequence counts as one character and is returned raw, not replaced.
    EXPECT_EQ(support::cut_utf8_chars("\xE2\x9C"
                                      "b",
                                      1),
              "\xE2\x9C");
}

TEST(Utf8, AppendEncodes) {
    std::string out;
    // A surrogate and a value above the Unicode range cannot be encoded, so each appends one
    // replacement.
    for (char32_t cp : {U'a', U'é', U'✓', U'😀', char32_t{0xD800}, char32_t{0x110000}}) {
        support::append_utf8(out, cp);
    }
    EXPECT_EQ(out, "aé✓😀"s + fffd + fffd);
}

}  // namespace
