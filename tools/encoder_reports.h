#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tav0lin {

// What the encoder said on its standard error, kept short, to find the cause of a failure in.
class EncoderOutput {
  public:
    void add(std::string_view text);
    // With ffmpeg told to show only errors, anything at all it says is one.
    bool empty() const { return kept_.find_first_not_of(" \t\r\n") == std::string::npos; }

    // The line that names the cause of the failure, with `given` (the name the encoder was given
    // for the video) shown as `shown`; empty if it said nothing.
    std::string cause(const std::string& given, const std::string& shown) const;

  private:
    // The non-empty lines, trimmed, control characters as spaces, and without the addresses
    // that ffmpeg's prefixes carry ("[mp4 @ 0x5581d0c0] ..." as "[mp4] ...").
    std::vector<std::string> linesSaid() const;

    std::string kept_;
};

// The encoder's progress reports: blocks of "key=value" lines, each ending in "progress=continue",
// the last one, once the file is finished, in "progress=end".
class EncoderProgress {
  public:
    void add(std::string_view text);
    // The frames it has encoded.
    std::uint32_t frames() const { return frames_; }
    // The bytes it has written, when it knows.
    std::optional<std::uint64_t> bytes() const { return bytes_; }
    bool ended() const { return ended_; }

  private:
    void take(std::string_view key, std::string_view value);

    std::string pending_;
    std::uint32_t frames_ = 0;
    std::optional<std::uint64_t> bytes_;
    bool ended_ = false;
};

}  // namespace tav0lin
