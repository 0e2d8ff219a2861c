#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "board/board.h"
#include "machine/music_machine.h"

namespace tav0lin {

inline constexpr std::uint32_t kMaxVideoSeconds = 3600;
inline constexpr std::uint32_t kMinVideoWidth = 320;
inline constexpr std::uint32_t kMaxVideoWidth = 3200;
inline constexpr std::uint32_t kVideoBytesPerPixel = 3;  // RGB, 8 bits each

enum class VideoContainer { kMp4, kWebM };

// 4:3 at the 1080 lines of a video site's 1080p, which keeps it without scaling it again (each
// picture pixel a block 4 or 5 wide and 5 or 6 tall); 1600x1200 makes every one an exact 5x6.
struct VideoSize {
    std::uint32_t width = 1440;
    std::uint32_t height = 1080;
    bool operator==(const VideoSize&) const = default;
};

struct VideoRequest {
    // What the video shows and plays; it outlives the export.
    const Board* board = nullptr;
    std::filesystem::path file;
    VideoContainer container = VideoContainer::kMp4;
    std::uint32_t seconds = 0;
    std::uint16_t seed = 0;
    VideoSize size;
    std::uint32_t volumePercent = kDefaultVolumePercent;
};

// A problem found while making the video (the encoder missing or failing); exit status 1.
struct VideoFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The container FILE's extension asks for, case aside: .mp4 or .webm.
std::optional<VideoContainer> videoContainerFor(const std::filesystem::path& file);

// "WxH": a 4:3 size with even sides from 320x240 to 3200x2400. Otherwise nullopt, with the
// reason in `error`.
std::optional<VideoSize> parseVideoSize(std::string_view text, std::string& error);

}  // namespace tav0lin
