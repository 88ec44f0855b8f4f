#pragma once
// Reads a JSON text into nlohmann::json, several times faster than nlohmann's own parser on the
// multi-megabyte configurations that subscriptions deliver (their strings are read in runs, not
// byte by byte). Same values as nlohmann::json::parse gives for every text both accept:
// non-negative integers become unsigned, negative ones signed, integers too large for 64 bits
// and all other numbers doubles; a repeated key keeps its last value; a leading UTF-8 byte
// order mark is skipped. Texts are checked to be valid UTF-8 and nesting deeper than
// kMaxConfigDepth levels is refused, so nothing built from the result can exhaust the stack.
// Pure; never throws on bad input.

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vpn {

inline constexpr int kMaxConfigDepth = 128;

// The error is "<what> at line <n> column <m>" (both from 1; the column counts bytes).
std::expected<nlohmann::json, std::string> read_config_text(std::string_view text);

}  // namespace vpn
