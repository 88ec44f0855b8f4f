#include "support/json_record.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "support/text.h"

namespace support {

namespace {

// Writes a text between double quotes: quotes and backslashes get a backslash, control
// characters (C0, DEL and C1) become escapes (\n, \r, \t, \0, otherwise \u{hex}). Broken UTF-8
// (only possible in values built in code; the parser rejects it) shows as U+FFFD.
std::string quote_text(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t pos = 0; pos < text.size();) {
        const Utf8Step step = decode_utf8_at(text, pos);
        const char32_t cp = step.code_point;
        switch (cp) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
                } else if (step.valid) {
                    out.append(text.substr(pos, step.length));
                } else {
                    append_utf8(out, cp);
                }
        }
        pos += step.length;
    }
    out.push_back('"');
    return out;
}

}  // namespace

std::string format_shortest_double(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

    // The shortest round-trip digits come from to_chars in scientific form ("d.ddde±x"); they
    // are then laid out without an exponent, so that every whole value ends in ".0" however
    // large it is (1e300 is written out in full), and tiny values get leading zeros.
    char buffer[64];
    const auto [end, ec] =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    if (ec != std::errc{}) return "NaN";  // cannot happen: 64 bytes hold any double
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));

    std::string out;
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e_pos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, e_pos)) {
        if (c != '.') digits.push_back(c);
    }
    int exponent = 0;
    std::string_view exponent_text = text.substr(e_pos + 1);
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The value is 0.digits × 10^(exponent + 1): `point` digits stand before the decimal point.
    const int point = exponent + 1;
    const int count = static_cast<int>(digits.size());
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= count) {
        out += digits;
        out.append(static_cast<std::size_t>(point - count), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string describe_json_value(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
            return "null";
        case Type::boolean:
            return value.get_ref<const bool&>() ? "boolean `true`" : "boolean `false`";
        case Type::number_integer:
            return fmt::format("integer `{}`", value.get_ref<const std::int64_t&>());
        case Type::number_unsigned:
            return fmt::format("integer `{}`", value.get_ref<const std::uint64_t&>());
        case Type::number_float:
            return fmt::format("floating point `{}`",
                               format_shortest_double(value.get_ref<const double&>()));
        case Type::string:
            return "string " + quote_text(value.get_ref<const std::string&>());
        case Type::array:
            return "sequence";
        case Type::object:
            return "map";
        case Type::binary:
            return "byte array";
        case Type::discarded:
            break;
    }
    // A discarded value only comes out of a parse with a filter callback; it stands for nothing.
    return "null";
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_value(const nlohmann::json& found, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", describe_json_value(found), expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

JsonRead<bool> read_bool(const nlohmann::json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type(value, "a boolean"));
    return value.get_ref<const bool&>();
}

JsonRead<std::string> read_string(const nlohmann::json& value) {
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return value.get_ref<const std::string&>();
}

JsonRead<std::optional<std::string>> read_optional_string(const nlohmann::json& value) {
    if (value.is_null()) return std::optional<std::string>{};
    if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
    return std::optional<std::string>{value.get_ref<const std::string&>()};
}

JsonRead<std::vector<std::string>> read_string_list(const nlohmann::json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type(value, "a sequence"));
    std::vector<std::string> list;
    list.reserve(value.size());
    for (const auto& element : value) {
        auto text = read_string(element);
        if (!text) return std::unexpected(std::move(text.error()));
        list.push_back(std::move(*text));
    }
    return list;
}

namespace {

// Integers of both of nlohmann's integer kinds checked against [low, high]; anything else,
// floats included (even whole ones like 2.0), is a type error.
template <class T>
JsonRead<T> read_integer(const nlohmann::json& value, std::string_view name) {
    constexpr auto low = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto high = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (value.is_number_unsigned()) {
        const auto number = value.get_ref<const std::uint64_t&>();
        if (number > high) return std::unexpected(invalid_value(value, name));
        return static_cast<T>(number);
    }
    if (value.is_number_integer()) {
        const auto number = value.get_ref<const std::int64_t&>();
        if (number < low || (number >= 0 && static_cast<std::uint64_t>(number) > high)) {
            return std::unexpected(invalid_value(value, name));
        }
        return static_cast<T>(number);
    }
    return std::unexpected(invalid_type(value, name));
}

}  // namespace

JsonRead<std::int32_t> read_i32(const nlohmann::json& value) {
    return read_integer<std::int32_t>(value, "i32");
}

JsonRead<std::uint16_t> read_u16(const nlohmann::json& value) {
    return read_integer<std::uint16_t>(value, "u16");
}

}  // namespace support
