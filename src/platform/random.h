#pragma once
// The operating system's random source.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace platform {

// Fills `out` completely, or fails with the source's error text.
std::expected<void, std::string> fill_random(std::span<std::uint8_t> out);

}  // namespace platform
