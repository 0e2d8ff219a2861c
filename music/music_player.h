#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "music/opl_bus.h"

class Crad2Player;

namespace tav0lin {

// Where in the song the player is: the order list's entry and the pattern's line it plays next.
struct SongPosition {
    unsigned order = 0;
    unsigned row = 0;
    bool operator==(const SongPosition&) const = default;
};

// The RAD 1.0 player as the intro uses it: three operations on one module held in memory.
class MusicPlayer {
  public:
    explicit MusicPlayer(OplBus& chip);
    ~MusicPlayer();
    MusicPlayer(const MusicPlayer&) = delete;
    MusicPlayer& operator=(const MusicPlayer&) = delete;

    // Resets the chip, then prepares the module to play from its first order entry. False, with
    // the chip left reset and nothing to play, when checkModule refuses the module.
    bool playerInit(std::span<const std::uint8_t> module);
    // One 50 Hz tick of the song; nothing when no module was accepted. Allocates nothing.
    void playerTick();
    // Every operator and channel register of both banks to 0, so no voice sounds.
    void playerSilence();
    // The line the next tick plays; nothing when no module was accepted.
    std::optional<SongPosition> position() const;

  private:
    class Adapter;

    OplBus& chip_;
    std::unique_ptr<Adapter> adapter_;
    std::unique_ptr<Crad2Player> song_;
};

}  // namespace tav0lin
