/*
 * Decodes, checks, repairs, lower-cases, trims and cuts UTF-8 text. decode_utf8_at is the core:
 * validation, lossy repair, trimming and both cutting functions all walk the text with it step by
 * step, so they agree on where characters and broken subparts begin and end. append_utf8 is its
 * inverse and writes the replacement character for utf8_lossy. utf8_lower repairs the text first
 * and then hands each NUL-free piece to GLib. The ASCII helpers change only A-Z, through the
 * constexpr ascii_lower overloads.
 */
#include "support/text.h"

#include <glib.h>

#include <algorithm>
#include <memory>

namespace support {

namespace {

// Reported for every invalid step and written once per broken subpart by utf8_lossy.
constexpr char32_t replacement_character = 0xFFFD;

bool in_range(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

// Shared by the char and char16_t overloads; std::ranges::equal is false when the lengths differ,
// so "ab" never equals "abc".
template <class Char>
bool equals_ascii_case_insensitive_units(std::basic_string_view<Char> a,
                                         std::basic_string_view<Char> b) {
    return std::ranges::equal(a, b,
                              [](Char x, Char y) { return ascii_lower(x) == ascii_lower(y); });
}

}  // namespace

Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    // ASCII is one byte, and the value is the byte itself.
    if (lead < 0x80) return {lead, 1, true};

    // Well-formed sequences (Unicode table 3-7): the lead byte fixes the length and the range
    // of the second byte; every later byte is 80..BF.
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    char32_t value = 0;
    // C0, C1 and F5..FF are never lead bytes: C0 and C1 could only start overlong two-byte forms,
    // and F5 and up would go past U+10FFFF.
    if (in_range(lead, 0xC2, 0xDF)) {
        length = 2;
        value = lead & 0x1F;
    } else if (in_range(lead, 0xE0, 0xEF)) {
        length = 3;
        value = lead & 0x0F;
        // E0 needs A0..BF next, which rejects overlong three-byte forms; ED needs 80..9F, which
        // keeps out the surrogates D800..DFFF.
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
        length = 4;
        value = lead & 0x07;
        // F0 needs 90..BF to reject overlong four-byte forms; F4 needs 80..8F so the value stays
        // at or below U+10FFFF.
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        // A stray continuation byte or an invalid lead byte is a broken subpart of one byte.
        return {replacement_character, 1, false};
    }

    std::size_t taken = 1;
    while (taken < length) {
        // Text ends inside the sequence: the bytes read so far are the subpart, e.g. "\xE2\x82" at
        // the end gives length 2.
        if (pos + taken >= text.size()) return {replacement_character, taken, false};
        const unsigned char next = byte(pos + taken);
        const bool fits =
            taken == 1 ? in_range(next, second_low, second_high) : in_range(next, 0x80, 0xBF);
        // The offending byte is not counted, so the next step starts on it. For "\xE0\x80", 80 is
        // below A0, giving a one-byte subpart; the lone 80 that follows is another one, and a
        // lossy decode writes two U+FFFD.
        if (!fits) return {replacement_character, taken, false};
        // Each continuation byte adds six bits: E2 82 AC gives 2, then (2<<6)|02 = 0x82, then
        // (0x82<<6)|0x2C = 0x20AC.
        value = (value << 6) | (next & 0x3F);
        ++taken;
    }
    return {value, length, true};
}

void append_utf8(std::string& out, char32_t cp) {
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = replacement_character;
    // 1, 2, 3 or 4 bytes for values below 0x80, 0x800, 0x10000, and up to 0x10FFFF.
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// An empty text is valid.
bool is_valid_utf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_utf8_at(text, pos);
        if (!step.valid) return false;
        pos += step.length;
    }
    return true;
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t pos = 0; pos < bytes.size();) {
        const Utf8Step step = decode_utf8_at(bytes, pos);
        if (step.valid) {
            // Valid sequences are copied as their original bytes rather than re-encoded.
            out.append(bytes.substr(pos, step.length));
        } else {
            append_utf8(out, replacement_character);
        }
        pos += step.length;
    }
    return out;
}

std::string utf8_lower(std::string_view text) {
    // GLib is only ever given valid UTF-8.
    const std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
    // GLib's result is NUL-terminated, so each NUL-free piece is lowered on its own and the
    // NULs are kept between them.
    std::string out;
    out.reserve(valid.size());
    std::size_t start = 0;
    // The `<=` and the break below keep a trailing NUL: "a\0" gives "a", then a NUL, then an empty
    // last piece, and the result is again two bytes. An empty text gives an empty result.
    while (start <= valid.size()) {
        std::size_t stop = valid.find('\0', start);
        if (stop == std::string::npos) stop = valid.size();
        if (stop > start) {
            std::unique_ptr<gchar, decltype(&g_free)> lowered(
                g_utf8_strdown(valid.data() + start, static_cast<gssize>(stop - start)), &g_free);
            // When GLib returns no result, the piece is kept as it was.
            out.append(lowered ? std::string_view(lowered.get())
                               : std::string_view(valid).substr(start, stop - start));
        }
        if (stop == valid.size()) break;
        out.push_back('\0');
        start = stop + 1;
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

bool equals_ascii_case_insensitive(std::string_view a, std::string_view b) {
    return equals_ascii_case_insensitive_units(a, b);
}

bool equals_ascii_case_insensitive(std::u16string_view a, std::u16string_view b) {
    return equals_ascii_case_insensitive_units(a, b);
}

// Listed cases plus U+2000..U+200A.
bool is_unicode_whitespace(char32_t cp) {
    switch (cp) {
        case 0x0009:
        case 0x000A:
        case 0x000B:
        case 0x000C:
        case 0x000D:
        case 0x0020:
        case 0x0085:
        case 0x00A0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000:
            return true;
        default:
            return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Utf8Step step = decode_utf8_at(text, begin);
        if (!step.valid || !is_unicode_whitespace(step.code_point)) break;
        begin += step.length;
    }
    // Walk forward remembering where the last non-space character ended: decoding backwards
    // would need its own handling of broken sequences.
    std::size_t end = begin;
    for (std::size_t pos = begin; pos < text.size();) {
        const Utf8Step step = decode_utf8_at(text, pos);
        pos += step.length;
        if (!step.valid || !is_unicode_whitespace(step.code_point)) end = pos;
    }
    // An all-space text leaves begin at its size, so end equals begin and the result is empty.
    return text.substr(begin, end - begin);
}

std::string_view cut_utf8_bytes(std::string_view text, std::size_t max_bytes) {
    std::size_t end = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_utf8_at(text, pos);
        // Stops before any step, valid or broken, that would overrun: "a€" with max_bytes 3 gives
        // "a", since 1 + 3 > 3.
        if (pos + step.length > max_bytes) break;
        pos += step.length;
        end = pos;
    }
    return text.substr(0, end);
}

std::string_view cut_utf8_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    // Each step counts as one character, so max_chars 0 gives an empty prefix.
    for (std::size_t count = 0; count < max_chars && pos < text.size(); ++count) {
        pos += decode_utf8_at(text, pos).length;
    }
    return text.substr(0, pos);
}

}  // namespace support
