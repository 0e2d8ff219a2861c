#pragma once

// What the door program needs of the board's tune: its files for a terminal that plays them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "door/music/tune_audio.h"

namespace tav0lin::door {

// The tune's files, or none when they cannot be made, and what the board's sysop should know
// about it, one line each (a tune that plays may come with notes too).
struct TuneOutcome {
    std::optional<EncodedTune> tune;
    std::vector<std::string> notes;
};

// The board's tune as the files a terminal plays.
class TuneSource {
  public:
    virtual ~TuneSource() = default;
    virtual TuneOutcome encodedTune(std::span<const std::uint8_t> module) = 0;
};

}  // namespace tav0lin::door
