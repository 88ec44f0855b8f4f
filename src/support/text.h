#pragma once
// UTF-8 and ASCII text helpers. Texts are byte strings holding UTF-8; functions that take
// possibly broken input say what they do with it. All are pure and thread-safe.

#include <cstddef>
#include <string>
#include <string_view>

namespace support {

// One step of decoding: the code point at a position and how many bytes it took. An invalid
// sequence is reported as `valid == false`, `code_point == U+FFFD`, and `length` covering its
// maximal subpart (the longest prefix of a well-formed sequence, at least one byte), so that a
// decoder replacing each step with U+FFFD follows the Unicode/WHATWG recommendation.
struct Utf8Step {
    char32_t code_point = 0;
    std::size_t length = 0;
    bool valid = false;
};
// `pos` must be < text.size().
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// Appends the UTF-8 form of a code point (surrogates and values past U+10FFFF become U+FFFD).
void append_utf8(std::string& out, char32_t code_point);

bool is_valid_utf8(std::string_view text);

// Decodes possibly broken UTF-8, putting one U+FFFD in place of each maximal invalid subpart.
std::string utf8_lossy(std::string_view bytes);

// Unicode lower-casing (full case mapping of GLib). Broken input is decoded lossily first.
std::string utf8_lower(std::string_view text);

// ASCII case: only A-Z change (protocol names, header names, registry keys). Every other unit,
// UTF-8 bytes and UTF-16 units past U+007F included, stays as it is, whatever the C locale says
// (the GTK start-up sets the user's locale, under which std::tolower may touch other bytes).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
constexpr char16_t ascii_lower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
}
std::string ascii_lower(std::string_view text);
bool equals_ascii_case_insensitive(std::string_view a, std::string_view b);
bool equals_ascii_case_insensitive(std::u16string_view a, std::u16string_view b);

// True for the code points with the Unicode White_Space property.
bool is_unicode_whitespace(char32_t code_point);
// The text without leading and trailing Unicode white space. Broken sequences count as
// non-space and stop the trimming.
std::string_view trim_unicode_whitespace(std::string_view text);

// The longest prefix of at most `max_bytes` bytes that does not end inside a character.
std::string_view cut_utf8_bytes(std::string_view text, std::size_t max_bytes);
// The prefix holding the first `max_chars` characters (each broken subpart counts as one).
std::string_view cut_utf8_chars(std::string_view text, std::size_t max_chars);

}  // namespace support
