// Host parsing for the URL parser: IPv6 literals, IPv4 addresses (with the hex and octal parts
// the URL Standard allows), opaque hosts of non-special schemes, and domains of special schemes
// (ASCII domains lower-cased here; internationalised ones through libidn2).
#include <idn2.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "support/text.h"
#include "support/url_host_p.h"

namespace support::url_detail {
namespace {

constexpr std::string_view kInvalidIpv4 = "invalid IPv4 address";
constexpr std::string_view kInvalidIpv6 = "invalid IPv6 address";
constexpr std::string_view kInvalidDomainChar = "invalid domain character";
constexpr std::string_view kInvalidIdn = "invalid international domain name";
constexpr std::string_view kEmptyHost = "empty host";

bool is_forbidden_host_byte(unsigned char c) {
    switch (c) {
        case 0x00:
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}

bool is_forbidden_domain_byte(unsigned char c) {
    return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// Values are saturated here: anything above 2^32 already fails every IPv4 check, so the exact
// size of a longer number does not matter and no overflow can happen.
constexpr std::uint64_t kIpv4Saturation = std::uint64_t{1} << 40;

// The IPv4 number parser: decimal, "0x" hex, or leading-zero octal. nullopt on failure.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        radix = 16;
        s.remove_prefix(2);
    } else if (s.size() >= 2 && s[0] == '0') {
        radix = 8;
        s.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (const char ch : s) {
        const int digit = hex_value(static_cast<unsigned char>(ch));
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > kIpv4Saturation) value = kIpv4Saturation;
    }
    return value;
}

// Splits on '.' and drops one trailing empty part (when there is more than one part).
std::vector<std::string_view> ipv4_parts(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            break;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
    if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
    return parts;
}

bool ends_in_a_number(std::string_view s) {
    // Only the last label matters; find it without splitting the whole domain.
    if (!s.empty() && s.back() == '.') {
        if (s.size() == 1) return false;  // "." alone: one empty part
        s.remove_suffix(1);
    }
    const std::size_t dot = s.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (last.empty()) return false;
    bool all_digits = true;
    for (const char ch : last)
        all_digits = all_digits && is_ascii_digit(static_cast<unsigned char>(ch));
    return all_digits || parse_ipv4_number(last).has_value();
}

std::expected<std::uint32_t, std::string> parse_ipv4(std::string_view s) {
    const auto parts = ipv4_parts(s);
    if (parts.size() > 4) return std::unexpected(std::string(kInvalidIpv4));
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const auto n = parse_ipv4_number(parts[i]);
        if (!n) return std::unexpected(std::string(kInvalidIpv4));
        numbers[i] = *n;
    }
    const std::size_t count = parts.size();
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::unexpected(std::string(kInvalidIpv4));
    }
    const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - count));
    if (numbers[count - 1] >= limit) return std::unexpected(std::string(kInvalidIpv4));
    std::uint64_t address = numbers[count - 1];
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    out.reserve(15);
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

using Ipv6 = std::array<std::uint16_t, 8>;

