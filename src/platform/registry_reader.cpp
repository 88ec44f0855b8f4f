/*
 * Moves text between UTF-8, UTF-16 and a registry value's stored bytes. registry_text pairs bytes
 * into little-endian UTF-16 units and decodes them through decode_utf16 and append_utf8. reg_sz
 * goes the other way through utf8_to_utf16. Only utf16_to_utf8 fails on bad input; the other
 * directions put U+FFFD in its place.
 */
#include "platform/registry_reader.h"

namespace platform {
namespace {

// Picks one to four bytes by the code point's range; U+00E9 becomes 0xC3 0xA9, the top bits of
// 0xE9 in the lead byte and its low six bits in the continuation byte.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes UTF-16; returns false at the first unpaired surrogate unless `lossy`.
bool decode_utf16(std::u16string_view text, bool lossy, std::string& out) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t unit = text[i];
        // A high surrogate counts as a pair only when a low surrogate follows; D800 DC00 gives
        // 0x10000 and takes both units.
        if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
            if (!lossy) return false;
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, unit);
        }
    }
    return true;
}

}  // namespace

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    std::string out;
    if (!decode_utf16(text, false, out)) return std::nullopt;
    return out;
}

std::string utf16_to_utf8_lossy(std::u16string_view text) {
    std::string out;
    decode_utf16(text, true, out);
    return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        // Starting from U+FFFD with length one makes a stray continuation byte or an unknown lead
        // byte one replacement character.
        auto byte = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (byte < 0x80) {
            cp = byte;
        } else if ((byte >> 5) == 0x6) {
            len = 2, cp = byte & 0x1F;
        } else if ((byte >> 4) == 0xE) {
            len = 3, cp = byte & 0x0F;
        } else if ((byte >> 3) == 0x1E) {
            len = 4, cp = byte & 0x07;
        }
        if (len > 1) {
            // A sequence cut short by the end, or broken by a byte that is not a continuation,
            // gives U+FFFD and moves on by one byte, so the bytes after it are read again as lead
            // bytes.
            if (i + len > text.size()) {
                cp = 0xFFFD, len = 1;
            } else {
                for (std::size_t k = 1; k < len; ++k) {
                    auto next = static_cast<unsigned char>(text[i + k]);
                    if ((next >> 6) != 0x2) {
                        cp = 0xFFFD, len = 1;
                        break;
                    }
                    cp = (cp << 6) | (next & 0x3F);
                }
            }
        }
        // Above U+FFFF a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D
        // and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += len;
    }
    return out;
}

std::string registry_text(const std::optional<RegValue>& value) {
    if (!value) return {};
    if (value->type != RegType::Sz && value->type != RegType::ExpandSz &&
        value->type != RegType::MultiSz)
        return {};
    std::u16string units;
    units.reserve(value->data.size() / 2);
    // A last odd byte has no partner and is not read.
    for (std::size_t i = 0; i + 1 < value->data.size(); i += 2)
        units += static_cast<char16_t>(value->data[i] | (value->data[i + 1] << 8));
    while (!units.empty() && units.back() == u'\0') units.pop_back();
    // Trailing NULs are already gone, so the units a, NUL, b, NUL, NUL give a line feed between a
    // and b and none at the end.
    if (value->type == RegType::MultiSz)
        for (auto& unit : units)
            if (unit == u'\0') unit = u'\n';
    return utf16_to_utf8_lossy(units);
}

RegValue reg_sz(std::string_view utf8, RegType type) {
    RegValue value{type, {}};
    for (char16_t unit : utf8_to_utf16(utf8)) {
        value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    // One NUL unit closes the text; registry_text strips it again.
    value.data.push_back(0), value.data.push_back(0);
    return value;
}

std::vector<std::string> split_nonempty(std::string_view text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The <= lets the piece after the last separator be taken; empty text and runs of separators
    // give no empty pieces, so ",a,,b," yields a and b.
    while (start <= text.size()) {
        auto end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

RegValue reg_dword(std::uint32_t number) {
    RegValue value{RegType::Dword, {}};
    // Low byte first: 0x01020304 is stored as 04 03 02 01.
    for (int shift = 0; shift < 32; shift += 8)
        value.data.push_back(static_cast<std::uint8_t>(number >> shift));
    return value;
}

}  // namespace platform
