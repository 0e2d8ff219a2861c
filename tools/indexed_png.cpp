/*
 * Writes and reads screen-sized pictures of palette indices as PNGs through libpng. Both
 * directions move indices and colours without matching one to the other, so a pixel keeps its
 * index. Errors inside libpng come back by longjmp to the setjmp in each function, which frees the
 * libpng structures and turns the failure into a message.
 */
#include "tools/indexed_png.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace tav0lin {

namespace {

// libpng calls this on an error and must not be returned to: the message is kept for the
// writer's caller, then the writer's setjmp takes over.
[[noreturn]] void keepPngError(png_structp png, png_const_charp message) {
    *static_cast<std::string*>(png_get_error_ptr(png)) = message;
    png_longjmp(png, 1);
}

// Warnings would go to standard error, which the tools keep for their one line.
void ignorePngWarning(png_structp, png_const_charp) {}

}  // namespace

std::optional<std::string> writeIndexedPng(std::FILE* file, const Plane& indices,
                                           const Palette& palette) {
    // The palette is flat, three components to an entry: entry 5 is at 15, 16 and 17.
    std::array<png_color, kPaletteEntries> colours;
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        colours[i] = {componentTo8Bit(palette[i * 3]), componentTo8Bit(palette[i * 3 + 1]),
                      componentTo8Bit(palette[i * 3 + 2])};
    }
    // These point into the caller's plane rather than copy it, so indices must stay unchanged
    // until the rows are written.
    std::array<png_const_bytep, kScreenHeight> rows;
    for (int y = 0; y < kScreenHeight; ++y) {
        rows[static_cast<std::size_t>(y)] = indices.data() + pixelOffset(0, y);
    }
    // libpng holds this string's address as its error pointer, so it must outlive png; the text
    // here stands until keepPngError replaces it.
    std::string message = "PNG encoding failed";
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, keepPngError, ignorePngWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return "libpng could not start";
    }
    // A failed write leaves the system's reason in errno, which says more than libpng's "Write
    // Error".
    errno = 0;
    if (setjmp(png_jmpbuf(png))) {
        // Taken first, since freeing the structures could change errno.
        const int error = errno;
        png_destroy_write_struct(&png, &info);
        // Only a failed stream makes errno relevant; any other error is libpng's own and its
        // message tells more.
        if (std::ferror(file) && error != 0) {
            return std::strerror(error);
        }
        return message;
    }
    png_init_io(png, file);
    // Long captures write thousands of frames: speed over the last few percent of size, as
    // libpng's own fast setting has it.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_NO_FILTERS);
    png_set_compression_level(png, 3);
    png_set_IHDR(png, info, kScreenWidth, kScreenHeight, 8, PNG_COLOR_TYPE_PALETTE,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_sRGB(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
    png_set_pHYs(png, info, kScreenPixelAspect.perUnitAcross, kScreenPixelAspect.perUnitDown,
                 kScreenPixelAspect.inMetres ? PNG_RESOLUTION_METER : PNG_RESOLUTION_UNKNOWN);
    // Writes out what was set on info, ahead of the pixels, so the header, palette and aspect have
    // to be set before this.
    png_write_info(png, info);
    // The cast only satisfies libpng's signature: writing does not modify the rows.
    png_write_rows(png, const_cast<png_bytepp>(rows.data()), kScreenHeight);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::nullopt;
}

// Accepts only the layout writeIndexedPng produces, and sets error only when it returns nothing.
// The palette is taken as stored, so writing the result again would put it through componentTo8Bit
// a second time.
std::optional<IndexedImage> readIndexedPng(const std::filesystem::path& path, std::string& error) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        error = "cannot open " + path.string();
        return std::nullopt;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "libpng could not start";
        return std::nullopt;
    }
    // Allocated before setjmp and never reseated after it, so the pointer is still valid after an
    // error jump and the image is freed on that return.
    auto image = std::make_unique<IndexedImage>();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path.string() + " is not a readable PNG";
        return std::nullopt;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    png_colorp colours = nullptr;
    int colourCount = 0;
    // The size and depth checks also protect the reads below: at 8 bits a row is exactly
    // kScreenWidth bytes, which is what the plane has room for. The count is tested last because
    // png_get_PLTE fills it in.
    const bool indexed = png_get_color_type(png, info) == PNG_COLOR_TYPE_PALETTE &&
                         png_get_bit_depth(png, info) == 8 &&
                         png_get_image_width(png, info) == kScreenWidth &&
                         png_get_image_height(png, info) == kScreenHeight &&
                         png_get_PLTE(png, info, &colours, &colourCount) != 0 &&
                         colourCount == static_cast<int>(kPaletteEntries);
    if (!indexed) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path.string() + " is not a 320x200 8-bit indexed PNG with 256 colours";
        return std::nullopt;
    }
    // colours points into libpng's own storage, so the entries are copied before the structures
    // are destroyed.
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        image->palette[i * 3] = colours[i].red;
        image->palette[i * 3 + 1] = colours[i].green;
        image->palette[i * 3 + 2] = colours[i].blue;
    }
    png_uint_32 perUnitAcross = 0;
    png_uint_32 perUnitDown = 0;
    int unit = 0;
    // Without a pHYs chunk pixelAspect stays empty, which differs from a stored aspect; 6 by 5
    // with no unit reads back equal to kScreenPixelAspect.
    if (png_get_pHYs(png, info, &perUnitAcross, &perUnitDown, &unit) != 0) {
        image->pixelAspect = PixelAspect{perUnitAcross, perUnitDown, unit == PNG_RESOLUTION_METER};
    }
    for (int y = 0; y < kScreenHeight; ++y) {
        png_read_row(png, image->indices.data() + pixelOffset(0, y), nullptr);
    }
    // Reads on to the end of the file, so damage after the last row is still reported as an error.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return *image;
}

}  // namespace tav0lin
