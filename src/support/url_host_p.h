// Host parsing of the URL parser (IPv4, IPv6, opaque hosts, domains). Internal to url.cpp and
// its tests; see url.h for the public interface.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace support::url_detail {

// Parses the raw host text of an authority (as written, before any decoding) into its
// serialised form. `opaque` is true for non-special schemes. Error texts as in url.h.
std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque);

// Appends `byte` to `out`, as "%XX" (upper-case hex) when `encode` is true.
inline void append_maybe_encoded(std::string& out, unsigned char byte, bool encode) {
    if (!encode) {
        out.push_back(static_cast<char>(byte));
        return;
    }
    static constexpr char hex[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(hex[byte >> 4]);
    out.push_back(hex[byte & 0xF]);
}

// -1 when `c` is not an ASCII hex digit.
inline int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decodes bytes: "%XX" with two hex digits becomes one byte, anything else is kept
// ('+' becomes a space when `plus_is_space`, as form-urlencoded text wants).
inline std::string percent_decode(std::string_view input, bool plus_is_space = false) {
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < input.size()) {
            const int hi = hex_value(static_cast<unsigned char>(input[i + 1]));
            const int lo = hex_value(static_cast<unsigned char>(input[i + 2]));
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(plus_is_space && c == '+' ? ' ' : static_cast<char>(c));
    }
    return out;
}

}  // namespace support::url_detail
