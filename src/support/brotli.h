#pragma once
// Brotli decompression (RFC 7932) of a whole buffer.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace support {

// Decodes one complete Brotli stream. Fails (with a "brotli: ..." text) on corrupt or truncated
// input, on bytes after the end of the stream, and when the output would exceed `max_output`
// bytes, which guards against small inputs that expand enormously.
std::expected<std::vector<std::uint8_t>, std::string> brotli_decode(
    std::span<const std::uint8_t> compressed, std::size_t max_output = std::size_t{256} << 20);

}  // namespace support
