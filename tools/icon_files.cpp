/*
 * Encodes a square image as a PNG through libpng, on a stream the caller opened and still has to
 * close. One row buffer is refilled for each line of pixels, and libpng's errors jump back to a
 * single exit that frees its structures.
 */
#include "tools/icon_files.h"

#include <png.h>

#include <vector>

namespace tav0lin {

std::optional<std::string> writeIconPng(std::FILE* file, std::span<const std::uint32_t> pixels,
                                        int side) {
    const auto width = static_cast<std::size_t>(side);
    // Made before setjmp, so the return after an error jump still destroys it.
    std::vector<png_byte> row(width * 4);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "libpng could not start";
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return "PNG encoding failed";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(side), static_cast<png_uint_32>(side), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::size_t y = 0; y < width; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::uint32_t colour = pixels[y * width + x];
            // PNG wants red, green, blue, alpha: 0x80FF4020 becomes the bytes FF 40 20 80.
            row[x * 4] = static_cast<png_byte>(colour >> 16);
            row[x * 4 + 1] = static_cast<png_byte>(colour >> 8);
            row[x * 4 + 2] = static_cast<png_byte>(colour);
            row[x * 4 + 3] = static_cast<png_byte>(colour >> 24);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
}

}  // namespace tav0lin
