#include "tools/indexed_png.h"

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace tav0lin {

std::optional<std::string> writeIndexedPng(std::FILE* file, const Plane& indices,
                                           const Palette& palette) {
    std::array<png_byte, kPaletteEntries * 3> colourMap;
    for (std::size_t i = 0; i < colourMap.size(); ++i) {
        colourMap[i] = componentTo8Bit(palette[i]);
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = kScreenWidth;
    image.height = kScreenHeight;
    image.format = PNG_FORMAT_RGB_COLORMAP;
    image.colormap_entries = kPaletteEntries;
    // Long captures write thousands of frames: speed over the last few percent of size.
    image.flags = PNG_IMAGE_FLAG_FAST;
    // libpng reports through the image, never on standard error; a failed write leaves the
    // system's reason in errno, which says more than libpng's "Write Error".
    errno = 0;
    const bool written = png_image_write_to_stdio(&image, file, 0, indices.data(), kScreenWidth,
                                                  colourMap.data()) != 0;
    const int error = errno;
    png_image_free(&image);
    if (written) {
        return std::nullopt;
    }
    if (std::ferror(file) && error != 0) {
        return std::strerror(error);
    }
    return image.message[0] != '\0' ? std::string(image.message) : "PNG encoding failed";
}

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
    for (std::size_t i = 0; i < kPaletteEntries; ++i) {
        image->palette[i * 3] = colours[i].red;
        image->palette[i * 3 + 1] = colours[i].green;
        image->palette[i * 3 + 2] = colours[i].blue;
    }
    for (int y = 0; y < kScreenHeight; ++y) {
        png_read_row(png, image->indices.data() + pixelOffset(0, y), nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return *image;
}

}  // namespace tav0lin
