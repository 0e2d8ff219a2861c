/*
 * Turns text into checked export settings, a container from a file's extension and a picture size
 * from WIDTHxHEIGHT; a refusal is an empty optional, for sizes with a reason too.
 */
#include "tools/video_request.h"

#include <cctype>
#include <charconv>
#include <system_error>
#include <utility>

namespace tav0lin {

namespace {

std::string lowercase(std::string text) {
    for (char& c : text) {
        // std::tolower is undefined for a negative char, so bytes from 0x80 up go through unsigned
        // char.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

std::optional<VideoContainer> videoContainerFor(const std::filesystem::path& file) {
    const std::string extension = lowercase(file.extension().string());
    if (extension == ".mp4") {
        return VideoContainer::kMp4;
    }
    if (extension == ".webm") {
        return VideoContainer::kWebM;
    }
    return std::nullopt;
}

std::optional<VideoSize> parseVideoSize(std::string_view text, std::string& error) {
    const auto bad = [&](const std::string& why) -> std::optional<VideoSize> {
        error = "--size " + std::string(text) + ": " + why;
        return std::nullopt;
    };
    const std::size_t cross = text.find('x');
    if (cross == std::string_view::npos) {
        return bad("give the size as WIDTHxHEIGHT, such as 960x720");
    }
    VideoSize size;
    for (const auto& [part, value] : {std::pair{text.substr(0, cross), &size.width},
                                      std::pair{text.substr(cross + 1), &size.height}}) {
        const auto [end, status] = std::from_chars(part.data(), part.data() + part.size(), *value);
        // from_chars stops at the first non-digit, so the end check refuses 960x720x2, whose
        // second part is 720x2.
        if (part.empty() || status != std::errc{} || end != part.data() + part.size()) {
            return bad("give the size as WIDTHxHEIGHT, such as 960x720");
        }
    }
    // The products need 64 bits: 4294967295 * 3 would wrap in 32.
    if (std::uint64_t{size.width} * 3 != std::uint64_t{size.height} * 4) {
        return bad("the picture is 4:3, so the height must be three quarters of the width");
    }
    if (size.width % 2 != 0 || size.height % 2 != 0) {
        return bad("both sides must be even");
    }
    // The ratio already holds, so bounding the width bounds the height: 320 gives 240, 3200 gives
    // 2400. 0x0 passes the earlier checks and is refused here.
    if (size.width < kMinVideoWidth || size.width > kMaxVideoWidth) {
        return bad("the size must be from 320x240 to 3200x2400");
    }
    return size;
}

}  // namespace tav0lin
