#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "music/opl_bus.h"

class CNemuopl;

namespace tav0lin {

inline constexpr std::uint32_t kOutputRateHz = 48'000;
inline constexpr unsigned kOutputChannels = 2;

// An OPL3 (YMF262) by the Nuked emulator, which covers the OPL2's registers exactly and the
// second bank the player also uses. Renders 16-bit stereo at the rate it was made for.
class OplChip final : public OplBus {
  public:
    explicit OplChip(std::uint32_t sampleRateHz);
    ~OplChip() override;
    OplChip(const OplChip&) = delete;
    OplChip& operator=(const OplChip&) = delete;

    void write(OplRegister reg, std::uint8_t value) override;
    // Left and right interleaved: two values a frame.
    void render(std::span<std::int16_t> stereo);

  private:
    std::unique_ptr<CNemuopl> emulator_;
};

}  // namespace tav0lin
