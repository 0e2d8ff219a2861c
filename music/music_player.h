#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "music/opl_bus.h"

class Crad2Player;

namespace tav0lin {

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

  private:
    class Adapter;

    OplBus& chip_;
    std::unique_ptr<Adapter> adapter_;
    std::unique_ptr<Crad2Player> song_;
};

}  // namespace tav0lin
