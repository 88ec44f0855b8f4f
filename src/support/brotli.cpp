/*
 * Inflates one complete Brotli buffer with libbrotli's streaming decoder. All input is offered at
 * once, and the output is drained through a 64 KiB stack chunk. Each chunk is checked against
 * max_output before it is appended, so the result never grows past the cap.
 */
#include "support/brotli.h"

#include <brotli/decode.h>

#include <memory>

namespace support {

std::expected<std::vector<std::uint8_t>, std::string> brotli_decode(
    std::span<const std::uint8_t> compressed, std::size_t max_output) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::unexpected("brotli: out of memory");

    std::vector<std::uint8_t> out;
    const std::uint8_t* next_in = compressed.data();
    std::size_t available_in = compressed.size();
    std::uint8_t chunk[64 * 1024];
    for (;;) {
        std::uint8_t* next_out = chunk;
        std::size_t available_out = sizeof chunk;
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        const std::size_t produced = sizeof chunk - available_out;
        // With a limit of 100 and 90 bytes already out, a 20-byte chunk fails here unappended.
        // Reaching exactly 100 is allowed.
        if (out.size() + produced > max_output) {
            return std::unexpected("brotli: output exceeds the size limit");
        }
        out.insert(out.end(), chunk, chunk + produced);
        switch (result) {
            case BROTLI_DECODER_RESULT_SUCCESS:
                if (available_in != 0) {
                    return std::unexpected("brotli: data after the end of the stream");
                }
                return out;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
                continue;
            case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
                // All input went in with the first call, so a decoder still wanting input means
                // the stream ended early.
                return std::unexpected("brotli: truncated input");
            case BROTLI_DECODER_RESULT_ERROR:
            default:
                return std::unexpected(
                    std::string("brotli: ") +
                    BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder.get())));
        }
    }
}

}  // namespace support
