#pragma once
// Detached Ed25519 signatures (the stand-in for the Windows build's Authenticode check of a
// downloaded installer).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace platform {

// Verifies that `signature` (64 raw bytes) signs the whole content of the open file `fd` under
// `public_key` (32 raw bytes). The failure text (Russian, shown to the user) says what did not
// hold.
std::expected<void, std::string> verify_ed25519_file(std::span<const std::uint8_t> public_key,
                                                     int fd,
                                                     std::span<const std::uint8_t> signature);

}  // namespace platform
