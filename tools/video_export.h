#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "frame/scaler.h"
#include "frame/true_colour.h"
#include "machine/music_machine.h"
#include "tables/planes.h"

namespace tav0lin {

inline constexpr std::uint32_t kMaxVideoSeconds = 3600;
inline constexpr std::uint32_t kMinVideoWidth = 320;
inline constexpr std::uint32_t kMaxVideoWidth = 3200;
inline constexpr std::uint32_t kVideoBytesPerPixel = 3;  // RGB, 8 bits each

enum class VideoContainer { Mp4, WebM };

struct VideoSize {
    std::uint32_t width = 1600;  // every picture pixel an exact 5x6 block
    std::uint32_t height = 1200;
    bool operator==(const VideoSize&) const = default;
};

struct VideoRequest {
    // What the video shows and plays; it outlives the export.
    const Board* board = nullptr;
    std::filesystem::path file;
    VideoContainer container = VideoContainer::Mp4;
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

// The frames as the window shows them at the video's size (CentreSampledRows: every output pixel
// shows the picture pixel under its centre), as RGB for the encoder.
class FrameScaler {
  public:
    explicit FrameScaler(VideoSize size);

    // The RGB frame, row-major, 3 bytes a pixel; valid until the next call.
    std::span<const std::uint8_t> scale(const Plane& frame);

  private:
    CentreSampledRows rows_;
    TrueColourPalette palette_{};
    // One output row as the window's 32-bit pixels, before it is packed into RGB.
    std::vector<std::uint32_t> trueColourRow_;
    std::vector<std::uint8_t> rgb_;
};

// The encoder's whole command line: raw RGB frames on descriptor `videoFd`, the WAV stream on
// `audioFd`, progress reports out on `progressFd`, the finished file written to `outputUrl`
// ("file:" and an absolute path). program is argument 0.
std::vector<std::string> encoderCommand(const std::string& program, const VideoRequest& request,
                                        int videoFd, int audioFd, int progressFd,
                                        const std::string& outputUrl);

// Makes the video: the intro's frames 1..seconds*kFramesPerSecond and its music from sample 0,
// through the encoder (ffmpeg, or the program named by TAV0LIN_FFMPEG) into a temporary file beside
// request.file, renamed into place once complete: once the encoder has exited 0, reported no
// error and reported every frame encoded and as many bytes written as the file holds. Shows a
// progress line when standard error is a terminal. Expects SIGPIPE ignored and a StopSignals in
// place: a stop signal ends the encoder and all it started, and throws Interrupted. On that and on
// a VideoFailure nothing is left behind.
void exportVideo(const VideoRequest& request);

}  // namespace tav0lin
