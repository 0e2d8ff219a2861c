#pragma once

// What the door program needs of the board's tune: its files for a terminal that plays them.

#include <chrono>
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

// What a door does while it waits for another door's tune: the caller's link goes on (keys,
// reports, a hang-up are seen) for `upTo` at most; false once the wait is to end, for an Esc, the
// time limit, a hang-up or a stop signal.
class TuneWait {
  public:
    virtual ~TuneWait() = default;
    virtual bool pause(std::chrono::milliseconds upTo) = 0;
};

// The board's tune as the files a terminal plays; `wait` is how the door waits, should it have
// to.
class TuneSource {
  public:
    virtual ~TuneSource() = default;
    virtual TuneOutcome encodedTune(std::span<const std::uint8_t> module, TuneWait& wait) = 0;
};

}  // namespace tav0lin::door