std::optional<Ipv6> parse_ipv6(std::string_view in) {
    Ipv6 address{};
    std::size_t piece = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int {
        return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
    };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        ++piece;
        compress = piece;
    }
    while (at(p) != -1) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;
            ++p;
            ++piece;
            compress = piece;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<unsigned char>(at(p))) >= 0) {
            value =
                value * 16 + static_cast<unsigned>(hex_value(static_cast<unsigned char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4) {
                        ++p;
                    } else {
                        return std::nullopt;
                    }
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<unsigned char>(at(p))))
                    return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<unsigned char>(at(p)))) {
                    const unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        *ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece] = static_cast<std::uint16_t>(value);
        ++piece;
    }
    if (compress) {
        std::size_t swaps = piece - *compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[*compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is written as "::".
    std::optional<std::size_t> compress;
    std::size_t best = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            if (nibble != 0 || started || shift == 0) {
                out.push_back(hex[nibble]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// Length of the UTS #46 label separator at `pos` (full stop, ideographic full stop, fullwidth
// full stop, halfwidth ideographic full stop), or 0.
std::size_t separator_length(std::string_view s, std::size_t pos) {
    if (s[pos] == '.') return 1;
    const std::string_view rest = s.substr(pos);
    for (const std::string_view sep : {"\u3002", "\uFF0E", "\uFF61"}) {
        if (rest.starts_with(sep)) return sep.size();
    }
    return 0;
}

// One label to ASCII, appended to `out`. An ASCII label that is not an A-label is only
// lower-cased; anything else goes through libidn2's TR46 non-transitional processing (the
// closest it offers to UTS #46 as the URL Standard applies it). Labels are handed over one at a
// time so that libidn2's hyphen and length rules, which the URL Standard does not apply, never
// reject a plain ASCII label of an internationalised name.
bool label_to_ascii(std::string_view label, std::string& out) {
    bool ascii = true;
    for (const char ch : label) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
    const bool a_label = label.size() >= 4 && ascii_lower(label[0]) == 'x' &&
                         ascii_lower(label[1]) == 'n' && label[2] == '-' && label[3] == '-';
    if (ascii && !a_label) {
        out += label;
        return true;
    }
    std::string input(label);
    if (ascii) {
        for (char& ch : input) ch = ascii_lower(ch);
    }
    char* output = nullptr;
    const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                                  reinterpret_cast<uint8_t**>(&output), IDN2_NONTRANSITIONAL);
    const bool ok = rc == IDN2_OK && output != nullptr;
    if (ok) out += output;
    idn2_free(output);
    return ok;
}

// Domain to ASCII with the URL Standard's non-strict settings.
std::expected<std::string, std::string> domain_to_ascii(std::string_view domain) {
    for (const char ch : domain) {
        const auto c = static_cast<unsigned char>(ch);
        // Checked before libidn2 sees the text: it reads NUL-terminated strings, and these code
        // points would be refused afterwards anyway.
        if (c < 0x80 && is_forbidden_domain_byte(c)) {
            return std::unexpected(std::string(kInvalidDomainChar));
        }
    }
    std::string result;
    result.reserve(domain.size());
    std::size_t start = 0;
    for (std::size_t pos = 0; pos <= domain.size(); ++pos) {
        const std::size_t sep = pos < domain.size() ? separator_length(domain, pos) : 1;
        if (sep == 0) continue;
        if (!label_to_ascii(domain.substr(start, pos - start), result)) {
            return std::unexpected(std::string(kInvalidIdn));
        }
        if (pos < domain.size()) result.push_back('.');
        pos += sep - 1;
        start = pos + 1;
    }
    for (char& ch : result) ch = ascii_lower(ch);
    if (result.empty()) return std::unexpected(std::string(kEmptyHost));
    for (const char ch : result) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(ch))) {
            return std::unexpected(std::string(kInvalidDomainChar));
        }
    }
    return result;
}

}  // namespace

std::expected<std::string, std::string> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']')
            return std::unexpected(std::string(kInvalidIpv6));
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::unexpected(std::string(kInvalidIpv6));
        return serialize_ipv6(*address);
    }
    if (opaque) {
        std::string out;
        out.reserve(input.size());
        for (const char ch : input) {
            const auto c = static_cast<unsigned char>(ch);
            if (is_forbidden_host_byte(c)) return std::unexpected(std::string(kInvalidDomainChar));
            append_maybe_encoded(out, c, c <= 0x1F || c >= 0x7F);
        }
        return out;
    }
    if (input.empty()) return std::unexpected(std::string(kEmptyHost));
    auto ascii = domain_to_ascii(utf8_lossy(percent_decode(input)));
    if (!ascii) return ascii;
    if (ends_in_a_number(*ascii)) {
        const auto address = parse_ipv4(*ascii);
        if (!address) return std::unexpected(address.error());
        return serialize_ipv4(*address);
    }
    return ascii;
}

}  // namespace support::url_detail
