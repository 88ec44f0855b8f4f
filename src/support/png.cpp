#include "support/png.h"

#include <png.h>

#include <csetjmp>

namespace support {

namespace {

// libpng reports errors by calling this and never returning; we jump back to the setjmp in
// encode_png_rgba. No C++ object with a destructor lives in the frames that the jump skips.
struct WriteContext {
    std::vector<std::uint8_t>* out = nullptr;
    std::jmp_buf jump{};
    char message[128] = {};
};

void on_error(png_structp png, png_const_charp message) {
    auto* context = static_cast<WriteContext*>(png_get_error_ptr(png));
    std::size_t i = 0;
    for (; message != nullptr && message[i] != '\0' && i + 1 < sizeof context->message; ++i) {
        context->message[i] = message[i];
    }
    context->message[i] = '\0';
    std::longjmp(context->jump, 1);
}

void on_warning(png_structp, png_const_charp) {}

void on_write(png_structp png, png_bytep data, png_size_t length) {
    auto* context = static_cast<WriteContext*>(png_get_io_ptr(png));
    context->out->insert(context->out->end(), data, data + length);
}

void on_flush(png_structp) {}

// Encodes with libpng; separate from the checks so that the setjmp frame stays small.
bool write_png(WriteContext& context, std::uint32_t width, std::uint32_t height,
               const std::uint8_t* rgba) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &context, &on_error, &on_warning);
    if (png == nullptr) return false;
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(context.jump) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &context, &on_write, &on_flush);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (std::uint32_t row = 0; row < height; ++row) {
        // libpng does not write through the row pointer; its API just isn't const-correct.
        png_write_row(png, const_cast<png_bytep>(rgba + stride * row));
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> encode_png_rgba(
    std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba) {
    // PNG sizes are 31-bit; libpng's default user limit is 1000000 per side.
    constexpr std::uint32_t max_side = 1000000;
    if (width == 0 || height == 0 || width > max_side || height > max_side) {
        return std::unexpected("png: image size out of range");
    }
    const std::uint64_t expected_size = std::uint64_t{width} * height * 4;
    if (rgba.size() != expected_size) return std::unexpected("png: pixel buffer size mismatch");

    std::vector<std::uint8_t> out;
    WriteContext context;
    context.out = &out;
    if (!write_png(context, width, height, rgba.data())) {
        return std::unexpected(std::string("png: ") +
                               (context.message[0] != '\0' ? context.message : "encoder failed"));
    }
    return out;
}

}  // namespace support
